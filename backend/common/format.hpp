#pragma once
// Text forms of values in messages and cells.

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// "%q": the text in double quotes with backslash escapes for the quote, the
// backslash and every non-printable character (\n, \t, \x01, \u2028, invalid
// bytes as \xff); printable Unicode is kept as is.
std::string Quote(std::string_view s);
void AppendQuoted(std::string& out, std::string_view s);

// "%v" of a real: the shortest digits that read back, in exponent form
// (1e+06, 1.2e-05) when the decimal exponent is below -4 or at least 6.
std::string FormatV(double v);

// "%f": six decimals.
std::string FormatF(double v);

// The shortest digits that read back, plain decimal without exponent
// (0.0000001, 1000000).
std::string FormatShortestPlain(double v);

// The shortest mantissa digits that read back, with an exponent of at least
// two digits and its sign (1.23e+04, 5e-07).
std::string FormatShortestScientific(double v);

// Whether the code point is printable: a letter, mark, number, punctuation,
// symbol or the ASCII space.
bool IsPrintRune(char32_t r);

// Whether the code point has the Unicode White_Space property.
bool IsSpaceRune(char32_t r);


}  // namespace common
