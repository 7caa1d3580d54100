#pragma once
// A streaming CSV reader.
//
// Comma-separated fields, double-quote quoting with strict rules, a variable
// number of fields per record, blank lines skipped, CR LF accepted. Records
// are read one at a time through a 4096-byte buffer, so a file is never held
// whole in memory.
//
// Quoting: a field that starts with a double quote is quoted; inside it
// commas, line breaks and doubled quotes ("") stand for themselves, and the
// closing quote must be followed by a comma, a line end or the end of input.
// A quote anywhere in an unquoted field is an error. A CR LF pair ends a line
// (inside a quoted field it reads as a line feed); a lone CR is data.
//
// Errors name the line (1-based, counting every line of the input) and the
// column (the 1-based byte position within that line).
//
// Callers that need only a few columns of wide records say which with
// KeepOnly: the other fields are scanned and counted but not stored, so a
// record's memory is that of the kept fields, however long its line. A kept
// field longer than Options::maxFieldBytes is kept cut to that length and
// flagged as overlong. When every field is kept, a record larger than
// Options::maxRecordBytes is an error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/source.hpp"

namespace csv {

struct Options {
  std::size_t maxFieldBytes = std::size_t{1} << 20;
  std::size_t maxRecordBytes = std::size_t{64} << 20;
};

class Record {
 public:
  // Number of fields of the record, kept or not.
  std::size_t size() const { return count_; }
  // Line of the input on which the record starts.
  int64_t line() const { return line_; }
  // Whether field i exists and was kept.
  bool has(std::size_t i) const { return find(i) != nullptr; }
  // The text of field i; empty when the field is absent or was not kept.
  std::string_view operator[](std::size_t i) const;
  // Whether field i was longer than the reader keeps (its text is cut).
  bool overlong(std::size_t i) const;

 private:
  friend class Reader;
  struct Field {
    std::size_t index;
    std::size_t begin;
    std::size_t len;
    bool overlong;
  };
  const Field* find(std::size_t i) const;

  std::string text_;
  std::vector<Field> fields_;  // kept fields, in increasing index order
  std::size_t count_ = 0;
  int64_t line_ = 0;
  bool all_ = true;  // every field kept: fields_[i].index == i
};

class Reader {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  explicit Reader(io::Source& src, Options opts = {}) : src_(src), opts_(opts) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // From the next record on, store only the listed fields (0-based).
  void KeepOnly(const std::vector<std::size_t>& indexes);
  // From the next record on, store every field (the default).
  void KeepAll();

  // Reads the next record into `rec`, reusing its storage. Returns false at
  // the end of input; an error text for malformed input or a failed read.
  std::expected<bool, std::string> Read(Record& rec);

 private:
  enum class LineEnd { LF, EndOfInput, Other };

  std::expected<bool, std::string> fill();
  std::size_t nextSpecial(std::size_t from);
  std::expected<LineEnd, std::string> afterCR();
  bool wanted(std::size_t index) const {
    return keepAll_ || (index < keep_.size() && keep_[index] != 0);
  }
  void keepBytes(Record& rec, const char* p, std::size_t n);
  std::expected<void, std::string> endField(Record& rec);
  void newLine() {
    ++line_;
    lineStart_ = base_ + pos_;
  }
  int64_t columnOf(uint64_t absolute) const { return static_cast<int64_t>(absolute - lineStart_) + 1; }
  std::string errorAt(int64_t line, int64_t column, std::string_view what) const;

  io::Source& src_;
  Options opts_;
  bool keepAll_ = true;
  std::vector<unsigned char> keep_;

  // The buffer, padded so that the byte classifier may read whole blocks.
  alignas(64) char buf_[kBufferSize + 64]{};
  std::size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  uint64_t base_ = 0;       // input offset of buf_[0]
  int64_t line_ = 1;        // current line
  uint64_t lineStart_ = 0;  // input offset where the current line starts

  // Bits of the special bytes in the 64-byte block at blk_.
  std::size_t blk_ = SIZE_MAX;
  uint64_t mask_ = 0;

  // The field being read.
  std::size_t fieldIndex_ = 0;
  std::size_t fieldBegin_ = 0;
  bool fieldKept_ = false;
  bool fieldOverlong_ = false;
};

}  // namespace csv
