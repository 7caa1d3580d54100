#include "common/numtext.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace common {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool isHexDigit(char c) { return isDigit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }

// Underscores may stand only between digits, or between a base prefix and a
// digit.
bool underscoreOK(std::string_view s) {
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && lower(s[1]) == 'x') {
    i = 2;
    saw = '0';
    hex = true;
  }
  for (; i < s.size(); ++i) {
    if (isDigit(s[i]) || (hex && isHexDigit(s[i]))) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Checks the syntax of a finite real text; sets `hex` for the binary form.
bool realSyntaxOK(std::string_view s, bool& hex, bool& underscores) {
  std::size_t i = 0;
  hex = false;
  underscores = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i + 2 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool sawDot = false, sawDigits = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (sawDot) break;
      sawDot = true;
    } else if (isDigit(c) || (hex && isHexDigit(c))) {
      sawDigits = true;
    } else {
      break;
    }
  }
  if (!sawDigits) return false;
  const char expChar = hex ? 'p' : 'e';
  if (i < s.size() && lower(s[i]) == expChar) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !isDigit(s[i])) return false;
    for (; i < s.size() && (isDigit(s[i]) || s[i] == '_'); ++i)
      if (s[i] == '_') underscores = true;
  } else if (hex) {
    return false;  // the binary form needs its exponent
  }
  if (i != s.size()) return false;
  return !underscores || underscoreOK(s);
}

bool equalsLower(std::string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (lower(s[i]) != word[i]) return false;
  return true;
}

std::optional<double> special(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (equalsLower(s, "inf") || equalsLower(s, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equalsLower(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

// Plain decimals, the form instrument exports use: an optional minus, digits
// and an optional fraction. When the digits make an integer of at most 2^53
// and there are at most 22 fraction digits, both the integer and the power of
// ten are exact doubles and one division gives the correctly rounded value.
std::optional<double> parsePlainDecimal(std::string_view text) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool neg = p < end && *p == '-';
  if (neg) ++p;
  const char* const first = p;
  const char* dot = nullptr;
  uint64_t mantissa = 0;  // wraps beyond 19 digits, which are refused below
  for (; p < end; ++p) {
    const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (d < 10) {
      mantissa = mantissa * 10 + d;
    } else if (*p == '.' && !dot) {
      dot = p;
    } else {
      return std::nullopt;
    }
  }
  const auto digits = (end - first) - (dot ? 1 : 0);
  const auto fraction = dot ? end - dot - 1 : 0;
  if (digits == 0 || digits > 19 || mantissa > (uint64_t{1} << 53) || fraction > 22) return std::nullopt;
  const double v = static_cast<double>(mantissa) / kPow10[fraction];
  return neg ? -v : v;
}

// Other plain decimal texts go straight to
// from_chars: digits, one optional leading "-", ".", "e", "E" and exponent
// signs, which from_chars reads exactly as the full syntax does.
bool plainDecimal(std::string_view s) {
  if (s.empty() || s[0] == '+') return false;
  for (char c : s)
    if (!isDigit(c) && c != '.' && c != 'e' && c != 'E' && c != '-' && c != '+') return false;
  return true;
}

}  // namespace

std::optional<int64_t> ParseIntText(std::string_view s, int bits) {
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return std::nullopt;
  uint64_t mag = 0;
  const uint64_t limit = bits >= 64 ? (uint64_t{1} << 63) : (uint64_t{1} << (bits - 1));
  for (; i < s.size(); ++i) {
    if (!isDigit(s[i])) return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(s[i] - '0');
    if (mag > (limit - d) / 10) return std::nullopt;  // mag*10 + d > limit
    mag = mag * 10 + d;
  }
  if (!neg && mag > limit - 1) return std::nullopt;
  if (neg) return mag == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(mag);
  return static_cast<int64_t>(mag);
}

std::optional<uint32_t> ParseUintText(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::optional<double> ParseRealText(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (auto v = parsePlainDecimal(s)) return v;
  if (plainDecimal(s)) {
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return v;
    if (r.ec != std::errc::result_out_of_range) return std::nullopt;
    // Out of range: the general path tells overflow from underflow.
  }
  if (auto sp = special(s)) return sp;
  bool hex = false, underscores = false;
  if (!realSyntaxOK(s, hex, underscores)) return std::nullopt;
  std::string clean;
  clean.reserve(s.size());
  for (char c : s)
    if (c != '_') clean.push_back(c);
  if (!hex) {
    std::string_view body = clean;
    if (body[0] == '+') body.remove_prefix(1);
    double v = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), v);
    if (r.ec == std::errc() && r.ptr == body.data() + body.size()) return v;
    if (r.ec != std::errc::result_out_of_range) return std::nullopt;
  }
  // The binary form, and out-of-range decimal values: overflow is rejected,
  // underflow reads as the nearest representable value.
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(clean.c_str(), &end);
  if (end != clean.c_str() + clean.size()) return std::nullopt;
  if (std::isinf(v)) return std::nullopt;
  return v;
}

std::expected<int64_t, InputError> ParseIntInput(std::string_view component, std::string_view s,
                                                 int bits) {
  if (auto v = ParseIntText(s, bits)) return *v;
  return std::unexpected(NewInputNotNumericError(std::string(component), s));
}

std::expected<uint32_t, InputError> ParseUintInput(std::string_view component, std::string_view s) {
  if (auto v = ParseUintText(s)) return *v;
  return std::unexpected(NewInputNotNumericError(std::string(component), s));
}

std::expected<double, InputError> ParseRealInput(std::string_view component, std::string_view s) {
  if (auto v = ParseRealText(s)) return *v;
  return std::unexpected(NewInputNotNumericError(std::string(component), s));
}

std::expected<double, InputError> ParseFiniteRealInput(std::string_view component, std::string_view s) {
  if (auto v = ParseRealText(s); v && std::isfinite(*v)) return *v;
  return std::unexpected(NewInputNotNumericError(std::string(component), s));
}

}  // namespace common
