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

}  // namespace common
