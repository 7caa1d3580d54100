/*
 * Feeds fixed CSV texts to the reader through a byte source and compares the fields, starting
 * lines and error strings that come out with literal values. The readAll helpers drive a reader to
 * its end or first error and gather the results in one struct. Tests of kept fields and of field
 * limits call Read themselves, because they inspect the record between calls. Table inputs are
 * replayed with small source steps, since results must not depend on how the bytes arrive.
 */
#include "platform/csv/reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Hands out the input in pieces of `step` bytes, so that every construct
// also meets a buffer boundary.
class ChunkSource : public io::Source {
 public:
  // The text is not copied, so it must outlive the source. A step of 0 would make read return 0,
  // the same as at the end of the data.
  ChunkSource(std::string_view data, std::size_t step) : data_(data), step_(step) {}
  std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override {
    const std::size_t k = std::min({n, step_, data_.size()});
    std::copy_n(data_.data(), k, buf);
    data_.remove_prefix(k);
    return k;
  }

 private:
  std::string_view data_;
  std::size_t step_;
};

// rows and lines grow together, one entry per record. After a failure, rows still holds the
// records read before it.
struct ReadAll {
  Rows rows;
  std::vector<int64_t> lines;
  std::string err;
};

ReadAll readAll(io::Source& src, csv::Options opts = {}) {
  csv::Reader r(src, opts);
  csv::Record rec;
  ReadAll out;
  while (true) {
    auto more = r.Read(rec);
    if (!more) {
      out.err = more.error();
      return out;
    }
    if (!*more) return out;
    // rec is reused by the next Read, so its fields are first copied into strings of their own.
    std::vector<std::string> row;
    for (std::size_t i = 0; i < rec.size(); ++i) row.emplace_back(rec[i]);
    out.rows.push_back(row);
    out.lines.push_back(rec.line());
  }
}

ReadAll readAll(std::string_view text, std::size_t step = csv::Reader::kBufferSize) {
  ChunkSource src(text, step);
  return readAll(src);
}

struct Case {
  const char* name;
  std::string input;
  Rows want;
};

// n empty fields but one.
std::vector<std::string> fieldsWith(std::size_t n, std::size_t at, const char* value) {
  std::vector<std::string> f(n);
  f[at] = value;
  return f;
}

const std::vector<Case>& records() {
  // In the wide rows, 30 commas before x make 31 fields with x at index 30, and 70 commas after q
  // make 71 with q at index 0.
  static const std::vector<Case> cases = {
      {"plain", "a,b,c\n1,2,3\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
      {"variable field counts", "1,2,3\n4\n5,6\n", {{"1", "2", "3"}, {"4"}, {"5", "6"}}},
      {"CR LF line ends", "a,b\r\nc\r\n", {{"a", "b"}, {"c"}}},
      {"blank lines are not records", "\n\r\na\n\n\r\nb\n\n", {{"a"}, {"b"}}},
      {"no final line end", "a,b", {{"a", "b"}}},
      {"final CR dropped at end of input", "a\r", {{"a"}}},
      {"lone CR is data", "a\rb,c\n", {{"a\rb", "c"}}},
      {"empty fields", ",\na,\n", {{"", ""}, {"a", ""}}},
      {"comma at end of input", "a,", {{"a", ""}}},
      {"quoted comma and doubled quotes", "\"x,y\",\"he said \"\"hi\"\"\"\n", {{"x,y", "he said \"hi\""}}},
      {"quoted line breaks", "\"l1\nl2\",z\n\"a\r\nb\"\n", {{"l1\nl2", "z"}, {"a\nb"}}},
      {"quoted empty field is a record", "\"\"\n", {{""}}},
      {"closing quote then CR LF or end", "\"q\"\r\n\"r\"", {{"q"}, {"r"}}},
      {"lone CR inside quotes", "\"a\rb\"\n", {{"a\rb"}}},
      {"spaces are kept", " a , b \n", {{" a ", " b "}}},
      {"wide rows", std::string(30, ',') + "x\n\"q\"" + std::string(70, ',') + "\n",
       {fieldsWith(31, 30, "x"), fieldsWith(71, 0, "q")}},
  };
  return cases;
}

TEST(CSVReader, Records) {
  for (const Case& c : records()) {
    // 4096 is longer than every input, while 1 splits each CR LF and doubled quote between two
    // reads.
    for (std::size_t step : {std::size_t{4096}, std::size_t{1}, std::size_t{3}}) {
      ReadAll got = readAll(c.input, step);
      EXPECT_EQ(got.err, "") << c.name << " step " << step;
      EXPECT_EQ(got.rows, c.want) << c.name << " step " << step;

      // Keeping only some fields: the others are passed over but counted.
      ChunkSource src(c.input, step);
      csv::Reader r(src);
      r.KeepOnly({0, 2});
      csv::Record rec;
      for (const auto& want : c.want) {
        ASSERT_TRUE(r.Read(rec).value()) << c.name;
        EXPECT_EQ(rec.size(), want.size()) << c.name;
        EXPECT_EQ(rec[0], want[0]) << c.name;
        EXPECT_FALSE(rec.has(1)) << c.name;
        // An index past the last field must read as empty, so one-field records go through the
        // same check.
        EXPECT_EQ(rec[2], want.size() > 2 ? want[2] : "") << c.name;
      }
      EXPECT_FALSE(r.Read(rec).value()) << c.name;
    }
  }
}

TEST(CSVReader, FormatErrorsNameLineAndColumn) {
  // Columns count from 1 and point at the offending quote, not the byte after it. An unclosed
  // field is reported where it opened, even if the input ends lines later.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ab\"c\n", "line 1, column 3: bare \" in unquoted field"},
      {"x\n\"ab\"c,d\n", "line 2, column 4: extraneous \" in quoted field"},
      {"\"a\"\rb\n", "line 1, column 3: extraneous \" in quoted field"},
      {"a\n\"a\nb\",x\"\n", "line 3, column 5: bare \" in unquoted field"},
      {"a,\"open\nmore\n", "line 1, column 3: quoted field not closed before the end of input"},
      {"a\r\nb,\"c\r", "line 2, column 3: quoted field not closed before the end of input"},
  };
  for (const auto& [input, want] : cases) {
    for (std::size_t step : {std::size_t{4096}, std::size_t{1}}) {
      ReadAll got = readAll(input, step);
      EXPECT_EQ(got.err, want) << input;
    }
  }
}

TEST(CSVReader, RecordsKnowTheirStartingLine) {
  ReadAll got = readAll("\n\"a\nb\",c\n\r\nd\n");
  ASSERT_EQ(got.err, "");
  EXPECT_EQ(got.lines, (std::vector<int64_t>{2, 5}));
}

TEST(CSVReader, ConstructsAcrossTheBufferBoundary) {
  // Put each tricky piece at every position around the 4096-byte boundary.
  const std::vector<std::pair<std::string, std::vector<std::string>>> pieces = {
      {"\"a\"\"b\",c\r\n", {"a\"b", "c"}},
      {"x\r\ny\n", {"x"}},
      {"\"p,q\"\n", {"p,q"}},
  };
  for (const auto& [piece, want] : pieces) {
    // The piece starts at offset pad + 1. At 4085 the ten-byte first piece fills offsets 4086 to
    // 4095, just before the boundary; at 4095 it starts right on it.
    for (std::size_t pad = 4085; pad <= 4100; ++pad) {
      const std::string input = std::string(pad, 'z') + "\n" + piece;
      ReadAll got = readAll(input);
      ASSERT_EQ(got.err, "") << pad;
      ASSERT_GE(got.rows.size(), 2u) << pad;
      EXPECT_EQ(got.rows[0][0].size(), pad);
      EXPECT_EQ(got.rows[1], want) << "pad " << pad << " piece " << piece;
    }
  }
}

TEST(CSVReader, KeepOnlyStoresTheListedFieldsAndCountsAll) {
  io::StringSource src("a,b,c,d\n\"e,\",f\n");
  csv::Reader r(src);
  r.KeepOnly({1, 3});
  csv::Record rec;
  ASSERT_TRUE(r.Read(rec).value());
  EXPECT_EQ(rec.size(), 4u);
  EXPECT_FALSE(rec.has(0));
  EXPECT_EQ(rec[0], "");
  EXPECT_EQ(rec[1], "b");
  EXPECT_EQ(rec[3], "d");
  ASSERT_TRUE(r.Read(rec).value());
  // The comma inside the quoted field must not split it, although that field is passed over;
  // otherwise f would not be at index 1.
  EXPECT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[1], "f");
  EXPECT_FALSE(rec.has(3));
  EXPECT_FALSE(r.Read(rec).value());
}

TEST(CSVReader, BoundsWhatOneRecordHolds) {
  csv::Options opts;
  opts.maxFieldBytes = 4;
  opts.maxRecordBytes = 200;
  {
    io::StringSource src("abcdefgh,xy\n");
    csv::Reader r(src, opts);
    csv::Record rec;
    ASSERT_TRUE(r.Read(rec).value());
    EXPECT_EQ(rec[0], "abcd");
    EXPECT_TRUE(rec.overlong(0));
    EXPECT_EQ(rec[1], "xy");
    EXPECT_FALSE(rec.overlong(1));
  }
  {
    // The second line is only 101 bytes long but has 101 empty fields, so the error shows that the
    // limit counts more than the bytes of text.
    const std::string wide = "x\n" + std::string(100, ',') + "\n";
    io::StringSource src(wide);
    ReadAll got = readAll(src, opts);
    EXPECT_EQ(got.err, "line 2: record larger than 200 bytes");
  }
}

TEST(CSVReader, ReadFailurePassesThrough) {
  struct Failing : io::Source {
    int calls = 0;
    std::expected<std::size_t, std::string> read(char* buf, std::size_t) override {
      // The first call delivers an unfinished record, so the failure arrives in the middle of it
      // and must not be taken for the end of input.
      if (calls++ == 0) {
        buf[0] = 'a';
        buf[1] = ',';
        return 2;
      }
      return std::unexpected(std::string("read x: Input/output error"));
    }
  } src;
  ReadAll got = readAll(src);
  EXPECT_EQ(got.err, "read x: Input/output error");
}

}  // namespace
