#pragma once
// The product secretion rate (PSR) analysis: validation of the PSR settings,
// resolution of missing concentrations, PSR per channel, and its fractional
// change against the steady-state window.

#include <array>
#include <cstdint>
#include <vector>

#include "common/error.hpp"
#include "intr/intermediate.hpp"
#include "prof/profile.hpp"

namespace calc {

common::Result<> ComputePSRAnalysis(intr::Experiment& dst, const prof::Experiment& src);
common::Result<> computePSRAnalysisInfo(intr::PSRAnalysis& dst, const prof::PSRAnalysis& src);
common::Result<> computeSteadyStateWindows(std::array<intr::Window, 2>& dst,
                                           const std::array<prof::Window, 2>& src,
                                           const std::vector<int64_t>& times);
std::expected<void, common::InputError> computeSteadyStateWindow(intr::Window& dst, const prof::Window& src,
                                                                 const std::vector<int64_t>& times);
common::Result<> computePSRAnalysisPSR(intr::PSRAnalysis& dst);
common::Result<double> computePSREquation(double concentration, double flow, const std::string& tissue,
                                          double amount);

// PSR relative to its mean over the chosen side's steady-state window, the
// no-tissue and unused channels left empty.
common::Result<std::vector<std::vector<double>>> computePSRFractionalChange(
    const std::vector<int64_t>& concTimes, const std::vector<std::vector<double>>& psr,
    const intr::MaskedGroups& groups, const std::vector<int64_t>& unused,
    const std::array<intr::Window, 2>& steadyStateWindows, bool showBackProtocol);
common::Result<std::vector<std::vector<double>>> computePSRFractionalChangeAtRange(
    const std::vector<int64_t>& times, const std::vector<std::vector<double>>& channels,
    int64_t inclusiveStartTime, int64_t inclusiveEndTime);

}  // namespace calc
