#pragma once
// The steady-state tables shown under OCR-like plots: the level every
// channel, or every replicate group, reached at the end of each protocol
// period (baseline, each test compound, final), with standard errors and
// t-test p-values.
//
// Group statistics take their sample from the group's channels that hold
// data: an empty channel and a channel index outside the channel list are
// left out, and a group without any channel holding data reads "NA". A
// channel holding data is read only as far as its own length.
//
// The replicate layout and the statistics are shared with the table of
// user-selected time windows.
//
// Values equal up to rounding are equal. A curve that is constant by
// construction (the OCR over the window it is zeroed on, a fractional change
// at its own basis, the O2 of no-tissue channels at the inflow) carries
// rounding noise of about 1e-16 of the data's magnitude, and a t-test would
// read that noise as a real difference. Every table therefore judges its
// numbers against the scale of the curves it is read from: a steady-state
// value, mean, standard error or paired difference within
// kRoundingNoise x (the largest magnitude among the curves) is 0, and a
// t-test whose compared spreads are 0 after that cannot be computed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calc/utils.hpp"
#include "common/error.hpp"
#include "intr/intermediate.hpp"
#include "intr/plot_render.hpp"

namespace calc {

using TableRows = std::vector<std::vector<std::string>>;
using TableValues = std::vector<std::vector<std::optional<double>>>;

// ------------------------------------------------------------- builders

// One column per channel holding data, one row per protocol period.
common::Result<intr::SSTableRender> computeOCRSSTable(const Channels& channels, const Times& times,
                                                      const Names& lineNames,
                                                      const intr::Protocols& protocols,
                                                      bool showBackProtocol);

// Mean, standard error and paired p-value per replicate group, plus the
// unpaired p-value between exactly two groups.
common::Result<intr::SSTableRender> computeReplicateOCRSSTable(
    const Channels& channels, const Times& times, const Names& lineNamesWithoutNoTissue,
    const intr::MaskedGroups& groups, const intr::Protocols& protocols, bool showBackProtocol,
    const ChannelSelections& groupChannelSelections,
    std::optional<double> tolerance = std::nullopt);

// ------------------------------------------------------- replicate layout

// Headers, widths and anchors for the given group names, and rowCount rows
// of 3 * groupCount + 6 empty texts with 3 * groupCount + 4 absent values.
// Group i owns columns 3i + 1 (mean), 3i + 2 (standard error) and 3i + 3
// (paired p-value); column 7 holds the p-value between two groups.
intr::SSTableRender newReplicateTable(const Names& lineNames, std::size_t groupCount,
                                      std::size_t rowCount);

// Writes a number into text column `column` and value column - 1: "NA" and
// no value when there is no number or it is not finite.
void setTableNumber(TableRows& rows, TableValues& values, std::size_t row, std::size_t column,
                    std::optional<double> number);

// Whether rows and values have the layout of newReplicateTable, so that the
// steps below can write any group's cells.
common::Result<> checkReplicateTableShape(const TableRows& rows, const TableValues& values,
                                          std::size_t rowCount, std::size_t groupCount);

// -------------------------------------------------------- rounding noise

// Relative size below which a table number is rounding noise.
constexpr double kRoundingNoise = 1e-9;

// kRoundingNoise times the largest finite magnitude among the curves; 0 when
// they hold none.
double computeRoundingTolerance(const Channels& channels);

// The tolerance given by a caller that computed it once for several tables
// and bar plots of the same curves, else computed from the curves.
double roundingTolerance(const std::optional<double>& given, const Channels& channels);

// v, or 0 when it is within the tolerance of 0.
double zeroIfRoundingNoise(double v, double tolerance);
void zeroRoundingNoise(std::vector<double>& values, double tolerance);

// --------------------------------------------------------------- helpers

// Point index that ends the baseline and each test of the protocol, with
// point 0 at time times[0].
common::Result<std::vector<int64_t>> computePeriodEndPoints(const Times& times,
                                                            const intr::Protocol& protocol);

struct SteadyStateCell {
  double value;      // the 7-point average, 0 when it is rounding noise
  std::string text;  // rounded to 3 significant figures, then formatted; "NA" when not finite
};
common::Result<SteadyStateCell> average7PtsBeforeIndexToFloat64AndString(
    const std::vector<double>& channel, int64_t index, double tolerance = 0);

// The 7-point average at `index` of every listed channel holding data, in
// list order; empty channels and indexes outside the list are left out.
common::Result<std::vector<double>> getSteadyStateGroupDataPoints(
    const Channels& channels, const std::vector<int64_t>& groupChannelList, int64_t index);

// The number of listed indexes that name a channel of the list.
std::size_t countGroupChannels(const Channels& channels,
                               const std::vector<int64_t>& groupChannelList);

struct MeanAndStdErr {
  double mean;        // NaN for no points
  double stdErr;      // sample standard deviation / sqrt(n); 0 for one point, NaN for none
  std::size_t count;  // the number of points
};
// Mean and standard error, each 0 when within the tolerance of 0.
MeanAndStdErr computeMeanAndStandardError(const std::vector<double>& points, double tolerance = 0);

// The standard error as a table shows it: none (NaN) for a single point,
// whose spread is unknown rather than 0.
double tableStandardError(const MeanAndStdErr& s);

common::Result<MeanAndStdErr> computeReplicateSteadyStateAverage(
    const Channels& channels, const std::vector<int64_t>& groupChannelList, int64_t index,
    double tolerance = 0);

// The three steps of the replicate table; `groups` are already filtered by
// the channel selection.
common::Result<> addReplicateSteadyStateValuesToRows(
    TableRows& rows, TableValues& values, const Channels& channels, const Times& times,
    const intr::MaskedGroups& groups, const intr::Protocol& protocol,
    std::optional<double> tolerance = std::nullopt);
common::Result<> addReplicatePairedTTestToRows(TableRows& rows, TableValues& values,
                                               const Channels& channels, const Times& times,
                                               const intr::MaskedGroups& groups,
                                               const intr::Protocol& protocol,
                                               std::optional<double> tolerance = std::nullopt);
common::Result<> addReplicateUnpairedTTestBetweenGroupsToRows(
    TableRows& rows, TableValues& values, const Channels& channels, const Times& times,
    const intr::MaskedGroups& groups, const intr::Protocol& protocol,
    std::optional<double> tolerance = std::nullopt);

// Two-sided p-values; nothing when the test cannot be computed (the cell
// then reads "NA"), also when the spreads compared are rounding noise.
std::optional<double> computePairedTTest(const std::vector<double>& curPts,
                                         const std::vector<double>& prevPts, double tolerance = 0);
std::optional<double> computeUnpairedTTest(const std::vector<double>& a,
                                           const std::vector<double>& b, double tolerance = 0);

}  // namespace calc
