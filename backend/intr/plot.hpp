#pragma once
// Validated plot settings: every number of a plot's typed settings converted
// once, when the plot is rendered on request, and kept for the exports.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/fields.hpp"

namespace intr {

enum class BarValueLocations : int64_t {
  Top = 0,
  Bottom = 1,
};
inline constexpr BarValueLocations BarValueLocationTop = BarValueLocations::Top;
inline constexpr BarValueLocations BarValueLocationBottom = BarValueLocations::Bottom;

enum class BarValueFormats : int64_t {
  ScientificNotation = 0,
  Simple = 1,
};
inline constexpr BarValueFormats BarValueFormatScientificNotation = BarValueFormats::ScientificNotation;
inline constexpr BarValueFormats BarValueFormatSimple = BarValueFormats::Simple;

// A labelled range of two integers: sample indexes for inflow and
// steady-state windows, minutes on the plot's time axis for user windows.
struct Window {
  std::string Label;
  int64_t Start = 0;
  int64_t End = 0;
  bool operator==(const Window&) const = default;
};

struct Figure {
  double Width = 0;
  double Height = 0;
  int64_t DPI = 0;
  bool operator==(const Figure&) const = default;
};
QDP_JSON_FIELDS(Figure, QDP_F("width", Width), QDP_F("height", Height), QDP_F("dpi", DPI))

// An absent limit is automatic: computed by the render (y) or left to the
// front end (x).
struct AxisLimits {
  std::optional<double> Bottom;
  std::optional<double> Top;
  bool operator==(const AxisLimits&) const = default;
};
QDP_JSON_FIELDS(AxisLimits, QDP_F("bottom", Bottom), QDP_F("top", Top))

struct Axis {
  std::string XLabel;
  std::string YLabel;
  AxisLimits XLimits;
  AxisLimits YLimits;
  double AxisFontSize = 0;
  double TickFontSize = 0;
  int64_t XTickInterval = 0;
  bool operator==(const Axis&) const = default;
};
QDP_JSON_FIELDS(Axis, QDP_F("x_label", XLabel), QDP_F("y_label", YLabel), QDP_F("x_limits", XLimits),
                QDP_F("y_limits", YLimits), QDP_F("axis_font_size", AxisFontSize),
                QDP_F("tick_font_size", TickFontSize), QDP_F("x_tick_interval", XTickInterval))

struct Header {
  double FontSize = 0;
  bool operator==(const Header&) const = default;
};
QDP_JSON_FIELDS(Header, QDP_F("font_size", FontSize))

struct Line {
  double LineSize = 0;
  double MarkerSize = 0;
  std::vector<std::string> Colors;
  std::vector<bool> Visibilities;
  bool operator==(const Line&) const = default;
};
QDP_JSON_FIELDS(Line, QDP_F("line_size", LineSize), QDP_F("marker_size", MarkerSize),
                QDP_F("colors", Colors), QDP_F("visibilities", Visibilities))

struct Legend {
  bool Show = false;
  bool ShowDescription = false;
  double FontSize = 0;
  int64_t WrapWidth = 0;
  bool operator==(const Legend&) const = default;
};
QDP_JSON_FIELDS(Legend, QDP_F("show", Show), QDP_F("show_description", ShowDescription),
                QDP_F("font_size", FontSize), QDP_F("wrap_width", WrapWidth))

struct BarPlot {
  std::string YLabel;
  bool DisplayBarValues = false;
  BarValueLocations BarValueLocation = BarValueLocations::Top;
  BarValueFormats BarValueFormat = BarValueFormats::ScientificNotation;
  bool Fill = false;
  bool DisplayDataPoints = false;
  int64_t XTickLabelWrapWidth = 0;
  bool operator==(const BarPlot&) const = default;
};

struct CustomAvePts {
  std::vector<Window> Windows;
  ::intr::BarPlot BarPlot;
  bool operator==(const CustomAvePts&) const = default;
};

struct Plot {
  ::intr::Figure Figure;
  ::intr::Axis Axis;
  ::intr::Header Header;
  ::intr::Line Line;
  ::intr::Legend Legend;
  bool ShowBackProtocol = false;
  int64_t XShift = 0;
  int64_t SmoothingAmount = 0;
  bool ShowTissueUnit = false;
  bool ShowErrorBar = false;
  std::vector<std::vector<bool>> Filtered;
  ::intr::BarPlot BarPlot;
  std::optional<CustomAvePts> CustomAvePtsOptional;
  bool operator==(const Plot&) const = default;
};

// A PSR plot (top) stacked over an OCR plot (bottom).
struct CombinedPlot {
  Plot Top;
  Plot Bottom;
  bool operator==(const CombinedPlot&) const = default;
};

}  // namespace intr
