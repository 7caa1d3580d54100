#pragma once
// UTF-8 decoding and encoding shared by the JSON, workbook and message code.
// Overlong forms, surrogates and code points past U+10FFFF are invalid.

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there do
// not form one.
std::size_t SequenceLength(std::string_view s, std::size_t i);

// The code point at s[i] and its length in bytes; an invalid byte decodes as
// U+FFFD of length 1 with `valid` false.
struct Rune {
  char32_t r;
  std::size_t len;
  bool valid;
};
Rune DecodeRune(std::string_view s, std::size_t i);

void AppendRune(std::string& out, char32_t r);

// The text with every invalid byte replaced by U+FFFD.
std::string ReplaceInvalid(std::string_view s);

}  // namespace utf8
