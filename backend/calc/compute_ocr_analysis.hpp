#pragma once
// The OCR analysis: validation of the OCR settings, delta lifetimes, oxygen
// levels, inflow oxygen per side and OCR per channel; and the fractional
// change of OCR against its steady-state level, which renders and tables
// compute on demand.

#include <array>
#include <cstdint>
#include <vector>

#include "calc/o2_algo.hpp"
#include "common/error.hpp"
#include "intr/intermediate.hpp"
#include "prof/profile.hpp"

namespace calc {

// Writes dst.OCR field by field as each step succeeds; after a failure the
// fields of the earlier steps keep their new values.
common::Result<> ComputeOCRAnalysis(intr::Experiment& dst, const prof::Experiment& src);

// OCR relative to its steady-state average, on the front or (with
// showBackProtocol) the back side's steady-state time; no-tissue and unused
// channels come back empty. The steady-state time is taken on the plot's
// time axis, moved by its x shift, so that it is the point where the plot's
// own steady-state table ends the basis period.
common::Result<Channels> computeOCRFractionalChange(const Channels& ocr, const intr::Protocols& protocols,
                                                    const intr::MaskedGroups& groups,
                                                    const std::vector<int64_t>& unused,
                                                    const std::array<int64_t, 2>& kcn, bool showBackProtocol,
                                                    int64_t xShift);

// The KCN time minus the durations of the tests from the basis index on.
common::Result<int64_t> computeSteadyStateTime(const intr::Protocol& protocol, int64_t kcn);

common::Result<Channels> computeOCRFractionalChangeAtSteadyStateTime(const Channels& channels,
                                                                     int64_t steadyStateTime);

// For each listed channel, its 7-point steady-state average at `index` (0 for
// an empty channel).
common::Result<std::vector<double>> getSteadyStateGroupPoints(const Channels& channels,
                                                              const std::vector<int64_t>& groupChannelList,
                                                              int64_t index);

// The mean of values[index - 6] to values[index] inclusive.
common::Result<double> average7PtsBeforeIndexPlus1ToFloat64(const std::vector<double>& values, int64_t index);

// ------------------------------------------------------------------ steps

common::Result<> computeOCRAnalysisInfo(intr::OCRAnalysis& dst, const prof::OCRAnalysis& src);
common::Result<std::vector<intr::Window>> computeInflowWindows(const prof::List<prof::Window>& inflowWindows,
                                                               int64_t channelLength);
common::Result<> computeInflowWindow(intr::Window& dst, const prof::Window& src, int64_t channelLength);
common::Result<intr::SternVollmerParameters> computeSternVollmerParameters(
    const prof::SternVollmerParameters& parameters);
common::Result<intr::SternVollmerParametersOneSide> computeSternVollmerParametersOneSide(
    const prof::SternVollmerParametersOneSide& parameters);

common::Result<> computeOCRAnalysisDeltaLifetime(intr::OCRAnalysis& analysis);
common::Result<> computeOCRAnalysisOCR(intr::OCRAnalysis& analysis);

// The lifetimes in the units the oxygen algorithms expect: divided by 100
// when the first value of the longest channel is 10 or more (or NaN).
common::Result<Channels> normalizeLifetime(const Channels& channels);
// The mean lifetime of each channel over its inflow window (0 for an empty
// channel or an empty window); a channel that ends inside its window fails.
common::Result<std::vector<double>> computeInflows(const Channels& channels, const std::vector<intr::Window>& windows);
common::Result<Channels> computeDeltaLifetime(const Channels& channels, const std::vector<double>& corrections);

}  // namespace calc
