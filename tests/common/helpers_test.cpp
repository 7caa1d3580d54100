/*
 * Pins the exact results of the shared error, text, number and slice helpers, so that a change in
 * rounding, quoting or wording shows up as a failed comparison. The tests keep no state between
 * them; many are tables of input and expected output run through one loop. Two of them sweep wide
 * instead: one rounds values over six hundred powers of ten, the other compares the string
 * splitter with a plain character walk on generated text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "common/error.hpp"
#include "common/format.hpp"
#include "common/numeric.hpp"
#include "common/slices.hpp"
#include "common/text.hpp"
#include "platform/text/utf8.hpp"
#include "support/number_text.hpp"

namespace {

using namespace common;

TEST(InputErrors, MessagesAndNesting) {
  EXPECT_EQ(NewInputNotNumericError("Duration", "x").text(), R"(Duration: input "x" is not numeric)");
  EXPECT_EQ(NewInputLessThanError("Duration", "0", "1").text(), R"(Duration: input "0" < 1)");
  EXPECT_EQ(NewInputLessOrEqualError("Amount", "0", "0").text(), "Amount: input \"0\" \u2264 0");
  EXPECT_EQ(NewInputLessOrEqualThanError("Amount", "-1", "0").text(), "Amount: input \"-1\" \u2264 0");
  EXPECT_EQ(NewInputGreaterThanError("Start", "9", "End").text(), R"(Start: input "9" > End)");
  EXPECT_EQ(NewInputGreaterOrEqualThanError("End", "9", "channel length").text(),
            "End: input \"9\" \u2265 channel length");
  EXPECT_EQ(NewInputNoMatchError("Bar Value Location", "left", {"bottom", "top"}).text(),
            R"(Bar Value Location: input "left" has no match in ["bottom", "top"])");

  // Protocols: Front: Test Compound 2: Duration: input "x" is not numeric
  InputError chain = NewInputError(
      "Protocols",
      NewInputError("Front", NewInputError("Test Compound 2", NewInputNotNumericError("Duration", "x"))));
  EXPECT_EQ(chain.text(), R"(Protocols: Front: Test Compound 2: Duration: input "x" is not numeric)");
  // The nested input error converts to a plain Error whose text is the flattened path, so Wrap can
  // put further context in front of it.
  Error asError = chain;
  EXPECT_EQ(asError.text, chain.text());
  EXPECT_EQ(Wrap("compute exp info", asError).text, "compute exp info: " + chain.text());
}

TEST(Errors, WrapIfErrorNonNil) {
  Result<> ok;
  EXPECT_TRUE(WrapIfErrorNonNil("ctx", ok).has_value());
  Result<> bad = std::unexpected(Error("cause", ErrorKind::SheetNotFound));
  EXPECT_EQ(WrapIfErrorNonNil("ctx", bad).error().text, "ctx: cause");
  // An empty context adds no separator either: the text stays "cause", not ": cause".
  EXPECT_EQ(WrapIfErrorNonNil("", bad).error().text, "cause");
  // Wrapping changes the text only; the kind must survive so that callers can still test for it.
  EXPECT_TRUE(WrapIfErrorNonNil("ctx", bad).error().is(ErrorKind::SheetNotFound));
}

TEST(Quote, EscapesWhatIsNotPrintable) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", R"("plain text")"},
      {"quote\" back\\", R"("quote\" back\\")"},
      {"\n\t\r\a\b\f\v", R"("\n\t\r\a\b\f\v")"},
      {std::string("\x01\x7f\0", 3), R"("\x01\x7f\x00")"},
      {"\xC2\x85 \xC2\xA0 \xE2\x80\xA8", R"("\u0085 \u00a0 \u2028")"},
      {"caf\xC3\xA9 \xE2\x89\xA4 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x89\xA4 \xF0\x9F\x98\x80\""},
      {"bad\xff\xC3", R"("bad\xff\xc3")"},
      {"\xEF\xBB\xBF" "bom", R"("\ufeffbom")"},
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want);
}

TEST(NumberText, DefaultAndFixedForms) {
  // The default form changes to an exponent at both ends: 123456 stays plain but 1e6 does not, and
  // 0.0001 stays plain but 0.000012 does not. Exponents have at least two digits.
  const std::pair<double, const char*> v[] = {
      {0, "0"},          {1, "1"},          {-2.5, "-2.5"},      {123456, "123456"},
      {1e6, "1e+06"},    {1234567, "1.234567e+06"}, {0.0001, "0.0001"}, {0.000012, "1.2e-05"},
      {1e21, "1e+21"},   {0.1, "0.1"},
  };
  for (auto [x, want] : v) EXPECT_EQ(FormatV(x), want);
  EXPECT_EQ(FormatF(0.5), "0.500000");
  EXPECT_EQ(FormatF(-12.3456789), "-12.345679");
  EXPECT_EQ(FormatShortestPlain(1e-7), "0.0000001");
  EXPECT_EQ(FormatShortestPlain(1e6), "1000000");
  // Doubles of this size are 8 apart, so ...300 lies halfway between ...296 and ...304 and reads
  // back as ...296, the even neighbour. That makes the shorter digits a faithful text.
  EXPECT_EQ(FormatShortestPlain(53165205877497296.0), "53165205877497300");  // shortest digits, padded
  EXPECT_EQ(FormatShortestPlain(-0.0), "-0");
  EXPECT_EQ(FormatShortestScientific(12345), "1.2345e+04");
  EXPECT_EQ(FormatShortestScientific(5e-7), "5e-07");
  EXPECT_EQ(FormatShortestScientific(1e100), "1e+100");
}

TEST(Rounding, SignificantFiguresAndDigits) {
  EXPECT_EQ(RoundToSigFig(0, 3), 0);
  EXPECT_EQ(RoundToSigFig(123456, 3), 123000);
  EXPECT_EQ(RoundToSigFig(-0.0012345, 3), -0.00123);
  // Halves round away from zero, here and for -2.5 below.
  EXPECT_EQ(RoundToSigFig(2.5, 1), 3);
  // The expected results fit a digit budget that the rounded whole part uses up first: 99.4 has
  // the two digits of 99 and keeps one decimal, while 99.6 becomes 100, which takes all three.
  // Digits before the point are not cut, so -150.55 with a budget of 1 still gives -151.
  EXPECT_EQ(RoundToNumberOfDigits(99.4, 3), 99.4);
  EXPECT_EQ(RoundToNumberOfDigits(99.6, 3), 100);
  EXPECT_EQ(RoundToNumberOfDigits(-150.55, 1), -151);
  EXPECT_EQ(RoundFloat64(-2.5, 0), -3);
  // A negative digit count rounds to the left of the point, here to hundreds.
  EXPECT_EQ(RoundFloat64(1234.5, -2), 1200);
  EXPECT_EQ(RoundFloat64(1.005, 2), 1);  // 1.005 is just below the half in binary
  // 10^22 is the largest power of ten that a double holds exactly, hence the range.
  for (int n = -22; n <= 22; ++n) EXPECT_EQ(Pow10(n), std::pow(10.0, n)) << n;
}

TEST(ReasonableDecimal, PlainOrScientific) {
  // The form is chosen from the value before rounding: 9999.4 stays plain although it rounds to
  // 10000. Large values turn scientific only when positive (12345 but not -12345), small ones with
  // either sign.
  const std::pair<double, const char*> cases[] = {
      {12345, "1.23e+04"},     {0.0000123, "1.23e-05"}, {0.000123, "0.000123"},
      {-12345, "-12300"},      {0, "0"},                {9999.4, "10000"},
      {1.23456, "1.23"},       {-0.00001234, "-1.23e-05"}, {100.5, "101"},
  };
  for (auto [v, want] : cases) EXPECT_EQ(FormatFloat64ToReasonableDecimal(v), want) << v;
}

// Three figures at every magnitude: 10^k is inexact beyond 10^22 (and for
// every k below 0), so a value rounded by multiplying and dividing by it can
// carry seventeen digits (2.4599999999999997e-32).
TEST(Rounding, ThreeFiguresAtEveryMagnitude) {
  // Stopping at 300 on both sides keeps the values clear of overflow and of subnormals, where a
  // double no longer carries full precision.
  for (int d = -300; d <= 300; ++d) {
    // 9.9951 rounds up to 10.0 and so carries into the next power of ten; 2.46 already has three
    // figures and must come back unharmed.
    for (double mantissa : {1.23456, 2.46, 3.0899999, 9.9951, 5.0}) {
      for (double sign : {1.0, -1.0}) {
        const double v = sign * mantissa * std::pow(10.0, d);
        const double r = RoundToSigFig(v, 3);
        const std::string shortest = FormatShortestScientific(r);
        EXPECT_LE(testing_support::significantDigits(shortest).size(), 3u) << v << " -> " << shortest;
        // Half a unit in the third figure is largest relative to a value that starts with 1.00,
        // where it is 0.005 of it, so this bound holds for every mantissa.
        EXPECT_LE(std::fabs(r - v), 0.005 * std::fabs(v)) << v << " -> " << shortest;
        const std::string cell = FormatFloat64ToReasonableDecimal(v);
        EXPECT_LE(testing_support::significantDigits(cell).size(), 3u) << v << " -> " << cell;
        // The cell text must read back as the very double that RoundToSigFig gives, which ties the
        // two roundings together.
        EXPECT_EQ(std::stod(cell), r) << v << " -> " << cell;
      }
    }
  }
  // Where 10^k is exact the value is what dividing by it always gave.
  for (double v : {0.0012345, 1.005, 0.125, 4.35, 98765.4321, 2.5e-10})
    for (int n = 1; n <= 4; ++n) {
      // e is the decimal exponent, so n - e - 1 decimals keep n figures. For 0.0012345 e is -3,
      // and n = 3 gives 5 decimals: 0.00123.
      const auto e = static_cast<int64_t>(std::floor(std::log(std::fabs(v)) * 0.4342944819032518));
      // A negative count would round left of the point, as for 98765.4321 with e = 4 and n = 3;
      // the comparison covers decimals only.
      if (n - e - 1 >= 0) {
        EXPECT_EQ(RoundToSigFig(v, n), RoundFloat64(v, n - e - 1)) << v << ", " << n;
      }
    }
  EXPECT_EQ(FormatShortestScientific(RoundToSigFig(2.4599999999999997e-32, 3)), "2.46e-32");
  EXPECT_EQ(FormatShortestPlain(RoundToSigFig(123456, 3)), "123000");
  // Three figures would make this 1.80e308, beyond the largest double, so the value comes back
  // unchanged instead of as infinity.
  EXPECT_EQ(RoundToSigFig(1.7976931348623157e308, 3), 1.7976931348623157e308);  // cannot round up
}

TEST(Averages, SelectedSlicesMovingAverageAndDistribution) {
  const std::vector<std::vector<double>> s{{1, 2, 3}, {3}};
  // A slice that has ended counts as zero while the divisor stays at two: (1+3)/2, 2/2, 3/2.
  EXPECT_EQ(AverageSelectedFloat64Slices(s, {0, 1}), (std::vector<double>{2, 1, 1.5}));
  // Indexes outside the list are skipped, negative ones included, and with nothing left the result
  // is empty.
  EXPECT_TRUE(AverageSelectedFloat64Slices(s, {5, -1}).empty());
  EXPECT_TRUE(AverageSelectedFloat64Slices({}, {0}).empty());
  // An index given twice weighs twice: (1+1+3)/3, (2+2)/3, (3+3)/3.
  EXPECT_EQ(AverageSelectedFloat64Slices(s, {0, 0, 1}), (std::vector<double>{5.0 / 3, 4.0 / 3, 2}));
  // An entirely empty slice does not enter the divisor, unlike one that is merely shorter.
  EXPECT_EQ(AverageSelectedFloat64Slices({{1, 2}, {}}, {1, 0}), (std::vector<double>{1, 2}));

  // The window looks back from each point and is shorter at the start, so the output keeps the
  // input's length: 1, (1+2)/2, (2+3)/2, (3+4)/2.
  EXPECT_EQ(MovingAverageSlices2D({{1, 2, 3, 4}, {}}, 2),
            (std::vector<std::vector<double>>{{1, 1.5, 2.5, 3.5}, {}}));
  EXPECT_EQ(MovingAverageSlices2D({{1, 2, 3}}, 1), (std::vector<std::vector<double>>{{1, 2, 3}}));
  EXPECT_EQ(MovingAverageSlices2D({{3, 6}}, 5), (std::vector<std::vector<double>>{{3, 4.5}}));

  // Values are dealt out in turn, not cut into blocks; surplus groups stay in the result as empty
  // ones.
  EXPECT_EQ(DistributeIntoGroups({1, 2, 3, 4, 5}, 2), (std::vector<std::vector<double>>{{1, 3, 5}, {2, 4}}));
  EXPECT_EQ(DistributeIntoGroups({1}, 3), (std::vector<std::vector<double>>{{1}, {}, {}}));
  EXPECT_EQ(AverageFloat64s({}), 0);
  EXPECT_EQ(AverageFloat64s({1, 2}), 1.5);
}

TEST(Slices, Helpers) {
  // Masking drops every occurrence of a listed value and filtering keeps every one; both follow
  // the order of the first argument.
  EXPECT_EQ(MaskIntSlice({3, 1, 2, 1}, {1}), (std::vector<int64_t>{3, 2}));
  EXPECT_EQ(FilterIntSlice({3, 1, 2, 1}, {1, 3}), (std::vector<int64_t>{3, 1, 1}));
  EXPECT_EQ(AdjustIntsByAmount({0, 4}, 8), (std::vector<int64_t>{8, 12}));
  EXPECT_FALSE(CompareIntSlices({1, 2}, {1}));
  // The found flag tells an empty input from a real extreme value.
  EXPECT_FALSE(MaxIntInSlice({}).found);
  EXPECT_EQ(MaxIntInSlice({-3, 7, 2}).value, 7);
  EXPECT_EQ(MinFloat64InSlice({2, -1.5}).value, -1.5);
  EXPECT_EQ(GenerateIntRange(2, 5), (std::vector<int64_t>{2, 3, 4}));
  EXPECT_TRUE(GenerateIntRange(5, 2).empty());
  EXPECT_EQ(FindTrueIndexes({false, true, true}), (std::vector<int64_t>{1, 2}));
  const std::vector<std::vector<double>> lists{{1}, {1, 2}, {3, 4}, {}};
  // Two lists share the greatest length, and the first of them wins.
  EXPECT_EQ(LongestFloat64Slice(lists), (std::vector<double>{1, 2}));
  EXPECT_EQ(GreatestFloat64SliceLength(lists), 2u);
  EXPECT_EQ(CountNonEmptySlices(lists), 3);
  EXPECT_EQ(IntSliceToStringSlice({-1, 20}), (std::vector<std::string>{"-1", "20"}));
}

TEST(Text, FormatStringSliceAndSplitString) {
  EXPECT_EQ(FormatStringSlice({"top", "bottom"}), R"(["top", "bottom"])");
  EXPECT_EQ(FormatStringSlice({}), "[]");
  EXPECT_EQ(FormatStringSlice({"a\"b"}), R"(["a\"b"])");

  EXPECT_TRUE(SplitString("", 5).empty());
  EXPECT_EQ(SplitString("abcdefgh", 3), (std::vector<std::string>{"abc", "def", "gh"}));
  // "é" is two bytes and never cut: pieces stop short where it would not fit.
  EXPECT_EQ(SplitString("ab\xC3\xA9" "cd", 3), (std::vector<std::string>{"ab", "\xC3\xA9" "c", "d"}));
  EXPECT_EQ(SplitString("\xE2\x89\xA4\xE2\x89\xA4", 4), (std::vector<std::string>{"\xE2\x89\xA4", "\xE2\x89\xA4"}));
  // A character longer than the limit is still emitted whole, so a piece may exceed maxLength.
  EXPECT_EQ(SplitString("\xE2\x89\xA4x", 2), (std::vector<std::string>{"\xE2\x89\xA4", "x"}));
}

// The cut finder looks only near each cut; it must cut exactly where a walk
// over every character would, valid UTF-8 or not.
TEST(Text, SplitStringCutsWhereACharacterWalkCuts) {
  // This is the reference splitter. The pieces are views into the input, which must therefore
  // outlive them.
  auto walk = [](std::string_view input, std::size_t maxLength) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0, i = 0;
    while (i < input.size()) {
      const std::size_t len = utf8::DecodeRune(input, i).len;
      // Cuts before a character that would overflow the piece, but never makes an empty piece. For
      // a 3-byte character followed by "x" with limit 2, the first is kept since i equals start,
      // then 3 + 1 - 0 > 2 cuts before the "x". Limit 0 thus gives one character per piece.
      if (i + len - start > maxLength && i > start) {
        pieces.push_back(input.substr(start, i - start));
        start = i;
      }
      i += len;
    }
    if (start < input.size()) pieces.push_back(input.substr(start));
    return pieces;
  };
  // Texts of ASCII, 2- to 4-byte characters, stray continuation bytes,
  // truncated sequences and invalid lead bytes.
  const std::string atoms[] = {"a", "\xC3\xA9", "\xE2\x89\xA4", "\xF0\x9F\x98\x80", "\x80", "\xBF\xBF",
                               "\xE2\x89", "\xF0\x9F", "\xFF", "\xC0\xAF", "\xED\xA0\x80"};
  // The fixed seed makes a failing round repeatable. It must not be zero, because the shifts and
  // xors below would then yield zero forever.
  uint64_t x = 12345;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = static_cast<int>(x % 40);
    for (int k = 0; k < n; ++k) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      text += atoms[x % std::size(atoms)];
    }
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // Limits from 0 to 8 lie around the character lengths, where cuts are most delicate.
    const std::size_t maxLength = x % 9;
    ASSERT_EQ(SplitStringViews(text, maxLength), walk(text, maxLength)) << "round " << round << " max " << maxLength;
  }
}

TEST(Text, WrapStringByWords) {
  struct Case {
    const char* in;
    int64_t width;
    const char* want;
  };
  // A word wider than the limit gets a line of its own and is not split. A break replaces the
  // white space, a no-break space included. Text that fits is returned untouched, so the trailing
  // blanks survive at width 20 but not at 9.
  const Case cases[] = {
      {"ab abcdefgh", 5, "ab\nabcdefgh"},
      {"a b", 2, "a\nb"},
      {"a b", 1, "a b"},
      {"one two three four", 9, "one two\nthree\nfour"},
      {"keep\nbreaks here", 20, "keep\nbreaks here"},
      {"trailing   ", 9, "trailing"},
      {"trailing   ", 20, "trailing   "},
      {"", 3, ""},
      {"ab\xC2\xA0" "cd", 3, "ab\ncd"},
      {"\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9", 4, "\xC3\xA9\xC3\xA9\n\xC3\xA9\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = WrapStringByWords(c.in, c.width);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.want);
  }
  auto bad = WrapStringByWords("x", 0);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "width (0) < 1");
}

TEST(Text, VersionCheck) {
  // The major part has to match and the minor part may be at most 13, compared as a number: 2 is
  // below 13 although "2" sorts after "13". A plus sign and leading zeros are accepted.
  for (const char* ok : {"0.13", "0.2", "0.0", "+0.13", "00.013"})
    EXPECT_TRUE(CheckTwoPartSemanticVersion(ok, 0, 13).has_value()) << ok;
  const std::pair<const char*, const char*> bad[] = {
      {"0.14", R"(incompatible version: "0.14")"},
      {"1.0", R"(incompatible version: "1.0")"},
      {"0.13.1", R"(invalid version format: "0.13.1")"},
      {"13", R"(invalid version format: "13")"},
      {"x.1", R"(invalid major version: "x")"},
      {"0.", R"(invalid minor version: "")"},
  };
  for (auto [v, want] : bad) EXPECT_EQ(CheckTwoPartSemanticVersion(v, 0, 13).error().text, want);
}

TEST(Text, TimeStampAndPathElement) {
  // The time changes from run to run, so only the shape is checked, over the whole string.
  EXPECT_TRUE(std::regex_match(GetCurrentTimeUTCString(),
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")));
  // Both slashes separate on every platform, and the last one of either kind decides.
  EXPECT_EQ(LastPathElement("C:\\data\\run 1\\export.csv"), "export.csv");
  EXPECT_EQ(LastPathElement("/home/u/export.csv"), "export.csv");
  EXPECT_EQ(LastPathElement("mixed/dir\\file.csv"), "file.csv");
  EXPECT_EQ(LastPathElement("file.csv"), "file.csv");
}

}  // namespace
