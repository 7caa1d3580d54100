/*
 * Fixes which texts the number parsers accept and what value each gives. The plain parsers answer
 * with an empty optional on refusal, while the input variants turn a refusal into an error that
 * names the field and quotes the text. One table of accepted real texts serves both the general
 * and the finite-only parser, so an entry added there binds both. A randomized test also compares
 * decimals with the standard library's conversion.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <limits>

#include "common/numtext.hpp"

namespace {

using common::ParseIntText;
using common::ParseRealText;
using common::ParseUintText;

TEST(IntegerText, AcceptsSignAndDigitsOnlyWithinTheWidth) {
  struct Case {
    const char* text;
    int bits;
    std::optional<int64_t> want;
  };
  // A number outside the given width is refused, not clamped: 2147483648 fails at 32 bits although
  // 64 bits would hold it. Both ends of each range are listed with their first neighbour outside.
  // The whole text must be the number, so blanks, points, exponents and underscores all refuse it.
  const Case cases[] = {
      {"0", 64, 0},
      {"007", 64, 7},
      {"+5", 64, 5},
      {"-5", 64, -5},
      {"2147483647", 32, 2147483647},
      {"-2147483648", 32, -2147483648LL},
      {"2147483648", 32, std::nullopt},
      {"-2147483649", 32, std::nullopt},
      {"9223372036854775807", 64, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", 64, std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", 64, std::nullopt},
      {"99999999999999999999999", 64, std::nullopt},
      {"", 64, std::nullopt},
      {"+", 64, std::nullopt},
      {"-", 64, std::nullopt},
      {" 5", 64, std::nullopt},
      {"5 ", 64, std::nullopt},
      {"5.0", 64, std::nullopt},
      {"1e3", 64, std::nullopt},
      {"1_000", 64, std::nullopt},
      {"0x10", 64, std::nullopt},
      {"++5", 64, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseIntText(c.text, c.bits), c.want);
  }
}

TEST(UnsignedText, DigitsOnlyUpTo32Bits) {
  EXPECT_EQ(ParseUintText("0"), 0u);
  EXPECT_EQ(ParseUintText("0042"), 42u);
  EXPECT_EQ(ParseUintText("4294967295"), 4294967295u);
  // Any sign is refused, even in "-0", whose value would fit; 4294967296 is the first number past
  // the range.
  for (const char* bad : {"4294967296", "+1", "-0", "", "1.0", " 1", "1_0"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ParseUintText(bad), std::nullopt);
  }
}

// Every form of real text, with its value.
const std::pair<const char*, double> kAcceptedReals[] = {
    {"0", 0},
    {"-0", -0.0},
    {"1", 1},
    {"-0.5", -0.5},
    {".5", 0.5},
    {"5.", 5},
    {"+5", 5},
    {"5e0", 5},
    {"2e-3", 0.002},
    {"1E+2", 100},
    {"007.5", 7.5},
    {"1_000", 1000},
    {"1_000.000_1", 1000.0001},
    {"1e1_0", 1e10},
    {"0x1p-2", 0.25},
    {"0X1.8P3", 12},
    {"-0x_1p0", -1},
    {"0x1_0p0", 16},
    {"1e-400", 0},
    {"0.1", 0.1},
    {"4.9406564584124654e-324", 5e-324},
};

TEST(RealText, AcceptedForms) {
  // Underscores may stand between digits and after the 0x prefix. Hexadecimal text needs its p
  // exponent, a power of two: 0X1.8P3 is 1.5 * 8 = 12. A value too small for a double, such as
  // 1e-400, becomes 0 and is not an error.
  for (auto [text, want] : kAcceptedReals) {
    SCOPED_TRACE(text);
    auto v = ParseRealText(text);
    ASSERT_TRUE(v.has_value());
    // This comparison treats -0 and 0 as equal; the sign of zero is checked in the finite-only
    // test, which runs the same table.
    EXPECT_EQ(*v, want);
  }
}

// Decimal texts as data files write them, against the standard conversion.
TEST(RealText, DecimalsReadCorrectlyRounded) {
  // A fixed seed gives the same texts on every run, since the standard defines this generator's
  // output.
  std::mt19937_64 rng(99);
  for (int i = 0; i < 200000; ++i) {
    std::string t;
    if (rng() % 2) t.push_back('-');
    // Up to 11 + 23 digits are more than a double can hold, so many of the texts really depend on
    // the rounding.
    const int intDigits = static_cast<int>(rng() % 12), fracDigits = static_cast<int>(rng() % 24);
    for (int k = 0; k < intDigits; ++k) t.push_back(static_cast<char>('0' + rng() % 10));
    // Makes sure there is at least one digit: with neither whole nor fraction digits drawn, the
    // text gets a point and one digit.
    if (fracDigits || intDigits == 0) {
      t.push_back('.');
      for (int k = 0; k < std::max(fracDigits, 1); ++k) t.push_back(static_cast<char>('0' + rng() % 10));
    }
    // The cast comes before the subtraction because the generator's type is unsigned: a draw of 3
    // must give -17, not a huge number. Exponents run from -20 to 19.
    if (rng() % 5 == 0) t += "e" + std::to_string(static_cast<int>(rng() % 40) - 20);
    double want = 0;
    // The generated texts have no plus sign in front and no underscores, so from_chars reads them
    // to the end.
    std::from_chars(t.data(), t.data() + t.size(), want);
    auto got = ParseRealText(t);
    ASSERT_TRUE(got.has_value()) << t;
    ASSERT_EQ(*got, want) << t;
  }
}

TEST(RealText, SpecialWordsInAnyCase) {
  for (const char* t : {"inf", "Inf", "+INF", "infinity", "InFiNiTy"}) {
    auto v = ParseRealText(t);
    ASSERT_TRUE(v.has_value()) << t;
    EXPECT_TRUE(std::isinf(*v) && *v > 0) << t;
  }
  for (const char* t : {"-inf", "-Infinity"}) {
    auto v = ParseRealText(t);
    ASSERT_TRUE(v.has_value()) << t;
    EXPECT_TRUE(std::isinf(*v) && *v < 0) << t;
  }
  for (const char* t : {"nan", "NaN", "NAN", "+nan", "-nan"}) {
    auto v = ParseRealText(t);
    ASSERT_TRUE(v.has_value()) << t;
    // A NaN differs from itself, so it can only be recognised, not compared with an expected
    // value.
    EXPECT_TRUE(std::isnan(*v)) << t;
  }
}

TEST(RealText, RejectedForms) {
  // An underscore at the edge of a number, next to the point or doubled is refused, and so is a
  // cut-off word such as "infin". Overflow is refused as well: 1e400 does not turn into infinity,
  // which only the words can produce.
  for (const char* t : {"", " 5", "5 ", "5,0", "1e", "1e+", "e5", ".", "-", "+",  "1.2.3", "1__0",
                        "_1", "1_", "1_.5", "1._5", "0x1", "0x1.8", "0x", "0xp1", "infx", "infin",
                        "nanx", "1e400", "-1e400", "0x1p5000", "1f", "١", "5\n"}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(ParseRealText(t), std::nullopt);
  }
}

TEST(NumberInputs, FailWithTheNotNumericInputError) {
  // The blank is not trimmed, and the message quotes it so that the user can see it.
  auto r = common::ParseRealInput("Flow Rate", " 0.5");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), R"(Flow Rate: input " 0.5" is not numeric)");
  auto i = common::ParseIntInput("Start", "1,5", 32);
  ASSERT_FALSE(i.has_value());
  EXPECT_EQ(i.error().text(), R"(Start: input "1,5" is not numeric)");
  EXPECT_EQ(common::ParseUintInput("Duration", "12").value(), 12u);
}

TEST(NumberInputs, FiniteRealsRefuseOnlyTheNonFiniteWords) {
  for (auto [text, want] : kAcceptedReals) {
    SCOPED_TRACE(text);
    auto v = common::ParseFiniteRealInput("k1", text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, want);
    // Tells -0 from 0, which the comparison above cannot.
    EXPECT_EQ(std::signbit(*v), std::signbit(want));
  }
  for (const char* t : {"nan", "NaN", "-nan", "+NAN", "inf", "-Inf", "+INF", "infinity", "-InFiNiTy"}) {
    SCOPED_TRACE(t);
    auto v = common::ParseFiniteRealInput("kQ", t);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().text(), std::string("kQ: input \"") + t + "\" is not numeric");
    // Shows that the refusal comes from the finite-only form and not from the spelling of the
    // word.
    EXPECT_TRUE(common::ParseRealInput("kQ", t).has_value());  // the general form keeps them
  }
  // What the general parser refuses is refused here too.
  EXPECT_FALSE(common::ParseFiniteRealInput("k1", " 5").has_value());
  EXPECT_FALSE(common::ParseFiniteRealInput("k1", "1e400").has_value());
}

}  // namespace
