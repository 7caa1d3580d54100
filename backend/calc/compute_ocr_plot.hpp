#pragma once
// The plots of the OCR analysis that draw one line per channel: lifetime,
// delta lifetime, O2, OCR and the OCR fractional change. Each entry point
// validates the plot's typed settings into the stored numeric settings, then
// renders from the analysis arrays.

#include <vector>

#include "common/error.hpp"
#include "intr/intermediate.hpp"
#include "intr/plot_render.hpp"
#include "prof/profile.hpp"

namespace calc {

common::Result<intr::PlotRender> ComputeLifetimePlot(const prof::Experiment& p, intr::Experiment& ir);
common::Result<intr::PlotRender> ComputeDeltaLifetimePlot(const prof::Experiment& p, intr::Experiment& ir);
common::Result<intr::PlotRender> ComputeO2Plot(const prof::Experiment& p, intr::Experiment& ir);
common::Result<intr::PlotRender> ComputeOCRPlot(const prof::Experiment& p, intr::Experiment& ir);
common::Result<intr::PlotRender> ComputeOCRFCPlot(const prof::Experiment& p, intr::Experiment& ir);

// The renders themselves, for callers that hold validated settings (the
// workbook exports render from the stored settings without converting).
common::Result<intr::PlotRender> computeLifetimeLikePlotRender(const intr::OCRAnalysis& analysis,
                                                               const intr::Plot& plot,
                                                               const std::vector<std::vector<double>>& lifetime);
common::Result<intr::PlotRender> computeOCRLikePlotRender(const intr::OCRAnalysis& analysis, const intr::Plot& plot,
                                                          const std::vector<std::vector<double>>& ocr, bool isFC);

}  // namespace calc
