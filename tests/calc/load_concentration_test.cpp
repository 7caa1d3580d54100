/*
 * Feeds CSV text to the concentration reader and compares the outcome with the expected times and
 * channels or with the exact error message. Texts go in through an in-memory source, and
 * successful results are compared as JSON so that missing values stay visible. Together the tests
 * fix one distinction: a row that does not look like data ends the reading if no data row follows,
 * but is an error if one does or if nothing was read at all. A row that does look like data must
 * have only numeric or empty concentrations.
 */
#include <gtest/gtest.h>

#include "calc/load_concentration.hpp"
#include "platform/io/source.hpp"
#include "platform/json/encode.hpp"

namespace {

common::Result<calc::ConcentrationFile> read(const std::string& text) {
  io::StringSource src(text);
  return calc::ReadConcentrationCSV(src);
}

// Shared ending of the messages about semicolons and decimal commas. It must match the reader's
// wording exactly, since errors are compared as whole strings.
const std::string kExport = "export the file as CSV with commas between values and a point as decimal separator";

// Gives the times, a space, then the channels. In JSON a missing value is null and a channel
// without any value is [], two cases the tests need to tell apart.
std::string enc(const calc::ConcentrationFile& f) {
  return json::Marshal(f.Times).value() + " " + json::Marshal(f.Channels).value();
}

TEST(ReadConcentrationCSV, TimesChannelsAndMissingValues) {
  // The header is skipped, as are the blank line and everything past column 9. "+10" reads as 10,
  // "2e0" as 2 and ".25" as 0.25; C2 and C4 are empty in every row and so become [].
  auto r = read(
      "Time,C1,C2,C3,C4,C5,C6,C7,C8,Note\r\n"
      "0,1.5,,3,,5,6,7,8,ignored\r\n"
      "\r\n"
      "+10,2e0,,\"3.5\",,-5,6,7,8\r\n"
      "20,.25,,4,,5,6,7,8,x,y,z\r\n");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(enc(*r),
            "[0,10,20] [[1.5,2,0.25],[],[3,3.5,4],[],[5,-5,5],[6,6,6],[7,7,7],[8,8,8]]");
  // A channel with a value somewhere keeps its missing ones.
  r = read("h\n0,,1,1,1,1,1,1,1\n5,2,1,1,1,1,1,1,1\n");
  ASSERT_TRUE(r.has_value());
  // The null keeps the list aligned with the times: 2 is at index 1, as is its time, 5.
  EXPECT_EQ(json::Marshal(r->Channels[0]).value(), "[null,2]");
}

TEST(ReadConcentrationCSV, RowsAfterTheDataEndItQuietly) {
  // What follows the data (a note, a summary) is the user's own, as long as
  // no data row comes after it.
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  };
  // Each text has one good row at time 0, which alone must survive. A data row needs nine fields
  // and a whole-number time: the first case has eight fields, "12.5" and "mean" fail on the time.
  // The stray quote in the last case would be an error within the data, but comes after "note" has
  // ended it.
  const Case cases[] = {
      {"a row of eight fields", "h\n0,1,1,1,1,1,1,1,1\n5,1,1,1,1,1,1,1\n", "[0] [[1],[1],[1],[1],[1],[1],[1],[1]]"},
      {"a time that is not an integer", "h\n0,1,1,1,1,1,1,1,1\n12.5,1,1,1,1,1,1,1,1\n",
       "[0] [[1],[1],[1],[1],[1],[1],[1],[1]]"},
      {"a summary after the data", "h\n0,1,1,1,1,1,1,1,1\n\nmean,x,x,x,x,x,x,x,x\nnote\nsd,1,1,1,1,1,1,1,1\n",
       "[0] [[1],[1],[1],[1],[1],[1],[1],[1]]"},
      {"something unreadable after the data", "h\n0,1,1,1,1,1,1,1,1\nnote\n5,1\"x,1,1,1,1,1,1,1\n",
       "[0] [[1],[1],[1],[1],[1],[1],[1],[1]]"},
  };
  for (const auto& c : cases) {
    // Adds the case name to failures below. A failed ASSERT_TRUE ends the whole test, so later
    // cases are then not run.
    SCOPED_TRACE(c.name);
    auto r = read(c.text);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(enc(*r), c.want);
  }
}

TEST(ReadConcentrationCSV, LostOrMissingDataIsAnError) {
  // A damaged row in the middle, or a file that yields no data at all (what a
  // wrong export, separator or encoding gives), must not load as less data.
  const std::string kExpected =
      "expected whole-number collection times in column 1 and concentrations in columns 2 to 9, separated by "
      "commas";
  std::string utf16 = "\xff\xfe";
  // Puts a zero byte after each character, as UTF-16 little endian does for ASCII; the two bytes
  // above are its byte order mark. Split at the newline byte, the second row starts with the zero
  // byte left over from that newline, hence the time "\x000\x00" in the expected message.
  for (char c : std::string("Time,C1,C2,C3,C4,C5,C6,C7,C8\n0,1,1,1,1,1,1,1,1\n")) utf16 += std::string{c, '\0'};
  struct Case {
    const char* name;
    // A std::string rather than a const char*, because the UTF-16 text contains zero bytes that
    // would cut a C string short.
    std::string text;
    std::string err;
  };
  // Field count is checked before the time, which decides the message for semicolon files.
  // "0;1,5;2;2" splits at its one comma into 2 fields, too few. With a decimal comma in all eight
  // values there are 9 fields, so the row fails on its time, "0;1".
  const Case cases[] = {
      {"a short row in the middle", "h\n0,1,1,1,1,1,1,1,1\n5,1,1,1\n10,1,1,1,1,1,1,1,1\n",
       "row 3: 4 fields, too few for a collection time and eight concentrations, but data rows follow it"},
      {"a time with a fraction in the middle", "h\n0,1,1,1,1,1,1,1,1\n12.5,1,1,1,1,1,1,1,1\n\n\n20,1,1,1,1,1,1,1,1\n",
       "row 3: the collection time \"12.5\" is not a whole number, but data rows follow it"},
      {"a second header row", "h\nmin,ng/mL,,,,,,,\n0,1,1,1,1,1,1,1,1\n",
       "row 2: the collection time \"min\" is not a whole number, but data rows follow it"},
      {"header only", "t,1,2,3,4,5,6,7,8\n", "no data rows after the header row: " + kExpected},
      {"semicolons", "Time;C1;C2;C3;C4;C5;C6;C7;C8\n0;1,5;2;2;2;2;2;2;2\n",
       "no data rows: in row 2, 2 fields, too few for a collection time and eight concentrations; " + kExpected +
           "; row 2 has semicolons between values and decimal commas: " + kExport},
      {"semicolons and whole numbers", "Time;C1;C2;C3;C4;C5;C6;C7;C8\n0;1;2;3;4;5;6;7;8\n",
       "no data rows: in row 2, 1 field, too few for a collection time and eight concentrations; " + kExpected +
           "; row 2 has semicolons between values: " + kExport},
      {"semicolons and a decimal comma in every value", "h\n0;1,5;2,5;3,5;4,5;5,5;6,5;7,5;8,5\n5;1,5;2,5;3,5;4,5;5,5;6,5;7,5;8,5\n",
       "no data rows: in row 2, the collection time \"0;1\" is not a whole number; " + kExpected +
           "; row 2 has semicolons between values and decimal commas: " + kExport},
      // A row with semicolons among rows with commas is a damaged row, not a
      // file saved with semicolons.
      {"a row with semicolons in the middle", "h\n0,1,1,1,1,1,1,1,1\n5;1;1;1;1;1;1;1;1\n10,1,1,1,1,1,1,1,1\n",
       "row 3: 1 field, too few for a collection time and eight concentrations, but data rows follow it"},
      {"UTF-16", utf16,
       "no data rows: in row 2, the collection time \"\\x000\\x00\" is not a whole number; " + kExpected},
      {"a lifetime export", "Run,1\nDate,Index,Time,a,b,c,d,e,f,g,h,Lifetime\n12/17,1,0,a,b,c,d,e,f,g,h,25.1\n",
       "no data rows: in row 2, the collection time \"Date\" is not a whole number; " + kExpected},
      {"no value in any channel", "h\n0,,,,,,,,\n5,,,,,,,,\n",
       "no concentrations: rows 2 to 3 have collection times but every value in columns 2 to 9 is empty"},
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text, c.err) << c.name;
  }
}

// Here the rows have nine fields and a whole-number time, so a bad value is an error even in the
// last row, not a quiet end of the data.
TEST(ReadConcentrationCSV, Errors) {
  struct Case {
    std::string text;
    std::string err;
  };
  // Columns count from 1 with the time as the first, so the third concentration is column 4. The
  // decimal comma hint appears for "1,5" and "-1,5" but not for "1,5,5", ",5" or "n,5".
  const Case cases[] = {
      {"", "file is empty"},
      // Quoted decimal commas: the value is named with the way out.
      {"h\n0,1,1,\"1,5\",1,1,1,1,1\n", R"(row 2, column 4: value ("1,5") is not numeric; "1,5" has a decimal comma: )" + kExport},
      {"h\n0,\"0,939\",1,1,1,1,1,1,1\n", R"(row 2, column 2: value ("0,939") is not numeric; "0,939" has a decimal comma: )" + kExport},
      {"h\n0,1,1,1,1,1,1,1,1\n5,1,1,1,1,1,1,1,\"-1,5\"\n",
       R"(row 3, column 9: value ("-1,5") is not numeric; "-1,5" has a decimal comma: )" + kExport},
      // Commas that are no decimal separator.
      {"h\n0,1,\"1,5,5\",1,1,1,1,1,1\n", R"(row 2, column 3: value ("1,5,5") is not numeric)"},
      {"h\n0,1,\",5\",1,1,1,1,1,1\n", R"(row 2, column 3: value (",5") is not numeric)"},
      {"h\n0,1,\"n,5\",1,1,1,1,1,1\n", R"(row 2, column 3: value ("n,5") is not numeric)"},
      {"h\n0,1,1,1,1,1,1,1,1\n5,1,1,1,1,1,1,1, 2\n", R"(row 3, column 9: value (" 2") is not numeric)"},
      // Non-finite values could never be written back out, so they are refused.
      {"h\n0,NaN,1,1,1,1,1,1,1\n", R"(row 2, column 2: value ("NaN") is not numeric)"},
      {"h\n0,1,-Inf,1,1,1,1,1,1\n", R"(row 2, column 3: value ("-Inf") is not numeric)"},
      {"h\n0,1,1e999,1,1,1,1,1,1\n", R"(row 2, column 3: value ("1e999") is not numeric)"},
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().text, c.err);
  }
  auto bad = read("h\n0,1\"x,1,1,1,1,1,1,1\n");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().text.find("line 2"), std::string::npos) << bad.error().text;
}

}  // namespace
