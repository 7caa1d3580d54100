/*
 * Checks the path from typed OCR settings and lifetimes to oxygen consumption, and from there to
 * fractional changes. Settings are parsed first; then each channel's inflow window gives the
 * lifetime that is subtracted from it, the difference is converted to an oxygen level, and the gap
 * to the inflow oxygen is scaled by flow and tissue amount. Channels 1 to 4 form the front side
 * and 5 to 8 the back, each with its own protocol, KCN time and, unless pooled, no-tissue inflow.
 * Each step writes its result into the destination as it goes, so several tests look at what a
 * failed run leaves behind. The expected numbers are small enough to work out by hand from the
 * fixture.
 */
#include "calc/compute_ocr_analysis.hpp"

#include "calc/load_lifetime.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using calc::Channels;

// Dividing a lifetime change by this gives µM of oxygen, so a rise of 20 × kQ21 reads as 20 µM
// below the inflow level.
constexpr double kQ21 = 0.00052418;  // linear coefficient at 21 %
// With 20 points the default window runs from 13 up to, but not including, 20.
constexpr int kPoints = 20;          // the default inflow window is the last 7

// A channel whose lifetime sits `drop` µM of oxygen above its inflow
// (linear relation at 21 %) before the last seven points, and at the inflow
// lifetime during them.
prof::List<double> channel(double base, double dropMicroMolar) {
  prof::List<double> v;
  // Points 0 to 12 carry the change and 13 to 19 do not, so the default window averages exactly
  // the base. A negative change gives oxygen above the inflow.
  for (int j = 0; j < kPoints; ++j) v.push_back(j < kPoints - 7 ? base + dropMicroMolar * kQ21 : base);
  return v;
}

// An experiment that computes without error as built. With a flow of 10 and an amount of 50, one
// µM below the inflow gives 10 / 50 × 100 / 1000 = 0.02 of OCR, so the changes of 20, 10 and 30
// become 0.4, 0.2 and 0.6. Tests alter one thing and then call run.
struct Fixture {
  intr::Experiment dst;
  prof::Experiment src;

  Fixture() {
    prof::OCRAnalysis& o = src.OCR;
    o.LifetimeFileName = "run.csv";
    // Positions 0 and 5, the no-tissue channels set below, have no change, so the inflow oxygen is
    // 217 µM on both sides.
    const double drops[8] = {0, 20, 20, 20, 10, 0, 30, 30};
    for (double d : drops) o.Lifetime.push_back(channel(2.0, d));
    // Both must stay below the channel length. A test that shortens the data to 16 points or fewer
    // has to lower the back time too.
    o.KCN = {15, 16};
    for (int i = 0; i < 8; ++i) o.InflowWindows.push_back(prof::Window{"", "", ""});
    o.O2ComputationMethod = "linear_relation";

    intr::ExpInfo& info = dst.Info;
    for (intr::Protocol* p : {&info.Protocols.Front, &info.Protocols.Back}) p->O2Inflow = 21;
    info.Channels.assign(8, intr::Channel{10, "100_islets", 50});
    // The groups are held twice, plain and masked. The setters below change both together, so that
    // a test does not leave them disagreeing.
    info.Groups.NoTissue = {"", {0, 5}};
    info.MaskedGroups.NoTissue = {"", {0, 5}};
  }
  void setPooling(bool on) { dst.Info.Groups.PoolNoTissueForBC = dst.Info.MaskedGroups.PoolNoTissueForBC = on; }
  void setNoTissue(std::vector<int64_t> ch) { dst.Info.Groups.NoTissue.Channels = dst.Info.MaskedGroups.NoTissue.Channels = ch; }
  // Success gives an empty string, so a table can hold the expected error text, or "" for none,
  // and compare directly. Running again on the same fixture writes over the earlier results.
  std::string run() {
    auto r = calc::ComputeOCRAnalysis(dst, src);
    return r ? "" : r.error().text;
  }
};

// -------------------------------------------------------------- settings

TEST(OCRSettings, InflowWindows) {
  // The end is exclusive. With both ends blank the window is the last seven points; a blank start
  // is the end minus 7, not below 0 ("3" gives 0 to 3); a blank end is the start plus 7, not past
  // the data ("98" of 100 gives 98 to 100). Errors quote the text as typed, so "010" keeps its
  // zero. When both ends are bad the start is reported first.
  const struct {
    const char* start;
    const char* end;
    int64_t length;
    int64_t wantStart, wantEnd;
    const char* err;
  } cases[] = {
      {"", "", 100, 93, 100, ""},
      {"", "", 5, 0, 5, ""},
      {"", "", 0, 0, 0, ""},
      {"", "3", 100, 0, 3, ""},
      {"", "100", 100, 93, 100, ""},  // may end with the data
      {"", "250", 100, 0, 0, "End: input \"250\" > 100"},
      {"", "0101", 100, 0, 0, "End: input \"0101\" > 100"},
      {"", "1", 0, 0, 0, "End: input \"1\" > 0"},
      {"", "0", 0, 0, 0, ""},
      {"90", "100", 100, 90, 100, ""},
      {"90", "101", 100, 0, 0, "End: input \"101\" > 100"},
      // The length is compared after the window's own checks.
      {"-1", "101", 100, 0, 0, "Start: input \"-1\" < 0"},
      {"120", "110", 100, 0, 0, "Start: input \"120\" \u2265 110"},
      {"98", "", 100, 98, 100, ""},
      {"+5", "", 100, 5, 12, ""},
      {"10", "20", 100, 10, 20, ""},
      {"100", "", 100, 0, 0, "Start: input \"100\" \u2265 100"},
      {"-1", "", 100, 0, 0, "Start: input \"-1\" < 0"},
      {"", "-2", 100, 0, 0, "End: input \"-2\" < 0"},
      {"-1", "-2", 100, 0, 0, "Start: input \"-1\" < 0"},
      {"3", "-2", 100, 0, 0, "End: input \"-2\" < 0"},
      {"10", "10", 100, 0, 0, "Start: input \"10\" \u2265 10"},
      {"12", "010", 100, 0, 0, "Start: input \"12\" \u2265 010"},
      {"5.0", "", 100, 0, 0, "Start: input \"5.0\" is not numeric"},
      {"2147483648", "", 100, 0, 0, "Start: input \"2147483648\" is not numeric"},
      {"x", "y", 100, 0, 0, "Start: input \"x\" is not numeric"},
      {"1", " 3", 100, 0, 0, "End: input \" 3\" is not numeric"},
  };
  for (const auto& c : cases) {
    intr::Window w;
    auto r = calc::computeInflowWindow(w, prof::Window{"l", c.start, c.end}, c.length);
    const std::string where = std::string(c.start) + "|" + c.end;
    // A non-empty text marks a case that must fail; the window's values are then not looked at.
    if (*c.err) {
      ASSERT_FALSE(r) << where;
      EXPECT_EQ(r.error().text, c.err) << where;
    } else {
      ASSERT_TRUE(r) << where << ": " << r.error().text;
      EXPECT_EQ(w.Start, c.wantStart) << where;
      EXPECT_EQ(w.End, c.wantEnd) << where;
    }
  }
}

TEST(OCRSettings, FirstFailureNamesTheSetting) {
  const struct {
    const char* name;
    // Each edit spoils one setting of an otherwise valid fixture, so the text shows which check
    // catches it and how its place is named. Channels and windows are counted from 1 in messages.
    std::function<void(prof::OCRAnalysis&)> edit;
    const char* want;
  } cases[] = {
      {"no file", [](auto& o) { o.LifetimeFileName = ""; }, "lifetime file name is empty"},
      {"seven channels", [](auto& o) { o.Lifetime.pop_back(); }, "number of lifetime channels (7) \u2260 8"},
      {"no values",
       [](auto& o) {
         // With no values the channel length is 0, so even a KCN time of 0 is out of range. This
         // is how empty lifetimes are reported.
         for (auto& ch : o.Lifetime) ch.setEmpty();
         o.KCN = {0, 0};
       },
       "Front KCN: input \"0\" \u2265 channel length"},
      {"front KCN at L", [](auto& o) { o.KCN = {20, 0}; }, "Front KCN: input \"20\" \u2265 channel length"},
      {"back KCN below 0", [](auto& o) { o.KCN = {0, -1}; }, "Back KCN: input \"-1\" < 0"},
      {"third window", [](auto& o) { o.InflowWindows[2].End = "-2"; },
       "Inflow Windows: Channel 3: End: input \"-2\" < 0"},
      {"window past the data", [](auto& o) { o.InflowWindows[3] = {"", "14", "21"}; },
       "Inflow Windows: Channel 4: End: input \"21\" > 20"},
      {"method case", [](auto& o) { o.O2ComputationMethod = "Stern_Vollmer"; },
       "O2 Computation Method: input \"Stern_Vollmer\" has no match in [\"linear_relation\", \"stern_vollmer\", "
       "\"piece_wise_linearization\"]"},
      {"empty method", [](auto& o) { o.O2ComputationMethod = ""; },
       "O2 Computation Method: input \"\" has no match in [\"linear_relation\", \"stern_vollmer\", "
       "\"piece_wise_linearization\"]"},
      {"Stern-Vollmer front k1",
       [](auto& o) {
         o.O2ComputationMethod = "stern_vollmer";
         // The outer pair is front and back, the inner one k1 and kQ. Front is read before back
         // and k1 before kQ.
         o.SternVollmerParameters = {{"", "1"}, {"1", "1"}};
       },
       "Stern-Vollmer Parameters: Front: k1: input \"\" is not numeric"},
      {"Stern-Vollmer back kQ",
       [](auto& o) {
         o.O2ComputationMethod = "stern_vollmer";
         // A leading space is enough to make a number unreadable; input is not trimmed.
         o.SternVollmerParameters = {{"1", "2"}, {"3", " 4"}};
       },
       "Stern-Vollmer Parameters: Back: kQ: input \" 4\" is not numeric"},
      {"Stern-Vollmer back k1 infinite",
       [](auto& o) {
         o.O2ComputationMethod = "stern_vollmer";
         // Text that a floating-point parser would often accept as infinity or NaN is refused,
         // whatever its sign or case. A value that is not finite would otherwise spread through
         // the oxygen levels.
         o.SternVollmerParameters = {{"0.02", "0.003"}, {"inf", "0.004"}};
       },
       "Stern-Vollmer Parameters: Back: k1: input \"inf\" is not numeric"},
      {"Stern-Vollmer front kQ not a number",
       [](auto& o) {
         o.O2ComputationMethod = "stern_vollmer";
         o.SternVollmerParameters = {{"0.02", "-NaN"}, {"0.01", "0.004"}};
       },
       "Stern-Vollmer Parameters: Front: kQ: input \"-NaN\" is not numeric"},
      {"Stern-Vollmer front k1 infinity in capitals",
       [](auto& o) {
         o.O2ComputationMethod = "stern_vollmer";
         o.SternVollmerParameters = {{"+INFINITY", "0.003"}, {"0.01", "0.004"}};
       },
       "Stern-Vollmer Parameters: Front: k1: input \"+INFINITY\" is not numeric"},
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps one edit from hiding the next one's error.
    Fixture f;
    c.edit(f.src.OCR);
    intr::OCRAnalysis dst;
    auto r = calc::computeOCRAnalysisInfo(dst, f.src.OCR);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text, c.want) << c.name;
  }
}

TEST(OCRSettings, ValidSettingsAndPartialUpdates) {
  Fixture f;
  prof::OCRAnalysis& o = f.src.OCR;
  o.KCN = {19, 0};  // L - 1 passes
  o.InflowWindows[1] = {"", "2", "5"};
  o.AssumeConstantInflow = true;
  o.SternVollmerParameters = {{"garbage", ""}, {"", ""}};  // not read for the linear relation
  // The same destination is used to the end of the test, so the later checks can see which fields
  // a call rewrites and which it leaves alone.
  intr::OCRAnalysis dst;
  ASSERT_TRUE(calc::computeOCRAnalysisInfo(dst, o));
  EXPECT_EQ(dst.LifetimeFileName, "run.csv");
  EXPECT_EQ(dst.Lifetime.size(), 8u);
  EXPECT_EQ(dst.KCN, (std::array<int64_t, 2>{19, 0}));
  ASSERT_EQ(dst.InflowWindows.size(), 8u);
  // Blank ends on 20 points: 20 - 7 = 13.
  EXPECT_EQ(dst.InflowWindows[0].Start, 13);
  EXPECT_EQ(dst.InflowWindows[1].Start, 2);
  EXPECT_EQ(dst.InflowWindows[1].End, 5);
  EXPECT_TRUE(dst.AssumeConstantInflow);
  EXPECT_EQ(dst.O2ComputationMethod, intr::O2ComputationMethods::LinearRelation);

  o.O2ComputationMethod = "stern_vollmer";
  o.SternVollmerParameters = {{"0.02", "3e-3"}, {"-1", "0"}};  // no range check
  ASSERT_TRUE(calc::computeOCRAnalysisInfo(dst, o));
  EXPECT_EQ(dst.SternVollmerParameters, (intr::SternVollmerParameters{{0.02, 0.003}, {-1, 0}}));
  // "0x1p-2" is 1 × 2^-2 = 0.25, and an underscore may separate digits, so "+1_000" is 1000.
  // Negative zero compares equal to 0.
  o.SternVollmerParameters = {{".5", "0x1p-2"}, {"+1_000", "-0"}};  // every finite real form
  ASSERT_TRUE(calc::computeOCRAnalysisInfo(dst, o));
  EXPECT_EQ(dst.SternVollmerParameters, (intr::SternVollmerParameters{{0.5, 0.25}, {1000, 0}}));

  // A failure keeps what the earlier steps wrote and leaves the rest.
  o.SternVollmerParameters.Back.KQ = "x";
  EXPECT_FALSE(calc::computeOCRAnalysisInfo(dst, o));
  // Both sides are reset, although only the back kQ was unreadable: the parameters of the previous
  // call do not survive a failed parse.
  EXPECT_EQ(dst.SternVollmerParameters, intr::SternVollmerParameters{});
  o.O2ComputationMethod = "piece_wise_linearization";
  o.KCN = {3, 4};
  o.InflowWindows.setNull();
  ASSERT_TRUE(calc::computeOCRAnalysisInfo(dst, o));  // no windows is valid here
  EXPECT_TRUE(dst.InflowWindows.empty());
  // Shows the order of the steps. The KCN times are stored before the windows fail, and the
  // windows end up empty; the constant-inflow flag and the method come later, so they keep the
  // earlier call's values even though the flag typed here is false.
  o.KCN = {5, 6};
  o.InflowWindows = prof::List<prof::Window>{{"", "x", ""}};
  o.AssumeConstantInflow = false;
  EXPECT_FALSE(calc::computeOCRAnalysisInfo(dst, o));
  EXPECT_EQ(dst.KCN, (std::array<int64_t, 2>{5, 6}));
  EXPECT_TRUE(dst.InflowWindows.empty());
  EXPECT_TRUE(dst.AssumeConstantInflow);
  EXPECT_EQ(dst.O2ComputationMethod, intr::O2ComputationMethods::PieceWiseLinearization);
}

// ---------------------------------------------------------- computation

TEST(OCRAnalysis, LifetimeScaling) {
  // The median of the longest channel's finite values decides (the lower of
  // the middle two): below 10 the lifetimes stay, from 10 on they are
  // hundredths. One reading in the other unit does not turn the file.
  const double nan = std::nan("");
  // One decision is made for the whole file. Sorted, {9.5, 12, 8, 30} is 8, 9.5, 12, 30; the lower
  // middle value 9.5 is below 10, so nothing is divided, though two readings are above 10.
  const struct {
    const char* name;
    Channels in;
    bool scaled;
  } cases[] = {
      {"median 9.99", {{9.99, 9.5, 50}, {1}}, false},
      {"median 10", {{10.0, 25, 5}, {}}, true},
      {"lower of the middle two", {{9.5, 12, 8, 30}}, false},
      {"a first reading in units among hundredths", {{9.9, 25, 25.5, 24}}, true},
      {"a first reading in hundredths among units", {{25, 0.25, 0.26, 0.24}}, false},
      {"the longest channel decides", {{5}, {10, 11, 1}}, true},
      {"the first of the longest", {{9, 1}, {10, 1}}, false},
      {"NaN left out", {{nan, 100, nan}}, true},
      {"nothing finite", {{nan, nan}}, true},
  };
  for (const auto& c : cases) {
    auto got = calc::normalizeLifetime(c.in);
    ASSERT_TRUE(got) << c.name;
    Channels want = c.in;
    // All channels are divided, not just the longest one that decided, so the channels stay in the
    // same unit.
    if (c.scaled)
      for (auto& ch : want)
        for (double& v : ch) v /= 100;
    ASSERT_EQ(got->size(), want.size()) << c.name;
    // NaN never equals itself, so those entries are left out of the comparison.
    for (std::size_t i = 0; i < want.size(); ++i)
      for (std::size_t j = 0; j < want[i].size(); ++j)
        if (!std::isnan(want[i][j])) {
          EXPECT_EQ((*got)[i][j], want[i][j]) << c.name;
        }
  }
  EXPECT_EQ(calc::normalizeLifetime(Channels{}).error().text, "number of channels (0) < 1");
  EXPECT_EQ(calc::normalizeLifetime(Channels{{}, {}}).error().text, "greatest number of values in a channel (0) < 1");
}

TEST(OCRAnalysis, InflowsAndDeltaLifetime) {
  // Start is included and End is not. Window 1 to 4 over {1, 2, 3, 7} averages 2, 3 and 7 to 4,
  // the last reading included.
  const std::vector<intr::Window> w = {{"", 1, 3}, {"", 0, 5}, {"", 2, 2}, {"", 1, 4}};
  auto in = calc::computeInflows(Channels{{1, 2, 4, 8}, {}, {5, 5, 5}, {1, 2, 3, 7}}, w);
  ASSERT_TRUE(in);
  // Mean of points 1 and 2; an empty channel; an empty window; a window ending with the data.
  EXPECT_EQ(*in, (std::vector<double>{3, 0, 0, 4}));
  // A channel holding data that stops inside its window has no inflow reading.
  auto cut = calc::computeInflows(Channels{{1, 2, 4, 8}, {1, 2, 3}, {5, 5, 5}, {}}, w);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text, "number of values in channel 2 (3) < end of inflow window (5)");
  // One correction per channel is subtracted from all its points: 2 - 1 = 1 and 3 - 0.5 = 2.5.
  auto delta = calc::computeDeltaLifetime(Channels{{1, 2}, {3}}, {1, 0.5});
  ASSERT_TRUE(delta);
  EXPECT_EQ(*delta, (Channels{{0, 1}, {2.5}}));

  EXPECT_EQ(calc::computeInflows(Channels(8), std::vector<intr::Window>(2)).error().text,
            "number of channels (8) \u2260 number of inflow windows (2)");
  EXPECT_EQ(calc::computeDeltaLifetime(Channels(2), {1}).error().text,
            "number of channels (2) \u2260 number of corrections (1)");
}

TEST(OCRAnalysis, NoTissueInflowPerSide) {
  // No-tissue positions 0 and 5: the front inflow is channel 1's oxygen, the
  // back inflow channel 6's.
  Fixture f;
  ASSERT_EQ(f.run(), "");
  const intr::OCRAnalysis& a = f.dst.OCR;
  // The results carry the experiment information they were computed with.
  EXPECT_EQ(a.ExpInfo, f.dst.Info);
  ASSERT_EQ(a.DeltaLifetime.size(), 8u);
  EXPECT_NEAR(a.DeltaLifetime[1][0], 20 * kQ21, 1e-12);
  EXPECT_NEAR(a.DeltaLifetime[1][19], 0, 1e-12);
  // 217 µM is the level at 21 % inflow and zero change; 217 - 20 = 197.
  EXPECT_NEAR(a.O2[1][0], 197, 1e-9);
  EXPECT_NEAR(a.O2[0][0], 217, 1e-9);
  ASSERT_EQ(a.OCR.size(), 8u);
  // (217 - 197) x 10 / 50 x 100 / 1000
  EXPECT_NEAR(a.OCR[1][0], 0.4, 1e-9);
  EXPECT_NEAR(a.OCR[1][19], 0, 1e-9);
  // Channel 5 is a back channel 10 µM below its inflow: 10 × 0.02 = 0.2.
  EXPECT_NEAR(a.OCR[4][0], 0.2, 1e-9);
  EXPECT_NEAR(a.OCR[6][0], 0.6, 1e-9);
  EXPECT_NEAR(a.OCR[5][0], 0, 1e-12);  // a single no-tissue channel against itself

  // The same file written in hundredths gives the same oxygen; the stored
  // delta lifetime stays in file units.
  Fixture g;
  // Base 2.0 becomes 200, far above the limit of 10, so the values are divided by 100 before the
  // conversion to oxygen.
  for (auto& ch : g.src.OCR.Lifetime)
    for (auto& v : ch) v *= 100;
  ASSERT_EQ(g.run(), "");
  EXPECT_NEAR(g.dst.OCR.DeltaLifetime[1][0], 2000 * kQ21, 1e-10);
  EXPECT_NEAR(g.dst.OCR.O2[1][0], 197, 1e-9);
  EXPECT_NEAR(g.dst.OCR.OCR[6][0], 0.6, 1e-9);

  // A first reading written in the other unit changes that reading only.
  Fixture h;
  h.src.OCR.Lifetime = g.src.OCR.Lifetime;
  // Channel 1 is also the front inflow, so its odd first reading shifts the OCR of the front
  // channels at point 0. That is why the checks below compare oxygen, and OCR only for channel 7
  // on the back side.
  h.src.OCR.Lifetime[0][0] /= 100;
  ASSERT_EQ(h.run(), "");
  EXPECT_NEAR(h.dst.OCR.O2[1][0], 197, 1e-9);
  EXPECT_NEAR(h.dst.OCR.OCR[6][0], 0.6, 1e-9);
  EXPECT_NE(h.dst.OCR.O2[0][0], g.dst.OCR.O2[0][0]);
  // Starts at point 1 because point 0 of channel 1 is the one reading expected to differ.
  for (std::size_t c = 0; c < 8; ++c)
    for (std::size_t i = 1; i < g.dst.OCR.O2[c].size(); ++i)
      EXPECT_NEAR(h.dst.OCR.O2[c][i], g.dst.OCR.O2[c][i], 1e-9) << c << " " << i;
}

TEST(OCRAnalysis, PooledAndConstantInflow) {
  {
    // Pooled: both sides use the mean of channels 1 and 6.
    Fixture f;
    // With pooling on, the average is taken across the sides, so the back no-tissue channel
    // changes the front's OCR as well.
    f.setPooling(true);
    f.src.OCR.Lifetime[5] = channel(2.0, -10);  // channel 6 reads 10 µM above the inflow
    ASSERT_EQ(f.run(), "");
    // inflow (217 + 227) / 2 = 222; channel 2 at 197: 25 x 10 / 50 x 100 / 1000
    EXPECT_NEAR(f.dst.OCR.OCR[1][0], 0.5, 1e-9);
    // Channel 5 sits at 207: (222 - 207) × 0.02 = 0.3.
    EXPECT_NEAR(f.dst.OCR.OCR[4][0], 0.3, 1e-9);
  }
  {
    // Constant inflow at 21 % on the back side: 217 at every point.
    Fixture f;
    f.src.OCR.AssumeConstantInflow = true;
    // A constant inflow is taken from the protocol's percentage, so no no-tissue channel is
    // required.
    f.setNoTissue({});
    // A different front percentage shows that each side is converted with its own: the back still
    // gives 30 × 0.02 = 0.6 at 21 %.
    f.dst.Info.Protocols.Front.O2Inflow = 5;
    f.src.OCR.Lifetime[0] = channel(2.0, 0);
    ASSERT_EQ(f.run(), "");
    EXPECT_NEAR(f.dst.OCR.OCR[6][0], 0.6, 1e-9);
    // Front at 5 %: O2 = 51.7 - d / 0.00196568; inflow 51.7
    EXPECT_NEAR(f.dst.OCR.OCR[1][0], 20 * kQ21 / 0.00196568 * 10 / 50 * 100 / 1000, 1e-9);
  }
  {
    // Constant inflow with Stern-Vollmer: zero delta lifetime converted, so
    // a channel at its inflow lifetime consumes nothing.
    Fixture f;
    f.src.OCR.AssumeConstantInflow = true;
    f.src.OCR.O2ComputationMethod = "stern_vollmer";
    f.src.OCR.SternVollmerParameters = {{"0.02", "0.003"}, {"0.01", "0.004"}};
    ASSERT_EQ(f.run(), "");
    // Point 19 lies in the inflow window, where the lifetime change is zero. The channel's oxygen
    // then equals the constant inflow, provided that both go through the same conversion with the
    // side's own parameters.
    EXPECT_NEAR(f.dst.OCR.OCR[1][19], 0, 1e-9);
    EXPECT_NEAR(f.dst.OCR.OCR[6][19], 0, 1e-9);
    EXPECT_GT(f.dst.OCR.OCR[1][0], 0);
  }
  {
    // A side whose four channels are unused needs no no-tissue channel; its OCR lists are empty.
    Fixture f;
    // These are the front four. No-tissue channel 1 goes with them, so only position 5 is left to
    // give an inflow, and it serves the back.
    f.dst.Info.Groups.Unused.Channels = {0, 1, 2, 3};
    f.setNoTissue({5});
    ASSERT_EQ(f.run(), "");
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(f.dst.OCR.OCR[i].empty());
    EXPECT_NEAR(f.dst.OCR.OCR[7][0], 0.6, 1e-9);
  }
}

TEST(OCRAnalysis, PooledInflowNeedsTheSameOxygenOnBothSides) {
  // One averaged inflow would stand for two media: refused, unless the
  // inflow is taken as constant or one side is not in use at all.
  const char* kDiffer =
      "compute OCR analysis info: pooling no-tissue channels needs the same O2 inflow on both sides (front 21 %, "
      "back 5 %)";
  // 21 % stands for 217 µM and 5 % for 51.7 µM, so a mean of the two would fit neither side. One
  // unused channel on each side still leaves both sides in use and changes nothing.
  const struct {
    const char* name;
    bool pooling, constant;
    int64_t backPercent;
    std::vector<int64_t> unused;
    const char* err;
  } cases[] = {
      {"pooled, measured, 21 and 5 %", true, false, 5, {}, kDiffer},
      {"one channel unused on each side", true, false, 5, {3, 7}, kDiffer},
      {"pooled, measured, equal inflows", true, false, 21, {}, ""},
      {"pooled, constant inflow", true, true, 5, {}, ""},
      {"not pooled", false, false, 5, {}, ""},
      {"back side unused", true, false, 5, {4, 5, 6, 7}, ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.setPooling(c.pooling);
    f.src.OCR.AssumeConstantInflow = c.constant;
    f.dst.Info.Protocols.Back.O2Inflow = c.backPercent;
    f.dst.Info.Groups.Unused.Channels = c.unused;
    // The case with four unused channels takes out the whole back side, so its no-tissue channel 6
    // is dropped as well and only the front one stays.
    if (c.unused.size() == 4) f.setNoTissue({0});
    EXPECT_EQ(f.run(), c.err) << c.name;
  }
}

TEST(OCRAnalysis, PieceWiseAcrossSeveralRows) {
  // Scaled delta lifetimes running through most rows of the table, with the
  // level each gives worked out by hand.
  const struct {
    // The conversion runs downwards: a larger lifetime change means less oxygen. Within a row the
    // level is the row's starting oxygen minus the distance into the row divided by its slope, as
    // for 0.05: 155 - 0.015 / 0.00089 = 138.15.
    double delta, o2;
  } points[] = {
      {-0.06, 433.43},  // 362 + (0.06 - 0.047) / 0.000182
      {-0.03, 308.46},  // 217 + 0.03 / 0.000328
      {0, 217},
      {0.02, 181.54},   // 217 - 0.02 / 0.000564
      {0.05, 138.15},   // 155 - (0.05 - 0.035) / 0.00089
      {0.1, 91.69},     // 103 - (0.1 - 0.081) / 0.00168
      {0.2, 42.30},     // 52 - (0.2 - 0.1677) / 0.00333
      {0.3, 22.36},     // 31 - (0.3 - 0.2366) / 0.00734
      {0.5, 7.82},      // 10.3 - (0.5 - 0.3886) / 0.0449
  };
  Fixture f;
  f.src.OCR.O2ComputationMethod = "piece_wise_linearization";
  f.src.OCR.AssumeConstantInflow = true;
  // The channels built here have 9 + 7 = 16 points, so the fixture's back KCN time of 16 would be
  // refused as past the data.
  f.src.OCR.KCN = {0, 0};
  // Written in hundredths, as the instrument does: channel 2 runs through the
  // points, then sits at its inflow lifetime for the default window; the
  // others stay at theirs throughout.
  prof::List<double> ramp;
  // A base of 20 puts the file in hundredths, and a change of 0.02 is written as 20 + 2 = 22.
  for (const auto& p : points) ramp.push_back(20 + p.delta * 100);
  for (int j = 0; j < 7; ++j) ramp.push_back(20);
  // All channels get the ramp's length, so the first one, constant at 20, decides the unit, and
  // the default window falls on the last seven points in each.
  for (auto& ch : f.src.OCR.Lifetime) ch = prof::List<double>(std::vector<double>(ramp.size(), 20.0));
  f.src.OCR.Lifetime[1] = ramp;
  ASSERT_EQ(f.run(), "");
  const intr::OCRAnalysis& a = f.dst.OCR;
  for (std::size_t j = 0; j < std::size(points); ++j) {
    EXPECT_NEAR(a.DeltaLifetime[1][j], points[j].delta * 100, 1e-9) << j;  // stored in file units
    EXPECT_NEAR(a.O2[1][j], points[j].o2, 0.005) << j;
    // (217 - O2) x 10 / 50 x 100 / 1000 against the constant 21 % inflow
    EXPECT_NEAR(a.OCR[1][j], (217 - points[j].o2) * 0.02, 0.0001) << j;
    // Channel 6 never leaves its inflow lifetime, so it reads 217 against 217 throughout.
    EXPECT_NEAR(a.OCR[5][j], 0, 1e-9) << j;
  }
}

TEST(OCRAnalysis, EmptyChannelsStayEmpty) {
  // An empty channel needs no inflow reading, and a side without any data
  // is not held to the piece-wise calibration's inflow.
  Fixture f;
  f.src.OCR.O2ComputationMethod = "piece_wise_linearization";
  // Empties the whole front side, including no-tissue channel 1. The run must still succeed
  // without a front inflow.
  for (int i = 0; i < 4; ++i) f.src.OCR.Lifetime[i].setEmpty();
  f.src.OCR.Lifetime[6].setEmpty();
  // Piece-wise conversion refuses 3 % on a side that holds data; here the front has none, so the
  // percentage does not matter.
  f.dst.Info.Protocols.Front.O2Inflow = 3;
  ASSERT_EQ(f.run(), "");
  const intr::OCRAnalysis& a = f.dst.OCR;
  for (int i : {0, 1, 2, 3, 6}) {
    EXPECT_TRUE(a.DeltaLifetime[i].empty()) << i;
    EXPECT_TRUE(a.O2[i].empty()) << i;
    EXPECT_TRUE(a.OCR[i].empty()) << i;
  }
  // Channel 7 beside it is empty, yet channel 8 keeps its own position and window; results are not
  // moved up to fill the gap.
  EXPECT_NEAR(a.DeltaLifetime[7][0], 30 * kQ21, 1e-12);
  // Row 6 of the table against the no-tissue channel 6 at 217 µM.
  EXPECT_NEAR(a.OCR[7][0], 30 * kQ21 / 0.000564 * 10 / 50 * 100 / 1000, 1e-9);
}

TEST(OCRAnalysis, Failures) {
  // The text before the colons names the step that failed: settings, delta lifetime, or OCR with
  // its inner oxygen step. A change in the order of the checks shows up here as a different
  // prefix.
  const struct {
    const char* name;
    std::function<void(Fixture&)> edit;
    const char* want;
  } cases[] = {
      {"no lifetime loaded", [](Fixture& f) { f.src.OCR = prof::OCRAnalysis{}; },
       "compute OCR analysis info: lifetime file name is empty"},
      {"window chain", [](Fixture& f) { f.src.OCR.InflowWindows[2].End = "-2"; },
       "compute OCR analysis info: Inflow Windows: Channel 3: End: input \"-2\" < 0"},
      {"window count", [](Fixture& f) { f.src.OCR.InflowWindows.resize(2); },
       "compute delta lifetime: number of channels (8) \u2260 number of inflow windows (2)"},
      {"window past the data", [](Fixture& f) { f.src.OCR.InflowWindows[3].End = "21"; },
       "compute OCR analysis info: Inflow Windows: Channel 4: End: input \"21\" > 20"},
      {"channel shorter than its window", [](Fixture& f) { f.src.OCR.Lifetime[2].resize(15); },
       "compute delta lifetime: number of values in channel 3 (15) < end of inflow window (20)"},
      {"no channel information", [](Fixture& f) { f.dst.Info.Channels.clear(); },
       "compute OCR: number of channel information (0) < 1"},
      {"three channel information records", [](Fixture& f) { f.dst.Info.Channels.resize(3); },
       "compute OCR: number of channel information (3) < 4"},
      {"pooled without no-tissue channels",
       [](Fixture& f) {
         // With pooling on, the message speaks of no-tissue channels in general; without it, the
         // two cases that follow name the side that lacks one.
         f.setPooling(true);
         f.setNoTissue({});
       },
       "compute OCR: number of no-tissue channels (0) < 1 (while not assuming constant inflow)"},
      {"front without no-tissue channel", [](Fixture& f) { f.setNoTissue({5, 6}); },
       "compute OCR: number of no-tissue front channels (0) < 1 (while not assuming constant inflow)"},
      {"back without no-tissue channel", [](Fixture& f) { f.setNoTissue({0}); },
       "compute OCR: number of no-tissue back channels (0) < 1 (while not assuming constant inflow)"},
      {"unknown O2 percent", [](Fixture& f) { f.dst.Info.Protocols.Back.O2Inflow = 4; },
       "compute OCR: compute O2: convert inflow O2 percent to O2 concentration: no O2 percent (4) matched"},
      {"piece-wise miss",
       [](Fixture& f) {
         f.src.OCR.O2ComputationMethod = "piece_wise_linearization";
         // The change is measured from the window mean of 2, so -8 gives -10, which is beyond the
         // table's range.
         f.src.OCR.Lifetime[3][0] = -8;
       },
       "compute OCR: compute O2: no delta lifetime matched (-10.000000)"},
      {"piece-wise at 3 % on the back",
       [](Fixture& f) {
         f.src.OCR.O2ComputationMethod = "piece_wise_linearization";
         f.dst.Info.Protocols.Back.O2Inflow = 3;
       },
       "compute OCR: compute O2: back side: piece-wise linearisation is calibrated for an O2 inflow of 21 % (3 % "
       "given)"},
      {"piece-wise at 15 % on the front, with constant inflow",
       [](Fixture& f) {
         f.src.OCR.O2ComputationMethod = "piece_wise_linearization";
         // Constant inflow does not lift the 21 % requirement, because the channels themselves
         // still go through the table.
         f.src.OCR.AssumeConstantInflow = true;
         f.dst.Info.Protocols.Front.O2Inflow = 15;
       },
       "compute OCR: compute O2: front side: piece-wise linearisation is calibrated for an O2 inflow of 21 % (15 % "
       "given)"},
      {"unknown tissue", [](Fixture& f) { f.dst.Info.Channels[6].Tissue = "islets"; },
       "compute OCR: lookup basis of normalization: no basis of normalization matched (\"islets\")"},
      {"nine channel information records", [](Fixture& f) { f.dst.Info.Channels.resize(9); },
       "compute OCR: number of O2 level channels (4) \u2260 number of channel information (5)"},
  };
  // With nine information records the front takes four and the back is left with five for its four
  // channels, which gives the mismatch of 4 and 5.
  for (const auto& c : cases) {
    Fixture f;
    c.edit(f);
    EXPECT_EQ(f.run(), c.want) << c.name;
    EXPECT_EQ(f.dst.OCR.ExpInfo, f.dst.Info) << c.name;  // copied before anything can fail
  }
}

TEST(OCRAnalysis, FailedOxygenStepKeepsEarlierFields) {
  Fixture f;
  ASSERT_EQ(f.run(), "");
  // Taken before the second run, because a failing run rewrites some of the destination's fields
  // and the old OCR is needed for comparison.
  const Channels oldOCR = f.dst.OCR.OCR;
  // Point 0 lies outside the inflow window, so the window mean stays at 2 and the stored change
  // grows by exactly 1.
  f.src.OCR.Lifetime[1][0] += 1;
  // No oxygen level is known for 4 %, so the run stops after the delta lifetime is stored and
  // before OCR is replaced.
  f.dst.Info.Protocols.Front.O2Inflow = 4;
  EXPECT_NE(f.run(), "");
  EXPECT_NEAR(f.dst.OCR.DeltaLifetime[1][0], 1 + 20 * kQ21, 1e-12);  // new
  EXPECT_TRUE(f.dst.OCR.O2.empty());                                 // emptied
  EXPECT_EQ(f.dst.OCR.OCR, oldOCR);                                  // as before
}

TEST(OCRAnalysis, BundledSampleFollowsItsProtocol) {
  // The sample export was made from a model: islets at 0.26, 0.47 and 0.31
  // nmol/min per 100 islets (channel 2) in baseline, high glucose and
  // oligomycin, 0.02 under KCN, where the inflow windows sit.
  auto file = io::File::OpenRead(std::string(QDP_SOURCE_DIR) + "/examples/lifetime_export_sample.csv");
  ASSERT_TRUE(file);
  auto channels = calc::ReadLifetimeCSV(*file);
  ASSERT_TRUE(channels) << channels.error().text;
  Fixture f;
  f.src.OCR.Lifetime = std::move(*channels);
  f.src.OCR.KCN = {220, 220};
  f.dst.Info.Channels.assign(8, intr::Channel{30, "100_islets", 200});
  // One no-tissue channel on each side, 1 and 5, since the inflow is measured and not pooled.
  f.setNoTissue({0, 4});
  ASSERT_EQ(f.run(), "");
  const Channels& ocr = f.dst.OCR.OCR;
  ASSERT_EQ(ocr[1].size(), 250u);
  // The windows lie under KCN, so the consumption left there counts as zero and is taken off the
  // rest: 0.26 - 0.02 = 0.24, then 0.47 - 0.02 = 0.45 and 0.31 - 0.02 = 0.29.
  EXPECT_NEAR(ocr[1][80], 0.24, 0.01);
  EXPECT_NEAR(ocr[1][175], 0.45, 0.01);
  EXPECT_NEAR(ocr[1][215], 0.29, 0.01);
  EXPECT_NEAR(ocr[1][249], 0, 0.01);
  EXPECT_EQ(ocr[0][100], 0);  // no-tissue channels are their own inflow

  // Against the end of high glucose (steady-state basis 1: 220 - 40 minutes).
  intr::Protocols protocols;
  // Counted back from KCN at 220, oligomycin starts at 180 and high glucose at 90. The points read
  // above, 80, 175 and 215, each lie late in their own phase.
  protocols.Front.Tests = {{"G20", "G20", 90}, {"Oligo", "Oligo", 40}};
  protocols.Front.SteadyStateBasisIndex = 1;
  // The last three arguments are the KCN times, whether the back side's reference is used (false
  // means front), and the x shift.
  auto fc = calc::computeOCRFractionalChange(ocr, protocols, f.dst.Info.MaskedGroups, {}, {220, 220}, false, 0);
  ASSERT_TRUE(fc) << fc.error().text;
  EXPECT_TRUE((*fc)[0].empty());
  EXPECT_NEAR((*fc)[1][180], 1, 0.02);
  EXPECT_NEAR((*fc)[1][80], 0.24 / 0.45, 0.03);
}

// ---------------------------------------------------- fractional change

TEST(SteadyState, Time) {
  intr::Protocol p;
  p.Tests = {{"A", "A", 30}, {"B", "B", 40}};
  // The time is KCN minus the durations of the tests from the basis index on. With tests of 30 and
  // 40 minutes, index 1 gives 100 - 40 = 60, index 0 gives 100 - 70 = 30, and index 2 takes
  // nothing off. A KCN time of 50 is too early for index 0: 50 - 70 = -20.
  const struct {
    int64_t basis, kcn;
    int64_t want;
    const char* err;
  } cases[] = {
      {1, 100, 60, ""},
      {0, 100, 30, ""},
      {2, 100, 100, ""},
      {-1, 100, 0, "Steady State Basis Index: input \"-1\" < 0"},
      {3, 100, 0, "Steady State Basis Index: input \"3\" > number of test compounds"},
      {0, 50, 0, "steady state time (-20) < 0"},
  };
  for (const auto& c : cases) {
    p.SteadyStateBasisIndex = c.basis;
    auto t = calc::computeSteadyStateTime(p, c.kcn);
    if (*c.err) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().text, c.err);
    } else {
      ASSERT_TRUE(t) << t.error().text;
      EXPECT_EQ(*t, c.want);
    }
  }
}

TEST(SteadyState, SevenPointAverage) {
  std::vector<double> v;
  // Each value equals its index, so the average of seven points ending at n is n - 3. Index 6 is
  // the first with seven points available, and 99 the last in the data.
  for (int i = 0; i < 100; ++i) v.push_back(i);
  EXPECT_EQ(calc::average7PtsBeforeIndexPlus1ToFloat64(v, 60).value(), 57);  // points 54 to 60
  EXPECT_EQ(calc::average7PtsBeforeIndexPlus1ToFloat64(v, 6).value(), 3);
  EXPECT_EQ(calc::average7PtsBeforeIndexPlus1ToFloat64(v, 99).value(), 96);
  // Summed in increasing order, then divided by 7.
  const std::vector<double> w = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
  // Compared exactly, not within a tolerance: adding in another order, or dividing each term
  // first, may change the last bits.
  EXPECT_EQ(calc::average7PtsBeforeIndexPlus1ToFloat64(w, 6).value(),
            ((((((0.1 + 0.2) + 0.3) + 0.4) + 0.5) + 0.6) + 0.7) / 7);
  EXPECT_EQ(calc::average7PtsBeforeIndexPlus1ToFloat64(v, 5).error().text, "index - 6 (5) < 6");
  EXPECT_EQ(calc::average7PtsBeforeIndexPlus1ToFloat64(v, 100).error().text,
            "index + 1 (100) > number of values in slice (100)");

  const Channels chans = {v, {}, {1, 1, 1, 1, 1, 1, 8}};
  // Points come back in the order asked for, duplicates included. The empty channel gives 0, and
  // channel index 2 gives (6 × 1 + 8) / 7 = 2.
  EXPECT_EQ(calc::getSteadyStateGroupPoints(chans, {2, 1, 2}, 6).value(), (std::vector<double>{2, 0, 2}));
  EXPECT_EQ(calc::getSteadyStateGroupPoints(chans, {0, -1}, 6).error().text, "channel index (-1) < 0");
  EXPECT_EQ(calc::getSteadyStateGroupPoints(chans, {3}, 6).error().text, "channel index (3) > number of channels (3)");
  EXPECT_EQ(calc::getSteadyStateGroupPoints(chans, {0, 2}, 7).error().text,
            "average 7 points before index 7 (inclusive): index + 1 (7) > number of values in slice (7)");
  // The empty channel comes first and passes, so the error comes from channel index 0, where index
  // 5 has only six points up to it.
  EXPECT_EQ(calc::getSteadyStateGroupPoints(chans, {1, 0}, 5).error().text,
            "average 7 points before index 5 (inclusive): index - 6 (5) < 6");
}

TEST(SteadyState, FractionalChange) {
  intr::Protocols protocols;
  protocols.Front.Tests = {{"A", "A", 4}};
  protocols.Front.SteadyStateBasisIndex = 0;  // front: 10 - 4 = 6
  protocols.Back.SteadyStateBasisIndex = 0;   // back has no tests: the KCN time itself
  intr::MaskedGroups groups;
  groups.NoTissue.Channels = {0};
  std::vector<double> ramp;
  for (int i = 1; i <= 12; ++i) ramp.push_back(i);
  // The first channel is all zero, so it can be no divisor; the ramp holds i + 1 at point i; the
  // third is constant; the last is empty.
  const Channels ocr = {std::vector<double>(12, 0.0), ramp, std::vector<double>(12, 2.0), {}};

  auto front = calc::computeOCRFractionalChange(ocr, protocols, groups, {}, {10, 8}, false, 0);
  ASSERT_TRUE(front) << front.error().text;
  EXPECT_TRUE((*front)[0].empty());  // no-tissue: emptied first, so its zero average is no error
  EXPECT_EQ((*front)[1][3], 4.0 / 4);  // mean of points 0 to 6 of the ramp is 4
  EXPECT_EQ((*front)[1][11], 12.0 / 4);
  EXPECT_EQ((*front)[2][0], 1);
  EXPECT_TRUE((*front)[3].empty());

  // The flag picks the back protocol and the back KCN time together. With no tests the reference
  // ends at 8, where the ramp's points 2 to 8 hold 3 to 9.
  auto back = calc::computeOCRFractionalChange(ocr, protocols, groups, {}, {10, 8}, true, 0);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[1][5], 6.0 / 6);  // mean of points 2 to 8 is 6

  // Without a no-tissue group the zero channel is no longer emptied, and its average would be the
  // divisor. The error stops the division.
  groups.NoTissue.Channels = {};
  auto zero = calc::computeOCRFractionalChange(ocr, protocols, groups, {}, {10, 8}, false, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().text, "channel 1 steady state average (0) = 0");

  // The back side has no tests, so 0 is its only valid index.
  protocols.Back.SteadyStateBasisIndex = 1;
  auto bad = calc::computeOCRFractionalChange(ocr, protocols, groups, {}, {10, 8}, true, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text,
            "compute steady state time: Steady State Basis Index: input \"1\" > number of test compounds");

  // Unused channels are emptied like the no-tissue ones: a zero there (an
  // unused channel entered with flow 0) is no error.
  auto unused = calc::computeOCRFractionalChange(ocr, protocols, groups, {0, 3}, {10, 8}, false, 0);
  ASSERT_TRUE(unused) << unused.error().text;
  EXPECT_TRUE((*unused)[0].empty());
  EXPECT_EQ((*unused)[1][3], 4.0 / 4);

  // The reference sits on the plot's shifted time axis: KCN - x shift - 4.
  auto shifted = calc::computeOCRFractionalChange(ocr, protocols, {}, {0}, {10, 8}, false, -2);
  ASSERT_TRUE(shifted) << shifted.error().text;
  EXPECT_EQ((*shifted)[1][5], 6.0 / 6);  // mean of points 2 to 8 is 6
  auto tooFar = calc::computeOCRFractionalChange(ocr, protocols, {}, {0}, {10, 8}, false, 7);
  ASSERT_FALSE(tooFar);
  EXPECT_EQ(tooFar.error().text, "compute steady state time: steady state time (-1) < 0");

  // 10 - 5 = 5 leaves six points up to the reference, one too few. This is reported before the
  // first channel's zero average comes into play.
  protocols.Front.Tests = {{"A", "A", 5}};  // steady-state time 5
  auto early = calc::computeOCRFractionalChange(ocr, protocols, groups, {}, {10, 8}, false, 0);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().text, "average 7 points before index 5 (inclusive): index - 6 (5) < 6");
}

}  // namespace
