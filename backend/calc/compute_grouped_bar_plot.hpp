#pragma once
// Grouped bar plots under the group-average plots: one bar per replicate
// group in each category, at the steady state of each protocol period or
// over each user-selected time window. A bar is the mean of the group's
// single-channel values, its error bar their standard error, and the single
// values go along, dealt into three columns, to be drawn as points.
//
// A group's values come from its channels that hold data; empty channels
// and channel indexes outside the list are left out. A group without values
// keeps a 0 bar, an empty label, a 0 error bar and three empty point columns.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calc/utils.hpp"
#include "common/error.hpp"
#include "intr/intermediate.hpp"
#include "intr/plot.hpp"
#include "intr/plot_render.hpp"

namespace calc {

// Categories: baseline, each test, and the final substance when
// includeFinal; each bar is the steady state at the end of its period.
common::Result<intr::GroupedBarPlotRender> computeOCRAveLikeGroupedPlotRender(
    const Channels& channels, const Times& times, const intr::MaskedGroups& groups,
    const intr::Protocols& protocols, bool showBackProtocol,
    const ChannelSelections& groupChannelSelections, bool showErrorBar, bool includeFinal,
    int64_t xTickLabelWrapWidth, intr::BarValueLocations barValueLocation,
    intr::BarValueFormats barValueFormat, std::optional<double> tolerance = std::nullopt);

// One category per window; each bar is the mean over the window. The windows
// are validated first, with the messages of the windows table.
common::Result<intr::GroupedBarPlotRender> computeOCRAveLikeAvePtsGroupedPlotRender(
    const Channels& channels, const Times& times, const intr::MaskedGroups& groups,
    const std::vector<intr::Window>& windows, const ChannelSelections& groupChannelSelections,
    bool showErrorBar, int64_t xTickLabelWrapWidth, intr::BarValueLocations barValueLocation,
    intr::BarValueFormats barValueFormat, std::optional<double> tolerance = std::nullopt);

// The styling shared with the finished line render and the bar settings.
void fillGroupPlotRenderParams(intr::GroupedBarPlotRender& dst, const intr::PlotRender& render,
                               const intr::BarPlot& barPlot);

// The text printed on a bar.
common::Result<std::string> formatBarValueFormat(double value, intr::BarValueFormats format);

}  // namespace calc
