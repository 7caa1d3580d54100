/*
 * Builds the drawable form of five PSR figures: concentrations, PSR, its fractional change, and
 * the replicate-group averages of the last two. Each exported function first has editPlot bring
 * one plot's settings into the intermediate experiment, then renders from ir.PSR, so the analysis
 * must have filled the times and channels beforehand. The per-channel figures are smoothed,
 * checked for length and finished by renderConcLike, while the averaged ones skip smoothing and
 * assemble their own lines. A failure at any stage returns an error in place of a render.
 */
#include "calc/compute_psr_plot.hpp"

#include <fmt/format.h>

#include "calc/compute_plot_editor.hpp"
#include "calc/compute_psr_analysis.hpp"
#include "calc/utils.hpp"

namespace calc {

using common::Fail;
using common::Wrap;

namespace {

// A PSR analysis that failed part-way can leave a new file's times beside
// the previous values: refuse to draw values against times they do not
// belong to.
common::Result<> checkLengths(const Channels& channels, const std::vector<int64_t>& times) {
  // An empty channel passes, having no values to place. With 30 times, a channel of 29 values is
  // refused. The message counts channels from 1, so index 0 is reported as channel 1.
  for (std::size_t i = 0; i < channels.size(); ++i)
    if (!channels[i].empty() && channels[i].size() != times.size())
      return Fail(fmt::format("channel {}: number of values ({}) \u2260 number of times ({})", i + 1,
                              channels[i].size(), times.size()));
  return {};
}

common::Result<Channels> smoothedChecked(const Channels& data, const intr::Plot& plot,
                                         const std::vector<int64_t>& times) {
  // The length check follows the smoothing, so it covers the very values that are passed on.
  auto channels = smoothChannels(data, plot.SmoothingAmount);
  if (!channels) return Fail(Wrap("compute channels", channels.error()));
  if (auto c = checkLengths(*channels, times); !c) return Fail(Wrap("compute channels", c.error()));
  return channels;
}

// Collection time i plus the x shift.
common::Result<std::vector<int64_t>> concTimes(const intr::PSRAnalysis& analysis, const intr::Plot& plot) {
  std::vector<int64_t> times(analysis.ConcTimes.size());
  // The addition is checked because signed overflow is undefined. Times 0, 5, 10 with a shift of
  // -5 give -5, 0, 5; the stored collection times stay as they are.
  for (std::size_t i = 0; i < times.size(); ++i)
    if (__builtin_add_overflow(analysis.ConcTimes[i], plot.XShift, &times[i]))
      return Fail(Wrap("compute times", common::Error(fmt::format("time ({}) + x shift ({}) out of range",
                                                                  analysis.ConcTimes[i], plot.XShift))));
  return times;
}

// Everything after the channels: times, lines, protocol marks, legend and
// the figure settings.
common::Result<intr::PlotRender> renderConcLike(const intr::PSRAnalysis& analysis, const intr::Plot& plot,
                                                Channels channels) {
  const intr::ExpInfo& info = analysis.ExpInfo;
  intr::PlotRender r;
  r.Channels = std::move(channels);

  auto times = concTimes(analysis, plot);
  if (!times) return Fail(times.error());
  r.Times = std::move(*times);

  // Both fill steps receive r with its channels and times in place; moving them up would hand them
  // an unfinished render.
  if (auto s = fillChannelPlotLines(r, plot, info.MaskedGroups); !s) return Fail(s.error());

  if (auto m = fillProtocolPlotMarks(r, plot, info, analysis.ConcFileName); !m) return Fail(m.error());
  return r;
}

}  // namespace

common::Result<intr::PlotRender> computeConcLikePlotRender(const intr::PSRAnalysis& analysis, const intr::Plot& plot,
                                                           const Channels& conc) {
  // Concentrations go straight from smoothing to the shared rendering, and the y label stays as
  // renderConcLike leaves it.
  auto channels = smoothedChecked(conc, plot, analysis.ConcTimes);
  if (!channels) return Fail(channels.error());
  return renderConcLike(analysis, plot, std::move(*channels));
}

common::Result<intr::PlotRender> computePSRLikePlotRender(const intr::PSRAnalysis& analysis, const intr::Plot& plot,
                                                          const Channels& psr, bool isFC) {
  const intr::ExpInfo& info = analysis.ExpInfo;
  auto channels = smoothedChecked(psr, plot, analysis.ConcTimes);
  if (!channels) return Fail(channels.error());
  if (isFC) {
    // Smoothing has already happened, so the steady-state mean is taken of smoothed values too.
    // The times passed are the unshifted ones: with a window of 10 to 20 and a shift of 5, the
    // points collected from 10 to 20 still form the baseline, though they are drawn at 15 to 25.
    auto fc = computePSRFractionalChange(analysis.ConcTimes, *channels, info.MaskedGroups,
                                         info.Groups.Unused.Channels, analysis.SteadyStateWindows,
                                         plot.ShowBackProtocol);
    if (!fc) return Fail(Wrap("compute fractional change", fc.error()));
    channels = std::move(fc);
  }
  auto r = renderConcLike(analysis, plot, std::move(*channels));
  if (!r) return r;
  // This has to follow renderConcLike, since it takes the label of the finished render as input
  // and replaces it.
  auto label = computeRenderOCRYLabel(r->YLabel, info.Channels, plot.ShowTissueUnit);
  if (!label) return Fail(Wrap("compute y label", label.error()));
  r->YLabel = std::move(*label);
  return r;
}

common::Result<intr::PlotRender> computePSRAveLikePlotRender(const intr::PSRAnalysis& analysis,
                                                             const intr::Plot& plot, const Channels& psr, bool isFC) {
  const intr::ExpInfo& info = analysis.ExpInfo;
  const intr::MaskedGroups& groups = info.MaskedGroups;
  // smoothedChecked is not used on this path, so the lengths are checked here, before the values
  // are matched with times.
  if (auto c = checkLengths(psr, analysis.ConcTimes); !c) return Fail(Wrap("compute channels", c.error()));
  // The averages are taken of the PSR as computed, whatever the smoothing.
  Channels processed;
  if (isFC) {
    auto fc = computePSRFractionalChange(analysis.ConcTimes, psr, groups, info.Groups.Unused.Channels,
                                         analysis.SteadyStateWindows, plot.ShowBackProtocol);
    if (!fc) return Fail(Wrap("compute fractional change", fc.error()));
    processed = std::move(*fc);
  }
  // The fractional change is taken per channel before averaging, so the error bars describe the
  // spread of the fractional changes and not that of the raw PSR.
  auto ave = computeRenderAveChannels(isFC ? processed : psr, groups, plot.Filtered, plot.ShowErrorBar);
  if (!ave) return Fail(Wrap("compute channels", ave.error()));

  intr::PlotRender r;
  r.Channels = std::move(ave->averages);
  r.ErrorBars = std::move(ave->errBars);
  if (r.Channels.empty()) return Fail(Wrap("compute times", errNoChannels));  // no replicate group
  auto times = concTimes(analysis, plot);
  if (!times) return Fail(times.error());
  r.Times = std::move(*times);
  r.Visibilities = computeRenderVisibilities(plot.Line.Visibilities, r.Channels.size());

  r.ColorLineNames = computeDefaultAveLineNames(groups);
  // The PSR itself is passed even when fractional changes are drawn, so the names do not depend on
  // isFC.
  auto names = computeRenderAveLineNames(psr, r.ColorLineNames, plot.Filtered, groups);
  if (!names) return Fail(Wrap("compute line names", names.error()));
  if (auto s = fillNamedPlotLines(r, plot, std::move(*names)); !s) return Fail(s.error());
  // The legend states the smoothing applied, which here is none.
  if (auto m = fillProtocolPlotMarks(r, unsmoothed(plot), info, analysis.ConcFileName); !m) return Fail(m.error());
  auto label = computeRenderOCRYLabel(r.YLabel, info.Channels, plot.ShowTissueUnit);
  if (!label) return Fail(Wrap("compute y label", label.error()));
  r.YLabel = std::move(*label);
  return r;
}

namespace {

// The two member pointers must name the same figure: one selects the profile settings to read, the
// other the plot to update. The update is made inside ir and outlasts the call. The returned
// pointer refers into ir, so it must not be kept longer than ir.
common::Result<intr::Plot*> editPlot(const prof::Experiment& p, intr::Experiment& ir,
                                     prof::Plot prof::PSRPlots::*src, intr::Plot intr::PSRPlots::*dst) {
  intr::Plot& plot = ir.PSR.Plots.*dst;
  if (auto r = computePlotEditor(p.PSR.Plots.*src, plot); !r) return Fail(r.error());
  return &plot;
}

}  // namespace

common::Result<intr::PlotRender> ComputeConcPlot(const prof::Experiment& p, intr::Experiment& ir) {
  auto plot = editPlot(p, ir, &prof::PSRPlots::Conc, &intr::PSRPlots::Conc);
  if (!plot) return Fail(plot.error());
  // The first * unwraps the Result, the second follows the pointer into ir.
  return computeConcLikePlotRender(ir.PSR, **plot, ir.PSR.Conc);
}

common::Result<intr::PlotRender> ComputePSRPlot(const prof::Experiment& p, intr::Experiment& ir) {
  auto plot = editPlot(p, ir, &prof::PSRPlots::PSR, &intr::PSRPlots::PSR);
  if (!plot) return Fail(plot.error());
  return computePSRLikePlotRender(ir.PSR, **plot, ir.PSR.PSR, false);
}

common::Result<intr::PlotRender> ComputePSRFCPlot(const prof::Experiment& p, intr::Experiment& ir) {
  auto plot = editPlot(p, ir, &prof::PSRPlots::PSRFC, &intr::PSRPlots::PSRFC);
  if (!plot) return Fail(plot.error());
  // The fractional change is worked out from the stored PSR on each call, so it follows the
  // current smoothing and protocol side.
  return computePSRLikePlotRender(ir.PSR, **plot, ir.PSR.PSR, true);
}

common::Result<intr::PlotRender> ComputePSRAvePlot(const prof::Experiment& p, intr::Experiment& ir) {
  auto plot = editPlot(p, ir, &prof::PSRPlots::PSRAve, &intr::PSRPlots::PSRAve);
  if (!plot) return Fail(plot.error());
  return computePSRAveLikePlotRender(ir.PSR, **plot, ir.PSR.PSR, false);
}

common::Result<intr::PlotRender> ComputePSRFCAvePlot(const prof::Experiment& p, intr::Experiment& ir) {
  auto plot = editPlot(p, ir, &prof::PSRPlots::PSRFCAve, &intr::PSRPlots::PSRFCAve);
  if (!plot) return Fail(plot.error());
  return computePSRAveLikePlotRender(ir.PSR, **plot, ir.PSR.PSR, true);
}

}  // namespace calc
