/*
 * Runs the plot renders from analysis data to finished output: line names, time axis, marks,
 * limits, colours, steady-state tables and bars. The small builders at the top supply one
 * experiment of eight channels with simple values, so expected numbers can be worked out by hand.
 * Tests call the shared render functions directly with numeric settings, or go through the
 * Compute...Plot entry points, which first convert typed settings and store them in the intr
 * experiment. Error texts are compared in full in many places, which fixes the order in which the
 * steps run.
 */
#include <gtest/gtest.h>

#include "calc/compute_combined_plot.hpp"
#include "calc/compute_ocr_analysis.hpp"
#include "calc/compute_ocr_plot.hpp"
#include "calc/compute_psr_analysis.hpp"
#include "calc/compute_psr_plot.hpp"
#include "calc/utils.hpp"
#include "common/numeric.hpp"
#include "platform/json/encode.hpp"

namespace {

using namespace calc;

intr::ExpInfo expInfo() {
  intr::ExpInfo info;
  intr::Protocol p;
  // The names cover the ways a header is chosen: the short name when there is one (G3), the full
  // name when the short one is empty (20 mM glucose), and a fallback when both are empty ("2" for
  // the second test, "Final" for the last period). The tests last 10 + 5 = 15 minutes, a figure
  // that the time axis checks rely on.
  p.Baseline = {"3 mM glucose", "G3", 10};
  p.Tests = {{"20 mM glucose", "", 10}, {"", "", 5}};
  p.Final = {"", "", 10};
  p.SteadyStateBasisIndex = 1;
  p.O2Inflow = 21;
  info.Protocols = {p, p};
  info.MaskedGroups.NoTissue.Channels = {0, 4};
  // Channel indexes start at 0 here but are shown from 1, so {1, 2, 3} appears as "Ctrl (2, 3,
  // 4)". The unnamed group is shown as "Group 2", after its position.
  info.MaskedGroups.Replicates = {{"Ctrl", {1, 2, 3}}, {"", {5, 6, 7}}};
  // i % 4 is 0 for channels 0 and 4, the two without tissue, which get an amount of 1; the others
  // get 200.
  for (int i = 0; i < 8; ++i) info.Channels.push_back({30, "100_islets", i % 4 ? 200.0 : 1.0});
  return info;
}

// Channel k at point i: 1 + k + i / 8 (every value distinct, none zero).
Channels ramp(std::size_t points) {
  Channels c(8, std::vector<double>(points));
  for (std::size_t k = 0; k < 8; ++k)
    for (std::size_t i = 0; i < points; ++i) c[k][i] = 1 + static_cast<double>(k) + static_cast<double>(i) / 8;
  return c;
}

intr::OCRAnalysis ocrAnalysis() {
  intr::OCRAnalysis a;
  a.ExpInfo = expInfo();
  a.LifetimeFileName = "run.csv";
  a.Lifetime = a.DeltaLifetime = a.O2 = a.OCR = ramp(40);
  // Two KCN positions, of which ShowBackProtocol selects the second. Both must lie within the 40
  // points of the curves.
  a.KCN = {30, 32};
  return a;
}

intr::PSRAnalysis psrAnalysis() {
  intr::PSRAnalysis a;
  a.ExpInfo = expInfo();
  a.ConcFileName = "conc.csv";
  // Gives the 12 times 0, 5, ..., 55. Conc and PSR take their length from this list, because the
  // renders refuse channels whose length differs from the number of times.
  for (int64_t t = 0; t < 60; t += 5) a.ConcTimes.push_back(t);
  a.Conc = a.PSR = ramp(a.ConcTimes.size());
  a.SteadyStateWindows = {intr::Window{"", 0, 10}, intr::Window{"", 5, 15}};
  return a;
}

// Builds numeric settings directly, without the editor's checks. The wrap width of the bar labels
// stays unset, so tests that go on to draw bars set it themselves.
intr::Plot plot() {
  intr::Plot p;
  p.Figure = {9, 5, 100};
  p.Axis.XLabel = "Time (min)";
  p.Axis.YLabel = "OCR";
  p.Axis.AxisFontSize = 12;
  p.Axis.TickFontSize = 10;
  p.Axis.XTickInterval = 30;
  p.Header.FontSize = 11;
  p.Line.LineSize = 1.5;
  p.Line.MarkerSize = 2;
  p.Legend = {true, false, 9, 20};
  p.SmoothingAmount = 1;
  return p;
}

// Dereferences the result without checking it, so it is meant for renders that can be encoded.
std::string encode(const intr::PlotRender& r) { return *json::Marshal(r); }

TEST(TimeSeriesRenders, LifetimeRenderHasEveryMemberAsSent) {
  intr::OCRAnalysis a = ocrAnalysis();
  a.Lifetime = Channels(8, {25.5, 25.75});
  a.Lifetime[3].clear();
  // The curves are cut to two points here, so the KCN mark is moved to index 1 to stay on the
  // axis.
  a.KCN = {1, 1};
  intr::Plot p = plot();
  // At width 6 the names break at blanks, while a longer word such as "Tissue)" with its 7
  // characters stays whole.
  p.Legend.WrapWidth = 6;
  // Only the top limit is fixed. The automatic bottom of 25.4825 lies 0.0175 below the lowest
  // value 25.5, which is 7 % of the data's span of 0.25.
  p.Axis.YLimits.Top = 30;
  auto r = computeLifetimeLikePlotRender(a, p, a.Lifetime);
  ASSERT_TRUE(r) << r.error().text;
  const std::string ch = "[25.5,25.75]";
  EXPECT_EQ(encode(*r),
            "{\"channels\":[" + ch + "," + ch + "," + ch + ",[]," + ch + "," + ch + "," + ch + "," + ch +
                "],\"times\":[0,1],\"error_bars\":[],"
                R"j("line_names":["Ch 1 (No Tissue)","Ch 2 (Ctrl)","Ch 3 (Ctrl)","Ch 4 (Ctrl)","Ch 5 (No Tissue)",)j"
                R"j("Ch 6 (Group 2)","Ch 7 (Group 2)","Ch 8 (Group 2)"],)j"
                R"j("wrapped_line_names":["Ch 1\n(No\nTissue)","Ch 2\n(Ctrl)","Ch 3\n(Ctrl)","Ch 4\n(Ctrl)",)j"
                R"j("Ch 5\n(No\nTissue)","Ch 6\n(Group\n2)","Ch 7\n(Group\n2)","Ch 8\n(Group\n2)"],)j"
                R"j("color_line_names":["Ch 1","Ch 2","Ch 3","Ch 4","Ch 5","Ch 6","Ch 7","Ch 8"],)j"
                R"j("colors":["#1f77b4","#ff7f0e","#2ca02c","#d62728","#9467bd","#8c564b","#e377c2","#7f7f7f"],)j"
                R"j("x_limits":{"bottom":null,"top":null},"y_limits":{"bottom":25.4825,"top":30},)j"
                R"j("vlines":[1],"headers":["KCN"],"header_x_positions":[1],"legend_description":"",)j"
                R"j("figure_width":9,"figure_height":5,"figure_dpi":100,"x_label":"Time (min)","y_label":"OCR",)j"
                R"j("header_font_size":11,"line_size":1.5,"marker_size":2,)j"
                R"j("visibilities":[true,true,true,true,true,true,true,true],"axis_font_size":12,)j"
                R"j("tick_font_size":10,"x_tick_interval":30,"legend_font_size":9,"legend_show":true,)j"
                R"j("ss_table":{"headers":null,"column_widths":null,"rows":null,"anchors":null},)j"
                R"j("grouped_bar_plot_render":{"categories":null,"data":null,"bar_value_y_positions":null,)j"
                R"j("labels":null,"error_bars":null,"points":null,"figure_width":0,"figure_height":0,"figure_dpi":0,)j"
                R"j("y_label":"","display_bar_values":false,"fill":false,"display_data_points":false,"colors":null,)j"
                R"j("group_names":null,"legend_labels":null,"legend_description":"","visibilities":null,)j"
                R"j("label_font_size":0,"axis_font_size":0,"tick_font_size":0,"legend_font_size":0,)j"
                R"j("legend_show":false},"custom_ave_pts_render":null})j");

  // The KCN mark stays at the KCN index when the curves are shifted.
  a = ocrAnalysis();
  p = plot();
  // The lifetime axis subtracts the shift, so point 0 moves to -5. The concentration axis, tested
  // further down, adds it.
  p.XShift = 5;
  r = computeLifetimeLikePlotRender(a, p, a.Lifetime);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->Times.front(), -5);
  EXPECT_EQ(r->VLines, (intr::List<int64_t>{30}));
  EXPECT_EQ(r->Headers, (intr::List<std::string>{"KCN"}));
  EXPECT_EQ(r->HeaderXPositions, (intr::List<int64_t>{30}));
  // Switches the mark from the first KCN position, 30, to the second, 32.
  p.ShowBackProtocol = true;
  EXPECT_EQ(computeLifetimeLikePlotRender(a, p, a.Lifetime)->VLines, (intr::List<int64_t>{32}));
}

TEST(TimeSeriesRenders, OCRRenderTimesMarksLabelAndTable) {
  const intr::OCRAnalysis a = ocrAnalysis();
  intr::Plot p = plot();
  p.ShowTissueUnit = true;
  p.Legend.ShowDescription = true;
  p.Legend.WrapWidth = 200;
  p.Line.Colors = {"#1", "#2", "#3", "#4", "#5", "#6"};  // six colours for eight lines: defaults
  // The last argument selects the fractional change; false renders the values as they are.
  auto r = computeOCRLikePlotRender(a, p, a.OCR, false);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->Times.front(), -15);  // KCN 30 minus the tests' 15 minutes
  // Time 0 is where the first test starts, at point 15. The 10-minute baseline starts at -10, the
  // second test at 10 and the final period at 15.
  EXPECT_EQ(r->VLines, (intr::List<int64_t>{-10, 0, 10, 15}));
  EXPECT_EQ(r->Headers, (intr::List<std::string>{"G3", "20 mM glucose", "2", "Final"}));
  // Each header sits midway between its mark and the next, in whole minutes: 10 and 15 give 12.
  // The last one uses the end of the axis, 39 - 15 = 24, so 15 and 24 give 19.
  EXPECT_EQ(r->HeaderXPositions, (intr::List<int64_t>{-5, 5, 12, 19}));
  EXPECT_EQ(r->YLabel, "OCR, nmol/min/100 islets");
  // The default sixth colour and not "#6": a list with fewer colours than lines is ignored as a
  // whole.
  EXPECT_EQ(r->Colors[5], "#8c564b");
  EXPECT_EQ(r->LegendDescription,
            "\nQVR 2.37.0-beta\nrun.csv\nSmoothing: 1\nX Shift: 0\nFR (\u00b5L/min): 30\nAmount: 1, 200, 200, 200, 1, "
            "200, 200, 200");
  // One row each for the baseline, the two tests and the final period. The nine headers are a name
  // column followed by the eight channels.
  ASSERT_EQ(r->SSTableRender.Rows.size(), 4u);
  EXPECT_EQ(r->SSTableRender.Headers.size(), 9u);
  // Channel 1 at the end of the baseline (point 15): mean of 1 + i/8 for i = 9..15.
  EXPECT_EQ(r->SSTableRender.Rows[0][0], "G3");
  EXPECT_EQ(r->SSTableRender.Rows[0][1], "2.5");
  // Values holds the numbers behind the formatted texts and has no name column, so column 0 here
  // matches column 1 in Rows.
  EXPECT_EQ(*r->SSTableRender.Values[0][0], 2.5);
  EXPECT_EQ(r->SSTableRender.Rows[3][0], "Final");

  // Zooming in drops the marks outside the x limits.
  p.Axis.XLimits = {0, 12};
  r = computeOCRLikePlotRender(a, p, a.OCR, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->VLines, (intr::List<int64_t>{0, 10}));
  EXPECT_EQ(r->Headers, (intr::List<std::string>{"20 mM glucose", "2"}));
  // The header position follows the visible part of a period: the second test starts at 10 and the
  // view ends at 12, which puts its header at 11.
  EXPECT_EQ(r->HeaderXPositions, (intr::List<int64_t>{5, 11}));
}

TEST(TimeSeriesRenders, FractionalChangeOfTheSmoothedValues) {
  intr::OCRAnalysis a = ocrAnalysis();
  for (auto& ch : a.OCR)
    for (std::size_t i = 0; i < ch.size(); ++i) ch[i] += (i % 3) * 0.25;  // something for smoothing to do
  const intr::ExpInfo& info = a.ExpInfo;
  // Both amounts must give the same result as smoothing first and then dividing by the basis.
  // Computing the expected values in two separate steps pins that order.
  for (int64_t amount : {1, 4}) {
    intr::Plot p = plot();
    p.SmoothingAmount = amount;
    auto r = computeOCRLikePlotRender(a, p, a.OCR, true);
    ASSERT_TRUE(r) << r.error().text;
    auto want = computeOCRFractionalChange(*smoothChannels(a.OCR, amount), info.Protocols, info.MaskedGroups, {},
                                           a.KCN, false, 0);
    EXPECT_EQ(r->Channels.vec(), *want);
    EXPECT_TRUE(r->Channels[0].empty());               // no tissue
    // One name column and six channels; the two channels without tissue have no fractional change
    // and so no column.
    EXPECT_EQ(r->SSTableRender.Headers.size(), 7u);  // six channels with data
  }
  const intr::PSRAnalysis s = psrAnalysis();
  intr::Plot p = plot();
  p.SmoothingAmount = 2;
  auto r = computePSRLikePlotRender(s, p, s.PSR, true);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->Channels.vec(), *computePSRFractionalChange(s.ConcTimes, *smoothChannels(s.PSR, 2),
                                                           s.ExpInfo.MaskedGroups, {}, s.SteadyStateWindows,
                                                           false));
}

TEST(FractionalChangeRenders, BasisRowReadsOneAtAnyXShift) {
  // Steady-state basis 1 (20 mM glucose): the table's row 1 ends the basis
  // period, and the fractional change must divide by the same 7 points
  // wherever the x shift puts the axis, or the row drifts from 1.
  const intr::OCRAnalysis a = ocrAnalysis();
  for (int64_t shift : {-5, 0, 4, 9}) {
    intr::Plot p = plot();
    // The average render below also draws bars, whose labels need a wrap width.
    p.BarPlot.XTickLabelWrapWidth = 10;
    p.XShift = shift;
    auto channels = computeOCRLikePlotRender(a, p, a.OCR, true);
    ASSERT_TRUE(channels) << shift << ": " << channels.error().text;
    const auto& row = channels->SSTableRender.Values[1];
    ASSERT_EQ(row.size(), 6u);  // six channels with tissue
    for (std::size_t c = 0; c < row.size(); ++c) {
      EXPECT_NEAR(*row[c], 1, 1e-12) << "shift " << shift << ", column " << c;
      // The text row starts with the substance name, so the text for value column c is at c + 1.
      EXPECT_EQ(channels->SSTableRender.Rows[1][c + 1], "1") << shift;
    }
    auto ave = computeOCRAveLikePlotRender(a, p, a.OCR, true);
    ASSERT_TRUE(ave) << shift << ": " << ave.error().text;
    for (std::size_t g = 0; g < 2; ++g) {
      // The averages table has three value columns for each group, and the first of them, at 3 *
      // g, holds the mean. Every channel reads 1 at the basis, so the mean of a group does too.
      EXPECT_NEAR(*ave->SSTableRender.Values[1][3 * g], 1, 1e-12) << "shift " << shift << ", group " << g;
      // Bar data is indexed by group first and then by period, so [g][1] is the first test, the
      // same period as table row 1.
      EXPECT_NEAR(ave->GroupedBarPlotRender.Data[g][1], 1, 1e-12) << "shift " << shift << ", group " << g;
    }
  }
}

TEST(FractionalChangeRenders, UnusedChannelsTakeNoPart) {
  // Channel 8 unused and entered with flow 0: its OCR and PSR are all zero.
  intr::OCRAnalysis a = ocrAnalysis();
  intr::PSRAnalysis s = psrAnalysis();
  // Applies the same change to both experiments. Channel index 7 also has to leave the second
  // replicate group, which would otherwise still include it.
  for (intr::ExpInfo* info : {&a.ExpInfo, &s.ExpInfo}) {
    info->Groups.Unused.Channels = {7};
    info->MaskedGroups.Replicates[1].Channels = {5, 6};
  }
  // With zeros throughout, the basis of this channel would be 0, so dividing by it has to be
  // avoided by leaving the channel out.
  std::fill(a.OCR[7].begin(), a.OCR[7].end(), 0.0);
  std::fill(s.PSR[7].begin(), s.PSR[7].end(), 0.0);
  intr::Plot p = plot();
  p.BarPlot.XTickLabelWrapWidth = 10;
  // The four results are computed before the loop starts, so a failure in one does not keep the
  // others from being checked.
  for (auto r : {computeOCRLikePlotRender(a, p, a.OCR, true), computeOCRAveLikePlotRender(a, p, a.OCR, true),
                 computePSRLikePlotRender(s, p, s.PSR, true), computePSRAveLikePlotRender(s, p, s.PSR, true)})
    EXPECT_TRUE(r) << r.error().text;
  auto channels = computeOCRLikePlotRender(a, p, a.OCR, true);
  ASSERT_TRUE(channels);
  EXPECT_TRUE(channels->Channels[7].empty());
  EXPECT_EQ(channels->SSTableRender.Headers.size(), 6u);  // "Substance" and five channels with tissue
  auto psr = computePSRLikePlotRender(s, p, s.PSR, true);
  ASSERT_TRUE(psr);
  EXPECT_TRUE(psr->Channels[7].empty());
}

TEST(TimeSeriesRenders, ConcentrationAndPSRRenders) {
  intr::PSRAnalysis s = psrAnalysis();
  intr::Plot p = plot();
  p.XShift = 3;
  p.ShowTissueUnit = true;
  auto conc = computeConcLikePlotRender(s, p, s.Conc);
  ASSERT_TRUE(conc) << conc.error().text;
  EXPECT_EQ(conc->Times.front(), 3);
  // The last time is 55 and the shift adds 3. No point is dropped from the axis.
  EXPECT_EQ(conc->Times.back(), 58);
  EXPECT_EQ(conc->YLabel, "OCR");  // the concentration keeps its label as typed
  // The concentration render has no steady-state table, so its rows are null and not merely empty.
  EXPECT_TRUE(conc->SSTableRender.Rows.isNull());
  EXPECT_EQ(conc->Headers.back(), "Final");
  auto psr = computePSRLikePlotRender(s, p, s.PSR, false);
  ASSERT_TRUE(psr);
  // The PSR render adds the tissue unit to the typed label, and the label is "OCR" only because
  // plot() sets it for all renders.
  EXPECT_EQ(psr->YLabel, "OCR, nmol/min/100 islets");

  // New times beside old values (a PSR analysis that failed part-way).
  s.ConcTimes.push_back(60);
  EXPECT_EQ(computePSRLikePlotRender(s, p, s.PSR, false).error().text,
            "compute channels: channel 1: number of values (12) \u2260 number of times (13)");
  EXPECT_EQ(computeConcLikePlotRender(s, p, s.Conc).error().text,
            "compute channels: channel 1: number of values (12) \u2260 number of times (13)");
}

TEST(TimeSeriesRenders, FailuresNameTheStep) {
  const intr::OCRAnalysis a = ocrAnalysis();
  const intr::PSRAnalysis s = psrAnalysis();
  intr::Plot p = plot();
  EXPECT_EQ(computeOCRLikePlotRender(intr::OCRAnalysis{}, p, {}, false).error().text,
            "compute channels: number of channels (0) < 1");
  EXPECT_EQ(computePSRLikePlotRender(intr::PSRAnalysis{}, p, {}, true).error().text,
            "compute channels: number of channels (0) < 1");

  // A wrap width of 0 passes the editor but not the wrapping of line names. All four renders reach
  // that step before they compute limits or tables.
  p.Legend.WrapWidth = 0;
  const std::string wrap = "compute wrapped line names: wrap string: width (0) < 1";
  EXPECT_EQ(computeLifetimeLikePlotRender(a, p, a.Lifetime).error().text, wrap);
  EXPECT_EQ(computeOCRLikePlotRender(a, p, a.OCR, true).error().text, wrap);
  EXPECT_EQ(computeConcLikePlotRender(s, p, s.Conc).error().text, wrap);
  EXPECT_EQ(computePSRLikePlotRender(s, p, s.PSR, false).error().text, wrap);

  p = plot();
  // With every line hidden there is nothing to derive automatic y limits from. p is rebuilt before
  // each scenario so that the previous fault does not hide the new one.
  p.Line.Visibilities.assign(8, false);
  EXPECT_EQ(computeLifetimeLikePlotRender(a, p, a.Lifetime).error().text,
            "compute y limits: number of times (0) < 1");
  EXPECT_EQ(computeOCRLikePlotRender(a, p, a.OCR, false).error().text, "compute y limits: number of times (0) < 1");
  EXPECT_EQ(computeConcLikePlotRender(s, p, s.Conc).error().text,
            "compute y limits: number of visible channels (0) < 1");

  p = plot();
  // The bottom limit lies above the top one, and the fault comes to light only when the y limits
  // are computed for that range.
  p.Axis.XLimits = {50, 10};
  EXPECT_EQ(computeOCRLikePlotRender(a, p, a.OCR, false).error().text, "compute y limits: bad x limits");
  p = plot();
  p.Figure.DPI = 10;  // settings that bypassed validation are still checked
  EXPECT_EQ(computeOCRLikePlotRender(a, p, a.OCR, false).error().text, "Figure DPI: input \"10\" \u2264 20");

  intr::OCRAnalysis early = a;
  // The baseline ends at KCN minus the 15 minutes of tests, here 17 - 15 = 2, and a table value
  // needs the seven points that end there. The call uses a new plot() because p still carries the
  // bad DPI.
  early.KCN = {17, 17};  // the baseline ends at point 2: no seven points before it
  EXPECT_EQ(computeOCRLikePlotRender(early, plot(), early.OCR, false).error().text,
            "compute steady state table: index - 6 (2) < 6");
}

TEST(TimeSeriesRenders, EntryPointsStoreTheSettingsEvenWhenTheRenderFails) {
  prof::Experiment p;
  intr::Experiment ir;
  ir.OCR = ocrAnalysis();
  // A reference into p, so the edits below reach the experiment that is passed to the entry point.
  auto& typed = p.OCR.Plots.OCR;
  // Blank number texts are rejected by the editor, so each numeric field it converts has to be
  // filled. The axis limits and the bar value format may stay blank, as they then mean automatic
  // and simple.
  typed.Figure = {"9", "5", "100"};
  typed.Axis.AxisFontSize = typed.Axis.TickFontSize = "10";
  typed.Axis.XTickInterval = "10";
  typed.Header.FontSize = typed.Line.LineSize = typed.Line.MarkerSize = typed.Legend.FontSize = "1";
  typed.Legend.WrapWidth = "20";
  typed.XShift = "2";
  // The editor accepts 0 but the render wants at least 1. This gets the call past the conversion,
  // which stores the settings, and makes it fail afterwards.
  typed.SmoothingAmount = "0";
  typed.BarPlot.BarValueLocation = "top";
  typed.BarPlot.XTickLabelWrapWidth = "5";
  EXPECT_EQ(ComputeOCRPlot(p, ir).error().text, "compute channels: Smoothing Amount: input \"0\" < 1");
  EXPECT_EQ(ir.OCR.Plots.OCR.XShift, 2);
  EXPECT_EQ(ir.OCR.Plots.OCR.SmoothingAmount, 0);
  typed.SmoothingAmount = "3";
  ASSERT_TRUE(ComputeOCRPlot(p, ir));
  // The fractional change plot has typed settings of its own, which are still blank, so its
  // conversion stops at the first field.
  EXPECT_TRUE(ComputeOCRFCPlot(p, ir).error().text.starts_with("Figure: Width: input \"\""));
}

// ------------------------------------------------------------- averages

intr::OCRAnalysis withGroups(intr::MaskedGroups groups) {
  intr::OCRAnalysis a = ocrAnalysis();
  a.ExpInfo.MaskedGroups = std::move(groups);
  return a;
}

TEST(AverageRenders, O2AverageNoTissueLines) {
  intr::MaskedGroups g;
  g.Replicates = {{"Ctrl", {0, 1}}, {"", {4, 5}}};
  g.NoTissue.Channels = {3, 7};
  // Pooling merges the no-tissue channels into one line. Without it the front and back sides get a
  // line each, and a side without a channel gets none: with only channel index 1, there is no back
  // line.
  const struct {
    bool pooled;
    std::vector<int64_t> noTissue;
    std::vector<std::string> names, colorNames;
  } cases[] = {
      {true, {3, 7}, {"Ctrl (1, 2)", "Group 2 (5, 6)", "No-Tissue (4, 8)"}, {"Ctrl", "Replicate Group 2", "No-Tissue"}},
      {false,
       {3, 7},
       {"Ctrl (1, 2)", "Group 2 (5, 6)", "No-Tissue Front (4)", "No-Tissue Back (8)"},
       {"Ctrl", "Replicate Group 2", "No-Tissue Front", "No-Tissue Back"}},
      {false, {1}, {"Ctrl (1, 2)", "Group 2 (5, 6)", "No-Tissue Front (2)"}, {"Ctrl", "Replicate Group 2", "No-Tissue Front"}},
  };
  for (const auto& c : cases) {
    g.PoolNoTissueForBC = c.pooled;
    g.NoTissue.Channels = c.noTissue;
    const intr::OCRAnalysis a = withGroups(g);
    intr::Plot p = plot();
    p.ShowErrorBar = true;
    p.BarPlot.XTickLabelWrapWidth = 10;
    auto r = computeO2AveLikePlotRender(a, p, a.O2);
    ASSERT_TRUE(r) << r.error().text;
    // Line names list the member channels, counted from 1, while the colour names leave them out.
    // An unnamed group also reads differently in the two: "Group 2 (5, 6)" and "Replicate Group
    // 2".
    EXPECT_EQ(r->LineNames.vec(), c.names);
    EXPECT_EQ(r->ColorLineNames.vec(), c.colorNames);
    ASSERT_EQ(r->Channels.size(), c.names.size());
    EXPECT_EQ(r->ErrorBars.size(), c.names.size());
    // The last line averages the no-tissue channels of its side.
    const auto& last = c.noTissue.size() == 1 || c.pooled ? c.noTissue : std::vector<int64_t>{7};
    EXPECT_EQ(r->Channels.back(), common::AverageSelectedFloat64Slices(a.O2, last));
    // The table and the bars name the replicate groups only; the bars include the final.
    EXPECT_EQ(r->SSTableRender.Headers[1], "Ctrl (1, 2)");
    EXPECT_EQ(r->GroupedBarPlotRender.GroupNames.vec(), (std::vector<std::string>{"Ctrl (1, 2)", "Group 2 (5, 6)"}));
    // The baseline, two tests and the final period. The OCR averages below have three categories
    // because their bars leave the final out.
    EXPECT_EQ(r->GroupedBarPlotRender.Categories.size(), 4u);
    EXPECT_EQ(r->GroupedBarPlotRender.Colors.size(), c.names.size());
  }
  // A selection shorter than the groups leaves groups without a line.
  g.PoolNoTissueForBC = true;
  const intr::OCRAnalysis a = withGroups(g);
  intr::Plot p = plot();
  // One filter list for two replicate groups. The lists are matched to the groups by position, so
  // the second group would have no selection.
  p.Filtered = {{true, true}};
  EXPECT_EQ(computeO2AveLikePlotRender(a, p, a.O2).error().text,
            "compute line names without no-tissue group(s): number of channel selection group filters (1) \u2260 "
            "number of line names (2)");
  g.Replicates.clear();
  const intr::OCRAnalysis none = withGroups(g);
  EXPECT_EQ(computeO2AveLikePlotRender(none, plot(), none.O2).error().text,
            "compute line names without no-tissue group(s): number of group names (0) < 1");
  // These groups are still empty, yet the channel count is what gets reported, so that check runs
  // before the line names are built.
  EXPECT_EQ(computeO2AveLikePlotRender(none, plot(), Channels(7, {1.0})).error().text,
            "compute channels: number of O2 channels (7) \u2260 8");
}

TEST(AverageRenders, OCRAverageLinesTablesAndBars) {
  intr::MaskedGroups g;
  g.NoTissue.Channels = {0, 4};
  g.Replicates = {{"A", {1, 2, 3}}, {"", {5, 6, 7}}, {"Empty", {0}}};
  intr::OCRAnalysis a = withGroups(g);
  // Channel 0 is the sole member of the group "Empty", so clearing it leaves a group without data.
  // Its line is kept, named "Empty ()" with no values, so that names, lines and bars stay aligned
  // by index.
  a.OCR[0].clear();
  intr::Plot p = plot();
  p.ShowTissueUnit = true;
  p.BarPlot.YLabel = "SS OCR";
  p.BarPlot.XTickLabelWrapWidth = 10;

  auto r = computeOCRAveLikePlotRender(a, p, a.OCR, false);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(r->ErrorBars.empty());
  // With error bars off the list is empty but not null, which is encoded as [] and not as null.
  EXPECT_FALSE(r->ErrorBars.isNull());
  EXPECT_EQ(r->ColorLineNames.vec(), (std::vector<std::string>{"A", "Group 2", "Empty"}));
  EXPECT_EQ(r->LineNames.vec(), (std::vector<std::string>{"A (2, 3, 4)", "Group 2 (6, 7, 8)", "Empty ()"}));
  EXPECT_EQ(r->Channels[0], common::AverageSelectedFloat64Slices(a.OCR, {1, 2, 3}));
  EXPECT_TRUE(r->Channels[2].empty());
  EXPECT_EQ(r->YLabel, "OCR, nmol/min/100 islets");
  EXPECT_EQ(r->GroupedBarPlotRender.YLabel, "SS OCR, nmol/min/100 islets");
  EXPECT_EQ(r->GroupedBarPlotRender.Categories.size(), 3u);  // no final
  // Three columns for each of the three groups plus two more, 11 in all.
  EXPECT_EQ(r->SSTableRender.Headers.size(), 3u * 3 + 2);
  EXPECT_FALSE(r->CustomAvePtsRenderOptional);

  // Error bars on: one list per line, [] for the line without data.
  p.ShowErrorBar = true;
  r = computeOCRAveLikePlotRender(a, p, a.OCR, false);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->ErrorBars.size(), 3u);
  EXPECT_EQ(r->ErrorBars[0].size(), 40u);
  EXPECT_TRUE(r->ErrorBars[2].empty());

  // The fractional change average: no unit on the bars.
  r = computeOCRAveLikePlotRender(a, p, a.OCR, true);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->YLabel, "OCR, nmol/min/100 islets");
  // A ratio to the basis has no unit, so the bar label stays as typed although the tissue unit is
  // switched on.
  EXPECT_EQ(r->GroupedBarPlotRender.YLabel, "SS OCR");

  // User-selected windows: a table and bars of their own; none without a window.
  p.CustomAvePtsOptional = intr::CustomAvePts{};
  // The record is present but holds no windows, which counts as having nothing to draw.
  EXPECT_FALSE(computeOCRAveLikePlotRender(a, p, a.OCR, false)->CustomAvePtsRenderOptional);
  p.CustomAvePtsOptional->Windows = {{"Stim", 0, 4}, {"", 10, 14}};
  p.CustomAvePtsOptional->BarPlot.YLabel = "Window OCR";
  p.CustomAvePtsOptional->BarPlot.XTickLabelWrapWidth = 20;
  r = computeOCRAveLikePlotRender(a, p, a.OCR, false);
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_TRUE(r->CustomAvePtsRenderOptional);
  // Refers into r, so r must not be assigned again while custom is in use.
  const auto& custom = *r->CustomAvePtsRenderOptional;
  EXPECT_EQ(custom.SSTableRender.Rows.size(), 2u);
  EXPECT_EQ(custom.SSTableRender.Rows[1][0], "Row 2");
  // A named window shows its name above its range; an unnamed one shows the range alone, while the
  // table calls the same window "Row 2".
  EXPECT_EQ(custom.GroupedBarPlotRender.Categories.vec(), (std::vector<std::string>{"Stim\n[0, 4]", "[10, 14]"}));
  EXPECT_EQ(custom.GroupedBarPlotRender.YLabel, "Window OCR, nmol/min/100 islets");
  EXPECT_EQ(custom.GroupedBarPlotRender.GroupNames, r->LineNames);

  // Windows off the time axis are refused by the table before the bars read anything.
  p.CustomAvePtsOptional->Windows = {{"", INT64_MIN, INT64_MAX}};
  EXPECT_TRUE(computeOCRAveLikePlotRender(a, p, a.OCR, false)
                  .error()
                  .text.starts_with("compute user-selected time window table: Average Point Windows: row 1: "));

  // A selection that keeps no channel of a group.
  p = plot();
  // The outer lists follow the replicate groups and the inner ones the channels of each group. The
  // first group keeps none of its three channels, which is an error here, unlike a group whose
  // channels merely have no data.
  p.Filtered = {{false, false, false}, {true, true, true}, {true}};
  EXPECT_EQ(computeOCRAveLikePlotRender(a, p, a.OCR, false).error().text,
            "compute channels: replicate group 1: number of selected channels (0) < 1");
  g.Replicates.clear();
  const intr::OCRAnalysis none = withGroups(g);
  EXPECT_EQ(computeOCRAveLikePlotRender(none, plot(), none.OCR, false).error().text,
            "compute times: number of channels (0) < 1");
}

TEST(AverageRenders, PSRAverageIgnoresSmoothingAndSaysSo) {
  intr::PSRAnalysis s = psrAnalysis();
  intr::Plot p = plot();
  // The other renders refuse 0, but the PSR average does not smooth and so does not check the
  // amount.
  p.SmoothingAmount = 0;
  p.Legend.ShowDescription = true;
  p.Legend.WrapWidth = 200;
  auto r = computePSRAveLikePlotRender(s, p, s.PSR, false);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->Channels[0], common::AverageSelectedFloat64Slices(s.PSR, {1, 2, 3}));
  // The legend states the smoothing applied, not the one typed.
  EXPECT_NE(r->LegendDescription.find("\nSmoothing: 1\n"), std::string::npos) << r->LegendDescription;
  EXPECT_TRUE(r->SSTableRender.Rows.isNull());
  EXPECT_TRUE(r->GroupedBarPlotRender.Data.isNull());
  r = computePSRAveLikePlotRender(s, p, s.PSR, true);
  ASSERT_TRUE(r) << r.error().text;
  // The expected values come from the unsmoothed PSR, and the fractional change is taken per
  // channel before the group is averaged.
  auto fc = computePSRFractionalChange(s.ConcTimes, s.PSR, s.ExpInfo.MaskedGroups, {}, s.SteadyStateWindows, false);
  EXPECT_EQ(r->Channels[1], common::AverageSelectedFloat64Slices(*fc, {5, 6, 7}));
  s.ExpInfo.MaskedGroups.Replicates.clear();
  EXPECT_EQ(computePSRAveLikePlotRender(s, p, s.PSR, false).error().text, "compute times: number of channels (0) < 1");
}

TEST(CombinedRenders, BottomFollowsTheTopTimeRange) {
  prof::Experiment p;
  intr::Experiment ir;
  ir.OCR = ocrAnalysis();
  ir.PSR = psrAnalysis();
  // Fills the texts that the editor would reject when blank. Each half of a combined plot is
  // converted on its own, so both need it.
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
  auto& cp = p.Combined.Plots.OCRAndPSR;
  typed(cp.Top);
  typed(cp.Bottom);
  cp.Top.Header.FontSize = "14";
  // The top limits are blank, that is automatic, and they replace these typed ones, so the
  // bottom's limits come out unset.
  cp.Bottom.Axis.XLimits = {"0", "50"};
  auto r = ComputeOCRAndPSRPlot(p, ir);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->Bottom.XLimits, intr::AxisLimits{});
  EXPECT_EQ(r->Bottom.HeaderFontSize, 14);
  EXPECT_FALSE(r->Bottom.SSTableRender.Rows.isNull());
  // In the combined plot the OCR axis starts at 0, while the same data rendered alone starts at
  // -15.
  EXPECT_EQ(r->Top.Times.front(), 0);

  // The copied limits stay stored even when the bottom half fails.
  cp.Top.Axis.XLimits = {"5", "40"};
  // The bottom passes conversion and fails in the render. By then the top's limits have been
  // copied into the stored bottom settings, which is what the last check of this pair reads.
  cp.Bottom.SmoothingAmount = "0";
  EXPECT_EQ(ComputeOCRAndPSRPlot(p, ir).error().text, "compute channels: Smoothing Amount: input \"0\" < 1");
  EXPECT_EQ(ir.Combined.Plots.OCRAndPSR.Bottom.Axis.XLimits, (intr::AxisLimits{5, 40}));

  // Goes through pointers to members so that the same typed settings can be put into the other
  // three combined plots.
  for (prof::CombinedPlot prof::CombinedPlots::*field : {&prof::CombinedPlots::OCRAveAndPSRAve, &prof::CombinedPlots::OCRFCAndPSRFC,
                      &prof::CombinedPlots::OCRFCAveAndPSRFCAve}) {
    typed((p.Combined.Plots.*field).Top);
    typed((p.Combined.Plots.*field).Bottom);
  }
  auto ave = ComputeOCRAveAndPSRAvePlot(p, ir);
  ASSERT_TRUE(ave) << ave.error().text;
  EXPECT_EQ(ave->Bottom.LineNames[0], "Ctrl (2, 3, 4)");
  auto fc = ComputeOCRFCAndPSRFCPlot(p, ir);
  ASSERT_TRUE(fc) << fc.error().text;
  EXPECT_TRUE(fc->Top.Channels[0].empty() && fc->Bottom.Channels[0].empty());  // fractional change in both halves
  ASSERT_TRUE(ComputeOCRFCAveAndPSRFCAvePlot(p, ir));

  // The bottom smoothing in cp is still "0", but the message is about the channels: their number
  // is checked before the smoothing amount.
  ir.PSR = intr::PSRAnalysis{};
  EXPECT_EQ(ComputeOCRAndPSRPlot(p, ir).error().text, "compute channels: number of channels (0) < 1");
  EXPECT_EQ(ComputeOCRAveAndPSRAvePlot(p, ir).error().text, "compute channels: number of channels (0) < 1");
  // The conversion of both halves comes before any rendering, so this message appears although the
  // PSR data is still empty. Conversion errors name the half they come from; the render errors
  // above do not.
  cp.Bottom.Figure.Width = "0";
  EXPECT_EQ(ComputeOCRAndPSRPlot(p, ir).error().text, "compute bottom editor: Figure: Width: input \"0\" < 1");
}

}  // namespace
