#pragma once
// The small functions every plot render is assembled from: smoothing, time
// axes, line and group names, colours, visibilities, y limits, vertical
// protocol lines, protocol headers, the legend description, the y-label unit
// and group averages with standard errors. Each is a pure function of its
// arguments.
//
// They do not trust their callers about channel indexes or lengths: a group
// channel index outside the channel list is skipped, and a channel holding
// data is read only as far as its own length.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "intr/intermediate.hpp"
#include "intr/plot.hpp"
#include "intr/plot_render.hpp"

namespace calc {

using Channels = std::vector<std::vector<double>>;
using Times = std::vector<int64_t>;
using Names = std::vector<std::string>;
using ChannelSelections = std::vector<std::vector<bool>>;

extern const Names defaultEightChannelNames;
extern const Names defaultColorCycle;

// Shared error values; callers wrap them with the step's context.
extern const common::Error errNoChannels;
extern const common::Error errNoTimes;
extern const common::Error errNoChannelNames;
extern const common::Error errNoGroupNames;
extern const common::Error errNoChannelInformation;
extern const common::Error errNoVisibleChannels;
extern const common::Error errZeroNonEmptyChannels;
extern const common::Error errZeroGreatestChannelLength;
extern const common::Error errZeroSelectedChannels;
extern const common::Error errNoExperiments;

// ------------------------------------------------------------- smoothing

// Trailing moving average of `smoothingAmount` points (1: unchanged).
common::Result<Channels> smoothChannels(const Channels& channels, int64_t smoothingAmount);
// The same for channels the caller no longer needs: amount 1 hands them back.
common::Result<Channels> smoothChannels(Channels&& channels, int64_t smoothingAmount);

// The settings of a plot drawn from data it does not smooth, so that its
// legend states the smoothing applied (1) rather than the one typed.
intr::Plot unsmoothed(const intr::Plot& plot);

// ------------------------------------------------------------- time axes

// Time i is i - xShift, up to the longest channel; empty when every channel
// is hidden.
common::Result<Times> computeRenderLifetimeTimes(const Channels& channels, int64_t xShift,
                                                 const std::vector<bool>& visibilities);
// Time 0 at the beginning of the chosen side's first test compound, moved
// right by a positive xShift.
common::Result<Times> computeRenderOCRTimes(const Channels& channels, int64_t xShift,
                                            const std::vector<bool>& visibilities, const intr::Protocols& protocols,
                                            const std::array<int64_t, 2>& kcn, bool showBackProtocol);

// ---------------------------------------------------- colours, visibilities

Names computeRenderColors(const std::vector<std::string>& colors, std::size_t n);
std::vector<bool> computeRenderVisibilities(const std::vector<bool>& visibilities, std::size_t n);

// ------------------------------------------------------------------ names

Names associateChannelNames(const Names& channelNames, const intr::MaskedGroups& groups);
common::Result<Names> computeRenderLineNames(const Names& channelNames, const intr::MaskedGroups& groups);

Names computeDefaultAveLineNames(const intr::MaskedGroups& groups);
std::string associateGroupName(const Channels& channels, const std::string& groupName,
                               const std::vector<int64_t>& groupChannels);
common::Result<Names> associateGroupNames(const Channels& channels, const Names& lineNames,
                                          const ChannelSelections& filtered, const intr::MaskedGroups& groups);
common::Result<Names> computeRenderAveLineNames(const Channels& channels, const Names& lineNames,
                                                const ChannelSelections& filtered, const intr::MaskedGroups& groups);
// The pooled channels a meta group average draws from: those of the group
// that hold data in `pool` (an experiment without that analysis has none).
std::string associateMetaGroupName(const std::vector<intr::MetaExperiment>& experiments, const Channels& pool,
                                   const std::string& groupName, const std::vector<int64_t>& groupChannels);
common::Result<Names> associateMetaGroupNames(const std::vector<intr::MetaExperiment>& experiments,
                                              const Channels& pool, const Names& lineNames,
                                              const ChannelSelections& filtered, const intr::MaskedGroups& groups);
common::Result<Names> computeRenderWrappedLineNames(const Names& lineNames, int64_t width);

// ------------------------------------------------- selection and averages

// Keeps, per replicate group, the channels whose selection flag is true; an
// empty selection keeps every group as it is.
intr::MaskedGroups filterGroupsUsingGroupChannelSelection(const intr::MaskedGroups& groups,
                                                          const ChannelSelections& groupChannelSelections);

struct AverageWithErrors {
  std::vector<double> average;
  std::vector<double> errBars;  // empty without error bars
};
common::Result<AverageWithErrors> computeGroupChannelsAverageWithOptionalStderr(
    const Channels& channels, const std::vector<int64_t>& groupChannels, bool showErrorBar);
common::Result<std::vector<double>> computeSelectedChannelsStdErrs(const Channels& channels,
                                                                   const std::vector<int64_t>& channelList);

struct AveChannels {
  Channels averages;
  // One list per group when error bars are on ([] for a group without
  // data, so that list i always belongs to line i); none when they are off.
  Channels errBars;
};
common::Result<AveChannels> computeRenderAveChannels(const Channels& channels, const intr::MaskedGroups& groups,
                                                     const ChannelSelections& groupChannelSelections,
                                                     bool showErrorBar);

// --------------------------------------------------------------- y limits

common::Result<intr::AxisLimits> computeRenderYLimits(const intr::AxisLimits& xLimits,
                                                      const intr::AxisLimits& yLimits, const Times& times,
                                                      const Channels& channels,
                                                      const std::vector<bool>& visibilities);

// ----------------------------------------------------- lines and headers

bool isFloat64WithinLimit(double v, const intr::AxisLimits& limits);

common::Result<Times> computeRenderVLines(const intr::Protocols& protocols, const Times& times,
                                          bool showBackProtocol, const intr::AxisLimits& xLimits);
Times computeRenderLifetimeVLines(const std::array<int64_t, 2>& kcn, bool showBackProtocol);

common::Result<double> midInDurationIntersectRange(std::optional<double> bottom, std::optional<double> top,
                                                   double start, double duration);

struct HeadersAndXPositions {
  Names headers;
  Times positions;
};
common::Result<HeadersAndXPositions> computeRenderOCRHeadersAndXPositions(const Times& times,
                                                                           bool showBackProtocol,
                                                                           const intr::AxisLimits& xLimits,
                                                                           const intr::Protocols& protocols);
HeadersAndXPositions computeRenderLifetimeHeadersAndXPositions(const Times& times, const std::array<int64_t, 2>& kcn,
                                                               bool showBackProtocol);

// --------------------------------------------------- legend and y label

common::Result<std::string> computeRenderLegendDescription(const std::vector<intr::Channel>& channels,
                                                           const std::string& csvFileName, const intr::Plot& plot);

std::string lookupRenderOCRUnit(const std::string& tissue);
common::Result<std::string> computeRenderOCRYLabel(const std::string& label,
                                                   const std::vector<intr::Channel>& channels, bool showTissueUnit);

// ------------------------------------------------------- channel plots

// The lines of a plot with one line per channel, from render.Channels and
// render.Times: visibilities, no error bars, the eight channel names with
// their group memberships (wrapped too), colours, the x limits as set and the
// y limits over the visible data.
common::Result<> fillChannelPlotLines(intr::PlotRender& render, const intr::Plot& plot,
                                      const intr::MaskedGroups& groups);

// The rest of the lines of a plot once
// render.Channels, render.Times, render.Visibilities and the colour names are
// set: the given names (wrapped too), colours, the x limits as set and the y
// limits over the visible data.
common::Result<> fillNamedPlotLines(intr::PlotRender& render, const intr::Plot& plot, Names lineNames);

// The vertical lines and headers of the chosen side's protocol within the x
// limits, for a plot whose times start at the first test.
common::Result<> fillProtocolLinesAndHeaders(intr::PlotRender& render, const intr::Plot& plot,
                                             const intr::Protocols& protocols);

// The protocol lines and headers, the legend description naming the data
// file, and the figure and font settings (checked).
common::Result<> fillProtocolPlotMarks(intr::PlotRender& render, const intr::Plot& plot, const intr::ExpInfo& info,
                                       const std::string& dataFileName);

// Flows (or amounts) as the legend lists them: one number when all are
// equal, else every one, joined with ", ".
std::string joinChannelNumbers(const std::vector<intr::Channel>& channels, double intr::Channel::*field);

// The label of a protocol period: its label, else its name, else the
// fallback.
std::string substanceTitle(const intr::Substance& s, std::string_view fallback);

}  // namespace calc
