#include "platform/csv/reader.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace csv {

namespace {

// Bit i is set when p[i] is a comma, a double quote, a line feed or a
// carriage return: the only bytes the reader has to look at one by one.
inline uint64_t classifyBlock(const char* p) {
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  uint64_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, comma), _mm_cmpeq_epi8(x, quote)),
                                   _mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr)));
    bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(m))) << (16 * k);
  }
  return bits;
#else
  uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) {
    const char c = p[i];
    if (c == ',' || c == '"' || c == '\n' || c == '\r') bits |= uint64_t{1} << i;
  }
  return bits;
#endif
}

}  // namespace

const Record::Field* Record::find(std::size_t i) const {
  if (all_) return i < fields_.size() ? &fields_[i] : nullptr;
  for (const Field& f : fields_)
    if (f.index == i) return &f;
  return nullptr;
}

std::string_view Record::operator[](std::size_t i) const {
  const Field* f = find(i);
  if (!f) return {};
  return std::string_view(text_).substr(f->begin, f->len);
}

bool Record::overlong(std::size_t i) const {
  const Field* f = find(i);
  return f && f->overlong;
}

void Reader::KeepOnly(const std::vector<std::size_t>& indexes) {
  keepAll_ = false;
  keep_.clear();
  for (std::size_t i : indexes) {
    if (i >= keep_.size()) keep_.resize(i + 1, 0);
    keep_[i] = 1;
  }
}

void Reader::KeepAll() {
  keepAll_ = true;
  keep_.clear();
}

std::string Reader::errorAt(int64_t line, int64_t column, std::string_view what) const {
  std::string s = "line " + std::to_string(line);
  if (column > 0) s += ", column " + std::to_string(column);
  s += ": ";
  s += what;
  return s;
}

// Precondition: every byte of the buffer has been consumed.
std::expected<bool, std::string> Reader::fill() {
  if (eof_) return false;
  auto r = src_.read(buf_, kBufferSize);
  if (!r) return std::unexpected(r.error());
  base_ += end_;
  pos_ = 0;
  end_ = *r;
  blk_ = SIZE_MAX;
  if (end_ == 0) {
    eof_ = true;
    return false;
  }
  return true;
}

// The position of the next special byte at or after `from`, or end_.
std::size_t Reader::nextSpecial(std::size_t from) {
  std::size_t blk = from & ~std::size_t{63};
  if (blk != blk_) {
    blk_ = blk;
    mask_ = classifyBlock(buf_ + blk);
  }
  uint64_t m = mask_ & (~uint64_t{0} << (from - blk));
  while (m == 0) {
    blk += 64;
    if (blk >= end_) return end_;
    blk_ = blk;
    mask_ = classifyBlock(buf_ + blk);
    m = mask_;
  }
  const std::size_t q = blk + static_cast<std::size_t>(__builtin_ctzll(m));
  return q < end_ ? q : end_;
}

// Called with a carriage return just consumed: tells whether a line feed
// follows (and consumes it), the input ends, or something else follows.
std::expected<Reader::LineEnd, std::string> Reader::afterCR() {
  if (pos_ == end_) {
    auto f = fill();
    if (!f) return std::unexpected(f.error());
    if (!*f) return LineEnd::EndOfInput;
  }
  if (buf_[pos_] == '\n') {
    ++pos_;
    newLine();
    return LineEnd::LF;
  }
  return LineEnd::Other;
}

void Reader::keepBytes(Record& rec, const char* p, std::size_t n) {
  if (!fieldKept_ || n == 0) return;
  const std::size_t have = rec.text_.size() - fieldBegin_;
  if (have + n > opts_.maxFieldBytes) {
    n = have < opts_.maxFieldBytes ? opts_.maxFieldBytes - have : 0;
    fieldOverlong_ = true;
  }
  rec.text_.append(p, n);
}

std::expected<void, std::string> Reader::endField(Record& rec) {
  if (!fieldKept_) return {};
  rec.fields_.push_back(
      Record::Field{fieldIndex_, fieldBegin_, rec.text_.size() - fieldBegin_, fieldOverlong_});
  if (keepAll_ && rec.text_.size() + rec.fields_.size() * sizeof(Record::Field) > opts_.maxRecordBytes)
    return std::unexpected(errorAt(rec.line_, 0,
                                   "record larger than " + std::to_string(opts_.maxRecordBytes) + " bytes"));
  return {};
}

std::expected<bool, std::string> Reader::Read(Record& rec) {
  using Unexpected = std::unexpected<std::string>;
  while (true) {
    rec.text_.clear();
    rec.fields_.clear();
    rec.count_ = 0;
    rec.all_ = keepAll_;
    if (pos_ == end_) {
      auto f = fill();
      if (!f) return Unexpected(f.error());
      if (!*f) return false;
    }
    rec.line_ = line_;
    fieldIndex_ = 0;

    // Fields, until the record ends. `blank` marks a record that is one
    // empty unquoted field: an empty line, which is not a record.
    bool blank = false;
    bool recordDone = false;
    while (!recordDone) {
      fieldBegin_ = rec.text_.size();
      fieldKept_ = wanted(fieldIndex_);
      fieldOverlong_ = false;

      if (pos_ == end_) {
        auto f = fill();
        if (!f) return Unexpected(f.error());
        if (!*f) {  // the input ends right after a comma: a last empty field
          if (auto e = endField(rec); !e) return Unexpected(e.error());
          break;
        }
      }

      if (buf_[pos_] != '"') {
        // Unquoted field.
        bool empty = true;
        while (true) {
          const std::size_t q = nextSpecial(pos_);
          if (q > pos_) {
            keepBytes(rec, buf_ + pos_, q - pos_);
            empty = false;
            pos_ = q;
          }
          if (q == end_) {
            auto f = fill();
            if (!f) return Unexpected(f.error());
            if (!*f) {
              recordDone = true;
              break;
            }
            continue;
          }
          const char c = buf_[q];
          if (c == ',') {
            ++pos_;
            break;
          }
          if (c == '\n') {
            ++pos_;
            newLine();
            recordDone = true;
            break;
          }
          if (c == '\r') {
            ++pos_;
            auto e = afterCR();
            if (!e) return Unexpected(e.error());
            if (*e != LineEnd::Other) {
              recordDone = true;
              break;
            }
            keepBytes(rec, "\r", 1);
            empty = false;
            continue;
          }
          return Unexpected(errorAt(line_, columnOf(base_ + q), "bare \" in unquoted field"));
        }
        blank = recordDone && fieldIndex_ == 0 && empty;
      } else {
        // Quoted field.
        const int64_t openLine = line_;
        const int64_t openColumn = columnOf(base_ + pos_);
        ++pos_;
        bool closed = false;
        while (!closed) {
          const std::size_t q = nextSpecial(pos_);
          if (q > pos_) {
            keepBytes(rec, buf_ + pos_, q - pos_);
            pos_ = q;
          }
          if (q == end_) {
            auto f = fill();
            if (!f) return Unexpected(f.error());
            if (!*f)
              return Unexpected(errorAt(openLine, openColumn, "quoted field not closed before the end of input"));
            continue;
          }
          const char c = buf_[q];
          if (c == ',') {
            keepBytes(rec, ",", 1);
            ++pos_;
            continue;
          }
          if (c == '\n') {
            keepBytes(rec, "\n", 1);
            ++pos_;
            newLine();
            continue;
          }
          if (c == '\r') {
            ++pos_;
            auto e = afterCR();
            if (!e) return Unexpected(e.error());
            if (*e == LineEnd::EndOfInput)
              return Unexpected(errorAt(openLine, openColumn, "quoted field not closed before the end of input"));
            keepBytes(rec, *e == LineEnd::LF ? "\n" : "\r", 1);
            continue;
          }
          // A quote: doubled, closing, or out of place.
          const uint64_t quoteAt = base_ + q;
          const int64_t quoteLine = line_;
          ++pos_;
          if (pos_ == end_) {
            auto f = fill();
            if (!f) return Unexpected(f.error());
            if (!*f) {
              recordDone = true;
              closed = true;
              break;
            }
          }
          const char n = buf_[pos_];
          if (n == '"') {
            keepBytes(rec, "\"", 1);
            ++pos_;
            continue;
          }
          closed = true;
          if (n == ',') {
            ++pos_;
          } else if (n == '\n') {
            ++pos_;
            newLine();
            recordDone = true;
          } else {
            bool lineEnd = false;
            if (n == '\r') {
              ++pos_;
              auto e = afterCR();
              if (!e) return Unexpected(e.error());
              lineEnd = *e != LineEnd::Other;
            }
            if (!lineEnd)
              return Unexpected(errorAt(quoteLine, columnOf(quoteAt), "extraneous \" in quoted field"));
            recordDone = true;
          }
        }
      }

      if (blank) break;
      if (auto e = endField(rec); !e) return Unexpected(e.error());
      if (!recordDone) ++fieldIndex_;
    }

    if (blank) continue;
    rec.count_ = fieldIndex_ + 1;
    return true;
  }
}

}  // namespace csv
