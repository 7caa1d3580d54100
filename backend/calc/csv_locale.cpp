/*
 * Recognises numbers and rows that were written with semicolons between values and decimal commas,
 * and words hints that callers can append to their own error messages. The row checks first join
 * the record's leading fields back with commas, because the reader has split the line there, and
 * then look at the pieces between semicolons. SemicolonHeaderHint tests nothing itself and fits
 * after IsSemicolonIndexHeader has said yes.
 */
#include "calc/csv_locale.hpp"

#include <fmt/format.h>

#include <cmath>

#include "common/format.hpp"
#include "common/numtext.hpp"

namespace calc {

namespace {

const char kExport[] =
    "export the file as CSV with commas between values and a point as decimal separator";

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The record's leading fields (kept from the first on, up to a field that was
// not kept or was cut) joined by the commas that stood between them.
std::string leadingText(const csv::Record& rec) {
  // The line "0;0,939;1" arrives as the fields "0;0" and "939;1" and leaves here as "0;0,939;1".
  std::string s;
  for (std::size_t k = 0; k < rec.keptCount() && rec.keptIndex(k) == k && !rec.keptOverlong(k);
       ++k) {
    if (k) s += ',';
    s += rec.keptText(k);
  }
  return s;
}

bool firstFieldHasSemicolon(const csv::Record& rec) {
  return rec.keptCount() > 0 && rec.keptIndex(0) == 0 && !rec.keptOverlong(0) &&
         rec.keptText(0).find(';') != std::string_view::npos;
}

}  // namespace

bool IsDecimalCommaNumber(std::string_view field) {
  const std::size_t comma = field.find(',');
  if (comma == std::string_view::npos || comma == 0 || comma + 1 == field.size()) return false;
  if (field.find(',', comma + 1) != std::string_view::npos) return false;
  // Without this, "-,5" would pass, since "-.5" may parse as a number.
  if (!isDigit(field[comma - 1]) || !isDigit(field[comma + 1])) return false;
  std::string point(field);
  point[comma] = '.';
  const auto v = common::ParseRealText(point);
  return v && std::isfinite(*v);
}

std::string DecimalCommaHint(std::string_view field) {
  if (!IsDecimalCommaNumber(field)) return {};
  return fmt::format("; {} has a decimal comma: {}", common::Quote(field), kExport);
}

std::string SemicolonRowHint(int64_t row, const csv::Record& rec) {
  if (!firstFieldHasSemicolon(rec)) return {};
  const std::string text = leadingText(rec);
  bool decimalCommas = false;
  // A semicolon at the very end gives one last empty piece, which is no number.
  for (std::size_t from = 0; from <= text.size() && !decimalCommas;) {
    std::size_t to = text.find(';', from);
    if (to == std::string::npos) to = text.size();
    decimalCommas = IsDecimalCommaNumber(std::string_view(text).substr(from, to - from));
    from = to + 1;
  }
  return fmt::format("; row {} has semicolons between values{}: {}", row,
                     decimalCommas ? " and decimal commas" : "", kExport);
}

bool IsSemicolonIndexHeader(const csv::Record& rec) {
  if (!firstFieldHasSemicolon(rec)) return false;
  const std::string text = leadingText(rec);
  const std::size_t from = text.find(';') + 1;
  // Without a second semicolon the length is larger than what remains, and substr takes the rest.
  return std::string_view(text).substr(from, text.find(';', from) - from) == "Index";
}

std::string SemicolonHeaderHint(int64_t row) {
  return fmt::format("; row {} has \"Index\" in column 2, with semicolons between values: {}", row,
                     kExport);
}

}  // namespace calc
