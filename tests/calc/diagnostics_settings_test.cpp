// The diagnostics of typed settings and sensor faults, on a clean synthetic
// experiment with realistic responses: over 40 noise seeds the clean
// experiment has no finding, each fault is found every time, and each near
// miss stays quiet.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "calc/compute_experimental_info.hpp"
#include "calc/compute_ocr_analysis.hpp"
#include "calc/compute_psr_analysis.hpp"
#include "calc/diagnostics.hpp"
#include "common/numtext.hpp"
#include "support/synthetic_recording.hpp"

namespace {

using calc::Finding;
using calc::FindingKind;
using testing_support::SyntheticFaults;

// Seeds run from 1 to this number inclusive.
constexpr uint32_t kSeeds = 40;

// One line per finding, kind first. The tests use it only as failure output, so a mismatch in
// kinds also shows what was reported.
std::string texts(const std::vector<Finding>& findings) {
  std::string out;
  for (const Finding& f : findings)
    out += fmt::format("{}: {}\n", calc::FindingKindName(f.Kind), f.Text);
  return out;
}

// Every check of the diagnostics command on one experiment: its lifetimes,
// channel records, OCR analysis, concentrations and their clock.
std::vector<Finding> diagnoseAll(const prof::Experiment& p) {
  // The lifetime check reads the raw recording and runs first, so its findings are returned even
  // when the typed info cannot be computed.
  std::vector<Finding> out = calc::DiagnoseLifetime(p.OCR.Lifetime);
  auto info = calc::ComputeExpInfo(p.Info);
  EXPECT_TRUE(info) << info.error().text;
  // The gtest ASSERT macros return without a value and cannot be used in a function that returns
  // one. Each step therefore records its failure with EXPECT and then guards the code that depends
  // on it.
  if (!info) return out;
  intr::Experiment e;
  // The steps share this experiment: the info is stored first, and both analyses are then called
  // with it. Their return values tell only of success here, and the results are read from e.OCR
  // and e.PSR.
  e.Info = *info;
  for (Finding& f : calc::DiagnoseExpInfo(e.Info)) out.push_back(std::move(f));
  auto ocr = calc::ComputeOCRAnalysis(e, p);
  EXPECT_TRUE(ocr) << ocr.error().text;
  if (ocr) {
    // This call gets the list collected so far, lifetime findings included, before the findings of
    // the OCR analysis are appended to it.
    calc::DescribeExcursions(out, e.OCR);
    for (Finding& f : calc::DiagnoseOCRAnalysis(e.OCR)) out.push_back(std::move(f));
  }
  for (Finding& f : calc::DiagnoseConcentration(p.PSR.ConcTimes, p.PSR.Conc))
    out.push_back(std::move(f));
  auto psr = calc::ComputePSRAnalysis(e, p);
  EXPECT_TRUE(psr) << psr.error().text;
  if (psr) {
    // A shift text that does not parse as an integer counts as 0.
    const int64_t shift = common::ParseIntText(p.PSR.Plots.PSR.XShift).value_or(0);
    for (Finding& f : calc::DiagnoseConcentrationClock(e.PSR, shift, false))
      out.push_back(std::move(f));
  }
  return out;
}

// A finding's kind and channel, as the cases expect them.
using Seen = std::pair<FindingKind, std::optional<int64_t>>;
// A multiset ignores the order in which the checks report but keeps the count: a finding reported
// twice for one channel does not match a case that wants it once.
std::multiset<Seen> kinds(const std::vector<Finding>& findings) {
  std::multiset<Seen> out;
  for (const Finding& f : findings) out.emplace(f.Kind, f.Channel);
  return out;
}

using Edit = std::function<void(prof::Experiment&)>;

// The front and back protocols get the same duration, so the two do not contradict each other. The
// test index counts from 0.
void setDuration(prof::Experiment& p, std::size_t test, const std::string& minutes) {
  p.Info.Protocols.Front.Tests[test].Duration = minutes;
  p.Info.Protocols.Back.Tests[test].Duration = minutes;
}

// diagnoseAll takes its shift from the PSR plot alone; the other two plots get the same text so
// that all three agree.
void setShift(prof::Experiment& p, const std::string& shift) {
  p.PSR.Plots.PSR.XShift = p.PSR.Plots.PSRAve.XShift = p.PSR.Plots.Conc.XShift = shift;
}

// The fault cases rest on this test: a finding on the clean experiment would also turn up as an
// extra one in their exact comparisons. EXPECT lets the loop go on, so every failing seed is
// listed.
TEST(DiagnoseSettings, CleanSyntheticExperimentHasNoFinding) {
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE(seed);
    const auto got = diagnoseAll(testing_support::syntheticExperiment(seed));
    EXPECT_TRUE(got.empty()) << texts(got);
  }
}

// The faults go into the generation of the recording, while the edit changes the finished
// experiment. Either may be left empty, and an empty want means that no finding may appear.
struct FaultCase {
  const char* name;
  SyntheticFaults faults;
  Edit edit;
  std::multiset<Seen> want;
};

// Each case's experiment over every seed has exactly the findings it wants
// (none for a near miss).
template <std::size_t N>
void expectOnEverySeed(const FaultCase (&cases)[N]) {
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
      SCOPED_TRACE(seed);
      // The experiment is built anew for each seed because edits change it in place; an edit such
      // as a division by 100 would otherwise pile up.
      prof::Experiment p = testing_support::syntheticExperiment(seed, c.faults);
      // Calling an empty std::function throws, so cases without an edit skip the call.
      if (c.edit) c.edit(p);
      const auto got = diagnoseAll(p);
      // The first mismatch leaves the whole helper, so later seeds and cases do not run. The two
      // traces name the case and seed that failed.
      ASSERT_EQ(kinds(got), c.want) << texts(got);
    }
  }
}

TEST(DiagnoseSettings, EveryFaultIsFoundOnEverySeed) {
  // Marks a finding that belongs to no single channel.
  const auto none = std::optional<int64_t>();
  const FaultCase cases[] = {
      {"KCN typed 15 minutes late",
       {},
       [](auto& p) {
         // The typed time that fits the recording is 220: 235 is 15 minutes late, and 200 in the
         // next case is 20 minutes early.
         p.OCR.KCN = {235, 235};
       },
       {{FindingKind::KCNTime, none}, {FindingKind::ProtocolTiming, none}}},
      {"KCN typed 20 minutes early",
       {},
       [](auto& p) {
         p.OCR.KCN = {200, 200};
       },
       {{FindingKind::KCNTime, none}, {FindingKind::ProtocolTiming, none}}},
      {"flows typed in mL/min",
       {},
       [](auto& p) {
         for (auto& c : p.Info.Channels) c.Flow = "0.03";
       },
       {{FindingKind::FlowUnit, none}}},
      {"amounts of islets typed in hundreds",
       {},
       [](auto& p) {
         // Channels 0 and 4 are skipped because they are the no-tissue sensors of the drift cases.
         // The range finding comes per channel, hence six entries.
         for (int c : {1, 2, 3, 5, 6, 7}) p.Info.Channels[std::size_t(c)].Amount = "2";
       },
       {{FindingKind::OCRRange, 1},
        {FindingKind::OCRRange, 2},
        {FindingKind::OCRRange, 3},
        {FindingKind::OCRRange, 5},
        {FindingKind::OCRRange, 6},
        {FindingKind::OCRRange, 7}}},
      {"G20 typed 60 minutes for 90",
       {},
       [](auto& p) { setDuration(p, 0, "60"); },
       {{FindingKind::ProtocolTiming, none}}},
      {"a final period longer than the recording",
       {},
       [](auto& p) {
         // The recording leaves 30 minutes for the final period, as the near miss of 31 being one
         // minute too long shows, so 40 overruns it by 10.
         p.Info.Protocols.Front.Final.Duration = p.Info.Protocols.Back.Final.Duration = "40";
       },
       {{FindingKind::ProtocolTiming, none}}},
      {"collection times of the recording on the protocol's clock",
       {},
       [](auto& p) { setShift(p, "0"); },
       {{FindingKind::ConcentrationClock, none}}},
      {"collection times of the protocol on the recording's clock",
       {},
       [](auto& p) {
         // The windows are retyped on the same clock as the moved times, so that only the shift,
         // left as it was, disagrees with them.
         for (auto& t : p.PSR.ConcTimes) t -= 90;
         p.PSR.SteadyStateWindows = {prof::Window{"", "-30", "-5"}, prof::Window{"", "-30", "-5"}};
       },
       {{FindingKind::ConcentrationClock, none}}},
      {"a no-tissue sensor drifting by 0.4 % over 4 hours",
       SyntheticFaults::Drift(0, 0.004 * 250 / 240),
       {},
       {{FindingKind::SensorDrift, 0}}},
      {"a tissue sensor drifting by 0.6 % over 4 hours",
       SyntheticFaults::Drift(2, 0.006 * 250 / 240),
       {},
       {{FindingKind::SensorDrift, 2}}},
      {"a 3-minute 2 % bubble in the G20 steady state",
       SyntheticFaults::BubbleAt(6, 175, 3, 0.02),
       {},
       {{FindingKind::Excursion, 6}}},
      {"a first reading in the other unit",
       {},
       [](auto& p) { p.OCR.Lifetime[1][0] /= 100; },
       {{FindingKind::Jump, 1}, {FindingKind::O2Range, 1}}},
  };
  expectOnEverySeed(cases);
}

// Many of these cases pair with a fault above and bracket a limit from the quiet side: KCN 3
// minutes off against 15, G20 typed as 80 against 60, a tissue drift of 0.2 % against 0.6 %. A
// changed limit has to stay between the two values.
TEST(DiagnoseSettings, NearMissesStayQuiet) {
  const FaultCase cases[] = {
      {"KCN typed 3 minutes late",
       {},
       [](auto& p) {
         p.OCR.KCN = {223, 223};
       },
       {}},
      {"KCN typed 3 minutes early",
       {},
       [](auto& p) {
         p.OCR.KCN = {217, 217};
       },
       {}},
      {"a slow flow",
       {},
       [](auto& p) {
         // A flow of 5 is unusual but lies within the 1 to 1000 µL/min that the flow finding names
         // as its range.
         for (auto& c : p.Info.Channels) c.Flow = "5";
       },
       {}},
      {"G20 typed 80 minutes for 90", {}, [](auto& p) { setDuration(p, 0, "80"); }, {}},
      {"a final period a minute longer than the recording",
       {},
       [](auto& p) {
         p.Info.Protocols.Front.Final.Duration = p.Info.Protocols.Back.Final.Duration = "31";
       },
       {}},
      {"a collection line 15 minutes behind", {}, [](auto& p) { setShift(p, "-105"); }, {}},
      {"a no-tissue sensor drifting by 0.15 %", SyntheticFaults::Drift(4, 0.0015), {}, {}},
      {"a tissue sensor drifting by 0.2 %", SyntheticFaults::Drift(6, 0.002), {}, {}},
      {"a bubble within the noise", SyntheticFaults::BubbleAt(3, 175, 3, 0.0005), {}, {}},
      // The last large fall is oligomycin's, where a test starts: it tells
      // nothing about the KCN time.
      {"oligomycin stops nearly all respiration", SyntheticFaults::Oligomycin(0.1), {}, {}},
  };
  expectOnEverySeed(cases);
}

// Flows: the unit hint, and channels that take part in no result stay quiet.
TEST(DiagnoseSettings, FlowsOfTheChannelsThatTakePart) {
  // The info is built by hand, without a recording. Channels 0 to 3 belong to a group; 4 to 7
  // belong to none, so their flow of 0 must not be reported.
  intr::ExpInfo info;
  info.MaskedGroups.NoTissue.Channels = {0};
  info.MaskedGroups.Replicates = {{"A", {1, 2, 3}}};
  for (double flow : {30.0, 0.03, 30000.0, 0.0, 0.0, 0.0, 0.0, 0.0})
    info.Channels.push_back({flow, "100_islets", 200});
  // Replaces the 0 from the loop, so that channels 1 and 3 share one wrong flow and must be merged
  // into one finding.
  info.Channels[3].Flow = 0.03;
  const auto got = calc::DiagnoseExpInfo(info);
  // Three channels are out of range but only two findings come out, one per distinct flow.
  ASSERT_EQ(got.size(), 2u) << texts(got);
  // A finding that covers several channels carries no channel index; its text lists them counted
  // from 1, so indexes 1 and 3 read as 2 and 4.
  EXPECT_EQ(got[0].Channel, std::nullopt);
  EXPECT_EQ(got[0].Text,
            "Channels 2, 4: flow 0.03 µL/min, outside the 1 to 1000 µL/min that a channel is "
            "perfused at: typed in "
            "mL/min? The flow is in µL/min: 30 for 0.03 mL/min. Every OCR and PSR of these "
            "channels scales with it.");
  // A finding for one channel keeps its index, counted from 0, while the text says Channel 3.
  EXPECT_EQ(got[1].Channel, 2);
  EXPECT_EQ(got[1].Text,
            "Channel 3: flow 30000 µL/min, outside the 1 to 1000 µL/min that a channel is perfused "
            "at: typed in "
            "nL/min? The flow is in µL/min: 30 for 30000 nL/min. Every OCR and PSR of the channel "
            "scales with it.");
}

}  // namespace
