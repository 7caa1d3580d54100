/*
 * Builds what the OCR plots draw from an analysis that ComputeOCRAnalysis has already stored in
 * ir.OCR. Each public function at the end converts one plot's settings through editPlot, then
 * hands them with one set of channels to one of four shared builders: lifetime-like, per-channel,
 * OCR averages or O2 averages. A builder smooths the channels first, then works out times, lines,
 * marks, labels and tables on the render it returns. The order matters, because later steps read
 * fields of the render that earlier ones filled. The O2 averages differ from the OCR ones in
 * having extra no-tissue lines.
 */
#include "calc/compute_ocr_plot.hpp"

#include <fmt/format.h>

#include "calc/ave_plot_tables.hpp"
#include "calc/compute_ocr_analysis.hpp"
#include "calc/compute_plot_editor.hpp"
#include "calc/compute_steady_state_table.hpp"
#include "calc/utils.hpp"

namespace calc {

using common::Fail;
using common::Wrap;

// Serves both the lifetime and the delta lifetime plot, which differ only in the channels passed
// in. The channels must be in the render before the times, since the times are computed from them,
// and the headers in turn are placed from the times.
common::Result<intr::PlotRender> computeLifetimeLikePlotRender(const intr::OCRAnalysis& analysis,
                                                               const intr::Plot& plot, const Channels& lifetime) {
  intr::PlotRender r;
  auto channels = smoothChannels(lifetime, plot.SmoothingAmount);
  if (!channels) return Fail(Wrap("compute channels", channels.error()));
  r.Channels = std::move(*channels);

  auto times = computeRenderLifetimeTimes(r.Channels, plot.XShift,
                                          computeRenderVisibilities(plot.Line.Visibilities, r.Channels.size()));
  if (!times) return Fail(Wrap("compute times", times.error()));
  r.Times = std::move(*times);

  if (auto s = fillChannelPlotLines(r, plot, analysis.ExpInfo.MaskedGroups); !s) return Fail(s.error());

  // The lifetime plots mark the KCN time only, wherever the curves are shifted.
  r.VLines = computeRenderLifetimeVLines(analysis.KCN, plot.ShowBackProtocol);
  auto headers = computeRenderLifetimeHeadersAndXPositions(r.Times, analysis.KCN, plot.ShowBackProtocol);
  r.Headers = std::move(headers.headers);
  r.HeaderXPositions = std::move(headers.positions);

  auto legend = computeRenderLegendDescription(analysis.ExpInfo.Channels, analysis.LifetimeFileName, plot);
  if (!legend) return Fail(Wrap("compute legend description", legend.error()));
  r.LegendDescription = std::move(*legend);

  // Runs last because it is given the render as a whole, with lines, headers and legend already in
  // place.
  if (auto c = computeRenderCopyEditor(r, plot); !c) return Fail(c.error());
  return r;
}

// Draws one line per channel and serves O2, OCR and, with isFC, the fractional change. The
// steady-state table comes last because it reads the channels, times and line names set by the
// steps before it.
common::Result<intr::PlotRender> computeOCRLikePlotRender(const intr::OCRAnalysis& analysis, const intr::Plot& plot,
                                                          const Channels& ocr, bool isFC) {
  const intr::ExpInfo& info = analysis.ExpInfo;
  intr::PlotRender r;
  auto channels = smoothChannels(ocr, plot.SmoothingAmount);
  if (!channels) return Fail(Wrap("compute channels", channels.error()));
  // Smoothing comes first, so the steady-state average that the values are divided by is also
  // taken from smoothed data. No-tissue and unused channels come back empty but keep their
  // position.
  if (isFC) {
    // The fractional change of the smoothed values.
    auto fc = computeOCRFractionalChange(*channels, info.Protocols, info.MaskedGroups, info.Groups.Unused.Channels,
                                         analysis.KCN, plot.ShowBackProtocol, plot.XShift);
    if (!fc) return Fail(Wrap("compute fractional change", fc.error()));
    channels = std::move(fc);
  }
  r.Channels = std::move(*channels);

  auto times = computeRenderOCRTimes(r.Channels, plot.XShift,
                                     computeRenderVisibilities(plot.Line.Visibilities, r.Channels.size()),
                                     info.Protocols, analysis.KCN, plot.ShowBackProtocol);
  if (!times) return Fail(Wrap("compute times", times.error()));
  r.Times = std::move(*times);

  if (auto s = fillChannelPlotLines(r, plot, info.MaskedGroups); !s) return Fail(s.error());

  if (auto m = fillProtocolPlotMarks(r, plot, info, analysis.LifetimeFileName); !m) return Fail(m.error());

  // The label is built from the one already in the render, so this has to follow the steps that
  // fill it.
  auto label = computeRenderOCRYLabel(r.YLabel, info.Channels, plot.ShowTissueUnit);
  if (!label) return Fail(Wrap("compute y label", label.error()));
  r.YLabel = std::move(*label);

  auto table = computeOCRSSTable(r.Channels, r.Times, r.LineNames, info.Protocols, plot.ShowBackProtocol);
  if (!table) return Fail(Wrap("compute steady state table", table.error()));
  r.SSTableRender = std::move(*table);
  return r;
}

// ------------------------------------------------------------- averages


common::Result<intr::PlotRender> computeOCRAveLikePlotRender(const intr::OCRAnalysis& analysis,
                                                             const intr::Plot& plot, const Channels& ocr, bool isFC) {
  const intr::ExpInfo& info = analysis.ExpInfo;
  const intr::MaskedGroups& groups = info.MaskedGroups;
  auto processed = smoothChannels(ocr, plot.SmoothingAmount);
  if (!processed) return Fail(Wrap("compute channels", processed.error()));
  // Each channel is divided by its own steady level before the group is averaged. Averaging first
  // would let channels with a high OCR weigh more than the others.
  if (isFC) {
    auto fc = computeOCRFractionalChange(*processed, info.Protocols, groups, info.Groups.Unused.Channels,
                                         analysis.KCN, plot.ShowBackProtocol, plot.XShift);
    if (!fc) return Fail(Wrap("compute fractional change", fc.error()));
    processed = std::move(fc);
  }

  intr::PlotRender r;
  auto ave = computeRenderAveChannels(*processed, groups, plot.Filtered, plot.ShowErrorBar);
  if (!ave) return Fail(Wrap("compute channels", ave.error()));
  r.Channels = std::move(ave->averages);
  r.ErrorBars = std::move(ave->errBars);

  // Visibilities are counted after averaging, so there is one per group line and not one per
  // channel.
  r.Visibilities = computeRenderVisibilities(plot.Line.Visibilities, r.Channels.size());
  auto times = computeRenderOCRTimes(r.Channels, plot.XShift, r.Visibilities, info.Protocols, analysis.KCN,
                                     plot.ShowBackProtocol);
  if (!times) return Fail(Wrap("compute times", times.error()));
  r.Times = std::move(*times);

  r.ColorLineNames = computeDefaultAveLineNames(groups);
  // The names are worked out from the input channels, not from processed, where the fractional
  // change has emptied the no-tissue and unused ones.
  auto names = computeRenderAveLineNames(ocr, r.ColorLineNames, plot.Filtered, groups);
  if (!names) return Fail(Wrap("compute line names", names.error()));
  if (auto s = fillNamedPlotLines(r, plot, std::move(*names)); !s) return Fail(s.error());
  if (auto m = fillProtocolPlotMarks(r, plot, info, analysis.LifetimeFileName); !m) return Fail(m.error());
  auto label = computeRenderOCRYLabel(r.YLabel, info.Channels, plot.ShowTissueUnit);
  if (!label) return Fail(Wrap("compute y label", label.error()));
  r.YLabel = std::move(*label);

  if (auto t = addSteadyStateTableAndBars(r, plot, *processed, r.LineNames, groups, info.Protocols, false); !t)
    return Fail(t.error());
  // The bar plot has a y label of its own, which is converted in the same way as the main one. It
  // is read back from the render, so this must follow the call that fills the bars. For the
  // fractional change it stays as that call left it.
  if (!isFC) {
    auto barLabel = computeRenderOCRYLabel(r.GroupedBarPlotRender.YLabel, info.Channels, plot.ShowTissueUnit);
    if (!barLabel) return Fail(Wrap("compute steady state bar plot y label", barLabel.error()));
    r.GroupedBarPlotRender.YLabel = std::move(*barLabel);
  }

  if (auto c = addCustomAvePts(r, plot, *processed, r.LineNames, groups); !c) return Fail(c.error());
  // The custom averages are optional, so their presence is checked before the bar label inside
  // them is touched.
  if (!isFC && r.CustomAvePtsRenderOptional) {
    auto& bars2 = r.CustomAvePtsRenderOptional->GroupedBarPlotRender;
    auto barLabel = computeRenderOCRYLabel(bars2.YLabel, info.Channels, plot.ShowTissueUnit);
    if (!barLabel) return Fail(Wrap("compute user selected time window bar plot y label", barLabel.error()));
    bars2.YLabel = std::move(*barLabel);
  }
  return r;
}

namespace {

// A position outside 0 to 7 is on neither side, so channelsOn drops it from both lists.
bool onFront(int64_t c) { return c >= 0 && c <= 3; }
bool onBack(int64_t c) { return c >= 4 && c <= 7; }

// Keeps the order of the input list, so the channels of a side appear as they do in the group.
std::vector<int64_t> channelsOn(const std::vector<int64_t>& channels, bool (*side)(int64_t)) {
  std::vector<int64_t> out;
  for (int64_t c : channels)
    if (side(c)) out.push_back(c);
  return out;
}

// The no-tissue lines: one of every no-tissue channel when they are pooled,
// else a front and a back line, each only where the side has a channel.
struct NoTissueLine {
  const char* name;  // line name
  const char* side;  // for messages; null when pooled
  std::vector<int64_t> channels;
};

// The averages, the default names and the rendered names all get their no-tissue lines from here,
// which keeps these in the same order and number. Unpooled channels 3 and 7 give a front and a
// back line; 2 and 3 give a front line only; an empty group gives none.
std::vector<NoTissueLine> noTissueLines(const intr::MaskedGroups& groups) {
  const auto& nt = groups.NoTissue.Channels;
  if (nt.empty()) return {};
  if (groups.PoolNoTissueForBC) return {{"No-Tissue", nullptr, nt}};
  std::vector<NoTissueLine> out;
  if (auto front = channelsOn(nt, onFront); !front.empty()) out.push_back({"No-Tissue Front", "front", front});
  if (auto back = channelsOn(nt, onBack); !back.empty()) out.push_back({"No-Tissue Back", "back", back});
  return out;
}

}  // namespace

// Gives one average per replicate group, followed by the no-tissue lines. The selections apply to
// the replicate groups only; no-tissue channels are averaged in full.
common::Result<O2AveChannels> computeRenderO2AveChannels(const Channels& o2, const intr::MaskedGroups& groups,
                                                         const ChannelSelections& groupChannelSelections,
                                                         bool showErrorBar) {
  if (o2.size() != 8) return Fail(fmt::format("number of O2 channels ({}) \u2260 8", o2.size()));
  O2AveChannels out;
  // Averages and error bars are added together, so with error bars on, both lists have the same
  // length and order. With them off, errBars stays empty.
  auto add = [&](const std::vector<int64_t>& channels) -> common::Result<> {
    auto ave = computeGroupChannelsAverageWithOptionalStderr(o2, channels, showErrorBar);
    if (!ave) return Fail(ave.error());
    out.averages.push_back(std::move(ave->average));
    if (showErrorBar) out.errBars.push_back(std::move(ave->errBars));  // [] for a line without data
    return {};
  };

  // With a selection only the groups it covers get a line.
  const auto& reps = groups.Replicates;
  const std::size_t count =
      groupChannelSelections.empty() ? reps.size() : std::min(reps.size(), groupChannelSelections.size());
  for (std::size_t g = 0; g < count; ++g) {
    std::vector<int64_t> channels;
    if (groupChannelSelections.empty()) {
      channels = reps[g].Channels;
    } else {
      // Flags pair with the group's channels by position: channels 0, 1 and 4 with the flags true,
      // false, true leave 0 and 4. Channels beyond the last flag are left out. A group with no
      // flag set still adds its line, so later lines keep their index.
      const auto& flags = groupChannelSelections[g];
      for (std::size_t i = 0; i < std::min(reps[g].Channels.size(), flags.size()); ++i)
        if (flags[i]) channels.push_back(reps[g].Channels[i]);
    }
    if (auto r = add(channels); !r) return Fail(Wrap(fmt::format("replicate group {}", g + 1), r.error()));
  }
  for (const auto& line : noTissueLines(groups)) {
    if (auto r = add(line.channels); !r)
      return Fail(Wrap(line.side ? fmt::format("no-tissue group {}", line.side) : "no-tissue group", r.error()));
  }
  return out;
}

// An unnamed group is numbered by its position, not by how many unnamed ones came before: after a
// named first group, the second becomes "Replicate Group 2".
Names computeDefaultO2AveLineNames(const intr::MaskedGroups& groups) {
  Names out;
  for (std::size_t g = 0; g < groups.Replicates.size(); ++g)
    out.push_back(groups.Replicates[g].Name.empty() ? fmt::format("Replicate Group {}", g + 1)
                                                    : groups.Replicates[g].Name);
  for (const auto& line : noTissueLines(groups)) out.push_back(line.name);
  return out;
}

// lineNames must hold the replicate names alone, because the no-tissue names are added here, after
// them and in the order in which computeRenderO2AveChannels adds its lines. Without a replicate
// group the call fails, even if there are no-tissue channels to draw.
common::Result<Names> computeRenderO2AveLineNames(const Channels& channels, const Names& lineNames,
                                                  const ChannelSelections& filtered,
                                                  const intr::MaskedGroups& groups) {
  if (lineNames.empty()) return Fail(errNoGroupNames);
  auto names = associateGroupNames(channels, lineNames, filtered, groups);
  if (!names) return Fail(names.error());
  for (const auto& line : noTissueLines(groups)) names->push_back(associateGroupName(channels, line.name, line.channels));
  return names;
}

// Keeps two sets of names. The lines are named with the no-tissue groups included, while the
// steady-state table, the bars and the custom averages use the replicate groups only.
common::Result<intr::PlotRender> computeO2AveLikePlotRender(const intr::OCRAnalysis& analysis, const intr::Plot& plot,
                                                            const Channels& o2) {
  const intr::ExpInfo& info = analysis.ExpInfo;
  const intr::MaskedGroups& groups = info.MaskedGroups;
  auto processed = smoothChannels(o2, plot.SmoothingAmount);
  if (!processed) return Fail(Wrap("compute channels", processed.error()));

  intr::PlotRender r;
  auto ave = computeRenderO2AveChannels(*processed, groups, plot.Filtered, plot.ShowErrorBar);
  if (!ave) return Fail(Wrap("compute channels", ave.error()));
  r.Channels = std::move(ave->averages);
  r.ErrorBars = std::move(ave->errBars);

  r.Visibilities = computeRenderVisibilities(plot.Line.Visibilities, r.Channels.size());
  auto times = computeRenderOCRTimes(r.Channels, plot.XShift, r.Visibilities, info.Protocols, analysis.KCN,
                                     plot.ShowBackProtocol);
  if (!times) return Fail(Wrap("compute times", times.error()));
  r.Times = std::move(*times);

  // The replicate groups alone name the table's columns and the bars.
  const Names colorNamesWithoutNoTissue = computeDefaultAveLineNames(groups);
  auto namesWithout = computeRenderAveLineNames(o2, colorNamesWithoutNoTissue, plot.Filtered, groups);
  if (!namesWithout) return Fail(Wrap("compute line names without no-tissue group(s)", namesWithout.error()));
  auto wrappedWithout = computeRenderWrappedLineNames(*namesWithout, plot.Legend.WrapWidth);
  if (!wrappedWithout)
    return Fail(Wrap("compute wrapped line names without no-tissue group(s)", wrappedWithout.error()));

  r.ColorLineNames = computeDefaultO2AveLineNames(groups);
  // The list without no-tissue names is passed on purpose, as the function adds them itself.
  // r.ColorLineNames already contains them.
  auto names = computeRenderO2AveLineNames(o2, colorNamesWithoutNoTissue, plot.Filtered, groups);
  if (!names) return Fail(Wrap("compute line names", names.error()));
  if (auto s = fillNamedPlotLines(r, plot, std::move(*names)); !s) return Fail(s.error());
  if (auto m = fillProtocolPlotMarks(r, plot, info, analysis.LifetimeFileName); !m) return Fail(m.error());
  auto label = computeRenderOCRYLabel(r.YLabel, info.Channels, plot.ShowTissueUnit);
  if (!label) return Fail(Wrap("compute y label", label.error()));
  r.YLabel = std::move(*label);

  if (auto t = addSteadyStateTableAndBars(r, plot, *processed, *namesWithout, groups, info.Protocols, true); !t)
    return Fail(t.error());
  // Sets the bars' names and legend explicitly to the replicate groups, whatever the call above
  // put there. The line names in the render also cover no-tissue lines, which have no bars.
  r.GroupedBarPlotRender.GroupNames = *namesWithout;
  r.GroupedBarPlotRender.LegendLabels = *wrappedWithout;

  if (auto c = addCustomAvePts(r, plot, *processed, *namesWithout, groups); !c) return Fail(c.error());
  if (r.CustomAvePtsRenderOptional) {
    r.CustomAvePtsRenderOptional->GroupedBarPlotRender.GroupNames = *namesWithout;
    r.CustomAvePtsRenderOptional->GroupedBarPlotRender.LegendLabels = *wrappedWithout;
  }
  return r;
}

namespace {

using OCRPlotField = intr::Plot intr::OCRPlots::*;
using ProfOCRPlotField = prof::Plot prof::OCRPlots::*;

// Converts the typed settings into the stored ones first; they stay stored
// even when the render fails afterwards.
common::Result<intr::Plot*> editPlot(const prof::Experiment& p, intr::Experiment& ir, ProfOCRPlotField src,
                                     OCRPlotField dst) {
  // A reference into ir, so the conversion writes straight into the stored plot. The returned
  // pointer aims at the same object and is valid only as long as ir is.
  intr::Plot& plot = ir.OCR.Plots.*dst;
  if (auto r = computePlotEditor(p.OCR.Plots.*src, plot); !r) return Fail(r.error());
  return &plot;
}

}  // namespace

// Plots the lifetimes in the unit they were read in; the division by 100 is applied only to the
// copy used for the oxygen levels.
common::Result<intr::PlotRender> ComputeLifetimePlot(const prof::Experiment& p, intr::Experiment& ir) {
  auto plot = editPlot(p, ir, &prof::OCRPlots::Lifetime, &intr::OCRPlots::Lifetime);
  if (!plot) return Fail(plot.error());
  return computeLifetimeLikePlotRender(ir.OCR, **plot, ir.OCR.Lifetime);
}

// Needs the delta lifetimes stored by the analysis, which are also in the unit of the lifetime
// file.
common::Result<intr::PlotRender> ComputeDeltaLifetimePlot(const prof::Experiment& p, intr::Experiment& ir) {
  auto plot = editPlot(p, ir, &prof::OCRPlots::DeltaLifetime, &intr::OCRPlots::DeltaLifetime);
  if (!plot) return Fail(plot.error());
  return computeLifetimeLikePlotRender(ir.OCR, **plot, ir.OCR.DeltaLifetime);
}

// O2 shares the per-channel builder with OCR, with the fractional change off.
common::Result<intr::PlotRender> ComputeO2Plot(const prof::Experiment& p, intr::Experiment& ir) {
  auto plot = editPlot(p, ir, &prof::OCRPlots::O2, &intr::OCRPlots::O2);
  if (!plot) return Fail(plot.error());
  return computeOCRLikePlotRender(ir.OCR, **plot, ir.OCR.O2, false);
}

common::Result<intr::PlotRender> ComputeOCRPlot(const prof::Experiment& p, intr::Experiment& ir) {
  auto plot = editPlot(p, ir, &prof::OCRPlots::OCR, &intr::OCRPlots::OCR);
  if (!plot) return Fail(plot.error());
  return computeOCRLikePlotRender(ir.OCR, **plot, ir.OCR.OCR, false);
}

// The fractional change is not stored in the analysis. It is computed from the OCR channels on
// each call, so it follows the plot's current smoothing, side and x shift.
common::Result<intr::PlotRender> ComputeOCRFCPlot(const prof::Experiment& p, intr::Experiment& ir) {
  auto plot = editPlot(p, ir, &prof::OCRPlots::OCRFC, &intr::OCRPlots::OCRFC);
  if (!plot) return Fail(plot.error());
  return computeOCRLikePlotRender(ir.OCR, **plot, ir.OCR.OCR, true);
}

// Uses the O2 builder, as the OCR averages have no no-tissue lines.
common::Result<intr::PlotRender> ComputeO2AvePlot(const prof::Experiment& p, intr::Experiment& ir) {
  auto plot = editPlot(p, ir, &prof::OCRPlots::O2Ave, &intr::OCRPlots::O2Ave);
  if (!plot) return Fail(plot.error());
  return computeO2AveLikePlotRender(ir.OCR, **plot, ir.OCR.O2);
}

common::Result<intr::PlotRender> ComputeOCRAvePlot(const prof::Experiment& p, intr::Experiment& ir) {
  auto plot = editPlot(p, ir, &prof::OCRPlots::OCRAve, &intr::OCRPlots::OCRAve);
  if (!plot) return Fail(plot.error());
  return computeOCRAveLikePlotRender(ir.OCR, **plot, ir.OCR.OCR, false);
}

// Draws the same OCR data as ComputeOCRAvePlot but from a separate set of plot settings, so the
// two can differ in filter, smoothing or shift.
common::Result<intr::PlotRender> ComputeOCRAve2Plot(const prof::Experiment& p, intr::Experiment& ir) {
  auto plot = editPlot(p, ir, &prof::OCRPlots::OCRAve2, &intr::OCRPlots::OCRAve2);
  if (!plot) return Fail(plot.error());
  return computeOCRAveLikePlotRender(ir.OCR, **plot, ir.OCR.OCR, false);
}

common::Result<intr::PlotRender> ComputeOCRFCAvePlot(const prof::Experiment& p, intr::Experiment& ir) {
  auto plot = editPlot(p, ir, &prof::OCRPlots::OCRFCAve, &intr::OCRPlots::OCRFCAve);
  if (!plot) return Fail(plot.error());
  return computeOCRAveLikePlotRender(ir.OCR, **plot, ir.OCR.OCR, true);
}

// As with the second OCR average plot, only the stored settings differ from ComputeOCRFCAvePlot;
// the data and the builder are the same.
common::Result<intr::PlotRender> ComputeOCRFCAve2Plot(const prof::Experiment& p, intr::Experiment& ir) {
  auto plot = editPlot(p, ir, &prof::OCRPlots::OCRFCAve2, &intr::OCRPlots::OCRFCAve2);
  if (!plot) return Fail(plot.error());
  return computeOCRAveLikePlotRender(ir.OCR, **plot, ir.OCR.OCR, true);
}

}  // namespace calc
