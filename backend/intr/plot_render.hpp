/*
 * Defines the output side of plotting as plain value records that nest. A PlotRender carries its
 * line data and styling together with a steady-state table and a grouped bar plot, and may carry a
 * second table and bar plot pair for custom averaging windows; a CombinedPlotRender stacks two
 * whole PlotRenders. Each record is followed by the field list that fixes its JSON keys, and a
 * nested record needs its own list before the outer one can use it. Members named like their type
 * spell that type with the ::intr:: prefix, since the member name hides it inside the struct.
 */
#pragma once
// Render records: everything the front end needs to draw one plot, already
// resolved (data, names, colours, limits, headers, fonts, tables). Outer
// lists are json::List so that a list the render never filled encodes as
// null while a list it filled with nothing encodes as []; inner lists are
// always present.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "intr/plot.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/list.hpp"

namespace intr {

// Lets the records below say List without a prefix while keeping the difference between null and
// [] that json::List provides.
template <class T>
using List = json::List<T>;

struct SSTableRender {
  List<std::string> Headers;
  List<int64_t> ColumnWidths;
  // Cells are text already formatted for display; code that needs the numbers reads Values instead
  // of parsing these.
  List<std::vector<std::string>> Rows;
  // The numbers behind the value cells, for the workbook exports; never sent
  // to the front end, hence not among the JSON fields.
  std::vector<std::vector<std::optional<double>>> Values;
  List<std::string> Anchors;
  // Values takes part in the comparison although it is not encoded, so two tables that give
  // identical JSON can still be unequal.
  bool operator==(const SSTableRender&) const = default;
};
// A member added to the struct reaches the front end only when it is listed here as well.
QDP_JSON_FIELDS(SSTableRender, QDP_F("headers", Headers), QDP_F("column_widths", ColumnWidths),
                QDP_F("rows", Rows), QDP_F("anchors", Anchors))

struct GroupedBarPlotRender {
  List<std::string> Categories;
  List<std::vector<double>> Data;
  List<std::vector<double>> BarValueYPositions;
  List<std::vector<std::string>> Labels;
  List<std::vector<double>> ErrorBars;
  // Nested one level deeper than a list of tables: four indexes lead to a single number. Only the
  // outermost level can encode as null; the three inner levels are plain vectors and encode as []
  // when empty.
  List<std::vector<std::vector<std::vector<double>>>> Points;
  double FigureWidth = 0;
  double FigureHeight = 0;
  int64_t FigureDPI = 0;
  std::string YLabel;
  bool DisplayBarValues = false;
  bool Fill = false;
  bool DisplayDataPoints = false;
  List<std::string> Colors;
  List<std::string> GroupNames;
  List<std::string> LegendLabels;
  std::string LegendDescription;
  // Flags of its own, separate from the Visibilities of the PlotRender that holds this bar plot.
  List<bool> Visibilities;
  double LabelFontSize = 0;
  double AxisFontSize = 0;
  double TickFontSize = 0;
  double LegendFontSize = 0;
  bool LegendShow = false;
  // Doubles are compared exactly, with no tolerance, so a NaN in a size field makes a record
  // unequal even to a copy of itself.
  bool operator==(const GroupedBarPlotRender&) const = default;
};
QDP_JSON_FIELDS(GroupedBarPlotRender, QDP_F("categories", Categories), QDP_F("data", Data),
                QDP_F("bar_value_y_positions", BarValueYPositions), QDP_F("labels", Labels),
                QDP_F("error_bars", ErrorBars), QDP_F("points", Points), QDP_F("figure_width", FigureWidth),
                QDP_F("figure_height", FigureHeight), QDP_F("figure_dpi", FigureDPI), QDP_F("y_label", YLabel),
                QDP_F("display_bar_values", DisplayBarValues), QDP_F("fill", Fill),
                QDP_F("display_data_points", DisplayDataPoints), QDP_F("colors", Colors),
                QDP_F("group_names", GroupNames), QDP_F("legend_labels", LegendLabels),
                QDP_F("legend_description", LegendDescription), QDP_F("visibilities", Visibilities),
                QDP_F("label_font_size", LabelFontSize), QDP_F("axis_font_size", AxisFontSize),
                QDP_F("tick_font_size", TickFontSize), QDP_F("legend_font_size", LegendFontSize),
                QDP_F("legend_show", LegendShow))

struct CustomAvePtsRender {
  ::intr::SSTableRender SSTableRender;
  ::intr::GroupedBarPlotRender GroupedBarPlotRender;
  bool operator==(const CustomAvePtsRender&) const = default;
};
// The table's key is "ss_table", shorter than the member name, and PlotRender uses the same key
// for its own table.
QDP_JSON_FIELDS(CustomAvePtsRender, QDP_F("ss_table", SSTableRender),
                QDP_F("grouped_bar_plot_render", GroupedBarPlotRender))

struct PlotRender {
  List<std::vector<double>> Channels;
  List<int64_t> Times;
  List<std::vector<double>> ErrorBars;
  List<std::string> LineNames;
  // Separate from LineNames, so the unwrapped names stay available beside the wrapped ones.
  List<std::string> WrappedLineNames;
  List<std::string> ColorLineNames;
  List<std::string> Colors;
  // Either end may still be absent here, since AxisLimits holds optionals; a reader has to test
  // each one before using it.
  AxisLimits XLimits;
  AxisLimits YLimits;
  List<int64_t> VLines;
  List<std::string> Headers;
  List<int64_t> HeaderXPositions;
  std::string LegendDescription;
  double FigureWidth = 0;
  double FigureHeight = 0;
  int64_t FigureDPI = 0;
  std::string XLabel;
  std::string YLabel;
  double HeaderFontSize = 0;
  double LineSize = 0;
  double MarkerSize = 0;
  List<bool> Visibilities;
  double AxisFontSize = 0;
  double TickFontSize = 0;
  int64_t XTickInterval = 0;
  double LegendFontSize = 0;
  bool LegendShow = false;
  ::intr::SSTableRender SSTableRender;
  ::intr::GroupedBarPlotRender GroupedBarPlotRender;
  // Empty when there is no custom averaging result, which is distinct from a present record whose
  // lists are empty.
  std::optional<CustomAvePtsRender> CustomAvePtsRenderOptional;
  bool operator==(const PlotRender&) const = default;
};
// The optional member drops its suffix in JSON and appears as "custom_ave_pts_render"; "vlines" is
// written as one word, unlike the other compound keys.
QDP_JSON_FIELDS(PlotRender, QDP_F("channels", Channels), QDP_F("times", Times), QDP_F("error_bars", ErrorBars),
                QDP_F("line_names", LineNames), QDP_F("wrapped_line_names", WrappedLineNames),
                QDP_F("color_line_names", ColorLineNames), QDP_F("colors", Colors), QDP_F("x_limits", XLimits),
                QDP_F("y_limits", YLimits), QDP_F("vlines", VLines), QDP_F("headers", Headers),
                QDP_F("header_x_positions", HeaderXPositions), QDP_F("legend_description", LegendDescription),
                QDP_F("figure_width", FigureWidth), QDP_F("figure_height", FigureHeight),
                QDP_F("figure_dpi", FigureDPI), QDP_F("x_label", XLabel), QDP_F("y_label", YLabel),
                QDP_F("header_font_size", HeaderFontSize), QDP_F("line_size", LineSize),
                QDP_F("marker_size", MarkerSize), QDP_F("visibilities", Visibilities),
                QDP_F("axis_font_size", AxisFontSize), QDP_F("tick_font_size", TickFontSize),
                QDP_F("x_tick_interval", XTickInterval), QDP_F("legend_font_size", LegendFontSize),
                QDP_F("legend_show", LegendShow), QDP_F("ss_table", SSTableRender),
                QDP_F("grouped_bar_plot_render", GroupedBarPlotRender),
                QDP_F("custom_ave_pts_render", CustomAvePtsRenderOptional))

// In every combined plot the top half is the PSR plot and the bottom half
// the OCR plot.
struct CombinedPlotRender {
  // Each half is a complete PlotRender with its own times, limits, fonts and tables, so nothing
  // has to be looked up in the other half.
  PlotRender Top;
  PlotRender Bottom;
  bool operator==(const CombinedPlotRender&) const = default;
};
QDP_JSON_FIELDS(CombinedPlotRender, QDP_F("top", Top), QDP_F("bottom", Bottom))

struct ReplicateGroupChannelSelections {
  std::string GroupName;
  // A json::List like the outer lists above, so never filled and filled with nothing remain
  // distinguishable.
  List<std::string> SelectionNames;
  bool operator==(const ReplicateGroupChannelSelections&) const = default;
};
QDP_JSON_FIELDS(ReplicateGroupChannelSelections, QDP_F("group_name", GroupName),
                QDP_F("selection_names", SelectionNames))

}  // namespace intr
