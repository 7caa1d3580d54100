#pragma once
// Conversion of a plot's typed settings (prof::Plot, every number as text)
// into the numeric settings every render reads (intr::Plot).
//
// The conversion stops at the first bad field with an input error whose
// components name it, outermost first ("Figure: Width: input "0.5" < 1").
// Fields are stored into the destination as they pass, so a failure leaves
// the fields before it updated and the ones after it as they were.

#include <vector>

#include "common/error.hpp"
#include "intr/plot.hpp"
#include "intr/plot_render.hpp"
#include "prof/profile.hpp"

namespace calc {

common::Result<> computePlotEditor(const prof::Plot& src, intr::Plot& dst);

// Converts the top, then the bottom half ("compute top editor: ...",
// "compute bottom editor: ..."); the bottom header font then follows the top.
common::Result<> computeCombinedPlotEditor(intr::CombinedPlot& dst, const prof::CombinedPlot& src);

// Checks the figure and font sizes once more, then copies the figure, label
// and font settings into the render; a failure copies nothing.
common::Result<> computeRenderCopyEditor(intr::PlotRender& dst, const intr::Plot& src);

// The steps of computePlotEditor. Each record's converter puts its own
// component in front of its fields' errors ("Figure", "Axis", "Header",
// "Line", "Legend"); the limits and bar plot converters name only the field.
common::Result<> computeFigureEditor(const prof::Figure& src, intr::Figure& dst);
common::Result<> computeAxisEditor(const prof::Axis& src, intr::Axis& dst);
common::Result<> computeAxisLimitsEditor(const prof::AxisLimits& src, intr::AxisLimits& dst);
common::Result<> computeHeaderEditor(const prof::Header& src, intr::Header& dst);
common::Result<> computeLineEditor(const prof::Line& src, intr::Line& dst);
common::Result<> computeLegendEditor(const prof::Legend& src, intr::Legend& dst);
// All or nothing: dst changes only when every field passes.
common::Result<> computeBarPlotEditor(const prof::BarPlot& src, intr::BarPlot& dst);

// User-selected time windows; errors name the row ("Row 2: Start: ...").
common::Result<std::vector<intr::Window>> computeAvePtWindows(
    const prof::List<prof::Window>& windows);
// dst changes only when the window is valid.
common::Result<> computeAvePtWindow(intr::Window& dst, const prof::Window& src);

}  // namespace calc
