/*
 * Checks the calculations that turn analysed channel data into what a plot shows: smoothed values,
 * time axes, line names and colours, averages with error bars, y limits, protocol marks and the
 * legend. Small helpers build protocols, time axes and axis limits, and the tests pass these or
 * literal data straight to the calc functions. Functions that can fail return a value or an error
 * with a text, so a test dereferences the result on the good path and compares the exact message
 * on the bad one. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "calc/utils.hpp"
#include "common/numeric.hpp"

namespace {

using namespace calc;

// Front and Back get equal steps, so a test that must tell the two apart has to change one of them
// afterwards.
intr::Protocols protocols(int64_t baseline, std::vector<int64_t> tests) {
  intr::Protocols p;
  p.Front.Baseline.Duration = baseline;
  for (int64_t d : tests) p.Front.Tests.push_back({"", "", d});
  p.Back = p.Front;
  return p;
}

// Half open: range(0, 100) ends at 99, and from >= to gives an empty axis.
Times range(int64_t from, int64_t to) {
  Times t;
  for (int64_t i = from; i < to; ++i) t.push_back(i);
  return t;
}

// Serves for x and y limits alike, lower bound first; nullopt leaves that side open.
intr::AxisLimits limits(std::optional<double> b, std::optional<double> t) { return {b, t}; }

TEST(RenderSmoothing, AmountRulesAndLinearMovingAverage) {
  EXPECT_EQ(smoothChannels({}, 3).error().text, "number of channels (0) < 1");
  EXPECT_EQ(smoothChannels({{1}}, 0).error().text, R"(Smoothing Amount: input "0" < 1)");
  const Channels raw = {{0.1, 0.7, 0.3}, {}};
  EXPECT_EQ(*smoothChannels(raw, 1), raw);
  // The window trails its point and is cut short at the start: with amount 2 the first point is 1
  // alone, the second (1 + 2) / 2 = 1.5. An empty channel stays empty and keeps its place.
  EXPECT_EQ(*smoothChannels({{1, 2, 3, 4}, {}}, 2), (Channels{{1, 1.5, 2.5, 3.5}, {}}));

  // The running window sum must not drift: over a long recording of values
  // with four decimals (as exported), each smoothed point stays within an
  // ulp or so of the window summed afresh, and integer data comes out exact.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-50, 50);
  std::vector<double> v(20000);
  // Most four-decimal values have no exact binary form, so adding and subtracting them in a
  // running sum leaves rounding errors that could pile up over 20000 points.
  for (double& x : v) x = std::round(u(rng) * 1e4) / 1e4;
  for (int64_t amount : {3, 7, 60, 1000}) {
    const auto out = (*smoothChannels({v}, amount))[0];
    for (std::size_t j = 0; j < v.size(); j += 97) {
      // Compares before subtracting because the indices are unsigned: at j = 2 with amount 7 the
      // start is 0, not a wrapped-around huge number. At j = 97 with amount 60 it is 38, which
      // gives 60 points.
      const std::size_t from = j + 1 >= static_cast<std::size_t>(amount) ? j + 1 - amount : 0;
      long double exact = 0;
      for (std::size_t k = from; k <= j; ++k) exact += v[k];
      const double want = static_cast<double>(exact / (j - from + 1));
      // The tolerance is relative for averages above 1 in size and absolute below, where a
      // relative one would shrink to nothing near zero.
      ASSERT_NEAR(out[j], want, 4e-15 * std::max(1.0, std::fabs(want))) << amount << " " << j;
    }
  }
  std::vector<double> ints(5000);
  // Whole numbers from 0 to 999: a sum of eight is at most 7992 and dividing by 8 is exact in
  // binary, so equality can be demanded below.
  for (std::size_t i = 0; i < ints.size(); ++i) ints[i] = static_cast<double>((i * 7919) % 1000);
  const auto smoothed = (*smoothChannels({ints}, 8))[0];
  // Index 7 is the first with a full window of 8, so the divisor is 8 throughout.
  for (std::size_t j = 7; j < ints.size(); j += 13) {
    double sum = 0;
    for (std::size_t k = j - 7; k <= j; ++k) sum += ints[k];
    ASSERT_EQ(smoothed[j], sum / 8);
  }
  // A non-finite value only spoils the windows that hold it.
  const auto withInf = (*smoothChannels({{1, INFINITY, 1, 1, 1}}, 2))[0];
  // The window at index 2 still holds the infinity, the one at index 3 does not. A running sum
  // that merely subtracted it would be left with infinity minus infinity, which is NaN.
  EXPECT_TRUE(std::isinf(withInf[2]));
  EXPECT_EQ(withInf[3], 1);
}

TEST(RenderTimes, LifetimeAndOCRAxes) {
  const Channels ch = {{1, 2, 3}, {}, {1, 2, 3, 4, 5}};
  // The longest channel sets the length of the axis, here 5 points.
  EXPECT_EQ(*computeRenderLifetimeTimes(ch, 0, {}), (Times{0, 1, 2, 3, 4}));
  EXPECT_EQ(*computeRenderLifetimeTimes(ch, 5, {}), (Times{-5, -4, -3, -2, -1}));
  // Hiding every channel is a valid choice and gives an empty axis, whereas having no channels at
  // all is an error.
  EXPECT_TRUE(computeRenderLifetimeTimes(ch, 0, {false, false, false})->empty());
  EXPECT_EQ(computeRenderLifetimeTimes(ch, 0, {false, false})->size(), 5u);  // wrong length: all visible
  EXPECT_EQ(computeRenderLifetimeTimes({}, 0, {}).error().text, "number of channels (0) < 1");

  // KCN 60, tests of 20 and 15: time 0 at the first test.
  const Channels ocr(8, std::vector<double>(100, 1.0));
  auto p = protocols(10, {20, 15});
  p.Back.Tests = {{"", "", 5}};
  // The tests last 35 points and end at KCN, so the first one starts at 60 - 35 = 25 and the first
  // point lies at -25. The shift of 5 below moves that to -20; the back protocol gives 5 - 90 =
  // -85.
  EXPECT_EQ(computeRenderOCRTimes(ocr, 0, {}, p, {60, 90}, false)->front(), -25);
  EXPECT_EQ(computeRenderOCRTimes(ocr, 5, {}, p, {60, 90}, false)->front(), -20);
  EXPECT_EQ(computeRenderOCRTimes(ocr, 0, {}, p, {60, 90}, true)->front(), -85);
  EXPECT_EQ(computeRenderOCRTimes(Channels(8), 0, {}, p, {60, 90}, false).error().text,
            "greatest number of values in a channel (0) < 1");
}

TEST(RenderStyling, ColoursVisibilitiesNames) {
  EXPECT_EQ(computeRenderColors({"#000"}, 1), (Names{"#000"}));
  // One colour too few and two too many: a list of the wrong length is dropped whole, not padded
  // or cut.
  for (std::size_t given : {7u, 10u}) {
    const auto c = computeRenderColors(Names(given, "#abc"), 8);
    EXPECT_EQ(c, Names(defaultColorCycle.begin(), defaultColorCycle.begin() + 8));
  }
  EXPECT_EQ(computeRenderColors({}, 12)[11], "#ff7f0e");
  EXPECT_EQ(computeRenderVisibilities({true, false}, 2), (std::vector<bool>{true, false}));
  EXPECT_EQ(computeRenderVisibilities({false}, 2), (std::vector<bool>{true, true}));

  intr::MaskedGroups g;
  g.NoTissue.Channels = {2, 7};
  // Channel 2 is both a blank and a Control member, and the blank wins. Channel 4 sits in two
  // groups and names both, the nameless one by its position. Indices 9 and -1 match no channel and
  // are ignored.
  g.Replicates = {{"Control", {1, 2, 4}}, {"", {4, 9, -1}}};
  const auto names = *computeRenderLineNames(defaultEightChannelNames, g);
  EXPECT_EQ(names, (Names{"Ch 1", "Ch 2 (Control)", "Ch 3 (No Tissue)", "Ch 4", "Ch 5 (Control, Group 2)", "Ch 6",
                          "Ch 7", "Ch 8 (No Tissue)"}));
  EXPECT_EQ(computeRenderLineNames({}, g).error().text, "number of channel names (0) < 1");
  EXPECT_EQ(computeDefaultAveLineNames(g), (Names{"Control", "Group 2"}));

  const auto wrapped = *computeRenderWrappedLineNames({"ab abcdefgh", "x"}, 5);
  // Lines break at spaces only, so a word longer than the width stays whole.
  EXPECT_EQ(wrapped, (Names{"ab\nabcdefgh", "x"}));
  EXPECT_EQ(computeRenderWrappedLineNames({"a"}, 0).error().text, "wrap string: width (0) < 1");
}

TEST(RenderGroupNames, DataSelectionAndMeta) {
  // Channel 3 is empty and channel 20 does not exist: neither is named.
  const Channels ch = {{1}, {2}, {}, {4}};
  intr::MaskedGroups g;
  g.Replicates = {{"A", {0, 2, 20, 1}}, {"B", {3}}};
  EXPECT_EQ(*computeRenderAveLineNames(ch, {"A", "B"}, {}, g), (Names{"A (1, 2)", "B (4)"}));
  // Filter flags go by position in the group, not by channel number: the first flag hides channel
  // 0, and of the remaining 2, 20 and 1 only channel 1 has data, shown one-based as 2.
  EXPECT_EQ(*computeRenderAveLineNames(ch, {"A", "B"}, {{false, true, true, true}, {false}}, g),
            (Names{"A (2)", "B ()"}));
  EXPECT_EQ(computeRenderAveLineNames(ch, {}, {}, g).error().text, "number of group names (0) < 1");
  EXPECT_EQ(computeRenderAveLineNames(ch, {"A", "B"}, {{true}}, g).error().text,
            "number of channel selection group filters (1) \u2260 number of line names (2)");
  EXPECT_EQ(computeRenderAveLineNames(ch, {"A", "B"}, {{true}, {true}}, g).error().text,
            "number of channels in channel selection group filter 1 (1) \u2260 number of channels in replicate "
            "group 1 (4)");
  // More names than groups: the extra name has no channels rather than a crash.
  EXPECT_EQ(computeRenderAveLineNames(ch, {"A", "B", "C"}, {}, g)->back(), "C ()");

  std::vector<intr::MetaExperiment> exps(2);
  exps[0].Label = "Mouse A";
  Channels pool(16, std::vector<double>{1});
  // The pool holds eight channels per experiment: index 9 is the second experiment's 9 - 8 = 1,
  // shown as Ch 2. An experiment without a label goes by its number, and indices outside the pool
  // are dropped.
  EXPECT_EQ(associateMetaGroupName(exps, pool, "G", {2, 9, 12, 16, -3}), "G (Mouse A Ch 3, E 2 Ch 2, E 2 Ch 5)");
  // A pooled channel without data (its experiment lacks the analysis) is not named.
  pool[12].clear();
  EXPECT_EQ(associateMetaGroupName(exps, pool, "G", {2, 9, 12}), "G (Mouse A Ch 3, E 2 Ch 2)");
}

TEST(RenderGroupAverages, SelectionAveragesAndErrorBars) {
  intr::MaskedGroups g;
  g.NoTissue.Channels = {0};
  g.Replicates = {{"A", {1, 2, 3}}, {"B", {4}}};
  const auto f = filterGroupsUsingGroupChannelSelection(g, {{true, false}});
  ASSERT_EQ(f.Replicates.size(), 2u);
  // The filter has two flags for three members, and a member without a flag counts as not
  // selected. Group B has no filter at all and becomes a blank group, which keeps the group count
  // unchanged.
  EXPECT_EQ(f.Replicates[0], (intr::Group{"A", {1}}));
  EXPECT_EQ(f.Replicates[1], intr::Group{});
  EXPECT_EQ(f.NoTissue, g.NoTissue);
  EXPECT_EQ(filterGroupsUsingGroupChannelSelection(g, {}), g);

  // Channel 3 is shorter: the standard error takes it only as far as it goes.
  const Channels ch = {{}, {1, 2, 3}, {3, 4, 7}, {5}, {}};
  auto se = *computeSelectedChannelsStdErrs(ch, {1, 2, 3, 42, -1});
  ASSERT_EQ(se.size(), 3u);
  EXPECT_DOUBLE_EQ(se[0], 2 / std::sqrt(3.0));  // sd of 1, 3, 5 is 2
  EXPECT_DOUBLE_EQ(se[1], 1);  // 2 and 4
  EXPECT_DOUBLE_EQ(se[2], 2);  // 3 and 7
  // A single channel has no spread to estimate, so its error is 0 instead of a division by n - 1 =
  // 0.
  EXPECT_EQ(*computeSelectedChannelsStdErrs(ch, {1}), (std::vector<double>{0, 0, 0}));
  EXPECT_TRUE(computeSelectedChannelsStdErrs(ch, {0, 4})->empty());
  EXPECT_EQ(computeSelectedChannelsStdErrs({}, {0}).error().text, "number of channels (0) < 1");

  // With error bars on, a group without data still gets its (empty) list so
  // that error-bar list i stays with line i.
  const auto on = *computeRenderAveChannels(ch, g, {}, true);
  ASSERT_EQ(on.averages.size(), 2u);
  ASSERT_EQ(on.errBars.size(), 2u);
  EXPECT_TRUE(on.averages[1].empty());
  EXPECT_TRUE(on.errBars[1].empty());
  EXPECT_EQ(on.averages[0], common::AverageSelectedFloat64Slices(ch, {1, 2, 3}));
  EXPECT_TRUE(computeRenderAveChannels(ch, g, {}, false)->errBars.empty());
  // Deselecting every member is an error, unlike a selected channel that merely has no data, as in
  // the call above.
  EXPECT_EQ(computeRenderAveChannels(ch, g, {{true, true, true}, {false}}, true).error().text,
            "replicate group 2: number of selected channels (0) < 1");
}

TEST(RenderYLimits, WindowVisibilityAndSpacing) {
  const Times t = range(0, 100);
  std::vector<double> a(100), b(100);
  for (int i = 0; i < 100; ++i) a[i] = i, b[i] = -i;
  // x limits 10 and 50 take points 9 to 48.
  auto y = *computeRenderYLimits(limits(10, 50), {}, t, {a}, {});
  // The points run from 9 to 48, a span of 39, and 7 % of it is added at each end: 9 - 2.73 = 6.27
  // and 48 + 2.73 = 50.73.
  EXPECT_DOUBLE_EQ(*y.Bottom, 9 - 39 * 0.07);
  EXPECT_DOUBLE_EQ(*y.Top, 48 + 39 * 0.07);
  EXPECT_EQ(computeRenderYLimits(limits(50, 10), {}, t, {a}, {}).error().text, "bad x limits");
  // Absurd limits are compared as reals.
  EXPECT_TRUE(computeRenderYLimits(limits(-1e300, 1e300), {}, t, {a}, {}).has_value());
  y = *computeRenderYLimits(limits(1e300, std::nullopt), {}, t, {a}, {});  // the last point alone
  // One point has no span, so the padding is zero and both limits meet.
  EXPECT_EQ(*y.Bottom, 99);
  EXPECT_EQ(*y.Top, 99);
  EXPECT_EQ(computeRenderYLimits(limits(1e300, 1e300), {}, t, {a}, {}).error().text, "bad x limits");

  std::vector<double> m(20, 7);
  m[3] = 2, m[4] = 12;
  y = *computeRenderYLimits({}, {}, range(0, 20), {m}, {});
  EXPECT_DOUBLE_EQ(*y.Bottom, 1.3);
  EXPECT_DOUBLE_EQ(*y.Top, 12.7);
  y = *computeRenderYLimits({}, limits(-1, std::nullopt), range(0, 20), {m}, {});
  // A limit given by the user is taken as it is, without padding.
  EXPECT_EQ(*y.Bottom, -1);

  // Hidden channels do not count; a short channel counts as far as it goes.
  y = *computeRenderYLimits({}, {}, t, {a, b, {500, -500}}, {true, false, false});
  EXPECT_DOUBLE_EQ(*y.Bottom, -99 * 0.07);
  y = *computeRenderYLimits(limits(60, std::nullopt), {}, t, {{}, {1, 2, 3}, a}, {});
  // The window starts at point 59, past the end of the three-value channel, which therefore adds
  // nothing. The span is 99 - 59 = 40.
  EXPECT_DOUBLE_EQ(*y.Bottom, 59 - 40 * 0.07);
  EXPECT_EQ(computeRenderYLimits({}, {}, t, {a}, {false}).error().text, "number of visible channels (0) < 1");
  EXPECT_EQ(computeRenderYLimits({}, {}, t, {{}, {}}, {}).error().text, "number of non-empty channels (0) < 1");
  EXPECT_EQ(computeRenderYLimits({}, {}, {}, {a}, {}).error().text, "number of times (0) < 1");
}

TEST(RenderProtocolMarks, VLinesAndHeaders) {
  auto p = protocols(10, {20, 15});
  const Times t = range(-30, 101);
  // The baseline of 10 ends at time 0, then the tests of 20 and 15 end at 20 and 35.
  EXPECT_EQ(*computeRenderVLines(p, t, false, {}), (Times{-10, 0, 20, 35}));
  // Marks that fall exactly on a limit are kept.
  EXPECT_EQ(*computeRenderVLines(p, t, false, limits(0, 20)), (Times{0, 20}));
  EXPECT_EQ(computeRenderVLines(p, {}, false, {}).error().text, "number of times (0) < 1");
  EXPECT_EQ(computeRenderLifetimeVLines({60, 90}, true), (Times{90}));

  p.Front.Tests[0].Name = "Glucose";
  p.Front.Tests[0].Label = "G20";
  auto h = *computeRenderOCRHeadersAndXPositions(t, false, limits(std::nullopt, 30), p);
  // A label goes before a name, and a test with neither gets its number. There is no Final header
  // because that stretch starts at 35, beyond the limit of 30.
  EXPECT_EQ(h.headers, (Names{"Baseline", "G20", "2"}));
  // Each header is centred on the visible part of its step: the second test, 20 to 35, is cut at
  // 30 and centred at 25.
  EXPECT_EQ(h.positions, (Times{-5, 10, 25}));
  h = *computeRenderOCRHeadersAndXPositions(t, false, {}, p);
  EXPECT_EQ(h.headers.back(), "Final");
  EXPECT_EQ(h.positions.back(), 67);  // (35 + 100) / 2 truncated
  // The last two arguments are a start and a duration, so the end is -3 + -4 = -7.
  EXPECT_EQ(midInDurationIntersectRange(std::nullopt, std::nullopt, -3, -4).error().text, "start (-3) \u2265 end (-7)");
  EXPECT_DOUBLE_EQ(*midInDurationIntersectRange(-2, std::nullopt, -10, 10), -1);

  // The last time on this axis is 49, so a KCN at 49 still gets its header and one at 50 does not.
  EXPECT_EQ(computeRenderLifetimeHeadersAndXPositions(range(-5, 50), {49, 0}, false).headers, (Names{"KCN"}));
  EXPECT_TRUE(computeRenderLifetimeHeadersAndXPositions(range(-5, 50), {50, 0}, false).headers.empty());
  EXPECT_TRUE(computeRenderLifetimeHeadersAndXPositions({}, {0, 0}, false).headers.empty());
}

TEST(RenderLegendAndLabel, DescriptionAndUnits) {
  std::vector<intr::Channel> ch;
  for (double a : {1, 1, 2, 2, 1, 1, 2, 2}) ch.push_back({10, "100_islets", a});
  intr::Plot plot;
  plot.SmoothingAmount = 3;
  plot.Legend.WrapWidth = 100;
  EXPECT_EQ(*computeRenderLegendDescription(ch, "F", plot), "");
  plot.Legend.ShowDescription = true;
  // A value shared by all channels is written once, as the flow is; differing values are listed
  // for every channel.
  EXPECT_EQ(*computeRenderLegendDescription(ch, "F", plot),
            "\nQVR 2.37.0-beta\nF\nSmoothing: 3\nX Shift: 0\nFR (\u00b5L/min): 10\nAmount: 1, 1, 2, 2, 1, 1, 2, 2");
  ch[0].Flow = 0.0000001;
  // Small flows must appear in plain decimals, not as 1e-07.
  EXPECT_NE(computeRenderLegendDescription(ch, "F", plot)->find("FR (\u00b5L/min): 0.0000001, 10, 10"),
            std::string::npos);
  EXPECT_EQ(computeRenderLegendDescription({}, "F", plot).error().text, "number of channel information (0) < 1");
  // Zero passes the check on the setting and is refused only by the wrapping itself, hence a
  // different message from the one for -1.
  plot.Legend.WrapWidth = 0;
  EXPECT_EQ(computeRenderLegendDescription(ch, "F", plot).error().text, "wrap string: width (0) < 1");
  plot.Legend.WrapWidth = -1;
  EXPECT_EQ(computeRenderLegendDescription(ch, "F", plot).error().text, R"(Legend Wrap Width: input "-1" < 0)");

  // A count in the tissue name becomes part of the unit, large powers of ten in exponent form. Two
  // different tissues give the general word.
  const struct {
    std::vector<std::string> tissues;
    std::string want;
  } cases[] = {
      {{"100_islets", "100_islets"}, "OCR, nmol/min/100 islets"},
      {{"1000000_cells"}, "OCR, nmol/min/10^6 cells"},
      {{"100000_cells"}, "OCR, nmol/min/10^5 cells"},
      {{"tissue"}, "OCR, nmol/min/mg tissue"},
      {{"retina", "eyecup"}, "OCR, nmol/min/tissue"},
  };
  for (const auto& c : cases) {
    std::vector<intr::Channel> info;
    for (const auto& t : c.tissues) info.push_back({1, t, 1});
    EXPECT_EQ(*computeRenderOCRYLabel("OCR", info, true), c.want);
    // With the flag off, the label comes back without a unit.
    EXPECT_EQ(*computeRenderOCRYLabel("OCR", info, false), "OCR");
  }
  EXPECT_EQ(computeRenderOCRYLabel("OCR", {}, true).error().text, "number of channels (0) < 1");
}

}  // namespace
