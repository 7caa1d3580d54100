/*
 * Turns plot settings held as text into the numbers that renders read, then copies such numbers
 * into a render. computePlotEditor runs the record converters in a fixed order and returns the
 * first failure; computeCombinedPlotEditor runs it once for each half. The converters share small
 * parse helpers that return either a number or an input error naming the field, and the record's
 * name is put around that error on the way out. computeRenderCopyEditor is a separate later step:
 * it takes numeric settings, applies the size bounds again and fills the render.
 */
#include "calc/compute_plot_editor.hpp"

#include <fmt/format.h>

#include <cmath>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/format.hpp"
#include "common/numtext.hpp"

namespace calc {

using common::Fail;
using common::InputError;
using common::NewInputError;

namespace {

// Carries the field's InputError itself, which failIn then nests under the record name.
template <class T>
using InputResult = std::expected<T, InputError>;

// Real text that is also finite. The shared parser accepts nan and inf; in
// plot settings such a value would pass every bound check and then make every
// reply and export of the plot fail to encode.
InputResult<double> parseFiniteReal(std::string_view component, const std::string& text) {
  const auto v = common::ParseRealText(text);
  // The emptiness test has to come first, since *v may be read only after a successful parse. Text
  // such as "nan" parses but is not finite, and gets the same not-numeric error as a word would.
  if (!v || !std::isfinite(*v))
    return std::unexpected(common::NewInputNotNumericError(std::string(component), text));
  return *v;
}

// The bound is inclusive: with bound 1, "1" passes and "0.5" fails. boundText is the same bound as
// the message shows it, so a caller must change the two arguments together.
InputResult<double> parseRealAtLeast(std::string_view component, const std::string& text,
                                     double bound, std::string_view boundText) {
  auto v = parseFiniteReal(component, text);
  // A parse failure skips the comparison and is handed on unchanged by the last return.
  if (v && *v < bound)
    return std::unexpected(common::NewInputLessThanError(std::string(component), text, boundText));
  return v;
}

InputResult<int64_t> parseInt32(std::string_view component, const std::string& text) {
  // The 32 is the bit width given to the parser, although the result travels as int64_t. Whatever
  // the parser refuses is reported as not numeric.
  const auto v = common::ParseIntText(text, 32);
  if (!v) return std::unexpected(common::NewInputNotNumericError(std::string(component), text));
  return *v;
}

// Inclusive like parseRealAtLeast: with bound 20, "20" passes and "19" fails.
InputResult<int64_t> parseInt32AtLeast(std::string_view component, const std::string& text,
                                       int64_t bound, std::string_view boundText) {
  auto v = parseInt32(component, text);
  if (v && *v < bound)
    return std::unexpected(common::NewInputLessThanError(std::string(component), text, boundText));
  return v;
}

// `record: field: cause`, the form every sub-record converter returns.
std::unexpected<common::Error> failIn(std::string record, const InputError& field) {
  return Fail(NewInputError(std::move(record), field));
}

// Serves the no-match error only. The matching is done by the comparisons in computeBarPlotEditor,
// so a new location has to be added in both places.
const std::vector<std::string>& barValueLocationTexts() {
  static const std::vector<std::string> texts = {"bottom", "top"};
  return texts;
}

// Also only for the error message. Empty text is accepted as a format too, but is not listed here.
const std::vector<std::string>& barValueFormatTexts() {
  static const std::vector<std::string> texts = {"simple", "scientific_notation"};
  return texts;
}

// A missing source record clears the stored one, so windows from an earlier conversion do not
// linger. A bad window leaves dst untouched, while a bad bar plot fails after dst was replaced,
// leaving the new windows with a default bar plot.
common::Result<> computeCustomAvePtsEditor(const std::optional<prof::CustomAvePts>& src,
                                           std::optional<intr::CustomAvePts>& dst) {
  if (!src) {
    dst.reset();
    return {};
  }
  auto windows = computeAvePtWindows(src->Windows);
  if (!windows) return Fail(NewInputError("User-Selected Time Windows", windows.error()));
  // A fresh record each time, so nothing of the previous windows' bar plot
  // survives a conversion.
  dst = intr::CustomAvePts{std::move(*windows), intr::BarPlot{}};
  return computeBarPlotEditor(src->BarPlot, dst->BarPlot);
}

}  // namespace

// Each field is stored as soon as it passes. With width "8" and height "0", dst gets the new
// width, keeps its old height and DPI, and the error names Figure, then Height.
common::Result<> computeFigureEditor(const prof::Figure& src, intr::Figure& dst) {
  const auto width = parseRealAtLeast("Width", src.Width, 1, "1");
  if (!width) return failIn("Figure", width.error());
  dst.Width = *width;

  const auto height = parseRealAtLeast("Height", src.Height, 1, "1");
  if (!height) return failIn("Figure", height.error());
  dst.Height = *height;

  const auto dpi = parseInt32AtLeast("DPI", src.DPI, 20, "20");
  if (!dpi) return failIn("Figure", dpi.error());
  dst.DPI = *dpi;
  return {};
}

// Both limits are cleared before either is parsed, so a failure leaves no old limit behind: with
// Bottom "1" and Top "x", Bottom ends as 1 and Top as automatic.
common::Result<> computeAxisLimitsEditor(const prof::AxisLimits& src, intr::AxisLimits& dst) {
  // Empty text means automatic.
  dst.Bottom.reset();
  dst.Top.reset();
  if (!src.Bottom.empty()) {
    const auto bottom = parseFiniteReal("Bottom", src.Bottom);
    if (!bottom) return Fail(bottom.error());
    dst.Bottom = *bottom;
  }
  if (!src.Top.empty()) {
    const auto top = parseFiniteReal("Top", src.Top);
    if (!top) return Fail(top.error());
    dst.Top = *top;
  }
  return {};
}

common::Result<> computeAxisEditor(const prof::Axis& src, intr::Axis& dst) {
  dst.XLabel = src.XLabel;
  dst.YLabel = src.YLabel;

  // The limits converter names only Bottom or Top. The axis is added here and the record around
  // it, so the error reads Axis, X Axis Limits, Bottom from the outside in.
  if (auto r = computeAxisLimitsEditor(src.XLimits, dst.XLimits); !r)
    return failIn("Axis", NewInputError("X Axis Limits", r.error()));
  if (auto r = computeAxisLimitsEditor(src.YLimits, dst.YLimits); !r)
    return failIn("Axis", NewInputError("Y Axis Limits", r.error()));

  const auto axisFont = parseRealAtLeast("Axis Font Size", src.AxisFontSize, 0, "0");
  if (!axisFont) return failIn("Axis", axisFont.error());
  dst.AxisFontSize = *axisFont;

  const auto tickFont = parseRealAtLeast("Tick Font Size", src.TickFontSize, 0, "0");
  if (!tickFont) return failIn("Axis", tickFont.error());
  dst.TickFontSize = *tickFont;

  // The interval must be above zero, so "0" fails here while a font size of "0" passes. Writing
  // the bound error back into interval lets both kinds of failure leave through the one return
  // below.
  auto interval = parseInt32("X Tick Interval", src.XTickInterval);
  if (interval && *interval <= 0)
    interval = std::unexpected(
        common::NewInputLessOrEqualError("X Tick Interval", src.XTickInterval, "0"));
  if (!interval) return failIn("Axis", interval.error());
  dst.XTickInterval = *interval;
  return {};
}

common::Result<> computeHeaderEditor(const prof::Header& src, intr::Header& dst) {
  const auto font = parseRealAtLeast("Font Size", src.FontSize, 0, "0");
  if (!font) return failIn("Header", font.error());
  dst.FontSize = *font;
  return {};
}

common::Result<> computeLineEditor(const prof::Line& src, intr::Line& dst) {
  const auto lineSize = parseRealAtLeast("Line Size", src.LineSize, 0, "0");
  if (!lineSize) return failIn("Line", lineSize.error());
  dst.LineSize = *lineSize;

  const auto markerSize = parseRealAtLeast("Marker Size", src.MarkerSize, 0, "0");
  if (!markerSize) return failIn("Line", markerSize.error());
  dst.MarkerSize = *markerSize;

  // The render replaces lists of the wrong length by defaults.
  dst.Colors = src.Colors.vec();
  dst.Visibilities = src.Visibilities.vec();
  return {};
}

common::Result<> computeLegendEditor(const prof::Legend& src, intr::Legend& dst) {
  dst.Show = src.Show;
  dst.ShowDescription = src.ShowDescription;

  const auto font = parseRealAtLeast("Font Size", src.FontSize, 0, "0");
  if (!font) return failIn("Legend", font.error());
  dst.FontSize = *font;

  // Zero is within the accepted range, so code that reads WrapWidth can meet it.
  const auto wrap = parseInt32AtLeast("Wrap Width", src.WrapWidth, 0, "0");
  if (!wrap) return failIn("Legend", wrap.error());
  dst.WrapWidth = *wrap;
  return {};
}

common::Result<> computeBarPlotEditor(const prof::BarPlot& src, intr::BarPlot& dst) {
  // Needs no initial value, because each branch below either sets it or returns.
  intr::BarValueLocations location;
  if (src.BarValueLocation == "top") {
    location = intr::BarValueLocationTop;
  } else if (src.BarValueLocation == "bottom") {
    location = intr::BarValueLocationBottom;
  } else {
    return Fail(common::NewInputNoMatchError("Bar Value Location", src.BarValueLocation,
                                             barValueLocationTexts()));
  }

  intr::BarValueFormats format;
  // Empty text counts as simple, whereas an empty location above is a no-match error.
  if (src.BarValueFormat.empty() || src.BarValueFormat == "simple") {
    format = intr::BarValueFormatSimple;
  } else if (src.BarValueFormat == "scientific_notation") {
    format = intr::BarValueFormatScientificNotation;
  } else {
    return Fail(common::NewInputNoMatchError("Bar Value Format", src.BarValueFormat,
                                             barValueFormatTexts()));
  }

  const auto wrap = parseInt32AtLeast("X Tick Label Wrap Width", src.XTickLabelWrapWidth, 0, "0");
  if (!wrap) return Fail(wrap.error());

  // The values fill the members by position, so their order must follow the declaration of
  // intr::BarPlot. This single assignment, made after the last check, is what keeps a failure from
  // changing dst.
  dst = intr::BarPlot{src.YLabel, src.DisplayBarValues,  location, format,
                      src.Fill,   src.DisplayDataPoints, *wrap};
  return {};
}

common::Result<> computeAvePtWindow(intr::Window& dst, const prof::Window& src) {
  const auto start = common::ParseIntText(src.Start, 64);
  if (!start) return Fail(common::NewInputNotNumericError("Start", src.Start));
  const auto end = common::ParseIntText(src.End, 64);
  if (!end) return Fail(common::NewInputNotNumericError("End", src.End));
  // Equal ends are a valid window: "10" to "10" passes, while "10" to "5" is reported as Start
  // being greater than End.
  if (*end < *start) return Fail(common::NewInputGreaterThanError("Start", src.Start, "End"));
  dst = intr::Window{src.Label, *start, *end};
  return {};
}

common::Result<std::vector<intr::Window>> computeAvePtWindows(
    const prof::List<prof::Window>& windows) {
  // Sized up front so that each window is converted in place at its own row. The first bad row
  // discards the whole vector, and an empty list gives an empty result, not an error.
  std::vector<intr::Window> out(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i)
    if (auto r = computeAvePtWindow(out[i], windows[i]); !r)
      return Fail(NewInputError(fmt::format("Row {}", i + 1), r.error()));
  return out;
}

// The order of the steps decides which error is reported when several fields are bad: a bad figure
// width hides a bad X shift. Record errors are returned as they are, since the converters have
// already put the record's name on them.
common::Result<> computePlotEditor(const prof::Plot& src, intr::Plot& dst) {
  if (auto r = computeFigureEditor(src.Figure, dst.Figure); !r) return r;
  if (auto r = computeAxisEditor(src.Axis, dst.Axis); !r) return r;
  if (auto r = computeHeaderEditor(src.Header, dst.Header); !r) return r;
  if (auto r = computeLineEditor(src.Line, dst.Line); !r) return r;
  if (auto r = computeLegendEditor(src.Legend, dst.Legend); !r) return r;

  dst.ShowBackProtocol = src.ShowBackProtocol;

  // Only the parse can fail here; no lower bound is applied to the shift.
  const auto xShift = parseInt32("X Shift", src.XShift);
  if (!xShift) return Fail(xShift.error());
  dst.XShift = *xShift;

  // Not bounded here: the render reports an amount below 1 itself.
  const auto smoothing = parseInt32("Smoothing Amount", src.SmoothingAmount);
  if (!smoothing) return Fail(smoothing.error());
  dst.SmoothingAmount = *smoothing;

  dst.ShowTissueUnit = src.ShowTissueUnit;
  dst.ShowErrorBar = src.ShowErrorBar;
  // Replaces the whole list, so a shorter source leaves no old entries at the end.
  dst.Filtered.assign(src.Filtered.begin(), src.Filtered.end());

  if (auto r = computeBarPlotEditor(src.BarPlot, dst.BarPlot); !r) return r;
  // Runs last, so when a window row is rejected the other settings have already been stored.
  return computeCustomAvePtsEditor(src.CustomAvePtsOptional, dst.CustomAvePtsOptional);
}

// The top is converted in full first, so an error there leaves the bottom as it was. The bottom's
// own header font must still be valid text, even though its value is then overwritten.
common::Result<> computeCombinedPlotEditor(intr::CombinedPlot& dst, const prof::CombinedPlot& src) {
  if (auto r = computePlotEditor(src.Top, dst.Top); !r)
    return Fail(common::Wrap("compute top editor", r.error()));
  if (auto r = computePlotEditor(src.Bottom, dst.Bottom); !r)
    return Fail(common::Wrap("compute bottom editor", r.error()));
  // Both halves share one set of protocol headers, sized by the top half.
  dst.Bottom.Header.FontSize = dst.Top.Header.FontSize;
  return {};
}

// All checks come before the first assignment, which is what leaves dst unchanged on failure. The
// bounds repeat those of the text converters, so they have to change together: a lower minimum DPI
// allowed only there would still be refused here.
common::Result<> computeRenderCopyEditor(intr::PlotRender& dst, const intr::Plot& src) {
  if (src.Figure.Width < 1)
    return Fail(
        common::NewInputLessThanError("Figure Width", common::FormatV(src.Figure.Width), "1"));
  if (src.Figure.Height < 1)
    return Fail(
        common::NewInputLessThanError("Figure Height", common::FormatV(src.Figure.Height), "1"));
  if (src.Figure.DPI < 20)
    return Fail(
        common::NewInputLessOrEqualError("Figure DPI", std::to_string(src.Figure.DPI), "20"));

  struct SizeCheck {
    const char* component;
    double value;
  };
  // Checked in the order listed, so the first negative size is the one reported. Zero passes, as
  // it does in the converters.
  const SizeCheck sizes[] = {
      {"Header Font Size", src.Header.FontSize}, {"Line Size", src.Line.LineSize},
      {"Marker Size", src.Line.MarkerSize},      {"Axis Font Size", src.Axis.AxisFontSize},
      {"Tick Font Size", src.Axis.TickFontSize}, {"Legend Font Size", src.Legend.FontSize},
  };
  for (const SizeCheck& s : sizes)
    if (s.value < 0)
      return Fail(common::NewInputLessThanError(s.component, common::FormatV(s.value), "0"));

  // Axis limits, line colors, the X shift and smoothing are not among the copied settings, so a
  // render that uses them has to get them separately.
  dst.FigureWidth = src.Figure.Width;
  dst.FigureHeight = src.Figure.Height;
  dst.FigureDPI = src.Figure.DPI;
  dst.XLabel = src.Axis.XLabel;
  dst.YLabel = src.Axis.YLabel;
  dst.HeaderFontSize = src.Header.FontSize;
  dst.LineSize = src.Line.LineSize;
  dst.MarkerSize = src.Line.MarkerSize;
  dst.AxisFontSize = src.Axis.AxisFontSize;
  dst.TickFontSize = src.Axis.TickFontSize;
  dst.XTickInterval = src.Axis.XTickInterval;
  dst.LegendFontSize = src.Legend.FontSize;
  dst.LegendShow = src.Legend.Show;
  return {};
}

}  // namespace calc
