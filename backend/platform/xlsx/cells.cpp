/*
 * Converts cell references to and from numbers, formats numbers for display, checks and compares
 * sheet names, and escapes text for workbook XML and back. Conversions that can fail return an
 * error with the offending value in its message. The escaping and decoding halves share escapeAt,
 * so both recognise the same pattern and a text that merely looks like an escape survives the
 * round trip.
 */
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/text/utf8.hpp"
#include "platform/xlsx/internal.hpp"
#include "platform/xlsx/xlsx.hpp"

namespace xlsx {

using internal::fail;

// Base 26 without a zero digit, hence the subtraction of 1 in each step. For 28, 27 % 26 gives B
// and 27 / 26 leaves 1, which gives A in front: AB.
Result<std::string> ColumnNumberToName(int col) {
  if (col < 1 || col > kMaxColumns)
    return fail("column number " + std::to_string(col) + " is outside 1 to " + std::to_string(kMaxColumns));
  std::string name;
  while (col > 0) {
    const int rem = (col - 1) % 26;
    name.insert(name.begin(), static_cast<char>('A' + rem));
    col = (col - 1) / 26;
  }
  return name;
}

Result<int> ColumnNameToNumber(std::string_view name) {
  // Three letters reach at most 18278 (ZZZ), so the sum below cannot overflow before it is
  // compared with the column limit.
  if (name.empty() || name.size() > 3) return fail("invalid column name " + internal::quoteName(name));
  int col = 0;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return fail("invalid column name " + internal::quoteName(name));
    col = col * 26 + (c - 'A' + 1);
  }
  if (col > kMaxColumns) return fail("invalid column name " + internal::quoteName(name));
  return col;
}

Result<std::string> CoordinatesToCellName(int col, int row) {
  auto name = ColumnNumberToName(col);
  if (!name) return name;
  if (row < 1 || row > kMaxRows)
    return fail("row number " + std::to_string(row) + " is outside 1 to " + std::to_string(kMaxRows));
  return *name + std::to_string(row);
}

// Splits at the first character that is not an ASCII letter: AB12 becomes column 28, row 12. A
// reference with dollar signs is refused.
Result<std::pair<int, int>> CellNameToCoordinates(std::string_view cell) {
  std::size_t i = 0;
  while (i < cell.size() && ((cell[i] >= 'A' && cell[i] <= 'Z') || (cell[i] >= 'a' && cell[i] <= 'z'))) ++i;
  if (i == 0 || i == cell.size()) return fail("invalid cell reference " + internal::quoteName(cell));
  auto col = ColumnNameToNumber(cell.substr(0, i));
  if (!col) return fail("invalid cell reference " + internal::quoteName(cell));
  int row = 0;
  const auto digits = cell.substr(i);
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), row);
  // The parse must use up the whole rest, so A1B fails. A minus sign does parse, but the row range
  // then rejects it, and a number too large for int is reported through ec.
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || row < 1 || row > kMaxRows ||
      digits[0] == '+')
    return fail("invalid cell reference " + internal::quoteName(cell));
  return std::pair{*col, row};
}

// Shows at most 15 significant digits. 0.1 + 0.2 needs 17 digits to read back exactly, so it is
// rounded and shows as 0.3.
std::string DisplayNumber(double v) {
  if (!std::isfinite(v)) return "#NUM!";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  int digits = 0;
  // Stops at the e so that exponent digits are not counted as significant ones.
  for (const char* p = buf; p < r.ptr && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') ++digits;
  if (digits <= 15) return internal::shortestPlain(v);
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

std::size_t DisplayWidth(std::string_view text) { return internal::displayWidth(text); }

namespace internal {

std::string quoteName(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

Result<> checkSheetName(std::string_view name) {
  // Must come first: the apostrophe check below reads the first and last characters, which an
  // empty name does not have.
  if (name.empty()) return fail("sheet name must not be empty");
  std::size_t chars = 0;
  // Counts the bytes that are not UTF-8 continuation bytes, so an accented letter of two bytes
  // uses up one of the 31 characters.
  for (std::size_t i = 0; i < name.size(); ++i)
    if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) ++chars;
  if (chars > 31) return fail("sheet name " + quoteName(name) + " is longer than 31 characters");
  if (name.find_first_of(":\\/?*[]") != std::string_view::npos)
    return fail("sheet name " + quoteName(name) + " contains one of the characters : \\ / ? * [ ]");
  if (name.front() == '\'' || name.back() == '\'')
    return fail("sheet name " + quoteName(name) + " starts or ends with an apostrophe");
  return {};
}

bool sameSheetName(std::string_view a, std::string_view b) {
  // Folding ASCII letters never changes the length, so different sizes settle it early. Other
  // letters must match byte for byte.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void appendShortestPlain(std::string& out, double v) {
  if (v == 0) {
    out.push_back('0');  // also -0, which a sheet shows as 0
    return;
  }
  char buf[400];  // the longest fixed form of a double is about 330 characters
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

std::string shortestPlain(double v) {
  std::string out;
  appendShortestPlain(out, v);
  return out;
}

namespace {


bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether s[i..] reads as _xHHHH_.
bool escapeAt(std::string_view s, std::size_t i) {
  // The length test has to stay first, as it guards the six reads after it.
  return i + 7 <= s.size() && s[i] == '_' && (s[i + 1] == 'x' || s[i + 1] == 'X') && isHex(s[i + 2]) &&
         isHex(s[i + 3]) && isHex(s[i + 4]) && isHex(s[i + 5]) && s[i + 6] == '_';
}

void appendEscapedCode(std::string& out, unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "_x%04X_", v);
  out.append(buf);
}

// Copies runs of harmless characters in one go. On a special character it flushes the run before
// it, writes the replacement and starts a new run behind it: for a&b it appends a, then the
// entity, and the final flush adds b.
void appendXml(std::string& out, std::string_view s, bool attr) {
  std::size_t i = 0;
  std::size_t plain = 0;  // start of the run copied as is
  auto flush = [&](std::size_t upTo) {
    out.append(s.data() + plain, upTo - plain);
  };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // An underscore leaves the fast path because it may open an escape. A double quote does so
    // only in attributes.
    if (c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && c != '_' && !(attr && c == '"')) {
      ++i;
      continue;
    }
    flush(i);
    if (c < 0x80) {
      switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&quot;"); break;
        case '_':
          // A literal _x000D_ is written as _x005F_x000D_. Decoding turns the first seven
          // characters back into an underscore and copies the rest, restoring the text instead of
          // producing a carriage return.
          if (escapeAt(s, i))
            out.append("_x005F_");
          else
            out.push_back('_');
          break;
        case '\t':
        case '\n':
          // An XML parser turns a raw tab or newline inside an attribute into a space; a character
          // reference keeps it.
          if (attr)
            out.append(c == '\t' ? "&#9;" : "&#10;");
          else
            out.push_back(static_cast<char>(c));
          break;
        default: appendEscapedCode(out, c);  // other control characters and \r
      }
      ++i;
    } else {
      const utf8::Rune rn = utf8::DecodeRune(s, i);
      if (!rn.valid) {
        out.append("\xEF\xBF\xBD");
      } else if (rn.r == 0xFFFE || rn.r == 0xFFFF) {
        appendEscapedCode(out, rn.r);
      } else {
        out.append(s.data() + i, rn.len);
      }
      i += rn.len;
    }
    plain = i;
  }
  flush(i);
}


}  // namespace

void appendXmlText(std::string& out, std::string_view s) { appendXml(out, s, false); }
void appendXmlAttr(std::string& out, std::string_view s) { appendXml(out, s, true); }

void replaceInvalidUtf8(std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  if (i == s.size()) return;  // plain ASCII, the usual case
  s = utf8::ReplaceInvalid(s);
}

std::string decodeEscapedText(std::string_view s) {
  if (s.find('_') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (escapeAt(s, i)) {
      unsigned v = 0;
      std::from_chars(s.data() + i + 2, s.data() + i + 6, v, 16);
      if (v >= 0xD800 && v <= 0xDFFF) v = 0xFFFD;  // a lone surrogate has no UTF-8 form
      utf8::AppendRune(out, static_cast<char32_t>(v));
      // Skips the closing underscore as well, so it cannot also serve as the start of a following
      // escape.
      i += 7;
    } else {
      out.push_back(s[i]);
      ++i;
    }
  }
  return out;
}

std::size_t displayWidth(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace internal
}  // namespace xlsx
