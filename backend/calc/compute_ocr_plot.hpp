#pragma once
// The plots of the OCR analysis: one line per channel (lifetime, delta
// lifetime, O2, OCR, OCR fractional change) or one line per replicate group
// (the O2, OCR and OCR fractional-change averages, with their tables and bar
// plots). Each entry point validates the plot's typed settings into the
// stored numeric settings, then renders from the analysis arrays.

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
common::Result<intr::PlotRender> ComputeO2AvePlot(const prof::Experiment& p, intr::Experiment& ir);
common::Result<intr::PlotRender> ComputeOCRAvePlot(const prof::Experiment& p, intr::Experiment& ir);
common::Result<intr::PlotRender> ComputeOCRAve2Plot(const prof::Experiment& p, intr::Experiment& ir);
common::Result<intr::PlotRender> ComputeOCRFCAvePlot(const prof::Experiment& p, intr::Experiment& ir);
common::Result<intr::PlotRender> ComputeOCRFCAve2Plot(const prof::Experiment& p, intr::Experiment& ir);

// The renders themselves, for callers that hold validated settings (the
// workbook exports render from the stored settings without converting).
common::Result<intr::PlotRender> computeLifetimeLikePlotRender(const intr::OCRAnalysis& analysis,
                                                               const intr::Plot& plot,
                                                               const std::vector<std::vector<double>>& lifetime);
common::Result<intr::PlotRender> computeOCRLikePlotRender(const intr::OCRAnalysis& analysis, const intr::Plot& plot,
                                                          const std::vector<std::vector<double>>& ocr, bool isFC);
common::Result<intr::PlotRender> computeOCRAveLikePlotRender(const intr::OCRAnalysis& analysis,
                                                             const intr::Plot& plot,
                                                             const std::vector<std::vector<double>>& ocr, bool isFC);
common::Result<intr::PlotRender> computeO2AveLikePlotRender(const intr::OCRAnalysis& analysis, const intr::Plot& plot,
                                                            const std::vector<std::vector<double>>& o2);

// The O2 average draws the replicate groups and then the no-tissue
// (background) channels: one pooled line, or a front and a back line.
struct O2AveChannels {
  std::vector<std::vector<double>> averages;
  std::vector<std::vector<double>> errBars;  // one per line when error bars are on
};
common::Result<O2AveChannels> computeRenderO2AveChannels(const std::vector<std::vector<double>>& o2,
                                                         const intr::MaskedGroups& groups,
                                                         const std::vector<std::vector<bool>>& groupChannelSelections,
                                                         bool showErrorBar);
std::vector<std::string> computeDefaultO2AveLineNames(const intr::MaskedGroups& groups);
common::Result<std::vector<std::string>> computeRenderO2AveLineNames(
    const std::vector<std::vector<double>>& channels, const std::vector<std::string>& lineNames,
    const std::vector<std::vector<bool>>& filtered, const intr::MaskedGroups& groups);

}  // namespace calc
