#pragma once
// The meta plots: the pooled channels of several experiments (eight per
// experiment, pool position = experiment index x 8 + channel) drawn one line
// per pooled channel or one line per meta replicate group, and stacked
// PSR-over-OCR. Protocols, steady-state windows and channel records come
// from the first experiment; the OCR pool's KCN position from its alignment.

#include <vector>

#include "common/error.hpp"
#include "intr/intermediate.hpp"
#include "intr/plot_render.hpp"
#include "prof/profile.hpp"

namespace calc {

using PlotResult = common::Result<intr::PlotRender>;
using CombinedPlotResult = common::Result<intr::CombinedPlotRender>;

PlotResult ComputeMetaOCRPlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir);
PlotResult ComputeMetaOCRAvePlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir);
PlotResult ComputeMetaOCRFCPlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir);
PlotResult ComputeMetaOCRFCAvePlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir);
PlotResult ComputeMetaPSRPlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir);
PlotResult ComputeMetaPSRAvePlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir);
PlotResult ComputeMetaPSRFCPlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir);
PlotResult ComputeMetaPSRFCAvePlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir);
CombinedPlotResult ComputeMetaOCRAndPSRPlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir);
CombinedPlotResult ComputeMetaOCRAveAndPSRAvePlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir);
CombinedPlotResult ComputeMetaOCRFCAndPSRFCPlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir);
CombinedPlotResult ComputeMetaOCRFCAveAndPSRFCAvePlot(const prof::MetaAnalysis& p, intr::MetaAnalysis& ir);

// The renders from stored settings, for the exports.
PlotResult computeMetaOCRLikePlotRender(const intr::MetaAnalysis& analysis, const intr::Plot& plot,
                                        const std::vector<std::vector<double>>& ocr, bool isFC);
PlotResult computeMetaOCRAveLikePlotRender(const intr::MetaAnalysis& analysis, const intr::Plot& plot,
                                           const std::vector<std::vector<double>>& ocr, bool isFC);
PlotResult computeMetaPSRLikePlotRender(const intr::MetaAnalysis& analysis, const intr::Plot& plot,
                                        const std::vector<std::vector<double>>& psr, bool isFC);
PlotResult computeMetaPSRAveLikePlotRender(const intr::MetaAnalysis& analysis, const intr::Plot& plot,
                                           const std::vector<std::vector<double>>& psr, bool isFC);
CombinedPlotResult computeMetaOCRAndPSRPlotRender(intr::MetaAnalysis& ir);
CombinedPlotResult computeMetaOCRAveAndPSRAvePlotRender(intr::MetaAnalysis& ir);
CombinedPlotResult computeMetaOCRFCAndPSRFCPlotRender(intr::MetaAnalysis& ir);
CombinedPlotResult computeMetaOCRFCAveAndPSRFCAvePlotRender(intr::MetaAnalysis& ir);
// The same with settings held elsewhere, which receive the top half's x
// limits (an export passes a copy and leaves the computed record alone).
CombinedPlotResult computeMetaOCRAndPSRPlotRender(const intr::MetaAnalysis& ir, intr::CombinedPlot& plot);
CombinedPlotResult computeMetaOCRAveAndPSRAvePlotRender(const intr::MetaAnalysis& ir, intr::CombinedPlot& plot);
CombinedPlotResult computeMetaOCRFCAndPSRFCPlotRender(const intr::MetaAnalysis& ir, intr::CombinedPlot& plot);
CombinedPlotResult computeMetaOCRFCAveAndPSRFCAvePlotRender(const intr::MetaAnalysis& ir, intr::CombinedPlot& plot);

// "<label> Ch %d" (or "E %d Ch %d") for the eight channels of every
// experiment, in pool order.
std::vector<std::string> generateMetaLineNames(const std::vector<intr::MetaExperiment>& experiments);
// Each group's name with the pooled channels that hold data in `pool`.
common::Result<std::vector<std::string>> computeRenderMetaAveLineNames(
    const std::vector<intr::MetaExperiment>& experiments, const std::vector<std::vector<double>>& pool,
    const std::vector<std::string>& lineNames, const std::vector<std::vector<bool>>& filtered,
    const intr::MaskedGroups& groups);
common::Result<std::string> computeRenderMetaLegendDescription(const std::vector<intr::MetaExperiment>& experiments,
                                                               const intr::Plot& plot);

}  // namespace calc
