#pragma once
// The table of user-selected time windows shown under group-average plots:
// per window and replicate group, the mean over the window of each channel,
// averaged over the group's channels, with its standard error, a paired
// t-test against the previous window and, for exactly two groups, an
// unpaired t-test between them. The layout is the replicate steady-state
// table's, one row per window.
//
// As in that table, a group's sample is taken from its channels that hold
// data: empty channels and channel indexes outside the list are left out, a
// group without any reads "NA", and a channel is read only as far as its own
// length.

#include <cstdint>
#include <optional>
#include <vector>

#include "calc/compute_steady_state_table.hpp"
#include "calc/utils.hpp"
#include "common/error.hpp"
#include "intr/intermediate.hpp"
#include "intr/plot.hpp"
#include "intr/plot_render.hpp"

namespace calc {

// ------------------------------------------------------------- builder

common::Result<intr::SSTableRender> computeAvePtsTable(
    const Channels& channels, const Times& times, const Names& lineNamesWithoutNoTissue,
    const intr::MaskedGroups& groups, const ChannelSelections& groupChannelSelections,
    const std::vector<intr::Window>& windows, std::optional<double> tolerance = std::nullopt);

// ----------------------------------------------------------- validation

// Each window's Start and End must be times of the axis, End not before
// Start. The error names the window as "Average Point Windows: row %d: ...".
common::Result<> validateAvePtWindows(const std::vector<intr::Window>& windows, const Times& times);
// One window; the error's component is "Start" or "End".
common::Result<> validateAvePtWindow(const intr::Window& window, const Times& times);

// The point indexes of a window's Start and End (time - times[0]), refused
// instead of overflowing for bounds far off the axis.
struct PointRange {
  int64_t start;
  int64_t end;
};
common::Result<PointRange> computeAvePtWindowPointRange(const intr::Window& window,
                                                        const Times& times);

// ------------------------------------------------------- table steps

// The three steps of the table; `groups` are already filtered by the channel
// selection, `rows` and `values` have the layout of newReplicateTable with
// one row per window.
common::Result<> addAvePtValuesToRows(TableRows& rows, TableValues& values,
                                      const Channels& channels, const Times& times,
                                      const intr::MaskedGroups& groups,
                                      const std::vector<intr::Window>& windows,
                                      std::optional<double> tolerance = std::nullopt);
common::Result<> addAvePtsPairedTTestToRows(TableRows& rows, TableValues& values,
                                            const Channels& channels, const Times& times,
                                            const intr::MaskedGroups& groups,
                                            const std::vector<intr::Window>& windows,
                                            std::optional<double> tolerance = std::nullopt);
common::Result<> addAvePtsUnpairedTTestBetweenGroupsToRows(
    TableRows& rows, TableValues& values, const Channels& channels, const Times& times,
    const intr::MaskedGroups& groups, const std::vector<intr::Window>& windows,
    std::optional<double> tolerance = std::nullopt);

// ------------------------------------------------------------ helpers

// Mean and standard error over the group's channels of each channel's mean
// over the point indexes start to end inclusive; each 0 when within the
// tolerance of 0.
common::Result<MeanAndStdErr> computeAveragePoint(const Channels& channels,
                                                  const std::vector<int64_t>& groupChannelList,
                                                  int64_t start, int64_t end, double tolerance = 0);

// The mean over start to end inclusive of every listed channel holding data,
// in list order.
common::Result<std::vector<double>> getAvePtGroupPoints(
    const Channels& channels, const std::vector<int64_t>& groupChannelList, int64_t start,
    int64_t end);

// The mean of slice[start] to slice[end], summed in increasing order.
common::Result<double> averageInclusiveRangeToFloat64(const std::vector<double>& slice,
                                                      int64_t start, int64_t end);

}  // namespace calc
