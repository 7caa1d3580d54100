#include "common/text.hpp"

#include <fmt/format.h>

#include <ctime>

#include "common/format.hpp"
#include "common/numtext.hpp"
#include "platform/text/utf8.hpp"

namespace common {

std::string FormatStringSlice(const std::vector<std::string>& slice) {
  std::string out = "[";
  for (std::size_t i = 0; i < slice.size(); ++i) {
    if (i) out.append(", ");
    AppendQuoted(out, slice[i]);
  }
  out.push_back(']');
  return out;
}

std::vector<std::string_view> SplitStringViews(std::string_view input, std::size_t maxLength) {
  // Each cut is found near start + maxLength instead of walking every
  // character: a byte that is not a continuation byte always starts a
  // character (an invalid byte is a character of its own), so decoding from
  // the last such byte at or before the cut position finds the character
  // that the position falls in.
  std::vector<std::string_view> pieces;
  const auto continuation = [&](std::size_t k) { return (static_cast<unsigned char>(input[k]) & 0xC0) == 0x80; };
  std::size_t start = 0;
  while (start < input.size()) {
    if (maxLength == 0 || input.size() - start <= maxLength) {
      if (maxLength == 0) {
        // Every character is a piece of its own.
        const std::size_t len = utf8::DecodeRune(input, start).len;
        pieces.push_back(input.substr(start, len));
        start += len;
        continue;
      }
      pieces.push_back(input.substr(start));
      break;
    }
    const std::size_t at = start + maxLength;  // the first byte that does not fit
    std::size_t r = at;
    while (r > start && r + 3 > at && continuation(r)) --r;
    if (r > start && continuation(r)) r = at;  // stray continuation bytes: each is a character
    while (true) {
      const std::size_t len = utf8::DecodeRune(input, r).len;
      if (r + len > at) break;
      r += len;
    }
    // The character holding `at` starts at r; one longer than maxLength
    // makes a piece of its own.
    const std::size_t cut = r > start ? r : r + utf8::DecodeRune(input, r).len;
    pieces.push_back(input.substr(start, cut - start));
    start = cut;
  }
  return pieces;
}

std::vector<std::string> SplitString(std::string_view input, std::size_t maxLength) {
  std::vector<std::string> pieces;
  for (std::string_view p : SplitStringViews(input, maxLength)) pieces.emplace_back(p);
  return pieces;
}

std::expected<std::string, Error> WrapStringByWords(std::string_view s, int64_t width) {
  if (width < 1) return std::unexpected(Error(fmt::format("width ({}) < 1", width)));
  std::string out, word, space;
  int64_t current = 0, wordLen = 0, spaceLen = 0;
  auto flushPending = [&] {
    out.append(space);
    out.append(word);
    space.clear();
    word.clear();
    spaceLen = wordLen = 0;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const utf8::Rune rn = utf8::DecodeRune(s, i);
    const std::string_view bytes = s.substr(i, rn.len);
    i += rn.len;
    if (rn.r == '\n') {
      if (wordLen == 0 && current + spaceLen > width) space.clear();
      flushPending();
      out.push_back('\n');
      current = 0;
    } else if (IsSpaceRune(rn.r)) {
      if (spaceLen == 0 || wordLen > 0) {
        current += spaceLen + wordLen;
        flushPending();
      }
      space.append(bytes);
      ++spaceLen;
    } else {
      word.append(bytes);
      ++wordLen;
      if (current + spaceLen + wordLen > width && wordLen < width) {
        out.push_back('\n');
        space.clear();
        spaceLen = 0;
        current = 0;
      }
    }
  }
  if (wordLen == 0 && current + spaceLen > width) space.clear();
  flushPending();
  return out;
}

std::string GetCurrentTimeUTCString() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string LastPathElement(std::string_view path) {
  auto isSep = [](char c) { return c == '/' || c == '\\'; };
  if (path.empty()) return ".";
  while (path.size() > 1 && isSep(path.back())) path.remove_suffix(1);
  if (path.size() == 1 && isSep(path[0])) return std::string(path);
  const auto pos = path.find_last_of("/\\");
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::expected<void, Error> CheckTwoPartSemanticVersion(std::string_view version, int64_t versionMajor,
                                                       int64_t versionMinor) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = version.find('.', start);
    parts.push_back(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 2) return std::unexpected(Error("invalid version format: " + Quote(version)));
  const auto major = ParseIntText(parts[0], 64);
  if (!major) return std::unexpected(Error("invalid major version: " + Quote(parts[0])));
  const auto minor = ParseIntText(parts[1], 64);
  if (!minor) return std::unexpected(Error("invalid minor version: " + Quote(parts[1])));
  if (*major != versionMajor || *minor > versionMinor)
    return std::unexpected(Error("incompatible version: " + Quote(version)));
  return {};
}

}  // namespace common
