// "load concentration" and the PSR analysis through the real binary.

#include <gtest/gtest.h>

#include <fstream>

#include "support/engine_process.hpp"

namespace {

using testing_support::EngineProcess;

// The unnamed stream closes at the end of its statement, so the file is complete before its path
// is sent. The folder is shared and nothing is deleted, so tests need distinct file names.
std::string writeFile(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Baseline and final of 30 each make 60 for either side, with no test steps between them.
const char* kExpInfo =
    R"({"info":{"protocols":{"front":{"baseline":{"duration":"30"},"final":{"duration":"30"},"o2_inflow":"21"},"back":{"baseline":{"duration":"30"},"final":{"duration":"30"},"o2_inflow":"21"}},"groups":{"notissue":{"channels":[0]},"replicates":[{"name":"A","channels":[1,2,3]}]},"channels":[{"flow":"10","tissue":"100_islets","amount":"2"},{"flow":"10","tissue":"100_islets","amount":"2"},{"flow":"10","tissue":"100_islets","amount":"2"},{"flow":"10","tissue":"100_islets","amount":"2"},{"flow":"10","tissue":"100_islets","amount":"2"},{"flow":"10","tissue":"100_islets","amount":"2"},{"flow":"10","tissue":"100_islets","amount":"2"},{"flow":"10","tissue":"100_islets","amount":"2"}]}})";

// One good file is loaded first; the refused files that follow must leave it in place, and an
// empty path must then remove it.
TEST(ProtocolLoadConcentration, LoadGetAndClear) {
  EngineProcess e;
  const std::string path = writeFile("conc_a.csv", "Time,1,2,3,4,5,6,7,8\n0,1,2,,4,5,6,7,8\n15,1,2,3,4,5,6,7,8\n");
  auto r = e.call(13, R"({"path":")" + path + R"("})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->index, 13);
  // Rows are turned into one list per channel, with the times apart. The empty cell for channel 3
  // at time 0 becomes null, giving [null,3], so positions still match the times.
  EXPECT_EQ(r->payload, R"({"err":"","times":[0,15],"channels":[[1,1],[2,2],[null,3],[4,4],[5,5],[6,6],[7,7],[8,8]]})");
  r = e.call(14, "{}");
  // The stored path is the file name without its folder.
  EXPECT_EQ(r->payload,
            R"({"path":"conc_a.csv","times":[0,15],"channels":[[1,1],[2,2],[null,3],[4,4],[5,5],[6,6],[7,7],[8,8]]})");

  // Failures leave the loaded data alone.
  r = e.call(13, R"({"path":"/no/such/dir/conc.csv"})");
  // rfind from position 0 tests the start of the text only; what follows comes with the path and
  // the system's reason.
  EXPECT_EQ(r->payload.rfind(R"({"err":"open file: )", 0), 0u) << r->payload;
  EXPECT_NE(r->payload.find(R"(,"times":null,"channels":null})"), std::string::npos);
  // Column 1 is the time, so channel 5 is column 6, and the header makes this row 2. The text
  // "nan" must not pass as a number.
  const std::string nan = writeFile("conc_nan.csv", "t,1,2,3,4,5,6,7,8\n0,1,2,3,4,nan,6,7,8\n");
  r = e.call(13, R"({"path":")" + nan + R"("})");
  EXPECT_EQ(r->payload, R"({"err":"row 2, column 6: value (\"nan\") is not numeric","times":null,"channels":null})");
  // A file saved with semicolons holds no data row: refused too, and the message says why.
  const std::string semicolons = writeFile("conc_semicolons.csv", "t;1;2;3;4;5;6;7;8\n0;1;2;3;4;5;6;7;8\n");
  // Without commas the whole row counts as a single field.
  r = e.call(13, R"({"path":")" + semicolons + R"("})");
  EXPECT_EQ(r->payload,
            R"({"err":"no data rows: in row 2, 1 field, too few for a collection time and eight concentrations; )"
            R"(expected whole-number collection times in column 1 and concentrations in columns 2 to 9, )"
            R"(separated by commas; row 2 has semicolons between values: export the file as CSV with commas between )"
            R"(values and a point as decimal separator","times":null,"channels":null})");
  // A decimal comma quoted in a file with commas between values.
  const std::string decimalComma = writeFile("conc_decimal_comma.csv", "t,1,2,3,4,5,6,7,8\n0,\"0,939\",2,3,4,5,6,7,8\n");
  // The quotes keep 0,939 together as one field, so the row has the right number of columns and
  // the fault is reported at the value itself.
  r = e.call(13, R"({"path":")" + decimalComma + R"("})");
  EXPECT_EQ(r->payload,
            R"({"err":"row 2, column 2: value (\"0,939\") is not numeric; \"0,939\" has a decimal comma: export the )"
            R"(file as CSV with commas between values and a point as decimal separator","times":null,"channels":null})");
  // Still the first file, after four refusals.
  r = e.call(14, "{}");
  EXPECT_EQ(r->payload,
            R"({"path":"conc_a.csv","times":[0,15],"channels":[[1,1],[2,2],[null,3],[4,4],[5,5],[6,6],[7,7],[8,8]]})");

  // An empty path is a request to clear, not an error: the lists come back empty, where a failure
  // gives null.
  r = e.call(13, R"({"path":""})");
  EXPECT_EQ(r->payload, R"({"err":"","times":[],"channels":[]})");
  r = e.call(14, "{}");
  EXPECT_EQ(r->payload, R"({"path":"","times":[],"channels":[]})");
  EXPECT_EQ(e.closeAndWait(), 0);
}

// The analysis needs experiment information set and validated (2, 4), concentrations (13) and
// steady-state windows (15) before request 17 succeeds.
TEST(ProtocolLoadConcentration, ComputesThePSRAnalysis) {
  EngineProcess e;
  std::string csv = "Time,1,2,3,4,5,6,7,8\n";
  // Six rows, at times 0 to 75 in steps of 15.
  for (int t = 0; t <= 75; t += 15) csv += std::to_string(t) + ",1,2,3,4,5,6,7,8\n";
  const std::string path = writeFile("conc_b.csv", csv);
  e.send(2, kExpInfo);
  ASSERT_EQ(e.call(4, "{}")->payload, R"({"err":""})");
  ASSERT_EQ(e.call(13, R"({"path":")" + path + R"("})")->index, 13);
  // No windows have been set yet, so the first bound checked, the front start, is an empty string.
  auto r = e.call(17, "{}");
  EXPECT_EQ(r->payload,
            R"({"err":"compute PSR analysis info: Steady State Windows: Front: Start: input \"\" is not numeric"})");
  // The second window runs from the first collection time, 0, to the last, 75, so both ends of the
  // table are accepted as bounds.
  e.send(15, R"({"steady_state_windows":[{"start":"30","end":"60"},{"start":"0","end":"75"}],"missing_data_handling_method":"interpolate_using_slope"})");
  r = e.call(17, "{}");
  EXPECT_EQ(r->payload, R"({"err":""})");
  EXPECT_EQ(e.closeAndWait(), 0);
}

}  // namespace
