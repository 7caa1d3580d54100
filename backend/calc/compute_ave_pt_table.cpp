/*
 * Averages each channel over user-selected time windows and tabulates the group means, standard
 * errors and t-tests. The builder validates the windows, filters the groups, lays out the table,
 * and runs three steps that write to separate columns of the same rows and values. Each step
 * converts the windows to point ranges and reduces every usable channel to one mean per window, so
 * a group's sample has one number per channel. The steps check the table's shape themselves, and a
 * step that doesn't apply returns success without touching its cells.
 */
#include "calc/compute_ave_pt_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "common/slices.hpp"

namespace calc {

using common::Fail;
using common::Wrap;

namespace {

// Exact match only: a time that falls between two axis points counts as off the axis.
bool onAxis(const Times& times, int64_t t) {
  return std::find(times.begin(), times.end(), t) != times.end();
}

// Texts of the accepted times, for the errors that report a bound with no match.
Names timesAsTexts(const Times& times) {
  Names out;
  out.reserve(times.size());
  for (int64_t t : times) out.push_back(std::to_string(t));
  return out;
}

// Every window's point range, in window order. Without windows nothing is
// read, so the time list may then be empty.
common::Result<std::vector<PointRange>> windowPointRanges(
    const Times& times, const std::vector<intr::Window>& windows) {
  std::vector<PointRange> out;
  out.reserve(windows.size());
  // The first window that can't be converted ends the loop with its error, so a returned list
  // always has one range per window and can be indexed by table row.
  for (const intr::Window& w : windows) {
    auto r = computeAvePtWindowPointRange(w, times);
    if (!r) return Fail(r.error());
    out.push_back(*r);
  }
  return out;
}

// Both t-tests draw their samples from here. Rounding noise is zeroed on the channel means, after
// averaging, and not on the raw points.
common::Result<std::vector<double>> groupPoints(const Channels& channels, const intr::Group& group,
                                                const PointRange& range, double tolerance) {
  auto points = getAvePtGroupPoints(channels, group.Channels, range.start, range.end);
  if (!points) return Fail(Wrap("get group points", points.error()));
  zeroRoundingNoise(*points, tolerance);
  return points;
}

}  // namespace

// ------------------------------------------------------------- builder

common::Result<intr::SSTableRender> computeAvePtsTable(
    const Channels& channels, const Times& times, const Names& lineNamesWithoutNoTissue,
    const intr::MaskedGroups& groups, const ChannelSelections& groupChannelSelections,
    const std::vector<intr::Window>& windows, std::optional<double> tolerance) {
  // Must come first: it reports a bad window by row and bound, whereas the later steps would only
  // complain about point indexes.
  if (auto ok = validateAvePtWindows(windows, times); !ok) return Fail(ok.error());
  // Filtering precedes the layout because the table is sized by the groups that remain, and the
  // steps below refuse a table whose shape differs from theirs.
  const intr::MaskedGroups filtered =
      filterGroupsUsingGroupChannelSelection(groups, groupChannelSelections);
  intr::SSTableRender table =
      newReplicateTable(lineNamesWithoutNoTissue, filtered.Replicates.size(), windows.size());
  TableRows& rows = table.Rows.vec();
  // Column 0 holds the window's label; an empty label in the first window becomes "Row 1".
  for (std::size_t j = 0; j < windows.size(); ++j)
    rows[j][0] = windows[j].Label.empty() ? fmt::format("Row {}", j + 1) : windows[j].Label;

  // Settled once here, so the optional is set from now on and the three steps all work with the
  // same value.
  tolerance = roundingTolerance(tolerance, channels);
  if (auto r =
          addAvePtValuesToRows(rows, table.Values, channels, times, filtered, windows, tolerance);
      !r)
    return Fail(Wrap("add replicate average values to rows", r.error()));
  if (auto r = addAvePtsPairedTTestToRows(rows, table.Values, channels, times, filtered, windows,
                                          tolerance);
      !r)
    return Fail(Wrap("add replicate paired t-test to rows", r.error()));
  if (auto r = addAvePtsUnpairedTTestBetweenGroupsToRows(rows, table.Values, channels, times,
                                                         filtered, windows, tolerance);
      !r)
    return Fail(Wrap("add replicate unpaired t-test between groups to rows", r.error()));
  return table;
}

// ----------------------------------------------------------- validation

common::Result<> validateAvePtWindows(const std::vector<intr::Window>& windows,
                                      const Times& times) {
  // Stops at the first bad window. Index r is reported as row r + 1, the same numbering the table
  // gives unlabelled windows.
  for (std::size_t r = 0; r < windows.size(); ++r) {
    if (auto ok = validateAvePtWindow(windows[r], times); !ok)
      return Fail(
          common::NewInputError("Average Point Windows",
                                common::NewInputError(fmt::format("row {}", r + 1), ok.error())));
  }
  return {};
}

// With times 10, 11 and 12, the window 11 to 11 passes as a single point, 12 to 10 fails because
// Start exceeds End, and 9 to 11 fails on Start. The order is tested first, so a reversed window
// gets that error even when its bounds are also off the axis.
common::Result<> validateAvePtWindow(const intr::Window& window, const Times& times) {
  const std::string start = std::to_string(window.Start);
  if (window.End < window.Start)
    return Fail(common::NewInputGreaterThanError("Start", start, "End"));
  if (!onAxis(times, window.Start))
    return Fail(common::NewInputNoMatchError("Start", start, timesAsTexts(times)));
  if (!onAxis(times, window.End))
    return Fail(
        common::NewInputNoMatchError("End", std::to_string(window.End), timesAsTexts(times)));
  return {};
}

// The difference from the first time serves as an index, which holds only when consecutive times
// are 1 apart. For an axis starting at 10, the window 12 to 15 becomes points 2 to 5.
common::Result<PointRange> computeAvePtWindowPointRange(const intr::Window& window,
                                                        const Times& times) {
  // Guards the reads of times[0] below.
  if (times.empty()) return Fail(errNoTimes);
  PointRange r{};
  // Both bounds are times of the axis once validated, but an axis may itself
  // span more than an int64_t difference.
  if (__builtin_sub_overflow(window.Start, times[0], &r.start) ||
      __builtin_sub_overflow(window.End, times[0], &r.end))
    return Fail(fmt::format("point indexes of window [{}, {}] out of range (first time {})",
                            window.Start, window.End, times[0]));
  return r;
}

// ------------------------------------------------------- table steps

common::Result<> addAvePtValuesToRows(TableRows& rows, TableValues& values,
                                      const Channels& channels, const Times& times,
                                      const intr::MaskedGroups& groups,
                                      const std::vector<intr::Window>& windows,
                                      std::optional<double> given) {
  const auto& replicates = groups.Replicates;
  // Cells are written by computed index further down, so a table that doesn't match the windows
  // and groups is refused before any write.
  if (auto ok = checkReplicateTableShape(rows, values, windows.size(), replicates.size()); !ok)
    return ok;
  // If no channel holds a value, the whole step fails; a single group without data is left to the
  // loop below.
  if (common::GreatestFloat64SliceLength(channels) == 0) return Fail(errZeroGreatestChannelLength);
  if (times.empty()) return Fail(errNoTimes);
  auto ranges = windowPointRanges(times, windows);
  if (!ranges) return Fail(ranges.error());
  const double tolerance = roundingTolerance(given, channels);
  for (std::size_t i = 0; i < replicates.size(); ++i) {
    for (std::size_t j = 0; j < ranges->size(); ++j) {
      const PointRange& range = (*ranges)[j];
      auto s =
          computeAveragePoint(channels, replicates[i].Channels, range.start, range.end, tolerance);
      if (!s) return Fail(Wrap("compute average over range", s.error()));
      // Each group owns three columns after the label: group 0 has 1 to 3, group 1 has 4 to 6.
      // This step fills the first two, and the third is kept for the paired test.
      setTableNumber(rows, values, j, 3 * i + 1, s->mean);
      setTableNumber(rows, values, j, 3 * i + 2, tableStandardError(*s));
    }
  }
  return {};
}

common::Result<> addAvePtsPairedTTestToRows(TableRows& rows, TableValues& values,
                                            const Channels& channels, const Times& times,
                                            const intr::MaskedGroups& groups,
                                            const std::vector<intr::Window>& windows,
                                            std::optional<double> given) {
  const auto& replicates = groups.Replicates;
  if (auto ok = checkReplicateTableShape(rows, values, windows.size(), replicates.size()); !ok)
    return ok;
  // A single window has no predecessor to be compared with.
  if (windows.size() < 2) return {};
  // One group with fewer than two counted channels turns the paired test off for all groups, not
  // just for itself.
  for (const auto& g : replicates)
    if (countGroupChannels(channels, g.Channels) < 2) return {};
  auto ranges = windowPointRanges(times, windows);
  if (!ranges) return Fail(ranges.error());
  const double tolerance = roundingTolerance(given, channels);
  for (std::size_t i = 0; i < replicates.size(); ++i) {
    auto prev = groupPoints(channels, replicates[i], (*ranges)[0], tolerance);
    if (!prev) return Fail(prev.error());
    // Starts at 1 because row j compares window j with window j - 1, which leaves row 0 without a
    // paired result. The samples pair up by position: both come from the same channel list, and
    // which channels are skipped doesn't depend on the window, so they have equal length and
    // order.
    for (std::size_t j = 1; j < ranges->size(); ++j) {
      auto cur = groupPoints(channels, replicates[i], (*ranges)[j], tolerance);
      if (!cur) return Fail(cur.error());
      setTableNumber(rows, values, j, 3 * i + 3, computePairedTTest(*cur, *prev, tolerance));
      // The current sample becomes the next comparison's predecessor, which saves averaging the
      // same window twice.
      prev = std::move(cur);
    }
  }
  return {};
}

common::Result<> addAvePtsUnpairedTTestBetweenGroupsToRows(TableRows& rows, TableValues& values,
                                                           const Channels& channels,
                                                           const Times& times,
                                                           const intr::MaskedGroups& groups,
                                                           const std::vector<intr::Window>& windows,
                                                           std::optional<double> given) {
  const auto& replicates = groups.Replicates;
  if (auto ok = checkReplicateTableShape(rows, values, windows.size(), replicates.size()); !ok)
    return ok;
  // The test is defined here for exactly two groups, each with at least two counted channels;
  // otherwise the column stays as it was.
  if (replicates.size() != 2 || countGroupChannels(channels, replicates[0].Channels) < 2 ||
      countGroupChannels(channels, replicates[1].Channels) < 2)
    return {};
  auto ranges = windowPointRanges(times, windows);
  if (!ranges) return Fail(ranges.error());
  const double tolerance = roundingTolerance(given, channels);
  for (std::size_t j = 0; j < ranges->size(); ++j) {
    // The two samples come from different channel lists, so their lengths may differ.
    auto a = groupPoints(channels, replicates[0], (*ranges)[j], tolerance);
    if (!a) return Fail(a.error());
    auto b = groupPoints(channels, replicates[1], (*ranges)[j], tolerance);
    if (!b) return Fail(b.error());
    // The label and two groups of three columns take 0 to 6, which makes 1 + 3 * 2 = 7 the first
    // column after them.
    setTableNumber(rows, values, j, 7, computeUnpairedTTest(*a, *b, tolerance));
  }
  return {};
}

// ------------------------------------------------------------ helpers

common::Result<MeanAndStdErr> computeAveragePoint(const Channels& channels,
                                                  const std::vector<int64_t>& groupChannelList,
                                                  int64_t start, int64_t end, double tolerance) {
  // Each channel is reduced to its own mean first, so the standard error describes the spread
  // between channels and not between time points. Channel means of 10 and 14 give a group mean of
  // 12 however long the window is.
  auto points = getAvePtGroupPoints(channels, groupChannelList, start, end);
  if (!points) return Fail(Wrap("get steady state group points", points.error()));
  return computeMeanAndStandardError(*points, tolerance);
}

common::Result<std::vector<double>> getAvePtGroupPoints(
    const Channels& channels, const std::vector<int64_t>& groupChannelList, int64_t start,
    int64_t end) {
  std::vector<double> out;
  out.reserve(groupChannelList.size());
  for (int64_t p : groupChannelList) {
    // Skipped channels leave no gap, so the result can be shorter than the list, or empty. A
    // channel listed twice contributes twice.
    if (p < 0 || static_cast<std::size_t>(p) >= channels.size()) continue;
    const std::vector<double>& ch = channels[static_cast<std::size_t>(p)];
    if (ch.empty()) continue;
    // A channel that holds data but ends before the window does makes the whole call fail; it is
    // not skipped as an empty one is.
    auto avg = averageInclusiveRangeToFloat64(ch, start, end);
    if (!avg)
      return Fail(Wrap(fmt::format("average range {} (inclusive) to {} (inclusive)", start, end),
                       avg.error()));
    out.push_back(*avg);
  }
  return out;
}

common::Result<double> averageInclusiveRangeToFloat64(const std::vector<double>& slice,
                                                      int64_t start, int64_t end) {
  if (start < 0) return Fail(fmt::format("start index ({}) < 0", start));
  // end >= size rather than end + 1 > size: no overflow at the top of the range.
  if (end >= static_cast<int64_t>(slice.size()))
    return Fail(
        fmt::format("end index ({}) + 1 > number of values in slice ({})", end, slice.size()));
  // Past this check the divisor is at least 1. An empty slice never gets that far: any end from 0
  // up fails the size check, and a negative end is below start. For {2, 4, 9}, points 1 to 2 give
  // 13 / 2 = 6.5.
  if (end < start) return Fail(fmt::format("end index ({}) < start index ({})", end, start));
  double sum = 0;
  for (int64_t k = start; k <= end; ++k) sum += slice[static_cast<std::size_t>(k)];
  return sum / static_cast<double>(end - start + 1);
}

}  // namespace calc
