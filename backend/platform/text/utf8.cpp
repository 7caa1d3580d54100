/*
 * Decodes, encodes and repairs UTF-8, with DecodeRune as the single judge of validity.
 * SequenceLength and ReplaceInvalid both rely on it, so they agree on which bytes are bad.
 */
#include "platform/text/utf8.hpp"

namespace utf8 {

std::size_t SequenceLength(std::string_view s, std::size_t i) {
  const Rune rn = DecodeRune(s, i);
  return rn.valid ? rn.len : 0;
}

// The index must lie inside the text, because the first byte is read unchecked. Each branch tests
// the remaining length before looking at further bytes, so a sequence cut off at the end is
// invalid.
Rune DecodeRune(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  const std::size_t n = s.size() - i;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  auto cont = [&](std::size_t k) { return (at(k) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF && n >= 2 && cont(1))
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (at(1) & 0x3F)), 2, true};
  if (b0 >= 0xE0 && b0 <= 0xEF && n >= 3 && cont(1) && cont(2)) {
    const char32_t r = ((b0 & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F);
    // The range test rejects overlong forms and surrogates that the lead byte alone lets through.
    // E2 82 AC passes as 0x20AC.
    if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3, true};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && n >= 4 && cont(1) && cont(2) && cont(3)) {
    const char32_t r = ((b0 & 0x07) << 18) | ((at(1) & 0x3F) << 12) | ((at(2) & 0x3F) << 6) | (at(3) & 0x3F);
    if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4, true};
  }
  // Length 1 lets a caller step on and retry at the very next byte.
  return {0xFFFD, 1, false};
}

// Picks the length by magnitude alone and does not check for surrogates or too large values;
// callers must keep those out.
void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string ReplaceInvalid(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  std::size_t i = 0;
  while (i < s.size()) {
    const Rune rn = DecodeRune(s, i);
    if (rn.valid)
      out.append(s.substr(i, rn.len));
    else
      out.append("\xEF\xBF\xBD");
    i += rn.len;
  }
  return out;
}

}  // namespace utf8
