// Plot data sheets and steady-state sheets, cell for cell against the render
// they were written from, and the single-plot exports.

#include "calc/plot_sheets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "calc/compute_combined_plot.hpp"
#include "calc/compute_meta_plot.hpp"
#include "calc/compute_ocr_plot.hpp"
#include "calc/export_plot.hpp"
#include "common/format.hpp"
#include "platform/xlsx/xlsx.hpp"
#include "support/computed_experiment.hpp"
#include "support/temp_dir.hpp"
#include "support/workbook_inspect.hpp"

using namespace testing_support;
using Cells = std::vector<std::string>;

namespace {

// Column letters of a 1-based column number.
std::string letters(int col) {
  return *xlsx::ColumnNumberToName(col);
}

// The rows of a sheet as our own reader shows them.
xlsx::Grid shownRows(const std::string& path, const std::string& sheet) {
  auto rd = xlsx::Reader::Open(path);
  EXPECT_TRUE(rd) << rd.error().text;
  // The failure is already recorded above. A function with a return value cannot use ASSERT, so
  // callers get an empty grid and must not index into it before checking its size.
  if (!rd) return {};
  auto rows = rd->GetRows(sheet);
  EXPECT_TRUE(rows) << rows.error().text;
  return rows ? *rows : xlsx::Grid{};
}

// Without trailing empty texts: the reader ends a row at its last filled cell.
Cells trimmed(Cells row) {
  while (!row.empty() && row.back().empty()) row.pop_back();
  // Only the tail is cut: {"Final", "", "0.25", ""} becomes {"Final", "", "0.25"}, so a gap
  // between filled cells still counts in a comparison.
  return row;
}

// What a data sheet must show for `r`: the heading, the header row, then per
// time the time and each line's value (and standard error), as displayed.
xlsx::Grid expectedDataSheet(const intr::PlotRender& r, const std::string& heading) {
  // Standard errors are all or nothing: one non-empty outer list gives each shown line an SE
  // column.
  const bool se = !r.ErrorBars.empty();
  xlsx::Grid g{{heading}, {"Time (min)"}};
  for (std::size_t k = 0; k < r.Channels.size(); ++k) {
    // A line without values gets no column at all. The same skip is needed in the loop over times
    // below, or the values would slide out from under their names.
    if (r.Channels[k].empty()) continue;
    g[1].push_back(r.LineNames[k]);
    if (se) g[1].push_back("SE");
  }
  for (std::size_t t = 0; t < r.Times.size(); ++t) {
    Cells row{std::to_string(r.Times[t])};
    for (std::size_t k = 0; k < r.Channels.size(); ++k) {
      if (r.Channels[k].empty()) continue;
      row.push_back(xlsx::DisplayNumber(r.Channels[k][t]));
      if (se) row.push_back(xlsx::DisplayNumber(r.ErrorBars[k][t]));
    }
    g.push_back(row);
  }
  return g;
}

// Builds the table sheet's expected rows. The first text of a row is its label, so Values[i][k]
// belongs to the text at k + 1. Numbers are taken from Values and not from the row's texts, and an
// absent number becomes an empty cell.
xlsx::Grid expectedSSSheet(const intr::SSTableRender& t, const std::string& heading) {
  xlsx::Grid g{{heading}, Cells(t.Headers.begin(), t.Headers.end())};
  for (std::size_t i = 0; i < t.Rows.size(); ++i) {
    Cells row{t.Rows[i][0]};
    for (std::size_t k = 0; k + 1 < t.Rows[i].size(); ++k) {
      const auto& v = t.Values[i][k];
      row.push_back(v ? xlsx::DisplayNumber(*v) : "");
    }
    // An absent last number would leave an empty text here that the reader does not return, so it
    // has to be trimmed before comparing.
    g.push_back(trimmed(row));
  }
  return g;
}

// The size is asserted first because the loop indexes both grids. A failed ASSERT leaves only this
// helper; the calling test goes on.
void expectRows(const xlsx::Grid& got, const xlsx::Grid& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "row " << i + 1;
}

// Every column is as wide as its widest shown text below row 1, plus 2.
void expectFittedBelowHeading(const InspectedSheet& s, const xlsx::Grid& shown) {
  // Rows can differ in length, since the reader cuts empty tails, so the column count is that of
  // the longest row.
  std::size_t columns = 0;
  for (const auto& row : shown) columns = std::max(columns, row.size());
  for (std::size_t c = 0; c < columns; ++c) {
    std::size_t widest = 0;
    // Starting at index 1 leaves out the heading, which may run past column A without widening it.
    for (std::size_t i = 1; i < shown.size(); ++i)
      if (c < shown[i].size()) widest = std::max(widest, xlsx::DisplayWidth(shown[i][c]));
    const std::string col = letters(static_cast<int>(c + 1));
    // Asserted before the lookup, because at() throws for a column without a stored width.
    ASSERT_TRUE(s.widths.count(col)) << col;
    EXPECT_EQ(s.widths.at(col), static_cast<double>(widest + 2)) << "column " << col;
  }
}

// The cells of the data sheet hold the render's numbers exactly, times as
// integers.
void expectExactData(const InspectedSheet& s, const intr::PlotRender& r) {
  // Complements the comparison of shown texts: those are limited to 15 significant digits, so a
  // number stored with less precision could look right there.
  const bool se = !r.ErrorBars.empty();
  for (std::size_t t = 0; t < r.Times.size(); ++t) {
    // The heading and the header row come first, so time index 0 is on row 3.
    const std::size_t row = t + 3;
    ASSERT_EQ(s.at(row, 1), CellValue(r.Times[t])) << "row " << row;
    // Column 1 holds the times. The counter moves only for lines with values, plus one more for
    // each SE column, so it differs from the line index k after an empty line.
    std::size_t col = 2;
    for (std::size_t k = 0; k < r.Channels.size(); ++k) {
      if (r.Channels[k].empty()) continue;
      ASSERT_TRUE(holdsNumber(s.at(row, col), r.Channels[k][t]))
          << "row " << row << " col " << col << ": " << show(s.at(row, col));
      ++col;
      if (se) {
        ASSERT_TRUE(holdsNumber(s.at(row, col), r.ErrorBars[k][t]))
            << "row " << row << " col " << col;
        ++col;
      }
    }
  }
}

// Base render for the edits below. Its middle line is empty, so Ch 1 and Ch 3 land in columns B
// and C. 1/3 and 1e-7 put the number display to work, and there are neither error bars nor a
// table.
intr::PlotRender smallRender() {
  intr::PlotRender r;
  r.Channels = {{1.0 / 3, 2.5}, {}, {-4, 1e-7}};
  r.LineNames = {"Ch 1", "Ch 2", "Ch 3"};
  r.Times = {-1, 0};
  return r;
}

}  // namespace

TEST(PlotSheets, ChannelPlotWithEmptyChannelsAndItsTable) {
  // Three no-tissue channels, which the fractional change leaves empty.
  intr::Experiment exp =
      computedExperiment(metaExperiment(Recipe().lifetimes(100, 70).noTissueChannels({0, 4, 5})));
  // The render computed here is the reference: the export below has to write these same values
  // from the same experiment.
  auto r = calc::computeOCRLikePlotRender(exp.OCR, exp.OCR.Plots.OCRFC, exp.OCR.OCR, true);
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(r->Channels.size(), 8u);
  ASSERT_EQ(std::count_if(r->Channels.begin(), r->Channels.end(),
                          [](const auto& c) { return c.empty(); }),
            3);
  ASSERT_EQ(r->Times.size(), 100u);
  // Without headers there would be no steady-state sheet to read back further down.
  ASSERT_FALSE(r->SSTableRender.Headers.empty());

  TempDir dir;
  const std::string path = dir.file("ocr-fc.xlsx");
  ASSERT_TRUE(calc::ExportOCRFCPlot(path, exp));

  const xlsx::Grid data = shownRows(path, "OCRFC");
  expectRows(data, expectedDataSheet(*r, "OCR Fractional Change"));
  ASSERT_EQ(data.size(), 102u);  // header on row 2, the 100 times on rows 3 to 102
  // One time column plus the 8 - 3 = 5 channels that hold values.
  EXPECT_EQ(data[1].size(), 6u);
  EXPECT_EQ(data[101].size(), 6u);
  const xlsx::Grid ss = shownRows(path, "OCRFCSS");
  expectRows(ss, expectedSSSheet(r->SSTableRender, "OCR Fractional Change Steady State Values"));

  const InspectedWorkbook wb = inspectWorkbook(dir, path);
  EXPECT_EQ(wb.description, "Plot Export");
  EXPECT_EQ(wb.order, (Cells{"OCRFC", "OCRFCSS"}));
  const InspectedSheet& d = wb.sheets.at("OCRFC");
  expectExactData(d, *r);
  // Only the header row is bold; the heading in row 1 is not.
  EXPECT_EQ(d.boldRows, (std::vector<int64_t>{2}));
  expectFittedBelowHeading(d, data);
  const InspectedSheet& s = wb.sheets.at("OCRFCSS");
  EXPECT_EQ(s.boldRows, (std::vector<int64_t>{2}));
  expectFittedBelowHeading(s, ss);
  // Rows start at 3 as in the data sheet, and column 1 holds the label, so number k is in column k
  // + 2. Absent numbers are passed over here, as the comparison of shown rows has covered them.
  for (std::size_t i = 0; i < r->SSTableRender.Rows.size(); ++i)
    for (std::size_t k = 0; k < r->SSTableRender.Values[i].size(); ++k) {
      const auto& v = r->SSTableRender.Values[i][k];
      if (v) {
        EXPECT_TRUE(holdsNumber(s.at(i + 3, k + 2), *v)) << "row " << i + 3 << " col " << k + 2;
      }
    }
}

TEST(PlotSheets, AveragePlotPairsEveryLineWithItsStandardError) {
  intr::Experiment exp = computedExperiment(twoGroupExperiment());
  // Set before rendering, since the reference render and the export both read this setting from
  // the experiment. Without matching error bars the columns could not agree.
  exp.OCR.Plots.OCRFCAve.ShowErrorBar = true;
  auto r = calc::computeOCRAveLikePlotRender(exp.OCR, exp.OCR.Plots.OCRFCAve, exp.OCR.OCR, true);
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(r->Channels.size(), 2u);
  ASSERT_EQ(r->ErrorBars.size(), 2u);

  TempDir dir;
  const std::string path = dir.file("ocr-fc-ave.xlsx");
  ASSERT_TRUE(calc::ExportOCRFCAvePlot(path, exp));
  const xlsx::Grid data = shownRows(path, "OCRFCAve");
  EXPECT_EQ(data[1], (Cells{"Time (min)", r->LineNames[0], "SE", r->LineNames[1], "SE"}));
  expectRows(data, expectedDataSheet(*r, "Average OCR Fractional Change for Each Group"));
  // One time plus a value and a standard error for each of two groups makes 5 cells.
  for (std::size_t i = 2; i < data.size(); ++i) ASSERT_EQ(data[i].size(), 5u) << "row " << i + 1;

  const InspectedWorkbook wb = inspectWorkbook(dir, path);
  const InspectedSheet& d = wb.sheets.at("OCRFCAve");
  expectExactData(d, *r);
  // The 44 characters of the heading do not widen column A.
  ASSERT_EQ(xlsx::DisplayWidth(data[0][0]), 44u);
  // The header text alone is 10 characters, so column A is at least 12 wide. Counting the heading
  // would have made it 46.
  std::size_t widestTime = xlsx::DisplayWidth("Time (min)");
  for (std::size_t i = 2; i < data.size(); ++i)
    widestTime = std::max(widestTime, xlsx::DisplayWidth(data[i][0]));
  EXPECT_EQ(d.widths.at("A"), static_cast<double>(widestTime + 2));
  expectFittedBelowHeading(d, data);
}

TEST(PlotSheets, SmallLayouts) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(intr::PlotRender&)> edit;
    // Texts as the reader returns them, compared row by row.
    xlsx::Grid data;                       // as shown
    std::map<std::string, double> widths;  // of the data sheet
  };
  const Case cases[] = {
      {"no times",
       [](intr::PlotRender& r) {
         // Two lines with no values pass the length check against zero times, so the render is
         // accepted, yet neither line gets a column and only the time header remains.
         r.Channels = {{}, {}};
         r.LineNames = {"a", "b"};
         r.Times.clear();
       },
       {{"Heading"}, {"Time (min)"}},
       {{"A", 12}}},
      // 1/3 is shown with 15 significant digits, so column B is 17 + 2 wide.
      {"reals",
       [](intr::PlotRender&) {},
       {{"Heading"},
        {"Time (min)", "Ch 1", "Ch 3"},
        {"-1", "0.333333333333333", "-4"},
        {"0", "2.5", "0.0000001"}},
       {{"A", 12}, {"B", 19}, {"C", 11}}},
      {"a name wider than its numbers",
       [](intr::PlotRender& r) { r.LineNames[0] = "Ch 1 (Control \u2013 \u03b2)"; },
       {{"Heading"},
        {"Time (min)", "Ch 1 (Control \u2013 \u03b2)", "Ch 3"},
        {"-1", "0.333333333333333", "-4"},
        {"0", "2.5", "0.0000001"}},
       {{"A", 12}, {"B", 20}, {"C", 11}}},  // 18 characters, 21 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that one edit does not carry over into the next.
    intr::PlotRender r = smallRender();
    c.edit(r);
    const std::string path = dir.file(std::string(c.name) + ".xlsx");
    // The export entry holds a pointer to the render, which therefore has to outlive the call.
    const calc::plotRenderExport e{"Heading", "Data", &r};
    ASSERT_TRUE(calc::exportPlotRenders(path, {&e, 1}));
    expectRows(shownRows(path, "Data"), c.data);
    const InspectedWorkbook wb = inspectWorkbook(dir, path);
    EXPECT_EQ(wb.order,
              (Cells{"Data"}));  // no table, no steady-state sheet; the default sheet removed
    // The whole map is compared, so a width set on an additional column fails as well. In column C
    // the widest text is 0.0000001, 9 characters, hence 11.
    EXPECT_EQ(wb.sheets.at("Data").widths, c.widths);
  }

  // A steady-state row whose second number is absent leaves its cell empty.
  intr::PlotRender r = smallRender();
  r.SSTableRender.Headers = {"Substance", "Ch 1", "Ch 2", "Ch 3"};
  // The texts differ from the numbers on purpose: "NA" stands where the number is absent, and the
  // second row has four texts after its label but only two numbers.
  r.SSTableRender.Rows = {{"G3", "1", "NA", "3"}, {"Final", "0.5", "0.25", "0.125", "extra"}};
  r.SSTableRender.Values = {{1, std::nullopt, 3}, {0.5, 0.25}};
  const std::string path = dir.file("table.xlsx");
  const calc::plotRenderExport e{"Heading", "Data", &r};
  ASSERT_TRUE(calc::exportPlotRenders(path, {&e, 1}));
  const InspectedWorkbook wb = inspectWorkbook(dir, path);
  // The table sheet takes the data sheet's name with SS appended and follows it directly.
  EXPECT_EQ(wb.order, (Cells{"Data", "DataSS"}));
  const InspectedSheet& s = wb.sheets.at("DataSS");
  EXPECT_EQ(s.at(1, 1), CellValue(std::string("Heading Steady State Values")));
  EXPECT_EQ(s.at(3, 1), CellValue(std::string("G3")));
  // A whole number such as 1 reads back as an integer, although the render holds it as a
  // floating-point value.
  EXPECT_EQ(s.at(3, 2), CellValue(int64_t{1}));
  // The cell is empty and does not contain the text "NA".
  EXPECT_EQ(s.at(3, 3), CellValue());
  EXPECT_EQ(s.at(3, 4), CellValue(int64_t{3}));
  // Texts beyond the numbers a row holds get empty cells, not the texts.
  EXPECT_EQ(s.at(4, 3), CellValue(0.25));
  EXPECT_EQ(s.at(4, 4), CellValue());
  EXPECT_EQ(s.at(4, 5), CellValue());
}

TEST(PlotSheets, MalformedRendersAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void(intr::PlotRender&)> edit;
    std::string message;
  };
  const Case cases[] = {
      {"no lines", [](intr::PlotRender& r) { r.Channels.clear(); }, "number of channels (0) < 1"},
      {"3 lines, 2 names", [](intr::PlotRender& r) { r.LineNames.pop_back(); },
       "number of channels (3) \u2260 number of line names (2)"},
      {"a line short of the times", [](intr::PlotRender& r) { r.Channels[2].pop_back(); },
       "line 3 (\"Ch 3\"): number of values (1) \u2260 number of times (2)"},
      {"a line past the times", [](intr::PlotRender& r) { r.Channels[0].push_back(9); },
       "line 1 (\"Ch 1\"): number of values (3) \u2260 number of times (2)"},
      {"values but no times", [](intr::PlotRender& r) { r.Times.clear(); },
       "line 1 (\"Ch 1\"): number of values (2) \u2260 number of times (0)"},
      {"an error-bar list short of the times",
       [](intr::PlotRender& r) {
         // Only the third list is too short; the empty second one matches its empty line. The
         // quotes in the name below show that names are escaped in messages.
         r.ErrorBars = {{0.1, 0.2}, {}, {0.3}};
         r.LineNames[2] = "Group \"B\"";
       },
       "line 3 (\"Group \\\"B\\\"\"): number of standard errors (1) \u2260 number of times (2)"},
      {"error bars for some lines only",
       [](intr::PlotRender& r) {
         // A single list for three lines: the count must match all lines, including the empty one.
         r.ErrorBars = {{0.1, 0.2}};
       },
       "number of error bar lists (1) \u2260 number of channels (3)"},
      {"more rows than a sheet has",
       [](intr::PlotRender& r) {
         // Two rows go to the heading and the header, so 1048575 times need 1048577 rows, one more
         // than fits.
         r.Times.assign(xlsx::kMaxRows - 1, 0);
         r.Channels = {std::vector<double>(r.Times.size(), 1.0)};
         r.LineNames = {"long"};
       },
       "number of rows (1048577) > 1048576"},
      {"more columns than a sheet has",
       [](intr::PlotRender& r) {
         r.Times = {0};
         // Each line takes two columns because of its standard error: 1 + 2 x 8192 = 16385, again
         // just one too many.
         r.Channels.assign(8192, {1.0});
         r.LineNames.assign(8192, "line");
         r.ErrorBars.assign(8192, {0.5});
       },
       "number of columns (16385) > 16384"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    intr::PlotRender r = smallRender();
    c.edit(r);
    // The sheet is filled directly, without the export around it, so the messages carry no context
    // and the sheet can be inspected after the refusal.
    xlsx::Workbook f;
    ASSERT_TRUE(f.NewSheet("Data"));
    auto got = calc::addPlotRenderChannelsToSheet(f, "Heading", "Data", r);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.message);
    // An empty sheet shows that the whole render is checked before the first cell is written. A
    // late check would leave the heading behind.
    EXPECT_TRUE(f.GetRows("Data")->empty());
  }

  // A table row without its label text is refused, the sheet left empty.
  intr::PlotRender r = smallRender();
  r.SSTableRender.Headers = {"Substance", "Ch 1"};
  r.SSTableRender.Rows = {{"G3", "1"}, {}};
  r.SSTableRender.Values = {{1}, {}};
  xlsx::Workbook f;
  ASSERT_TRUE(f.NewSheet("DataSS"));
  auto got = calc::addPlotRenderSSTableToSheet(f, "Heading", "DataSS", r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "table row 2: number of texts (0) < 1");
  // Table row 1 is valid, and still not even that has been written.
  EXPECT_TRUE(f.GetRows("DataSS")->empty());

  // The analysis files skip a render without lines (its table still gets a
  // sheet); the single-plot export refuses it.
  intr::PlotRender empty;
  // This render has no lines but a valid table. The damaged table stays in r, which is used again
  // for the export below.
  empty.SSTableRender = r.SSTableRender;
  empty.SSTableRender.Rows = {{"G3", "1"}};
  xlsx::Workbook iaf;
  const calc::plotRenderExport skipped{"Empty", "Empty", &empty};
  ASSERT_TRUE(calc::addImageChannelsSSTableToWorkbook(iaf, {&skipped, 1}));
  // Sheet1 is the workbook's default sheet, which this function leaves in place, unlike the
  // export. There is no data sheet named Empty.
  EXPECT_EQ(iaf.SheetNames(), (Cells{"Sheet1", "EmptySS"}));

  // Through the export: the context names the sheet, and nothing is saved.
  TempDir dir;
  const std::string path = dir.file("refused.xlsx");
  const intr::PlotRender fine = smallRender();
  // The good render comes first, so the failure occurs when sheets are already in the workbook.
  // Bad has valid lines and fails only at its table, so the message names BadSS and not Bad.
  const calc::plotRenderExport both[] = {{"Good", "Good", &fine}, {"Bad", "Bad", &r}};
  auto e = calc::exportPlotRenders(path, both);
  ASSERT_FALSE(e);
  EXPECT_EQ(
      e.error().text,
      "add render steady state table to sheet \"BadSS\": table row 2: number of texts (0) < 1");
  const calc::plotRenderExport none{"Empty", "Empty", &empty};
  e = calc::exportPlotRenders(path, {&none, 1});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text, "add render channels to sheet \"Empty\": number of channels (0) < 1");
  // Both refused exports used this path: saving comes only after all sheets have been added.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PlotExports, EveryIdWritesItsSheetsAndLeavesTheComputedRecordAlone) {
  intr::Experiment exp = computedExperiment(twoGroupExperiment());
  intr::MetaAnalysis meta = computedMeta(twoExperimentMeta());
  // Rendering a combined plot moves the top x limits into the bottom
  // settings; an export must not.
  for (intr::CombinedPlot* c :
       {&exp.Combined.Plots.OCRAndPSR, &exp.Combined.Plots.OCRFCAveAndPSRFCAve,
        &meta.Combined.Plots.OCRAndPSR, &meta.Combined.Plots.OCRFCAveAndPSRFCAve})
    c->Top.Axis.XLimits = {0, 90};

  using ExpExport = common::Result<> (*)(const std::string&, const intr::Experiment&);
  using MetaExport = common::Result<> (*)(const std::string&, const intr::MetaAnalysis&);
  // Exactly one of the two function pointers is set in each case: exp for ids 1 to 19, meta for 20
  // to 31. Combined plots list two sheets, the top half first, in the order of the renders.
  struct Case {
    int64_t id;
    ExpExport exp = nullptr;
    MetaExport meta = nullptr;
    std::vector<std::pair<std::string, std::string>> sheets;  // data sheet, A1 heading
  };
  const Case cases[] = {
      {1, calc::ExportLifetimePlot, nullptr, {{"Lifetime", "Lifetime Ratio"}}},
      {2, calc::ExportDeltaLifetimePlot, nullptr, {{"DeltaLifetime", "Delta Lifetime Ratio"}}},
      {3, calc::ExportO2Plot, nullptr, {{"O2", "O\u2082"}}},
      {4, calc::ExportO2AvePlot, nullptr, {{"O2Ave", "Average O\u2082 for Each Group"}}},
      {5, calc::ExportOCRPlot, nullptr, {{"OCR", "OCR"}}},
      {6, calc::ExportOCRAvePlot, nullptr, {{"OCRAve", "Average OCR for Each Group"}}},
      {7, calc::ExportOCRAve2Plot, nullptr, {{"OCRAve2", "Average OCR for Each Group (2)"}}},
      {8, calc::ExportOCRFCPlot, nullptr, {{"OCRFC", "OCR Fractional Change"}}},
      {9,
       calc::ExportOCRFCAvePlot,
       nullptr,
       {{"OCRFCAve", "Average OCR Fractional Change for Each Group"}}},
      {10,
       calc::ExportOCRFCAve2Plot,
       nullptr,
       {{"OCRFCAve2", "Average OCR Fractional Change for Each Group (2)"}}},
      {11, calc::ExportConcPlot, nullptr, {{"Conc", "Concentration"}}},
      {12, calc::ExportPSRPlot, nullptr, {{"PSR", "PSR"}}},
      {13, calc::ExportPSRAvePlot, nullptr, {{"PSRAve", "Average PSR for Each Group"}}},
      {14, calc::ExportPSRFCPlot, nullptr, {{"PSRFC", "PSR Fractional Change"}}},
      {15,
       calc::ExportPSRFCAvePlot,
       nullptr,
       {{"PSRFCAve", "Average PSR Fractional Change for Each Group"}}},
      {16, calc::ExportOCRAndPSRPlot, nullptr, {{"TopOCRAndPSR", "PSR"}, {"BotOCRAndPSR", "OCR"}}},
      {17,
       calc::ExportOCRAveAndPSRAvePlot,
       nullptr,
       {{"TopOCRAve+PSRAve", "Average PSR for Each Group"},
        {"BotOCRAve+PSRAve", "Average OCR for Each Group"}}},
      {18,
       calc::ExportOCRFCAndPSRFCPlot,
       nullptr,
       {{"TopOCRFC+PSRFC", "PSR Fractional Change"}, {"BotOCRFC+PSRFC", "OCR Fractional Change"}}},
      {19,
       calc::ExportOCRFCAveAndPSRFCAvePlot,
       nullptr,
       {{"TopOCRFCAve+PSRFCAve", "Average PSR Fractional Change for Each Group"},
        {"BotOCRFCAve+PSRFCAve", "Average OCR Fractional Change for Each Group"}}},
      {20, nullptr, calc::ExportMetaOCRPlot, {{"MetaOCR", "OCR"}}},
      {21, nullptr, calc::ExportMetaOCRAvePlot, {{"MetaOCRAve", "Average OCR for Each Group"}}},
      {22, nullptr, calc::ExportMetaOCRFCPlot, {{"MetaOCRFC", "OCR Fractional Change"}}},
      {23,
       nullptr,
       calc::ExportMetaOCRFCAvePlot,
       {{"MetaOCRFCAve", "Average OCR Fractional Change for Each Group"}}},
      {24, nullptr, calc::ExportMetaPSRPlot, {{"MetaPSR", "PSR"}}},
      {25, nullptr, calc::ExportMetaPSRAvePlot, {{"MetaPSRAve", "Average PSR for Each Group"}}},
      {26, nullptr, calc::ExportMetaPSRFCPlot, {{"MetaPSRFC", "PSR Fractional Change"}}},
      {27,
       nullptr,
       calc::ExportMetaPSRFCAvePlot,
       {{"MetaPSRFCAve", "Average PSR Fractional Change for Each Group"}}},
      {28,
       nullptr,
       calc::ExportMetaOCRAndPSRPlot,
       {{"TopMetaOCR+PSR", "PSR"}, {"BotMetaOCR+PSR", "OCR"}}},
      {29,
       nullptr,
       calc::ExportMetaOCRAveAndPSRAvePlot,
       {{"TopMetaOCRAve+PSRAve", "Average PSR for Each Group"},
        {"BotMetaOCRAve+PSRAve", "Average OCR for Each Group"}}},
      {30,
       nullptr,
       calc::ExportMetaOCRFCAndPSRFCPlot,
       {{"TopMetaOCRFC+PSRFC", "PSR Fractional Change"},
        {"BotMetaOCRFC+PSRFC", "OCR Fractional Change"}}},
      {31,
       nullptr,
       calc::ExportMetaOCRFCAveAndPSRFCAvePlot,
       {{"TopMetaOCRFCAve+PSRFCAve", "Average PSR Fractional Change for Each Group"},
        {"BotMetaOCRFCAve+PSRFCAve", "Average OCR Fractional Change for Each Group"}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string path = dir.file("plot-" + std::to_string(c.id) + ".xlsx");
    auto result = c.exp ? c.exp(path, exp) : c.meta(path, meta);
    ASSERT_TRUE(result) << result.error().text;
    // The function called by name and the render looked up by id must belong together. A mismatch
    // shows up in the sheet count or in the table sheets.
    auto renders = c.exp ? calc::renderExperimentPlotForExport(exp, c.id)
                         : calc::renderMetaPlotForExport(meta, c.id);
    ASSERT_TRUE(renders) << renders.error().text;
    ASSERT_EQ(renders->size(), c.sheets.size());

    Cells order;
    for (std::size_t i = 0; i < c.sheets.size(); ++i) {
      const auto& [sheet, heading] = c.sheets[i];
      order.push_back(sheet);
      const xlsx::Grid rows = shownRows(path, sheet);
      ASSERT_FALSE(rows.empty());
      EXPECT_EQ(rows[0], (Cells{heading}));
      EXPECT_EQ(rows[1][0], "Time (min)");
      // A table sheet is expected only where the render has headers, and then directly after its
      // data sheet, before the next half. The final comparison of names depends on this order.
      if (!(*renders)[i].SSTableRender.Headers.empty()) {
        order.push_back(sheet + "SS");
        EXPECT_EQ(shownRows(path, sheet + "SS")[0], (Cells{heading + " Steady State Values"}));
      }
    }
    auto rd = xlsx::Reader::Open(path);
    ASSERT_TRUE(rd);
    EXPECT_EQ(rd->SheetNames(), order);
  }

  // The averages and the bottom (OCR) halves carry their tables.
  EXPECT_FALSE(calc::renderExperimentPlotForExport(exp, 6)->at(0).SSTableRender.Headers.empty());
  // Index 1 is the bottom half of the combined plot.
  EXPECT_FALSE(calc::renderMetaPlotForExport(meta, 31)->at(1).SSTableRender.Headers.empty());

  // Runs after all exports and before the compute calls at the end, which do change these
  // settings. Moved below them, the check on OCRAndPSR would fail.
  for (const intr::CombinedPlots* c : {&exp.Combined.Plots, &meta.Combined.Plots}) {
    EXPECT_EQ(c->OCRAndPSR.Bottom.Axis.XLimits, intr::AxisLimits{});
    EXPECT_EQ(c->OCRFCAveAndPSRFCAve.Bottom.Axis.XLimits, intr::AxisLimits{});
  }
  // The exports render the bottom half over the top half's range all the same.
  auto combined = calc::renderExperimentPlotForExport(exp, 16);
  EXPECT_EQ(combined->at(1).XLimits, (intr::AxisLimits{0, 90}));
  // The compute requests still store the limits.
  ASSERT_TRUE(calc::computeOCRAndPSRPlotRender(exp));
  EXPECT_EQ(exp.Combined.Plots.OCRAndPSR.Bottom.Axis.XLimits, (intr::AxisLimits{0, 90}));
  ASSERT_TRUE(calc::computeMetaOCRAndPSRPlotRender(meta));
  EXPECT_EQ(meta.Combined.Plots.OCRAndPSR.Bottom.Axis.XLimits, (intr::AxisLimits{0, 90}));
}

TEST(PlotExports, RenderFailuresComeBackAsTheRenderReportsThem) {
  TempDir dir;
  const std::string path = dir.file("never.xlsx");
  // A default experiment holds no data, so rendering it has to fail.
  const intr::Experiment none;
  auto own =
      calc::computeOCRAveLikePlotRender(none.OCR, none.OCR.Plots.OCRAve, none.OCR.OCR, false);
  ASSERT_FALSE(own);
  auto got = calc::ExportOCRAvePlot(path, none);
  ASSERT_FALSE(got);
  // The same text on both sides: the export passes a render failure on without context of its own,
  // unlike a failure while sheets are filled.
  EXPECT_EQ(got.error().text, own.error().text);

  // The experiment is const, so the combined render is given its own copy of the plot settings to
  // work on.
  intr::CombinedPlot copy = none.Combined.Plots.OCRAndPSR;
  auto ownCombined = calc::computeOCRAndPSRPlotRender(none, copy);
  ASSERT_FALSE(ownCombined);
  got = calc::ExportOCRAndPSRPlot(path, none);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, ownCombined.error().text);

  got = calc::ExportMetaPSRAvePlot(path, intr::MetaAnalysis{});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "number of experiments (0) < 1");
  // All three failed exports shared this path, and none of them created the file.
  EXPECT_FALSE(std::filesystem::exists(path));

  // There is no JSON form of a plot export: the workbook writer refuses the path.
  const intr::Experiment exp = computedExperiment(twoGroupExperiment());
  got = calc::ExportOCRPlot(dir.file("ocr.json"), exp);
  ASSERT_FALSE(got);
  // rfind with position 0 can match only at the start, so this tests for the prefix. The rest of
  // the message is left open.
  EXPECT_EQ(got.error().text.rfind("save workbook: ", 0), 0u) << got.error().text;
  // The render itself is fine here and only the saving fails; the empty directory shows that no
  // partial file is left.
  EXPECT_TRUE(listDir(dir.path()).empty());
}
