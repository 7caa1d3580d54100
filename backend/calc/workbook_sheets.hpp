#pragma once
// Row, heading, text-box and column-width helpers shared by every sheet the
// engine writes into a workbook. Rows are 1-based.

#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "platform/xlsx/xlsx.hpp"

namespace calc {

using Row = std::vector<xlsx::Value>;

// Fits every used column to its widest displayed text plus 2 characters,
// capped at the widest column a spreadsheet allows.
common::Result<> autofitColumns(xlsx::Workbook& f, std::string_view sheet);
// Makes the whole row bold.
common::Result<> setBoldHeadingToRow(xlsx::Workbook& f, std::string_view sheet, int row);

// The heading in column A, then the row made bold.
common::Result<> addHeadingToSheetAtRow(xlsx::Workbook& f, std::string_view sheet, int excelRow,
                                        std::string_view heading);
// The values from column A rightwards.
common::Result<> addRowToSheetAtRow(xlsx::Workbook& f, std::string_view sheet, int excelRow, const Row& data);
// Row k of `data` at excelRow + k; returns the row of the last entry
// (excelRow for none).
common::Result<int> addRowsToSheetAtRow(xlsx::Workbook& f, std::string_view sheet, int excelRow,
                                        const std::vector<Row>& data);
// The label in column A and the text, wrapped at 55 characters, one line per
// row in column B from the label's row on; returns the row of the last line.
common::Result<int> addGenericTextBoxToSheet(xlsx::Workbook& f, std::string_view sheet, int excelRow,
                                             std::string_view label, std::string_view text);

}  // namespace calc
