#include "calc/o2_algo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using calc::Channels;

TEST(O2Algo, LinearRelationByInflowPercent) {
  // O2 = C - d / q, C and q by the side's inflow percentage.
  const struct {
    int64_t percent;
    double d;
    double want;
  } cases[] = {
      {21, 0.05, 121.61291922621999},  // 217 - 0.05 / 0.00052418
      {5, 0.05, 26.263509828659803},   // 51.7 - 0.05 / 0.00196568
      {3, 0.01, 25.912701965731962},   // 31 - 0.01 / 0.00196568
      {15, 0.02, 116.845167690488},    // 155 - 0.02 / 0.00052418
      {21, 0, 217},
  };
  for (const auto& c : cases) {
    auto got = calc::computeO2LevelOverTimeUsingLinearRelationForSingleSide(Channels{{c.d}, {}}, c.percent);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 2u);
    EXPECT_DOUBLE_EQ((*got)[0][0], c.want) << c.percent << "% " << c.d;
    EXPECT_TRUE((*got)[1].empty());
  }
  auto bad = calc::computeO2LevelOverTimeUsingLinearRelationForSingleSide(Channels{{0.1}}, 4);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "convert inflow O2 percent to O2 concentration: no O2 percent (4) matched");
}

TEST(O2Algo, InflowConcentrations) {
  const std::pair<int64_t, double> known[] = {{3, 31}, {5, 51.7}, {15, 155}, {21, 217}};
  for (auto [percent, c] : known) EXPECT_EQ(calc::convertInflowO2PercentToO2Concentration(percent).value(), c);
  for (int64_t percent : {0, 20, -21}) {
    auto r = calc::convertInflowO2PercentToO2Concentration(percent);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "no O2 percent (" + std::to_string(percent) + ") matched");
  }
}

TEST(O2Algo, SternVollmer) {
  // A zero delta lifetime is the inflow itself, whatever the parameters.
  for (auto [k1, kq] : {std::pair{0.02, 0.003}, {0.5, 1e-4}, {-0.01, 2.0}}) {
    auto got = calc::computeO2LevelOverTimeUsingSternVollmerForSingleSide(Channels{{0.0}}, 21, k1, kq);
    ASSERT_TRUE(got);
    EXPECT_NEAR((*got)[0][0], 217, 1e-9) << k1 << " " << kq;
  }
  // k1 0.02, kQ 0.003 at 217 µM: LT0 = 1 / (sqrt(217) 0.003 + 0.02) = 15.578...;
  // d = 1: r = (1 / 0.003) (1 / 16.578... - 0.02), O2 = r^2 = 180.639...
  EXPECT_NEAR(calc::computeLT0(0.02, 0.003, 217), 15.578080867977274, 1e-12);
  auto got = calc::computeO2LevelOverTimeUsingSternVollmerForSingleSide(Channels{{1.0}}, 21, 0.02, 0.003);
  ASSERT_TRUE(got);
  EXPECT_NEAR((*got)[0][0], 180.6390923488191, 1e-9);
  // kQ = 0 is not guarded against.
  got = calc::computeO2LevelOverTimeUsingSternVollmerForSingleSide(Channels{{1.0}}, 21, 0.02, 0);
  ASSERT_TRUE(got);
  EXPECT_FALSE(std::isfinite((*got)[0][0]));
}

TEST(O2Algo, PieceWiseRowsAtTheirBoundaries) {
  const struct {
    double d;
    double want;
  } cases[] = {
      {0.05, 128.34751773049646},       // row 6: 217 - 0.05 / 0.000564
      {3.5, -5988.673758865248},        // upper bound of row 6 is included
      {3.5000001, 154.99988764044963},  // row 5
      {-4.72, 14607.243902439024},      // row 7
      {-4.7, 14546.268292682927},       // still row 7, which is tried first
      {-4.75, 636.7252747252737},       // row 8
      {85.1, -1019.5440979955456},      // row 1, upper bound
  };
  for (const auto& c : cases) {
    auto got = calc::computeO2LevelOverTimeUsingPieceWiseLinearizationForSingleSide(Channels{{c.d}}, 21);
    ASSERT_TRUE(got) << c.d;
    EXPECT_DOUBLE_EQ((*got)[0][0], c.want) << c.d;
  }
  // Outside every row the value is printed with six decimals.
  const std::pair<double, const char*> misses[] = {
      {-7.6, "no delta lifetime matched (-7.600000)"},
      {85.1000001, "no delta lifetime matched (85.100000)"},
      {-12.3456789, "no delta lifetime matched (-12.345679)"},
      {std::nan(""), "no delta lifetime matched (NaN)"},
  };
  for (auto [d, want] : misses) {
    auto got = calc::computeO2LevelOverTimeUsingPieceWiseLinearizationForSingleSide(Channels{{0.1, d}}, 21);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, want);
  }
}

TEST(O2Algo, ChannelsSplitIntoSides) {
  intr::Protocols protocols;
  protocols.Front.O2Inflow = 21;
  protocols.Back.O2Inflow = 5;
  const Channels delta(8, std::vector<double>{0.0});
  auto got = calc::computeO2Channels(delta, {}, protocols, intr::O2ComputationMethods::LinearRelation);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 8u);
  EXPECT_EQ((*got)[3][0], 217);
  EXPECT_EQ((*got)[4][0], 51.7);

  // Stern-Vollmer uses each side's own parameters.
  intr::SternVollmerParameters sv{{0.02, 0.003}, {0.01, 0.004}};
  got = calc::computeO2Channels(Channels(8, std::vector<double>{1.0}), sv, protocols,
                                intr::O2ComputationMethods::SternVollmer);
  ASSERT_TRUE(got);
  EXPECT_NEAR((*got)[0][0], 180.6390923488191, 1e-9);
  EXPECT_NE((*got)[4][0], (*got)[0][0]);

  protocols.Front.O2Inflow = 4;
  protocols.Back.O2Inflow = 6;
  auto bad = calc::computeO2Channels(delta, {}, protocols, intr::O2ComputationMethods::LinearRelation);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "convert inflow O2 percent to O2 concentration: no O2 percent (4) matched");

  bad = calc::computeO2Channels(delta, {}, protocols, static_cast<intr::O2ComputationMethods>(3));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "no O2 method matched");
}

TEST(O2Algo, SingleValueInflowChannel) {
  auto got = calc::computeSingleValueO2Channel(Channels{{1, 2, 3}, {1, 2, 3, 4, 5}}, 15);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<double>{155, 155, 155}));
  auto none = calc::computeSingleValueO2Channel(Channels{}, 21);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "number of channels (0) < 1");
  auto bad = calc::computeSingleValueO2Channel(Channels{{1}}, 7);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "convert inflow O2 percent to O2 concentration: no O2 percent (7) matched");
}

TEST(O2Algo, OCRFromOxygenDrop) {
  // 100 islets, amount 50, flow 10, inflow 217, O2 200:
  // 17 x 10 / 50 x 100 / 1000 = 0.34 nmol/min per 100 islets.
  const std::vector<intr::Channel> info = {{10, "100_islets", 50}, {10, "tissue", 2}};
  auto got = calc::computeOCRFromO2LevelForSingleSide({217, 217}, Channels{{200, 217}, {207, 227}}, info);
  ASSERT_TRUE(got);
  EXPECT_DOUBLE_EQ((*got)[0][0], 0.34);
  EXPECT_EQ((*got)[0][1], 0);
  EXPECT_DOUBLE_EQ((*got)[1][0], 0.05);  // 10 x 10 / 2 x 1 / 1000
  EXPECT_DOUBLE_EQ((*got)[1][1], -0.05);

  const std::pair<const char*, double> bases[] = {{"tissue", 1},         {"retina", 1},          {"eyecup", 1},
                                                  {"100_islets", 100},   {"100000_cells", 1e5},  {"1000000_cells", 1e6}};
  for (auto [tissue, basis] : bases) EXPECT_EQ(calc::lookupBasisOfNormalization(tissue).value(), basis);
}

TEST(O2Algo, OCRFromOxygenDropEdges) {
  const std::vector<intr::Channel> two = {{10, "tissue", 1}, {10, "islets", 1}};
  // An empty inflow list: empty lists, nothing else looked at.
  auto got = calc::computeOCRFromO2LevelForSingleSide({}, Channels{{1}, {2}, {3}}, two);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Channels(3));
  // An empty O2 list needs no basis.
  got = calc::computeOCRFromO2LevelForSingleSide({217}, Channels{{200}, {}}, two);
  ASSERT_TRUE(got);
  EXPECT_TRUE((*got)[1].empty());

  const struct {
    Channels o2;
    std::vector<intr::Channel> info;
    const char* want;
  } fails[] = {
      {Channels{{200}}, two, "number of O2 level channels (1) \u2260 number of channel information (2)"},
      {Channels{{200}, {1, 2}}, two,
       "number of values in O2 inflow channel (1) \u2260 number of values in channel 2 (2)"},
      {Channels{{200}, {200}}, two, "lookup basis of normalization: no basis of normalization matched (\"islets\")"},
  };
  for (const auto& f : fails) {
    auto r = calc::computeOCRFromO2LevelForSingleSide({217}, f.o2, f.info);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, f.want);
  }
}

}  // namespace
