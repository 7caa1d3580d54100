#pragma once
// Text helpers shared by messages, legends and files.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace common {

// ["a", "b"]: each element quoted with escapes, joined by ", ".
std::string FormatStringSlice(const std::vector<std::string>& slice);

// Consecutive pieces of at most maxLength bytes, cut only between whole UTF-8
// characters. A character longer than maxLength makes a piece of its own.
std::vector<std::string> SplitString(std::string_view input, std::size_t maxLength);
// The same pieces, as views into `input`.
std::vector<std::string_view> SplitStringViews(std::string_view input, std::size_t maxLength);

// Inserts line feeds so that lines stay within `width` characters where the
// words allow it; a word is never split.
std::expected<std::string, Error> WrapStringByWords(std::string_view s, int64_t width);

// The current time in UTC as 2024-05-01T13:04:59Z.
std::string GetCurrentTimeUTCString();

// The last element of a path; both "\" and "/" separate folders.
std::string LastPathElement(std::string_view path);

// Whether a version "major.minor" is readable by an engine of the given
// major and minor version.
std::expected<void, Error> CheckTwoPartSemanticVersion(std::string_view version, int64_t versionMajor,
                                                       int64_t versionMinor);

}  // namespace common
