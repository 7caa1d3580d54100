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
// KeepOnly: the other fields are counted but not stored, so a record's memory
// is that of the kept fields, however long its line. The input is classified
// a buffer at a time into bit masks of its commas and other special bytes,
// and runs of unquoted fields are passed from those masks. A kept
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

  // The kept fields in increasing index order, for callers that walk them.
  std::size_t keptCount() const { return fields_.size(); }
  std::size_t keptIndex(std::size_t k) const { return fields_[k].index; }
  std::string_view keptText(std::size_t k) const { return text(fields_[k]); }
  bool keptOverlong(std::size_t k) const { return fields_[k].overlong; }

 private:
  friend class Reader;
  // A kept field's text lies in the reader's buffer (data) until the buffer
  // is refilled while the record is still being read; then it is copied
  // into text_ (data null, begin its offset there).
  struct Field {
    std::size_t index;
    const char* data;
    std::size_t begin;
    std::size_t len;
    bool overlong;
  };
  const Field* find(std::size_t i) const;
  std::string_view text(const Field& f) const {
    return f.data ? std::string_view(f.data, f.len) : std::string_view(text_).substr(f.begin, f.len);
  }

  std::string text_;
  std::vector<Field> fields_;  // kept fields, in increasing index order
  std::size_t count_ = 0;
  int64_t line_ = 0;
  bool all_ = true;  // every field kept: fields_[i].index == i
};

class Reader {
 public:
  static constexpr std::size_t kBufferSize = 65536;

  explicit Reader(io::Source& src, Options opts = {}) : src_(src), opts_(opts) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // From the next record on, store only the listed fields (0-based).
  void KeepOnly(const std::vector<std::size_t>& indexes);
  // From the next record on, store every field (the default).
  void KeepAll();

  // Reads the next record into `rec`, reusing its storage. Returns false at
  // the end of input; an error text for malformed input or a failed read.
  // The texts of a record stay valid until the next call of Read, whatever
  // record that call fills: they may lie in the reader's buffer.
  std::expected<bool, std::string> Read(Record& rec);

  // The number of input bytes consumed so far.
  uint64_t offset() const { return base_ + pos_; }

 private:
  enum class LineEnd { LF, EndOfInput, Other };
  enum class Fast { FieldStart, RecordEnd, BlankLine, Error };

  Fast fastFields(Record& rec);
  bool storeField(Record& rec, std::size_t index, const char* p, std::size_t n);
  void saveBufferFields(Record& rec);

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
  std::vector<std::size_t> nextKept_;  // the first kept index at or after each index
  std::size_t nextKept(std::size_t index) const { return index < nextKept_.size() ? nextKept_[index] : SIZE_MAX; }

  // The buffer; the classifier reads it in aligned 64-byte blocks, the last
  // one past the data of a short read (bits there are never used).
  alignas(64) char buf_[kBufferSize]{};
  std::size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  uint64_t base_ = 0;       // input offset of buf_[0]
  int64_t line_ = 1;        // current line
  uint64_t lineStart_ = 0;  // input offset where the current line starts

  // Bits of the commas and of the other special bytes (quotes, line feeds,
  // carriage returns) of each 64-byte block of the buffer, made at each fill.
  static constexpr std::size_t kBlocks = kBufferSize / 64;
  uint64_t commas_[kBlocks] = {};
  uint64_t others_[kBlocks] = {};

  std::string error_;  // set when fastFields or storeField fail
  Record* cur_ = nullptr;  // the record being read, whose buffer fields a refill must save

  // The field being read.
  std::size_t fieldIndex_ = 0;
  std::size_t fieldBegin_ = 0;
  bool fieldKept_ = false;
  bool fieldOverlong_ = false;
};

}  // namespace csv
