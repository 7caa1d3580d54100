/*
 * Checks the grouped bar plots computed from channel curves, one kind with a bar per protocol
 * period and one with a bar per time window. Local wrappers fix some of the arguments, so a test
 * names just the channels, groups, windows or settings it varies. The results are compared as
 * categories, bar heights, error bars, labels, label positions and single points, or as the error
 * text when the input is refused. Two last tests cover the number format of a bar label and the
 * copying of style settings into a finished plot, which must leave the bars alone.
 */
#include "calc/compute_grouped_bar_plot.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "platform/json/encode.hpp"
#include "support/number_text.hpp"

namespace {

using calc::Channels;
using calc::Names;
using calc::Times;
using Column = std::vector<double>;
using Columns = std::vector<Column>;
using intr::BarValueFormats;
using intr::BarValueLocations;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Times axis(int64_t first, std::size_t n) {
  Times t(n);
  for (std::size_t i = 0; i < n; ++i) t[i] = first + static_cast<int64_t>(i);
  return t;
}

intr::MaskedGroups replicates(std::vector<std::vector<int64_t>> groups) {
  intr::MaskedGroups m;
  for (std::size_t g = 0; g < groups.size(); ++g)
    m.Replicates.push_back({"G" + std::to_string(g + 1), groups[g]});
  return m;
}

template <class T>
std::string errorOf(const common::Result<T>& r) {
  return r ? "" : r.error().text;
}

void expectRowsNear(const std::vector<std::vector<double>>& got,
                    const std::vector<std::vector<double>>& want, const char* what) {
  // Sizes are asserted first because the loops index got by the shape of want. EXPECT_DOUBLE_EQ
  // then allows 4 units in the last place, which absorbs a different order of operations in the
  // expected formulas.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(got[i].size(), want[i].size()) << what << " row " << i;
    for (std::size_t k = 0; k < want[i].size(); ++k)
      EXPECT_DOUBLE_EQ(got[i][k], want[i][k]) << what << " [" << i << "][" << k << "]";
  }
}

// --------------------------------------------------------- steady state

// Front protocol: the baseline ends at point 7 (times start at -7), the two
// tests of 10 points at 17 and 27; 40-point channels end the final at 39.
intr::Protocols fixtureProtocols() {
  intr::Protocols p;
  // The baseline ends at time 0, not at its duration: the failure case with axis(-5, 40) reads it
  // at point 5 although the duration is still 7. Later periods add their durations, 7 + 10 = 17
  // and 17 + 10 = 27.
  p.Front.Baseline = {"", "", 7};
  // The filled and empty texts cover the fallbacks of a bar name: the second text if there is one
  // (Glc 20 mM over Glucose), else the first (KCN), else a default, which is Baseline or the
  // number of the test.
  p.Front.Tests = {{"Glucose", "Glc 20 mM", 10}, {"", "", 10}};
  p.Front.Final = {"KCN", "", 0};
  p.Back.Baseline = {"Basal", "", 7};
  p.Back.Tests = {{"Oligo", "", 5}};
  return p;
}
const Times kTimes = axis(-7, 40);

// level[k] throughout period k, so that each steady state is the level.
std::vector<double> levels(std::array<double, 4> l, std::size_t length = 40) {
  std::vector<double> v(length);
  // A steady state averages the 7 points up to the end of its period, 1-7, 11-17, 21-27 and 33-39,
  // and each of these ranges lies inside one level. Period ends belong to the earlier level, so an
  // average ending one point late would mix in the next.
  for (std::size_t i = 0; i < length; ++i)
    v[i] = i <= 7 ? l[0] : i <= 17 ? l[1] : i <= 27 ? l[2] : l[3];
  return v;
}

// G1 (channels 0-3): baseline 0, 1, 3, 4 (mean 2, SE sqrt(10/3)/2); test 1
// 5, 1, 1, 1 (mean 2, SE 1); test 2 all 1; final -1, -3, -3, -1 (mean -2,
// SE 1/sqrt 3).
// G2 (channels 4, 5): equal values but for the final, -2.5 and -1.5 (mean
// -2, SE 0.5).
const Channels kChannels = {levels({0, 5, 1, -1}),
                            levels({1, 1, 1, -3}),
                            levels({3, 1, 1, -3}),
                            levels({4, 1, 1, -1}),
                            levels({12.3456, 123.4, 0.5, -2.5}),
                            levels({12.3456, 123.4, 0.5, -1.5})};
const intr::MaskedGroups kGroups = replicates({{0, 1, 2, 3}, {4, 5}});

common::Result<intr::GroupedBarPlotRender> steadyStateBars(
    const Channels& channels, const intr::MaskedGroups& groups,
    const calc::ChannelSelections& selection = {}, bool showErrorBar = true,
    bool includeFinal = true, BarValueLocations location = BarValueLocations::Top,
    int64_t wrapWidth = 6, BarValueFormats format = BarValueFormats::Simple,
    const Times& times = kTimes) {
  return calc::computeOCRAveLikeGroupedPlotRender(channels, times, groups, fixtureProtocols(),
                                                  false, selection, showErrorBar, includeFinal,
                                                  wrapWidth, location, format);
}

TEST(SteadyStateBars, BarsLabelsPointsAndPositions) {
  auto r = steadyStateBars(kChannels, kGroups);
  ASSERT_TRUE(r) << r.error().text;
  // Wrapped at 6: a single word longer than that stays whole.
  EXPECT_EQ(r->Categories.vec(), (Names{"Baseline", "Glc 20\nmM", "2", "KCN"}));
  // The label positions below add 1 % of the bar to bar and error: test 1 of G1 stands at 2 + 1 +
  // 0.02 = 3.02, and the final of G2, being negative, at -2 - 0.5 - 0.02 = -2.52.
  const double se3 = 1 / std::sqrt(3.0), seBaseline = std::sqrt(10.0 / 3) / 2;
  expectRowsNear(r->Data, {{2, 2, 1, -2}, {12.3456, 123.4, 0.5, -2}}, "data");
  expectRowsNear(r->ErrorBars, {{seBaseline, 1, 0, se3}, {0, 0, 0, 0.5}}, "error bars");
  EXPECT_EQ(r->Labels.vec(),
            (std::vector<Names>{{"2", "2", "1", "-2"}, {"12.346", "123", "0.5", "-2"}}));
  // Above bar and error bar; below both for a negative bar.
  expectRowsNear(
      r->BarValueYPositions,
      {{2.02 + seBaseline, 3.02, 1.01, -2.02 - se3}, {1.01 * 12.3456, 1.01 * 123.4, 0.505, -2.52}},
      "positions");
  // Four values dealt round the three columns, two into the first two.
  ASSERT_EQ(r->Points.size(), 2u);
  // Points is indexed [group][bar][column], and value i goes to column i % 3. With two values the
  // third column is kept as an empty list.
  EXPECT_EQ(r->Points[0][0], (Columns{{0, 4}, {1}, {3}}));
  EXPECT_EQ(r->Points[0][1], (Columns{{5, 1}, {1}, {1}}));
  EXPECT_EQ(r->Points[1][3], (Columns{{-2.5}, {-1.5}, {}}));

  // The back protocol names and places the bars when asked for.
  auto back = calc::computeOCRAveLikeGroupedPlotRender(
      kChannels, kTimes, kGroups, fixtureProtocols(), true, {}, true, false, 20,
      BarValueLocations::Top, BarValueFormats::Simple);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(back->Categories.vec(), (Names{"Basal", "Oligo"}));
  // Oligo ends at point 12: two baseline and five test-1 points, so the
  // channels of G1 give 25/7, 7/7, 11/7 and 13/7.
  EXPECT_DOUBLE_EQ(back->Data[0][1], (25.0 + 7 + 11 + 13) / 28);
}

// Bars, labels and points of rounding noise read as the zeros it stands for,
// in both kinds of bars (the scale is that of the curves: tenths here).
TEST(SteadyStateBars, RoundingNoiseIsZero) {
  // One noise value per channel, used as its final level while the other periods stay at tenths.
  // The final bars must therefore come out as if the level were 0.
  const double noise[4] = {-4.4e-17, 6.3e-17, 1.1e-16, -1.6e-15};
  Channels noisy, exact;
  for (std::size_t c = 0; c < 4; ++c) {
    noisy.push_back(levels({0.3 + 0.01 * c, 0.5, 0.2 - 0.01 * c, noise[c]}));
    exact.push_back(levels({0.3 + 0.01 * c, 0.5, 0.2 - 0.01 * c, 0}));
  }
  const intr::MaskedGroups groups = replicates({{0, 1}, {2, 3}});
  // The simple format would round such noise to 0 by itself; scientific notation would print its
  // figures, so that format shows whether the value was set to 0 before formatting.
  for (auto format : {BarValueFormats::Simple, BarValueFormats::ScientificNotation}) {
    auto withNoise =
        steadyStateBars(noisy, groups, {}, true, true, BarValueLocations::Top, 6, format);
    auto withZeros =
        steadyStateBars(exact, groups, {}, true, true, BarValueLocations::Top, 6, format);
    ASSERT_TRUE(withNoise && withZeros);
    EXPECT_EQ(withNoise->Data, withZeros->Data);
    EXPECT_EQ(withNoise->ErrorBars, withZeros->ErrorBars);
    EXPECT_EQ(withNoise->Labels, withZeros->Labels);
    EXPECT_EQ(withNoise->Points, withZeros->Points);
    EXPECT_EQ(withNoise->BarValueYPositions, withZeros->BarValueYPositions);
    EXPECT_EQ(withNoise->Labels[1][3], format == BarValueFormats::Simple ? "0" : "0e+00");
  }
  const std::vector<intr::Window> windows = {{"", 0, 9}, {"KCN", 25, 32}};
  auto windowBars = [&](const Channels& c) {
    return calc::computeOCRAveLikeAvePtsGroupedPlotRender(
        c, kTimes, groups, windows, {}, true, 8, BarValueLocations::Top, BarValueFormats::Simple);
  };
  auto withNoise = windowBars(noisy), withZeros = windowBars(exact);
  ASSERT_TRUE(withNoise && withZeros);
  EXPECT_EQ(withNoise->Data, withZeros->Data);
  EXPECT_EQ(withNoise->ErrorBars, withZeros->ErrorBars);
  EXPECT_EQ(withNoise->Labels, withZeros->Labels);
}

TEST(SteadyStateBars, FinalErrorBarsAndLocation) {
  auto reference = steadyStateBars(kChannels, kGroups);
  ASSERT_TRUE(reference) << reference.error().text;
  // The label positions are held against the plot with everything on, so dropping the final or the
  // error bars may not move those that remain.
  const struct {
    bool includeFinal, showErrorBar;
    BarValueLocations location;
  } cases[] = {
      {true, true, BarValueLocations::Top},
      {false, true, BarValueLocations::Top},
      {true, false, BarValueLocations::Top},
      {false, false, BarValueLocations::Bottom},
  };
  for (const auto& c : cases) {
    const std::string name = fmt::format("final {} error bars {} location {}", c.includeFinal,
                                         c.showErrorBar, static_cast<int>(c.location));
    auto r = steadyStateBars(kChannels, kGroups, {}, c.showErrorBar, c.includeFinal, c.location);
    ASSERT_TRUE(r) << name << ": " << r.error().text;
    const std::size_t n = c.includeFinal ? 4 : 3;
    EXPECT_EQ(r->Categories.size(), n) << name;
    for (std::size_t g = 0; g < 2; ++g) {
      EXPECT_EQ(r->Data[g].size(), n) << name;
      EXPECT_EQ(r->Points[g].size(), n) << name;
      for (std::size_t k = 0; k < n; ++k) {
        // Error bars off still lift the value above them.
        EXPECT_EQ(r->BarValueYPositions[g][k],
                  c.location == BarValueLocations::Top ? reference->BarValueYPositions[g][k] : 0.0)
            << name;
      }
    }
    if (c.showErrorBar) {
      ASSERT_EQ(r->ErrorBars.size(), 2u) << name;
      EXPECT_EQ(r->ErrorBars[1].size(), n) << name;
    } else {
      // Switched off, the error bars are an empty list rather than a null one or rows of zeros.
      EXPECT_TRUE(r->ErrorBars.empty() && !r->ErrorBars.isNull()) << name;
    }
  }
}

// A channel without data, an index outside the channel list and a channel
// dropped by the selection leave the group's values alike.
TEST(SteadyStateBars, ChannelsWithoutDataAreLeftOut) {
  Channels channels = kChannels;
  channels.push_back({});
  auto reference = steadyStateBars(channels, kGroups);
  ASSERT_TRUE(reference) << reference.error().text;
  const struct {
    const char* name;
    intr::MaskedGroups groups;
    calc::ChannelSelections selection;
  } cases[] = {
      {"empty channel", replicates({{0, 1, 6, 2, 3}, {6, 4, 5}}), {}},
      {"indexes out of range", replicates({{0, kMin, 1, 2, 3, 7}, {-1, 4, kMax, 5}}), {}},
      {"deselected channels",
       replicates({{0, 1, 4, 2, 3}, {4, 0, 5}}),
       {{true, true, false, true, true}, {true, false, true}}},
  };
  for (const auto& c : cases) {
    auto r = steadyStateBars(channels, c.groups, c.selection);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text;
    // The whole plot is compared, points included, so the kept channels must also be dealt to the
    // same columns: a skipped channel may not use up a column.
    EXPECT_EQ(*r, *reference) << c.name;
  }
}

TEST(SteadyStateBars, GroupWithoutValuesKeepsTheNoValuesForm) {
  Channels channels = kChannels;
  channels.push_back({});
  const struct {
    const char* name;
    intr::MaskedGroups groups;
    // An empty selection keeps the channels, as other tests use it, but a selection with lists for
    // some groups drops the channels of a group without one: one list for two groups leaves the
    // second empty.
    calc::ChannelSelections selection;
  } cases[] = {
      {"every channel deselected", kGroups, {{true, true, true, true}, {false, false}}},
      {"beyond the selection", kGroups, {{true, true, true, true}}},
      {"only empty channels", replicates({{0, 1, 2, 3}, {6, 6}}), {}},
      {"only indexes out of range", replicates({{0, 1, 2, 3}, {8, -3}}), {}},
  };
  for (const auto& c : cases) {
    auto r = steadyStateBars(channels, c.groups, c.selection);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text;
    // The mean of no values would be 0 / 0; the plot gets plain zeros in its place, with empty
    // labels so that no false 0 is printed.
    EXPECT_EQ(r->Data[1], (Column{0, 0, 0, 0})) << c.name;
    EXPECT_EQ(r->Labels[1], (Names{"", "", "", ""})) << c.name;
    EXPECT_EQ(r->ErrorBars[1], (Column{0, 0, 0, 0})) << c.name;
    EXPECT_EQ(r->BarValueYPositions[1], (Column{0, 0, 0, 0})) << c.name;
    for (const auto& cell : r->Points[1]) EXPECT_EQ(cell, (Columns{{}, {}, {}})) << c.name;
    EXPECT_EQ(r->Labels[0][0], "2") << c.name;
  }

  // Without any group, every list is still sent as a list.
  auto none = steadyStateBars(kChannels, {});
  ASSERT_TRUE(none) << none.error().text;
  // One search string covers the five fields, so it also depends on their order and on nothing
  // standing between them.
  const std::string json = json::Marshal(*none).value();
  EXPECT_NE(
      json.find(R"("data":[],"bar_value_y_positions":[],"labels":[],"error_bars":[],"points":[])"),
      std::string::npos)
      << json;
}

TEST(SteadyStateBars, Failures) {
  Channels shortChannel = kChannels;
  // The first channel is the short one: the final is still read at the end
  // of the longest.
  shortChannel[0].resize(30);
  // The averages are refused by index: with times from -5 the baseline ends at point 5, and 7
  // points would have to start at 5 - 6 = -1. The 30-point channel has points 21-27 for test 2 but
  // not 33-39 for the final. The wrap width is refused at category 1, since the baseline name is
  // wrapped too.
  const struct {
    const char* name;
    Channels channels;
    bool includeFinal;
    int64_t wrapWidth;
    BarValueFormats format;
    Times times;
    std::string want;
  } cases[] = {
      {"no channels",
       {},
       true,
       6,
       BarValueFormats::Simple,
       kTimes,
       "greatest number of values in a channel (0) < 1"},
      {"every channel empty",
       {{}, {}},
       true,
       6,
       BarValueFormats::Simple,
       kTimes,
       "greatest number of values in a channel (0) < 1"},
      {"wrap width 0", kChannels, true, 0, BarValueFormats::Simple, kTimes,
       "wrap category 1: width (0) < 1"},
      {"t0 = 5", kChannels, true, 6, BarValueFormats::Simple, axis(-5, 40),
       "get steady state group points: average 7 points before index 5 (inclusive): index - 6 "
       "(5) < 6"},
      {"channel ends before the final", shortChannel, true, 6, BarValueFormats::Simple, kTimes,
       "get steady state group points: average 7 points before index 39 (inclusive): index + 1 "
       "(39) > number of values in slice (30)"},
      {"no times", kChannels, true, 6, BarValueFormats::Simple, {}, "number of times (0) < 1"},
      {"bad format", kChannels, true, 6, static_cast<BarValueFormats>(7), kTimes,
       "bad bar value format (7)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(errorOf(steadyStateBars(c.channels, kGroups, {}, true, c.includeFinal,
                                      BarValueLocations::Top, c.wrapWidth, c.format, c.times)),
              c.want)
        << c.name;

  // A channel is read only as far as its own length: without the final the
  // short channel is enough.
  EXPECT_TRUE(steadyStateBars(shortChannel, kGroups, {}, true, false));
}

// --------------------------------------------------------------- windows

// Times -10 to 50: time t is point t + 10.
const Times kAxis = axis(-10, 61);

// level inside points 10 to 19 (the window [0, 9]) and 1000 elsewhere, so
// that a window read one point off shows in its mean.
std::vector<double> window09(double level, std::size_t length = 61) {
  std::vector<double> v(length, 1000.0);
  // Assumes a length of at least 20; these writes are not bounded by it.
  for (std::size_t i = 10; i <= 19; ++i) v[i] = level;
  return v;
}

// The one group names channels 0 and 1, so a test passing a single channel leaves index 1 out of
// range, and the bar is made from channel 0 alone.
common::Result<intr::GroupedBarPlotRender> windowBars(const Channels& channels,
                                                      const std::vector<intr::Window>& windows,
                                                      int64_t wrapWidth = 8,
                                                      const Times& times = kAxis) {
  return calc::computeOCRAveLikeAvePtsGroupedPlotRender(
      channels, times, replicates({{0, 1}}), windows, {}, true, wrapWidth, BarValueLocations::Top,
      BarValueFormats::Simple);
}

TEST(WindowBars, CategoriesAndValues) {
  // The bounds [10, 20] are points 20 to 30, all at 1000; [0, 9] holds 2 and 4, giving mean 3 and
  // SE sqrt(2) / sqrt(2) = 1.
  auto r = windowBars({window09(2), window09(4)},
                      {{"Stim", 10, 20}, {"", 10, 20}, {"Long window label", 0, 9}});
  ASSERT_TRUE(r) << r.error().text;
  // The bounds go on a line of their own below the label and are not wrapped themselves. At width
  // 8 "Long window" (11 characters) does not fit, so each word gets a line.
  EXPECT_EQ(r->Categories.vec(),
            (Names{"Stim\n[10, 20]", "[10, 20]", "Long\nwindow\nlabel\n[0, 9]"}));
  expectRowsNear(r->Data, {{1000, 1000, 3}}, "data");
  expectRowsNear(r->ErrorBars, {{0, 0, 1}}, "error bars");
  EXPECT_EQ(r->Labels.vec(), (std::vector<Names>{{"1000", "1000", "3"}}));
  EXPECT_EQ(r->Points[0][2], (Columns{{2}, {4}, {}}));

  // Only labels are wrapped, so an unlabelled window does not meet the width.
  auto unlabelled = windowBars({window09(2)}, {{"", 0, 9}}, 0);
  ASSERT_TRUE(unlabelled) << unlabelled.error().text;
  EXPECT_EQ(unlabelled->Categories.vec(), (Names{"[0, 9]"}));
}

TEST(WindowBars, Failures) {
  Channels shortChannel = {window09(2), window09(4, 45)};
  const std::string row1 = "Average Point Windows: row 1: ";
  std::string allTimes = "[";
  for (int64_t t = -10; t <= 50; ++t) allTimes += fmt::format("{}\"{}\"", t == -10 ? "" : ", ", t);
  allTimes += "]";
  const struct {
    const char* name;
    Channels channels;
    std::vector<intr::Window> windows;
    int64_t wrapWidth;
    Times times;
    // kMax to kMin is called reversed rather than off the axis, so the order of the bounds is
    // tested before their lookup. With times {kMin, kMax} the bound kMax is on the axis, but its
    // point index kMax - kMin does not fit int64_t and is refused. The unlabelled first window has
    // nothing to wrap, hence category 2 for the zero width.
    std::string want;
  } cases[] = {
      // Bounds far off the axis are refused before any arithmetic on them.
      {"absurd bounds",
       {window09(1)},
       {{"", kMin, kMax}},
       8,
       kAxis,
       row1 + "Start: input \"-9223372036854775808\" has no match in " + allTimes},
      {"absurd bounds reversed",
       {window09(1)},
       {{"", kMax, kMin}},
       8,
       kAxis,
       row1 + "Start: input \"9223372036854775807\" > End"},
      {"end off the axis",
       {window09(1)},
       {{"", 40, kMax}},
       8,
       kAxis,
       row1 + "End: input \"9223372036854775807\" has no match in " + allTimes},
      {"axis wider than an int64_t difference",
       {window09(1)},
       {{"", kMax, kMax}},
       8,
       {kMin, kMax},
       "point indexes of window [9223372036854775807, 9223372036854775807] out of range (first "
       "time -9223372036854775808)"},
      {"end past a channel's data",
       shortChannel,
       {{"", 0, 9}, {"", 40, 50}},
       8,
       kAxis,
       "get steady state group points: average range 50 (inclusive) to 60 (inclusive): end index "
       "(60) + 1 > number of values in slice (45)"},
      {"every channel empty",
       {{}, {}},
       {{"", 0, 9}},
       8,
       kAxis,
       "greatest number of values in a channel (0) < 1"},
      {"wrap width 0",
       {window09(1)},
       {{"", 0, 9}, {"Stim", 10, 20}},
       0,
       kAxis,
       "wrap category 2: width (0) < 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(errorOf(windowBars(c.channels, c.windows, c.wrapWidth, c.times)), c.want) << c.name;
}

// ----------------------------------------------------- labels and styling

TEST(BarValueFormat, SimpleScientificAndBad) {
  // Simple drops the sign of a value that rounds to 0 and writes 1e21 in full without an exponent.
  // Scientific keeps up to three figures, cuts trailing zeros (-2e+00) and writes the exponent
  // with a sign and at least two digits.
  const struct {
    double value;
    BarValueFormats format;
    std::string want;
  } cases[] = {
      {12.3456, BarValueFormats::Simple, "12.346"},
      {123.4, BarValueFormats::Simple, "123"},
      {0.5, BarValueFormats::Simple, "0.5"},
      {99.96, BarValueFormats::Simple, "100"},
      {-150.55, BarValueFormats::Simple, "-151"},
      {0.0000001, BarValueFormats::Simple, "0"},
      {-0.0000001, BarValueFormats::Simple, "0"},
      {1e21, BarValueFormats::Simple, "1000000000000000000000"},
      {12345, BarValueFormats::ScientificNotation, "1.23e+04"},
      {0.012345, BarValueFormats::ScientificNotation, "1.23e-02"},
      {-2, BarValueFormats::ScientificNotation, "-2e+00"},
      {0.00098765, BarValueFormats::ScientificNotation, "9.88e-04"},
      {kNaN, BarValueFormats::ScientificNotation, "NaN"},
  };
  for (const auto& c : cases) {
    auto got = calc::formatBarValueFormat(c.value, c.format);
    ASSERT_TRUE(got) << c.value << ": " << got.error().text;
    EXPECT_EQ(*got, c.want) << c.value;
  }
  // Every magnitude: the scientific label has three figures at most; the
  // simple one three decimals at most, and none from 100 on.
  for (int d = -300; d <= 300; ++d)
    for (double v : {2.5399999999999996 * std::pow(10.0, d), -3.0899999 * std::pow(10.0, d)}) {
      auto scientific = calc::formatBarValueFormat(v, BarValueFormats::ScientificNotation);
      ASSERT_TRUE(scientific);
      EXPECT_LE(testing_support::significantDigits(*scientific).size(), 3u)
          << v << " -> " << *scientific;
      EXPECT_NE(scientific->find('e'), std::string::npos) << *scientific;
      // Three figures put the error at no more than half a unit of the third, 0.005 on a mantissa
      // of at least 1, hence 0.005 relative.
      EXPECT_LE(std::fabs(std::stod(*scientific) - v), 0.005 * std::fabs(v)) << *scientific;
      auto simple = calc::formatBarValueFormat(v, BarValueFormats::Simple);
      ASSERT_TRUE(simple);
      // Rounding 99.9995 to three decimals gives 100.000, so this check counts values from there
      // on as 100 and up.
      EXPECT_LE(testing_support::decimals(*simple), std::fabs(v) >= 99.9995 ? 0u : 3u)
          << v << " -> " << *simple;
      const bool whole = std::fabs(v) >= 99.9995;
      // Half a unit of the last printed place, 0.5 or 0.0005; the factor just above 1 leaves room
      // for rounding in the subtraction.
      EXPECT_LE(std::fabs(std::stod(*simple) - v), (whole ? 0.5 : 0.0005) * (1 + 1e-15)) << *simple;
    }
  for (int64_t bad : {2, -1}) {
    auto got = calc::formatBarValueFormat(1, static_cast<BarValueFormats>(bad));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, fmt::format("bad bar value format ({})", bad));
  }
}

TEST(FillGroupPlotRenderParams, CopiesFromRenderAndBarSettings) {
  // Neighbouring fields get different values, such as font sizes 11 to 14, so that a copy from the
  // wrong field shows.
  intr::PlotRender render;
  render.FigureWidth = 8.5;
  render.FigureHeight = 4.25;
  render.FigureDPI = 150;
  render.YLabel = "line y label";
  render.Colors = {"#1f77b4", "#ff7f0e"};
  render.LineNames = {"Control (1, 2)", "Drug (3)"};
  render.WrappedLineNames = {"Control\n(1, 2)", "Drug (3)"};
  render.LegendDescription = "\nQVR 2.37.0-beta";
  render.Visibilities = {true, false};
  render.HeaderFontSize = 11;
  render.AxisFontSize = 12;
  render.TickFontSize = 13;
  render.LegendFontSize = 14;
  render.LegendShow = true;
  // Initialised by position: the bool fields can be told apart just by their place, so a field
  // added in the middle would shift them.
  const intr::BarPlot bars{
      "bar y label", true, BarValueLocations::Bottom, BarValueFormats::Simple, true, false, 9};

  intr::GroupedBarPlotRender dst;
  dst.Data = {{1.0}};
  calc::fillGroupPlotRenderParams(dst, render, bars);
  EXPECT_EQ(dst.Data, (json::List<std::vector<double>>{{1.0}}));  // bars untouched
  EXPECT_EQ(std::tie(dst.FigureWidth, dst.FigureHeight, dst.FigureDPI),
            std::tuple(8.5, 4.25, int64_t{150}));
  EXPECT_EQ(dst.YLabel, "bar y label");
  EXPECT_EQ(std::tie(dst.DisplayBarValues, dst.Fill, dst.DisplayDataPoints),
            std::tuple(true, true, false));
  EXPECT_EQ(dst.Colors, render.Colors);
  // Group names come from the plain line names and legend labels from the wrapped ones; the two
  // differ by the line break in the first entry.
  EXPECT_EQ(dst.GroupNames, render.LineNames);
  EXPECT_EQ(dst.LegendLabels, render.WrappedLineNames);
  EXPECT_EQ(dst.LegendDescription, render.LegendDescription);
  EXPECT_EQ(dst.Visibilities, render.Visibilities);
  // The label size is taken from the header size, the one font field here whose name differs.
  EXPECT_EQ(dst.LabelFontSize, 11);
  EXPECT_EQ(std::tie(dst.AxisFontSize, dst.TickFontSize, dst.LegendFontSize, dst.LegendShow),
            std::tuple(12.0, 13.0, 14.0, true));
}

}  // namespace
