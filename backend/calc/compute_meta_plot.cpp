/*
 * Turns the pooled OCR and PSR channels of a computed meta analysis into drawable plots, with one
 * line per pooled channel or per meta replicate group, as plain values or as fractional change. An
 * entry point converts the typed settings into the stored ones, then a render checks the pool
 * against the experiment list, processes the channels and derives the times. Line names, protocol
 * marks, legend and y label follow, because these steps read what earlier ones put into the
 * render. Combined plots render PSR first, since the OCR half takes over its x limits. The pools
 * must be filled beforehand; nothing here recomputes them.
 */
#include "calc/compute_meta_plot.hpp"

#include <fmt/format.h>

#include "calc/analysis_file.hpp"
#include "calc/ave_plot_tables.hpp"
#include "calc/compute_meta_analysis.hpp"
#include "calc/compute_ocr_analysis.hpp"
#include "calc/compute_plot_editor.hpp"
#include "calc/compute_psr_analysis.hpp"
#include "calc/compute_steady_state_table.hpp"
#include "calc/utils.hpp"
#include "common/text.hpp"

namespace calc {

using common::Fail;
using common::Wrap;

namespace {

const std::vector<intr::MetaExperiment>& experimentsOf(const intr::MetaAnalysis& a) { return a.Info.Experiments; }

// The analysis of the first experiment stands for all: protocols, windows
// and channel records come from it.
const intr::OCRAnalysis& ocrTemplate(const intr::MetaAnalysis& a) { return a.Info.Experiments.front().Data.OCR; }
// Calling front() on an empty list is undefined, so every render tests for an empty experiment
// list before it uses either template.
const intr::PSRAnalysis& psrTemplate(const intr::MetaAnalysis& a) { return a.Info.Experiments.front().Data.PSR; }

// The pool positions of every experiment's own unused channels, which take
// no part in a fractional change.
std::vector<int64_t> unusedPositions(const intr::MetaAnalysis& a) {
  std::vector<int64_t> out;
  const auto& experiments = a.Info.Experiments;
  // Channel 3 of the second experiment (e = 1) becomes position 8 + 3 = 11. A number outside 0 to
  // 7 is dropped, because 8 + 9 = 17 would name a channel of the third experiment.
  for (std::size_t e = 0; e < experiments.size(); ++e)
    for (int64_t c : experiments[e].Data.Info.Groups.Unused.Channels)
      if (c >= 0 && c < 8) out.push_back(static_cast<int64_t>(8 * e) + c);
  return out;
}

// A pool left by a compute over another list of experiments would be drawn
// under the wrong experiments' names: refuse it.
common::Result<> checkPool(const Channels& pool, const intr::MetaAnalysis& a) {
  const std::size_t n = a.Info.Experiments.size();
  // An empty pool passes, as it holds no channel that could get a wrong name. Otherwise the count
  // must match exactly: three experiments need 24 lists, so a pool of 16 is refused.
  if (!pool.empty() && pool.size() != 8 * n)
    return Fail(fmt::format(
        "number of pooled channels ({}) \u2260 8 \u00d7 number of experiments ({}): compute the meta analysis again",
        pool.size(), n));
  return {};
}

// Which pooled channels some meta replicate group lists, those that their
// experiment marked unused included: the channel plots draw them all.
std::vector<bool> replicateMembers(std::size_t poolSize, const intr::MetaInfo& info) {
  std::vector<bool> in(poolSize, false);
  // The sign is tested before the cast, since a negative position would turn into a huge index.
  // Positions past the end of the pool are skipped, which also covers an empty pool.
  const auto mark = [&](int64_t c) {
    if (c >= 0 && static_cast<std::size_t>(c) < poolSize) in[static_cast<std::size_t>(c)] = true;
  };
  for (const auto& g : info.Groups.Replicates)
    for (int64_t c : g.Channels) mark(c);
  // Building the groups leaves these positions out of the groups' channel lists, so the loop above
  // does not reach them.
  for (int64_t c : info.UnusedInGroups) mark(c);
  return in;
}

// The pooled channels of the meta replicate groups; every other channel
// (no-tissue or in no group) empty.
Channels groupChannelsOnly(const Channels& pool, const intr::MetaInfo& info) {
  const auto in = replicateMembers(pool.size(), info);
  // The result keeps the size of the pool and leaves empty lists in the gaps, so index i still
  // means experiment i / 8, channel i % 8. Line names and visibilities are matched by that index;
  // removing the empty lists would shift them.
  Channels out(pool.size());
  for (std::size_t i = 0; i < pool.size(); ++i)
    if (in[i]) out[i] = pool[i];
  return out;
}

// Does the same as groupChannelsOnly but in place, on channels the caller already owns. The PSR
// render calls it after the fractional change, which therefore still receives the channels outside
// the groups.
void blankOutsideGroups(Channels& channels, const intr::MetaInfo& info) {
  const auto in = replicateMembers(channels.size(), info);
  for (std::size_t i = 0; i < channels.size(); ++i)
    if (!in[i]) channels[i].clear();
}

// The position is computed before the pool size is checked, so when both fail the KCN error is the
// one reported.
common::Result<std::array<int64_t, 2>> pooledKCN(const intr::MetaAnalysis& a, const Channels& ocr) {
  auto kcn = computeMetaKCNAccountForAlignment(a.Info.Experiments, ocr);
  if (!kcn) return Fail(Wrap("compute new KCN references for channel pool", kcn.error()));
  if (auto c = checkPool(ocr, a); !c) return Fail(c.error());
  return kcn;
}

// Gives the one time axis that all pooled PSR channels share, moved by the plot's x shift. The
// length check here is what lets the renders pair value i of any channel with time i.
common::Result<std::vector<int64_t>> pooledTimes(const intr::MetaAnalysis& a, const intr::Plot& plot,
                                                 const Channels& psr) {
  const auto& times = a.PSR.Times;
  if (auto c = checkPool(psr, a); !c) return Fail(c.error());
  // Empty lists are exempt, because an experiment without PSR data still contributes eight of
  // them. The channel number in the message is the pool position counted from 1.
  for (std::size_t i = 0; i < psr.size(); ++i)
    if (!psr[i].empty() && psr[i].size() != times.size())
      return Fail(fmt::format("pooled channel {}: number of values ({}) \u2260 number of times ({})", i + 1,
                              psr[i].size(), times.size()));
  std::vector<int64_t> out(times.size());
  // Times 10 and 20 with a shift of -5 become 5 and 15. The checked addition turns a sum outside
  // the 64-bit range into an error, where a plain signed addition would be undefined.
  for (std::size_t i = 0; i < times.size(); ++i)
    if (__builtin_add_overflow(times[i], plot.XShift, &out[i]))
      return Fail(Wrap("compute times", common::Error(fmt::format("time ({}) + x shift ({}) out of range", times[i],
                                                                  plot.XShift))));
  return out;
}

// Legend, figure settings and y label of every meta render.
common::Result<> finishMetaRender(intr::PlotRender& r, const intr::MetaAnalysis& a, const intr::Plot& plot,
                                  const std::vector<intr::Channel>& templateChannels) {
  // The legend covers the channels of every experiment, whereas the y label below is built from
  // templateChannels alone, which the callers take from the first experiment.
  auto legend = computeRenderMetaLegendDescription(a.Info.Experiments, plot);
  if (!legend) return Fail(Wrap("compute legend description", legend.error()));
  r.LegendDescription = std::move(*legend);
  if (auto c = computeRenderCopyEditor(r, plot); !c) return c;
  // Reads the render's own YLabel and replaces it with the result, so it stays last, after the
  // calls that may fill the render's text fields.
  auto label = computeRenderOCRYLabel(r.YLabel, templateChannels, plot.ShowTissueUnit);
  if (!label) return Fail(Wrap("compute y label", label.error()));
  r.YLabel = std::move(*label);
  return {};
}

// The lines of a plot with one line per pooled channel.
common::Result<> fillPooledChannelLines(intr::PlotRender& r, const intr::MetaAnalysis& a, const intr::Plot& plot) {
  // The number of visibilities comes from r.Channels, so the caller must have stored the channels
  // before calling this.
  r.Visibilities = computeRenderVisibilities(plot.Line.Visibilities, r.Channels.size());
  // A line that shows a single channel averages nothing, so there is no spread to draw.
  r.ErrorBars.setEmpty();
  // ColorLineNames keeps the plain names; the names given to the lines are derived from them
  // together with the groups.
  r.ColorLineNames = generateMetaLineNames(a.Info.Experiments);
  auto names = computeRenderLineNames(r.ColorLineNames, a.Info.Groups);
  if (!names) return Fail(Wrap("compute line names", names.error()));
  return fillNamedPlotLines(r, plot, std::move(*names));
}

// The lines of a plot with one line per meta replicate group.
common::Result<> fillGroupLines(intr::PlotRender& r, const intr::MetaAnalysis& a, const intr::Plot& plot,
                                const Channels& pool) {
  // Unlike fillPooledChannelLines, this leaves visibilities and error bars alone: the callers set
  // both from the averages.
  r.ColorLineNames = computeDefaultAveLineNames(a.Info.Groups);
  // The callers pass the stored pool here, not the smoothed or fractional-change values, so the
  // channels listed with a group depend on the stored data and not on the processing.
  auto names =
      computeRenderMetaAveLineNames(a.Info.Experiments, pool, r.ColorLineNames, plot.Filtered, a.Info.Groups);
  if (!names) return Fail(Wrap("compute line names", names.error()));
  return fillNamedPlotLines(r, plot, std::move(*names));
}

}  // namespace

// ------------------------------------------------------------ names, legend

Names generateMetaLineNames(const std::vector<intr::MetaExperiment>& experiments) {
  Names out;
  out.reserve(experiments.size() * 8);
  for (std::size_t e = 0; e < experiments.size(); ++e) {
    const std::string& label = experiments[e].Label;
    // Channels are counted from 1 in names but from 0 in the pool: position 11 is e = 1, c = 4,
    // hence "E 2 Ch 4" when the second experiment has no label. Eight names per experiment is also
    // the count checkPool demands, so name i belongs to pool position i.
    for (int c = 1; c <= 8; ++c)
      out.push_back(label.empty() ? fmt::format("E {} Ch {}", e + 1, c) : fmt::format("{} Ch {}", label, c));
  }
  return out;
}

common::Result<Names> computeRenderMetaAveLineNames(const std::vector<intr::MetaExperiment>& experiments,
                                                    const Channels& pool, const Names& lineNames,
                                                    const ChannelSelections& filtered,
                                                    const intr::MaskedGroups& groups) {
  // An empty name list is refused here, so the association below has at least one name to work
  // with.
  if (lineNames.empty()) return Fail(errNoGroupNames);
  return associateMetaGroupNames(experiments, pool, lineNames, filtered, groups);
}

common::Result<std::string> computeRenderMetaLegendDescription(const std::vector<intr::MetaExperiment>& experiments,
                                                               const intr::Plot& plot) {
  // This return precedes all checks, so with the description switched off a negative wrap width or
  // missing channel records do not fail the render. With it on, a width of zero passes and only
  // negative ones are refused.
  if (!plot.Legend.ShowDescription) return std::string();
  if (plot.Legend.WrapWidth < 0)
    return Fail(common::NewInputLessThanError("Legend Wrap Width", std::to_string(plot.Legend.WrapWidth), "0"));
  if (experiments.empty()) return Fail(errNoExperiments);
  // Gathers the channel records in pool order, so the flow and tissue lines of the legend each run
  // through all experiments in the order of the list.
  std::vector<intr::Channel> all;
  for (std::size_t e = 0; e < experiments.size(); ++e) {
    const auto& channels = experiments[e].Data.Info.Channels;
    // The first experiment reports the bare error; later ones are named by their number counted
    // from 1, as in "experiment 2".
    if (channels.empty())
      return Fail(e == 0 ? errNoChannelInformation : Wrap(fmt::format("experiment {}", e + 1), errNoChannelInformation));
    all.insert(all.end(), channels.begin(), channels.end());
  }
  // The smoothing line repeats the setting in `plot` without knowing whether it was applied; a
  // caller that does not smooth has to pass settings that say so.
  const std::string text =
      fmt::format("\nQVR {}\nSmoothing: {}\nX Shift: {}\nFR (\u00b5L/min): {}\nTissue: {}", kSoftwareVersion,
                  plot.SmoothingAmount, plot.XShift, joinChannelNumbers(all, &intr::Channel::Flow),
                  joinChannelNumbers(all, &intr::Channel::Amount));
  auto wrapped = common::WrapStringByWords(text, plot.Legend.WrapWidth);
  if (!wrapped) return Fail(Wrap("wrap string", wrapped.error()));
  return std::move(*wrapped);
}

// ------------------------------------------------------------------ OCR

PlotResult computeMetaOCRLikePlotRender(const intr::MetaAnalysis& a, const intr::Plot& plot, const Channels& ocr,
                                        bool isFC) {
  // Must come first, because ocrTemplate below takes the front of this list.
  if (experimentsOf(a).empty()) return Fail(errNoExperiments);
  auto kcn = pooledKCN(a, ocr);
  if (!kcn) return Fail(kcn.error());
  const intr::ExpInfo& info = ocrTemplate(a).ExpInfo;

  intr::PlotRender r;
  // Channels outside the replicate groups are emptied before any processing, so they reach neither
  // the smoothing nor the fractional change. Smoothing comes first, which means the change is
  // computed from smoothed values.
  auto channels = smoothChannels(groupChannelsOnly(ocr, a.Info), plot.SmoothingAmount);
  if (!channels) return Fail(Wrap("compute channels", channels.error()));
  if (isFC) {
    auto fc = computeOCRFractionalChange(*channels, info.Protocols, a.Info.Groups, unusedPositions(a), *kcn,
                                         plot.ShowBackProtocol, plot.XShift);
    if (!fc) return Fail(Wrap("compute fractional change", fc.error()));
    channels = std::move(fc);
  }
  r.Channels = std::move(*channels);
  // Uses the final channels, after any fractional change. The visibilities are computed on the
  // spot because fillPooledChannelLines stores them in the render only afterwards.
  auto times = computeRenderOCRTimes(r.Channels, plot.XShift,
                                     computeRenderVisibilities(plot.Line.Visibilities, r.Channels.size()),
                                     info.Protocols, *kcn, plot.ShowBackProtocol);
  if (!times) return Fail(Wrap("compute times", times.error()));
  r.Times = std::move(*times);

  if (auto s = fillPooledChannelLines(r, a, plot); !s) return Fail(s.error());
  if (auto m = fillProtocolLinesAndHeaders(r, plot, info.Protocols); !m) return Fail(m.error());
  if (auto f = finishMetaRender(r, a, plot, info.Channels); !f) return Fail(f.error());

  // Built last, since it reads the times and line names set above. It works on the channels as
  // drawn, so a fractional-change plot gets a table of fractional changes.
  auto table = computeOCRSSTable(r.Channels, r.Times, r.LineNames, info.Protocols, plot.ShowBackProtocol);
  if (!table) return Fail(Wrap("compute steady state table", table.error()));
  r.SSTableRender = std::move(*table);
  return r;
}

// Processes each pooled channel first and averages afterwards, so with isFC a group's line is the
// average of its channels' fractional changes, not the change of their average.
PlotResult computeMetaOCRAveLikePlotRender(const intr::MetaAnalysis& a, const intr::Plot& plot, const Channels& ocr,
                                           bool isFC) {
  if (experimentsOf(a).empty()) return Fail(errNoExperiments);
  auto kcn = pooledKCN(a, ocr);
  if (!kcn) return Fail(kcn.error());
  const intr::ExpInfo& info = ocrTemplate(a).ExpInfo;
  const intr::MaskedGroups& groups = a.Info.Groups;

  // The whole pool is processed here, without the blanking of the per-channel render; the groups
  // pick their channels when the averages are made.
  auto processed = smoothChannels(ocr, plot.SmoothingAmount);
  if (!processed) return Fail(Wrap("compute channels", processed.error()));
  if (isFC) {
    auto fc = computeOCRFractionalChange(*processed, info.Protocols, groups, unusedPositions(a), *kcn,
                                         plot.ShowBackProtocol, plot.XShift);
    if (!fc) return Fail(Wrap("compute fractional change", fc.error()));
    processed = std::move(fc);
  }

  intr::PlotRender r;
  auto ave = computeRenderAveChannels(*processed, groups, plot.Filtered, plot.ShowErrorBar);
  if (!ave) return Fail(Wrap("compute OCR channels", ave.error()));
  r.Channels = std::move(ave->averages);
  r.ErrorBars = std::move(ave->errBars);
  // Sized by the number of group averages, not by the pool, and set before the times because their
  // computation takes it.
  r.Visibilities = computeRenderVisibilities(plot.Line.Visibilities, r.Channels.size());
  auto times = computeRenderOCRTimes(r.Channels, plot.XShift, r.Visibilities, info.Protocols, *kcn,
                                     plot.ShowBackProtocol);
  if (!times) return Fail(Wrap("compute OCR times", times.error()));
  r.Times = std::move(*times);

  if (auto s = fillGroupLines(r, a, plot, ocr); !s) return Fail(s.error());
  if (auto m = fillProtocolLinesAndHeaders(r, plot, info.Protocols); !m) return Fail(m.error());
  if (auto f = finishMetaRender(r, a, plot, info.Channels); !f) return Fail(f.error());

  // Receives the individual channels in `processed` along with the groups, not the averages
  // already stored in r.Channels.
  if (auto t = addSteadyStateTableAndBars(r, plot, *processed, r.LineNames, groups, info.Protocols, false); !t)
    return Fail(t.error());
  // Only plain OCR values get the label with the tissue unit; for a fractional change the bar
  // plot's label stays as it is.
  if (!isFC) {
    auto label = computeRenderOCRYLabel(r.GroupedBarPlotRender.YLabel, info.Channels, plot.ShowTissueUnit);
    if (!label) return Fail(Wrap("compute bar plot y label", label.error()));
    r.GroupedBarPlotRender.YLabel = std::move(*label);
  }
  // Has to run before the next test, which looks at the optional render this call may fill.
  if (auto c = addCustomAvePts(r, plot, *processed, r.LineNames, groups); !c) return Fail(c.error());
  // The bars for user-selected windows exist only when the optional is set, so their label is
  // adjusted only then, by the same rule as the steady-state bars.
  if (!isFC && r.CustomAvePtsRenderOptional) {
    auto& bars = r.CustomAvePtsRenderOptional->GroupedBarPlotRender;
    auto label = computeRenderOCRYLabel(bars.YLabel, info.Channels, plot.ShowTissueUnit);
    if (!label) return Fail(Wrap("compute user-selected time window grouped bar plot y label", label.error()));
    bars.YLabel = std::move(*label);
  }
  return r;
}

// ------------------------------------------------------------------ PSR

namespace {

// The PSR pool as drawn: never smoothed, the fractional change against the
// first experiment's steady-state window when asked for.
common::Result<Channels> processedPSR(const intr::MetaAnalysis& a, const intr::Plot& plot, const Channels& psr,
                                      bool isFC) {
  // Returns a copy of the pool, so the callers may blank or move the lists while the stored pool
  // stays as it was.
  if (!isFC) return psr;
  // Works with the stored times, without the x shift, which pooledTimes adds only to the times
  // that are drawn.
  auto fc = computePSRFractionalChange(a.PSR.Times, psr, a.Info.Groups, unusedPositions(a), psrTemplate(a).SteadyStateWindows,
                                       plot.ShowBackProtocol);
  if (!fc) return Fail(Wrap("compute fractional change", fc.error()));
  return fc;
}

}  // namespace

PlotResult computeMetaPSRLikePlotRender(const intr::MetaAnalysis& a, const intr::Plot& plot, const Channels& psr,
                                        bool isFC) {
  if (experimentsOf(a).empty()) return Fail(errNoExperiments);
  const intr::ExpInfo& info = psrTemplate(a).ExpInfo;
  // Runs before the processing because it also validates the pool: by the time the fractional
  // change is computed, every non-empty channel is known to have one value per time.
  auto times = pooledTimes(a, plot, psr);
  if (!times) return Fail(times.error());
  auto channels = processedPSR(a, plot, psr, isFC);
  if (!channels) return Fail(channels.error());
  // Empties lists without removing them, so the names generated for each pool position still
  // match.
  blankOutsideGroups(*channels, a.Info);

  intr::PlotRender r;
  r.Channels = std::move(*channels);
  r.Times = std::move(*times);
  // Needs r.Channels in place, which is why the channels are moved into the render first.
  if (auto s = fillPooledChannelLines(r, a, plot); !s) return Fail(s.error());
  if (auto m = fillProtocolLinesAndHeaders(r, plot, info.Protocols); !m) return Fail(m.error());
  // The pool is drawn unsmoothed, and the legend says so.
  if (auto f = finishMetaRender(r, a, unsmoothed(plot), info.Channels); !f) return Fail(f.error());
  return r;
}

PlotResult computeMetaPSRAveLikePlotRender(const intr::MetaAnalysis& a, const intr::Plot& plot, const Channels& psr,
                                           bool isFC) {
  if (experimentsOf(a).empty()) return Fail(errNoExperiments);
  const intr::ExpInfo& info = psrTemplate(a).ExpInfo;
  auto times = pooledTimes(a, plot, psr);
  if (!times) return Fail(times.error());
  auto processed = processedPSR(a, plot, psr, isFC);
  if (!processed) return Fail(processed.error());

  intr::PlotRender r;
  // Takes the processed pool without blanking channels outside the groups, since the groups decide
  // which channels enter an average.
  auto ave = computeRenderAveChannels(*processed, a.Info.Groups, plot.Filtered, plot.ShowErrorBar);
  if (!ave) return Fail(Wrap("compute channels", ave.error()));
  r.Channels = std::move(ave->averages);
  r.ErrorBars = std::move(ave->errBars);
  // One axis serves all groups, because the PSR channels share their times; the OCR renders
  // compute theirs from the channels and the KCN position instead.
  r.Times = std::move(*times);
  r.Visibilities = computeRenderVisibilities(plot.Line.Visibilities, r.Channels.size());
  // Passes the stored pool for the names, even when the lines show fractional changes.
  if (auto s = fillGroupLines(r, a, plot, psr); !s) return Fail(s.error());
  if (auto m = fillProtocolLinesAndHeaders(r, plot, info.Protocols); !m) return Fail(m.error());
  // The pool is drawn unsmoothed, and the legend says so.
  if (auto f = finishMetaRender(r, a, unsmoothed(plot), info.Channels); !f) return Fail(f.error());
  // The PSR renders end here: unlike the OCR ones they build no steady-state table and no bar
  // plots.
  return r;
}

// ------------------------------------------------------------- combined

namespace {

using Field = intr::CombinedPlot intr::CombinedMetaPlots::*;

// The two flags choose one of four pairs of renders, and both halves use the same choice. `plot`
// is not const because the bottom half's x limits are written into it; if the top fails, they stay
// unchanged and the bottom is not tried.
CombinedPlotResult renderCombined(const intr::MetaAnalysis& ir, intr::CombinedPlot& plot, bool averages, bool isFC) {
  auto top = averages ? computeMetaPSRAveLikePlotRender(ir, plot.Top, ir.PSR.PSR, isFC)
                      : computeMetaPSRLikePlotRender(ir, plot.Top, ir.PSR.PSR, isFC);
  if (!top) return Fail(top.error());
  // Must stay between the two renders: the limits come from the finished top half and have to be
  // in the bottom's settings before it is rendered, so that both halves ask for the same x range.
  plot.Bottom.Axis.XLimits = top->XLimits;  // kept even when the bottom fails
  auto bottom = averages ? computeMetaOCRAveLikePlotRender(ir, plot.Bottom, ir.OCR.OCR, isFC)
                         : computeMetaOCRLikePlotRender(ir, plot.Bottom, ir.OCR.OCR, isFC);
  if (!bottom) return Fail(bottom.error());
  return intr::CombinedPlotRender{std::move(*top), std::move(*bottom)};
}

}  // namespace

// These four overloads take the analysis as const and change only the settings passed in, so a
// caller can hand over a copy.
CombinedPlotResult computeMetaOCRAndPSRPlotRender(const intr::MetaAnalysis& ir, intr::CombinedPlot& plot) {
  return renderCombined(ir, plot, false, false);
}
CombinedPlotResult computeMetaOCRAveAndPSRAvePlotRender(const intr::MetaAnalysis& ir, intr::CombinedPlot& plot) {
  return renderCombined(ir, plot, true, false);
}
CombinedPlotResult computeMetaOCRFCAndPSRFCPlotRender(const intr::MetaAnalysis& ir, intr::CombinedPlot& plot) {
  return renderCombined(ir, plot, false, true);
}
CombinedPlotResult computeMetaOCRFCAveAndPSRFCAvePlotRender(const intr::MetaAnalysis& ir, intr::CombinedPlot& plot) {
  return renderCombined(ir, plot, true, true);
}

// These four overloads pass a part of `ir` as the settings, so the x limits written during the
// render stay in the stored analysis after the call.
CombinedPlotResult computeMetaOCRAndPSRPlotRender(intr::MetaAnalysis& ir) {
  return computeMetaOCRAndPSRPlotRender(ir, ir.Combined.Plots.OCRAndPSR);
}
CombinedPlotResult computeMetaOCRAveAndPSRAvePlotRender(intr::MetaAnalysis& ir) {
  return computeMetaOCRAveAndPSRAvePlotRender(ir, ir.Combined.Plots.OCRAveAndPSRAve);
}
CombinedPlotResult computeMetaOCRFCAndPSRFCPlotRender(intr::MetaAnalysis& ir) {
  return computeMetaOCRFCAndPSRFCPlotRender(ir, ir.Combined.Plots.OCRFCAndPSRFC);
}
CombinedPlotResult computeMetaOCRFCAveAndPSRFCAvePlotRender(intr::MetaAnalysis& ir) {
  return computeMetaOCRFCAveAndPSRFCAvePlotRender(ir, ir.Combined.Plots.OCRFCAveAndPSRFCAve);
}

// ---------------------------------------------------------- entry points

namespace {

// The typed settings are converted into the stored ones first; they stay
// stored when the render fails.
template <class Holder, class ProfHolder, class Render>
PlotResult single(const ProfHolder& src, Holder& dst, prof::Plot ProfHolder::*srcField, intr::Plot Holder::*dstField,
                  Render render) {
  // The two member pointers select the same plot in the typed and in the stored settings, which
  // lets one function serve all eight single plots. `plot` refers to the stored settings
  // themselves, so the render sees the converted values.
  intr::Plot& plot = dst.*dstField;
  if (auto r = computePlotEditor(src.*srcField, plot); !r) return Fail(r.error());
  return render(plot);
}

// The parameter type of `render` picks the one-argument overload, which finds its settings inside
// `ir`. That is why the conversion has to be written there first.
CombinedPlotResult combined(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir,
                            prof::CombinedPlot prof::CombinedMetaPlots::*src, Field dst,
                            CombinedPlotResult (*render)(intr::MetaAnalysis&)) {
  // The target comes first in this call and the source second, the reverse of computePlotEditor
  // above.
  if (auto r = computeCombinedPlotEditor(ir.Combined.Plots.*dst, p.Combined.Plots.*src); !r) return Fail(r.error());
  return render(ir);
}

}  // namespace

// The stored settings passed as the target are part of the same `ir` that the lambda captures by
// reference. The lambda runs only after the conversion and draws the OCR pool as the last meta
// analysis left it.
PlotResult ComputeMetaOCRPlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir) {
  return single(p.OCR.Plots, ir.OCR.Plots, &prof::OCRMetaPlots::OCR, &intr::OCRMetaPlots::OCR,
                [&](const intr::Plot& plot) { return computeMetaOCRLikePlotRender(ir, plot, ir.OCR.OCR, false); });
}
PlotResult ComputeMetaOCRAvePlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir) {
  return single(p.OCR.Plots, ir.OCR.Plots, &prof::OCRMetaPlots::OCRAve, &intr::OCRMetaPlots::OCRAve,
                [&](const intr::Plot& plot) { return computeMetaOCRAveLikePlotRender(ir, plot, ir.OCR.OCR, false); });
}
// Uses the same render as the plain OCR plot; the final argument alone turns on the fractional
// change.
PlotResult ComputeMetaOCRFCPlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir) {
  return single(p.OCR.Plots, ir.OCR.Plots, &prof::OCRMetaPlots::OCRFC, &intr::OCRMetaPlots::OCRFC,
                [&](const intr::Plot& plot) { return computeMetaOCRLikePlotRender(ir, plot, ir.OCR.OCR, true); });
}
PlotResult ComputeMetaOCRFCAvePlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir) {
  return single(p.OCR.Plots, ir.OCR.Plots, &prof::OCRMetaPlots::OCRFCAve, &intr::OCRMetaPlots::OCRFCAve,
                [&](const intr::Plot& plot) { return computeMetaOCRAveLikePlotRender(ir, plot, ir.OCR.OCR, true); });
}
// The PSR plots follow the same pattern, with both settings and pool taken from the PSR part of
// the analysis.
PlotResult ComputeMetaPSRPlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir) {
  return single(p.PSR.Plots, ir.PSR.Plots, &prof::PSRMetaPlots::PSR, &intr::PSRMetaPlots::PSR,
                [&](const intr::Plot& plot) { return computeMetaPSRLikePlotRender(ir, plot, ir.PSR.PSR, false); });
}
PlotResult ComputeMetaPSRAvePlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir) {
  return single(p.PSR.Plots, ir.PSR.Plots, &prof::PSRMetaPlots::PSRAve, &intr::PSRMetaPlots::PSRAve,
                [&](const intr::Plot& plot) { return computeMetaPSRAveLikePlotRender(ir, plot, ir.PSR.PSR, false); });
}
PlotResult ComputeMetaPSRFCPlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir) {
  return single(p.PSR.Plots, ir.PSR.Plots, &prof::PSRMetaPlots::PSRFC, &intr::PSRMetaPlots::PSRFC,
                [&](const intr::Plot& plot) { return computeMetaPSRLikePlotRender(ir, plot, ir.PSR.PSR, true); });
}
PlotResult ComputeMetaPSRFCAvePlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir) {
  return single(p.PSR.Plots, ir.PSR.Plots, &prof::PSRMetaPlots::PSRFCAve, &intr::PSRMetaPlots::PSRFCAve,
                [&](const intr::Plot& plot) { return computeMetaPSRAveLikePlotRender(ir, plot, ir.PSR.PSR, true); });
}

// The two member pointers and the render function must name the same plot. The render picks its
// field from `ir` on its own, so a mismatch would convert one plot's settings and draw another's.
CombinedPlotResult ComputeMetaOCRAndPSRPlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir) {
  return combined(p, ir, &prof::CombinedMetaPlots::OCRAndPSR, &intr::CombinedMetaPlots::OCRAndPSR,
                  computeMetaOCRAndPSRPlotRender);
}
CombinedPlotResult ComputeMetaOCRAveAndPSRAvePlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir) {
  return combined(p, ir, &prof::CombinedMetaPlots::OCRAveAndPSRAve, &intr::CombinedMetaPlots::OCRAveAndPSRAve,
                  computeMetaOCRAveAndPSRAvePlotRender);
}
CombinedPlotResult ComputeMetaOCRFCAndPSRFCPlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir) {
  return combined(p, ir, &prof::CombinedMetaPlots::OCRFCAndPSRFC, &intr::CombinedMetaPlots::OCRFCAndPSRFC,
                  computeMetaOCRFCAndPSRFCPlotRender);
}
// Changes the stored settings in two steps: first the converted typed settings, then, once the PSR
// half has rendered, the x limits of the OCR half. Both remain if the OCR half fails.
CombinedPlotResult ComputeMetaOCRFCAveAndPSRFCAvePlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir) {
  return combined(p, ir, &prof::CombinedMetaPlots::OCRFCAveAndPSRFCAve,
                  &intr::CombinedMetaPlots::OCRFCAveAndPSRFCAve, computeMetaOCRFCAveAndPSRFCAvePlotRender);
}

}  // namespace calc
