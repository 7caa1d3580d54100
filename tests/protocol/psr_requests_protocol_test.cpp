// The PSR requests through the real binary.

#include <gtest/gtest.h>

#include "support/engine_process.hpp"

namespace {

using testing_support::EngineProcess;

// Nothing is loaded, yet the get requests answer with complete, empty values, including both
// window entries. The compute reports its failure on its own index 17 rather than as a system
// error on index 1.
TEST(ProtocolPSR, FreshEngineAnswersWithEmptyValues) {
  EngineProcess e;
  auto r = e.call(14, "{}");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->index, 14);
  EXPECT_EQ(r->payload, R"({"path":"","times":[],"channels":[]})");
  r = e.call(16, "{}");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->index, 16);
  EXPECT_EQ(r->payload,
            R"({"steady_state_windows":[{"label":"","start":"","end":""},{"label":"","start":"","end":""}],"missing_data_handling_method":""})");
  r = e.call(17, "{}");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->index, 17);
  EXPECT_EQ(r->payload, R"({"err":"compute PSR analysis info: concentration file name is empty"})");
}

TEST(ProtocolPSR, SetConcInfoMergesWindowsByPositionAndClearsTheRest) {
  EngineProcess e;
  e.send(15, R"({"steady_state_windows":[{"label":"F","start":"30","end":"60"},{"label":"B","start":"0","end":"15"}],"missing_data_handling_method":"remove_row"})");
  // A request that leaves the windows out keeps both of them and changes only the method.
  e.send(15, R"({"missing_data_handling_method":"interpolate_using_slope"})");
  auto r = e.call(16, "{}");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->payload,
            R"({"steady_state_windows":[{"label":"F","start":"30","end":"60"},{"label":"B","start":"0","end":"15"}],"missing_data_handling_method":"interpolate_using_slope"})");

  // An array shorter than the stored one merges what it holds and blanks the rest. Window 0 takes
  // start "45" and keeps label "F" and end "60"; window 1, "B" from 0 to 15, is cleared. The
  // method isn't named and stays.
  e.send(15, R"({"steady_state_windows":[{"start":"45"}]})");
  r = e.call(16, "{}");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->payload,
            R"({"steady_state_windows":[{"label":"F","start":"45","end":"60"},{"label":"","start":"","end":""}],"missing_data_handling_method":"interpolate_using_slope"})");

  // A start given as a number instead of a string is refused, and the set request then does
  // answer, on index 1.
  r = e.call(15, R"({"steady_state_windows":[{"start":45}]})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->index, 1);
  EXPECT_EQ(r->payload.rfind(R"({"err":"set conc info: unmarshal request: )", 0), 0u);
  EXPECT_EQ(e.closeAndWait(), 0);
}

}  // namespace
