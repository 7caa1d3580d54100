#pragma once
// Combined plots: the PSR plot of an experiment stacked over its OCR plot on
// one time axis. The bottom half always shows the top half's time range: the
// top settings' x limits are copied into the stored bottom settings.

#include "common/error.hpp"
#include "intr/intermediate.hpp"
#include "intr/plot_render.hpp"
#include "prof/profile.hpp"

namespace calc {

common::Result<intr::CombinedPlotRender> ComputeOCRAndPSRPlot(const prof::Experiment& p, intr::Experiment& ir);
common::Result<intr::CombinedPlotRender> ComputeOCRAveAndPSRAvePlot(const prof::Experiment& p, intr::Experiment& ir);
common::Result<intr::CombinedPlotRender> ComputeOCRFCAndPSRFCPlot(const prof::Experiment& p, intr::Experiment& ir);
common::Result<intr::CombinedPlotRender> ComputeOCRFCAveAndPSRFCAvePlot(const prof::Experiment& p,
                                                                       intr::Experiment& ir);

// The renders from the stored settings, for the exports.
common::Result<intr::CombinedPlotRender> computeOCRAndPSRPlotRender(intr::Experiment& ir);
common::Result<intr::CombinedPlotRender> computeOCRAveAndPSRAvePlotRender(intr::Experiment& ir);
common::Result<intr::CombinedPlotRender> computeOCRFCAndPSRFCPlotRender(intr::Experiment& ir);
common::Result<intr::CombinedPlotRender> computeOCRFCAveAndPSRFCAvePlotRender(intr::Experiment& ir);

// The same renders with settings held elsewhere: `plot` receives the top
// half's x limits instead of the stored settings, so that a caller that must
// leave the computed record alone (an export) can pass a copy.
common::Result<intr::CombinedPlotRender> computeOCRAndPSRPlotRender(const intr::Experiment& ir,
                                                                   intr::CombinedPlot& plot);
common::Result<intr::CombinedPlotRender> computeOCRAveAndPSRAvePlotRender(const intr::Experiment& ir,
                                                                         intr::CombinedPlot& plot);
common::Result<intr::CombinedPlotRender> computeOCRFCAndPSRFCPlotRender(const intr::Experiment& ir,
                                                                       intr::CombinedPlot& plot);
common::Result<intr::CombinedPlotRender> computeOCRFCAveAndPSRFCAvePlotRender(const intr::Experiment& ir,
                                                                             intr::CombinedPlot& plot);

}  // namespace calc
