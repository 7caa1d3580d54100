#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/json/decode.hpp"
#include "platform/json/encode.hpp"
#include "platform/mem/pages.hpp"
#include "platform/numfmt/shortest.hpp"
#include "platform/text/utf8.hpp"

namespace json {

// ---------------------------------------------------------------- encoding

void Buffer::grow(std::size_t n) {
  const std::size_t want = std::max<std::size_t>({len_ + n, cap_ * 2, 256});
  void* p = std::realloc(p_, want);
  if (!p) throw std::bad_alloc();
  p_ = static_cast<char*>(p);
  cap_ = want;
}

Buffer::~Buffer() { std::free(p_); }

void Writer::integer(int64_t v) {
  char* p = out_.room(24);
  out_.commit(std::to_chars(p, p + 24, v).ptr);
}

void Writer::unsignedInteger(uint64_t v) {
  char* p = out_.room(24);
  out_.commit(std::to_chars(p, p + 24, v).ptr);
}

void Writer::real(double v) {
  if (!std::isfinite(v)) {
    fail(std::isnan(v) ? "json: cannot encode NaN" : (v > 0 ? "json: cannot encode +Inf" : "json: cannot encode -Inf"));
    null();
    return;
  }
  out_.commit(numfmt::WriteShortestJSON(out_.room(numfmt::kShortestRoom), v));
}

void Writer::string(std::string_view s) {
  // Escaping is rare; build the text aside and copy it once.
  thread_local std::string tmp;
  tmp.clear();
  appendString(tmp, s);
  raw(tmp);
}

bool appendReal(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  char buf[numfmt::kShortestRoom];
  out.append(buf, numfmt::WriteShortestJSON(buf, v));
  return true;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that a JSON text may carry as they are: printable ASCII other than
// the quote, the backslash and the HTML-sensitive <, >, &.
constexpr std::array<bool, 256> makeSafeTable() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = false;
  return t;
}
constexpr auto kSafe = makeSafeTable();

}  // namespace

void appendString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (kSafe[b]) {
      ++i;
      continue;
    }
    if (b < 0x80) {
      out.append(s.data() + start, i - start);
      switch (b) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default: {
          const char esc[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
          out.append(esc, sizeof esc);
        }
      }
      ++i;
      start = i;
      continue;
    }
    const std::size_t len = utf8::SequenceLength(s, i);
    if (len == 0) {
      out.append(s.data() + start, i - start);
      out.append("\\ufffd");
      ++i;
      start = i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) break JavaScript string literals.
    if (len == 3 && b == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out.append(s.data() + start, i - start);
      out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
      start = i;
      continue;
    }
    i += len;
  }
  out.append(s.data() + start, s.size() - start);
  out.push_back('"');
}

// ---------------------------------------------------------------- decoding

namespace {

// Parsers are reused between documents: most messages are small, and a parser
// keeps its buffers. Very large ones are dropped to give the memory back.
constexpr std::size_t kKeepParserCapacity = std::size_t{64} << 20;
std::vector<std::unique_ptr<simdjson::dom::parser>>& parserPool() {
  static std::vector<std::unique_ptr<simdjson::dom::parser>> pool;
  return pool;
}


bool hexAt(std::string_view s, std::size_t i, unsigned& v) {
  if (i + 4 > s.size()) return false;
  v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const char c = s[k];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
    else return false;
  }
  return true;
}

// Rewrites the two kinds of well-formed JSON that the parser refuses: an
// unpaired surrogate escape (read as U+FFFD) and an integer too large for 64
// bits (read as a real, which an integer field then refuses as a type error).
// Returns false when nothing needed rewriting.
bool rewriteParserRefusals(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size() + 16);
  bool changed = false;
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (c == '"') {
      out.push_back(c);
      ++i;
      while (i < in.size() && in[i] != '"') {
        if (in[i] == '\\' && i + 1 < in.size()) {
          unsigned hi = 0, lo = 0;
          if (in[i + 1] == 'u' && hexAt(in, i + 2, hi) && hi >= 0xD800 && hi <= 0xDFFF) {
            const bool paired = hi <= 0xDBFF && i + 7 < in.size() && in[i + 6] == '\\' &&
                                in[i + 7] == 'u' && hexAt(in, i + 8, lo) && lo >= 0xDC00 && lo <= 0xDFFF;
            if (paired) {
              out.append(in.substr(i, 12));
              i += 12;
            } else {
              out.append("\\ufffd");
              i += 6;
              changed = true;
            }
            continue;
          }
          out.append(in.substr(i, 2));
          i += 2;
          continue;
        }
        out.push_back(in[i++]);
      }
      if (i < in.size()) out.push_back(in[i++]);
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t j = i + (c == '-' ? 1 : 0);
      const std::size_t digitsStart = j;
      while (j < in.size() && in[j] >= '0' && in[j] <= '9') ++j;
      const bool integer = j == in.size() || (in[j] != '.' && in[j] != 'e' && in[j] != 'E');
      std::size_t end = j;
      while (end < in.size() && (std::isalnum(static_cast<unsigned char>(in[end])) || in[end] == '.' ||
                                 in[end] == '+' || in[end] == '-'))
        ++end;
      out.append(in.substr(i, end - i));
      if (integer && end == j && j - digitsStart >= 19) {
        // Beyond what 64 bits hold? Compare as decimal text.
        const std::string_view digits = in.substr(digitsStart, j - digitsStart);
        const std::string_view limit = c == '-' ? "9223372036854775808" : "18446744073709551615";
        if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) {
          out.append(".0");
          changed = true;
        }
      }
      i = end;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return changed;
}

std::string syntaxErrorText(simdjson::error_code code) {
  switch (code) {
    case simdjson::EMPTY:
      return "unexpected end of JSON input";
    case simdjson::DEPTH_ERROR:
      return "invalid JSON: exceeded max depth";
    default:
      return std::string("invalid JSON: ") + simdjson::error_message(code);
  }
}

std::string withArticle(std::string_view kind) {
  if (kind == "null") return "null";
  if (kind == "bool") return "true or false";
  const bool vowel = !kind.empty() && std::string_view("aeiou").find(kind[0]) != std::string_view::npos;
  return std::string(vowel ? "an " : "a ") + std::string(kind);
}

std::string_view kindName(Element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::ARRAY:
      return "array";
    case simdjson::dom::element_type::OBJECT:
      return "object";
    case simdjson::dom::element_type::STRING:
      return "string";
    case simdjson::dom::element_type::BOOL:
      return "bool";
    case simdjson::dom::element_type::NULL_VALUE:
      return "null";
    default:
      return "number";
  }
}

}  // namespace

Document::Document() {
  auto& pool = parserPool();
  if (!pool.empty()) {
    parser_ = std::move(pool.back());
    pool.pop_back();
  } else {
    parser_ = std::make_unique<simdjson::dom::parser>();
  }
}

Document::~Document() {
  if (parser_ && parser_->capacity() <= kKeepParserCapacity && parserPool().size() < 4)
    parserPool().push_back(std::move(parser_));
}

static_assert(kParsePadding >= simdjson::SIMDJSON_PADDING);

std::expected<Element, std::string> Document::parse(std::string_view text) {
  padded_.clear();
  padded_.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  padded_.append(text);
  return parsePadded(text);
}

std::expected<Element, std::string> Document::parse(std::string&& text) {
  if (text.capacity() - text.size() < simdjson::SIMDJSON_PADDING) return parse(std::string_view(text));
  padded_ = std::move(text);
  return parsePadded(padded_);
}

namespace {

// A large document's parse writes its tape, strings and structural indexes
// once, front to back, a few times the size of the text; faulting those in
// 4 KiB pages costs more than the parse itself on a virtual machine. The
// buffers are made here, at the sizes the parser would make them, and asked
// for huge pages. The hint is written against the parser's buffer members
// and stays within the sizes it allocates.
void prepareLargeParse(simdjson::dom::parser& p, std::size_t len) {
  if (len < mem::kLargeBuffer) return;
  if (p.capacity() < len && p.allocate(len) != simdjson::SUCCESS) return;  // the parse will say why
  if (p.doc.capacity() < len && p.doc.allocate(len) != simdjson::SUCCESS) return;
  mem::PreferHugePages(p.doc.tape.get(), (len + 3) * sizeof(uint64_t));
  mem::PreferHugePages(p.doc.string_buf.get(), 5 * len / 3);
  if (p.implementation) mem::PreferHugePages(p.implementation->structural_indexes.get(), len * sizeof(uint32_t));
}

}  // namespace

// Parses padded_, which holds `text` (or is it).
std::expected<Element, std::string> Document::parsePadded(std::string_view text) {
  prepareLargeParse(*parser_, padded_.size());
  auto result = parser_->parse(padded_);
  if (result.error() == simdjson::UTF8_ERROR) {
    // Invalid UTF-8 inside strings reads as U+FFFD, as the writer does.
    std::string fixed = utf8::ReplaceInvalid(text);
    padded_.clear();
    padded_.reserve(fixed.size() + simdjson::SIMDJSON_PADDING);
    padded_.append(fixed);
    result = parser_->parse(padded_);
  }
  if (result.error() == simdjson::NUMBER_ERROR || result.error() == simdjson::STRING_ERROR) {
    std::string rewritten;
    if (rewriteParserRefusals(padded_, rewritten)) {
      const auto first = result.error();
      padded_ = std::move(rewritten);
      padded_.reserve(padded_.size() + simdjson::SIMDJSON_PADDING);
      result = parser_->parse(padded_);
      if (result.error()) return std::unexpected(syntaxErrorText(first));
    }
  }
  if (result.error()) return std::unexpected(syntaxErrorText(result.error()));
  // The parsed document holds its own copies of strings and numbers; the
  // text can go before the decoding builds the records beside it.
  std::string().swap(padded_);
  return result.value_unsafe();
}

void Decoder::typeError(Element got, std::string_view want) {
  if (!error_.empty()) return;
  // json: info.title: expected a string, found a number
  error_ = "json: ";
  for (std::size_t i = 0; i < path_.size(); ++i) {
    if (i) error_.push_back('.');
    error_.append(path_[i]);
  }
  if (!path_.empty()) error_.append(": ");
  error_.append("expected ");
  error_.append(withArticle(want));
  error_.append(", found ");
  error_.append(withArticle(kindName(got)));
}

bool keyEqualFold(std::string_view key, std::string_view fieldKey) {
  std::size_t i = 0, j = 0;
  while (i < key.size() && j < fieldKey.size()) {
    auto c = static_cast<unsigned char>(key[i]);
    auto f = static_cast<unsigned char>(fieldKey[j]);
    if (f >= 'a' && f <= 'z') f = static_cast<unsigned char>(f - 'a' + 'A');
    if (c < 0x80) {
      if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
      if (c != f) return false;
      ++i;
    } else {
      // The only non-ASCII letters that fold onto ASCII ones: KELVIN SIGN
      // (U+212A, E2 84 AA) onto K and LATIN SMALL LETTER LONG S (U+017F,
      // C5 BF) onto S.
      if (key.substr(i, 3) == "\xE2\x84\xAA" && f == 'K') {
        i += 3;
      } else if (key.substr(i, 2) == "\xC5\xBF" && f == 'S') {
        i += 2;
      } else {
        return false;
      }
    }
    ++j;
  }
  return i == key.size() && j == fieldKey.size();
}

}  // namespace json
