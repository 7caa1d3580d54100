#include "calc/load_lifetime.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <random>
#include <string>

namespace {

using calc::LifetimeChannels;

// One data row of n fields: the lifetime column of channel k (0-based field
// 11 + 7k) holds row + k / 10, every other field a word.
std::string dataRow(std::size_t n, int row) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ',';
    if (i >= 11 && (i - 11) % 7 == 0)
      s += std::to_string(row) + "." + std::to_string((i - 11) / 7);
    else
      s += "w";
  }
  return s + "\n";
}

const std::string kHeader = "Date,Index,Time\n";

// What a spreadsheet in a European locale saves: semicolons between values,
// commas as decimal separators.
std::string european(std::string line) {
  for (char& c : line) c = c == ',' ? ';' : c == '.' ? ',' : c;
  return line;
}

const std::string kExport = "export the file as CSV with commas between values and a point as decimal separator";

struct Read {
  std::optional<LifetimeChannels> channels;
  std::string err;
};

Read read(const std::string& text) {
  io::StringSource src(text);
  auto r = calc::ReadLifetimeCSV(src);
  if (!r) return {std::nullopt, r.error().text};
  return {std::move(*r), ""};
}

std::vector<std::size_t> lengths(const LifetimeChannels& c) {
  std::vector<std::size_t> out;
  for (const auto& ch : c) out.push_back(ch.size());
  return out;
}

TEST(ReadLifetimeCSV, ChannelCountFollowsTheFirstDataRow) {
  const struct {
    std::size_t fields;
    std::vector<std::size_t> want;  // empty: no channels
  } cases[] = {
      {61, {3, 3, 3, 3, 3, 3, 3, 3}}, {66, {3, 3, 3, 3, 3, 3, 3, 3}}, {67, {}},
      {19, {3, 3, 0, 0, 0, 0, 0, 0}}, {24, {3, 3, 0, 0, 0, 0, 0, 0}}, {25, {}},
      {12, {3, 0, 0, 0, 0, 0, 0, 0}}, {11, {}}, {4, {}}, {1, {}},
      // A row reaching a ninth lifetime column is read for channels 1 to 8.
      {68, {3, 3, 3, 3, 3, 3, 3, 3}}, {80, {3, 3, 3, 3, 3, 3, 3, 3}},
  };
  for (const auto& c : cases) {
    const std::string text = kHeader + dataRow(c.fields, 1) + dataRow(c.fields, 2) + dataRow(c.fields, 3);
    Read r = read(text);
    if (c.want.empty()) {
      // The first data row is too short, and so is every row like it.
      EXPECT_EQ(r.err.rfind("no data rows: row 2 has " + std::to_string(c.fields) + " field", 0), 0u) << r.err;
      EXPECT_FALSE(r.channels) << c.fields;
      continue;
    }
    ASSERT_EQ(r.err, "") << c.fields;
    ASSERT_TRUE(r.channels) << c.fields;
    EXPECT_EQ(lengths(*r.channels), c.want) << c.fields;
    EXPECT_FALSE(r.channels->isNull());
    for (const auto& ch : *r.channels) EXPECT_FALSE(ch.isNull());  // empty channels encode as []
  }
}

TEST(ReadLifetimeCSV, ValuesAreTheLifetimeColumns) {
  // A footer after the data: a short row, then rows that are not data.
  std::string footer = dataRow(61, 11);
  footer.replace(footer.find("11.0"), 4, "mean");
  // A line of the preamble read with semicolons has "Index" second: the header
  // with commas still follows.
  const std::string text = "Instrument export\nRun;Index;2\n\n" + kHeader + dataRow(61, 7) + "\r\n" + dataRow(70, 8) +
                           dataRow(40, 9) + footer + "Operator,someone\n";
  Read r = read(text);
  ASSERT_EQ(r.err, "");
  ASSERT_TRUE(r.channels);
  ASSERT_EQ(r.channels->size(), 8u);
  // The 40-field row ends the reading.
  EXPECT_EQ((*r.channels)[0], (json::List<double>{7.0, 8.0}));
  EXPECT_EQ((*r.channels)[7], (json::List<double>{7.7, 8.7}));
}

TEST(ReadLifetimeCSV, NoDataOrDataAfterAShortRowIsAnError) {
  // A damaged row in the middle must not load as a shorter recording, and a
  // file without data must not load at all.
  const std::string kExpected =
      "expected the lifetimes of channels 1 to 8 in columns 12, 19, 26, 33, 40, 47, 54 and 61, separated by commas";
  std::string notData = dataRow(61, 4);
  notData.replace(notData.find("4.3"), 3, "n/a");  // enough fields, but channel 4 is no number
  std::string semicolons = "Date;Index;Time\n";
  const struct {
    const char* name;
    std::string text;
    std::string err;
  } cases[] = {
      {"a short row in the middle", "a\n" + kHeader + dataRow(61, 1) + dataRow(61, 2) + dataRow(40, 3) + dataRow(61, 4),
       "row 5: 40 fields, too few for the lifetime of channel 8, but data rows follow it"},
      {"data two rows after it", kHeader + dataRow(61, 1) + dataRow(12, 2) + "note\n" + dataRow(66, 4),
       "row 3: 12 fields, too few for the lifetime of channel 8, but data rows follow it"},
      {"a short first data row", kHeader + dataRow(18, 1) + dataRow(61, 2),
       "row 2: 18 fields, too few for the lifetime of channel 2, but data rows follow it"},
      {"a units row under the header", kHeader + "min,,s\n" + dataRow(61, 2),
       "row 2: 3 fields, too few for the lifetime of channel 1, but data rows follow it"},
      {"header only", kHeader, "no data rows after the \"Index\" header in row 1: " + kExpected},
      {"header and blank lines", "x\n" + kHeader + "\n\n", "no data rows after the \"Index\" header in row 2: " + kExpected},
      {"a first data row too short", kHeader + dataRow(25, 1),
       "no data rows: row 2 has 25 fields, too few for the lifetime of channel 3; " + kExpected},
      {"semicolons after the header", kHeader + "1;2;3;4;5;6\n",
       "no data rows: row 2 has 1 field, too few for the lifetime of channel 1; " + kExpected +
           "; row 2 has semicolons between values: " + kExport},
      {"semicolons and decimal commas after the header", kHeader + european(dataRow(61, 1)),
       "no data rows: row 2 has 9 fields, too few for the lifetime of channel 1; " + kExpected +
           "; row 2 has semicolons between values and decimal commas: " + kExport},
      {"an export saved with semicolons", "Run;1\n" + semicolons + european(dataRow(61, 1)) + european(dataRow(61, 2)),
       "no \"Index\" found in column 2; row 2 has \"Index\" in column 2, with semicolons between values: " + kExport},
      // Semicolons elsewhere are no reason to refuse a file: no word of them.
      {"a row with semicolons followed by data", kHeader + "1;2;3\n" + dataRow(61, 2),
       "row 2: 1 field, too few for the lifetime of channel 1, but data rows follow it"},
      {"semicolons without an \"Index\" header", "Date;index;Time\n" + european(dataRow(61, 1)),
       "no \"Index\" found in column 2"},
      {"rows that are not data after a short one", kHeader + dataRow(60, 1) + notData,
       "no data rows: row 2 has 60 fields, too few for the lifetime of channel 8; " + kExpected},
  };
  for (const auto& c : cases) {
    Read r = read(c.text);
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_FALSE(r.channels) << c.name;
  }
}

TEST(ReadLifetimeCSV, ListsAreSizedByWhatWasRead) {
  // The lists are reserved from the file's size; a file whose data stop
  // early (a short row, then a megabyte of anything) keeps no large reserve.
  std::string text = kHeader + dataRow(61, 1) + dataRow(61, 2) + dataRow(12, 3);
  for (int i = 0; i < 20000; ++i) text += "free text, " + std::to_string(i) + "\n";
  Read r = read(text);
  ASSERT_EQ(r.err, "");
  ASSERT_TRUE(r.channels);
  EXPECT_EQ((*r.channels)[0].size(), 2u);
  EXPECT_LE((*r.channels)[0].capacity(), 1000u);

  std::string full = kHeader;
  for (int i = 0; i < 3000; ++i) full += dataRow(61, 1000 + i);  // rows of one length
  r = read(full);
  ASSERT_TRUE(r.channels);
  EXPECT_EQ((*r.channels)[7].size(), 3000u);
  EXPECT_LE((*r.channels)[7].capacity(), 3010u);  // sized once, not doubled
}

// The row with its first occurrence of `from` replaced by `to`.
std::string withValue(std::string row, const std::string& from, const std::string& to) {
  return row.replace(row.find(from), from.size(), to);
}

TEST(ReadLifetimeCSV, Errors) {
  const std::string row61 = dataRow(61, 1);
  std::string badSecondRow = dataRow(61, 2);
  badSecondRow.replace(badSecondRow.find("2.1"), 3, "2.1x");  // channel 2 not a number
  std::string emptyLifetime = dataRow(61, 2);
  emptyLifetime.replace(emptyLifetime.find("2.0"), 3, "");

  const std::pair<std::string, std::string> cases[] = {
      {"", "no \"Index\" found in column 2"},
      {"Date,index\n" + row61, "no \"Index\" found in column 2"},
      {"Date, Index\n" + row61, "no \"Index\" found in column 2"},
      {"Index,Date\n" + row61, "no \"Index\" found in column 2"},
      // Three lines of preamble, the header on line 4, the second data row bad in channel 2.
      {"a\nb\nc\n" + kHeader + row61 + badSecondRow, "row 6, column 19: value is not numeric"},
      // Blank lines are not rows.
      {"a\n\n\nb\n" + kHeader + row61 + badSecondRow, "row 5, column 19: value is not numeric"},
      {kHeader + emptyLifetime, "row 2, column 12: value is not numeric"},
      // Quoted decimal commas: the value is named with the way out.
      {kHeader + withValue(dataRow(61, 1), "1.2", "\"0,939\""),
       "row 2, column 26: value is not numeric; \"0,939\" has a decimal comma: " + kExport},
      {kHeader + row61 + withValue(dataRow(61, 2), "2.0", "\"-1,5\""),
       "row 3, column 12: value is not numeric; \"-1,5\" has a decimal comma: " + kExport},
      {kHeader + withValue(dataRow(61, 1), "1.2", "\"1,5e-3\""),
       "row 2, column 26: value is not numeric; \"1,5e-3\" has a decimal comma: " + kExport},
      // Not numbers with a comma in place of the point.
      {kHeader + withValue(dataRow(61, 1), "1.2", "\"1,5,0\""), "row 2, column 26: value is not numeric"},
      {kHeader + withValue(dataRow(61, 1), "1.2", "\"1,\""), "row 2, column 26: value is not numeric"},
      {kHeader + withValue(dataRow(61, 1), "1.2", "\"a,5\""), "row 2, column 26: value is not numeric"},
      {kHeader + withValue(dataRow(61, 1), "1.2", "\"1,5e999\""), "row 2, column 26: value is not numeric"},
      {"a,\"b\nc\n", "line 1, column 3: quoted field not closed before the end of input"},
      {"a,b\"c\n" + kHeader, "line 1, column 4: bare \" in unquoted field"},
      {kHeader + row61 + "x,\"y\"z\n", "line 3, column 5: extraneous \" in quoted field"},
  };
  for (const auto& [text, want] : cases) {
    Read r = read(text);
    EXPECT_EQ(r.err, want) << text.substr(0, 40);
    EXPECT_FALSE(r.channels);
  }
}

TEST(ReadLifetimeCSV, NumberForms) {
  // Finite numbers in the usual forms are read; NaN and infinities are not:
  // stored in the profile they would make every later reply and save fail.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"12.5", 12.5},     {"-0.25", -0.25}, {"+3", 3},         {".5", 0.5},         {"5.", 5},
      {"1e3", 1000},      {"007", 7},       {"1_000", 1000},   {"0x1p-2", 0.25},    {"\"2.5\"", 2.5},
      {"NaN", {}},        {"nan", {}},      {"Inf", {}},       {"-infinity", {}},   {"+Inf", {}},
      {"1e400", {}},      {"", {}},         {" 1", {}},        {"1 ", {}},          {"1.5.", {}},
      {"0x1p", {}},       {"1__0", {}},     {"abc", {}},
  };
  for (const auto& [value, want] : cases) {
    std::string row = dataRow(12, 1);
    row.replace(row.find("1.0"), 3, value);
    Read r = read(kHeader + row);
    if (want) {
      ASSERT_EQ(r.err, "") << value;
      ASSERT_TRUE(r.channels) << value;
      EXPECT_EQ((*r.channels)[0][0], *want) << value;
    } else {
      EXPECT_EQ(r.err, "row 2, column 12: value is not numeric") << value;
    }
  }
}

TEST(ReadLifetimeCSV, BinaryGarbage) {
  std::mt19937 gen(42);
  std::string noise;
  for (int i = 0; i < 200000; ++i) {
    char c = static_cast<char>(gen() & 0xFF);
    noise.push_back(c == '"' ? '\0' : c);
  }
  EXPECT_EQ(read(noise).err, "no \"Index\" found in column 2");
  noise[1234] = '"';
  const std::string err = read(noise).err;
  EXPECT_EQ(err.rfind("line ", 0), 0u) << err;
}

// Streams a file with one line of about 100 MB, made on the fly.
class LongLineSource : public io::Source {
 public:
  LongLineSource(std::string head, std::size_t lineBytes, std::string tail)
      : head_(std::move(head)), left_(lineBytes), tail_(std::move(tail)) {}
  std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override {
    std::size_t k = 0;
    while (k < n && at_ < head_.size()) buf[k++] = head_[at_++];
    while (k < n && left_ > 0) {
      buf[k++] = (left_ % 16 == 0) ? ',' : '9';
      --left_;
    }
    while (k < n && tailAt_ < tail_.size()) buf[k++] = tail_[tailAt_++];
    return k;
  }

 private:
  std::string head_;
  std::size_t at_ = 0;
  std::size_t left_;
  std::string tail_;
  std::size_t tailAt_ = 0;
};

long peakRSSKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(ReadLifetimeCSV, AHundredMegabyteLineIsStreamed) {
  const std::size_t kLine = 100u << 20;
  const long before = peakRSSKiB();
  {
    // In the preamble: skipped like any other record before the header.
    LongLineSource src("", kLine, "\n" + kHeader + dataRow(61, 1));
    auto r = calc::ReadLifetimeCSV(src);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ((*r)[0], (json::List<double>{1.0}));
  }
  {
    // As the header's only data row: its lifetime columns are numbers, so it loads.
    LongLineSource src(kHeader, kLine, "\n");
    auto r = calc::ReadLifetimeCSV(src);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ((*r)[0].size(), 1u);
  }
  {
    // A lifetime field of 100 MB.
    LongLineSource src(kHeader + "a,b,c,d,e,f,g,h,i,j,k,", kLine, "\n");
    auto r = calc::ReadLifetimeCSV(src);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "row 2, column 12: value is not numeric");
  }
  {
    LongLineSource src("", kLine, "\n");
    auto r = calc::ReadLifetimeCSV(src);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "no \"Index\" found in column 2");
  }
  // Nothing near the size of the line was ever held.
  EXPECT_LT(peakRSSKiB() - before, 20 * 1024);
}

}  // namespace
