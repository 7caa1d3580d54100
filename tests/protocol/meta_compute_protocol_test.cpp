// Request 32, meta compute analysis: its reply through the real engine, and
// the availability it leaves in the engine's intermediate record.

#include <gtest/gtest.h>

#include "calc/analysis_file.hpp"
#include "core/engine.hpp"
#include "support/engine_process.hpp"
#include "support/memory_streams.hpp"
#include "support/meta_experiments.hpp"
#include "support/temp_dir.hpp"

using testing_support::EngineProcess;
using testing_support::frame;
using testing_support::metaEntry;
using testing_support::metaExperiment;
using testing_support::Recipe;
using testing_support::TempDir;

namespace {

std::string send(EngineProcess& e, uint16_t index, const std::string& payload) {
  auto r = e.call(index, payload);
  EXPECT_TRUE(r);
  if (!r) return {};
  EXPECT_EQ(r->index, index) << r->payload;
  return r->payload;
}

// Returns void because ASSERT macros need that. A failed ASSERT leaves this helper only, and the
// calling test goes on.
void writeIAF(const std::string& path, const prof::Experiment& exp) {
  auto json = calc::assembleIAF(exp);
  ASSERT_TRUE(json.has_value()) << json.error().text;
  ASSERT_TRUE(calc::saveProfileJSON(path, *json).has_value());
}

// Ends in a comma so that the expected "err" member can be appended to it.
constexpr const char* kNoneAvailable = R"({"meta_analysis_availability":{"ocr":false,"psr":false,"combined":false},)";

}  // namespace

// The two files differ on purpose: a.json has lifetimes and concentrations, b.json has
// concentrations only.
TEST(MetaComputeRequest, RepliesWithTheAvailabilityOrAllFalseAndTheError) {
  TempDir dir;
  writeIAF(dir.file("a.json"), metaExperiment(Recipe().lifetimes(100, 70).conc({0, 10, 20})));
  writeIAF(dir.file("b.json"), metaExperiment(Recipe().conc({0, 10, 20})));
  EngineProcess e;

  // An empty pool is an error in the reply under index 32, not a refused request.
  EXPECT_EQ(send(e, 32, "{}"), std::string(kNoneAvailable) + R"("err":"number of experiments (0) \u003c 1"})");
  EXPECT_EQ(send(e, 25, R"({"path":")" + dir.file("a.json") + R"("})"), R"({"err":""})");
  EXPECT_EQ(send(e, 25, R"({"path":")" + dir.file("b.json") + R"("})"), R"({"err":""})");
  // Sent without a probe; the compute that follows is handled after it.
  e.send(28, R"({"replicates":[{"name":"R","experiments":[[1,2],[3]]}]})");
  // The payload is ignored, malformed or not.
  EXPECT_EQ(send(e, 32, "not json"),
            R"({"meta_analysis_availability":{"ocr":true,"psr":true,"combined":true},"err":""})");

  // Channel indexes run from 0 to 7 and are quoted as given, while the message counts groups and
  // experiments from 1. The availability drops to false in the reply although the compute before
  // succeeded.
  e.send(28, R"({"replicates":[{"name":"R","experiments":[[9]]}]})");
  EXPECT_EQ(send(e, 32, "{}"),
            std::string(kNoneAvailable) +
                R"("err":"compute meta analysis groups: replicate group 1: experiment 1: channel index (9) ≥ 8"})");
  EXPECT_EQ(e.closeAndWait(), 0);
}

// Runs the engine inside the test on memory streams, because the record it keeps is not visible in
// a reply.
TEST(MetaComputeRequest, AFailedComputeKeepsTheAvailabilityOfTheLastSuccessfulOne) {
  // Three compute requests are queued up front, and each step() below consumes one.
  testing_support::MemorySource in(frame(32, "{}") + frame(32, "{}") + frame(32, "{}"));
  testing_support::MemorySink out;
  core::Engine e(in, out);
  // A reference into the engine's profile, so edits made between steps are what the next compute
  // sees.
  prof::MetaInfo& info = e.p.Meta.Info;
  info.Experiments = {metaEntry("a.xlsx", "", Recipe().lifetimes(30, 20))};
  info.Replicates = prof::List<prof::MetaReplicate>{{"R", {{1}}}};

  // Handles one request and returns only the bytes written for it. A failed compute sets no r.err,
  // since its error travels in the reply.
  auto step = [&] {
    out.data.clear();
    auto r = e.ParseNextMsg();
    EXPECT_FALSE(r.err.has_value());
    return out.data;
  };
  step();
  // With lifetimes and no concentrations, OCR is available and PSR is not.
  EXPECT_EQ(e.ir.Meta.Availability, (intr::MetaAvailability{true, false}));

  // With concentrations in a second experiment PSR would become available,
  // but the compute fails.
  info.Experiments.push_back(metaEntry("b.xlsx", "", Recipe().conc({0, 10})));
  // The first experiment contributes no channels, so the bad index is found in the second.
  info.Replicates[0].Experiments = {{}, {-1}};
  const std::string failed = step();
  EXPECT_EQ(failed, frame(32, std::string(kNoneAvailable) +
                                  R"("err":"compute meta analysis groups: replicate group 1: experiment 2: )"
                                  R"(channel index (-1) \u003c 0"})"));
  // The reply has just said that nothing is available, yet the record still holds the result of
  // the first step.
  EXPECT_EQ(e.ir.Meta.Availability, (intr::MetaAvailability{true, false}));

  // Only the channel index is mended, so the change to PSR below comes from this compute
  // succeeding.
  info.Replicates[0].Experiments = {{}, {1}};
  step();
  EXPECT_EQ(e.ir.Meta.Availability, (intr::MetaAvailability{true, true}));
}
