#pragma once
// A small XLSX layer on libzip and pugixml: only the workbook operations the
// engine needs.
//
// Writing holds the cells of the newest sheet only: adding a sheet completes
// the one before it (written out and compressed, its cells released), and
// saving writes the whole workbook in one go (atomically, see platform/file).
// Text cells are inline strings that keep their blanks, cut at the 32,767
// characters a spreadsheet cell can hold; numbers are stored as the shortest
// decimal text that reads back to the same double, never with an exponent;
// flags are boolean cells.
//
// Reading opens a workbook and answers rows and columns as the texts a
// spreadsheet shows. Every input is untrusted: zip entries are inflated only
// up to a bound, XML with a document type declaration is refused (so no
// entity is ever expanded), and cell positions are checked against the
// spreadsheet limits.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xlsx {

enum class ErrorKind {
  Generic,
  SheetNotFound,  // the workbook has no sheet of the asked name
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::Generic;
};

template <class T = void>
using Result = std::expected<T, Error>;

constexpr int kMaxColumns = 16384;
constexpr int kMaxRows = 1048576;
constexpr double kMaxColumnWidth = 255;

// "A" for 1, "Z" for 26, "AA" for 27; numbers outside 1..16384 are refused.
Result<std::string> ColumnNumberToName(int col);
// The 1-based number of a column name ("A" 1, "xfd" 16384).
Result<int> ColumnNameToNumber(std::string_view name);
// "A3" from column 1 and row 3.
Result<std::string> CoordinatesToCellName(int col, int row);
// Column and row of "A3".
Result<std::pair<int, int>> CellNameToCoordinates(std::string_view cell);

// The text a spreadsheet shows for a number: its shortest decimal form when
// that has at most 15 significant digits, otherwise the value rounded to 15
// significant digits in the general form.
std::string DisplayNumber(double v);

// Width of a displayed text in characters (code points, not bytes).
std::size_t DisplayWidth(std::string_view text);

// One value of a row. An integer or a real becomes a numeric cell, a flag a
// boolean cell, a text a text cell, and an empty value no cell at all.
class Value {
 public:
  enum class Kind : uint8_t { Empty, Text, BorrowedText, Integer, Real, Bool };

  Value() = default;
  Value(std::string s) : kind_(Kind::Text), text_(std::move(s)) {}  // NOLINT
  Value(std::string_view s) : kind_(Kind::Text), text_(s) {}        // NOLINT
  Value(const char* s) : kind_(Kind::Text), text_(s) {}             // NOLINT
  Value(bool b) : kind_(Kind::Bool), int_(b) {}                     // NOLINT
  Value(int v) : kind_(Kind::Integer), int_(v) {}                   // NOLINT
  Value(int64_t v) : kind_(Kind::Integer), int_(v) {}               // NOLINT
  Value(double v) : kind_(Kind::Real), real_(v) {}                  // NOLINT

  // A text cell that refers to the caller's text instead of copying it; the
  // text must stay alive and unchanged until the workbook is saved or
  // destroyed. It must be valid UTF-8 of at most 32,767 characters.
  static Value Borrowed(std::string_view s) {
    Value v;
    v.kind_ = Kind::BorrowedText;
    v.view_ = s;
    return v;
  }

  Kind kind() const { return kind_; }
  std::string_view view() const { return view_; }
  const std::string& text() const { return text_; }
  int64_t integer() const { return int_; }
  double real() const { return real_; }
  bool flag() const { return int_ != 0; }
  std::string takeText() && { return std::move(text_); }

 private:
  Kind kind_ = Kind::Empty;
  std::string text_;
  std::string_view view_;
  int64_t int_ = 0;
  double real_ = 0;
};

struct Style {
  bool Bold = false;
};

// Core document properties; empty ones are not written.
struct DocProps {
  std::string Creator;
  std::string LastModifiedBy;
  std::string Description;
  std::string Created;   // W3CDTF, for example 2024-01-30T14:05:09Z
  std::string Modified;
  std::string Title;
  std::string Subject;
  std::string Keywords;
  std::string Category;
};

// Rows or columns of displayed texts.
using Grid = std::vector<std::vector<std::string>>;

// Deflate level of the saved parts. Measured on profile-heavy workbooks: the
// fastest level costs a few percent of size and saves most of the time.
constexpr int kDefaultCompressionLevel = 1;

class Workbook {
 public:
  // A new workbook holds one empty sheet, "Sheet1".
  Workbook();
  ~Workbook();
  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;

  // Deflate level of the parts written from now on (1 to 9).
  void SetCompressionLevel(int level);

  // Appends a sheet after the existing ones and returns its position. A name
  // that exists (letter case aside) is refused. The sheet before it is
  // complete from now on: it takes no more cells and cannot be read back.
  Result<int> NewSheet(std::string_view name);
  // Removes a sheet; a name that does not exist changes nothing.
  Result<> DeleteSheet(std::string_view name);
  // Position of the sheet, -1 when there is none; an invalid name is an
  // error.
  Result<int> SheetIndex(std::string_view name) const;
  std::vector<std::string> SheetNames() const;

  Result<> SetCellValue(std::string_view sheet, std::string_view cell, Value v);
  // Fills consecutive cells to the right of `startCell`.
  Result<> SetSheetRow(std::string_view sheet, std::string_view startCell, std::span<const Value> values);

  // A style identifier for SetRowStyle.
  Result<int> NewStyle(const Style& style);
  // Applies the style to whole rows: to their cells and to cells set later.
  Result<> SetRowStyle(std::string_view sheet, int firstRow, int lastRow, int styleID);
  // Width in characters of the columns from `startCol` to `endCol` (names);
  // widths above 255 are refused.
  Result<> SetColWidth(std::string_view sheet, std::string_view startCol, std::string_view endCol,
                       double width);

  // Per column from A to the last used one, the width in characters of its
  // widest displayed text (0 for a column without cells).
  Result<std::vector<std::size_t>> ColumnDisplayWidths(std::string_view sheet) const;

  // Displayed texts of the sheet, as the reader would give them back.
  Result<Grid> GetRows(std::string_view sheet) const;
  Result<Grid> GetCols(std::string_view sheet) const;

  void SetDocProps(DocProps props);

  // The workbook as bytes of a file with the given extension. Can be called
  // again; the newest sheet stays open.
  Result<std::string> WriteToBuffer(const std::string& extension = ".xlsx") const;
  // Saves to `path`, whose extension must be one of a spreadsheet workbook
  // (.xlsx, .xlsm, .xltx, .xltm, any letter case). Any path the operating
  // system accepts is accepted.
  Result<> SaveAs(const std::string& path) const;

  struct Impl;

 private:
  Result<> setCells(std::string_view sheet, std::string_view startCell, std::span<Value> values, bool movable);
  std::unique_ptr<Impl> impl_;
};

struct ReadLimits {
  // No zip entry is inflated past this many bytes. Large enough for a meta
  // analysis of many long experiments, small enough to stop a zip bomb.
  uint64_t maxEntryBytes = uint64_t{1} << 30;
  // Rows and columns are padded with empty texts up to their last filled
  // cell; a sheet so sparse that the padding would exceed this many empty
  // cells is refused rather than blown up in memory.
  uint64_t maxPaddingCells = uint64_t{1} << 22;
};

class Reader {
 public:
  static Result<Reader> Open(const std::string& path, ReadLimits limits = {});
  ~Reader();
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;

  std::vector<std::string> SheetNames() const;
  // Position of the sheet, -1 when there is none; an invalid name is an
  // error.
  Result<int> SheetIndex(std::string_view name) const;
  // Per row from row 1 to the last filled row, the displayed texts from
  // column A to the last filled cell of that row; empty rows between filled
  // ones are empty lists. A missing sheet fails with SheetNotFound.
  Result<Grid> GetRows(std::string_view sheet) const;
  // Per used column, the displayed texts from row 1 to its last filled cell.
  Result<Grid> GetCols(std::string_view sheet) const;
  // The displayed texts of one column (1 = A) joined from the top down, as
  // GetRows and joining each row's cell would give, without holding the
  // cells apart; at least `spare` bytes of capacity follow the text.
  Result<std::string> ColumnText(std::string_view sheet, int col, std::size_t spare = 0) const;

  struct Impl;

 private:
  explicit Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace xlsx
