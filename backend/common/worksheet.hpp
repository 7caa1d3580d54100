#pragma once
// The engine's view of workbook errors and sheets.

#include <string_view>

#include "common/error.hpp"
#include "platform/xlsx/xlsx.hpp"

namespace common {

// A workbook layer error as an engine error; a missing sheet keeps its kind.
Error FromXLSX(const xlsx::Error& e);

// Whether the open workbook has a sheet of that name.
Result<bool> WorkSheetExists(const xlsx::Reader& file, std::string_view sheetName);
Result<bool> WorkSheetExists(const xlsx::Workbook& file, std::string_view sheetName);

// The text that a "Profile" sheet carries in pieces down column A: the first
// cell of every row, in row order. A row without cells adds nothing (no file
// we read is written with one, and skipping it loses no text).
std::string JoinFirstColumn(const xlsx::Grid& rows);

}  // namespace common
