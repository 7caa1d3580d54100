/*
 * Builds a meta analysis of two experiments by hand and checks the plot renders made from it, for
 * single pooled channels as well as for replicate group averages. The pools are flat lists of 16
 * channels in which channel k of experiment e sits at position 8 × e + k, both counted from 0; the
 * expected names, groups and error texts follow from that layout. The render functions take the
 * pool as an argument beside the meta analysis, so a test can pass an altered, empty or outdated
 * one. Later tests start from typed settings or from a computed meta analysis instead of the
 * handmade one.
 */
#include <gtest/gtest.h>

#include "calc/compute_groups_channel_selection_names.hpp"
#include "calc/compute_meta_analysis.hpp"
#include "calc/compute_meta_plot.hpp"
#include "calc/utils.hpp"
#include "common/numeric.hpp"
#include "support/meta_experiments.hpp"

namespace {

using namespace calc;

// The two tests last 10 + 5 = 15 minutes, which puts time 0 at 15 minutes before KCN. Basis index
// 1 means the end of the first test, 5 minutes before KCN. Changing a duration moves the times,
// lines and steady-state points expected below.
intr::Protocols protocols() {
  intr::Protocol p;
  p.Baseline = {"Low glucose", "G3", 10};
  p.Tests = {{"High glucose", "G20", 10}, {"Oligomycin", "", 5}};
  p.Final = {"KCN", "", 10};
  p.SteadyStateBasisIndex = 1;
  p.O2Inflow = 21;
  return {p, p};
}

// Channel k of experiment e at point i: 1 + e + k / 8 + i / 100.
std::vector<std::vector<double>> lines(int e, std::size_t points) {
  // The values differ by experiment, channel and point, so a channel taken from the wrong pool
  // position fails an equality check. Pool position 10 (e = 1, k = 2) starts at 1 + 1 + 0.25 =
  // 2.25.
  std::vector<std::vector<double>> out(8, std::vector<double>(points));
  for (std::size_t k = 0; k < 8; ++k)
    for (std::size_t i = 0; i < points; ++i) out[k][i] = 1 + e + k / 8.0 + static_cast<double>(i) / 100;
  return out;
}

intr::MetaExperiment experiment(int e, const std::string& label, std::size_t points, int64_t kcn) {
  intr::MetaExperiment x;
  x.Label = label;
  intr::ExpInfo info;
  // The info must be complete before it is assigned below, because the experiment, its OCR and its
  // PSR each hold their own. Tests that later edit Data.Info alone leave the other two as they
  // were.
  info.Protocols = protocols();
  info.MaskedGroups.NoTissue.Channels = {0};
  for (int k = 0; k < 8; ++k) info.Channels.push_back({10, "100_islets", 1});
  x.Data.Info = info;
  x.Data.OCR.ExpInfo = info;
  x.Data.OCR.OCR = lines(e, points);
  x.Data.OCR.KCN = {kcn, kcn};
  x.Data.PSR.ExpInfo = info;
  x.Data.PSR.SteadyStateWindows = {intr::Window{"", 0, 10}, intr::Window{"", 0, 10}};
  return x;
}

// Two experiments whose OCR lists are 100 and 120 points long with front KCN
// at 60 and 90: KCN durations 40 and 30, so the aligned pool is 130 points
// long with KCN at 90. The pool is written here as the meta analysis leaves it.
intr::MetaAnalysis meta() {
  intr::MetaAnalysis m;
  m.Info.Experiments = {experiment(0, "Mouse A", 100, 60), experiment(1, "", 120, 90)};
  // Group members are pool positions: 8 is the first channel of the second experiment, and 10
  // below is its third. The second replicate group has no name, so it shows up as "Group 2".
  // Positions 4 to 7, 9 and 12 to 15 are in no group at all.
  m.Info.Groups.NoTissue = {"No-Tissue", {0, 8}};
  m.Info.Groups.Replicates = {{"Ctrl", {1, 10}}, {"", {2, 3, 11}}};
  for (int e = 0; e < 2; ++e)
    for (auto& l : lines(e, 130)) m.OCR.OCR.push_back(l);
  // Eleven times, 0 to 50 in steps of 5; the PSR lines below take their length from this list, so
  // it has to be filled first.
  for (int64_t t = 0; t <= 50; t += 5) m.PSR.Times.push_back(t);
  for (int e = 0; e < 2; ++e)
    for (auto& l : lines(e, m.PSR.Times.size())) m.PSR.PSR.push_back(l);
  return m;
}

intr::Plot plot() {
  intr::Plot p;
  p.Figure = {9, 5, 100};
  p.Axis.XTickInterval = 10;
  p.Legend = {true, false, 9, 40};
  // An amount of 1 leaves the values as they are, which lets the tests compare rendered channels
  // with the pool for exact equality.
  p.SmoothingAmount = 1;
  p.BarPlot.XTickLabelWrapWidth = 10;
  return p;
}

TEST(MetaRenders, PooledChannelLinesNamesAndKCN) {
  const intr::MetaAnalysis m = meta();
  intr::Plot p = plot();
  p.Axis.YLabel = "OCR";
  p.ShowTissueUnit = true;
  // The last argument selects the fractional change. The pool is passed separately from the meta
  // analysis, which supplies the names, groups and protocols.
  auto r = computeMetaOCRLikePlotRender(m, p, m.OCR.OCR, false);
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(r->ColorLineNames.size(), 16u);
  EXPECT_EQ(r->ColorLineNames[0], "Mouse A Ch 1");
  // The second experiment has no label, so its number counted from 1 stands in for it: position 15
  // is 8 + 7, hence "E 2 Ch 8". The colour names leave out the group that the line names add in
  // brackets.
  EXPECT_EQ(r->ColorLineNames[15], "E 2 Ch 8");
  EXPECT_EQ(r->LineNames[0], "Mouse A Ch 1 (No Tissue)");
  EXPECT_EQ(r->LineNames[3], "Mouse A Ch 4 (Group 2)");
  EXPECT_EQ(r->LineNames[10], "E 2 Ch 3 (Ctrl)");
  // Channels in no replicate group are drawn empty, the no-tissue ones too.
  EXPECT_TRUE(r->Channels[0].empty());
  EXPECT_TRUE(r->Channels[4].empty());
  EXPECT_EQ(r->Channels[1], m.OCR.OCR[1]);
  EXPECT_EQ(r->Colors.size(), 16u);
  // KCN at 90, tests of 15 minutes: time 0 at point 75.
  EXPECT_EQ(r->Times.front(), -75);
  EXPECT_EQ(r->VLines, (intr::List<int64_t>{-10, 0, 10, 15}));
  EXPECT_EQ(r->YLabel, "OCR, nmol/min/100 islets");
  // One leading column plus positions 1, 2, 3, 10 and 11.
  EXPECT_EQ(r->SSTableRender.Headers.size(), 6u);  // five channels with data

  // The fractional change takes the pooled KCN: channel 2 is 1 at its steady state.
  auto fc = computeMetaOCRLikePlotRender(m, p, m.OCR.OCR, true);
  ASSERT_TRUE(fc) << fc.error().text;
  // Row 1 belongs to basis index 1. The reference is the mean of the seven points ending at 90 - 5
  // = 85, and the cell averages the same points after the division, which gives 1.
  EXPECT_EQ(fc->SSTableRender.Rows[1][1], "1");
}

TEST(MetaRenders, PSRIsNotSmoothedAndLegendListsEveryExperiment) {
  intr::MetaAnalysis m = meta();
  intr::Plot p = plot();
  p.Legend.ShowDescription = true;
  p.Legend.WrapWidth = 400;
  auto one = computeMetaPSRLikePlotRender(m, p, m.PSR.PSR, false);
  p.SmoothingAmount = 5;
  auto five = computeMetaPSRLikePlotRender(m, p, m.PSR.PSR, false);
  // Both results are checked at once, and the message is taken from whichever one failed.
  ASSERT_TRUE(one && five) << (one ? five.error().text : one.error().text);
  EXPECT_EQ(one->Channels, five->Channels);
  // The legend states the smoothing applied, not the one typed.
  EXPECT_EQ(five->LegendDescription, "\nQVR 2.37.0-beta\nSmoothing: 1\nX Shift: 0\nFR (\u00b5L/min): 10\nTissue: 1");
  EXPECT_EQ(computeMetaPSRAveLikePlotRender(m, p, m.PSR.PSR, false)->LegendDescription, five->LegendDescription);
  EXPECT_TRUE(five->Channels[0].empty());  // blanked: no replicate group
  EXPECT_EQ(five->Times.back(), 50);

  // While all 16 amounts are equal the legend prints one number; a single different amount makes
  // it list them all, in pool order.
  m.Info.Experiments[1].Data.Info.Channels[7].Amount = 2;
  EXPECT_NE(computeRenderMetaLegendDescription(m.Info.Experiments, p)
                ->find("Tissue: 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2"),
            std::string::npos);
  m.Info.Experiments[1].Data.Info.Channels.clear();
  EXPECT_EQ(computeRenderMetaLegendDescription(m.Info.Experiments, p).error().text,
            "experiment 2: number of channel information (0) < 1");
  // With both experiments emptied the first one's error is reported, and it carries no experiment
  // prefix, unlike the second one's.
  m.Info.Experiments[0].Data.Info.Channels.clear();
  EXPECT_EQ(computeRenderMetaLegendDescription(m.Info.Experiments, p).error().text,
            "number of channel information (0) < 1");
}

TEST(MetaRenders, FractionalChangeBasisRowReadsOneAtAnyXShift) {
  const intr::MetaAnalysis m = meta();
  // The shift moves the steady-state point along the pool: 90 - shift - 5 gives 105, 85 and 55,
  // all with seven points available in the 130. A reference that ignored the shift would no longer
  // match the table's own basis row.
  for (int64_t shift : {-20, 0, 30}) {
    intr::Plot p = plot();
    p.XShift = shift;
    auto channels = computeMetaOCRLikePlotRender(m, p, m.OCR.OCR, true);
    ASSERT_TRUE(channels) << shift << ": " << channels.error().text;
    // The comparison needs a tolerance because averaging after the division can round differently
    // from dividing the average.
    for (const auto& v : channels->SSTableRender.Values[1]) EXPECT_NEAR(*v, 1, 1e-12) << shift;
    auto ave = computeMetaOCRAveLikePlotRender(m, p, m.OCR.OCR, true);
    ASSERT_TRUE(ave) << shift << ": " << ave.error().text;
    EXPECT_NEAR(*ave->SSTableRender.Values[1][0], 1, 1e-12) << shift;
    EXPECT_NEAR(*ave->SSTableRender.Values[1][3], 1, 1e-12) << shift;
  }
}

TEST(MetaRenders, EachExperimentsUnusedChannelsTakeNoPartInFractionalChanges) {
  // Channel 6 of the second experiment (pool position 13) unused, flow 0.
  intr::MetaAnalysis m = meta();
  // Only Data.Info is edited, not the OCR and PSR records' own info, so this also pins down where
  // the unused channels are read from.
  m.Info.Experiments[1].Data.Info.Groups.Unused.Channels = {5};
  std::fill(m.OCR.OCR[13].begin(), m.OCR.OCR[13].end(), 0.0);
  std::fill(m.PSR.PSR[13].begin(), m.PSR.PSR[13].end(), 0.0);
  const intr::Plot p = plot();
  auto ocr = computeMetaOCRAveLikePlotRender(m, p, m.OCR.OCR, true);
  EXPECT_TRUE(ocr) << ocr.error().text;
  auto psr = computeMetaPSRAveLikePlotRender(m, p, m.PSR.PSR, true);
  EXPECT_TRUE(psr) << psr.error().text;
  // Position 5 of the first experiment is in use there: it is no unused channel.
  m.Info.Experiments[1].Data.Info.Groups.Unused.Channels = {};
  // Position 13 is in no replicate group, yet its zero average fails the call: the fractional
  // change covers the whole pool, not just the grouped channels. The message counts channels from
  // 1, hence 14.
  EXPECT_EQ(computeMetaOCRAveLikePlotRender(m, p, m.OCR.OCR, true).error().text,
            "compute fractional change: channel 14 steady state average (0) = 0");
}

TEST(MetaRenders, GroupAveragesOverPooledChannels) {
  const intr::MetaAnalysis m = meta();
  intr::Plot p = plot();
  p.ShowErrorBar = true;
  p.ShowTissueUnit = true;
  p.BarPlot.YLabel = "SS";
  auto r = computeMetaOCRAveLikePlotRender(m, p, m.OCR.OCR, false);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->LineNames.vec(),
            (std::vector<std::string>{"Ctrl (Mouse A Ch 2, E 2 Ch 3)", "Group 2 (Mouse A Ch 3, Mouse A Ch 4, E 2 Ch 4)"}));
  EXPECT_EQ(r->Channels[0], common::AverageSelectedFloat64Slices(m.OCR.OCR, {1, 10}));
  EXPECT_EQ(r->ErrorBars.size(), 2u);
  EXPECT_FALSE(r->SSTableRender.Rows.isNull());
  EXPECT_EQ(r->GroupedBarPlotRender.YLabel, "SS, nmol/min/100 islets");
  // A fractional change is a ratio, so the tissue unit is left off even though ShowTissueUnit is
  // set.
  EXPECT_EQ(computeMetaOCRAveLikePlotRender(m, p, m.OCR.OCR, true)->GroupedBarPlotRender.YLabel, "SS");

  auto psr = computeMetaPSRAveLikePlotRender(m, p, m.PSR.PSR, false);
  ASSERT_TRUE(psr) << psr.error().text;
  EXPECT_EQ(psr->Channels[1], common::AverageSelectedFloat64Slices(m.PSR.PSR, {2, 3, 11}));
  EXPECT_TRUE(psr->SSTableRender.Rows.isNull());

  // The second experiment without concentrations: its channels hold no PSR,
  // and the names list only the channels the averages are taken of.
  Channels pool = m.PSR.PSR;
  // Positions 8 to 15 are the second experiment. Only this local pool is emptied, so the shorter
  // names must come from the pool passed in, not from m.
  for (std::size_t i = 8; i < 16; ++i) pool[i].clear();
  psr = computeMetaPSRAveLikePlotRender(m, p, pool, false);
  ASSERT_TRUE(psr) << psr.error().text;
  EXPECT_EQ(psr->LineNames.vec(),
            (std::vector<std::string>{"Ctrl (Mouse A Ch 2)", "Group 2 (Mouse A Ch 3, Mouse A Ch 4)"}));
}

TEST(MetaRenders, StaleOrMissingPoolsFailClearly) {
  intr::MetaAnalysis m = meta();
  const intr::Plot p = plot();
  EXPECT_EQ(computeMetaOCRLikePlotRender(intr::MetaAnalysis{}, p, {}, false).error().text,
            "number of experiments (0) < 1");
  // An empty pool is not reported as outdated; it gets as far as the first step that needs
  // channels, which is the KCN reference for OCR and the y limits for PSR.
  EXPECT_EQ(computeMetaOCRLikePlotRender(m, p, {}, false).error().text,
            "compute new KCN references for channel pool: number of channels in channel pool (0) < 1");
  EXPECT_EQ(computeMetaPSRLikePlotRender(m, p, {}, false).error().text, "compute y limits: number of channels (0) < 1");

  // A third experiment added since the pools were made.
  m.Info.Experiments.push_back(experiment(2, "C", 100, 60));
  const std::string stale =
      "number of pooled channels (16) \u2260 8 \u00d7 number of experiments (3): compute the meta analysis again";
  EXPECT_EQ(computeMetaOCRLikePlotRender(m, p, m.OCR.OCR, false).error().text, stale);
  EXPECT_EQ(computeMetaOCRAveLikePlotRender(m, p, m.OCR.OCR, false).error().text, stale);
  EXPECT_EQ(computeMetaPSRLikePlotRender(m, p, m.PSR.PSR, false).error().text, stale);
  EXPECT_EQ(computeMetaPSRAveLikePlotRender(m, p, m.PSR.PSR, true).error().text, stale);

  // The first experiment without an OCR analysis leaves the template empty.
  m = meta();
  // Data.Info still has its channels here, so the y label must take its channel information from
  // the first experiment's OCR record.
  m.Info.Experiments[0].Data.OCR.ExpInfo = {};
  EXPECT_EQ(computeMetaOCRLikePlotRender(m, p, m.OCR.OCR, false).error().text,
            "compute y label: number of channels (0) < 1");
}

TEST(MetaRenders, CombinedBottomTakesTopLimits) {
  prof::MetaAnalysis p;
  intr::MetaAnalysis ir = meta();
  // Typed settings are text and are parsed on each call, so the fields set here need readable
  // numbers before a plot can be computed.
  auto typed = [](prof::Plot& t) {
    t.Figure = {"9", "5", "100"};
    t.Axis.AxisFontSize = t.Axis.TickFontSize = "10";
    t.Axis.XTickInterval = "10";
    t.Header.FontSize = t.Line.LineSize = t.Line.MarkerSize = t.Legend.FontSize = "1";
    t.Legend.WrapWidth = "20";
    t.XShift = "0";
    t.SmoothingAmount = "1";
    t.BarPlot.BarValueLocation = "top";
    t.BarPlot.XTickLabelWrapWidth = "5";
  };
  for (prof::CombinedPlot prof::CombinedMetaPlots::*f :
       {&prof::CombinedMetaPlots::OCRAndPSR, &prof::CombinedMetaPlots::OCRAveAndPSRAve,
        &prof::CombinedMetaPlots::OCRFCAndPSRFC, &prof::CombinedMetaPlots::OCRFCAveAndPSRFCAve}) {
    typed((p.Combined.Plots.*f).Top);
    typed((p.Combined.Plots.*f).Bottom);
  }
  // The two ranges differ on purpose: the bottom plot must end up with 0 to 40, both in the render
  // and in the stored settings, whatever was typed for it.
  p.Combined.Plots.OCRAndPSR.Top.Axis.XLimits = {"0", "40"};
  p.Combined.Plots.OCRAndPSR.Bottom.Axis.XLimits = {"-50", "5"};
  auto r = ComputeMetaOCRAndPSRPlot(p, ir);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->Bottom.XLimits, (intr::AxisLimits{0, 40}));
  EXPECT_EQ(ir.Combined.Plots.OCRAndPSR.Bottom.Axis.XLimits, (intr::AxisLimits{0, 40}));
  EXPECT_TRUE(ComputeMetaOCRAveAndPSRAvePlot(p, ir));
  EXPECT_TRUE(ComputeMetaOCRFCAndPSRFCPlot(p, ir));
  EXPECT_TRUE(ComputeMetaOCRFCAveAndPSRFCAvePlot(p, ir));
  p.OCR.Plots.OCR = p.Combined.Plots.OCRAndPSR.Bottom;
  p.OCR.Plots.OCR.SmoothingAmount = "0";
  EXPECT_EQ(ComputeMetaOCRPlot(p, ir).error().text, "compute channels: Smoothing Amount: input \"0\" < 1");
  EXPECT_EQ(ir.OCR.Plots.OCR.SmoothingAmount, 0);
}

// An experiment's unused channel stays out of every meta average, its names,
// tables and selection names, as it stays out of its own experiment's; the
// channel plots still draw it, named without a group.
TEST(MetaRenders, EachExperimentsUnusedChannelsStayOutOfTheGroups) {
  using testing_support::Recipe;
  prof::MetaAnalysis src;
  src.Info.Experiments = {testing_support::metaEntry("a.json", "A", Recipe().lifetimes(100, 70)),
                          testing_support::metaEntry("b.json", "B", Recipe().lifetimes(100, 70))};
  // Channel indices count from 0, so this is "B Ch 3", at pool position 8 + 2 = 10. The replicate
  // below still lists it, which leaves 1, 2, 3, 9 and 11 of the six positions.
  src.Info.Experiments[1].Data.Info.Groups.Unused.Channels = prof::List<int64_t>{2};
  src.Info.Replicates = prof::List<prof::MetaReplicate>{{"Donor A", {{1, 2, 3}, {1, 2, 3}}}};
  intr::MetaAnalysis m;
  auto computed = ComputeMetaAnalysis(src, m);
  ASSERT_TRUE(computed) << computed.error().text;
  const std::vector<int64_t> used = {1, 2, 3, 9, 11};
  const std::string name = "Donor A (A Ch 2, A Ch 3, A Ch 4, B Ch 2, B Ch 4)";

  intr::Plot p = plot();
  p.ShowErrorBar = true;
  for (bool isFC : {false, true}) {
    SCOPED_TRACE(isFC);
    auto ave = computeMetaOCRAveLikePlotRender(m, p, m.OCR.OCR, isFC);
    ASSERT_TRUE(ave) << ave.error().text;
    EXPECT_EQ(ave->LineNames.vec(), (std::vector<std::string>{name}));
    EXPECT_EQ(ave->SSTableRender.Headers[1], name);
    EXPECT_EQ(ave->GroupedBarPlotRender.Points[0][0].size(), 3u);
    // The group's points are spread over three columns, so they are summed: one point per used
    // channel, five in all.
    std::size_t n = 0;
    for (const auto& column : ave->GroupedBarPlotRender.Points[0][0]) n += column.size();
    EXPECT_EQ(n, used.size());
    if (!isFC) {
      EXPECT_EQ(ave->Channels[0], common::AverageSelectedFloat64Slices(m.OCR.OCR, used));
    }
  }
  const auto selection = ComputeMetaReplicateGroupsChannelSelectionNames(m.Info.Experiments, m.Info.Groups);
  EXPECT_EQ(selection[0].SelectionNames.vec(),
            (std::vector<std::string>{"A Ch 2", "A Ch 3", "A Ch 4", "B Ch 2", "B Ch 4"}));

  auto channels = computeMetaOCRLikePlotRender(m, p, m.OCR.OCR, false);
  ASSERT_TRUE(channels) << channels.error().text;
  EXPECT_EQ(channels->LineNames[10], "B Ch 3");
  EXPECT_EQ(channels->LineNames[9], "B Ch 2 (Donor A)");
  EXPECT_EQ(channels->Channels[10], m.OCR.OCR[10]);
  EXPECT_TRUE(channels->Channels[12].empty());  // in no meta group
  // The channel table has one column more than the averages have members, since the unused channel
  // 10 is still drawn: 1, 2, 3, 9, 10 and 11.
  EXPECT_EQ(channels->SSTableRender.Headers.size(), 1u + 6);
}

TEST(MetaRenders, ChannelSelectionNamesSkipPositionsOutsideThePool) {
  std::vector<intr::MetaExperiment> exps(2);
  exps[0].Label = "Mouse A";
  intr::MaskedGroups g;
  // Two experiments make positions 0 to 15 valid, so -3 and 99 are dropped without an error. 12 is
  // 8 + 4, hence "E 2 Ch 5".
  g.Replicates = {{"", {2, 9, -3, 12, 99}}, {"Empty", {}}};
  const auto names = ComputeMetaReplicateGroupsChannelSelectionNames(exps, g);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].GroupName, "Group 1");
  EXPECT_EQ(names[0].SelectionNames.vec(), (std::vector<std::string>{"Mouse A Ch 3", "E 2 Ch 2", "E 2 Ch 5"}));
  // A group without members must still give a list, not null.
  EXPECT_FALSE(names[1].SelectionNames.isNull());
}

}  // namespace
