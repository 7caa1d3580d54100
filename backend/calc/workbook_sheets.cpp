/*
 * Writes the common building blocks of a worksheet: bold headings, data rows, labelled wrapped
 * text and column widths. Rows and columns count from 1, and the writers that can fill several
 * rows return the last one, from which a caller can work out where to continue. Library errors are
 * converted and wrapped with the failing step, and cells written before a failure stay in the
 * workbook. Column fitting measures what the sheet holds when it runs, so it belongs after the
 * writing.
 */
#include "calc/workbook_sheets.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "common/text.hpp"
#include "common/worksheet.hpp"

namespace calc {

using common::Fail;
using common::FromXLSX;
using common::Wrap;

namespace {
constexpr int64_t kTextBoxWidth = 55;

// The result is dereferenced unchecked, so both numbers must name a valid cell: column 2, row 3
// gives B3.
std::string cellName(int col, int row) { return *xlsx::CoordinatesToCellName(col, row); }
}  // namespace

common::Result<> autofitColumns(xlsx::Workbook& f, std::string_view sheet) {
  auto widths = f.ColumnDisplayWidths(sheet);
  if (!widths) return Fail(Wrap("get columns", FromXLSX(widths.error())));
  for (std::size_t k = 0; k < widths->size(); ++k) {
    // Two characters of padding are added, so a widest text of 12 gives 14; a measured width of 0
    // stays 0.
    const std::size_t widest = (*widths)[k];
    // A text wider than the spreadsheet allows gets the widest column
    // rather than failing the whole export.
    const double width = widest == 0 ? 0 : std::min<double>(static_cast<double>(widest) + 2, xlsx::kMaxColumnWidth);
    auto name = xlsx::ColumnNumberToName(static_cast<int>(k + 1));
    if (!name) return Fail(Wrap("convert column number to name", FromXLSX(name.error())));
    if (auto r = f.SetColWidth(sheet, *name, *name, width); !r)
      return Fail(Wrap("set column width", FromXLSX(r.error())));
  }
  return {};
}

common::Result<> setBoldHeadingToRow(xlsx::Workbook& f, std::string_view sheet, int row) {
  auto style = f.NewStyle(xlsx::Style{.Bold = true});
  if (!style) return Fail(Wrap("create style", FromXLSX(style.error())));
  if (auto r = f.SetRowStyle(sheet, row, row, *style); !r) return Fail(Wrap("set row style", FromXLSX(r.error())));
  return {};
}

common::Result<> addHeadingToSheetAtRow(xlsx::Workbook& f, std::string_view sheet, int excelRow,
                                        std::string_view heading) {
  if (auto r = f.SetCellValue(sheet, cellName(1, excelRow), xlsx::Value(heading)); !r)
    return Fail(Wrap("set cell value", FromXLSX(r.error())));
  if (auto r = setBoldHeadingToRow(f, sheet, excelRow); !r)
    return Fail(Wrap(fmt::format("set bold heading style to row {}", excelRow), r.error()));
  return {};
}

common::Result<> addRowToSheetAtRow(xlsx::Workbook& f, std::string_view sheet, int excelRow, const Row& data) {
  if (auto r = f.SetSheetRow(sheet, cellName(1, excelRow), data); !r)
    return Fail(Wrap("set sheet row", FromXLSX(r.error())));
  return {};
}

// Three rows starting at 5 return 7. Empty data returns excelRow itself although nothing was
// written, the same result as for a single row.
common::Result<int> addRowsToSheetAtRow(xlsx::Workbook& f, std::string_view sheet, int excelRow,
                                        const std::vector<Row>& data) {
  int last = excelRow;
  for (std::size_t k = 0; k < data.size(); ++k) {
    last = excelRow + static_cast<int>(k);
    if (auto r = addRowToSheetAtRow(f, sheet, last, data[k]); !r) return std::unexpected(r.error());
  }
  return last;
}

common::Result<int> addGenericTextBoxToSheet(xlsx::Workbook& f, std::string_view sheet, int excelRow,
                                             std::string_view label, std::string_view text) {
  if (auto r = f.SetCellValue(sheet, cellName(1, excelRow), xlsx::Value(label)); !r)
    return Fail(Wrap("set sheet row", FromXLSX(r.error())));
  auto wrapped = common::WrapStringByWords(text, kTextBoxWidth);
  if (!wrapped) return Fail(Wrap("wrap text by words", wrapped.error()));
  int row = excelRow;
  std::size_t start = 0;
  // The line is written before the end is tested, so empty wrapped text still fills one cell in
  // column B. Text wrapped to two lines at row 4 fills B4 and B5 and returns 5.
  while (true) {
    const auto nl = wrapped->find('\n', start);
    const std::string_view line = std::string_view(*wrapped).substr(
        start, nl == std::string::npos ? std::string::npos : nl - start);
    if (auto r = f.SetSheetRow(sheet, cellName(2, row), Row{xlsx::Value(line)}); !r)
      return Fail(Wrap("set sheet row", FromXLSX(r.error())));
    if (nl == std::string::npos) break;
    start = nl + 1;
    ++row;
  }
  return row;
}

}  // namespace calc
