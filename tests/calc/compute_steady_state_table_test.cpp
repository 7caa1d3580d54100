#include "calc/compute_steady_state_table.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "calc/compute_ave_pt_table.hpp"
#include "common/numeric.hpp"
#include "platform/json/encode.hpp"

namespace {

using calc::Channels;
using calc::Names;
using calc::Times;
using Row = std::vector<std::string>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Front protocol of the fixtures: the baseline ends at point 7 (times start
// at -7), the two tests of 10 points at 17 and 27; 40-point channels end the
// final period at 39.
intr::Protocols fixtureProtocols() {
  intr::Protocols p;
  p.Front.Baseline = {"", "", 7};
  p.Front.Tests = {{"Glucose", "Glc", 10}, {"", "", 10}};
  p.Front.Final = {"KCN", "", 0};
  p.Back.Baseline = {"Basal", "", 7};
  p.Back.Tests = {{"Oligo", "", 5}};
  p.Back.Final = {"", "Rot", 0};
  return p;
}

Times axis(int64_t first, std::size_t n) {
  Times t(n);
  for (std::size_t i = 0; i < n; ++i) t[i] = first + static_cast<int64_t>(i);
  return t;
}

// A channel holding level[k] throughout period k of the front protocol, so
// that every steady-state average is exactly the period's level.
std::vector<double> levels(std::array<double, 4> l, std::size_t length = 40) {
  std::vector<double> v(length);
  for (std::size_t i = 0; i < length; ++i)
    v[i] = i <= 7 ? l[0] : i <= 17 ? l[1] : i <= 27 ? l[2] : l[3];
  return v;
}

intr::MaskedGroups replicates(std::vector<std::vector<int64_t>> groups) {
  intr::MaskedGroups m;
  for (std::size_t g = 0; g < groups.size(); ++g)
    m.Replicates.push_back({"G" + std::to_string(g + 1), groups[g]});
  return m;
}

std::string errorOf(const common::Result<intr::SSTableRender>& r) {
  return r ? "" : r.error().text;
}

// Every value of a table sits behind a text: "NA" and empty texts have none,
// every other text is the value formatted as the table formats it.
void expectValuesMatchTexts(const intr::SSTableRender& t, bool twoRoundings) {
  ASSERT_EQ(t.Values.size(), t.Rows.size());
  for (std::size_t r = 0; r < t.Rows.size(); ++r) {
    for (std::size_t k = 0; k < t.Values[r].size(); ++k) {
      const std::string& text = t.Rows[r][k + 1];
      const auto& v = t.Values[r][k];
      if (text.empty() || text == "NA") {
        EXPECT_FALSE(v.has_value()) << "row " << r << " value " << k;
        continue;
      }
      ASSERT_TRUE(v.has_value()) << "row " << r << " value " << k;
      EXPECT_EQ(text, common::FormatFloat64ToReasonableDecimal(
                          twoRoundings ? common::RoundToSigFig(*v, 3) : *v));
    }
  }
}

// ------------------------------------------------------- channel table

TEST(ChannelSSTable, LayoutLabelsAndCells) {
  const Channels channels = {levels({1, 2, 4, 3}),
                             {},
                             levels({-12345, 0.00009999, 9999.75, 0.5}),
                             levels({7, 7, 7, 0.25}, 35)};
  auto t = calc::computeOCRSSTable(channels, axis(-7, 40), {"A", "B", "C", "D"}, fixtureProtocols(),
                                   false);
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(t->Headers.vec(), (Names{"Substance", "A", "C", "D"}));
  EXPECT_EQ(t->ColumnWidths.vec(), (std::vector<int64_t>{140, 125, 125, 125}));
  EXPECT_EQ(t->Anchors.vec(), (Names{"w", "center", "center", "center"}));
  // Labels: nothing typed -> "Baseline"; label before name; nothing typed
  // for a test -> its number; the final's name. The last row ends at each
  // channel's own last point (D is 35 points long). Rounded to 3 figures
  // before formatting: 0.00009999 reads 0.0001 and 9999.75 reads 1e+04.
  EXPECT_EQ(t->Rows.vec(), (std::vector<Row>{{"Baseline", "1", "-12300", "7"},
                                             {"Glc", "2", "0.0001", "7"},
                                             {"2", "4", "1e+04", "7"},
                                             {"KCN", "3", "0.5", "0.25"}}));
  for (const auto& row : t->Values) EXPECT_EQ(row.size(), 3u);
  EXPECT_DOUBLE_EQ(*t->Values[2][1], 9999.75);
  EXPECT_DOUBLE_EQ(*t->Values[1][1], 0.00009999);
  expectValuesMatchTexts(*t, true);

  // The back protocol gives the rows when asked for.
  auto back = calc::computeOCRSSTable(channels, axis(-7, 40), {"A", "B", "C", "D"},
                                      fixtureProtocols(), true);
  ASSERT_TRUE(back) << back.error().text;
  ASSERT_EQ(back->Rows.size(), 3u);
  EXPECT_EQ(back->Rows[0][0], "Basal");
  // Oligo ends at point 12: two baseline points and five test points.
  EXPECT_EQ(back->Rows[1][0], "Oligo");
  EXPECT_EQ(back->Rows[1][1], "1.71");
  EXPECT_EQ(back->Rows[2][0], "Rot");
}

TEST(ChannelSSTable, EncodesListsAndNeverValues) {
  intr::Protocols p;
  auto t = calc::computeOCRSSTable({{}, {}}, {}, {"A", "B"}, p, false);
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(
      json::Marshal(*t).value(),
      R"({"headers":["Substance"],"column_widths":[140],"rows":[["Baseline"],["Final"]],"anchors":["w"]})");
  EXPECT_EQ(t->Values, (calc::TableValues{{}, {}}));
}

TEST(ChannelSSTable, Failures) {
  const struct {
    const char* name;
    Channels channels;
    Times times;
    std::string want;
  } cases[] = {
      {"t0 = 5", {levels({1, 2, 3, 4})}, axis(-5, 40), "index - 6 (5) < 6"},
      {"channel shorter than the second test",
       {levels({1, 2, 3, 4}), std::vector<double>(20, 1)},
       axis(-7, 40),
       "index + 1 (27) > number of values in slice (20)"},
      {"no times", {{}, levels({1, 2, 3, 4})}, {}, "number of times (0) < 1"},
      {"end point overflows",
       {levels({1, 2, 3, 4})},
       {std::numeric_limits<int64_t>::min()},
       "end point of row 1 out of range"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(errorOf(calc::computeOCRSSTable(c.channels, c.times, {"A", "B"}, fixtureProtocols(),
                                              false)),
              c.want)
        << c.name;
}

TEST(ChannelSSTable, ShortNameListAndNonFiniteAverages) {
  std::vector<double> nan = levels({1, 2, 3, 4});
  nan[15] = kNaN;
  std::vector<double> inf = levels({1, 2, 3, 4});
  inf[25] = kInf;
  auto t = calc::computeOCRSSTable({nan, inf}, axis(-7, 40), {"A"}, fixtureProtocols(), false);
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(t->Headers.vec(), (Names{"Substance", "A", ""}));
  EXPECT_EQ(t->Rows[1], (Row{"Glc", "NA", "2"}));
  EXPECT_EQ(t->Rows[2], (Row{"2", "3", "NA"}));
  expectValuesMatchTexts(*t, true);
}

// ----------------------------------------------------- replicate table

const Channels kGroupOfThree = {levels({1, 2, 4, 3}), levels({2, 4, 5, 3}), levels({3, 5, 7, 6})};

TEST(ReplicateSSTable, OneGroupOfThree) {
  auto t = calc::computeReplicateOCRSSTable(kGroupOfThree, axis(-7, 40), {"Islets"},
                                            replicates({{0, 1, 2}}), fixtureProtocols(), false, {});
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(t->Headers.vec(), (Names{"Substance", "Islets", "SE", "TTest.P", "TTest.P, 2 groups"}));
  EXPECT_EQ(t->ColumnWidths.vec(), (std::vector<int64_t>{140, 125, 125, 125, 130}));
  EXPECT_EQ(t->Anchors.vec(), (Names{"w", "center", "center", "center", "center"}));
  // Means and standard errors of the levels; paired p-values from the
  // oracle: 0.03774955135062371, 0.03774955135062371, 0.05719095841793663.
  EXPECT_EQ(t->Rows.vec(), (std::vector<Row>{{"Baseline", "2", "0.577", "", "", "", "", "", ""},
                                             {"Glc", "3.67", "0.882", "0.0377", "", "", "", "", ""},
                                             {"2", "5.33", "0.882", "0.0377", "", "", "", "", ""},
                                             {"KCN", "4", "1", "0.0572", "", "", "", "", ""}}));
  for (const auto& row : t->Values) EXPECT_EQ(row.size(), 7u);
  EXPECT_NEAR(*t->Values[3][2], 0.05719095841793663, 1e-15);
  expectValuesMatchTexts(*t, false);
}

TEST(ReplicateSSTable, SingleChannelGroupGetsNoTests) {
  auto t =
      calc::computeReplicateOCRSSTable(kGroupOfThree, axis(-7, 40), {"One", "Two"},
                                       replicates({{0}, {1, 2}}), fixtureProtocols(), false, {});
  ASSERT_TRUE(t) << t.error().text;
  // One channel has no spread to show: its standard error is not 0 but unknown.
  EXPECT_EQ(t->Rows[1], (Row{"Glc", "2", "NA", "", "4.5", "0.5", "", "", "", "", "", ""}));
  for (const auto& row : t->Rows) {
    EXPECT_EQ(row[2], "NA");
    for (int col : {3, 6, 7}) EXPECT_EQ(row[col], "") << col;
  }
  expectValuesMatchTexts(*t, false);
}

TEST(ReplicateSSTable, TwoGroupsWithUntestableRows) {
  // Group 1 rises by 1 in both channels from baseline to test 1 (paired
  // test impossible); at test 2 each group's two channels agree (unpaired
  // test impossible). Oracle p-values of the other cells:
  //   unpaired rows 0..3: 1, 0.1548457452714834, -, 0.1548457452714834
  //   paired G1 rows 2, 3: 0.49999999999999956, 0.20483276469913345
  //   paired G2 rows 1..3: 0.090334470601733094, 0.49999999999999956, 0.29516723530086642
  const Channels channels = {levels({1, 2, 4, 5}), levels({3, 4, 4, 6}), levels({2, 5, 6, 7}),
                             levels({2, 6, 6, 9})};
  auto t =
      calc::computeReplicateOCRSSTable(channels, axis(-7, 40), {"G1", "G2"},
                                       replicates({{0, 1}, {2, 3}}), fixtureProtocols(), false, {});
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(t->Headers.vec(), (Names{"Substance", "G1", "SE", "TTest.P", "G2", "SE", "TTest.P",
                                     "TTest.P, 2 groups"}));
  EXPECT_EQ(t->ColumnWidths.vec(), (std::vector<int64_t>{140, 125, 125, 125, 125, 125, 125, 130}));
  EXPECT_EQ(t->Rows.vec(),
            (std::vector<Row>{
                {"Baseline", "2", "1", "", "2", "0", "", "1", "", "", "", ""},
                {"Glc", "3", "1", "NA", "5.5", "0.5", "0.0903", "0.155", "", "", "", ""},
                {"2", "4", "0", "0.5", "6", "0", "0.5", "NA", "", "", "", ""},
                {"KCN", "5.5", "0.5", "0.205", "8", "1", "0.295", "0.155", "", "", "", ""}}));
  for (const auto& row : t->Values) EXPECT_EQ(row.size(), 10u);
  EXPECT_FALSE(t->Values[1][2].has_value());
  EXPECT_FALSE(t->Values[2][6].has_value());
  expectValuesMatchTexts(*t, false);
}

TEST(ReplicateSSTable, OneRoundingOnly) {
  // The channel table rounds before formatting, the replicate table does not.
  const Channels channels = {levels({9999.75, 0.00009999, 1, 1})};
  auto t = calc::computeReplicateOCRSSTable(channels, axis(-7, 40), {"G"}, replicates({{0}}),
                                            fixtureProtocols(), false, {});
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(t->Rows[0][1], "10000");
  EXPECT_EQ(t->Rows[1][1], "1e-04");
}

// A channel without data, an index outside the channel list and a channel
// dropped by the selection all leave the group's sample alike.
TEST(ReplicateSSTable, ChannelsWithoutDataAreLeftOut) {
  const Channels channels = {
      levels({1, 2, 4, 3}), levels({2, 4, 5, 3}), {}, levels({3, 5, 7, 6}), levels({2, 2, 2, 2})};
  const Times times = axis(-7, 40);
  const Names names = {"G1", "G2"};
  auto reference = calc::computeReplicateOCRSSTable(
      channels, times, names, replicates({{0, 1, 3}, {4, 0}}), fixtureProtocols(), false, {});
  ASSERT_TRUE(reference) << reference.error().text;
  const struct {
    const char* name;
    intr::MaskedGroups groups;
    calc::ChannelSelections selection;
  } cases[] = {
      {"empty channel", replicates({{0, 2, 1, 3}, {4, 0}}), {}},
      {"indexes out of range", replicates({{0, -1, 1, 9, 3}, {4, 5, 0}}), {}},
      {"deselected channel",
       replicates({{0, 4, 1, 3}, {4, 0}}),
       {{true, false, true, true}, {true, true}}},
  };
  for (const auto& c : cases) {
    auto t = calc::computeReplicateOCRSSTable(channels, times, names, c.groups, fixtureProtocols(),
                                              false, c.selection);
    ASSERT_TRUE(t) << c.name << ": " << t.error().text;
    EXPECT_EQ(t->Rows.vec(), reference->Rows.vec()) << c.name;
    EXPECT_EQ(t->Values, reference->Values) << c.name;
  }
}

TEST(ReplicateSSTable, GroupWithoutDataReadsNA) {
  const Channels channels = {
      levels({1, 2, 4, 3}), levels({2, 4, 5, 3}), levels({3, 5, 7, 6}), {}, {}};
  auto t = calc::computeReplicateOCRSSTable(channels, axis(-7, 40), {"G1", "G2"},
                                            replicates({{0, 1, 2}, {3, 4}}), fixtureProtocols(),
                                            false, {});
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(t->Rows[0], (Row{"Baseline", "2", "0.577", "", "NA", "NA", "", "NA", "", "", "", ""}));
  EXPECT_EQ(t->Rows[3], (Row{"KCN", "4", "1", "0.0572", "NA", "NA", "NA", "NA", "", "", "", ""}));
  expectValuesMatchTexts(*t, false);

  // Without a group holding data the time list is never read.
  auto noTimes = calc::computeReplicateOCRSSTable(channels, {}, {"G2"}, replicates({{3, 4}}),
                                                  fixtureProtocols(), false, {});
  ASSERT_TRUE(noTimes) << noTimes.error().text;
  EXPECT_EQ(noTimes->Rows[1], (Row{"Glc", "NA", "NA", "NA", "", "", "", "", ""}));
}

// ------------------------------------------------------ rounding noise

// Two groups of three whose last period holds `last` (per channel): the OCR
// over the readings it is zeroed on is rounding noise of about 1e-17, the
// other periods a few tenths.
Channels twoGroupsEnding(std::array<double, 6> last) {
  const double levelsOf[6][3] = {{0.30, 0.50, 0.20}, {0.32, 0.55, 0.25}, {0.28, 0.45, 0.22},
                                 {0.31, 0.60, 0.20}, {0.33, 0.62, 0.24}, {0.29, 0.58, 0.19}};
  Channels out;
  for (std::size_t c = 0; c < 6; ++c)
    out.push_back(levels({levelsOf[c][0], levelsOf[c][1], levelsOf[c][2], last[c]}));
  return out;
}

const std::array<double, 6> kNoise = {-4.4e-17, 6.3e-17, 1.1e-16, -1.6e-15, 2.2e-16, -3.7e-16};

Channels scaled(Channels channels, double factor) {
  for (auto& ch : channels)
    for (double& v : ch) v *= factor;
  return channels;
}

TEST(RoundingNoise, ReadsZeroAndIsNotTested) {
  const intr::MaskedGroups groups = replicates({{0, 1, 2}, {3, 4, 5}});
  const Times times = axis(-7, 40);
  const std::vector<intr::Window> windows = {{"Glc", 10, 17}, {"KCN", 26, 32}};
  const Channels noisy = twoGroupsEnding(kNoise), exact = twoGroupsEnding({});

  // Values equal up to rounding are equal: every table reads as if the noise
  // were the exact zero it stands for.
  auto replicate = [&](const Channels& c) {
    return calc::computeReplicateOCRSSTable(c, times, {"A", "B"}, groups, fixtureProtocols(), false,
                                            {});
  };
  auto channel = [&](const Channels& c) {
    return calc::computeOCRSSTable(c, times, {"1", "2", "3", "4", "5", "6"}, fixtureProtocols(),
                                   false);
  };
  auto window = [&](const Channels& c) {
    return calc::computeAvePtsTable(c, times, {"A", "B"}, groups, {}, windows);
  };
  for (auto build : {std::function(replicate), std::function(channel), std::function(window)}) {
    auto withNoise = build(noisy), withZeros = build(exact);
    ASSERT_TRUE(withNoise && withZeros);
    EXPECT_EQ(withNoise->Rows.vec(), withZeros->Rows.vec());
    EXPECT_EQ(withNoise->Values, withZeros->Values);
  }

  // The KCN row: means and standard errors 0, no test between two zeros;
  // the paired test against the previous period has real variance.
  auto t = replicate(noisy);
  const Row& kcn = t->Rows[3];
  EXPECT_EQ((Row{kcn[1], kcn[2], kcn[4], kcn[5], kcn[7]}), (Row{"0", "0", "0", "0", "NA"}));
  EXPECT_EQ(*t->Values[3][0], 0);
  EXPECT_EQ(*t->Values[3][1], 0);
  EXPECT_FALSE(t->Values[3][6].has_value());
  ASSERT_TRUE(t->Values[3][2].has_value());
  EXPECT_DOUBLE_EQ(*t->Values[3][2], *calc::computePairedTTest({0, 0, 0}, {0.20, 0.25, 0.22}));
  EXPECT_EQ(channel(noisy)->Rows[3], (Row{"KCN", "0", "0", "0", "0", "0", "0"}));

  // A fractional change at its own basis: 1 up to rounding in every channel.
  Channels basis = twoGroupsEnding({0.1, 0.2, 0.3, 0.4, 0.5, 0.6});
  const double ulp = std::nextafter(1.0, 2.0) - 1;
  const double ones[6] = {1, 1 + ulp, 1 - ulp / 2, 1 + 2 * ulp, 1, 1 - ulp};
  for (std::size_t c = 0; c < 6; ++c)
    for (std::size_t i = 8; i <= 17; ++i) basis[c][i] = ones[c];
  auto fc = replicate(basis);
  ASSERT_TRUE(fc) << fc.error().text;
  EXPECT_EQ((Row{fc->Rows[1][1], fc->Rows[1][2], fc->Rows[1][4], fc->Rows[1][5], fc->Rows[1][7]}),
            (Row{"1", "0", "1", "0", "NA"}));
}

TEST(RoundingNoise, RealSmallValuesAndSmallScalesKeepTheirNumbers) {
  const intr::MaskedGroups groups = replicates({{0, 1, 2}, {3, 4, 5}});
  const Times times = axis(-7, 40);
  // The KCN row of a smoothed OCR: a few thousandths, against tenths.
  const Channels small = twoGroupsEnding({-0.0031, -0.0005, -0.0016, 0.0049, 0.0003, 0.0023});
  auto t = calc::computeReplicateOCRSSTable(small, times, {"A", "B"}, groups, fixtureProtocols(),
                                            false, {});
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ((Row{t->Rows[3][1], t->Rows[3][2], t->Rows[3][4], t->Rows[3][5]}),
            (Row{"-0.00173", "0.000754", "0.0025", "0.00133"}));
  EXPECT_EQ(t->Values[3][6],
            calc::computeUnpairedTTest({-0.0031, -0.0005, -0.0016}, {0.0049, 0.0003, 0.0023}));
  ASSERT_TRUE(t->Values[3][6].has_value());

  // The rule is relative: the same experiment in other units tests alike.
  for (double factor : {1e-15, 1e12}) {
    auto s = calc::computeReplicateOCRSSTable(scaled(small, factor), times, {"A", "B"}, groups,
                                              fixtureProtocols(), false, {});
    ASSERT_TRUE(s) << s.error().text;
    for (std::size_t r = 0; r < t->Rows.size(); ++r)
      for (std::size_t v : {2u, 5u, 6u}) {
        ASSERT_EQ(s->Values[r][v].has_value(), t->Values[r][v].has_value())
            << factor << " " << r << " " << v;
        if (t->Values[r][v]) {
          EXPECT_NEAR(*s->Values[r][v], *t->Values[r][v], 1e-9) << factor << " " << r;
        }
      }
  }
}

TEST(ReplicateSSTable, Failures) {
  const std::string values = "add replicate steady state values to rows: ";
  const std::string average =
      values + "compute steady state average: get steady state group points: ";
  const struct {
    const char* name;
    Channels channels;
    Times times;
    std::string want;
  } cases[] = {
      {"t0 = 5", kGroupOfThree, axis(-5, 40),
       average + "average 7 points before index 5 (inclusive): index - 6 (5) < 6"},
      {"grouped channel shorter than the longest",
       {levels({1, 2, 3, 4}), levels({1, 2, 3, 4}, 35), levels({1, 1, 1, 1})},
       axis(-7, 40),
       average + "average 7 points before index 39 (inclusive): index + 1 (39) > number of values "
                 "in slice (35)"},
      {"every channel empty",
       {{}, {}, {}},
       axis(-7, 40),
       values + "greatest number of values in a channel (0) < 1"},
      {"no channels", {}, axis(-7, 40), values + "greatest number of values in a channel (0) < 1"},
      {"no times", kGroupOfThree, {}, values + "number of times (0) < 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        errorOf(calc::computeReplicateOCRSSTable(
            c.channels, c.times, {"G"}, replicates({{0, 1, 2}}), fixtureProtocols(), false, {})),
        c.want)
        << c.name;
}

TEST(ReplicateSSTable, TestStepsAloneReportTheirCauses) {
  // Run without the values step, the test steps meet the failing average
  // themselves.
  const intr::MaskedGroups groups = replicates({{0, 1}, {1, 2}});
  const intr::Protocol protocol = fixtureProtocols().Front;
  const std::string want =
      "get group points: average 7 points before index 5 (inclusive): index - 6 (5) < 6";
  for (auto step :
       {calc::addReplicatePairedTTestToRows, calc::addReplicateUnpairedTTestBetweenGroupsToRows}) {
    intr::SSTableRender t = calc::newReplicateTable({"A", "B"}, 2, 4);
    auto r = step(t.Rows.vec(), t.Values, kGroupOfThree, axis(-5, 40), groups, protocol, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, want);
  }
  // A table of the wrong shape is refused rather than written past.
  intr::SSTableRender small = calc::newReplicateTable({"A"}, 1, 4);
  auto r = calc::addReplicateSteadyStateValuesToRows(small.Rows.vec(), small.Values, kGroupOfThree,
                                                     axis(-7, 40), groups, protocol);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "number of texts in table row 1 (9) < 12");
}

// ----------------------------------------------------------------- t-tests

// Expected p-values from Debian's python3-scipy (1.10), made once with:
//
//   from scipy import stats
//   def seq(n, scale, mult, mod, offset): return [offset + scale * ((i * mult) % mod) for i in
//   range(n)] prev400 = seq(400, 0.5, 37, 101, 0.0); prev10k = seq(10000, 0.5, 37, 101, 0.0) cur400
//   = [p + 1 + d for p, d in zip(prev400, seq(400, 0.25, 11, 13, 0.0))] cur10k = [p - 1.49 + d for
//   p, d in zip(prev10k, seq(10000, 0.25, 11, 13, 0.0))] print('%.17g' % stats.ttest_rel(cur,
//   prev).pvalue)                   # each paired case print('%.17g' % stats.ttest_ind(a, b,
//   equal_var=True).pvalue)        # each unpaired case
//
// with the data of the cases below.
std::vector<double> seq(std::size_t n, double scale, int mult, int mod, double offset) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = offset + scale * static_cast<double>((static_cast<int>(i) * mult) % mod);
  return v;
}

std::vector<double> plus(const std::vector<double>& a, const std::vector<double>& b, double c) {
  std::vector<double> v(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) v[i] = a[i] + c + b[i];
  return v;
}

struct TTestCase {
  const char* name;
  std::vector<double> x, y;
  std::optional<double> want;
};

void expectP(const TTestCase& c, std::optional<double> got) {
  if (!c.want) {
    EXPECT_FALSE(got.has_value()) << c.name << ": " << got.value_or(0);
    return;
  }
  ASSERT_TRUE(got.has_value()) << c.name;
  EXPECT_NEAR(*got / *c.want, 1.0, 1e-12) << c.name << ": got " << *got << " want " << *c.want;
}

TEST(TTest, PairedAgainstOracle) {
  const auto prev400 = seq(400, 0.5, 37, 101, 0), prev10k = seq(10000, 0.5, 37, 101, 0);
  const TTestCase cases[] = {
      {"two pairs", {3.0, 5.5}, {1.0, 2.0}, 0.16950131892286419},
      {"negative t", {1.0, 2.0, 2.5, 0.75}, {2.0, 3.5, 3.0, 1.5}, 0.021875398782757811},
      {"typical",
       {0.31, 0.42, 0.29, 0.37, 0.35},
       {0.25, 0.33, 0.26, 0.28, 0.30},
       0.0053704419806125774},
      {"three pairs, tiny p",
       {1001.0, 1002.001, 1002.999},
       {1.0, 2.0, 3.0},
       3.3333333331740204e-13},
      {"400 pairs, tiny p", plus(prev400, seq(400, 0.25, 11, 13, 0), 1), prev400,
       9.9648318150644847e-184},
      {"10000 pairs", plus(prev10k, seq(10000, 0.25, 11, 13, 0), -1.49), prev10k,
       0.28274595477314901},
      {"mean difference 0", {2.0, 1.0}, {1.0, 2.0}, 1.0},
      // Cannot be computed.
      {"lengths differ", {1.0, 2.0, 3.0}, {1.0, 2.0}, std::nullopt},
      {"one pair", {2.0}, {1.0}, std::nullopt},
      {"no pairs", {}, {}, std::nullopt},
      {"differences do not spread", {2.0, 3.0, 4.0}, {1.0, 2.0, 3.0}, std::nullopt},
      {"no change at all", {1.0, 2.0}, {1.0, 2.0}, std::nullopt},
      {"NaN", {2.0, kNaN, 4.0}, {1.0, 2.0, 3.5}, std::nullopt},
      {"infinity", {2.0, kInf, 4.0}, {1.0, 2.0, 3.5}, std::nullopt},
      {"squares overflow", {1e300, -1e300}, {0.0, 0.0}, std::nullopt},
  };
  for (const auto& c : cases) expectP(c, calc::computePairedTTest(c.x, c.y));
}

TEST(TTest, UnpairedAgainstOracle) {
  const TTestCase cases[] = {
      {"two and two", {1.0, 2.0}, {3.0, 5.0}, 0.1548457452714834},
      {"negative t", {4.2, 3.9, 5.1}, {5.5, 6.1, 5.8, 7.0, 6.4}, 0.0066353472498966908},
      {"one sample does not spread", {1.0, 1.0, 1.0}, {2.0, 3.0, 4.0}, 0.025721420742506516},
      {"three and three, tiny p",
       {0.0, 0.001, -0.001},
       {1000.0, 1000.001, 999.999},
       2.6666666665286928e-24},
      {"500 and 400, tiny p", seq(500, 0.5, 37, 101, 0), seq(400, 0.5, 53, 97, 20),
       1.4320281323659436e-71},
      {"5000 and 7000", seq(5000, 0.5, 37, 101, 0), seq(7000, 0.5, 53, 103, 0.5),
       0.00026881365234012735},
      {"equal means", {1.0, 3.0}, {0.0, 4.0}, 1.0},
      // Cannot be computed.
      {"empty sample", {}, {1.0, 2.0}, std::nullopt},
      {"one value", {1.0, 2.0}, {3.0}, std::nullopt},
      {"neither sample spreads", {1.0, 1.0}, {2.0, 2.0, 2.0}, std::nullopt},
      {"NaN", {1.0, kNaN}, {2.0, 3.0}, std::nullopt},
      {"infinity", {1.0, 2.0}, {-kInf, 3.0}, std::nullopt},
  };
  for (const auto& c : cases) expectP(c, calc::computeUnpairedTTest(c.x, c.y));
}

}  // namespace
