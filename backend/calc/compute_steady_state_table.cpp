/*
 * Builds steady-state tables: one column per channel with data, or a mean, standard error and
 * paired t-test per replicate group plus a test between two groups. Rows are the periods:
 * baseline, test compounds, final. computePeriodEndPoints turns times and durations into indices,
 * and a 7-point average is read at each. Results go to Rows as text and to Values as numbers, one
 * column further left because labels have no number. The replicate builder allocates the table,
 * then three steps fill separate columns, sharing one tolerance below which a value counts as
 * zero.
 */
#include "calc/compute_steady_state_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "calc/compute_ocr_analysis.hpp"
#include "common/numeric.hpp"
#include "common/slices.hpp"
#include "platform/stats/ttest.hpp"

namespace calc {

using common::Fail;
using common::Wrap;

namespace {

// The result refers into protocols, which must outlive it.
const intr::Protocol& sideProtocol(const intr::Protocols& protocols, bool back) {
  return back ? protocols.Back : protocols.Front;
}

// Baseline, every test compound, final.
std::size_t periodCount(const intr::Protocol& protocol) {
  return protocol.Tests.size() + 2;
}

// Expects periodCount(protocol) rows with at least one column each. With two tests, row 0 is the
// baseline, rows 1 and 2 are the tests, numbered "1" and "2", and row 3 is the final period.
void writePeriodLabels(TableRows& rows, const intr::Protocol& protocol) {
  rows[0][0] = substanceTitle(protocol.Baseline, "Baseline");
  for (std::size_t k = 0; k < protocol.Tests.size(); ++k)
    rows[k + 1][0] = substanceTitle(protocol.Tests[k], std::to_string(k + 1));
  rows[protocol.Tests.size() + 1][0] = substanceTitle(protocol.Final, "Final");
}

// Returns null for a negative index, one past the end, or an empty channel, so group lists may
// name such channels and callers skip them. The sign is tested before the cast, which would turn
// -1 into a huge number. The pointer refers into channels and owns nothing.
const std::vector<double>* dataChannelAt(const Channels& channels, int64_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= channels.size()) return nullptr;
  const auto& ch = channels[static_cast<std::size_t>(index)];
  return ch.empty() ? nullptr : &ch;
}

bool anyGroupHoldsData(const Channels& channels, const intr::MaskedGroups& groups) {
  for (const auto& g : groups.Replicates)
    for (int64_t c : g.Channels)
      if (dataChannelAt(channels, c)) return true;
  return false;
}

// The end point of every row of the replicate table: the periods' ends, then
// the last point of the longest channel. When no group holds data nothing is
// read at these points, so the time list is not needed and may be empty.
common::Result<std::vector<int64_t>> replicateRowEndPoints(const Channels& channels,
                                                           const Times& times,
                                                           const intr::MaskedGroups& groups,
                                                           const intr::Protocol& protocol) {
  // The filler has one entry per row, the same length as the normal result, so the callers' row
  // loops run unchanged. With two tests both paths give four entries.
  if (!anyGroupHoldsData(channels, groups)) return std::vector<int64_t>(periodCount(protocol), 0);
  auto ends = computePeriodEndPoints(times, protocol);
  if (!ends) return ends;
  ends->push_back(static_cast<int64_t>(common::GreatestFloat64SliceLength(channels)) - 1);
  return ends;
}

common::Result<std::vector<double>> groupPoints(const Channels& channels, const intr::Group& group,
                                                int64_t index, double tolerance) {
  // For the t-tests, noise is zeroed point by point. computeReplicateSteadyStateAverage instead
  // works on the raw points and zeroes only its results.
  auto points = getSteadyStateGroupDataPoints(channels, group.Channels, index);
  if (!points) return Fail(Wrap("get group points", points.error()));
  zeroRoundingNoise(*points, tolerance);
  return points;
}

}  // namespace

// ------------------------------------------------------------- builders

common::Result<intr::SSTableRender> computeOCRSSTable(const Channels& channels, const Times& times,
                                                      const Names& lineNames,
                                                      const intr::Protocols& protocols,
                                                      bool showBackProtocol) {
  const intr::Protocol& protocol = sideProtocol(protocols, showBackProtocol);
  // Maps table columns to channels, as empty channels get no column. If channels 0 and 2 of three
  // hold data, k = 1 stands for channel 2, whose text goes to column 2 and number to value column
  // 1.
  std::vector<std::size_t> withData;
  for (std::size_t c = 0; c < channels.size(); ++c)
    if (!channels[c].empty()) withData.push_back(c);
  const std::size_t n = withData.size(), rowCount = periodCount(protocol);

  Names headers{"Substance"};
  std::vector<int64_t> widths{140};
  Names anchors{"w"};
  for (std::size_t c : withData) {
    // A name list shorter than the channel list leaves the header blank.
    headers.push_back(c < lineNames.size() ? lineNames[c] : std::string());
    widths.push_back(125);
    anchors.push_back("center");
  }
  intr::SSTableRender table;
  table.Headers = std::move(headers);
  table.ColumnWidths = std::move(widths);
  table.Anchors = std::move(anchors);
  TableRows rows(rowCount, std::vector<std::string>(n + 1));
  TableValues values(rowCount, std::vector<std::optional<double>>(n));
  writePeriodLabels(rows, protocol);

  // With no data the table keeps only its labels and the times are not consulted, so an empty time
  // list is no error here.
  if (n > 0) {
    auto ends = computePeriodEndPoints(times, protocol);
    if (!ends) return Fail(ends.error());
    const double tolerance = computeRoundingTolerance(channels);
    for (std::size_t k = 0; k < n; ++k) {
      const std::vector<double>& ch = channels[withData[k]];
      // ends has rowCount - 1 entries, one for each period but the final, so the last row must not
      // read it.
      for (std::size_t r = 0; r < rowCount; ++r) {
        // The final period lasts as long as this channel's own data.
        const int64_t index = r + 1 < rowCount ? (*ends)[r] : static_cast<int64_t>(ch.size()) - 1;
        auto cell = average7PtsBeforeIndexToFloat64AndString(ch, index, tolerance);
        if (!cell) return Fail(cell.error());
        rows[r][k + 1] = std::move(cell->text);
        if (std::isfinite(cell->value)) values[r][k] = cell->value;
      }
    }
  }
  table.Rows = std::move(rows);
  table.Values = std::move(values);
  return table;
}

common::Result<intr::SSTableRender> computeReplicateOCRSSTable(
    const Channels& channels, const Times& times, const Names& lineNamesWithoutNoTissue,
    const intr::MaskedGroups& groups, const intr::Protocols& protocols, bool showBackProtocol,
    const ChannelSelections& groupChannelSelections, std::optional<double> tolerance) {
  const intr::Protocol& protocol = sideProtocol(protocols, showBackProtocol);
  // The later steps are given the filtered groups, so the table's width and column positions agree
  // with what the steps write.
  const intr::MaskedGroups filtered =
      filterGroupsUsingGroupChannelSelection(groups, groupChannelSelections);
  intr::SSTableRender table = newReplicateTable(lineNamesWithoutNoTissue,
                                                filtered.Replicates.size(), periodCount(protocol));
  // rows refers to storage inside table, so the steps below fill the table in place.
  TableRows& rows = table.Rows.vec();
  writePeriodLabels(rows, protocol);
  // Settled once, from all channels and not just the filtered ones, so the three steps apply the
  // same threshold without scanning the data again.
  tolerance = roundingTolerance(tolerance, channels);

  if (auto r = addReplicateSteadyStateValuesToRows(rows, table.Values, channels, times, filtered,
                                                   protocol, tolerance);
      !r)
    return Fail(Wrap("add replicate steady state values to rows", r.error()));
  if (auto r = addReplicatePairedTTestToRows(rows, table.Values, channels, times, filtered,
                                             protocol, tolerance);
      !r)
    return Fail(Wrap("add replicate paired t-test to rows", r.error()));
  if (auto r = addReplicateUnpairedTTestBetweenGroupsToRows(rows, table.Values, channels, times,
                                                            filtered, protocol, tolerance);
      !r)
    return Fail(Wrap("add replicate unpaired t-test between groups to rows", r.error()));
  return table;
}

// ------------------------------------------------------- replicate layout

intr::SSTableRender newReplicateTable(const Names& lineNames, std::size_t groupCount,
                                      std::size_t rowCount) {
  Names headers{"Substance"};
  std::vector<int64_t> widths{140};
  Names anchors{"w"};
  for (const std::string& name : lineNames) {
    // Group i takes text columns 3i + 1 for the mean, 3i + 2 for the standard error and 3i + 3 for
    // the paired p-value. With two groups, the p-value between them follows in column 7.
    for (const char* h : {name.c_str(), "SE", "TTest.P"}) {
      headers.emplace_back(h);
      widths.push_back(125);
      anchors.emplace_back("center");
    }
  }
  headers.emplace_back("TTest.P, 2 groups");
  widths.push_back(130);
  anchors.emplace_back("center");

  intr::SSTableRender table;
  table.Headers = std::move(headers);
  table.ColumnWidths = std::move(widths);
  table.Anchors = std::move(anchors);
  // Cells start as empty text and unset numbers, so a test that is skipped leaves blanks, while
  // one that yields no number shows "NA".
  table.Rows = TableRows(rowCount, std::vector<std::string>(3 * groupCount + 6));
  table.Values = TableValues(rowCount, std::vector<std::optional<double>>(3 * groupCount + 4));
  return table;
}

// column is the text column and must be at least 1: the number goes to column - 1, which would
// wrap around for 0. A missing, NaN or infinite number is written as "NA" and clears the stored
// value.
void setTableNumber(TableRows& rows, TableValues& values, std::size_t row, std::size_t column,
                    std::optional<double> number) {
  if (number && std::isfinite(*number)) {
    rows[row][column] = common::FormatFloat64ToReasonableDecimal(*number);
    values[row][column - 1] = *number;
  } else {
    rows[row][column] = "NA";
    values[row][column - 1].reset();
  }
}

// Protects the unchecked indexing in setTableNumber. The row counts must match exactly, but the
// widths need only be large enough: two groups require 12 texts and 10 numbers per row, while the
// last columns written are text 7 and value 6.
common::Result<> checkReplicateTableShape(const TableRows& rows, const TableValues& values,
                                          std::size_t rowCount, std::size_t groupCount) {
  if (rows.size() != rowCount)
    return Fail(fmt::format("number of table rows ({}) \u2260 number of periods ({})", rows.size(),
                            rowCount));
  if (values.size() != rowCount)
    return Fail(fmt::format("number of value rows ({}) \u2260 number of periods ({})",
                            values.size(), rowCount));
  for (std::size_t r = 0; r < rowCount; ++r) {
    if (rows[r].size() < 3 * groupCount + 6)
      return Fail(fmt::format("number of texts in table row {} ({}) < {}", r + 1, rows[r].size(),
                              3 * groupCount + 6));
    if (values[r].size() < 3 * groupCount + 4)
      return Fail(fmt::format("number of values in table row {} ({}) < {}", r + 1, values[r].size(),
                              3 * groupCount + 4));
  }
  return {};
}

// -------------------------------------------------------- rounding noise

double computeRoundingTolerance(const Channels& channels) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The threshold scales with the largest finite magnitude: channels holding -8, 3 and NaN give 8
  // * kRoundingNoise. Empty or all-zero data gives 0, and then no nonzero value is altered.
  double largest = 0;
  for (const auto& ch : channels)
    for (double v : ch) {
      const double a = std::fabs(v);
      // NaN fails both comparisons, infinity the second.
      if (a > largest && a < inf) largest = a;
    }
  return kRoundingNoise * largest;
}

double roundingTolerance(const std::optional<double>& given, const Channels& channels) {
  // A given tolerance wins, even 0, and spares the scan of the channels.
  return given ? *given : computeRoundingTolerance(channels);
}

double zeroIfRoundingNoise(double v, double tolerance) {
  // A value exactly at the tolerance counts as noise. NaN fails the comparison and is passed on
  // unchanged.
  return std::fabs(v) <= tolerance ? 0.0 : v;
}

void zeroRoundingNoise(std::vector<double>& values, double tolerance) {
  for (double& v : values) v = zeroIfRoundingNoise(v, tolerance);
}

// --------------------------------------------------------------- helpers

common::Result<std::vector<int64_t>> computePeriodEndPoints(const Times& times,
                                                            const intr::Protocol& protocol) {
  if (times.empty()) return Fail(errNoTimes);
  std::vector<int64_t> ends;
  ends.reserve(protocol.Tests.size() + 1);
  // The 7-point average needs index - 6 and index + 1 to exist as well.
  constexpr int64_t lowest = std::numeric_limits<int64_t>::min() + 6;
  constexpr int64_t highest = std::numeric_limits<int64_t>::max() - 1;
  // Only times[0] is read, so the indices hold for times one unit apart. A list starting at -20
  // puts time zero, the end of the baseline, at index 20; tests lasting 5 and 10 then give 20, 25,
  // 35. The subtraction is checked because negating the smallest int64 overflows.
  int64_t t = 0;
  bool overflow = __builtin_sub_overflow(int64_t{0}, times[0], &t);
  for (std::size_t k = 0;; ++k) {
    // overflow is tested first, since t then holds a wrapped value that could pass the range test.
    if (overflow || t < lowest || t > highest)
      return Fail(fmt::format("end point of row {} out of range", k + 1));
    ends.push_back(t);
    // Stops before a Duration past the last test would be read. Two tests give three ends; the
    // final period's end is left to the callers.
    if (k == protocol.Tests.size()) break;
    overflow = __builtin_add_overflow(t, protocol.Tests[k].Duration, &t);
  }
  return ends;
}

common::Result<SteadyStateCell> average7PtsBeforeIndexToFloat64AndString(
    const std::vector<double>& channel, int64_t index, double tolerance) {
  auto avg = average7PtsBeforeIndexPlus1ToFloat64(channel, index);
  if (!avg) return Fail(avg.error());
  // Rounding a non-finite value has no meaning (and no defined result).
  if (!std::isfinite(*avg)) return SteadyStateCell{*avg, "NA"};
  // Noise is zeroed before rounding, because three significant figures would keep a tiny residue
  // such as 1.23e-17. Only the text is rounded: an average of 12.3456 is formatted from 12.3,
  // while the cell's value stays 12.3456.
  const double value = zeroIfRoundingNoise(*avg, tolerance);
  return SteadyStateCell{value,
                         common::FormatFloat64ToReasonableDecimal(common::RoundToSigFig(value, 3))};
}

common::Result<std::vector<double>> getSteadyStateGroupDataPoints(
    const Channels& channels, const std::vector<int64_t>& groupChannelList, int64_t index) {
  std::vector<double> out;
  out.reserve(groupChannelList.size());
  // Points keep the order of the list, which the paired test relies on. Absent and empty channels
  // are left out, so the result can be shorter than the list or empty, but one failing average
  // ends the call.
  for (int64_t p : groupChannelList) {
    const std::vector<double>* ch = dataChannelAt(channels, p);
    if (!ch) continue;
    auto avg = average7PtsBeforeIndexPlus1ToFloat64(*ch, index);
    if (!avg)
      return Fail(
          Wrap(fmt::format("average 7 points before index {} (inclusive)", index), avg.error()));
    out.push_back(*avg);
  }
  return out;
}

std::size_t countGroupChannels(const Channels& channels,
                               const std::vector<int64_t>& groupChannelList) {
  // Counts channels that exist, with or without data, so a group can count 2 here and still yield
  // fewer points.
  std::size_t n = 0;
  for (int64_t p : groupChannelList)
    if (p >= 0 && static_cast<std::size_t>(p) < channels.size()) ++n;
  return n;
}

MeanAndStdErr computeMeanAndStandardError(const std::vector<double>& points, double tolerance) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  if (points.empty()) return {nan, nan, 0};
  const double n = static_cast<double>(points.size());
  double sum = 0;
  for (double x : points) sum += x;
  const double mean = zeroIfRoundingNoise(sum / n, tolerance);
  // One point has no spread, and n - 1 would be a division by zero. The count of 1 lets
  // tableStandardError tell this 0 from a computed one.
  if (points.size() == 1) return {mean, 0, 1};
  // Deviations are taken from sum / n, as mean may have been set to zero. Points 2, 4, 6 have mean
  // 4 and squares 8, so the sample deviation is sqrt(8 / 2) = 2 and the standard error 2 /
  // sqrt(3), about 1.155.
  double squares = 0;
  for (double x : points) {
    const double d = x - sum / n;
    squares += d * d;
  }
  return {mean, zeroIfRoundingNoise(std::sqrt(squares / (n - 1)) / std::sqrt(n), tolerance),
          points.size()};
}

double tableStandardError(const MeanAndStdErr& s) {
  // NaN makes setTableNumber write "NA", so a single replicate is not shown with an error of 0.
  return s.count < 2 ? std::numeric_limits<double>::quiet_NaN() : s.stdErr;
}

common::Result<MeanAndStdErr> computeReplicateSteadyStateAverage(
    const Channels& channels, const std::vector<int64_t>& groupChannelList, int64_t index,
    double tolerance) {
  auto points = getSteadyStateGroupDataPoints(channels, groupChannelList, index);
  if (!points) return Fail(Wrap("get steady state group points", points.error()));
  return computeMeanAndStandardError(*points, tolerance);
}

common::Result<> addReplicateSteadyStateValuesToRows(TableRows& rows, TableValues& values,
                                                     const Channels& channels, const Times& times,
                                                     const intr::MaskedGroups& groups,
                                                     const intr::Protocol& protocol,
                                                     std::optional<double> given) {
  const auto& replicates = groups.Replicates;
  if (auto ok = checkReplicateTableShape(rows, values, periodCount(protocol), replicates.size());
      !ok)
    return ok;
  // This step runs first in computeReplicateOCRSSTable, so a table whose channels are all empty
  // fails here, before the t-tests.
  if (common::GreatestFloat64SliceLength(channels) == 0) return Fail(errZeroGreatestChannelLength);
  auto ends = replicateRowEndPoints(channels, times, groups, protocol);
  if (!ends) return Fail(ends.error());
  const double tolerance = roundingTolerance(given, channels);
  for (std::size_t i = 0; i < replicates.size(); ++i) {
    for (std::size_t r = 0; r < ends->size(); ++r) {
      auto s = computeReplicateSteadyStateAverage(channels, replicates[i].Channels, (*ends)[r],
                                                  tolerance);
      if (!s) return Fail(Wrap("compute steady state average", s.error()));
      setTableNumber(rows, values, r, 3 * i + 1, s->mean);
      setTableNumber(rows, values, r, 3 * i + 2, tableStandardError(*s));
    }
  }
  return {};
}

common::Result<> addReplicatePairedTTestToRows(TableRows& rows, TableValues& values,
                                               const Channels& channels, const Times& times,
                                               const intr::MaskedGroups& groups,
                                               const intr::Protocol& protocol,
                                               std::optional<double> given) {
  const auto& replicates = groups.Replicates;
  if (auto ok = checkReplicateTableShape(rows, values, periodCount(protocol), replicates.size());
      !ok)
    return ok;
  // One group with fewer than two channels drops the paired tests of all groups. The call still
  // succeeds and leaves their cells untouched.
  for (const auto& g : replicates)
    if (countGroupChannels(channels, g.Channels) < 2) return {};
  auto ends = replicateRowEndPoints(channels, times, groups, protocol);
  if (!ends) return Fail(ends.error());
  const double tolerance = roundingTolerance(given, channels);
  for (std::size_t i = 0; i < replicates.size(); ++i) {
    // Each period is tested against the one before it, so the baseline row gets no p-value. Both
    // lists come from the same group and skip the same empty channels, so equal positions mean the
    // same channel, as pairing requires. cur then becomes prev, which saves averaging each period
    // twice.
    auto prev = groupPoints(channels, replicates[i], (*ends)[0], tolerance);
    if (!prev) return Fail(prev.error());
    for (std::size_t r = 1; r < ends->size(); ++r) {
      auto cur = groupPoints(channels, replicates[i], (*ends)[r], tolerance);
      if (!cur) return Fail(cur.error());
      setTableNumber(rows, values, r, 3 * i + 3, computePairedTTest(*cur, *prev, tolerance));
      prev = std::move(cur);
    }
  }
  return {};
}

common::Result<> addReplicateUnpairedTTestBetweenGroupsToRows(
    TableRows& rows, TableValues& values, const Channels& channels, const Times& times,
    const intr::MaskedGroups& groups, const intr::Protocol& protocol, std::optional<double> given) {
  const auto& replicates = groups.Replicates;
  if (auto ok = checkReplicateTableShape(rows, values, periodCount(protocol), replicates.size());
      !ok)
    return ok;
  // The test applies only to exactly two groups with at least two existing channels each;
  // otherwise the column is left as it was.
  if (replicates.size() != 2 || countGroupChannels(channels, replicates[0].Channels) < 2 ||
      countGroupChannels(channels, replicates[1].Channels) < 2)
    return {};
  auto ends = replicateRowEndPoints(channels, times, groups, protocol);
  if (!ends) return Fail(ends.error());
  const double tolerance = roundingTolerance(given, channels);
  // The baseline is included, since the groups are compared within one row and no earlier period
  // is needed. Column 7 is 3 * 2 + 1, the first after both groups' columns.
  for (std::size_t r = 0; r < ends->size(); ++r) {
    auto a = groupPoints(channels, replicates[0], (*ends)[r], tolerance);
    if (!a) return Fail(a.error());
    auto b = groupPoints(channels, replicates[1], (*ends)[r], tolerance);
    if (!b) return Fail(b.error());
    setTableNumber(rows, values, r, 7, computeUnpairedTTest(*a, *b, tolerance));
  }
  return {};
}

std::optional<double> computePairedTTest(const std::vector<double>& curPts,
                                         const std::vector<double>& prevPts, double tolerance) {
  // The lists must match by position. A result without a value reaches the table as "NA".
  return stats::PairedTTestPValue(curPts, prevPts, tolerance);
}

std::optional<double> computeUnpairedTTest(const std::vector<double>& a,
                                           const std::vector<double>& b, double tolerance) {
  // The pooled form assumes that both groups share one variance. Nothing is paired, so the lists
  // may differ in length.
  return stats::PooledTwoSampleTTestPValue(a, b, tolerance);
}

}  // namespace calc
