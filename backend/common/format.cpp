/*
 * Renders text and real numbers in fixed spellings for messages and cells. Quoting walks the
 * bytes, copies printable characters through and escapes the rest, asking IsPrintRune about
 * characters beyond ASCII. The number functions take their digits from numfmt or fmt and add the
 * choice of form and the spelling of special values.
 */
#include "common/format.hpp"

#include "platform/numfmt/shortest.hpp"
#include "platform/text/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace common {

namespace {

// Both ends are inclusive.
struct Range {
  char32_t lo, hi;
};
// The binary search in IsPrintRune needs these ranges in ascending order and without overlap.
constexpr Range kPrintable[] = {
#include "common/unicode_print_table.inc"
};

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly the given number of digits, highest first and padded with zeros: 0xA with 2
// digits gives 0a.
void appendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

}  // namespace

bool IsPrintRune(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // Finds the first range starting above r, so the one before it is the only range that can
  // contain r.
  auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), r,
                             [](char32_t v, const Range& g) { return v < g.lo; });
  if (it == std::begin(kPrintable)) return false;
  --it;
  return r <= it->hi;
}

bool IsSpaceRune(char32_t r) {
  switch (r) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Plain ASCII skips decoding; the quote and the backslash are left out because they need an
    // escape.
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const utf8::Rune rn = utf8::DecodeRune(s, i);
    if (!rn.valid) {
      out.append("\\x");
      appendHex(out, b, 2);
      // Moves on by one byte only, so a valid character right after a bad byte is still decoded.
      ++i;
      continue;
    }
    const char32_t r = rn.r;
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (r >= 0x80 && IsPrintRune(r)) {
      out.append(s.substr(i, rn.len));
    } else {
      switch (r) {
        case '\a': out.append("\\a"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\v': out.append("\\v"); break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out.append("\\x");
            appendHex(out, r, 2);
          } else if (r < 0x10000) {
            out.append("\\u");
            appendHex(out, r, 4);
          } else {
            out.append("\\U");
            appendHex(out, r, 8);
          }
      }
    }
    i += rn.len;
  }
  out.push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

std::string FormatShortestPlain(double v) { return numfmt::ShortestFixed(v); }

std::string FormatShortestScientific(double v) { return numfmt::ShortestScientific(v); }

std::string FormatV(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Zero is settled here so that its sign survives.
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // The decimal exponent of the shortest digits decides the form.
  std::string sci = numfmt::ShortestScientific(v);
  const auto e = sci.find('e');
  int exp = 0;
  // from_chars rejects a leading plus, so it is skipped while a minus is kept: 1e+06 is read from
  // "06" and gives 6, so it stays scientific, whereas 1.23456e+05 gives 5 and is printed as
  // 123456.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  if (exp < -4 || exp >= 6) return sci;
  return numfmt::ShortestFixed(v);
}

std::string FormatF(double v) {
  // Handled before fmt, which would spell these values nan and inf.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.6f}", v);
}

}  // namespace common
