/*
 * Writes workbooks, reads them back and compares the text of the cells, and also feeds the reader
 * archives built by hand. The writer holds the cells of the sheet being filled: adding a sheet
 * completes the one before it, so a test fills a sheet before it adds the next. The reader turns
 * stored values into displayed text, and several tests compare rows, columns, joined column text
 * and column widths with that text or with one another. Results carry a value or an error, whose
 * kind or text is then checked.
 */
#include "platform/xlsx/xlsx.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <csignal>
#include <cmath>
#include <filesystem>
#include <limits>

#include "common/worksheet.hpp"
#include "platform/file/file.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"

using testing_support::forgeUncompressedSize;
using testing_support::makeZip;
using testing_support::minimalWorkbookParts;
using testing_support::readFile;
using testing_support::sheetXmlWithData;
using testing_support::TempDir;
using testing_support::writeFile;
using xlsx::Grid;
using xlsx::Value;

namespace {

// One entry of a zip file, as stored bytes after inflating.
std::string zipEntry(const std::string& path, const std::string& name) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  // An archive that does not open gives an empty string, as does a missing entry, so a search in
  // the result finds nothing and the calling test fails.
  if (!za) return {};
  zip_stat_t st;
  zip_stat_init(&st);
  std::string out;
  if (zip_stat(za, name.c_str(), 0, &st) == 0) {
    zip_file_t* f = zip_fopen(za, name.c_str(), 0);
    out.resize(st.size);
    zip_fread(f, out.data(), st.size);
    zip_fclose(f);
  }
  zip_discard(za);
  return out;
}

}  // namespace

TEST(XLSXNames, ColumnAndCellNames) {
  // The letters count without a zero: after Z (26) comes AA (27), and ZZ is 26 * 26 + 26 = 702.
  // The last column is XFD, 24 * 676 + 6 * 26 + 4 = 16384.
  const std::pair<int, const char*> cols[] = {{1, "A"},    {26, "Z"},    {27, "AA"},    {52, "AZ"},
                                              {53, "BA"},  {702, "ZZ"},  {703, "AAA"},  {16384, "XFD"}};
  for (const auto& [n, name] : cols) {
    EXPECT_EQ(xlsx::ColumnNumberToName(n).value(), name);
    EXPECT_EQ(xlsx::ColumnNameToNumber(name).value(), n);
  }
  for (int bad : {0, -1, 16385}) EXPECT_FALSE(xlsx::ColumnNumberToName(bad)) << bad;
  EXPECT_EQ(xlsx::ColumnNameToNumber("xfd").value(), 16384);

  EXPECT_EQ(xlsx::CoordinatesToCellName(1, 3).value(), "A3");
  EXPECT_EQ(xlsx::CoordinatesToCellName(28, 1048576).value(), "AB1048576");
  EXPECT_FALSE(xlsx::CoordinatesToCellName(1, 0));
  EXPECT_EQ(xlsx::CellNameToCoordinates("AB12").value(), std::make_pair(28, 12));
  // XFE1 and A1048577 lie one past the last column and the last row, and A0 is before the first
  // row. The others lack a part, have the parts in the wrong order, or hold a sign, a trailing
  // letter or a letter outside ASCII.
  for (const char* bad : {"", "A", "12", "3A", "A0", "XFE1", "A1048577", "A+1", "A1B", "Ä1"})
    EXPECT_FALSE(xlsx::CellNameToCoordinates(bad)) << bad;
}

TEST(XLSXNumbers, DisplayedTextIsShortestPlainUpTo15Digits) {
  // In these cases a number whose shortest form has at most 15 digits is written without an
  // exponent, hence the 22 characters for 1e21. One that needs more is rounded to 15 significant
  // digits: 123456789.123456789 keeps nine before the point and six after it, and
  // 1.2345678901234567e20 then gets an exponent. Negative zero loses its sign, and a NaN becomes
  // an error text.
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e-7, "0.0000001"},
      {1e6, "1000000"},
      {1e21, "1000000000000000000000"},
      {0.1 + 0.2, "0.3"},  // 17 digits shortest, shown with 15
      {1.0 / 3, "0.333333333333333"},
      {123456789.123456789, "123456789.123457"},
      {1.2345678901234567e20, "1.23456789012346e+20"},
      {std::numeric_limits<double>::quiet_NaN(), "#NUM!"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(xlsx::DisplayNumber(v), text) << v;
  // The width counts characters, not bytes: these five take eight bytes in UTF-8.
  EXPECT_EQ(xlsx::DisplayWidth("O\u2082 \u03bcL"), 5u);
}

TEST(XLSXWorkbook, CellsRoundTripThroughTheReader) {
  TempDir dir;
  const std::string path = dir.file("cells.xlsx");
  // The texts cover outer blanks, markup characters, a carriage return, which XML parsers turn
  // into a line feed if it stands unescaped, and control characters that XML 1.0 does not allow. A
  // literal _x0041_ has the form of an escape and must not come back as A. The literal with length
  // 8 is split so that the c is not read as part of the hex escape before it.
  const std::string tricky[] = {
      "  leading and trailing  ",
      "   ",
      "O\u2082 SS, nmol/mL \u2264 \u2265 \u2260",
      "<tag> & \"quotes\" 'apos'",
      "line\nbreak\ttab\rreturn",
      std::string("nul\x01" "ctl\x1f", 8),
      "_x0041_ stays literal, so does _x005F_",
      "emoji \xF0\x9F\x98\x80",
  };
  xlsx::Workbook wb;
  ASSERT_TRUE(wb.NewSheet("Data"));
  // Fills rows 1 to 8. The later writes go to rows 12 and 14, so rows 9 to 11 and row 13 stay
  // empty, yet count in the 14 rows read back.
  for (std::size_t i = 0; i < std::size(tricky); ++i)
    ASSERT_TRUE(wb.SetCellValue("Data", "A" + std::to_string(i + 1), Value(tricky[i])));
  const Value row[] = {Value(0.1), Value(1e-7), Value(1e21), Value(int64_t{-42}), Value(true), Value(false), Value(),
                       Value(1.0 / 3), Value(std::nan(""))};
  ASSERT_TRUE(wb.SetSheetRow("Data", "B12", row));
  // Invalid UTF-8 cannot go into XML; it becomes the replacement character.
  ASSERT_TRUE(wb.SetCellValue("Data", "A14", Value(std::string("bad \xff byte"))));
  ASSERT_TRUE(wb.SaveAs(path));

  auto rd = xlsx::Reader::Open(path);
  ASSERT_TRUE(rd) << rd.error().text;
  auto rows = rd->GetRows("data");  // sheet names match regardless of letter case
  ASSERT_TRUE(rows) << rows.error().text;
  ASSERT_EQ(rows->size(), 14u);
  for (std::size_t i = 0; i < std::size(tricky); ++i) EXPECT_EQ((*rows)[i], std::vector<std::string>{tricky[i]});
  EXPECT_TRUE((*rows)[8].empty());
  EXPECT_TRUE((*rows)[10].empty());
  // A12 was not written, so the row begins with an empty text. The empty Value() after FALSE keeps
  // its place too, because filled cells follow it.
  EXPECT_EQ((*rows)[11], (std::vector<std::string>{"", "0.1", "0.0000001", "1000000000000000000000", "-42", "TRUE",
                                                    "FALSE", "", "0.333333333333333", "#NUM!"}));
  EXPECT_EQ((*rows)[13], std::vector<std::string>{"bad \xEF\xBF\xBD byte"});
  // What the writer can answer about its own sheet matches what comes back.
  EXPECT_EQ(wb.GetRows("Data").value(), *rows);

  // Numbers are stored as their shortest decimal text, never with an exponent.
  const std::string xml = zipEntry(path, "xl/worksheets/sheet2.xml");
  for (const char* v : {"<v>0.1</v>", "<v>0.0000001</v>", "<v>1000000000000000000000</v>", "<v>-42</v>",
                        "<v>0.3333333333333333</v>"})
    EXPECT_NE(xml.find(v), std::string::npos) << v;
}

TEST(XLSXWorkbook, SheetOrderAddingAndDeleting) {
  TempDir dir;
  xlsx::Workbook wb;
  EXPECT_EQ(wb.SheetNames(), std::vector<std::string>{"Sheet1"});
  EXPECT_EQ(wb.NewSheet("Info").value(), 1);
  EXPECT_EQ(wb.NewSheet("OCRAve").value(), 2);
  // A name that exists is refused: two plots must never merge into one sheet.
  auto again = wb.NewSheet("info");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "sheet \"info\" already exists");
  // "Info" was completed when "OCRAve" was added.
  auto late = wb.SetCellValue("Info", "A1", Value("late"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text,
            "sheet \"Info\" was completed when the next sheet was added; its cells are no longer held");
  // The refused name took no place, so the next index is 3.
  EXPECT_EQ(wb.NewSheet("Profile").value(), 3);
  ASSERT_TRUE(wb.DeleteSheet("Sheet1"));
  ASSERT_TRUE(wb.DeleteSheet("NoSuchSheet"));
  EXPECT_EQ(wb.SheetNames(), (std::vector<std::string>{"Info", "OCRAve", "Profile"}));
  // Removing Sheet1 moved the later sheets down by one, Profile from 3 to 2. An absent sheet with
  // a valid name gives -1 as a value, not an error.
  EXPECT_EQ(wb.SheetIndex("Profile").value(), 2);
  EXPECT_EQ(wb.SheetIndex("Sheet1").value(), -1);

  // These are empty, contain a character that sheet names may not have, are wrapped in quotes, or
  // have 33 characters where 31 are allowed. Unlike a merely absent name, such a name makes the
  // lookup itself fail.
  for (const char* bad : {"", "a/b", "x[1]", "what?", "'quoted'", "this name is longer than 31 chars"}) {
    EXPECT_FALSE(wb.NewSheet(bad)) << bad;
    auto exists = common::WorkSheetExists(wb, bad);
    ASSERT_FALSE(exists) << bad;
    EXPECT_TRUE(exists.error().text.starts_with("get sheet index: sheet name")) << exists.error().text;
  }

  const std::string path = dir.file("order.xlsx");
  ASSERT_TRUE(wb.SaveAs(path));
  auto rd = xlsx::Reader::Open(path);
  ASSERT_TRUE(rd);
  EXPECT_EQ(rd->SheetNames(), (std::vector<std::string>{"Info", "OCRAve", "Profile"}));
  EXPECT_EQ(common::WorkSheetExists(*rd, "OCRAve").value(), true);
  EXPECT_EQ(common::WorkSheetExists(*rd, "Sheet1").value(), false);

  auto missing = rd->GetRows("Sheet1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, xlsx::ErrorKind::SheetNotFound);
  EXPECT_EQ(missing.error().text, "sheet \"Sheet1\" does not exist");
  EXPECT_TRUE(common::FromXLSX(missing.error()).is(common::ErrorKind::SheetNotFound));
}

TEST(XLSXWorkbook, ColumnsAndWidths) {
  xlsx::Workbook wb;
  const Value r1[] = {Value("ab"), Value(), Value(1.0 / 3)};
  const Value r3[] = {Value("O\u2082"), Value(true)};
  ASSERT_TRUE(wb.SetSheetRow("Sheet1", "A1", r1));
  ASSERT_TRUE(wb.SetSheetRow("Sheet1", "A3", r3));
  // Columns end at their last filled cell: A has an empty text for row 2, B has one for rows 1 and
  // 2, and C ends after its single entry.
  EXPECT_EQ(wb.GetCols("Sheet1").value(),
            (Grid{{"ab", "", "O\u2082"}, {"", "", "TRUE"}, {"0.333333333333333"}}));

  EXPECT_TRUE(wb.SetColWidth("Sheet1", "A", "C", 255));
  auto tooWide = wb.SetColWidth("Sheet1", "B", "B", 255.5);
  ASSERT_FALSE(tooWide);
  EXPECT_EQ(tooWide.error().text, "column width 255.5 is outside 0 to 255");
  // XFE lies one past the last column, and rows are counted from 1, so row 0 is refused below.
  EXPECT_FALSE(wb.SetColWidth("Sheet1", "XFE", "XFE", 10));
  EXPECT_FALSE(wb.SetRowStyle("Sheet1", 0, 0, 1));
}

// Column widths are found without formatting every number; they must equal
// the widths of the displayed texts, found the long way.
TEST(XLSXWorkbook, ColumnDisplayWidthsMatchTheDisplayedTexts) {
  std::vector<double> values{0, -0.0, 1, -1, 0.1, 1.0 / 3, -2.0 / 3, 1e-5, 1e-6, 1.5e-7, 123456789012345.0,
                             1234567890123456.0, 1e15, 1e16, 9.999999999999999e14, 1e21, 1e300, -1e-300, 5e-324,
                             0.1 + 0.2, 99999.99999999999, 0.000123456789012345678};
  // Steps from the subnormal range to near the largest double. nextafter gives the neighbours just
  // below and above a power of ten, where the number of digits jumps: 100 has one significant
  // digit, while the double just below it needs far more than 15.
  for (int k = -320; k <= 305; k += 7) {
    const double p = std::pow(10.0, k);
    for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, 1e308), -p * 0.7, p * 3.141592653589793})
      values.push_back(v);
  }
  xlsx::Workbook wb;
  // Each value alone in a column of its own, and all of them in column A.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Value v[] = {Value(values[i])};
    // Column i + 2 leaves column A free for the full list. The calls return to row 1 after later
    // rows were written, so a sheet still being filled has to accept its rows in any order.
    ASSERT_TRUE(wb.SetSheetRow("Sheet1", xlsx::CoordinatesToCellName(static_cast<int>(i + 2), 1).value(), v));
    ASSERT_TRUE(wb.SetCellValue("Sheet1", "A" + std::to_string(i + 1), Value(values[i])));
  }
  auto widths = wb.ColumnDisplayWidths("Sheet1");
  ASSERT_TRUE(widths);
  // There is one entry per column, and index 0 is column A, so the width for value i stands at i +
  // 1.
  ASSERT_EQ(widths->size(), values.size() + 1);
  std::size_t widest = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::size_t want = xlsx::DisplayWidth(xlsx::DisplayNumber(values[i]));
    EXPECT_EQ((*widths)[i + 1], want) << values[i];
    widest = std::max(widest, want);
  }
  EXPECT_EQ((*widths)[0], widest);
}

// A cell holds at most 32,767 characters (UTF-16 units) in a spreadsheet; a
// longer text is cut between whole characters. A borrowed text is written as
// it stands.
TEST(XLSXWorkbook, LongTextsAreCutAndBorrowedTextsKept) {
  TempDir dir;
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  // Declared before the workbook, so it outlives the cell value that borrows it.
  const std::string borrowed = "borrowed _x0041_ <text>";
  xlsx::Workbook wb;
  ASSERT_TRUE(wb.SetCellValue("Sheet1", "A1", Value(std::string(40000, 'a'))));
  // After 32,766 letters one unit is left, but the emoji needs two, so it is dropped as a whole
  // instead of being split into half a surrogate pair.
  ASSERT_TRUE(wb.SetCellValue("Sheet1", "A2", Value(std::string(32766, 'b') + emoji)));  // 32,768 units
  // Here the emoji ends exactly at unit 32,767 and stays; just the d is cut.
  ASSERT_TRUE(wb.SetCellValue("Sheet1", "A3", Value(std::string(32765, 'c') + emoji + "d")));
  ASSERT_TRUE(wb.SetCellValue("Sheet1", "A4", Value(std::string(32767, 'e'))));
  ASSERT_TRUE(wb.SetCellValue("Sheet1", "A5", Value::Borrowed(borrowed)));
  const std::string path = dir.file("cut.xlsx");
  ASSERT_TRUE(wb.SaveAs(path));
  auto rows = xlsx::Reader::Open(path)->GetRows("Sheet1").value();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0][0], std::string(32767, 'a'));
  EXPECT_EQ(rows[1][0], std::string(32766, 'b'));
  EXPECT_EQ(rows[2][0], std::string(32765, 'c') + emoji);
  EXPECT_EQ(rows[3][0], std::string(32767, 'e'));
  EXPECT_EQ(rows[4][0], borrowed);
}

TEST(XLSXWorkbook, SaveAcceptsLongPathsAndChecksTheExtension) {
  TempDir dir;
  xlsx::Workbook wb;
  // A deep folder: the path is far beyond 208 bytes, which the operating
  // system accepts.
  std::filesystem::path deep = dir.path();
  // Twelve folder names of 30 characters with their separators add 372 bytes. A single name, the
  // file name with its 245 bytes included, stays below the usual limit of 255.
  for (int i = 0; i < 12; ++i) deep /= std::string(30, static_cast<char>('a' + i));
  std::filesystem::create_directories(deep);
  const std::string longPath = (deep / (std::string(240, 'n') + ".xlsx")).string();
  ASSERT_GT(longPath.size(), 600u);
  auto saved = wb.SaveAs(longPath);
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_TRUE(xlsx::Reader::Open(longPath));

  // The same workbook is saved several times, so a save must leave it usable. The extension is
  // matched without regard to letter case.
  EXPECT_TRUE(wb.SaveAs(dir.file("upper.XLSX")));
  EXPECT_TRUE(wb.SaveAs(dir.file("macro.xlsm")));
  // In the last name the dot belongs to the folder, so the file itself has no extension. The error
  // text shows that the refusal is about the extension and not about the missing folder.
  for (const char* name : {"a.json", "a.JSON", "a.xls", "noext", "dir.xlsx/file"}) {
    auto r = wb.SaveAs(dir.file(name));
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().text.starts_with("unsupported workbook file extension")) << r.error().text;
  }
  xlsx::Workbook empty;
  ASSERT_TRUE(empty.DeleteSheet("Sheet1"));
  EXPECT_EQ(empty.SaveAs(dir.file("none.xlsx")).error().text, "workbook has no sheets");
}

// A save that fails part-way (here the file-size limit stops the write) must
// leave the old file exactly as it was and no temporary behind.
TEST(AtomicWrite, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir.file("keep.xlsx");
  writeFile(path, "the user's old file");
  // The file-size limit applies to a whole process, so it is set in a child and the test runner
  // stays unaffected.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Crossing the limit raises SIGXFSZ, which ends a process by default. With the signal ignored,
    // the write fails with an error instead, and the code under test can react to it.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &lim);
    auto direct = osfile::WriteFileAtomic(path, std::string(5000, 'x'));
    // The exit code tells which step went wrong: 1 for the direct write, 2 for filling the cell, 3
    // for a save that succeeded despite the limit. _exit skips the exit handlers and does not
    // flush output buffers copied from the parent.
    if (direct || direct.error().stage != osfile::WriteError::Stage::Write) _exit(1);
    xlsx::Workbook wb;
    std::string big;
    // Varied digits compress poorly, so the saved workbook stays above 1000 bytes and runs into
    // the limit.
    for (int i = 0; i < 4000; ++i) big += std::to_string(i * 7919 % 10007);
    if (!wb.SetCellValue("Sheet1", "A1", Value(big))) _exit(2);
    if (wb.SaveAs(path)) _exit(3);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Tells a normal exit from a death by signal, for which the exit code would mean nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(path), "the user's old file");
  EXPECT_EQ(testing_support::listDir(dir.path()), std::vector<std::string>{"keep.xlsx"});

  // A successful write replaces the file and keeps its mode.
  std::filesystem::permissions(path, std::filesystem::perms(0640));
  ASSERT_TRUE(osfile::WriteFileAtomic(path, "new"));
  EXPECT_EQ(readFile(path), "new");
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
  // A folder cannot be replaced by a file, and a missing parent folder is not created. Both count
  // as failures to create, not to write.
  auto intoFolder = osfile::WriteFileAtomic(dir.path().string(), "x");
  ASSERT_FALSE(intoFolder);
  EXPECT_EQ(intoFolder.error().stage, osfile::WriteError::Stage::Create);
  auto noFolder = osfile::WriteFileAtomic(dir.file("missing/x.json"), "x");
  ASSERT_FALSE(noFolder);
  EXPECT_EQ(noFolder.error().stage, osfile::WriteError::Stage::Create);
}

TEST(XLSXReader, UntrustedInputsGetClearErrors) {
  TempDir dir;
  xlsx::Workbook wb;
  ASSERT_TRUE(wb.SetCellValue("Sheet1", "A1", Value(std::string(20000, 'x'))));
  // Valid bytes, which one case cuts in half. The directory of a zip archive stands at its end, so
  // the first half has none.
  const std::string good = wb.WriteToBuffer().value();

  // Three MiB of a single digit compress to very little, yet exceed the 1 MiB limit set by two of
  // the cases.
  const std::string zeros(3 << 20, '0');
  std::string forged = makeZip(minimalWorkbookParts("S", sheetXmlWithData("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>" +
                                                                           zeros + "</v></c></row>")));
  // The archive now claims 100 bytes for a part that inflates to over 3 MiB, so comparing the
  // stated size with the limit is not enough: the bytes have to be counted while inflating.
  forgeUncompressedSize(forged, "xl/worksheets/sheet1.xml", 100);
  std::string hugeWorkbookPart = makeZip(minimalWorkbookParts("S", sheetXmlWithData("")));
  // Here the content is tiny and the claim alone is too large: 100 MiB against 64 MiB for this
  // part, and for the sheet below nearly 4 GiB against 1 GiB.
  forgeUncompressedSize(hugeWorkbookPart, "xl/workbook.xml", 100u << 20);
  std::string hugeClaim = makeZip(minimalWorkbookParts("S", sheetXmlWithData("")));
  forgeUncompressedSize(hugeClaim, "xl/worksheets/sheet1.xml", 0xFFFFFFF0u);

  // Entities defined through other entities multiply: b stands for six copies of a. The expected
  // error concerns the declaration itself, not the size of the expanded text.
  const std::string entityDecl =
      R"(<?xml version="1.0"?><!DOCTYPE worksheet [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;">]>)"
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
      R"(<row r="1"><c r="A1" t="inlineStr"><is><t>&b;</t></is></c></row></sheetData></worksheet>)";
  std::string farCells;  // a few bytes per cell, thousands of empty cells before each
  // 300 rows that reach column XFD would need a grid of 300 * 16384 = 4915200 texts, from a few
  // kilobytes of input.
  for (int r = 1; r <= 300; ++r)
    farCells += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) + "\"><v>1</v></c></row>";
  auto badWorkbookXml = minimalWorkbookParts("S", sheetXmlWithData(""));
  badWorkbookXml[2].second = R"(<?xml version="1.0"?><!DOCTYPE workbook SYSTEM "file:///etc/passwd"><workbook/>)";

  struct Case {
    const char* name;
    std::string bytes;
    xlsx::ReadLimits limits;
    // True for faults in the archive or in the workbook part. A sheet is parsed when its rows are
    // asked for, so with a fault inside one Open still succeeds and GetRows fails.
    bool failsOnOpen;
    std::string expected;  // a part of the error text
  };
  const Case cases[] = {
      {"not a zip", "just some text, not a workbook", {}, true, "Not a zip archive"},
      {"empty file", "", {}, true, "Not a zip archive"},
      {"truncated zip", good.substr(0, good.size() / 2), {}, true, "Not a zip archive"},
      {"zip without workbook", makeZip({{"hello.txt", "hi"}}), {}, true, "not a workbook (no part xl/workbook.xml)"},
      {"document type in workbook part", makeZip(badWorkbookXml), {}, true,
       "parse xl/workbook.xml: document type declarations are not allowed"},
      {"entity declarations in a sheet", makeZip(minimalWorkbookParts("S", entityDecl)), {}, false,
       "parse xl/worksheets/sheet1.xml: document type declarations are not allowed"},
      {"malformed sheet XML", makeZip(minimalWorkbookParts("S", "<worksheet><sheetData><row>")), {}, false,
       "parse xl/worksheets/sheet1.xml: "},
      {"entry larger than the limit", makeZip(minimalWorkbookParts("S", sheetXmlWithData("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>" + zeros + "</v></c></row>"))),
       {.maxEntryBytes = 1 << 20}, false,
       "zip entry \"xl/worksheets/sheet1.xml\" inflates to more than 1048576 bytes, the limit for one workbook part"},
      {"entry that lies about its size", forged, {.maxEntryBytes = 1 << 20}, false,
       "zip entry \"xl/worksheets/sheet1.xml\" inflates to more than 1048576 bytes"},
      {"entry that claims gigabytes", hugeClaim, {}, false, "inflates to more than 1073741824 bytes"},
      {"sheet list that claims 100 MiB", hugeWorkbookPart, {}, true,
       "zip entry \"xl/workbook.xml\" inflates to more than 67108864 bytes"},
      {"far-away cells", makeZip(minimalWorkbookParts("S", sheetXmlWithData(farCells))),
       {}, false, "sheet \"S\" is too sparse"},
      {"cell outside its row", makeZip(minimalWorkbookParts("S", sheetXmlWithData(R"(<row r="2"><c r="A1"><v>1</v></c></row>)"))),
       {}, false, "cell \"A1\" is not in row 2"},
      {"bad row number", makeZip(minimalWorkbookParts("S", sheetXmlWithData(R"(<row r="0"><c><v>1</v></c></row>)"))),
       {}, false, "invalid row number \"0\""},
      {"missing shared string", makeZip(minimalWorkbookParts("S", sheetXmlWithData(R"(<row r="1"><c r="A1" t="s"><v>7</v></c></row>)"))),
       {}, false, "shared string \"7\" of cell \"A1\" does not exist"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("bad.xlsx");
    writeFile(path, c.bytes);
    auto rd = xlsx::Reader::Open(path, c.limits);
    if (c.failsOnOpen) {
      ASSERT_FALSE(rd) << c.name;
      EXPECT_NE(rd.error().text.find(c.expected), std::string::npos) << c.name << ": " << rd.error().text;
      continue;
    }
    ASSERT_TRUE(rd) << c.name << ": " << rd.error().text;
    auto rows = rd->GetRows("S");
    ASSERT_FALSE(rows) << c.name;
    EXPECT_NE(rows.error().text.find(c.expected), std::string::npos) << c.name << ": " << rows.error().text;
    // The sheet exists, so a fault in its content must not be reported as a missing sheet.
    EXPECT_EQ(rows.error().kind, xlsx::ErrorKind::Generic) << c.name;
  }
}

TEST(XLSXReader, ColumnTextJoinsOneColumnFromTheTop) {
  // ColumnText must give what joining each row's cell of GetRows gives,
  // whichever order the file lists its rows and cells in.
  struct Case {
    const char* name;
    std::string data;
    std::string colA, colB;
  };
  // In the first case _x007D_ is the escape for a closing brace, so the two cells of column A join
  // to {"a":1}. Numbers are joined as displayed: 1E-3 gives 0.001 and 2.50 gives 2.5, together
  // 0.0012.5.
  const std::vector<Case> cases = {
      {"rows in order, gaps, other columns", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>{"a":</t></is></c><c r="B1"><v>2</v></c></row>)"
                                               R"(<row r="4"><c r="A4" t="str"><v>1_x007D_</v></c></row>)",
       R"({"a":1})", "2"},
      {"rows out of order", R"(<row r="3"><c r="A3" t="str"><v>c</v></c></row><row r="1"><c r="A1" t="str"><v>a</v></c></row>)"
                            R"(<row r="2"><c r="B2" t="str"><v>x</v></c><c r="A2" t="str"><v>b</v></c></row>)",
       "abc", "x"},
      {"a cell given twice: the later one counts", R"(<row r="1"><c r="A1" t="str"><v>old</v></c><c r="A1" t="str"><v>new</v></c></row>)"
                                                   R"(<row r="2"><c r="A2" t="str"><v>!</v></c></row>)",
       "new!", ""},
      {"numbers as displayed", R"(<row r="1"><c r="A1"><v>1E-3</v></c></row><row r="2"><c r="A2"><v>2.50</v></c></row>)", "0.0012.5", ""},
      {"empty sheet", "", "", ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("col.xlsx");
    writeFile(path, makeZip(minimalWorkbookParts("S", sheetXmlWithData(c.data))));
    auto rd = xlsx::Reader::Open(path);
    ASSERT_TRUE(rd) << rd.error().text;
    auto a = rd->ColumnText("S", 1, 64);
    ASSERT_TRUE(a) << a.error().text;
    EXPECT_EQ(*a, c.colA);
    // The 64 passed above asks for spare room, so the caller can append that many bytes without a
    // new allocation.
    EXPECT_GE(a->capacity() - a->size(), 64u);
    EXPECT_EQ(rd->ColumnText("S", 2).value(), c.colB);
    std::string joined;
    const auto rows = rd->GetRows("S").value();
    for (const auto& row : rows)
      if (!row.empty()) joined += row[0];
    EXPECT_EQ(joined, c.colA);
  }
  TempDir other;
  const std::string path = other.file("bad.xlsx");
  writeFile(path, makeZip(minimalWorkbookParts("S", sheetXmlWithData(R"(<row r="1"><c r="B1" t="s"><v>7</v></c></row>)"))));
  auto rd = xlsx::Reader::Open(path);
  ASSERT_TRUE(rd);
  // A damaged cell fails the read even outside the column asked for.
  EXPECT_FALSE(rd->ColumnText("S", 1));
  EXPECT_EQ(rd->ColumnText("Nope", 1).error().kind, xlsx::ErrorKind::SheetNotFound);
}

TEST(XLSXReader, ReadsWhatOtherWritersWrite) {
  // Shared strings with rich-text runs and phonetic hints, cells without
  // references, prefixed element names, formula results, and a sheet found
  // through an absolute relationship target.
  auto parts = minimalWorkbookParts(
      "Other",
      R"(<?xml version="1.0"?><x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>)"
      R"(<x:row><x:c t="s"><x:v>0</x:v></x:c><x:c t="s"><x:v>1</x:v></x:c><x:c><x:f>1+1</x:f><x:v>2</x:v></x:c></x:row>)"
      R"(<x:row r="3"><x:c r="B3" t="b"><x:v>1</x:v></x:c><x:c r="D3" t="str"><x:v>formula text</x:v></x:c><x:c r="E3" s="1"/></x:row>)"
      R"(<x:row r="5"><x:c r="A5"><x:v>1E-3</x:v></x:c><x:c r="B5" t="e"><x:v>#DIV/0!</x:v></x:c></x:row>)"
      R"(</x:sheetData></x:worksheet>)");
  // Entry 3 of the parts holds the workbook's relationships. The leading slash makes the sheet's
  // target count from the root of the archive, while strings.xml is relative to the folder xl, so
  // that part is added below as xl/strings.xml. It is found through its relationship, as its name
  // is not the usual one.
  parts[3].second =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/sheet1.xml"/>)"
      R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="strings.xml"/></Relationships>)";
  parts.emplace_back("xl/strings.xml",
                     R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
                     R"(<si><t xml:space="preserve"> plain </t></si>)"
                     R"(<si><r><t>rich </t></r><r><rPr><b/></rPr><t>text</t></r><rPh><t>hint</t></rPh></si></sst>)");
  TempDir dir;
  const std::string path = dir.file("other.xlsx");
  writeFile(path, makeZip(parts));
  auto rd = xlsx::Reader::Open(path);
  ASSERT_TRUE(rd) << rd.error().text;
  // The first row and its cells carry no references and are placed by position, row 1 and A to C.
  // The formula cell yields its stored result 2. The phonetic hint is left out of the rich text,
  // and E3 has a style but no value, so row 3 ends at D3.
  EXPECT_EQ(rd->GetRows("Other").value(), (Grid{{" plain ", "rich text", "2"},
                                                {},
                                                {"", "TRUE", "", "formula text"},
                                                {},
                                                {"0.001", "#DIV/0!"}}));
  // There is no column E for the same reason, and C ends after its one value in row 1.
  EXPECT_EQ(rd->GetCols("Other").value(),
            (Grid{{" plain ", "", "", "", "0.001"}, {"rich text", "", "TRUE", "", "#DIV/0!"}, {"2"}, {"", "", "formula text"}}));
}
