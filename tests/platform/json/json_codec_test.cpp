/*
 * Decodes JSON text onto records and encodes records back to text, comparing both with expected
 * values. Several decoding tests start from stored(), a record with a value in each member, so
 * that keeping, clearing and overwriting can be told apart; the table test then passes the result
 * through encode() and compares text. QDP_JSON_FIELDS binds keys to members, and the key order in
 * the expected strings follows those lists. Encoding tests call the number and string writers
 * directly or marshal a whole record. Two tests draw input from generators with constant seeds, so
 * a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "platform/json/decode.hpp"
#include "platform/json/encode.hpp"
#include "prof/profile.hpp"

namespace codec_test {

struct Inner {
  std::string Name;
  int64_t Count = 0;
  bool operator==(const Inner&) const = default;
};
QDP_JSON_FIELDS(Inner, QDP_F("name", Name), QDP_F("count", Count))

struct Rec {
  std::string Text;
  int64_t Int = 0;
  // Narrower than Int, so that 2147483648, one above the largest int32_t, tests the range check
  // for this width.
  int32_t Small = 0;
  double Real = 0;
  bool Flag = false;
  json::List<int64_t> Ints;
  json::List<Inner> Items;
  // An array in the input that is too short resets the elements it leaves out, one that is too
  // long has its surplus dropped, and null leaves the pair as it was.
  std::array<Inner, 2> Pair{};
  std::optional<Inner> Opt;
  json::List<std::optional<double>> Maybe;
  Inner Nested;
  bool operator==(const Rec&) const = default;
};
QDP_JSON_FIELDS(Rec, QDP_F("text", Text), QDP_F("int", Int), QDP_F("small", Small),
                QDP_F("real", Real), QDP_F("flag", Flag), QDP_F("ints", Ints), QDP_F("items", Items),
                QDP_F("pair", Pair), QDP_F("opt", Opt), QDP_F("maybe", Maybe),
                QDP_F("nested", Nested))

struct SetReq {
  json::Ref<Inner> In;
};
QDP_JSON_FIELDS(SetReq, QDP_F("in", In))

}  // namespace codec_test

namespace {

using codec_test::Inner;
using codec_test::Rec;

// No member equals its default, so a value that decoding resets by mistake shows up. A second call
// gives the tests an untouched record to compare with.
Rec stored() {
  Rec r;
  r.Text = "old";
  r.Int = 7;
  r.Small = 3;
  r.Real = 1.5;
  r.Flag = true;
  r.Ints = std::vector<int64_t>{1, 2, 3};
  r.Items = std::vector<Inner>{{"a", 1}, {"b", 2}};
  r.Pair = {Inner{"p", 1}, Inner{"q", 2}};
  r.Opt = Inner{"o", 9};
  r.Maybe = std::vector<std::optional<double>>{1.0, std::nullopt};
  r.Nested = {"n", 5};
  return r;
}

// A failed encoding is reported here and gives an empty string, which then fails the caller's
// comparison as well. The error is streamed only when the expectation fails, so error() is not
// called on a success.
std::string encode(const Rec& r) {
  auto s = json::Marshal(r);
  EXPECT_TRUE(s.has_value()) << s.error();
  return s.value_or("");
}

// Each case decodes `input` onto the stored record and compares the encoding
// of the result, and the error if one is expected.
struct DecodeCase {
  const char* name;
  const char* input;
  const char* expected;  // encoding after decoding
  // When several values have the wrong type, this names the first one in document order.
  const char* error;     // substring of the error, or nullptr
};

// The items case shows the merge: the stored elements are a/1 and b/2, and the input with count
// 10, name x and name c gives a/10, x/2 and c/0, since the third has no held element to start
// from. In the case-folding input both TEXT and Text match the key text, and the later one wins.
const DecodeCase kDecodeCases[] = {
    {"absent keys keep stored values", R"({"text":"new"})",
     R"({"text":"new","int":7,"small":3,"real":1.5,"flag":true,"ints":[1,2,3],"items":[{"name":"a","count":1},{"name":"b","count":2}],"pair":[{"name":"p","count":1},{"name":"q","count":2}],"opt":{"name":"o","count":9},"maybe":[1,null],"nested":{"name":"n","count":5}})",
     nullptr},
    {"null keeps scalars and clears lists and optionals",
     R"({"text":null,"int":null,"real":null,"flag":null,"ints":null,"items":null,"opt":null,"pair":null,"nested":null})",
     R"({"text":"old","int":7,"small":3,"real":1.5,"flag":true,"ints":null,"items":null,"pair":[{"name":"p","count":1},{"name":"q","count":2}],"opt":null,"maybe":[1,null],"nested":{"name":"n","count":5}})",
     nullptr},
    {"list elements decode onto held elements; new ones start empty",
     R"({"items":[{"count":10},{"name":"x"},{"name":"c"}]})",
     R"({"text":"old","int":7,"small":3,"real":1.5,"flag":true,"ints":[1,2,3],"items":[{"name":"a","count":10},{"name":"x","count":2},{"name":"c","count":0}],"pair":[{"name":"p","count":1},{"name":"q","count":2}],"opt":{"name":"o","count":9},"maybe":[1,null],"nested":{"name":"n","count":5}})",
     nullptr},
    {"a shorter array truncates, an empty one is present and empty", R"({"ints":[9],"items":[]})",
     R"({"text":"old","int":7,"small":3,"real":1.5,"flag":true,"ints":[9],"items":[],"pair":[{"name":"p","count":1},{"name":"q","count":2}],"opt":{"name":"o","count":9},"maybe":[1,null],"nested":{"name":"n","count":5}})",
     nullptr},
    {"fixed array merges given elements, clears the rest, ignores surplus",
     R"({"pair":[{"count":4}]})",
     R"({"text":"old","int":7,"small":3,"real":1.5,"flag":true,"ints":[1,2,3],"items":[{"name":"a","count":1},{"name":"b","count":2}],"pair":[{"name":"p","count":4},{"name":"","count":0}],"opt":{"name":"o","count":9},"maybe":[1,null],"nested":{"name":"n","count":5}})",
     nullptr},
    {"surplus fixed-array elements are ignored", R"({"pair":[{},{},{"name":"z"}]})",
     R"({"text":"old","int":7,"small":3,"real":1.5,"flag":true,"ints":[1,2,3],"items":[{"name":"a","count":1},{"name":"b","count":2}],"pair":[{"name":"p","count":1},{"name":"q","count":2}],"opt":{"name":"o","count":9},"maybe":[1,null],"nested":{"name":"n","count":5}})",
     nullptr},
    {"optional values in a list: null is missing", R"({"maybe":[null,2.5,null]})",
     R"({"text":"old","int":7,"small":3,"real":1.5,"flag":true,"ints":[1,2,3],"items":[{"name":"a","count":1},{"name":"b","count":2}],"pair":[{"name":"p","count":1},{"name":"q","count":2}],"opt":{"name":"o","count":9},"maybe":[null,2.5,null],"nested":{"name":"n","count":5}})",
     nullptr},
    {"keys match case-insensitively, exact match first, Kelvin sign folds to k",
     R"({"TEXT":"upper","Text":"mixed","nEsTeD":{"NAME":"m","\u212aey":1}})",
     R"({"text":"mixed","int":7,"small":3,"real":1.5,"flag":true,"ints":[1,2,3],"items":[{"name":"a","count":1},{"name":"b","count":2}],"pair":[{"name":"p","count":1},{"name":"q","count":2}],"opt":{"name":"o","count":9},"maybe":[1,null],"nested":{"name":"m","count":5}})",
     nullptr},
    {"duplicates apply in document order", R"({"text":"one","text":"two","ints":[1],"ints":null})",
     R"({"text":"two","int":7,"small":3,"real":1.5,"flag":true,"ints":null,"items":[{"name":"a","count":1},{"name":"b","count":2}],"pair":[{"name":"p","count":1},{"name":"q","count":2}],"opt":{"name":"o","count":9},"maybe":[1,null],"nested":{"name":"n","count":5}})",
     nullptr},
    {"unknown keys are ignored", R"({"unknown":{"deep":[1,2]},"int":8})",
     R"({"text":"old","int":8,"small":3,"real":1.5,"flag":true,"ints":[1,2,3],"items":[{"name":"a","count":1},{"name":"b","count":2}],"pair":[{"name":"p","count":1},{"name":"q","count":2}],"opt":{"name":"o","count":9},"maybe":[1,null],"nested":{"name":"n","count":5}})",
     nullptr},
    {"a type error is reported after the rest is decoded",
     R"({"text":"before","int":"8","real":2,"flag":1,"nested":{"count":1.5,"name":"after"},"small":6})",
     R"({"text":"before","int":7,"small":6,"real":2,"flag":true,"ints":[1,2,3],"items":[{"name":"a","count":1},{"name":"b","count":2}],"pair":[{"name":"p","count":1},{"name":"q","count":2}],"opt":{"name":"o","count":9},"maybe":[1,null],"nested":{"name":"after","count":5}})",
     "json: int: expected an integer, found a string"},
    {"an integer field refuses fractions, exponents and out-of-range numbers",
     R"({"int":1e2,"small":2147483648})",
     R"({"text":"old","int":7,"small":3,"real":1.5,"flag":true,"ints":[1,2,3],"items":[{"name":"a","count":1},{"name":"b","count":2}],"pair":[{"name":"p","count":1},{"name":"q","count":2}],"opt":{"name":"o","count":9},"maybe":[1,null],"nested":{"name":"n","count":5}})",
     "json: int: expected an integer, found a number"},
    {"a non-object for a record is a type error", R"({"nested":[1],"opt":"x"})",
     R"({"text":"old","int":7,"small":3,"real":1.5,"flag":true,"ints":[1,2,3],"items":[{"name":"a","count":1},{"name":"b","count":2}],"pair":[{"name":"p","count":1},{"name":"q","count":2}],"opt":{"name":"o","count":9},"maybe":[1,null],"nested":{"name":"n","count":5}})",
     "json: nested: expected an object, found an array"},
    {"a type error inside a list element names the path", R"({"items":[{"name":3}]})",
     R"({"text":"old","int":7,"small":3,"real":1.5,"flag":true,"ints":[1,2,3],"items":[{"name":"a","count":1}],"pair":[{"name":"p","count":1},{"name":"q","count":2}],"opt":{"name":"o","count":9},"maybe":[1,null],"nested":{"name":"n","count":5}})",
     "json: items.name: expected a string, found a number"},
    {"a top-level null changes nothing", "null",
     R"({"text":"old","int":7,"small":3,"real":1.5,"flag":true,"ints":[1,2,3],"items":[{"name":"a","count":1},{"name":"b","count":2}],"pair":[{"name":"p","count":1},{"name":"q","count":2}],"opt":{"name":"o","count":9},"maybe":[1,null],"nested":{"name":"n","count":5}})",
     nullptr},
    {"escapes and surrogate pairs decode", R"({"text":"a\"b\\c\/\n\u00e9\ud83d\ude00"})",
     "{\"text\":\"a\\\"b\\\\c/\\n\xC3\xA9\xF0\x9F\x98\x80\",\"int\":7,\"small\":3,\"real\":1.5,\"flag\":true,\"ints\":[1,2,3],\"items\":[{\"name\":\"a\",\"count\":1},{\"name\":\"b\",\"count\":2}],\"pair\":[{\"name\":\"p\",\"count\":1},{\"name\":\"q\",\"count\":2}],\"opt\":{\"name\":\"o\",\"count\":9},\"maybe\":[1,null],\"nested\":{\"name\":\"n\",\"count\":5}}",
     nullptr},
};

TEST(JsonDecode, MergeNullCaseDuplicateAndTypeRules) {
  for (const auto& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    Rec r = stored();
    auto res = json::Unmarshal(c.input, r);
    if (c.error) {
      ASSERT_FALSE(res.has_value());
      EXPECT_NE(res.error().find(c.error), std::string::npos) << res.error();
    } else {
      EXPECT_TRUE(res.has_value()) << res.error();
    }
    // Runs whether or not decoding failed. In the case with several type errors, int keeps 7, flag
    // keeps true and nested.count keeps 5, while small, which comes after them, still becomes 6.
    EXPECT_EQ(encode(r), c.expected);
  }
}

// A malformed text must be refused as a whole. In {"text":"x",} a complete pair stands before the
// mistake, yet the member must still read old, so a decoder that stored values while parsing, with
// no way to undo it, would fail here.
TEST(JsonDecode, SyntaxErrorsChangeNothing) {
  const char* bad[] = {"",   "\n",          "{",         R"({"text":"x",})", R"({"text":"x"} 1)",
                       "{]", R"({"text":)", "[1,2",      R"({"text":"unterminated)", "tru",
                       "{'text':1}", R"({"int":01})", "\x01"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    Rec r = stored();
    auto res = json::Unmarshal(text, r);
    EXPECT_FALSE(res.has_value());
    EXPECT_EQ(r, stored());
  }
  Rec r = stored();
  EXPECT_EQ(json::Unmarshal("", r).error(), "unexpected end of JSON input");
}

TEST(JsonDecode, DeepNestingIsAnErrorNotACrash) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  Rec r = stored();
  EXPECT_FALSE(json::Unmarshal(deep, r).has_value());
  std::string deepObj;
  // Inner has no key nested, so from the second level down the content belongs to an unknown key,
  // which is otherwise ignored. The expected failure therefore comes from the depth of 5000
  // levels, and the depth has to be checked while a value is being skipped as well.
  for (int i = 0; i < 5000; ++i) deepObj += R"({"nested":)";
  deepObj += "1";
  for (int i = 0; i < 5000; ++i) deepObj += "}";
  EXPECT_FALSE(json::Unmarshal(deepObj, r).has_value());
  EXPECT_EQ(r, stored());
}

TEST(JsonDecode, InvalidUTF8InStringsReadsAsReplacementCharacter) {
  Rec r;
  // The literal is split because a hex escape takes in the hex digits that follow it, and b is
  // one. The byte FF is not valid in UTF-8, and C3 starts a two-byte character whose second byte
  // is missing; the quote after it must still end the string.
  ASSERT_TRUE(json::Unmarshal("{\"text\":\"a\xff" "b\xC3\"}", r).has_value());
  EXPECT_EQ(r.Text, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(JsonDecode, NumbersReadExactly) {
  Rec r;
  // Takes the lowest value of both integer widths. Its magnitude is one more than that of the
  // highest, so a reader that parsed the digits as a positive number of the same width and then
  // negated it would overflow.
  ASSERT_TRUE(json::Unmarshal(
                  R"({"real":0.1,"int":-9223372036854775808,"small":-2147483648,"maybe":[1e-7,123456789012345678901234567890,-1.5e-3]})",
                  r)
                  .has_value());
  // The exact comparison is intended: the text must give the nearest double, the same one the
  // literal 0.1 stands for.
  EXPECT_EQ(r.Real, 0.1);
  EXPECT_EQ(r.Int, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(r.Small, std::numeric_limits<int32_t>::min());
  ASSERT_EQ(r.Maybe.size(), 3u);
  EXPECT_EQ(*r.Maybe[0], 1e-7);
  EXPECT_EQ(*r.Maybe[1], 1.2345678901234568e29);
  EXPECT_EQ(*r.Maybe[2], -0.0015);
  // Integers beyond 64 bits are numbers all the same, just not integers.
  auto res = json::Unmarshal(R"({"int":18446744073709551616,"text":"after"})", r);
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().find("json: int: expected an integer, found a number"), std::string::npos);
  EXPECT_EQ(r.Text, "after");
}

TEST(JsonDecode, UnpairedSurrogateEscapesReadAsReplacementCharacter) {
  Rec r;
  ASSERT_TRUE(json::Unmarshal(R"({"text":"a\ud800b\udc00\ud83d\ude00"})", r).has_value());
  EXPECT_EQ(r.Text, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

TEST(JsonEncode, RealsInShortestFormWithExponentOnlyAtTheExtremes) {
  // Plain decimals run from 1e-6 up to, but not including, 1e21: 1e-6 is written out and 1e-7 is
  // not, 1e20 is written out and 1e21 is not. The sign of -0.0 is kept, and 5e-324 is the smallest
  // positive double.
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {-1.5e300, "-1.5e+300"},
      {5e-324, "5e-324"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (auto [v, text] : cases) {
    std::string out;
    ASSERT_TRUE(json::appendReal(out, v));
    EXPECT_EQ(out, text);
  }
}

// The fast writer against the standard library's shortest conversion, over
// random bit patterns and over short decimals like instrument readings.
TEST(JsonEncode, RealsAgreeWithTheStandardShortestConversion) {
  std::mt19937_64 rng(7);
  // Shortest digits from the standard library, laid out by hand: plain
  // decimal padded with zeros, or exponent form at the extremes.
  auto reference = [](double v) {
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back as the same double,
    // with at least two digits in the exponent: 123.45 becomes 1.2345e+02.
    std::string sci(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr);
    std::string sign;
    if (sci[0] == '-') {
      sign = "-";
      sci.erase(0, 1);
    }
    const auto epos = sci.find('e');
    const int exp = std::stoi(sci.substr(epos + 1));
    std::string digits = sci.substr(0, epos);
    if (digits.size() > 1) digits.erase(1, 1);  // drop the point
    const double a = std::fabs(v);
    // Zero is smaller than 1e-6 but has to be written as a plain 0, hence the separate test.
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
      std::string e = std::to_string(std::abs(exp));
      if (exp > 0 && e.size() < 2) e = "0" + e;
      std::string mant = digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : "");
      return sign + mant + "e" + (exp < 0 ? "-" : "+") + e;
    }
    const int intDigits = exp + 1;
    // For 0.00125 the digits are 125 and the exponent is -3, so intDigits is -2 and two zeros go
    // between the point and the digits.
    if (intDigits <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-intDigits), '0') + digits;
    // Whole numbers end up here: 1e20 has the single digit 1 and 21 integer places, so 20 zeros
    // are added.
    if (static_cast<std::size_t>(intDigits) >= digits.size())
      return sign + digits + std::string(static_cast<std::size_t>(intDigits) - digits.size(), '0');
    return sign + digits.substr(0, static_cast<std::size_t>(intDigits)) + "." +
           digits.substr(static_cast<std::size_t>(intDigits));
  };
  for (int i = 0; i < 200000; ++i) {
    double v;
    if (i % 2) {
      const uint64_t bits = rng();
      std::memcpy(&v, &bits, sizeof v);
      if (!std::isfinite(v)) continue;
    } else {
      // Gives a whole number from -50000000 to 49999999, divided by a power of ten with an
      // exponent from 0 to 11. The cast to a signed type comes before the subtraction, since an
      // unsigned result would wrap around instead of going negative.
      v = static_cast<double>(static_cast<int64_t>(rng() % 100000000) - 50000000) /
          std::pow(10.0, static_cast<double>(rng() % 12));
    }
    std::string out;
    ASSERT_TRUE(json::appendReal(out, v));
    ASSERT_EQ(out, reference(v)) << std::hexfloat << v;
  }
}

TEST(JsonEncode, NonFiniteRealsFailTheWholeEncoding) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    Rec r;
    // A good value stands in front of the bad one, so the failure must also discard output already
    // begun.
    r.Maybe = std::vector<std::optional<double>>{1.0, bad};
    auto s = json::Marshal(r);
    ASSERT_FALSE(s.has_value());
    EXPECT_NE(s.error().find("cannot encode"), std::string::npos);
  }
}

TEST(JsonEncode, TextEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nfeed\rret\ttab", R"("line\nfeed\rret\ttab")"},
      {std::string("\x01\x08\x0c\x1f\x7f", 5), "\"\\u0001\\u0008\\u000c\\u001f\x7f\""},
      {"\xE2\x80\xA8 \xE2\x80\xA9", R"("\u2028 \u2029")"},
      {"caf\xC3\xA9 \xE2\x89\xA4 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x89\xA4 \xF0\x9F\x98\x80\""},
      {"bad\xff\xC3(\xED\xA0\x80", R"("bad\ufffd\ufffd(\ufffd\ufffd\ufffd")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    json::appendString(out, in);
    EXPECT_EQ(out, want);
  }
}

TEST(JsonEncode, AbsentAndEmptyListsDiffer) {
  prof::Group g;
  EXPECT_EQ(json::Marshal(g).value(), R"({"name":"","channels":null})");
  g.Channels.setEmpty();
  EXPECT_EQ(json::Marshal(g).value(), R"({"name":"","channels":[]})");
  g.Channels.push_back(3);
  EXPECT_EQ(json::Marshal(g).value(), R"({"name":"","channels":[3]})");
  // The list still holds 3 at this point, so setNull has to discard the element as well.
  g.Channels.setNull();
  EXPECT_EQ(json::Marshal(g).value(), R"({"name":"","channels":null})");
}

TEST(JsonRef, DecodesIntoTheTargetAndNullOnlyClearsTheReference) {
  Inner target{"kept", 1};
  codec_test::SetReq req{{&target}};
  ASSERT_TRUE(json::Unmarshal(R"({"in":{"count":2}})", req).has_value());
  EXPECT_EQ(target, (Inner{"kept", 2}));

  // Bound again, so that this half does not depend on the first. The null detaches the reference,
  // and the second value for the same key then has no target: it is dropped without an error, and
  // target keeps its name.
  req = codec_test::SetReq{{&target}};
  ASSERT_TRUE(json::Unmarshal(R"({"in":null,"in":{"name":"lost"}})", req).has_value());
  EXPECT_EQ(target, (Inner{"kept", 2}));
  EXPECT_EQ(json::Marshal(req).value(), R"({"in":null})");
}

// Random mutations of a valid document must decode or fail cleanly; the
// sanitizer build turns any out-of-bounds access into a failure.
TEST(JsonDecodeFuzz, MutatedDocumentsNeverCrash) {
  const std::string base = encode(stored());
  std::mt19937 rng(12345);
  const char alphabet[] = "{}[],:\"\\0123456789.eE+-nulltruefalse \x80\xff\n";
  for (int i = 0; i < 3000; ++i) {
    std::string doc = base;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < edits; ++k) {
      // The position may equal the size: an insertion then appends, while erasing and replacing
      // find nothing there and are skipped. Adding 1 also keeps the divisor above zero.
      const std::size_t pos = rng() % (doc.size() + 1);
      switch (rng() % 3) {
        case 0:
          doc.insert(pos, 1, alphabet[rng() % (sizeof alphabet - 1)]);
          break;
        case 1:
          if (pos < doc.size()) doc.erase(pos, 1);
          break;
        default:
          if (pos < doc.size()) doc[pos] = alphabet[rng() % (sizeof alphabet - 1)];
      }
    }
    Rec r = stored();
    auto res = json::Unmarshal(doc, r);
    // A refusal is a valid outcome, so nothing more is checked then. On success the record must
    // encode, which would fail if, say, an overflowing number had been stored as infinity.
    if (res) {
      auto again = json::Marshal(r);  // whatever decoded encodes again
      EXPECT_TRUE(again.has_value());
    }
  }
}

}  // namespace
