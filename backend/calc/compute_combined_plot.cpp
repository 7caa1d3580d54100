/*
 * Renders combined plots with PSR in the top half and OCR in the bottom half, for plain or
 * averaged curves, each with or without the FC flag. All variants end in one shared function that
 * takes two booleans. Each variant comes in three layers: one renders with settings the caller
 * supplies, one uses the settings stored in the experiment, and one first updates those stored
 * settings from the profile. Rendering writes to the plot settings, which is why they are passed
 * as mutable.
 */
#include "calc/compute_combined_plot.hpp"

#include "calc/compute_ocr_plot.hpp"
#include "calc/compute_plot_editor.hpp"
#include "calc/compute_psr_plot.hpp"

namespace calc {

using common::Fail;

namespace {

using Field = intr::CombinedPlot intr::CombinedPlots::*;
using ProfField = prof::CombinedPlot prof::CombinedPlots::*;

// Top half first; its x limits (automatic stays automatic) then become the
// bottom settings' limits, kept even when the bottom half fails.
common::Result<intr::CombinedPlotRender> render(const intr::Experiment& ir, intr::CombinedPlot& plot, bool averages,
                                                bool isFC) {
  // `averages` selects the function, while `isFC` is only handed on, and both halves must get the
  // same pair of flags.
  auto top = averages ? computePSRAveLikePlotRender(ir.PSR, plot.Top, ir.PSR.PSR, isFC)
                      : computePSRLikePlotRender(ir.PSR, plot.Top, ir.PSR.PSR, isFC);
  if (!top) return Fail(top.error());
  // Takes the limits from the finished render and not from the top's settings, so both halves
  // share one x range. This overwrites the bottom's own limits in the caller's object, where they
  // remain after the call.
  plot.Bottom.Axis.XLimits = top->XLimits;
  auto bottom = averages ? computeOCRAveLikePlotRender(ir.OCR, plot.Bottom, ir.OCR.OCR, isFC)
                         : computeOCRLikePlotRender(ir.OCR, plot.Bottom, ir.OCR.OCR, isFC);
  if (!bottom) return Fail(bottom.error());
  return intr::CombinedPlotRender{std::move(*top), std::move(*bottom)};
}

// The two member pointers must name the same variant. Their types prevent swapping source and
// destination, but a pair naming different variants would still compile and edit the wrong plot.
common::Result<> edit(const prof::Experiment& p, intr::Experiment& ir, ProfField src, Field dst) {
  return computeCombinedPlotEditor(ir.Combined.Plots.*dst, p.Combined.Plots.*src);
}

}  // namespace

// Settings supplied separately leave those stored in the experiment unchanged, since only `plot`
// is written to.
common::Result<intr::CombinedPlotRender> computeOCRAndPSRPlotRender(const intr::Experiment& ir,
                                                                   intr::CombinedPlot& plot) {
  return render(ir, plot, false, false);
}
common::Result<intr::CombinedPlotRender> computeOCRAveAndPSRAvePlotRender(const intr::Experiment& ir,
                                                                         intr::CombinedPlot& plot) {
  return render(ir, plot, true, false);
}
common::Result<intr::CombinedPlotRender> computeOCRFCAndPSRFCPlotRender(const intr::Experiment& ir,
                                                                       intr::CombinedPlot& plot) {
  return render(ir, plot, false, true);
}
common::Result<intr::CombinedPlotRender> computeOCRFCAveAndPSRFCAvePlotRender(const intr::Experiment& ir,
                                                                             intr::CombinedPlot& plot) {
  return render(ir, plot, true, true);
}

// Here `plot` is part of `ir` itself, so the const experiment does change during the call. That
// doesn't disturb the computation, because render passes on only the PSR and OCR parts of `ir`
// besides the plot.
common::Result<intr::CombinedPlotRender> computeOCRAndPSRPlotRender(intr::Experiment& ir) {
  return computeOCRAndPSRPlotRender(ir, ir.Combined.Plots.OCRAndPSR);
}
common::Result<intr::CombinedPlotRender> computeOCRAveAndPSRAvePlotRender(intr::Experiment& ir) {
  return computeOCRAveAndPSRAvePlotRender(ir, ir.Combined.Plots.OCRAveAndPSRAve);
}
common::Result<intr::CombinedPlotRender> computeOCRFCAndPSRFCPlotRender(intr::Experiment& ir) {
  return computeOCRFCAndPSRFCPlotRender(ir, ir.Combined.Plots.OCRFCAndPSRFC);
}
common::Result<intr::CombinedPlotRender> computeOCRFCAveAndPSRFCAvePlotRender(intr::Experiment& ir) {
  return computeOCRFCAveAndPSRFCAvePlotRender(ir, ir.Combined.Plots.OCRFCAveAndPSRFCAve);
}

// The edit must come first, because the render reads the stored settings it updates. Those
// settings stay edited even when rendering then fails.
common::Result<intr::CombinedPlotRender> ComputeOCRAndPSRPlot(const prof::Experiment& p, intr::Experiment& ir) {
  if (auto e = edit(p, ir, &prof::CombinedPlots::OCRAndPSR, &intr::CombinedPlots::OCRAndPSR); !e) return Fail(e.error());
  return computeOCRAndPSRPlotRender(ir);
}
common::Result<intr::CombinedPlotRender> ComputeOCRAveAndPSRAvePlot(const prof::Experiment& p, intr::Experiment& ir) {
  if (auto e = edit(p, ir, &prof::CombinedPlots::OCRAveAndPSRAve, &intr::CombinedPlots::OCRAveAndPSRAve); !e)
    return Fail(e.error());
  return computeOCRAveAndPSRAvePlotRender(ir);
}
common::Result<intr::CombinedPlotRender> ComputeOCRFCAndPSRFCPlot(const prof::Experiment& p, intr::Experiment& ir) {
  if (auto e = edit(p, ir, &prof::CombinedPlots::OCRFCAndPSRFC, &intr::CombinedPlots::OCRFCAndPSRFC); !e) return Fail(e.error());
  return computeOCRFCAndPSRFCPlotRender(ir);
}
common::Result<intr::CombinedPlotRender> ComputeOCRFCAveAndPSRFCAvePlot(const prof::Experiment& p,
                                                                       intr::Experiment& ir) {
  // A failed edit returns its error at once, and nothing is rendered.
  if (auto e = edit(p, ir, &prof::CombinedPlots::OCRFCAveAndPSRFCAve, &intr::CombinedPlots::OCRFCAveAndPSRFCAve); !e)
    return Fail(e.error());
  return computeOCRFCAveAndPSRFCAvePlotRender(ir);
}

}  // namespace calc
