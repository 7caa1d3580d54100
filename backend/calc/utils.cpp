/*
 * Prepares the data a plot is drawn from: smoothed channels, time axes, colours, names, group
 * averages with standard errors, axis limits, protocol marks, the legend text and the y label. The
 * small functions take plain values and return new ones; the fill functions write into one
 * PlotRender and depend on order. Channels, Times and, for named lines, Visibilities must be set
 * first; then the lines are filled, which also stores the x limits, and then the protocol marks,
 * which read those limits. Channels are addressed by zero-based index, while the numbers put into
 * names count from one.
 */
#include "calc/utils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "calc/analysis_file.hpp"
#include "calc/compute_plot_editor.hpp"
#include "common/format.hpp"
#include "common/numeric.hpp"
#include "common/slices.hpp"
#include "common/text.hpp"

namespace calc {

using common::Fail;
using common::Wrap;

// Built at program start, so static initialisers in other source files cannot rely on these lists
// being filled yet. fillChannelPlotLines uses all eight names whatever the number of channels.
const Names defaultEightChannelNames = {"Ch 1", "Ch 2", "Ch 3", "Ch 4", "Ch 5", "Ch 6", "Ch 7", "Ch 8"};
const Names defaultColorCycle = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                 "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

const common::Error errNoChannels("number of channels (0) < 1");
const common::Error errNoTimes("number of times (0) < 1");
const common::Error errNoChannelNames("number of channel names (0) < 1");
const common::Error errNoGroupNames("number of group names (0) < 1");
const common::Error errNoChannelInformation("number of channel information (0) < 1");
const common::Error errNoVisibleChannels("number of visible channels (0) < 1");
const common::Error errZeroNonEmptyChannels("number of non-empty channels (0) < 1");
const common::Error errZeroGreatestChannelLength("greatest number of values in a channel (0) < 1");
const common::Error errZeroSelectedChannels("number of selected channels (0) < 1");
const common::Error errNoExperiments("number of experiments (0) < 1");

namespace {

// True only if there is exactly one flag per channel and none is set. A list of another length
// says nothing about these channels; computeRenderVisibilities shows all of them in that case, so
// the time axes must not be emptied either.
bool allHidden(const std::vector<bool>& visibilities, std::size_t channelCount) {
  return visibilities.size() == channelCount && std::none_of(visibilities.begin(), visibilities.end(),
                                                              [](bool v) { return v; });
}

const intr::Protocol& sideProtocol(const intr::Protocols& protocols, bool back) {
  return back ? protocols.Back : protocols.Front;
}

int64_t sumOfTestDurations(const intr::Protocol& protocol) {
  int64_t sum = 0;
  for (const auto& t : protocol.Tests) sum += t.Duration;
  return sum;
}

// Gives nullptr for an index outside the list, which the callers treat like a channel without
// data. The pointer borrows from channels and must not outlive it.
const std::vector<double>* channelAt(const Channels& channels, int64_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= channels.size()) return nullptr;
  return &channels[static_cast<std::size_t>(index)];
}

std::string replicateName(const intr::Group& g, std::size_t position) {
  return g.Name.empty() ? fmt::format("Group {}", position + 1) : g.Name;
}

// Checks the selection filter against the names and the groups and returns,
// per name, the channels that stay.
common::Result<std::vector<std::vector<int64_t>>> selectedGroupChannels(const Names& lineNames,
                                                                        const ChannelSelections& filtered,
                                                                        const intr::MaskedGroups& groups) {
  // A lasting empty list, because groupChannels returns a reference and needs something to refer
  // to when there are more names than groups.
  static const std::vector<int64_t> none;
  auto groupChannels = [&](std::size_t g) -> const std::vector<int64_t>& {
    return g < groups.Replicates.size() ? groups.Replicates[g].Channels : none;
  };
  std::vector<std::vector<int64_t>> out(lineNames.size());
  // An empty filter keeps all channels. Otherwise there must be one flag list per name and one
  // flag per channel: channels {0, 3, 5} with flags {true, false, true} give {0, 5}. A name
  // without a group accepts only an empty flag list.
  if (filtered.empty()) {
    for (std::size_t g = 0; g < lineNames.size(); ++g) out[g] = groupChannels(g);
    return out;
  }
  if (filtered.size() != lineNames.size())
    return Fail(fmt::format("number of channel selection group filters ({}) \u2260 number of line names ({})",
                            filtered.size(), lineNames.size()));
  for (std::size_t g = 0; g < lineNames.size(); ++g) {
    const auto& channels = groupChannels(g);
    if (filtered[g].size() != channels.size())
      return Fail(fmt::format(
          "number of channels in channel selection group filter {} ({}) \u2260 number of channels in replicate "
          "group {} ({})",
          g + 1, filtered[g].size(), g + 1, channels.size()));
    for (std::size_t k = 0; k < channels.size(); ++k)
      if (filtered[g][k]) out[g].push_back(channels[k]);
  }
  return out;
}

}  // namespace

// The field is chosen by member pointer, so one function serves both flow and amount in the
// legend. Three flows of 20 become a single number, while 20, 20 and 30 are all listed, repeats
// included, so that positions still match the channels.
std::string joinChannelNumbers(const std::vector<intr::Channel>& channels, double intr::Channel::*field) {
  if (channels.empty()) return "";
  const double first = channels[0].*field;
  const bool same = std::all_of(channels.begin(), channels.end(), [&](const intr::Channel& c) {
    return c.*field == first;  // NaN never equals, so a NaN lists every value
  });
  if (same) return common::FormatShortestPlain(first);
  std::string out;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (i) out += ", ";
    out += common::FormatShortestPlain(channels[i].*field);
  }
  return out;
}


// ------------------------------------------------------------- smoothing

common::Result<Channels> smoothChannels(const Channels& channels, int64_t smoothingAmount) {
  if (channels.empty()) return Fail(errNoChannels);
  if (smoothingAmount < 1)
    return Fail(common::NewInputLessThanError("Smoothing Amount", std::to_string(smoothingAmount), "1"));
  if (smoothingAmount == 1) return channels;
  return common::MovingAverageSlices2D(channels, smoothingAmount);
}

// A copy whose amount makes smoothChannels pass the data through, with the other settings kept.
// Text built from the copy, such as the legend description, then reports 1 too.
intr::Plot unsmoothed(const intr::Plot& plot) {
  intr::Plot out = plot;
  out.SmoothingAmount = 1;
  return out;
}

// Overload for channels the caller gives up: with nothing to smooth, the lists are moved instead
// of copied. Amounts below 1 are left to the const overload, which refuses them.
common::Result<Channels> smoothChannels(Channels&& channels, int64_t smoothingAmount) {
  if (channels.empty()) return Fail(errNoChannels);
  if (smoothingAmount == 1) return std::move(channels);
  return smoothChannels(static_cast<const Channels&>(channels), smoothingAmount);
}

// ------------------------------------------------------------- time axes

common::Result<Times> computeRenderLifetimeTimes(const Channels& channels, int64_t xShift,
                                                 const std::vector<bool>& visibilities) {
  if (channels.empty()) return Fail(errNoChannels);
  if (allHidden(visibilities, channels.size())) return Times{};
  // The longest channel sets the length, so shorter ones simply end before the axis does. If it
  // has 5 values and xShift is 2, the times run from -2 to 2.
  const auto n = static_cast<int64_t>(common::GreatestFloat64SliceLength(channels));
  Times times(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) times[static_cast<std::size_t>(i)] = i - xShift;
  return times;
}

common::Result<Times> computeRenderOCRTimes(const Channels& channels, int64_t xShift,
                                            const std::vector<bool>& visibilities, const intr::Protocols& protocols,
                                            const std::array<int64_t, 2>& kcn, bool showBackProtocol) {
  if (channels.empty()) return Fail(errNoChannels);
  if (allHidden(visibilities, channels.size())) return Times{};
  const auto n = static_cast<int64_t>(common::GreatestFloat64SliceLength(channels));
  // Unlike on the lifetime axis, channels that are all empty are an error here.
  if (n == 0) return Fail(errZeroGreatestChannelLength);
  const int64_t sideKCN = showBackProtocol ? kcn[1] : kcn[0];
  // start is the index that gets time 0, the beginning of the first test. With KCN at 50, tests of
  // 10 and 20 and no shift it is 50 - 0 - 30 = 20, so the value at index 50 lands on time 30,
  // where the last test ends.
  const int64_t start = sideKCN - xShift - sumOfTestDurations(sideProtocol(protocols, showBackProtocol));
  Times times(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) times[static_cast<std::size_t>(i)] = i - start;
  return times;
}

// ---------------------------------------------------- colours, visibilities

Names computeRenderColors(const std::vector<std::string>& colors, std::size_t n) {
  if (colors.size() == n) return colors;
  Names out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = defaultColorCycle[i % defaultColorCycle.size()];
  return out;
}

std::vector<bool> computeRenderVisibilities(const std::vector<bool>& visibilities, std::size_t n) {
  if (visibilities.size() == n) return visibilities;
  return std::vector<bool>(n, true);
}

// ------------------------------------------------------------------ names

Names associateChannelNames(const Names& channelNames, const intr::MaskedGroups& groups) {
  Names out;
  out.reserve(channelNames.size());
  for (std::size_t k = 0; k < channelNames.size(); ++k) {
    const auto ch = static_cast<int64_t>(k);
    std::vector<std::string> memberships;
    // A channel without tissue is marked as that alone, even if a group lists it as well. Other
    // channels name each group they belong to, as in "Ch 3 (Group 1, Group 2)"; one in no group
    // keeps its bare name.
    if (common::IntInSlice(ch, groups.NoTissue.Channels)) {
      memberships.push_back("No Tissue");
    } else {
      for (std::size_t g = 0; g < groups.Replicates.size(); ++g)
        if (common::IntInSlice(ch, groups.Replicates[g].Channels))
          memberships.push_back(replicateName(groups.Replicates[g], g));
    }
    if (memberships.empty())
      out.push_back(channelNames[k]);
    else
      out.push_back(fmt::format("{} ({})", channelNames[k], fmt::join(memberships, ", ")));
  }
  return out;
}

common::Result<Names> computeRenderLineNames(const Names& channelNames, const intr::MaskedGroups& groups) {
  if (channelNames.empty()) return Fail(errNoChannelNames);
  return associateChannelNames(channelNames, groups);
}

Names computeDefaultAveLineNames(const intr::MaskedGroups& groups) {
  Names out;
  out.reserve(groups.Replicates.size());
  for (std::size_t g = 0; g < groups.Replicates.size(); ++g) out.push_back(replicateName(groups.Replicates[g], g));
  return out;
}

// Lists only channels that hold data, counted from one: indices 0 and 2 under "Control" give
// "Control (1, 3)".
std::string associateGroupName(const Channels& channels, const std::string& groupName,
                               const std::vector<int64_t>& groupChannels) {
  std::vector<std::string> numbers;
  for (int64_t c : groupChannels) {
    const auto* ch = channelAt(channels, c);
    if (ch && !ch->empty()) numbers.push_back(std::to_string(c + 1));
  }
  return fmt::format("{} ({})", groupName, fmt::join(numbers, ", "));
}

common::Result<Names> associateGroupNames(const Channels& channels, const Names& lineNames,
                                          const ChannelSelections& filtered, const intr::MaskedGroups& groups) {
  auto selected = selectedGroupChannels(lineNames, filtered, groups);
  if (!selected) return Fail(selected.error());
  Names out;
  out.reserve(lineNames.size());
  for (std::size_t g = 0; g < lineNames.size(); ++g)
    out.push_back(associateGroupName(channels, lineNames[g], (*selected)[g]));
  return out;
}

// The names must be given already, for instance from computeDefaultAveLineNames; an empty list is
// refused here, before the filter is compared with it.
common::Result<Names> computeRenderAveLineNames(const Channels& channels, const Names& lineNames,
                                                const ChannelSelections& filtered, const intr::MaskedGroups& groups) {
  if (lineNames.empty()) return Fail(errNoGroupNames);
  return associateGroupNames(channels, lineNames, filtered, groups);
}

std::string associateMetaGroupName(const std::vector<intr::MetaExperiment>& experiments, const Channels& pool,
                                   const std::string& groupName, const std::vector<int64_t>& groupChannels) {
  std::vector<std::string> entries;
  for (int64_t code : groupChannels) {
    if (code < 0) continue;  // no experiment has a negative position
    // A meta channel code packs both positions as experiment * 8 + channel, and the same code
    // indexes the pool, which therefore needs eight lists per experiment. Code 17 is experiment 2,
    // channel 1, and without a label reads "E 3 Ch 2".
    const int64_t e = code / 8, c = code % 8;
    if (e >= static_cast<int64_t>(experiments.size())) continue;
    // A channel without data takes no part in the average: naming it would
    // claim more samples than the line holds.
    const auto* ch = channelAt(pool, code);
    if (!ch || ch->empty()) continue;
    const std::string& label = experiments[static_cast<std::size_t>(e)].Label;
    entries.push_back(fmt::format("{} Ch {}", label.empty() ? fmt::format("E {}", e + 1) : label, c + 1));
  }
  return fmt::format("{} ({})", groupName, fmt::join(entries, ", "));
}

common::Result<Names> associateMetaGroupNames(const std::vector<intr::MetaExperiment>& experiments,
                                              const Channels& pool, const Names& lineNames,
                                              const ChannelSelections& filtered, const intr::MaskedGroups& groups) {
  auto selected = selectedGroupChannels(lineNames, filtered, groups);
  if (!selected) return Fail(selected.error());
  Names out;
  out.reserve(lineNames.size());
  for (std::size_t g = 0; g < lineNames.size(); ++g)
    out.push_back(associateMetaGroupName(experiments, pool, lineNames[g], (*selected)[g]));
  return out;
}

common::Result<Names> computeRenderWrappedLineNames(const Names& lineNames, int64_t width) {
  Names out;
  out.reserve(lineNames.size());
  for (const auto& name : lineNames) {
    auto w = common::WrapStringByWords(name, width);
    if (!w) return Fail(Wrap("wrap string", w.error()));
    out.push_back(std::move(*w));
  }
  return out;
}

// ------------------------------------------------- selection and averages

intr::MaskedGroups filterGroupsUsingGroupChannelSelection(const intr::MaskedGroups& groups,
                                                          const ChannelSelections& groupChannelSelections) {
  if (groupChannelSelections.empty()) return groups;
  intr::MaskedGroups out;
  out.NoTissue = groups.NoTissue;
  out.PoolNoTissueForBC = groups.PoolNoTissueForBC;
  out.Replicates.resize(groups.Replicates.size());
  // More lenient than selectedGroupChannels: a channel without a flag is dropped, surplus flags
  // are ignored, and a group without a flag list keeps its place but loses its name and channels.
  // The place matters, since averages are stored in group order.
  for (std::size_t g = 0; g < groups.Replicates.size() && g < groupChannelSelections.size(); ++g) {
    const intr::Group& src = groups.Replicates[g];
    const auto& flags = groupChannelSelections[g];
    out.Replicates[g].Name = src.Name;
    const std::size_t k = std::min(src.Channels.size(), flags.size());
    for (std::size_t i = 0; i < k; ++i)
      if (flags[i]) out.Replicates[g].Channels.push_back(src.Channels[i]);
  }
  return out;
}

// Standard error of the mean at each position, over the listed channels with data. Positions with
// fewer than two values stay 0. A channel listed twice counts twice, and an index outside the list
// is skipped.
common::Result<std::vector<double>> computeSelectedChannelsStdErrs(const Channels& channels,
                                                                   const std::vector<int64_t>& channelList) {
  if (channels.empty()) return Fail(errNoChannels);
  std::vector<const std::vector<double>*> listed;
  for (int64_t c : channelList) {
    const auto* ch = channelAt(channels, c);
    if (ch && !ch->empty()) listed.push_back(ch);
  }
  if (listed.empty()) return std::vector<double>{};

  // Sized by the longest of all channels, not just of the listed ones, so the tail beyond the
  // listed data is 0.
  const std::size_t n = common::GreatestFloat64SliceLength(channels);
  std::vector<double> out(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    // Each channel counts only as far as its own length.
    double sum = 0;
    int64_t count = 0;
    for (const auto* ch : listed)
      if (i < ch->size()) sum += (*ch)[i], ++count;
    if (count < 2) continue;  // one value (or none): no spread
    // For 2, 4 and 6 the mean is 4 and the squares add up to 8; divided by count - 1 and rooted
    // this gives a deviation of 2, and 2 / sqrt(3), about 1.15, is the standard error.
    const double mean = sum / static_cast<double>(count);
    double squares = 0;
    for (const auto* ch : listed)
      if (i < ch->size()) {
        const double d = (*ch)[i] - mean;
        squares += d * d;
      }
    const double sd = std::sqrt(squares / static_cast<double>(count - 1));
    out[i] = sd / std::sqrt(static_cast<double>(count));
  }
  return out;
}

common::Result<AverageWithErrors> computeGroupChannelsAverageWithOptionalStderr(
    const Channels& channels, const std::vector<int64_t>& groupChannels, bool showErrorBar) {
  // A group left empty by the selection is an error. One that lists only channels without data
  // passes this check and, if error bars are wanted, gets an empty list of them.
  if (groupChannels.empty()) return Fail(errZeroSelectedChannels);
  AverageWithErrors out;
  out.average = common::AverageSelectedFloat64Slices(channels, groupChannels);
  if (showErrorBar) {
    auto errs = computeSelectedChannelsStdErrs(channels, groupChannels);
    if (!errs) return Fail(errs.error());
    out.errBars = std::move(*errs);
  }
  return out;
}

common::Result<AveChannels> computeRenderAveChannels(const Channels& channels, const intr::MaskedGroups& groups,
                                                     const ChannelSelections& groupChannelSelections,
                                                     bool showErrorBar) {
  if (channels.empty()) return Fail(errNoChannels);
  const intr::MaskedGroups filtered = filterGroupsUsingGroupChannelSelection(groups, groupChannelSelections);
  AveChannels out;
  out.averages.reserve(filtered.Replicates.size());
  for (std::size_t g = 0; g < filtered.Replicates.size(); ++g) {
    // Every group must still have a channel after the filter: one that has none fails the whole
    // call, named by its number from one. errBars gets one entry per average when error bars are
    // wanted and stays empty otherwise.
    auto ave = computeGroupChannelsAverageWithOptionalStderr(channels, filtered.Replicates[g].Channels, showErrorBar);
    if (!ave) return Fail(Wrap(fmt::format("replicate group {}", g + 1), ave.error()));
    out.averages.push_back(std::move(ave->average));
    if (showErrorBar) out.errBars.push_back(std::move(ave->errBars));
  }
  return out;
}

// --------------------------------------------------------------- y limits

common::Result<intr::AxisLimits> computeRenderYLimits(const intr::AxisLimits& xLimits,
                                                      const intr::AxisLimits& yLimits, const Times& times,
                                                      const Channels& channels,
                                                      const std::vector<bool>& visibilities) {
  if (channels.empty()) return Fail(errNoChannels);
  if (times.empty()) return Fail(errNoTimes);

  // The window starts at the point before the first time at or above the
  // bottom and ends just before the last time below the top. Limits are
  // compared as reals, so an absurd limit cannot overflow an integer.
  std::size_t start = 0, end = times.size();
  // Each loop stops at the first time that is not below the limit, so the times must ascend. With
  // times -2 to 3 and a bottom of 0, start ends on index 1, time -1, which keeps the line segment
  // that enters the plot.
  if (xLimits.Bottom) {
    const double bottom = std::trunc(*xLimits.Bottom);
    for (std::size_t i = 0; i < times.size() && static_cast<double>(times[i]) < bottom; ++i) start = i;
  }
  if (xLimits.Top) {
    const double top = std::trunc(*xLimits.Top);
    for (std::size_t i = 0; i < times.size() && static_cast<double>(times[i]) < top; ++i) end = i;
  }
  if (start >= end) return Fail("bad x limits");

  const bool perChannel = visibilities.size() == channels.size();
  if (perChannel && std::none_of(visibilities.begin(), visibilities.end(), [](bool v) { return v; }))
    return Fail(errNoVisibleChannels);

  bool found = false;
  double lo = 0, hi = 0;
  for (std::size_t c = 0; c < channels.size(); ++c) {
    if (perChannel && !visibilities[c]) continue;
    const auto& ch = channels[c];
    const std::size_t to = std::min(end, ch.size());  // a short channel counts as far as it goes
    for (std::size_t i = start; i < to; ++i) {
      const double v = ch[i];
      // The first value seeds both ends; starting from the initial 0 would pull a range such as 50
      // to 60 down to zero.
      if (!found) {
        lo = hi = v;
        found = true;
      } else {
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
    }
  }
  if (!found) return Fail(errZeroNonEmptyChannels);

  // The margin is 7 % of the data range: values from 0 to 100 give limits of -7 and 107. A limit
  // set in the plot is taken as it is and does not change the margin on the other side.
  const double spacing = (hi - lo) * 0.07;
  intr::AxisLimits out;
  out.Bottom = yLimits.Bottom ? *yLimits.Bottom : lo - spacing;
  out.Top = yLimits.Top ? *yLimits.Top : hi + spacing;
  return out;
}

// ----------------------------------------------------- lines and headers

bool isFloat64WithinLimit(double v, const intr::AxisLimits& limits) {
  // Both limits are inclusive, and a missing one leaves its side open.
  if (limits.Bottom && v < *limits.Bottom) return false;
  if (limits.Top && v > *limits.Top) return false;
  return true;
}

common::Result<Times> computeRenderVLines(const intr::Protocols& protocols, const Times& times, bool showBackProtocol,
                                          const intr::AxisLimits& xLimits) {
  if (times.empty()) return Fail(errNoTimes);
  const intr::Protocol& p = sideProtocol(protocols, showBackProtocol);
  Times candidates;
  candidates.reserve(p.Tests.size() + 2);
  // Marks the start of the baseline, the start of the tests at 0 and the end of each test: a
  // baseline of 5 with tests of 10 and 20 gives -5, 0, 10 and 30.
  candidates.push_back(-p.Baseline.Duration);
  candidates.push_back(0);
  int64_t sum = 0;
  for (const auto& t : p.Tests) candidates.push_back(sum += t.Duration);
  Times out;
  for (int64_t c : candidates)
    if (isFloat64WithinLimit(static_cast<double>(c), xLimits)) out.push_back(c);
  return out;
}

// The KCN position is returned without looking at times or limits, whereas its header is dropped
// when it lies outside the times.
Times computeRenderLifetimeVLines(const std::array<int64_t, 2>& kcn, bool showBackProtocol) {
  return Times{showBackProtocol ? kcn[1] : kcn[0]};
}

// Clips the period to the limits and returns the middle of what is left: a period from -20 to 0
// with a bottom of -10 gives -5. A period that only touches a limit, or has no length, fails,
// which the header placement uses to skip it.
common::Result<double> midInDurationIntersectRange(std::optional<double> bottom, std::optional<double> top,
                                                   double start, double duration) {
  double s = start, e = start + duration;
  if (bottom && s < *bottom) s = *bottom;
  if (top && e > *top) e = *top;
  if (s >= e) return Fail(fmt::format("start ({}) \u2265 end ({})", common::FormatV(s), common::FormatV(e)));
  return (s + e) / 2;
}

common::Result<> fillChannelPlotLines(intr::PlotRender& render, const intr::Plot& plot,
                                      const intr::MaskedGroups& groups) {
  const std::size_t n = render.Channels.size();
  // Set before fillNamedPlotLines, which reads the flags for the y limits; Channels and Times must
  // already be in the render.
  render.Visibilities = computeRenderVisibilities(plot.Line.Visibilities, n);
  render.ErrorBars.setEmpty();
  render.ColorLineNames = defaultEightChannelNames;
  auto names = computeRenderLineNames(defaultEightChannelNames, groups);
  if (!names) return Fail(Wrap("compute line names", names.error()));
  return fillNamedPlotLines(render, plot, std::move(*names));
}

common::Result<> fillNamedPlotLines(intr::PlotRender& render, const intr::Plot& plot, Names lineNames) {
  render.LineNames = std::move(lineNames);
  auto wrapped = computeRenderWrappedLineNames(render.LineNames, plot.Legend.WrapWidth);
  if (!wrapped) return Fail(Wrap("compute wrapped line names", wrapped.error()));
  render.WrappedLineNames = std::move(*wrapped);
  render.Colors = computeRenderColors(plot.Line.Colors, render.Channels.size());
  // The x limits are stored before the y limits are computed, because these cover only the visible
  // x window, and the later protocol marks read them from the render.
  render.XLimits = plot.Axis.XLimits;
  auto y = computeRenderYLimits(render.XLimits, plot.Axis.YLimits, render.Times, render.Channels, render.Visibilities);
  if (!y) return Fail(Wrap("compute y limits", y.error()));
  render.YLimits = *y;
  return {};
}

common::Result<> fillProtocolLinesAndHeaders(intr::PlotRender& r, const intr::Plot& plot,
                                             const intr::Protocols& protocols) {
  auto vlines = computeRenderVLines(protocols, r.Times, plot.ShowBackProtocol, r.XLimits);
  if (!vlines) return Fail(Wrap("compute v lines", vlines.error()));
  r.VLines = std::move(*vlines);
  auto headers = computeRenderOCRHeadersAndXPositions(r.Times, plot.ShowBackProtocol, r.XLimits, protocols);
  if (!headers) return Fail(Wrap("compute headers", headers.error()));
  r.Headers = std::move(headers->headers);
  r.HeaderXPositions = std::move(headers->positions);
  return {};
}

common::Result<> fillProtocolPlotMarks(intr::PlotRender& r, const intr::Plot& plot, const intr::ExpInfo& info,
                                       const std::string& dataFileName) {
  // Lines and headers come first, then the legend, then the copy editor, which receives the render
  // with all of these set. The first failure ends the call and leaves in r what was filled so far.
  if (auto m = fillProtocolLinesAndHeaders(r, plot, info.Protocols); !m) return m;

  auto legend = computeRenderLegendDescription(info.Channels, dataFileName, plot);
  if (!legend) return Fail(Wrap("compute legend description", legend.error()));
  r.LegendDescription = std::move(*legend);

  return computeRenderCopyEditor(r, plot);
}

// The label wins over the name, and the fallback serves a substance with neither, for example
// "Baseline" or the number of the test.
std::string substanceTitle(const intr::Substance& s, std::string_view fallback) {
  if (!s.Label.empty()) return s.Label;
  if (!s.Name.empty()) return s.Name;
  return std::string(fallback);
}

common::Result<HeadersAndXPositions> computeRenderOCRHeadersAndXPositions(const Times& times,
                                                                           bool showBackProtocol,
                                                                           const intr::AxisLimits& xLimits,
                                                                           const intr::Protocols& protocols) {
  if (times.empty()) return Fail(errNoTimes);
  const intr::Protocol& p = sideProtocol(protocols, showBackProtocol);
  HeadersAndXPositions out;
  // Adds title and position together or not at all, so both lists keep the same length. The middle
  // is cut toward zero, so 7.5 becomes 7 and -7.5 becomes -7.
  auto add = [&](std::string title, double start, double duration) {
    auto mid = midInDurationIntersectRange(xLimits.Bottom, xLimits.Top, start, duration);
    if (!mid) return;  // nothing of the period is on the plot
    out.headers.push_back(std::move(title));
    out.positions.push_back(static_cast<int64_t>(std::trunc(*mid)));
  };
  const auto baseline = static_cast<double>(p.Baseline.Duration);
  add(substanceTitle(p.Baseline, "Baseline"), -baseline, baseline);
  int64_t sum = 0;
  for (std::size_t i = 0; i < p.Tests.size(); ++i) {
    const int64_t d = p.Tests[i].Duration;
    add(substanceTitle(p.Tests[i], std::to_string(i + 1)), static_cast<double>(sum), static_cast<double>(d));
    sum += d;
  }
  // The final period runs from the end of the last test to the last time. If the data stops before
  // that, its length is zero or negative and no header is added.
  add(substanceTitle(p.Final, "Final"), static_cast<double>(sum), static_cast<double>(times.back() - sum));
  return out;
}

HeadersAndXPositions computeRenderLifetimeHeadersAndXPositions(const Times& times, const std::array<int64_t, 2>& kcn,
                                                               bool showBackProtocol) {
  HeadersAndXPositions out;
  const int64_t k = showBackProtocol ? kcn[1] : kcn[0];
  if (!times.empty() && k >= times.front() && k <= times.back()) {
    out.headers.push_back("KCN");
    out.positions.push_back(k);
  }
  return out;
}

// --------------------------------------------------- legend and y label

common::Result<std::string> computeRenderLegendDescription(const std::vector<intr::Channel>& channels,
                                                           const std::string& csvFileName, const intr::Plot& plot) {
  // Checked first, so a hidden description needs neither a valid width nor channels.
  if (!plot.Legend.ShowDescription) return std::string();
  if (plot.Legend.WrapWidth < 0)
    return Fail(common::NewInputLessThanError("Legend Wrap Width", std::to_string(plot.Legend.WrapWidth), "0"));
  if (channels.empty()) return Fail(errNoChannelInformation);
  const std::string text =
      fmt::format("\nQVR {}\n{}\nSmoothing: {}\nX Shift: {}\nFR (\u00b5L/min): {}\nAmount: {}", kSoftwareVersion,
                  csvFileName, plot.SmoothingAmount, plot.XShift, joinChannelNumbers(channels, &intr::Channel::Flow),
                  joinChannelNumbers(channels, &intr::Channel::Amount));
  auto wrapped = common::WrapStringByWords(text, plot.Legend.WrapWidth);
  if (!wrapped) return Fail(Wrap("wrap string", wrapped.error()));
  return std::move(*wrapped);
}

// The units match the basis that lookupBasisOfNormalization applies, so a tissue added there needs
// a unit here. An unknown tissue gives an empty text, not an error.
std::string lookupRenderOCRUnit(const std::string& tissue) {
  if (tissue == "eyecup") return "nmol/min/eyecup";
  if (tissue == "retina") return "nmol/min/retina";
  if (tissue == "tissue") return "nmol/min/mg tissue";
  if (tissue == "100_islets") return "nmol/min/100 islets";
  if (tissue == "100000_cells") return "nmol/min/10^5 cells";
  if (tissue == "1000000_cells") return "nmol/min/10^6 cells";
  return "";
}

common::Result<std::string> computeRenderOCRYLabel(const std::string& label,
                                                   const std::vector<intr::Channel>& channels, bool showTissueUnit) {
  if (channels.empty()) return Fail(errNoChannels);
  if (!showTissueUnit) return label;
  // The set removes repeats, so its size tells whether the channels share one tissue; only then
  // can a specific unit be given. It holds at least one entry, because channels is not empty here.
  std::set<std::string> tissues;
  for (const auto& c : channels) tissues.insert(c.Tissue);
  if (tissues.size() > 1) return label + ", nmol/min/tissue";
  return label + ", " + lookupRenderOCRUnit(*tissues.begin());
}

}  // namespace calc
