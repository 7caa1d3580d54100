#include "platform/csv/reader.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace csv {

namespace {

// Bit i of commas[b] is set when byte 64b + i is a comma, of others[b] when
// it is a double quote, a line feed or a carriage return: the only bytes the
// reader has to look at one by one. `n` is a multiple of 64.
void classifyPortable(const char* p, std::size_t n, uint64_t* commas, uint64_t* others) {
  for (std::size_t b = 0; b < n / 64; ++b) {
    uint64_t c = 0, o = 0;
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (int k = 0; k < 4; ++k) {
      const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(p + 64 * b + 16 * k));
      const __m128i m =
          _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr)));
      c |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, comma)))) << (16 * k);
      o |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(m))) << (16 * k);
    }
#else
    for (int i = 0; i < 64; ++i) {
      const char ch = p[64 * b + i];
      if (ch == ',') c |= uint64_t{1} << i;
      if (ch == '"' || ch == '\n' || ch == '\r') o |= uint64_t{1} << i;
    }
#endif
    commas[b] = c;
    others[b] = o;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void classifyAVX2(const char* p, std::size_t n, uint64_t* commas,
                                                  uint64_t* others) {
  const __m256i comma = _mm256_set1_epi8(',');
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  for (std::size_t b = 0; b < n / 64; ++b) {
    uint64_t c = 0, o = 0;
    for (int k = 0; k < 2; ++k) {
      const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 64 * b + 32 * k));
      const __m256i m = _mm256_or_si256(_mm256_cmpeq_epi8(x, quote),
                                        _mm256_or_si256(_mm256_cmpeq_epi8(x, lf), _mm256_cmpeq_epi8(x, cr)));
      c |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, comma)))) << (32 * k);
      o |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(m))) << (32 * k);
    }
    commas[b] = c;
    others[b] = o;
  }
}
#endif

using Classifier = void (*)(const char*, std::size_t, uint64_t*, uint64_t*);

Classifier pickClassifier() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return classifyAVX2;
#endif
  return classifyPortable;
}

const Classifier classify = pickClassifier();

// The k-th (1-based) set bit of m, which has at least k.
inline std::size_t nthBit(uint64_t m, std::size_t k) {
  for (std::size_t i = 1; i < k; ++i) m &= m - 1;
  return static_cast<std::size_t>(__builtin_ctzll(m));
}

// The number of set bits, without branches (the baseline instruction set
// has no population count).
inline std::size_t countBits(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<std::size_t>((x * 0x0101010101010101u) >> 56);
}

// Bits at positions after `offset` (0 to 63) of a block.
inline uint64_t bitsAfter(std::size_t offset) { return offset >= 63 ? 0 : ~uint64_t{0} << (offset + 1); }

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
  return text(*f);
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
  nextKept_.assign(keep_.size(), SIZE_MAX);
  std::size_t next = SIZE_MAX;
  for (std::size_t i = keep_.size(); i-- > 0;) {
    if (keep_[i]) next = i;
    nextKept_[i] = next;
  }
}

void Reader::KeepAll() {
  keepAll_ = true;
  keep_.clear();
  nextKept_.clear();
}



std::string Reader::errorAt(int64_t line, int64_t column, std::string_view what) const {
  std::string s = "line " + std::to_string(line);
  if (column > 0) s += ", column " + std::to_string(column);
  s += ": ";
  s += what;
  return s;
}

// Copies the kept fields that still lie in the buffer into the record's own
// text, before the buffer is refilled. The bytes of a field being read by the
// general path stay last in the text, where it goes on appending.
void Reader::saveBufferFields(Record& rec) {
  bool any = false;
  for (const Record::Field& f : rec.fields_) any = any || f.data;
  if (!any) return;
  const std::size_t pendingAt = std::min(fieldBegin_, rec.text_.size());
  std::string pending = rec.text_.substr(pendingAt);
  rec.text_.resize(pendingAt);
  for (Record::Field& f : rec.fields_) {
    if (!f.data) continue;
    f.begin = rec.text_.size();
    rec.text_.append(f.data, f.len);
    f.data = nullptr;
  }
  fieldBegin_ = rec.text_.size();
  rec.text_.append(pending);
}

// Precondition: every byte of the buffer has been consumed.
std::expected<bool, std::string> Reader::fill() {
  if (eof_) return false;
  if (cur_) saveBufferFields(*cur_);
  auto r = src_.read(buf_, kBufferSize);
  if (!r) return std::unexpected(r.error());
  base_ += end_;
  pos_ = 0;
  end_ = *r;
  if (end_ == 0) {
    eof_ = true;
    return false;
  }
  classify(buf_, (end_ + 63) & ~std::size_t{63}, commas_, others_);
  return true;
}

// The position of the next special byte at or after `from`, or end_.
std::size_t Reader::nextSpecial(std::size_t from) {
  if (from >= end_) return end_;
  std::size_t blk = from & ~std::size_t{63};
  uint64_t m = (commas_[blk / 64] | others_[blk / 64]) & (~uint64_t{0} << (from - blk));
  while (m == 0) {
    blk += 64;
    if (blk >= end_) return end_;
    m = commas_[blk / 64] | others_[blk / 64];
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
      Record::Field{fieldIndex_, nullptr, fieldBegin_, rec.text_.size() - fieldBegin_, fieldOverlong_});
  if (keepAll_ && rec.text_.size() + rec.fields_.size() * sizeof(Record::Field) > opts_.maxRecordBytes)
    return std::unexpected(errorAt(rec.line_, 0,
                                   "record larger than " + std::to_string(opts_.maxRecordBytes) + " bytes"));
  return {};
}

// Stores one whole kept field given as a piece of the buffer; false when the
// record grows beyond its bound.
bool Reader::storeField(Record& rec, std::size_t index, const char* p, std::size_t n) {
  bool overlong = false;
  if (n > opts_.maxFieldBytes) {
    n = opts_.maxFieldBytes;
    overlong = true;
  }
  // Members written in place: a temporary copied in costs a stalled store forward.
  Record::Field& f = rec.fields_.emplace_back();
  f.index = index;
  f.data = p;
  f.begin = 0;
  f.len = n;
  f.overlong = overlong;
  if (keepAll_ && rec.text_.size() + rec.fields_.size() * sizeof(Record::Field) > opts_.maxRecordBytes) {
    error_ = errorAt(rec.line_, 0, "record larger than " + std::to_string(opts_.maxRecordBytes) + " bytes");
    return false;
  }
  return true;
}

// The common case, quickly: unquoted fields that end within the buffer at a
// comma or a line feed, taken straight from the bits of the special bytes;
// runs of fields that are not kept are passed by counting commas. Stops at
// the start of a field that needs the general reader (a quoted field, a
// carriage return or a quote in it, or one that runs past the buffer),
// leaving pos_ and fieldIndex_ there.
// Precondition: pos_ < end_.
Reader::Fast Reader::fastFields(Record& rec) {
  std::size_t start = pos_;  // where field i starts
  std::size_t i = fieldIndex_;
  std::size_t blk = start & ~std::size_t{63};
  uint64_t from = ~uint64_t{0} << (start - blk);  // bits at or after `start` in this block

  auto stopAt = [&](std::size_t fieldStart) {
    pos_ = fieldStart;
    fieldIndex_ = i;
    return Fast::FieldStart;
  };
  auto lineEnd = [&](std::size_t lf) {
    pos_ = lf + 1;
    newLine();
    fieldIndex_ = i;
    return (i == 0 && lf == start) ? Fast::BlankLine : Fast::RecordEnd;
  };

  while (true) {
    if (wanted(i)) {
      uint64_t m = (commas_[blk / 64] | others_[blk / 64]) & from;
      while (m == 0) {
        blk += 64;
        if (blk >= end_) return stopAt(start);
        m = commas_[blk / 64] | others_[blk / 64];
      }
      const std::size_t q = blk + static_cast<std::size_t>(__builtin_ctzll(m));
      if (q >= end_) return stopAt(start);
      const char c = buf_[q];
      if (c != ',' && c != '\n') return stopAt(start);
      if (!storeField(rec, i, buf_ + start, q - start)) return Fast::Error;
      if (c == '\n') return lineEnd(q);
      ++i;
      start = q + 1;
      from = bitsAfter(q - blk);
      continue;
    }

    // Pass the fields up to the next kept one (or to the line end).
    const std::size_t target = nextKept(i);
    std::size_t need = target == SIZE_MAX ? SIZE_MAX : target - i;
    while (true) {
      uint64_t commas = commas_[blk / 64] & from;
      uint64_t others = others_[blk / 64] & from;
      if (end_ - blk < 64) {
        const uint64_t valid = (uint64_t{1} << (end_ - blk)) - 1;
        commas &= valid;
        others &= valid;
      }
      if (others) commas &= (others & (~others + 1)) - 1;  // only commas before the first other byte
      const std::size_t n = countBits(commas);
      if (n >= need) {
        const std::size_t q = blk + nthBit(commas, need);
        i = target;
        start = q + 1;
        from = bitsAfter(q - blk);
        break;
      }
      if (n > 0) {
        i += n;
        if (need != SIZE_MAX) need -= n;
        start = blk + static_cast<std::size_t>(63 - __builtin_clzll(commas)) + 1;
      }
      if (others) {
        const std::size_t f = blk + static_cast<std::size_t>(__builtin_ctzll(others));
        if (buf_[f] == '\n') return lineEnd(f);
        return stopAt(start);  // a quote or a carriage return
      }
      blk += 64;
      if (blk >= end_) return stopAt(start);
      from = ~uint64_t{0};
    }
  }
}

std::expected<bool, std::string> Reader::Read(Record& rec) {
  using Unexpected = std::unexpected<std::string>;
  cur_ = &rec;
  struct Done {
    Record*& cur;
    ~Done() { cur = nullptr; }
  } done{cur_};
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
        const Fast fast = fastFields(rec);
        if (fast == Fast::Error) return Unexpected(error_);
        if (fast == Fast::RecordEnd) break;
        if (fast == Fast::BlankLine) {
          blank = true;
          break;
        }
        // The general reader takes over at the start of this field.
        fieldBegin_ = rec.text_.size();
        fieldKept_ = wanted(fieldIndex_);
        if (pos_ == end_) continue;  // the buffer ended right at a field start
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
