#pragma once
// What a spreadsheet saving CSV in a European locale makes of a recording:
// semicolons between values and commas as decimal separators. The readers
// keep refusing such files (the instrument writes commas and points); these
// name the mistake in their messages, so that a scientist knows how to save
// the file instead.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/csv/reader.hpp"

namespace calc {

// Whether a field is a number written with a decimal comma ("0,939", "-1,5",
// "2,5e-3"): digits on both sides of its only comma, and a finite number with
// a point in the comma's place.
bool IsDecimalCommaNumber(std::string_view field);

// "; \"0,939\" has a decimal comma: export the file as CSV ..." when the field
// is a number with a decimal comma, else "".
std::string DecimalCommaHint(std::string_view field);

// "; row 2 has semicolons between values: export the file as CSV ..." when the
// record's first field holds a semicolon: read with commas, a line of values
// separated by semicolons falls apart only at its decimal commas. Decimal
// commas among the leading values are named too. Else "".
std::string SemicolonRowHint(int64_t row, const csv::Record& rec);

// Whether the record, read with semicolons between values, has "Index" in
// column 2: the header row of a lifetime export saved that way.
bool IsSemicolonIndexHeader(const csv::Record& rec);

// "; row 4 has \"Index\" in column 2, with semicolons between values: export
// the file as CSV ...".
std::string SemicolonHeaderHint(int64_t row);

}  // namespace calc
