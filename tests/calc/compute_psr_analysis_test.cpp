/*
 * Checks the path from measured concentrations to PSR values, first in pieces and then end to end
 * through ComputePSRAnalysis. The pieces look up the missing data method, fill gaps or drop rows,
 * match steady state windows to the collection times, compute PSR, and divide each channel by its
 * window average. Two helpers near the end build a valid source and result object, which the last
 * tests run as they are or spoil in one place. Doubles are compared exactly and most error texts
 * in full, so a change in arithmetic order or wording can fail a test. Channel numbers in messages
 * count from 1, vector indices from 0.
 */
#include <gtest/gtest.h>

#include <optional>

#include "calc/compute_psr_analysis.hpp"
#include "calc/load_concentration.hpp"

namespace {

using calc::OptionalChannels;
// Converts to an empty optional, so gaps can stand among plain numbers in the brace lists below.
constexpr std::nullopt_t kMissing = std::nullopt;

TEST(MissingDataMethod, LookupOfTheTypedText) {
  using M = intr::ConcMissingDataHandlingMethods;
  // Empty text is accepted and selects row removal; other text must match exactly, including case,
  // as the "Remove_Row" check shows.
  EXPECT_EQ(calc::lookupConcMissingDataHandlingMethod("").value(), M::RemoveRow);
  EXPECT_EQ(calc::lookupConcMissingDataHandlingMethod("remove_row").value(), M::RemoveRow);
  EXPECT_EQ(calc::lookupConcMissingDataHandlingMethod("interpolate_using_slope").value(), M::InterpolateUsingSlope);
  EXPECT_EQ(calc::lookupConcMissingDataHandlingMethod("Remove_Row").error().text(),
            R"(Missing Data Handling Method: input "Remove_Row" has no match in ["remove_row", "interpolate_using_slope"])");
}

TEST(Interpolation, InsideAndAtBothEnds) {
  struct Case {
    const char* name;
    std::vector<int64_t> times;
    std::vector<std::optional<double>> values;
    std::vector<double> want;
  };
  // Times enter the slope, not just positions: with uneven times the slope is (30 - 0) / (20 - 0)
  // = 1.5, so time 5 gives 7.5. In the last case the slope is (4 - 2) / (30 - 20) = 0.2, so time 0
  // gives 2 - 20 * 0.2 = -2 and time 40 gives 4 + 10 * 0.2 = 6. Filled values never serve as
  // measurements for other gaps.
  const Case cases[] = {
      {"interior gap", {0, 10, 20, 30}, {1, kMissing, 5, 7}, {1, 3, 5, 7}},
      {"start: from the two measurements after", {0, 10, 20}, {kMissing, 4, 6}, {2, 4, 6}},
      {"end: from the two measurements before", {0, 10, 20}, {4, 6, kMissing}, {4, 6, 8}},
      {"uneven times", {0, 5, 20}, {0, kMissing, 30}, {0, 7.5, 30}},
      {"a run of gaps uses measured values only", {0, 10, 20, 30, 40}, {kMissing, kMissing, 2, 4, kMissing},
       {-2, 0, 2, 4, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two empty channels come first to show that they pass through as empty and keep their place,
    // so the filled channel stays at index 2.
    OptionalChannels conc{{}, {}, c.values};
    auto r = calc::interpolateUsingSlopeMissingDataInConc(c.times, conc);
    // ASSERT leaves the whole test on failure, so the result is read only when it holds a value,
    // and later cases do not run.
    ASSERT_TRUE(r.has_value()) << r.error().text;
    ASSERT_EQ(r->size(), 3u);
    EXPECT_TRUE((*r)[0].empty());
    EXPECT_EQ((*r)[2], c.want);
  }
}

TEST(Interpolation, FailsWhereTwoMeasurementsAreNotAvailable) {
  const std::vector<int64_t> times{0, 10};
  struct Case {
    OptionalChannels conc;
    const char* err;
  };
  // One measurement gives no slope, so {5, missing} fails at point 1, while a channel with no
  // measurement at all gets its own message. The length check compares each channel with the two
  // times.
  const Case cases[] = {
      {{{1, 2}, {5, kMissing}}, "cannot interpolate the missing data point at index 1 (count from 0) of channel 2"},
      {{{kMissing, kMissing}}, "concentration channel 1 has no value"},
      {{{1, 2, 3}}, "number of values of concentration channel 1 (3) \u2260 number of times (2)"},
  };
  for (const auto& c : cases) {
    auto r = calc::interpolateUsingSlopeMissingDataInConc(times, c.conc);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.err);
  }
  // The gap at time 10 must be extended from the two measurements before it, but both lie at time
  // 0, so the slope would divide by 0 - 0.
  auto dup = calc::interpolateUsingSlopeMissingDataInConc({0, 0, 10}, {{1, 2, kMissing}});
  ASSERT_FALSE(dup.has_value());
  EXPECT_NE(dup.error().text.find("share the time 0"), std::string::npos);
}

TEST(RemoveRows, DropsIncompleteRowsAcrossChannelsAndIgnoresEmptyChannels) {
  const std::vector<int64_t> times{0, 5, 10, 15, 20, 25};
  OptionalChannels conc(8);
  conc[0] = {1, 2, 3, 4, 5, 6};
  conc[1] = {1, 2, 3, 4, kMissing, 6};  // row 5 (time 20) goes for all channels
  conc[5] = {kMissing, 2, 3, 4, 5, 6};  // and row 1 (time 0)
  auto r = calc::removeRowWithMissingDataInConc(times, conc);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->times, (std::vector<int64_t>{5, 10, 15, 25}));
  EXPECT_EQ(r->conc[0], (std::vector<double>{2, 3, 4, 6}));
  EXPECT_EQ(r->conc[1], (std::vector<double>{2, 3, 4, 6}));
  EXPECT_TRUE(r->conc[2].empty());
  EXPECT_EQ(r->conc.size(), 8u);

  // A channel with nothing but gaps is an error; treating it like the others would remove every
  // row and leave no data for any channel.
  conc[3] = {kMissing, kMissing, kMissing, kMissing, kMissing, kMissing};
  EXPECT_EQ(calc::removeRowWithMissingDataInConc(times, conc).error().text, "concentration channel 4 has no value");
}

TEST(SteadyStateWindow, ValidatesAgainstTheCollectionTimes) {
  const std::vector<int64_t> times{0, 15, 30, 45};
  struct Case {
    prof::Window w;
    const char* err;
  };
  // Each row reaches a later check: Start is a whole number, End is one too, Start is not above
  // End, then both are collection times. "015" is read as 15 and matches, so the last row fails on
  // End.
  const Case cases[] = {
      {{"", "", "30"}, R"(Start: input "" is not numeric)"},
      {{"", "15", "3.0"}, R"(End: input "3.0" is not numeric)"},
      {{"", "45", "30"}, R"(Start: input "45" > End)"},
      {{"", "10", "30"}, R"(Start: input "10" has no match in ["0", "15", "30", "45"])"},
      {{"", "015", "50"}, R"(End: input "50" has no match in ["0", "15", "30", "45"])"},
  };
  for (const auto& c : cases) {
    intr::Window dst{"keep", 7, 8};
    auto r = calc::computeSteadyStateWindow(dst, c.w, times);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.err);
    // A rejected window leaves the target as it was, even when Start alone was valid.
    EXPECT_EQ(dst, (intr::Window{"keep", 7, 8}));
  }
  intr::Window dst{"keep", 0, 0};
  ASSERT_TRUE(calc::computeSteadyStateWindow(dst, {"x", "+15", "30"}, times).has_value());
  EXPECT_EQ(dst, (intr::Window{"keep", 15, 30}));  // only Start and End are written
}

TEST(PSREquation, BasisAndAmount) {
  // The basis sets the factor: 3 * 10 / 2 = 15, times 1000000 / 1000 gives 15000. For 100 islets
  // the same 15 gives 1.5.
  EXPECT_EQ(calc::computePSREquation(3, 10, "1000000_cells", 2).value(), 15000);
  EXPECT_EQ(calc::computePSREquation(3, 10, "100_islets", 2).value(), 3.0 * 10 / 2 * 100 / 1000);
  EXPECT_EQ(calc::computePSREquation(3, 10, "retina", 0.5).value(), 3.0 * 10 / 0.5 * 1 / 1000);
  EXPECT_EQ(calc::computePSREquation(1, 1, "Islets", 1).error().text,
            R"(no basis of normalization ("Islets") matched)");
  EXPECT_EQ(calc::computePSREquation(1, 1, "tissue", 0).error().text, "tissue amount (0) \u2264  0");
  // The amount is printed in plain decimals, without an exponent, however small it is.
  EXPECT_EQ(calc::computePSREquation(1, 1, "tissue", -0.0000001).error().text, "tissue amount (-0.0000001) \u2264  0");
}

TEST(PSRFractionalChange, WindowAverageAndItsFailures) {
  const std::vector<int64_t> times{0, 15, 30, 45, 60, 75};
  const std::vector<std::vector<double>> ch{{9, 9, 1, 2, 3, 9}, {}, {0, 0, 0, 0, 0, 0}};
  // Both window ends count: times 30, 45 and 60 hold 1, 2 and 3, average 2, so 9 becomes 4.5. The
  // all-zero third channel is left out here because its average of 0 cannot be a divisor.
  auto r = calc::computePSRFractionalChangeAtRange(times, {ch[0], ch[1]}, 30, 60);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0], (std::vector<double>{4.5, 4.5, 0.5, 1, 1.5, 4.5}));
  EXPECT_TRUE((*r)[1].empty());

  EXPECT_EQ(calc::computePSRFractionalChangeAtRange(times, ch, 30, 60).error().text,
            "channel 3 steady state average (0) = 0");
  // No collection time lies from 31 to 44, so there is nothing to average.
  EXPECT_EQ(calc::computePSRFractionalChangeAtRange(times, ch, 31, 44).error().text,
            "number of values inbetween steady state range (0) < 1");
  EXPECT_EQ(calc::computePSRFractionalChangeAtRange(times, {{1, 2}}, 0, 15).error().text,
            "number of values of channel 1 (2) < number of times (6)");

  // The no-tissue channel is emptied first, so its zeros cause no error; the
  // back window is used when the back protocol is shown.
  intr::MaskedGroups groups;
  // Channel lists hold indices from 0, so 2 means the third channel, the one with zeros.
  groups.NoTissue.Channels = {2};
  const std::array<intr::Window, 2> windows{intr::Window{"", 0, 0}, intr::Window{"", 30, 60}};
  auto fc = calc::computePSRFractionalChange(times, ch, groups, {}, windows, true);
  ASSERT_TRUE(fc.has_value()) << fc.error().text;
  EXPECT_EQ((*fc)[0][2], 0.5);
  EXPECT_TRUE((*fc)[2].empty());
  // The front window covers time 0 alone, where the first channel holds 9, so its first value is 9
  // / 9 = 1.
  auto front = calc::computePSRFractionalChange(times, ch, groups, {}, windows, false);
  EXPECT_EQ((*front)[0][0], 1);
  // So is an unused channel.
  groups.NoTissue.Channels = {};
  auto unused = calc::computePSRFractionalChange(times, ch, groups, {2}, windows, true);
  ASSERT_TRUE(unused.has_value()) << unused.error().text;
  EXPECT_TRUE((*unused)[2].empty());
}

prof::Experiment psrProfile() {
  prof::Experiment e;
  e.PSR.ConcFileName = "conc.csv";
  e.PSR.ConcTimes = std::vector<int64_t>{0, 15, 30, 45, 60, 75};
  e.PSR.Conc = std::vector<json::List<std::optional<double>>>(8);
  for (int ch = 0; ch < 8; ++ch)
    e.PSR.Conc[ch] = std::vector<std::optional<double>>{1.0 + ch, 2, 3, 4, 5, 6};
  // The only gap: second channel, time 30, between 2 at time 15 and 4 at time 45. Tests below rely
  // on this position.
  e.PSR.Conc[1][2] = kMissing;
  e.PSR.SteadyStateWindows = {prof::Window{"f", "30", "60"}, prof::Window{"b", "0", "15"}};
  return e;
}

intr::Experiment withChannels() {
  intr::Experiment ir;
  ir.Info.Channels.assign(8, intr::Channel{10, "100_islets", 2});
  return ir;
}

TEST(ComputePSRAnalysis, RemoveRowsAndInterpolate) {
  prof::Experiment src = psrProfile();
  intr::Experiment ir = withChannels();
  ASSERT_TRUE(calc::ComputePSRAnalysis(ir, src).has_value());
  EXPECT_EQ(ir.PSR.ConcTimes, (std::vector<int64_t>{0, 15, 45, 60, 75}));
  EXPECT_EQ(ir.PSR.PSR[0].size(), 5u);
  EXPECT_EQ(ir.PSR.PSR[0][0], 1.0 * 10 / 2 * 100 / 1000);
  // Time 30 is gone from the result, yet the window still starts there, because windows are
  // matched against the source times before rows are removed.
  EXPECT_EQ(ir.PSR.SteadyStateWindows[0].Start, 30);
  EXPECT_EQ(ir.PSR.ExpInfo.Channels.size(), 8u);

  src.PSR.MissingDataHandlingMethod = "interpolate_using_slope";
  // Runs again on the same result object, so the earlier five rows must be replaced, not added to.
  // The gap becomes (2 + 4) / 2 = 3.
  ASSERT_TRUE(calc::ComputePSRAnalysis(ir, src).has_value());
  EXPECT_EQ(ir.PSR.ConcTimes.size(), 6u);
  EXPECT_EQ(ir.PSR.Conc[1][2], 3);
}

TEST(ComputePSRAnalysis, ErrorsInOrderWithTheirPrefixes) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each changes a fresh
    // source or result object, so no case affects another.
    void (*edit)(prof::Experiment&, intr::Experiment&);
    const char* err;
  };
  const Case cases[] = {
      {"file name", [](prof::Experiment& s, intr::Experiment&) { s.PSR.ConcFileName.clear(); },
       "compute PSR analysis info: concentration file name is empty"},
      {"channel count", [](prof::Experiment& s, intr::Experiment&) { s.PSR.Conc.pop_back(); },
       "compute PSR analysis info: number of concentration channels (7) \u2260 8"},
      {"method", [](prof::Experiment& s, intr::Experiment&) { s.PSR.MissingDataHandlingMethod = "drop"; },
       R"(compute PSR analysis info: Missing Data Handling Method: input "drop" has no match in ["remove_row", "interpolate_using_slope"])"},
      {"back window", [](prof::Experiment& s, intr::Experiment&) { s.PSR.SteadyStateWindows[1].End = "50"; },
       R"(compute PSR analysis info: Steady State Windows: Back: End: input "50" has no match in ["0", "15", "30", "45", "60", "75"])"},
      {"channel information", [](prof::Experiment&, intr::Experiment& ir) { ir.Info.Channels.resize(7); },
       "compute PSR: number of channel information (7) \u2260 number of concentration channels (8)"},
      {"tissue", [](prof::Experiment&, intr::Experiment& ir) { ir.Info.Channels[4].Tissue = "islets"; },
       R"(compute PSR: no basis of normalization ("islets") matched)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prof::Experiment src = psrProfile();
    intr::Experiment ir = withChannels();
    c.edit(src, ir);
    auto r = calc::ComputePSRAnalysis(ir, src);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.err);
  }
}

// Results are written step by step with no rollback, so after an error the caller can find a mix
// of new fields and untouched ones.
TEST(ComputePSRAnalysis, AFailureKeepsTheFieldsWrittenBeforeIt) {
  prof::Experiment src = psrProfile();
  intr::Experiment ir = withChannels();
  src.PSR.SteadyStateWindows[1].Start = "x";
  ASSERT_FALSE(calc::ComputePSRAnalysis(ir, src).has_value());
  EXPECT_EQ(ir.PSR.ConcFileName, "conc.csv");
  EXPECT_EQ(ir.PSR.ConcTimes.size(), 6u);                  // the source times, rows not yet removed
  EXPECT_EQ(ir.PSR.SteadyStateWindows[0].Start, 30);       // the front window was written
  EXPECT_TRUE(ir.PSR.PSR.empty());
}

}  // namespace
