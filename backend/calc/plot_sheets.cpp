#include "calc/plot_sheets.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "calc/analysis_file.hpp"
#include "calc/workbook_sheets.hpp"
#include "common/format.hpp"
#include "common/worksheet.hpp"

namespace calc {

using common::Fail;
using common::FromXLSX;
using common::Wrap;

namespace {

constexpr std::string_view kDefaultSheet = "Sheet1";
constexpr std::string_view kTimeHeader = "Time (min)";
constexpr std::string_view kStdErrHeader = "SE";
constexpr std::string_view kSSSheetSuffix = "SS";
constexpr std::string_view kSSHeadingSuffix = " Steady State Values";

// A sheet must fit the grid a spreadsheet can show: checked up front, so
// that a render too large for it fails before its first cell is written
// instead of leaving a half-written sheet behind.
common::Result<> checkGrid(uint64_t rows, uint64_t columns) {
  if (rows > static_cast<uint64_t>(xlsx::kMaxRows))
    return Fail(fmt::format("number of rows ({}) > {}", rows, xlsx::kMaxRows));
  if (columns > static_cast<uint64_t>(xlsx::kMaxColumns))
    return Fail(fmt::format("number of columns ({}) > {}", columns, xlsx::kMaxColumns));
  return {};
}

// Every line with data, and every error-bar list beside it, must hold one
// value per time: a shorter list would be read past its end, a longer one
// silently cut. Neither comes from the renders, so either is refused.
common::Result<> checkRenderChannels(const intr::PlotRender& r) {
  const std::size_t lines = r.Channels.size();
  if (lines == 0) return Fail("number of channels (0) < 1");
  if (lines != r.LineNames.size())
    return Fail(fmt::format("number of channels ({}) \u2260 number of line names ({})", lines,
                            r.LineNames.size()));
  const bool errorBars = !r.ErrorBars.empty();
  if (errorBars && r.ErrorBars.size() != lines)
    return Fail(fmt::format("number of error bar lists ({}) \u2260 number of channels ({})",
                            r.ErrorBars.size(), lines));
  const std::size_t times = r.Times.size();
  uint64_t withData = 0;
  for (std::size_t k = 0; k < lines; ++k) {
    if (r.Channels[k].empty()) continue;
    ++withData;
    if (r.Channels[k].size() != times)
      return Fail(fmt::format("line {} ({}): number of values ({}) \u2260 number of times ({})",
                              k + 1, common::Quote(r.LineNames[k]), r.Channels[k].size(), times));
    if (errorBars && r.ErrorBars[k].size() != times)
      return Fail(
          fmt::format("line {} ({}): number of standard errors ({}) \u2260 number of times ({})",
                      k + 1, common::Quote(r.LineNames[k]), r.ErrorBars[k].size(), times));
  }
  return checkGrid(static_cast<uint64_t>(times) + 2, 1 + withData * (errorBars ? 2 : 1));
}

common::Result<> checkSSTable(const intr::SSTableRender& table) {
  uint64_t columns = table.Headers.size();
  for (std::size_t i = 0; i < table.Rows.size(); ++i) {
    // The first text is the row's label; without it the row has no place.
    if (table.Rows[i].empty())
      return Fail(fmt::format("table row {}: number of texts (0) < 1", i + 1));
    columns = std::max<uint64_t>(columns, table.Rows[i].size());
  }
  return checkGrid(static_cast<uint64_t>(table.Rows.size()) + 2, columns);
}

common::Result<> setRowAt(xlsx::Workbook& f, std::string_view sheet, int row, const Row& values) {
  auto cell = xlsx::CoordinatesToCellName(1, row);
  if (!cell) return Fail(Wrap("coordinate to cell name", FromXLSX(cell.error())));
  if (auto r = f.SetSheetRow(sheet, *cell, values); !r)
    return Fail(Wrap("set sheet row", FromXLSX(r.error())));
  return {};
}

// Columns fitted first, then the heading into A1, so that the heading does
// not widen column A.
common::Result<> fitColumnsAndAddHeading(xlsx::Workbook& f, std::string_view sheet,
                                         std::string_view heading) {
  if (auto r = autofitColumns(f, sheet); !r) return Fail(Wrap("auto fit columns", r.error()));
  if (auto r = f.SetCellValue(sheet, "A1", xlsx::Value(heading)); !r)
    return Fail(Wrap("add heading", FromXLSX(r.error())));
  return {};
}

common::Result<> newSheet(xlsx::Workbook& f, std::string_view name) {
  if (auto s = f.NewSheet(name); !s) return Fail(FromXLSX(s.error()));
  return {};
}

// The steady-state sheet of one record, when its render has a table.
common::Result<> addSSSheet(xlsx::Workbook& f, const plotRenderExport& e) {
  if (e.render->SSTableRender.Headers.empty()) return {};
  const std::string name = e.sheet + std::string(kSSSheetSuffix);
  if (auto r = newSheet(f, name); !r)
    return Fail(Wrap(fmt::format("create new sheet {}", common::Quote(name)), r.error()));
  if (auto r = addPlotRenderSSTableToSheet(f, e.heading + std::string(kSSHeadingSuffix), name,
                                           *e.render);
      !r)
    return Fail(Wrap(fmt::format("add render steady state table to sheet {}", common::Quote(name)),
                     r.error()));
  return {};
}

}  // namespace

common::Result<> addPlotRenderChannelsToSheet(xlsx::Workbook& f, std::string_view heading,
                                              std::string_view sheet,
                                              const intr::PlotRender& render) {
  if (auto r = checkRenderChannels(render); !r) return r;
  const auto& lines = render.Channels;
  const bool errorBars = !render.ErrorBars.empty();

  if (auto r = setBoldHeadingToRow(f, sheet, 2); !r)
    return Fail(Wrap("set bold heading style to row 2", r.error()));

  Row header{xlsx::Value(kTimeHeader)};
  std::vector<std::size_t> withData;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].empty()) continue;
    withData.push_back(k);
    header.emplace_back(render.LineNames[k]);
    if (errorBars) header.emplace_back(kStdErrHeader);
  }
  if (auto r = f.SetSheetRow(sheet, "A2", header); !r)
    return Fail(Wrap("add headers", FromXLSX(r.error())));

  // One row buffer for every time: only the numbers change from row to row.
  Row row(header.size());
  for (std::size_t t = 0; t < render.Times.size(); ++t) {
    row[0] = xlsx::Value(render.Times[t]);
    std::size_t c = 1;
    for (std::size_t k : withData) {
      row[c++] = xlsx::Value(lines[k][t]);
      if (errorBars) row[c++] = xlsx::Value(render.ErrorBars[k][t]);
    }
    if (auto r = setRowAt(f, sheet, static_cast<int>(t) + 3, row); !r) return r;
  }
  return fitColumnsAndAddHeading(f, sheet, heading);
}

common::Result<> addPlotRenderSSTableToSheet(xlsx::Workbook& f, std::string_view heading,
                                             std::string_view sheet,
                                             const intr::PlotRender& render) {
  const intr::SSTableRender& table = render.SSTableRender;
  if (!table.Headers.empty())
    if (auto r = checkSSTable(table); !r) return r;

  if (auto r = setBoldHeadingToRow(f, sheet, 2); !r)
    return Fail(Wrap("set bold heading style to row 2", r.error()));
  if (table.Headers.empty()) return {};

  Row header;
  header.reserve(table.Headers.size());
  for (const std::string& h : table.Headers) header.emplace_back(h);
  if (auto r = setRowAt(f, sheet, 2, header); !r) return r;

  for (std::size_t i = 0; i < table.Rows.size(); ++i) {
    const std::vector<std::string>& texts = table.Rows[i];
    // Entry k of the row's numbers stands behind text k + 1. An absent
    // number (a text such as "NA") leaves its cell empty, and so does a text
    // past the row's numbers: only numbers go into this sheet.
    static const std::vector<std::optional<double>> noValues;
    const auto& values = i < table.Values.size() ? table.Values[i] : noValues;
    Row row(texts.size());
    row[0] = xlsx::Value(texts[0]);
    for (std::size_t k = 0; k + 1 < texts.size(); ++k)
      if (k < values.size() && values[k]) row[k + 1] = xlsx::Value(*values[k]);
    if (auto r = setRowAt(f, sheet, static_cast<int>(i) + 3, row); !r) return r;
  }
  return fitColumnsAndAddHeading(f, sheet, heading);
}

common::Result<> addImageChannelsSSTableToWorkbook(xlsx::Workbook& f,
                                                   std::span<const plotRenderExport> exports) {
  for (const plotRenderExport& e : exports) {
    if (!e.render->Channels.empty()) {
      if (auto r = newSheet(f, e.sheet); !r)
        return Fail(Wrap(fmt::format("create new sheet {}", common::Quote(e.sheet)), r.error()));
      if (auto r = addPlotRenderChannelsToSheet(f, e.heading, e.sheet, *e.render); !r)
        return Fail(Wrap(fmt::format("add render channels to sheet {}", common::Quote(e.sheet)),
                         r.error()));
    }
    if (auto r = addSSSheet(f, e); !r) return r;
  }
  return {};
}

common::Result<> exportPlotRenders(const std::string& path,
                                   std::span<const plotRenderExport> exports) {
  xlsx::Workbook f;
  if (auto r = setXLSXProfileDocProps(f, "Plot Export"); !r)
    return Fail(Wrap("set document properties", r.error()));
  for (const plotRenderExport& e : exports) {
    if (auto r = newSheet(f, e.sheet); !r) return Fail(Wrap("create new sheet", r.error()));
    if (auto r = addPlotRenderChannelsToSheet(f, e.heading, e.sheet, *e.render); !r)
      return Fail(
          Wrap(fmt::format("add render channels to sheet {}", common::Quote(e.sheet)), r.error()));
    if (auto r = addSSSheet(f, e); !r) return r;
  }
  if (auto r = f.DeleteSheet(kDefaultSheet); !r)
    return Fail(Wrap("delete default sheet", FromXLSX(r.error())));
  if (auto r = f.SaveAs(path); !r) return Fail(Wrap("save workbook", FromXLSX(r.error())));
  return {};
}

}  // namespace calc
