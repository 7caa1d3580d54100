#include "platform/numfmt/shortest.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace numfmt {

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void writePair(char* p, uint32_t v) { std::memcpy(p, kDigitPairs + v * 2, 2); }

// Eight digits of v (< 10^8), zeros included; the halves and quarters are
// independent, which keeps the chain of multiplications short.
void writeEight(char* p, uint32_t v) {
  const uint32_t hi = v / 10000, lo = v % 10000;
  writePair(p, hi / 100);
  writePair(p + 2, hi % 100);
  writePair(p + 4, lo / 100);
  writePair(p + 6, lo % 100);
}

// Decimal digits of v written backwards, ending just before `end`; returns a
// pointer to the first digit. Works in 8-digit chunks with 32-bit arithmetic,
// which is what makes it faster than to_chars.
char* writeDecimal(char* end, uint64_t v) {
  char* p = end;
  while (v >= 100000000) {
    p -= 8;
    writeEight(p, static_cast<uint32_t>(v % 100000000));
    v /= 100000000;
  }
  auto x = static_cast<uint32_t>(v);
  while (x >= 100) {
    p -= 2;
    writePair(p, x % 100);
    x /= 100;
  }
  if (x >= 10) {
    p -= 2;
    writePair(p, x);
  } else {
    *--p = static_cast<char>('0' + x);
  }
  return p;
}

constexpr uint64_t kPow10[20] = {1ULL,
                                 10ULL,
                                 100ULL,
                                 1000ULL,
                                 10000ULL,
                                 100000ULL,
                                 1000000ULL,
                                 10000000ULL,
                                 100000000ULL,
                                 1000000000ULL,
                                 10000000000ULL,
                                 100000000000ULL,
                                 1000000000000ULL,
                                 10000000000000ULL,
                                 100000000000000ULL,
                                 1000000000000000ULL,
                                 10000000000000000ULL,
                                 100000000000000000ULL,
                                 1000000000000000000ULL,
                                 10000000000000000000ULL};

int countDigits(uint64_t v) {
  const int bits = 64 - __builtin_clzll(v | 1);
  const int approx = (bits * 1233) >> 12;  // bits x log10(2)
  return approx + (v >= kPow10[approx] ? 1 : 0);
}

struct Digits {
  uint64_t sig;  // the digits, without trailing zeros
  int n;         // how many
  int e;         // value = sig x 10^e
};

// Shortest digits from the formatting library's Dragonbox: several times
// faster than to_chars, which matters for profiles with millions of values.
Digits shortestDigits(double a) {
  const auto dec = fmt::detail::dragonbox::to_decimal(a);
  return {dec.significand, countDigits(dec.significand), dec.exponent};
}

// Digits are written once, backwards, straight into their final place;
// reading them back as a block right after the small stores would stall.

// d.ddd, returning the end.
char* writeMantissa(char* p, const Digits& d) {
  writeDecimal(p + 1 + d.n, d.sig);
  p[0] = p[1];
  if (d.n == 1) return p + 1;
  p[1] = '.';
  return p + d.n + 1;
}

// The digits without exponent, padded with zeros as needed.
char* writeFixed(char* p, const Digits& d) {
  const int n = d.n, e = d.e;
  if (e >= 0) {
    p = writeDecimal(p + n, d.sig) + n;
    for (int i = 0; i < e; ++i) *p++ = '0';
  } else if (n + e > 0) {
    const int intDigits = n + e;
    writeDecimal(p + 1 + n, d.sig);
    for (int i = 0; i < intDigits; ++i) p[i] = p[i + 1];
    p[intDigits] = '.';
    p += n + 1;
  } else {
    *p++ = '0';
    *p++ = '.';
    for (int i = 0; i < -(n + e); ++i) *p++ = '0';
    p = writeDecimal(p + n, d.sig) + n;
  }
  return p;
}

}  // namespace

char* WriteShortestJSON(char* p, double v) {
  if (v == 0) {
    if (std::signbit(v)) *p++ = '-';
    *p++ = '0';
    return p;
  }
  if (v < 0) *p++ = '-';
  const Digits d = shortestDigits(std::fabs(v));
  const int pointExp = d.n - 1 + d.e;  // decimal exponent of the first digit
  if (pointExp >= -6 && pointExp < 21) return writeFixed(p, d);
  // 1e-7, 1.5e+21: a negative exponent without padding, a positive one with
  // at least two digits.
  p = writeMantissa(p, d);
  *p++ = 'e';
  *p++ = pointExp < 0 ? '-' : '+';
  const int ae = pointExp < 0 ? -pointExp : pointExp;
  if (pointExp >= 0 && ae < 10) *p++ = '0';
  return std::to_chars(p, p + 4, ae).ptr;
}

std::string ShortestFixed(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[400];  // up to 309 integer digits
  char* p = buf;
  if (std::signbit(v)) *p++ = '-';
  if (v == 0) {
    *p++ = '0';
  } else {
    p = writeFixed(p, shortestDigits(std::fabs(v)));
  }
  return std::string(buf, p);
}

std::string ShortestScientific(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[kShortestRoom];
  char* p = buf;
  if (std::signbit(v)) *p++ = '-';
  int pointExp = 0;
  if (v == 0) {
    *p++ = '0';
  } else {
    const Digits d = shortestDigits(std::fabs(v));
    pointExp = d.n - 1 + d.e;
    p = writeMantissa(p, d);
  }
  *p++ = 'e';
  *p++ = pointExp < 0 ? '-' : '+';
  const int ae = pointExp < 0 ? -pointExp : pointExp;
  if (ae < 10) *p++ = '0';
  p = std::to_chars(p, p + 4, ae).ptr;
  return std::string(buf, p);
}

}  // namespace numfmt
