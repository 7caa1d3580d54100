// The workbook layer against an independent implementation: openpyxl reads
// what we write, and we read what openpyxl writes.

#include <gtest/gtest.h>

#include "platform/xlsx/xlsx.hpp"
#include "support/python.hpp"
#include "support/temp_dir.hpp"

using testing_support::runPython;
using testing_support::TempDir;
using xlsx::Grid;
using xlsx::Value;

// The script prints the workbook as openpyxl sees it, and the whole output is compared as one
// string, so a cell that is missing, surplus or of another type changes the text.
TEST(XLSXInterop, OpenpyxlReadsWhatWeWrite) {
  TempDir dir;
  const std::string path = dir.file("ours.xlsx");
  xlsx::Workbook wb;
  // Each sheet is written before the next is added.
  ASSERT_TRUE(wb.NewSheet("Info"));
  ASSERT_TRUE(wb.SetCellValue("Info", "A1", Value("Heading")));
  // Row 1 is styled after its cell was written and row 3 before its cells are; both must come out
  // bold.
  ASSERT_TRUE(wb.SetRowStyle("Info", 1, 1, wb.NewStyle({.Bold = true}).value()));
  const Value row2[] = {Value("  blanks kept  "), Value("O\u2082 <&> \"q\""), Value("two\nlines\tand tab")};
  ASSERT_TRUE(wb.SetSheetRow("Info", "A2", row2));
  ASSERT_TRUE(wb.SetRowStyle("Info", 3, 3, wb.NewStyle({.Bold = true}).value()));
  const Value row3[] = {Value("bold after style"), Value(int64_t{7})};  // cells set after the row style
  ASSERT_TRUE(wb.SetSheetRow("Info", "A3", row3));
  ASSERT_TRUE(wb.SetColWidth("Info", "A", "A", 12.5));
  ASSERT_TRUE(wb.SetColWidth("Info", "C", "C", 255));
  ASSERT_TRUE(wb.NewSheet("OCRAve+PSRAve"));
  // Written from B2 on, so the empty Value() falls on I2. openpyxl reports None for it, the script
  // skips it, and the expected list goes from H2 straight to J2.
  const Value nums[] = {Value(0.1), Value(1e-7), Value(1e21), Value(int64_t{-42}), Value(1.0 / 3), Value(true),
                        Value(false), Value(), Value(123456.789)};
  ASSERT_TRUE(wb.SetSheetRow("OCRAve+PSRAve", "B2", nums));
  ASSERT_TRUE(wb.NewSheet("Profile"));
  ASSERT_TRUE(wb.SetCellValue("Profile", "A1", Value(std::string(5000, 'p'))));
  ASSERT_TRUE(wb.DeleteSheet("Sheet1"));
  xlsx::DocProps props;
  props.Creator = props.LastModifiedBy = "Quorvane Data Processor 2.37.0-beta";
  props.Description = "Individual Analysis File";
  props.Created = props.Modified = "2024-01-30T14:05:09Z";
  wb.SetDocProps(props);
  ASSERT_TRUE(wb.SaveAs(path));

  // repr shows line breaks and tabs as escapes, so a text stays on one output line. The line of a
  // cell that is not bold ends with a blank, because print puts one before the empty last
  // argument.
  const char* script = R"PY(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print("sheets", wb.sheetnames)
p = wb.properties
print("props", p.creator, "|", p.lastModifiedBy, "|", p.description, "|", p.created.isoformat(), "|",
      p.modified.isoformat(), "|", p.title, p.subject, p.keywords, p.category)
for ws in wb.worksheets:
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None:
                print(ws.title, c.coordinate, type(c.value).__name__, repr(c.value), "bold" if c.font.b else "")
info = wb["Info"]
print("widths", info.column_dimensions["A"].width, info.column_dimensions["C"].width)
)PY";
  auto r = runPython(dir, script, {path});
  ASSERT_EQ(r.status, 0) << r.out;
  // D2 is an int because 1e21 is stored as plain digits, without a point or an exponent. The times
  // appear without the Z, as isoformat prints them without a zone here.
  std::string expected =
      "sheets ['Info', 'OCRAve+PSRAve', 'Profile']\n"
      "props Quorvane Data Processor 2.37.0-beta | Quorvane Data Processor 2.37.0-beta | Individual Analysis File | "
      "2024-01-30T14:05:09 | 2024-01-30T14:05:09 | None None None None\n"
      "Info A1 str 'Heading' bold\n"
      "Info A2 str '  blanks kept  ' \n"
      "Info B2 str 'O\u2082 <&> \"q\"' \n"
      "Info C2 str 'two\\nlines\\tand tab' \n"
      "Info A3 str 'bold after style' bold\n"
      "Info B3 int 7 bold\n"
      "OCRAve+PSRAve B2 float 0.1 \n"
      "OCRAve+PSRAve C2 float 1e-07 \n"
      "OCRAve+PSRAve D2 int 1000000000000000000000 \n"
      "OCRAve+PSRAve E2 int -42 \n"
      "OCRAve+PSRAve F2 float 0.3333333333333333 \n"
      "OCRAve+PSRAve G2 bool True \n"
      "OCRAve+PSRAve H2 bool False \n"
      "OCRAve+PSRAve J2 float 123456.789 \n";
  expected += "Profile A1 str '";
  expected.append(5000, 'p');
  expected += "' \nwidths 12.5 255.0\n";
  EXPECT_EQ(r.out, expected);
}

TEST(XLSXInterop, WeReadWhatOpenpyxlWrites) {
  TempDir dir;
  const std::string path = dir.file("theirs.xlsx");
  const char* script = R"PY(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "First"
ws["A1"] = "shared"
ws["B1"] = 3.5
ws["C1"] = True
ws["A3"] = " spaced "
ws["B3"] = 1e-07
ws["C3"] = False
ws["E3"] = 12345678901234567890
ws["A4"] = "shared"
ws["B4"] = 0.1 + 0.2
second = wb.create_sheet("Second")
second["A1"] = "O\u2082 \u2264 <&>"
second["A2"] = -17
for i in range(1, 2001):
    second.cell(row=i + 2, column=2, value="row %d" % i)
wb.create_sheet("Empty")
wb.save(sys.argv[1])
)PY";
  // Debian's openpyxl writes text as inline strings; the shared-string path
  // is covered by the hand-made fixtures of xlsx_test.cpp.
  auto r = runPython(dir, script, {path});
  ASSERT_EQ(r.status, 0) << r.out;

  auto rd = xlsx::Reader::Open(path);
  ASSERT_TRUE(rd) << rd.error().text;
  EXPECT_EQ(rd->SheetNames(), (std::vector<std::string>{"First", "Second", "Empty"}));
  // Rows end at their last filled cell, so row 2 is empty and row 3 has an empty text for D3.
  // Numbers come as displayed text: 0.1 + 0.2 needs 17 digits and shows as 0.3, and the 20-digit
  // integer is rounded to 15 digits with an exponent.
  EXPECT_EQ(rd->GetRows("First").value(),
            (Grid{{"shared", "3.5", "TRUE"}, {}, {" spaced ", "0.0000001", "FALSE", "", "1.23456789012346e+19"},
                  {"shared", "0.3"}}));
  // Column D holds nothing but is listed as empty, since column E follows it; column C stops at
  // row 3, its last value.
  EXPECT_EQ(rd->GetCols("First").value(),
            (Grid{{"shared", "", " spaced ", "shared"}, {"3.5", "", "0.0000001", "0.3"}, {"TRUE", "", "FALSE"},
                  {}, {"", "", "1.23456789012346e+19"}}));
  auto second = rd->GetRows("Second");
  ASSERT_TRUE(second) << second.error().text;
  // The script's loop fills rows 3 to 2002, below the two cells in column A.
  ASSERT_EQ(second->size(), 2002u);
  EXPECT_EQ((*second)[0], std::vector<std::string>{"O\u2082 \u2264 <&>"});
  EXPECT_EQ((*second)[1], std::vector<std::string>{"-17"});
  EXPECT_EQ((*second)[2001], (std::vector<std::string>{"", "row 2000"}));
  // A sheet without cells is a success with no rows, whereas a name that does not exist is an
  // error.
  EXPECT_EQ(rd->GetRows("Empty").value(), Grid{});
  auto missing = rd->GetRows("Profile");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, xlsx::ErrorKind::SheetNotFound);
}

// A sheet far larger than the writer's deflate chunk is compressed as a
// stream behind a head written afterwards; an independent reader (which
// checks every part's checksum) must read every number back as the same
// double, with the widths in front of the rows.
TEST(XLSXInterop, LargeStreamedSheetReadsBackExactly) {
  TempDir dir;
  const std::string path = dir.file("large.xlsx");
  xlsx::Workbook wb;
  ASSERT_TRUE(wb.NewSheet("Big"));
  constexpr int kRows = 20000, kCols = 12;
  // Must not be zero, because the shifts and exclusive ors below would then give zero for ever.
  uint64_t state = 88172645463325252ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The shift leaves 53 bits, which a double holds exactly. Dividing by two to the power of 53
    // gives a value from 0 up to but not including 1, which is then spread over the range from
    // -1000 to 1000.
    return static_cast<double>(state >> 11) / 9007199254740992.0 * 2000 - 1000;
  };
  // Rounding makes a floating-point sum depend on the order of its terms, so adding row by row
  // here has to match the loop in the script.
  double sum = 0;
  std::vector<Value> row(kCols);
  for (int r = 1; r <= kRows; ++r) {
    for (auto& v : row) {
      const double x = next();
      sum += x;
      v = Value(x);
    }
    ASSERT_TRUE(wb.SetSheetRow("Big", "A" + std::to_string(r), row));
  }
  // Called after 20000 rows were added, although the widths precede the rows in the file, so the
  // writer cannot simply emit the parts in the order of the calls.
  ASSERT_TRUE(wb.SetColWidth("Big", "A", "B", 20));
  ASSERT_TRUE(wb.NewSheet("After"));  // completes "Big" while the workbook is still open
  ASSERT_TRUE(wb.SetCellValue("After", "A1", Value("tail")));
  ASSERT_TRUE(wb.DeleteSheet("Sheet1"));
  ASSERT_TRUE(wb.SaveAs(path));

  // The same sum, added in the same order from the values read back, shows
  // that every value came back as the same double.
  const char* script = R"PY(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], read_only=False)
ws = wb["Big"]
total = 0.0
n = 0
for row in ws.iter_rows(values_only=True):
    for v in row:
        total += v
        n += 1
print(n, repr(total), ws.column_dimensions["A"].width, wb["After"]["A1"].value)
)PY";
  auto r = testing_support::runPython(dir, script, {path});
  ASSERT_EQ(r.status, 0) << r.out;
  char want[64];
  std::snprintf(want, sizeof want, "%.17g", sum);
  // The count is 20000 * 12 = 240000, which shows that no cell is missing; tail comes from the
  // sheet added after the large one.
  EXPECT_EQ(r.out, std::to_string(kRows * kCols) + " " + std::string(want) + " 20.0 tail\n");

  auto rd = xlsx::Reader::Open(path);
  ASSERT_TRUE(rd) << rd.error().text;
  auto rows = rd->GetRows("Big");
  ASSERT_TRUE(rows) << rows.error().text;
  EXPECT_EQ(rows->size(), static_cast<std::size_t>(kRows));
}
