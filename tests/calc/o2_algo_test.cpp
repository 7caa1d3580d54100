/*
 * Checks the arithmetic that turns delta lifetimes into O2 levels, and O2 levels into OCR, against
 * fixed numbers. Three conversions start from the same kind of delta lists and an inflow
 * percentage: a linear relation, Stern-Vollmer and a piece-wise table. They are tried on one side
 * first and then through computeO2Channels, which takes eight channels and applies each side's own
 * inflow. Failures come back as result values whose exact texts are compared, so rewording a
 * message breaks these tests. The pieceWise helper serves the table tests and also supplies the
 * expected values for the eight-channel one.
 */
#include "calc/o2_algo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using calc::Channels;

TEST(O2Algo, LinearRelationByInflowPercent) {
  // O2 = C - d / q, C and q by the side's inflow percentage.
  const struct {
    // The percentage picks both constants: 21 and 15 share the divisor 0.00052418, 5 and 3 share
    // 0.00196568, while each has its own concentration.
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
    // The second channel is empty on purpose: it must stay in the result as an empty list, so that
    // channel positions are kept.
    auto got = calc::computeO2LevelOverTimeUsingLinearRelationForSingleSide(Channels{{c.d}, {}}, c.percent);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 2u);
    EXPECT_DOUBLE_EQ((*got)[0][0], c.want) << c.percent << "% " << c.d;
    EXPECT_TRUE((*got)[1].empty());
  }
  // 4 lies between the known 3 and 5, so this shows that nothing is interpolated. The message
  // carries the context of the conversion step in front of that step's own text.
  auto bad = calc::computeO2LevelOverTimeUsingLinearRelationForSingleSide(Channels{{0.1}}, 4);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "convert inflow O2 percent to O2 concentration: no O2 percent (4) matched");
}

TEST(O2Algo, InflowConcentrations) {
  const std::pair<int64_t, double> known[] = {{3, 31}, {5, 51.7}, {15, 155}, {21, 217}};
  for (auto [percent, c] : known) EXPECT_EQ(calc::convertInflowO2PercentToO2Concentration(percent).value(), c);
  // Near misses: 20 is not rounded to 21, and -21 does not pass for 21.
  for (int64_t percent : {0, 20, -21}) {
    auto r = calc::convertInflowO2PercentToO2Concentration(percent);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "no O2 percent (" + std::to_string(percent) + ") matched");
  }
}

TEST(O2Algo, SternVollmer) {
  // A zero delta lifetime is the inflow itself, whatever the parameters.
  for (auto [k1, kq] : {std::pair{0.02, 0.003}, {0.5, 1e-4}, {-0.01, 2.0}}) {
    // With d = 0 the formula inverts LT0 itself: 1 / LT0 - k1 is sqrt(217) kQ, and dividing by kQ
    // and squaring gives 217 back. The tolerance covers the rounding of that round trip.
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

// Looks up one delta at 21 % inflow. A function that returns a value cannot use ASSERT, so a miss
// is recorded by EXPECT and NaN is returned, which fails the callers' comparisons too. The
// streamed error text is evaluated only when the check fails.
double pieceWise(double d) {
  auto got = calc::computeO2LevelOverTimeUsingPieceWiseLinearizationForSingleSide(Channels{{d}}, 21);
  EXPECT_TRUE(got) << d << ": " << got.error().text;
  return got ? (*got)[0][0] : std::nan("");
}

TEST(O2Algo, PieceWiseWorksOnScaledDeltas) {
  const struct {
    double d;
    double want;
  } cases[] = {
      {0.05, 138.15},     // 155 - (0.05 - 0.035) / 0.00089
      {0.2, 42.30},       // a hypoxic channel: 52 - (0.2 - 0.1677) / 0.00333
      {0, 217},           // a channel at its inflow lifetime
      {-0.03, 308.46},    // 217 + 0.03 / 0.000328
      {-0.047, 360.29},   // row 7 is tried before row 8, whose upper bound this is
      {-0.06, 433.43},    // row 8: 362 + (0.06 - 0.047) / 0.000182
      {0.851, 0},         // the top of the table reads no oxygen
      {-0.0759999, 521.34},
  };
  // The expected values are rounded to two decimals, hence the tolerance. It is still tight enough
  // to tell rows apart: at -0.047 row 7 gives 360.29 where row 8 would give 362.
  for (const auto& c : cases) EXPECT_NEAR(pieceWise(c.d), c.want, 0.01) << c.d;
}

TEST(O2Algo, PieceWiseIsContinuousAcrossItsRows) {
  // Each bound belongs to the lower row; the value just above it to the upper.
  for (double bound : {0.389, 0.237, 0.168, 0.081, 0.035, 0.0, -0.0474}) {
    const double at = pieceWise(bound);
    const double above = pieceWise(std::nextafter(bound, 1.0));
    // Neighbouring rows do not meet exactly. At -0.0474 row 8 gives 362 + 0.0004 / 0.000182 =
    // 364.20, and just above it row 7 gives 217 + 0.0474 / 0.000328 = 361.51, a step of 2.69 that
    // the limit of 3 has to allow.
    EXPECT_LT(std::abs(at - above), 3) << bound << ": " << at << " / " << above;
  }
  // Over the whole table the level falls from about 521 to 0 µM and never
  // climbs back by more than those steps.
  double previous = pieceWise(-0.0759999);
  for (int i = 1; i < 9270; ++i) {  // up to 0.8509
    // Each delta is computed from the start and not added up, so rounding errors do not pile up
    // over the 9269 steps.
    const double o2 = pieceWise(-0.0759999 + i * 0.0001);
    ASSERT_GE(o2, 0) << i;
    ASSERT_LE(o2, previous + 3) << i;
    previous = o2;
  }
  EXPECT_LT(previous, 1);
}

TEST(O2Algo, PieceWiseMissesPrintSixDecimals) {
  const std::pair<double, const char*> misses[] = {
      {0.8510001, "no delta lifetime matched (0.851000)"},
      {-0.076, "no delta lifetime matched (-0.076000)"},
      {3.5, "no delta lifetime matched (3.500000)"},  // an unscaled delta is far outside
      {-12.3456789, "no delta lifetime matched (-12.345679)"},
      {std::nan(""), "no delta lifetime matched (NaN)"},
  };
  // The table is open at -0.076 and closed at 0.851. The first miss prints as 0.851000, which
  // looks like the valid top value, because six decimals hide the excess. NaN compares false with
  // every bound and so fits no row.
  for (auto [d, want] : misses) {
    // The valid 0.1 in front shows that one unmatched value fails the whole call instead of
    // leaving a gap.
    auto got = calc::computeO2LevelOverTimeUsingPieceWiseLinearizationForSingleSide(Channels{{0.1, d}}, 21);
    ASSERT_FALSE(got) << d;
    EXPECT_EQ(got.error().text, want);
  }
}

TEST(O2Algo, PieceWiseOnlyAtTwentyOnePercentInflow) {
  // An empty want means success. The 15/5 case has two wrong sides and expects the front one to be
  // reported.
  const struct {
    int64_t front, back;
    Channels delta;
    const char* want;
  } cases[] = {
      {21, 21, Channels(8, std::vector<double>{0.0}), ""},
      {21, 3, Channels(8, std::vector<double>{0.0}),
       "back side: piece-wise linearisation is calibrated for an O2 inflow of 21 % (3 % given)"},
      {15, 5, Channels(8, std::vector<double>{0.0}),
       "front side: piece-wise linearisation is calibrated for an O2 inflow of 21 % (15 % given)"},
      // Not a known percentage either: still the calibration that is refused.
      {21, 4, Channels(8, std::vector<double>{0.0}),
       "back side: piece-wise linearisation is calibrated for an O2 inflow of 21 % (4 % given)"},
      // The inflows are checked before any delta is looked up.
      {21, 5, Channels{{0.0}, {9.0}, {}, {}, {}, {}, {}, {0.0}},
       "back side: piece-wise linearisation is calibrated for an O2 inflow of 21 % (5 % given)"},
      // A side without data is not checked.
      {3, 21, Channels{{}, {}, {}, {}, {0.05}, {0.0}, {}, {}}, ""},
      {21, 5, Channels{{0.05}, {}, {}, {}, {}, {}, {}, {}}, ""},
  };
  for (const auto& c : cases) {
    intr::Protocols protocols;
    protocols.Front.O2Inflow = c.front;
    protocols.Back.O2Inflow = c.back;
    auto got = calc::computeO2Channels(c.delta, {}, protocols, intr::O2ComputationMethods::PieceWiseLinearization);
    if (*c.want) {
      ASSERT_FALSE(got) << c.front << "/" << c.back;
      EXPECT_EQ(got.error().text, c.want);
    } else {
      ASSERT_TRUE(got) << got.error().text;
      ASSERT_EQ(got->size(), 8u);
      for (std::size_t i = 0; i < 8; ++i) {
        ASSERT_EQ((*got)[i].size(), c.delta[i].size());
        if (!c.delta[i].empty()) {
          // pieceWise assumes 21 % inflow, which suits here: in the cases that succeed, a side
          // with another inflow holds no data.
          EXPECT_NEAR((*got)[i][0], pieceWise(c.delta[i][0]), 1e-12);
        }
      }
    }
  }
}

TEST(O2Algo, ChannelsSplitIntoSides) {
  intr::Protocols protocols;
  protocols.Front.O2Inflow = 21;
  protocols.Back.O2Inflow = 5;
  // With zero deltas the linear relation returns the bare inflow concentration, so channels 3 and
  // 4, on either side of the split, show which side's inflow each received.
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
  // The front side repeats the inputs of the single-side test and must reach the same 180.639.
  EXPECT_NEAR((*got)[0][0], 180.6390923488191, 1e-9);
  EXPECT_NE((*got)[4][0], (*got)[0][0]);

  // Both inflows are unknown now, and the front one is reported.
  protocols.Front.O2Inflow = 4;
  protocols.Back.O2Inflow = 6;
  auto bad = calc::computeO2Channels(delta, {}, protocols, intr::O2ComputationMethods::LinearRelation);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "convert inflow O2 percent to O2 concentration: no O2 percent (4) matched");

  // The inflows are still 4 and 6, yet the unmatched method is what gets reported.
  bad = calc::computeO2Channels(delta, {}, protocols, static_cast<intr::O2ComputationMethods>(3));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "no O2 method matched");
}

TEST(O2Algo, SingleValueInflowChannel) {
  // The length comes from the first channel, 3 values, and not from the longer second one. Each
  // value is the concentration for 15 %.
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
  // One inflow list serves all channels, paired with them by time index. Each info entry holds
  // flow, tissue and amount.
  auto got = calc::computeOCRFromO2LevelForSingleSide({217, 217}, Channels{{200, 217}, {207, 227}}, info);
  ASSERT_TRUE(got);
  EXPECT_DOUBLE_EQ((*got)[0][0], 0.34);
  EXPECT_EQ((*got)[0][1], 0);
  EXPECT_DOUBLE_EQ((*got)[1][0], 0.05);  // 10 x 10 / 2 x 1 / 1000
  // An O2 level above the inflow gives a negative rate, which is not clamped: (217 - 227) x 10 / 2
  // / 1000 = -0.05.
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

  // The cases follow the order of the checks. In the second, channel 2 has both a wrong length and
  // an unknown tissue, and the length is reported.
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
