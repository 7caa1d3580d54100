#pragma once
// Pieces shared by the workbook writer and reader.

#include <string>
#include <string_view>

#include "platform/xlsx/xlsx.hpp"

namespace xlsx::internal {

inline std::unexpected<Error> fail(std::string text, ErrorKind kind = ErrorKind::Generic) {
  return std::unexpected(Error{std::move(text), kind});
}

// "\"text\"" with the quote and the backslash escaped; enough for names in
// messages.
std::string quoteName(std::string_view s);

// Checks a sheet name against the spreadsheet rules.
Result<> checkSheetName(std::string_view name);
// Letter-case-insensitive comparison of sheet names (ASCII letters).
bool sameSheetName(std::string_view a, std::string_view b);

// The shortest decimal text of a finite double, without exponent.
std::string shortestPlain(double v);
void appendShortestPlain(std::string& out, double v);

// XML text and attribute values. Characters that XML cannot carry (control
// characters, a lone carriage return that parsers would fold) are written in
// the workbook's own _xHHHH_ form, and so is an underscore that would
// otherwise read as the start of one; invalid UTF-8 becomes U+FFFD.
void appendXmlText(std::string& out, std::string_view s);
void appendXmlAttr(std::string& out, std::string_view s);
// Undoes the _xHHHH_ form in a text read from a workbook.
std::string decodeEscapedText(std::string_view s);

// Replaces every byte that is not part of valid UTF-8 by U+FFFD, the way
// the text will read back.
void replaceInvalidUtf8(std::string& s);

// Width in characters (code points) of a displayed text.
std::size_t displayWidth(std::string_view s);

}  // namespace xlsx::internal
