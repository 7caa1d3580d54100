/*
 * Checks how plot settings typed as text (the prof types) become numbers (the intr types), and how
 * those numbers are then copied into a render. Tests that need good input start from validPlot and
 * change a few fields, then compare either the converted values or the complete error text, so the
 * order of the checks is fixed along with their wording. Where a test must tell a written field
 * from an untouched one, the destination is filled beforehand with recognisable values. A failed
 * plot conversion can leave its destination partly updated, whereas a failed bar plot conversion
 * or render copy changes nothing.
 */
#include "calc/compute_plot_editor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using prof::List;

// Valid settings that sit on several bounds at once (the smallest accepted
// DPI, tick interval, wrap widths and smoothing, a 32-bit minimum, a 64-bit
// window start, a window of one minute), so the edge values pass here.
prof::Plot validPlot() {
  prof::Plot p;
  p.Figure = {"6.4", "1", "20"};
  p.Axis.XLabel = "Time (min)";
  p.Axis.YLabel = "OCR";
  // An empty limit text means an automatic limit, so Bottom converts to no value while Top becomes
  // 120. The Y limits below add a negative fraction and an exponent form, "1e3", which comes out
  // as 1000.
  p.Axis.XLimits = {"", "120"};
  p.Axis.YLimits = {"-0.5", "1e3"};
  p.Axis.AxisFontSize = "12";
  p.Axis.TickFontSize = "0";
  p.Axis.XTickInterval = "1";
  p.Header.FontSize = "9.5";
  p.Line.LineSize = "1.5";
  // A leading plus sign is accepted, and the text converts to 2.
  p.Line.MarkerSize = "+2";
  p.Line.Colors = List<std::string>{"#1f77b4", "#ff7f0e"};
  p.Line.Visibilities = List<bool>{true, false};
  p.Legend = {true, true, "8", "0"};
  p.ShowBackProtocol = true;
  // The shift must fit 32 bits: the case table below has "2147483648", one above the maximum,
  // reported as not numeric. The window start of -9000000000 further down passes, so window bounds
  // have a wider range than the shift.
  p.XShift = "-2147483648";
  p.SmoothingAmount = "0";  // the render, not the editor, wants at least 1
  p.ShowTissueUnit = true;
  p.ShowErrorBar = true;
  // The empty inner list has to arrive as an empty entry and not be dropped, or the lists after it
  // would move up one position.
  p.Filtered = List<List<bool>>{List<bool>{true, false}, List<bool>{}};
  // The empty fourth text is the value format, which falls back to the simple format. An empty
  // location has no such fallback and is an error.
  p.BarPlot = {"Mean OCR", true, "bottom", "", true, false, "12"};
  // The second window starts and ends at 30. Equal bounds pass because only a start greater than
  // the end is refused.
  p.CustomAvePtsOptional =
      prof::CustomAvePts{List<prof::Window>{{"basal", "-9000000000", "20"}, {"KCN", "30", "30"}},
                         {"Window OCR", false, "top", "scientific_notation", false, true, "0"}};
  return p;
}

TEST(ComputePlotEditor, ValidSettingsBecomeNumbers) {
  intr::Plot dst;
  auto r = calc::computePlotEditor(validPlot(), dst);
  // Leaves the test on failure, since the checks below would otherwise read a partly filled dst.
  // The streamed error text is evaluated only when the assertion fails, so error() is not called
  // on a success.
  ASSERT_TRUE(r) << r.error().text;

  EXPECT_EQ(dst.Figure.Width, 6.4);
  EXPECT_EQ(dst.Figure.Height, 1);
  EXPECT_EQ(dst.Figure.DPI, 20);

  EXPECT_EQ(dst.Axis.XLabel, "Time (min)");
  EXPECT_EQ(dst.Axis.YLabel, "OCR");
  EXPECT_FALSE(dst.Axis.XLimits.Bottom);
  EXPECT_EQ(dst.Axis.XLimits.Top, 120);
  EXPECT_EQ(dst.Axis.YLimits.Bottom, -0.5);
  EXPECT_EQ(dst.Axis.YLimits.Top, 1000);
  EXPECT_EQ(dst.Axis.AxisFontSize, 12);
  EXPECT_EQ(dst.Axis.TickFontSize, 0);
  EXPECT_EQ(dst.Axis.XTickInterval, 1);

  EXPECT_EQ(dst.Header.FontSize, 9.5);

  EXPECT_EQ(dst.Line.LineSize, 1.5);
  EXPECT_EQ(dst.Line.MarkerSize, 2);
  EXPECT_EQ(dst.Line.Colors, (std::vector<std::string>{"#1f77b4", "#ff7f0e"}));
  EXPECT_EQ(dst.Line.Visibilities, (std::vector<bool>{true, false}));

  EXPECT_TRUE(dst.Legend.Show);
  EXPECT_TRUE(dst.Legend.ShowDescription);
  EXPECT_EQ(dst.Legend.FontSize, 8);
  EXPECT_EQ(dst.Legend.WrapWidth, 0);

  EXPECT_TRUE(dst.ShowBackProtocol);
  EXPECT_EQ(dst.XShift, -2147483648LL);
  EXPECT_EQ(dst.SmoothingAmount, 0);
  EXPECT_TRUE(dst.ShowTissueUnit);
  EXPECT_TRUE(dst.ShowErrorBar);
  EXPECT_EQ(dst.Filtered, (std::vector<std::vector<bool>>{{true, false}, {}}));

  const intr::BarPlot& bar = dst.BarPlot;
  EXPECT_EQ(bar.YLabel, "Mean OCR");
  EXPECT_TRUE(bar.DisplayBarValues);
  EXPECT_EQ(bar.BarValueLocation, intr::BarValueLocationBottom);
  EXPECT_EQ(bar.BarValueFormat, intr::BarValueFormatSimple);  // empty format
  EXPECT_TRUE(bar.Fill);
  EXPECT_FALSE(bar.DisplayDataPoints);
  EXPECT_EQ(bar.XTickLabelWrapWidth, 12);

  // The checks below dereference this optional, so the test has to end here if it is empty.
  ASSERT_TRUE(dst.CustomAvePtsOptional);
  EXPECT_EQ(dst.CustomAvePtsOptional->Windows,
            (std::vector<intr::Window>{{"basal", -9000000000LL, 20}, {"KCN", 30, 30}}));
  const intr::BarPlot& winBar = dst.CustomAvePtsOptional->BarPlot;
  EXPECT_EQ(winBar.YLabel, "Window OCR");
  EXPECT_FALSE(winBar.DisplayBarValues);
  EXPECT_EQ(winBar.BarValueLocation, intr::BarValueLocationTop);
  EXPECT_EQ(winBar.BarValueFormat, intr::BarValueFormatScientificNotation);
  EXPECT_FALSE(winBar.Fill);
  EXPECT_TRUE(winBar.DisplayDataPoints);
  EXPECT_EQ(winBar.XTickLabelWrapWidth, 0);
}

// The expected text lists the component names from the outside in, then the quoted input and the
// reason. A text that does not parse as the field's kind of number is "not numeric"; that covers
// nan, infinities, a leading blank, overflow such as 1e400, and a decimal point in a whole-number
// field, even "2.0". A text that parses but breaks a bound gets the bound in its message instead.
TEST(ComputePlotEditor, FirstBadFieldIsNamedByItsComponentChain) {
  struct Case {
    const char* name;
    std::function<void(prof::Plot&)> edit;
    const char* want;
  };
  // Returns a reference, so an edit made through it changes the plot under test. The unchecked
  // dereference relies on validPlot filling this record, and indexes 0 and 1 rely on its two
  // windows.
  const auto windows = [](prof::Plot& p) -> List<prof::Window>& {
    return p.CustomAvePtsOptional->Windows;
  };
  const std::vector<Case> cases = {
      // Figure
      {"width below 1", [](auto& p) { p.Figure.Width = "0.5"; },
       R"(Figure: Width: input "0.5" < 1)"},
      {"width nan", [](auto& p) { p.Figure.Width = "nan"; },
       R"(Figure: Width: input "nan" is not numeric)"},
      {"width too large for a double", [](auto& p) { p.Figure.Width = "1e400"; },
       R"(Figure: Width: input "1e400" is not numeric)"},
      {"empty height", [](auto& p) { p.Figure.Height = ""; },
       R"(Figure: Height: input "" is not numeric)"},
      {"height inf", [](auto& p) { p.Figure.Height = "inf"; },
       R"(Figure: Height: input "inf" is not numeric)"},
      {"dpi 19", [](auto& p) { p.Figure.DPI = "19"; }, R"(Figure: DPI: input "19" < 20)"},
      {"dpi 72.5", [](auto& p) { p.Figure.DPI = "72.5"; },
       R"(Figure: DPI: input "72.5" is not numeric)"},
      {"dpi beyond 32 bits", [](auto& p) { p.Figure.DPI = "3000000000"; },
       R"(Figure: DPI: input "3000000000" is not numeric)"},
      // Axis
      {"x bottom limit abc", [](auto& p) { p.Axis.XLimits.Bottom = "abc"; },
       R"(Axis: X Axis Limits: Bottom: input "abc" is not numeric)"},
      {"x top limit NaN", [](auto& p) { p.Axis.XLimits.Top = "NaN"; },
       R"(Axis: X Axis Limits: Top: input "NaN" is not numeric)"},
      {"y top limit -Infinity", [](auto& p) { p.Axis.YLimits.Top = "-Infinity"; },
       R"(Axis: Y Axis Limits: Top: input "-Infinity" is not numeric)"},
      {"y bottom limit with a blank", [](auto& p) { p.Axis.YLimits.Bottom = " 1"; },
       R"(Axis: Y Axis Limits: Bottom: input " 1" is not numeric)"},
      {"axis font size -1", [](auto& p) { p.Axis.AxisFontSize = "-1"; },
       R"(Axis: Axis Font Size: input "-1" < 0)"},
      {"tick font size INF", [](auto& p) { p.Axis.TickFontSize = "INF"; },
       R"(Axis: Tick Font Size: input "INF" is not numeric)"},
      {"x tick interval 0", [](auto& p) { p.Axis.XTickInterval = "0"; },
       "Axis: X Tick Interval: input \"0\" \u2264 0"},
      {"x tick interval -3", [](auto& p) { p.Axis.XTickInterval = "-3"; },
       "Axis: X Tick Interval: input \"-3\" \u2264 0"},
      {"x tick interval 2.0", [](auto& p) { p.Axis.XTickInterval = "2.0"; },
       R"(Axis: X Tick Interval: input "2.0" is not numeric)"},
      // Header, line, legend
      {"header font size -0.1", [](auto& p) { p.Header.FontSize = "-0.1"; },
       R"(Header: Font Size: input "-0.1" < 0)"},
      {"line size x", [](auto& p) { p.Line.LineSize = "x"; },
       R"(Line: Line Size: input "x" is not numeric)"},
      {"marker size -2", [](auto& p) { p.Line.MarkerSize = "-2"; },
       R"(Line: Marker Size: input "-2" < 0)"},
      {"legend font size nan", [](auto& p) { p.Legend.FontSize = "-nan"; },
       R"(Legend: Font Size: input "-nan" is not numeric)"},
      {"legend wrap width -1", [](auto& p) { p.Legend.WrapWidth = "-1"; },
       R"(Legend: Wrap Width: input "-1" < 0)"},
      // One-level components
      {"x shift a", [](auto& p) { p.XShift = "a"; }, R"(X Shift: input "a" is not numeric)"},
      {"x shift beyond 32 bits", [](auto& p) { p.XShift = "2147483648"; },
       R"(X Shift: input "2147483648" is not numeric)"},
      {"smoothing 1.5", [](auto& p) { p.SmoothingAmount = "1.5"; },
       R"(Smoothing Amount: input "1.5" is not numeric)"},
      // Bar plot: no outer component
      {"bar location Top", [](auto& p) { p.BarPlot.BarValueLocation = "Top"; },
       R"(Bar Value Location: input "Top" has no match in ["bottom", "top"])"},
      {"bar location empty", [](auto& p) { p.BarPlot.BarValueLocation = ""; },
       R"(Bar Value Location: input "" has no match in ["bottom", "top"])"},
      {"bar format Simple", [](auto& p) { p.BarPlot.BarValueFormat = "Simple"; },
       R"(Bar Value Format: input "Simple" has no match in ["simple", "scientific_notation"])"},
      {"bar wrap width beyond 32 bits",
       [](auto& p) { p.BarPlot.XTickLabelWrapWidth = "3000000000"; },
       R"(X Tick Label Wrap Width: input "3000000000" is not numeric)"},
      {"bar wrap width -1", [](auto& p) { p.BarPlot.XTickLabelWrapWidth = "-1"; },
       R"(X Tick Label Wrap Width: input "-1" < 0)"},
      // User-selected windows
      {"row 2 start after end",
       [&](auto& p) {
         // Start 30 lies after End 20, and the error is charged to Start. Index 1 is reported as
         // Row 2 because rows are numbered from 1.
         windows(p)[1] = {"KCN", "30", "20"};
       },
       R"(User-Selected Time Windows: Row 2: Start: input "30" > End)"},
      {"row 1 start 1.5", [&](auto& p) { windows(p)[0].Start = "1.5"; },
       R"(User-Selected Time Windows: Row 1: Start: input "1.5" is not numeric)"},
      {"row 2 end empty", [&](auto& p) { windows(p)[1].End = ""; },
       R"(User-Selected Time Windows: Row 2: End: input "" is not numeric)"},
      {"window bar plot errors are not wrapped",
       [](auto& p) { p.CustomAvePtsOptional->BarPlot.BarValueLocation = "left"; },
       R"(Bar Value Location: input "left" has no match in ["bottom", "top"])"},
      // Order between steps
      {"figure before axis",
       [](auto& p) {
         // Both fields are bad, but conversion stops at the first failure and the figure comes
         // before the axis. The edits are made in the opposite order to show that it plays no
         // part.
         p.Axis.AxisFontSize = "x";
         p.Figure.DPI = "x";
       },
       R"(Figure: DPI: input "x" is not numeric)"},
      {"x limits before y limits",
       [](auto& p) {
         // The X limits are converted before the Y limits, so even the top X limit is reported
         // ahead of the bottom Y limit.
         p.Axis.YLimits.Bottom = "y";
         p.Axis.XLimits.Top = "x";
       },
       R"(Axis: X Axis Limits: Top: input "x" is not numeric)"},
      {"location before format",
       [](auto& p) {
         p.BarPlot.BarValueFormat = "x";
         p.BarPlot.BarValueLocation = "x";
       },
       R"(Bar Value Location: input "x" has no match in ["bottom", "top"])"},
      {"plot bar plot before windows",
       [&](auto& p) {
         // This wrap width belongs to the plot's own bar plot, which is converted before the
         // windows, so the bad window end goes unreported.
         windows(p)[0].End = "x";
         p.BarPlot.XTickLabelWrapWidth = "x";
       },
       R"(X Tick Label Wrap Width: input "x" is not numeric)"},
      {"windows before their bar plot",
       [&](auto& p) {
         // Inside the custom record the windows come first and their bar plot second.
         // CustomWindowsAreReplacedOnEveryConversion depends on this order when it expects new
         // windows beside a default bar plot.
         p.CustomAvePtsOptional->BarPlot.BarValueFormat = "x";
         windows(p)[1].Start = "x";
       },
       R"(User-Selected Time Windows: Row 2: Start: input "x" is not numeric)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new source and destination for each case keep one edit from reaching the next.
    prof::Plot src = validPlot();
    c.edit(src);
    intr::Plot dst;
    auto r = calc::computePlotEditor(src, dst);
    // error() is read only after a failure; an unexpected success appears as "(no error)" in the
    // mismatch.
    EXPECT_EQ(r ? "(no error)" : r.error().text, c.want);
  }
}

TEST(ComputePlotEditor, FailureKeepsEarlierFieldsAndLeavesLaterOnes) {
  // The values set here all differ from what validPlot converts to, so each check below can tell a
  // kept field from a converted one. Fields left out keep their defaults, such as an axis font
  // size of 0 where validPlot would give 12.
  intr::Plot old;
  old.Figure = {50, 60, 70};
  old.Axis.XLimits = {3, 4};
  old.Axis.YLimits = {5, 6};
  old.Legend = {false, false, 99, 99};
  old.XShift = 99;
  old.Filtered = {{false}};
  old.BarPlot.YLabel = "old";
  old.CustomAvePtsOptional = intr::CustomAvePts{{{"old", 1, 2}}, {}};

  {
    SCOPED_TRACE("legend font size fails");
    prof::Plot src = validPlot();
    src.Legend.FontSize = "x";
    intr::Plot dst = old;
    ASSERT_FALSE(calc::computePlotEditor(src, dst));
    EXPECT_EQ(dst.Figure.Width, 6.4);
    // An empty limit text makes the limit automatic again.
    EXPECT_EQ(dst.Axis.XLimits, (intr::AxisLimits{std::nullopt, 120}));
    EXPECT_EQ(dst.Axis.XTickInterval, 1);
    // The old plot was given no colours, so these two came from the source: the line settings are
    // converted before the legend.
    EXPECT_EQ(dst.Line.Colors.size(), 2u);
    EXPECT_TRUE(dst.Legend.Show);  // copied before the font size
    EXPECT_EQ(dst.Legend.FontSize, 99);
    // The wrap width is converted after the font size, so the old 99 survives although the source
    // text "0" is good.
    EXPECT_EQ(dst.Legend.WrapWidth, 99);
    EXPECT_EQ(dst.XShift, 99);
    EXPECT_EQ(dst.Filtered, old.Filtered);
    EXPECT_EQ(dst.BarPlot, old.BarPlot);
    EXPECT_EQ(dst.CustomAvePtsOptional, old.CustomAvePtsOptional);
  }
  {
    SCOPED_TRACE("height fails inside the figure");
    prof::Plot src = validPlot();
    // "0" breaks the lower bound of 1. Width has been stored by then, while Height and DPI keep 60
    // and 70, which shows that the figure is written field by field.
    src.Figure.Height = "0";
    intr::Plot dst = old;
    ASSERT_FALSE(calc::computePlotEditor(src, dst));
    EXPECT_EQ(dst.Figure, (intr::Figure{6.4, 60, 70}));
    EXPECT_EQ(dst.Axis, old.Axis);
  }
  {
    // Both limits start automatic, so the old top limit does not survive.
    SCOPED_TRACE("y top limit fails");
    prof::Plot src = validPlot();
    src.Axis.YLimits.Top = "inf";
    intr::Plot dst = old;
    ASSERT_FALSE(calc::computePlotEditor(src, dst));
    EXPECT_EQ(dst.Axis.YLimits, (intr::AxisLimits{-0.5, std::nullopt}));
    // Still the default, not 12: the axis font size comes after the limits and was never reached.
    EXPECT_EQ(dst.Axis.AxisFontSize, 0);
  }
}

TEST(ComputePlotEditor, BarPlotIsStoredAllOrNothing) {
  const intr::BarPlot old{
      "old", false, intr::BarValueLocationTop, intr::BarValueFormatScientificNotation, false,
      false, 7};
  // Apart from the wrap width the texts are all good, and they convert to values that differ from
  // old. Any field stored before the failing check would therefore make dst unequal to old.
  prof::BarPlot src{"new", true, "bottom", "simple", true, true, "-1"};
  intr::BarPlot dst = old;
  auto r = calc::computeBarPlotEditor(src, dst);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, R"(X Tick Label Wrap Width: input "-1" < 0)");
  EXPECT_EQ(dst, old);

  src.XTickLabelWrapWidth = "3";
  ASSERT_TRUE(calc::computeBarPlotEditor(src, dst));
  EXPECT_EQ(dst, (intr::BarPlot{"new", true, intr::BarValueLocationBottom,
                                intr::BarValueFormatSimple, true, true, 3}));
}

TEST(ComputePlotEditor, CustomWindowsAreReplacedOnEveryConversion) {
  // The blocks below share dst and src and must run in this order: each one starts from the record
  // the block before it left in dst and repairs or replaces the text that block broke.
  intr::Plot dst;
  dst.Line.Colors = {"#000000"};
  dst.Filtered = {{true}};
  dst.CustomAvePtsOptional = intr::CustomAvePts{
      {{"old", 1, 2}},
      {"old", true, intr::BarValueLocationBottom, intr::BarValueFormatSimple, true, true, 9}};
  const auto previous = dst.CustomAvePtsOptional;

  prof::Plot src = validPlot();
  {
    SCOPED_TRACE("a bad window keeps the previous record");
    // The windows are converted before the stored record is touched, so this failure leaves both
    // the old windows and the old bar plot in place.
    src.CustomAvePtsOptional->Windows[0].End = "x";
    ASSERT_FALSE(calc::computePlotEditor(src, dst));
    EXPECT_EQ(dst.CustomAvePtsOptional, previous);
  }
  {
    SCOPED_TRACE("a bad window bar plot leaves the new windows beside a fresh bar plot");
    // Replacing the whole list also removes the bad end text from the block above. The windows now
    // convert and a new record is stored, then its bar plot fails, so the bar plot is a default
    // one and not the previous "old" one.
    src.CustomAvePtsOptional->Windows = List<prof::Window>{{"w", "5", "6"}};
    src.CustomAvePtsOptional->BarPlot.XTickLabelWrapWidth = "x";
    ASSERT_FALSE(calc::computePlotEditor(src, dst));
    ASSERT_TRUE(dst.CustomAvePtsOptional);
    EXPECT_EQ(dst.CustomAvePtsOptional->Windows, (std::vector<intr::Window>{{"w", 5, 6}}));
    EXPECT_EQ(dst.CustomAvePtsOptional->BarPlot, intr::BarPlot{});
  }
  {
    SCOPED_TRACE("an empty window list stays present and empty");
    // An empty list is not the same as an absent record: the optional stays set with no windows in
    // it. The wrap width is put right because the block above left it as "x".
    src.CustomAvePtsOptional->Windows.setEmpty();
    src.CustomAvePtsOptional->BarPlot.XTickLabelWrapWidth = "0";
    ASSERT_TRUE(calc::computePlotEditor(src, dst));
    ASSERT_TRUE(dst.CustomAvePtsOptional);
    EXPECT_TRUE(dst.CustomAvePtsOptional->Windows.empty());
  }
  {
    SCOPED_TRACE("absent windows record and lists clear the previous ones");
    // The successful conversion above stored two colours and two filter lists in dst, so finding
    // them empty here shows that null lists clear old content.
    src.CustomAvePtsOptional.reset();
    src.Line.Colors.setNull();
    src.Filtered.setNull();
    ASSERT_TRUE(calc::computePlotEditor(src, dst));
    EXPECT_FALSE(dst.CustomAvePtsOptional);
    EXPECT_TRUE(dst.Line.Colors.empty());
    EXPECT_TRUE(dst.Filtered.empty());
  }
}

TEST(ComputeCombinedPlotEditor, HalvesAreWrappedAndTheHeaderFontFollowsTheTop) {
  prof::CombinedPlot src{validPlot(), validPlot()};
  // The two halves get different header sizes so that the result shows which one wins: 11 from the
  // top replaces 7 in the bottom. The bottom width of 3 shows that other fields stay with their
  // own half.
  src.Top.Header.FontSize = "11";
  src.Bottom.Header.FontSize = "7";
  src.Bottom.Figure.Width = "3";

  intr::CombinedPlot dst;
  // The destination comes first here and in computeRenderCopyEditor, but second in
  // computePlotEditor.
  ASSERT_TRUE(calc::computeCombinedPlotEditor(dst, src));
  EXPECT_EQ(dst.Top.Header.FontSize, 11);
  EXPECT_EQ(dst.Bottom.Header.FontSize, 11);
  EXPECT_EQ(dst.Bottom.Figure.Width, 3);

  // A failure leaves the bottom half as it was (its width is its first
  // field), header font included; only a good top half is fully converted.
  struct Case {
    const char* name;
    std::function<void(prof::CombinedPlot&)> edit;
    const char* want;
    int64_t wantTopSmoothing;
  };
  const Case cases[] = {
      {"bad top", [](auto& c) { c.Top.Axis.XTickInterval = "0"; },
       "compute top editor: Axis: X Tick Interval: input \"0\" \u2264 0", 0},
      {"bad bottom width", [](auto& c) { c.Bottom.Figure.Width = "0"; },
       R"(compute bottom editor: Figure: Width: input "0" < 1)", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prof::CombinedPlot in = src;
    // The converted dst holds a smoothing of 0, so 4 in the output means that the top half was
    // converted as far as this field. The bad tick interval stops the top before it; the bad
    // bottom width does not.
    in.Top.SmoothingAmount = "4";
    // If the top's header font reached the bottom before the bottom had been converted, 13 would
    // replace the 11 in out.Bottom and the last check would fail.
    in.Top.Header.FontSize = "13";
    c.edit(in);
    intr::CombinedPlot out = dst;
    auto r = calc::computeCombinedPlotEditor(out, in);
    EXPECT_EQ(r ? "(no error)" : r.error().text, c.want);
    EXPECT_EQ(out.Top.SmoothingAmount, c.wantTopSmoothing);
    EXPECT_EQ(out.Bottom, dst.Bottom);
  }
}

TEST(ComputeRenderCopyEditor, CopiesFigureLabelsAndFonts) {
  intr::Plot plot;
  ASSERT_TRUE(calc::computePlotEditor(validPlot(), plot));
  // The render copy takes numbers, not text, so a test can set converted fields directly.
  plot.Legend.FontSize = 8.25;

  intr::PlotRender dst;
  // These differ from the plot's own visibilities {true, false} and limits (automatic, 120), so a
  // copy that touched them would show.
  dst.Visibilities = {true};
  dst.XLimits = {1, 2};
  ASSERT_TRUE(calc::computeRenderCopyEditor(dst, plot));
  EXPECT_EQ(dst.FigureWidth, 6.4);
  EXPECT_EQ(dst.FigureHeight, 1);
  EXPECT_EQ(dst.FigureDPI, 20);
  EXPECT_EQ(dst.XLabel, "Time (min)");
  EXPECT_EQ(dst.YLabel, "OCR");
  EXPECT_EQ(dst.HeaderFontSize, 9.5);
  EXPECT_EQ(dst.LineSize, 1.5);
  EXPECT_EQ(dst.MarkerSize, 2);
  EXPECT_EQ(dst.AxisFontSize, 12);
  EXPECT_EQ(dst.TickFontSize, 0);
  EXPECT_EQ(dst.XTickInterval, 1);
  EXPECT_EQ(dst.LegendFontSize, 8.25);
  EXPECT_TRUE(dst.LegendShow);
  // Not part of the copy: the render resolves these itself.
  EXPECT_EQ(dst.Visibilities, (intr::List<bool>{true}));
  EXPECT_EQ(dst.XLimits, (intr::AxisLimits{1, 2}));
}

// The checks run on numbers that may not have come through the editor, and the offending number is
// turned back into text for the message, hence "-1e-07" for -1e-7.
TEST(ComputeRenderCopyEditor, FirstFailingCheckCopiesNothing) {
  struct Case {
    const char* name;
    std::function<void(intr::Plot&)> edit;
    const char* want;
  };
  const Case cases[] = {
      {"width 0.5", [](auto& p) { p.Figure.Width = 0.5; }, R"(Figure Width: input "0.5" < 1)"},
      {"dpi 19", [](auto& p) { p.Figure.DPI = 19; }, "Figure DPI: input \"19\" \u2264 20"},
      {"marker size in exponent form", [](auto& p) { p.Line.MarkerSize = -1e-7; },
       R"(Marker Size: input "-1e-07" < 0)"},
      {"height before legend font",
       [](auto& p) {
         // Both values are bad; the height check comes first, so the legend font size is not
         // mentioned.
         p.Legend.FontSize = -1;
         p.Figure.Height = 0;
       },
       R"(Figure Height: input "0" < 1)"},
  };
  intr::Plot valid;
  ASSERT_TRUE(calc::computePlotEditor(validPlot(), valid));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    intr::Plot plot = valid;
    c.edit(plot);
    intr::PlotRender dst;
    auto r = calc::computeRenderCopyEditor(dst, plot);
    EXPECT_EQ(r ? "(no error)" : r.error().text, c.want);
    // All checks come before the first assignment, so dst still equals a default render.
    EXPECT_EQ(dst, intr::PlotRender{});
  }
}

}  // namespace
