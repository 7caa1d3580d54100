/*
 * Puts workbook-layer results into the engine's own terms. One template backs both WorkSheetExists
 * overloads, and its lookup failures pass through FromXLSX before context is added.
 */
#include "common/worksheet.hpp"

namespace common {

Error FromXLSX(const xlsx::Error& e) {
  return Error(e.text, e.kind == xlsx::ErrorKind::SheetNotFound ? ErrorKind::SheetNotFound : ErrorKind::Generic);
}

namespace {
template <class File>
Result<bool> sheetExists(const File& file, std::string_view sheetName) {
  auto idx = file.SheetIndex(sheetName);
  if (!idx) return std::unexpected(Wrap("get sheet index", FromXLSX(idx.error())));
  // A negative index means that no sheet has this name, which is an answer of false and not an
  // error.
  return *idx >= 0;
}
}  // namespace

Result<bool> WorkSheetExists(const xlsx::Reader& file, std::string_view sheetName) {
  return sheetExists(file, sheetName);
}

Result<bool> WorkSheetExists(const xlsx::Workbook& file, std::string_view sheetName) {
  return sheetExists(file, sheetName);
}

std::string JoinFirstColumn(const xlsx::Grid& rows) {
  // Summing the lengths first lets the text be allocated once.
  std::size_t total = 0;
  for (const auto& row : rows)
    if (!row.empty()) total += row[0].size();
  std::string text;
  text.reserve(total);
  for (const auto& row : rows)
    if (!row.empty()) text += row[0];
  return text;
}

}  // namespace common
