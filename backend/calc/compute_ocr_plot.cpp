#include "calc/compute_ocr_plot.hpp"

#include "calc/compute_ocr_analysis.hpp"
#include "calc/compute_plot_editor.hpp"
#include "calc/compute_steady_state_table.hpp"
#include "calc/utils.hpp"

namespace calc {

using common::Fail;
using common::Wrap;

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

  if (auto c = computeRenderCopyEditor(r, plot); !c) return Fail(c.error());
  return r;
}

common::Result<intr::PlotRender> computeOCRLikePlotRender(const intr::OCRAnalysis& analysis, const intr::Plot& plot,
                                                          const Channels& ocr, bool isFC) {
  const intr::ExpInfo& info = analysis.ExpInfo;
  intr::PlotRender r;
  auto channels = smoothChannels(ocr, plot.SmoothingAmount);
  if (!channels) return Fail(Wrap("compute channels", channels.error()));
  if (isFC) {
    // The fractional change of the smoothed values.
    auto fc = computeOCRFractionalChange(*channels, info.Protocols, info.MaskedGroups, analysis.KCN,
                                         plot.ShowBackProtocol);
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

  auto label = computeRenderOCRYLabel(r.YLabel, info.Channels, plot.ShowTissueUnit);
  if (!label) return Fail(Wrap("compute y label", label.error()));
  r.YLabel = std::move(*label);

  auto table = computeOCRSSTable(r.Channels, r.Times, r.LineNames, info.Protocols, plot.ShowBackProtocol);
  if (!table) return Fail(Wrap("compute steady state table", table.error()));
  r.SSTableRender = std::move(*table);
  return r;
}

namespace {

using OCRPlotField = intr::Plot intr::OCRPlots::*;
using ProfOCRPlotField = prof::Plot prof::OCRPlots::*;

// Converts the typed settings into the stored ones first; they stay stored
// even when the render fails afterwards.
common::Result<intr::Plot*> editPlot(const prof::Experiment& p, intr::Experiment& ir, ProfOCRPlotField src,
                                     OCRPlotField dst) {
  intr::Plot& plot = ir.OCR.Plots.*dst;
  if (auto r = computePlotEditor(p.OCR.Plots.*src, plot); !r) return Fail(r.error());
  return &plot;
}

}  // namespace

common::Result<intr::PlotRender> ComputeLifetimePlot(const prof::Experiment& p, intr::Experiment& ir) {
  auto plot = editPlot(p, ir, &prof::OCRPlots::Lifetime, &intr::OCRPlots::Lifetime);
  if (!plot) return Fail(plot.error());
  return computeLifetimeLikePlotRender(ir.OCR, **plot, ir.OCR.Lifetime);
}

common::Result<intr::PlotRender> ComputeDeltaLifetimePlot(const prof::Experiment& p, intr::Experiment& ir) {
  auto plot = editPlot(p, ir, &prof::OCRPlots::DeltaLifetime, &intr::OCRPlots::DeltaLifetime);
  if (!plot) return Fail(plot.error());
  return computeLifetimeLikePlotRender(ir.OCR, **plot, ir.OCR.DeltaLifetime);
}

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

common::Result<intr::PlotRender> ComputeOCRFCPlot(const prof::Experiment& p, intr::Experiment& ir) {
  auto plot = editPlot(p, ir, &prof::OCRPlots::OCRFC, &intr::OCRPlots::OCRFC);
  if (!plot) return Fail(plot.error());
  return computeOCRLikePlotRender(ir.OCR, **plot, ir.OCR.OCR, true);
}

}  // namespace calc
