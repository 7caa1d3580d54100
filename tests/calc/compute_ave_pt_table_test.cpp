/*
 * Exercises the table of average values per time window against synthetic channels and precomputed
 * statistics. The whole-table tests pass channels, times, group names, groups, a selection and
 * windows to computeAvePtsTable, then compare the cell texts and the numbers behind them. Two
 * further tests call the row-filling steps and the range average directly, so that their own
 * messages can be checked. The fixtures share one axis and one window list, so points 10-19, 25-39
 * and 50-60 recur in the expected values; a change to either shifts the indexes in the messages
 * too.
 */
#include "calc/compute_ave_pt_table.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/numeric.hpp"
#include "common/text.hpp"

namespace {

using calc::Channels;
using calc::Names;
using calc::Times;
using Row = std::vector<std::string>;
using Windows = std::vector<intr::Window>;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// The axis of the fixtures: times -10 to 50, so that time t is point t + 10.
Times axis(int64_t first, std::size_t n) {
  Times t(n);
  for (std::size_t i = 0; i < n; ++i) t[i] = first + static_cast<int64_t>(i);
  return t;
}
const Times kAxis = axis(-10, 61);

// The windows [0, 9], [15, 29] and [40, 50]: points 10-19, 25-39 and 50-60.
const Windows kWindows = {{"Basal", 0, 9}, {"Stim", 15, 29}, {"", 40, 50}};

// level[k] inside window k and 1000 everywhere else, so that a window read
// one point too early or too late shows in its mean.
std::vector<double> levels(std::array<double, 3> level, std::size_t length = 61) {
  std::vector<double> v(length, 1000.0);
  for (std::size_t i = 0; i < length; ++i) {
    // Both ends of a window are inclusive, and the gaps 0-9, 20-24 and 40-49 keep 1000. Reading
    // points 9 to 18 with level 2 would give (1000 + 9 * 2) / 10 = 101.8 instead of 2.
    if (i >= 10 && i <= 19) v[i] = level[0];
    if (i >= 25 && i <= 39) v[i] = level[1];
    if (i >= 50 && i <= 60) v[i] = level[2];
  }
  return v;
}

// The groups are named G1, G2 and so on by position, and their indexes are stored unchecked, so a
// test can hand in repeated, negative or oversized ones.
intr::MaskedGroups replicates(std::vector<std::vector<int64_t>> groups) {
  intr::MaskedGroups m;
  for (std::size_t g = 0; g < groups.size(); ++g)
    m.Replicates.push_back({"G" + std::to_string(g + 1), groups[g]});
  return m;
}

std::string errorOf(const common::Result<intr::SSTableRender>& r) {
  return r ? "" : r.error().text;
}

// The no-match list of every time of the axis.
std::string allTimes(const Times& times) {
  Names texts;
  for (int64_t t : times) texts.push_back(std::to_string(t));
  return common::FormatStringSlice(texts);
}

// Every written cell is the value behind it, formatted; "NA" and empty cells
// have no value.
void expectValuesMatchTexts(const intr::SSTableRender& t) {
  ASSERT_EQ(t.Values.size(), t.Rows.size());
  for (std::size_t r = 0; r < t.Rows.size(); ++r)
    for (std::size_t k = 0; k < t.Values[r].size(); ++k) {
      // Column 0 of a text row is its label, which has no value, so value k belongs to text k + 1.
      // Texts beyond the last value are not compared.
      const std::string& text = t.Rows[r][k + 1];
      if (text.empty() || text == "NA") {
        EXPECT_FALSE(t.Values[r][k].has_value()) << r << "," << k;
        continue;
      }
      ASSERT_TRUE(t.Values[r][k].has_value()) << r << "," << k;
      EXPECT_EQ(text, common::FormatFloat64ToReasonableDecimal(*t.Values[r][k]));
    }
}

// Each channel lists its level in the three windows, so window 1 holds 1, 2, 3 (mean 2, SE 1/sqrt
// 3 = 0.577), window 2 holds 2, 4, 5 (mean 11/3) and window 3 holds 4, 5, 7 (mean 16/3). From
// window 1 to 2 the channels rise by 1, 2 and 2: mean 5/3 over SE 1/3 gives t = 5 with 2 degrees
// of freedom, p = 0.0377. The next step rises by 2, 1 and 2 and gives the same p.
const Channels kGroupOfThree = {levels({1, 2, 4}), levels({2, 4, 5}), levels({3, 5, 7})};

TEST(AvePtsTable, LayoutLabelsAndWindowBounds) {
  auto t = calc::computeAvePtsTable(kGroupOfThree, kAxis, {"Islets"}, replicates({{0, 1, 2}}), {},
                                    {{"A", 0, 9}, {"B", 15, 29}, {"", 40, 50}});
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(t->Headers.vec(), (Names{"Substance", "Islets", "SE", "TTest.P", "TTest.P, 2 groups"}));
  EXPECT_EQ(t->ColumnWidths.vec(), (std::vector<int64_t>{140, 125, 125, 125, 130}));
  EXPECT_EQ(t->Anchors.vec(), (Names{"w", "center", "center", "center", "center"}));
  // Window 0 to 9 is points 10 to 19 exactly: any other point would pull
  // the mean towards 1000. The third window is unlabelled. Paired p-values
  // as in the steady-state table's oracle for the same levels.
  EXPECT_EQ(t->Rows.vec(),
            (std::vector<Row>{{"A", "2", "0.577", "", "", "", "", "", ""},
                              {"B", "3.67", "0.882", "0.0377", "", "", "", "", ""},
                              {"Row 3", "5.33", "0.882", "0.0377", "", "", "", "", ""}}));
  for (const auto& row : t->Values) EXPECT_EQ(row.size(), 7u);
  EXPECT_EQ(*t->Values[0][0], 2.0);
  expectValuesMatchTexts(*t);
}

// Expected values from Debian's python3-scipy (1.10), made once with:
//
//   from scipy import stats
//   def ch(mult, mod, offset): return [offset + 0.25 * ((i * mult) % mod) for i in range(61)]
//   chs = [ch(7, 11, 1), ch(5, 13, 2), ch(3, 17, 0.5), ch(11, 7, 3), ch(13, 5, 2.5), ch(2,
//   19, 1.5)] wins = [(10, 19), (25, 39), (50, 60)] def mean(v, s, e):
//       t = 0.0
//       for x in v[s:e + 1]: t += x
//       return t / (e - s + 1)
//   pts = [[[mean(chs[c], s, e) for c in g] for (s, e) in wins] for g in ([0, 1, 2], [3, 4, 5])]
//   # per group and window: sum(pts[g][w]) / 3, stats.sem(pts[g][w]); per group, windows 1, 2:
//   # stats.ttest_rel(pts[g][w], pts[g][w - 1]).pvalue; per window:
//   # stats.ttest_ind(pts[0][w], pts[1][w], equal_var=True).pvalue; all printed with '%.17g'
std::vector<double> ramp(int mult, int mod, double offset) {
  // Offsets and steps are multiples of 0.25, which a double holds exactly, so the window sums
  // carry no rounding and the means can be compared with ==. For ramp(7, 11, 1) point 10 is 1 +
  // 0.25 * (70 % 11) = 1 + 0.25 * 4 = 2.
  std::vector<double> v(61);
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = offset + 0.25 * static_cast<double>((static_cast<int>(i) * mult) % mod);
  return v;
}
const Channels kTwoGroups = {ramp(7, 11, 1), ramp(5, 13, 2),   ramp(3, 17, 0.5),
                             ramp(11, 7, 3), ramp(13, 5, 2.5), ramp(2, 19, 1.5)};

void expectNear(std::optional<double> got, double want, const char* what) {
  ASSERT_TRUE(got.has_value()) << what;
  // The error is relative, so one bound fits standard errors and p-values alike, but want must not
  // be 0.
  EXPECT_NEAR(*got / want, 1.0, 1e-12) << what << ": got " << *got << " want " << want;
}

TEST(AvePtsTable, TwoGroupsAgainstOracle) {
  const double mean[2][3] = {{2.7250000000000001, 2.8277777777777775, 2.6590909090909092},
                             {3.4583333333333335, 3.5388888888888892, 3.4090909090909096}};
  const double sem[2][3] = {{0.42006943870428531, 0.31627656283311739, 0.36458210350048376},
                            {0.24762763263506046, 0.27290164646255854, 0.23655295448478783}};
  // The 0 for the first window is a filler that is not compared: the paired test sets a window
  // against the one before it, and the first has none.
  const double paired[2][3] = {{0, 0.45008384678315794, 0.19906149426726769},
                               {0, 0.62975371090525845, 0.38210262845058085}};
  const double unpaired[3] = {0.20704645695192805, 0.1639156171611057, 0.15947833502133646};

  auto t = calc::computeAvePtsTable(kTwoGroups, kAxis, {"G1", "G2"},
                                    replicates({{0, 1, 2}, {3, 4, 5}}), {}, kWindows);
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(t->Headers.vec(), (Names{"Substance", "G1", "SE", "TTest.P", "G2", "SE", "TTest.P",
                                     "TTest.P, 2 groups"}));
  ASSERT_EQ(t->Rows.size(), 3u);
  for (std::size_t w = 0; w < 3; ++w) {
    EXPECT_EQ(t->Rows[w].size(), 12u);
    // A window with an empty label falls back to its one-based row number.
    EXPECT_EQ(t->Rows[w][0], w == 2 ? "Row 3" : kWindows[w].Label);
    for (std::size_t g = 0; g < 2; ++g) {
      // Each group takes three values, mean, SE and paired p, so group g starts at 3g; the
      // unpaired p follows the last group at 3 * 2 = 6. The texts sit one further right, which
      // puts the paired text of group g at 3g + 3.
      EXPECT_EQ(t->Values[w][3 * g], mean[g][w]) << g << "," << w;
      expectNear(t->Values[w][3 * g + 1], sem[g][w], "standard error");
      if (w == 0)
        EXPECT_EQ(t->Rows[w][3 * g + 3], "");
      else
        expectNear(t->Values[w][3 * g + 2], paired[g][w], "paired");
    }
    expectNear(t->Values[w][6], unpaired[w], "unpaired");
  }
  expectValuesMatchTexts(*t);

  // One window: no paired p-values, the unpaired one is still there.
  auto one = calc::computeAvePtsTable(kTwoGroups, kAxis, {"G1", "G2"},
                                      replicates({{0, 1, 2}, {3, 4, 5}}), {}, {kWindows[0]});
  ASSERT_TRUE(one) << one.error().text;
  ASSERT_EQ(one->Rows.size(), 1u);
  // Texts 3 and 6 are the paired cells of G1 and G2. A single window has no earlier one to pair
  // with, while the unpaired test compares the groups within that window.
  EXPECT_EQ(one->Rows[0][3], "");
  EXPECT_EQ(one->Rows[0][6], "");
  expectNear(one->Values[0][6], unpaired[0], "unpaired, one window");
}

// A channel without data, an index outside the channel list and a channel
// dropped by the selection all leave the group's sample alike.
TEST(AvePtsTable, ChannelsWithoutDataAreLeftOut) {
  Channels channels = kTwoGroups;
  // The appended empty channel has index 6, so 7 is the first index past the list.
  channels.push_back({});
  const Names names = {"G1", "G2"};
  auto reference = calc::computeAvePtsTable(channels, kAxis, names,
                                            replicates({{0, 1, 2}, {3, 4, 5}}), {}, kWindows);
  ASSERT_TRUE(reference) << reference.error().text;
  const struct {
    const char* name;
    intr::MaskedGroups groups;
    // Selection flags go by position within the group, not by channel index: {true, false, true,
    // true} over {0, 3, 1, 2} drops channel 3 and leaves 0, 1, 2.
    calc::ChannelSelections selection;
  } cases[] = {
      {"empty channel", replicates({{0, 6, 1, 2}, {3, 4, 5, 6}}), {}},
      {"indexes out of range", replicates({{-1, 0, 1, 7, 2}, {3, kMax, 4, 5, kMin}}), {}},
      {"deselected channels",
       replicates({{0, 3, 1, 2}, {3, 4, 0, 5}}),
       {{true, false, true, true}, {true, true, false, true}}},
  };
  for (const auto& c : cases) {
    auto t = calc::computeAvePtsTable(channels, kAxis, names, c.groups, c.selection, kWindows);
    ASSERT_TRUE(t) << c.name << ": " << t.error().text;
    EXPECT_EQ(t->Rows.vec(), reference->Rows.vec()) << c.name;
    EXPECT_EQ(t->Values, reference->Values) << c.name;
  }
}

TEST(AvePtsTable, GroupWithoutDataReadsNA) {
  Channels channels = kTwoGroups;
  channels[3].clear();
  channels[4].clear();
  const struct {
    const char* name;
    intr::MaskedGroups groups;
    calc::ChannelSelections selection;
  } cases[] = {
      {"empty channels", replicates({{0, 1, 2}, {3, 4}}), {}},
      {"every channel deselected", replicates({{0, 1, 2}, {5}}), {{true, true, true}, {false}}},
  };
  for (const auto& c : cases) {
    auto t =
        calc::computeAvePtsTable(channels, kAxis, {"G1", "G2"}, c.groups, c.selection, kWindows);
    ASSERT_TRUE(t) << c.name << ": " << t.error().text;
    for (std::size_t w = 0; w < kWindows.size(); ++w) {
      EXPECT_NE(t->Rows[w][1], "NA") << c.name;
      // Texts 4 and 5 are the mean and SE of the second group. An empty sample has no mean, and NA
      // tells it apart from a true 0.
      EXPECT_EQ(t->Rows[w][4], "NA") << c.name;
      EXPECT_EQ(t->Rows[w][5], "NA") << c.name;
    }
    expectValuesMatchTexts(*t);
  }
}

TEST(AvePtsTable, Failures) {
  // Two stages can refuse the input, the window check and the values step, and the prefix of the
  // message shows which one did.
  const std::string windows = "Average Point Windows: ";
  const std::string values = "add replicate average values to rows: ";
  const std::string range = values +
                            "compute average over range: get steady state group points: average "
                            "range 50 (inclusive) to 60 (inclusive): ";
  Channels shortChannel = kGroupOfThree;
  shortChannel[1].resize(45);
  const struct {
    const char* name;
    Channels channels;
    Times times;
    // Start > End is tested before either bound is looked up in the times, so kMax to kMin is
    // reported as reversed although neither is on the axis. Bounds that pass can still fail later:
    // times {5, 0, 1} contain 0 and 1, but a point index is the time minus the first time, which
    // gives 0 - 5 = -5 and 1 - 5 = -4.
    Windows windows;
    std::string want;
  } cases[] = {
      {"start off the axis",
       kGroupOfThree,
       kAxis,
       {{"", 0, 9}, {"", 60, 60}},
       windows + "row 2: Start: input \"60\" has no match in " + allTimes(kAxis)},
      {"end off the axis",
       kGroupOfThree,
       kAxis,
       {{"", 0, 51}},
       windows + "row 1: End: input \"51\" has no match in " + allTimes(kAxis)},
      {"end before start",
       kGroupOfThree,
       kAxis,
       {{"", 0, 9}, {"", 30, 20}},
       windows + "row 2: Start: input \"30\" > End"},
      {"absurd bounds",
       kGroupOfThree,
       kAxis,
       {{"", kMin, kMax}},
       windows + "row 1: Start: input \"-9223372036854775808\" has no match in " + allTimes(kAxis)},
      {"absurd bounds reversed",
       kGroupOfThree,
       kAxis,
       {{"", kMax, kMin}},
       windows + "row 1: Start: input \"9223372036854775807\" > End"},
      {"no times",
       kGroupOfThree,
       {},
       {{"", 0, 0}},
       windows + "row 1: Start: input \"0\" has no match in []"},
      {"no times, no windows", kGroupOfThree, {}, {}, values + "number of times (0) < 1"},
      {"every channel empty",
       {{}, {}, {}},
       kAxis,
       kWindows,
       values + "greatest number of values in a channel (0) < 1"},
      {"end past a channel's data", shortChannel, kAxis, kWindows,
       range + "end index (60) + 1 > number of values in slice (45)"},
      {"window before the first point",
       kGroupOfThree,
       {5, 0, 1},
       {{"", 0, 1}},
       values + "compute average over range: get steady state group points: average range -5 "
                "(inclusive) to -4 (inclusive): start index (-5) < 0"},
      {"axis wider than an int64_t difference",
       kGroupOfThree,
       {kMin, kMax},
       {{"", kMax, kMax}},
       values + "point indexes of window [9223372036854775807, 9223372036854775807] out of range "
                "(first time -9223372036854775808)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(errorOf(calc::computeAvePtsTable(c.channels, c.times, {"G"}, replicates({{0, 1, 2}}),
                                               {}, c.windows)),
              c.want)
        << c.name;
}

TEST(AvePtsTable, TestStepsAloneReportTheirCauses) {
  // Run without the values step, the test steps meet the short channel
  // themselves.
  Channels channels = kTwoGroups;
  channels[4].resize(45);
  const intr::MaskedGroups groups = replicates({{0, 1, 2}, {3, 4, 5}});
  const std::string want =
      "get group points: average range 50 (inclusive) to 60 (inclusive): end index (60) + 1 > "
      "number of values in slice (45)";
  // Both steps must keep the same signature, as auto deduces one function pointer type for the
  // list.
  for (auto step :
       {calc::addAvePtsPairedTTestToRows, calc::addAvePtsUnpairedTTestBetweenGroupsToRows}) {
    intr::SSTableRender t = calc::newReplicateTable({"A", "B"}, 2, kWindows.size());
    auto r = step(t.Rows.vec(), t.Values, channels, kAxis, groups, kWindows, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, want);
  }
  // A table with fewer rows than windows is refused rather than written past.
  intr::SSTableRender small = calc::newReplicateTable({"A", "B"}, 2, 2);
  EXPECT_FALSE(calc::addAvePtValuesToRows(small.Rows.vec(), small.Values, channels, kAxis, groups,
                                          kWindows));
}

TEST(AvePtsTable, AverageInclusiveRange) {
  // Distinct powers of two give every subset its own sum, so a wrong element shows: points 1 to 3
  // are 2 + 4 + 8 = 14, divided by 3.
  const std::vector<double> v = {1, 2, 4, 8, 16};
  const struct {
    // Both ends are inclusive. The kMax case needs the upper bound tested without computing end +
    // 1, which would overflow, and 3 to 2 must be refused because the count 2 - 3 + 1 = 0 would be
    // the divisor.
    int64_t start, end;
    std::optional<double> want;
    std::string error;
  } cases[] = {
      {0, 0, 1.0, ""},
      {1, 3, 14.0 / 3, ""},
      {0, 4, 31.0 / 5, ""},
      {-1, 2, std::nullopt, "start index (-1) < 0"},
      {2, 5, std::nullopt, "end index (5) + 1 > number of values in slice (5)"},
      {0, kMax, std::nullopt,
       "end index (9223372036854775807) + 1 > number of values in slice (5)"},
      {3, 2, std::nullopt, "end index (2) < start index (3)"},
  };
  for (const auto& c : cases) {
    auto got = calc::averageInclusiveRangeToFloat64(v, c.start, c.end);
    if (c.want) {
      ASSERT_TRUE(got) << c.start << ".." << c.end << ": " << got.error().text;
      EXPECT_EQ(*got, *c.want) << c.start << ".." << c.end;
    } else {
      ASSERT_FALSE(got) << c.start << ".." << c.end;
      EXPECT_EQ(got.error().text, c.error);
    }
  }
}

}  // namespace
