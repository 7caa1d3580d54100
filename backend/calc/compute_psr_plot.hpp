#pragma once
// The plots of the PSR analysis, over the collection times of the
// concentration file: one line per channel (concentrations, PSR, PSR
// fractional change) or per replicate group (the PSR averages).

#include <vector>

#include "common/error.hpp"
#include "intr/intermediate.hpp"
#include "intr/plot_render.hpp"
#include "prof/profile.hpp"

namespace calc {

common::Result<intr::PlotRender> ComputeConcPlot(const prof::Experiment& p, intr::Experiment& ir);
common::Result<intr::PlotRender> ComputePSRPlot(const prof::Experiment& p, intr::Experiment& ir);
common::Result<intr::PlotRender> ComputePSRFCPlot(const prof::Experiment& p, intr::Experiment& ir);
common::Result<intr::PlotRender> ComputePSRAvePlot(const prof::Experiment& p, intr::Experiment& ir);
common::Result<intr::PlotRender> ComputePSRFCAvePlot(const prof::Experiment& p, intr::Experiment& ir);

common::Result<intr::PlotRender> computeConcLikePlotRender(const intr::PSRAnalysis& analysis, const intr::Plot& plot,
                                                           const std::vector<std::vector<double>>& conc);
common::Result<intr::PlotRender> computePSRLikePlotRender(const intr::PSRAnalysis& analysis, const intr::Plot& plot,
                                                          const std::vector<std::vector<double>>& psr, bool isFC);
// The PSR averages are drawn from the unsmoothed PSR.
common::Result<intr::PlotRender> computePSRAveLikePlotRender(const intr::PSRAnalysis& analysis,
                                                             const intr::Plot& plot,
                                                             const std::vector<std::vector<double>>& psr, bool isFC);

}  // namespace calc
