#include "common/numeric.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "common/format.hpp"

namespace common {

double Pow10(int64_t n) {
  if (n == 0) return 1;
  // ans = a1 * 2^ae, accumulating 10^|n| by the bits of |n|.
  const int64_t absn = n < 0 ? -n : n;
  double a1 = 1.0;
  int64_t ae = 0;
  int xe0 = 0;
  double x1 = std::frexp(10.0, &xe0);
  int64_t xe = xe0;
  for (int64_t i = absn; i != 0; i >>= 1) {
    if (xe < -(int64_t{1} << 12) || (int64_t{1} << 12) < xe) {
      ae += xe;  // catastrophic overflow: let ldexp saturate
      break;
    }
    if (i & 1) {
      a1 *= x1;
      ae += xe;
    }
    x1 *= x1;
    xe <<= 1;
    if (x1 < 0.5) {
      x1 += x1;
      --xe;
    }
  }
  if (n < 0) {
    a1 = 1 / a1;
    ae = -ae;
  }
  ae = std::clamp<int64_t>(ae, -100000, 100000);
  return std::ldexp(a1, static_cast<int>(ae));
}

double RoundFloat64(double v, int64_t precision) {
  const double p = Pow10(precision);
  return std::round(v * p) / p;
}

double RoundToSigFig(double v, int64_t n) {
  if (v == 0) return 0;
  if (!std::isfinite(v)) return v;
  const auto e = static_cast<int64_t>(std::floor(std::log(std::fabs(v)) * 0.4342944819032518));
  const int64_t k = n - e - 1;
  // The digits are chosen as round(v * 10^k), as they always were. The value
  // is then read back from those digits: r / 10^k would be as inexact as
  // 10^k itself beyond 10^22 (and for any k below 0), leaving texts such as
  // 2.4599999999999997e-32 where three figures were asked for.
  double scaled = v * Pow10(k);
  if (!std::isfinite(scaled) || scaled == 0) {
    // 10^k itself overflows or underflows (subnormal v, or v near the top of
    // the range): scale in two steps.
    const int64_t half = k / 2;
    scaled = v * Pow10(half) * Pow10(k - half);
  }
  const double digits = std::round(scaled);
  if (!std::isfinite(digits)) return v;
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, digits, std::chars_format::fixed);
  if (ec != std::errc()) return v;
  auto tail = fmt::format_to_n(end, text + sizeof text - end, "e{}", -k);
  double out = 0;
  auto [stop, err] = std::from_chars(text, tail.out, out);
  // Past the largest double the value cannot be rounded up: keep it.
  if (err != std::errc() || stop != tail.out) return v;
  return out;
}

double RoundToNumberOfDigits(double number, int64_t decimalPlaces) {
  const double r = std::round(number);
  if (r >= 100 || r <= -100) return r;
  return RoundFloat64(number, decimalPlaces);
}

std::string FormatFloat64ToReasonableDecimal(double v) {
  std::string plain = FormatShortestPlain(v);
  if (auto dot = plain.find('.'); dot != std::string::npos) plain.erase(dot, 1);
  int zeros = 0;
  for (char c : plain) {
    if (c == '-') continue;
    if (c != '0') break;
    ++zeros;
  }
  const double rounded = RoundToSigFig(v, 3);
  if (zeros <= 4 && v < 10000) return FormatShortestPlain(rounded);
  return FormatShortestScientific(rounded);
}

std::vector<double> AverageSelectedFloat64Slices(const std::vector<std::vector<double>>& slices,
                                                 const std::vector<int64_t>& indexes) {
  if (slices.empty() || indexes.empty()) return {};
  std::size_t n = 0;
  for (const auto& s : slices) n = std::max(n, s.size());
  std::vector<double> sums(n, 0.0);
  int64_t count = 0;
  for (int64_t idx : indexes) {
    if (idx < 0 || static_cast<std::size_t>(idx) >= slices.size()) continue;
    const auto& s = slices[static_cast<std::size_t>(idx)];
    if (s.empty()) continue;
    for (std::size_t j = 0; j < s.size(); ++j) sums[j] += s[j];
    ++count;
  }
  if (count == 0) return {};
  for (double& x : sums) x /= static_cast<double>(count);
  return sums;
}

namespace {

// a + b as an unrounded pair: s is the rounded sum, e what rounding lost.
inline void twoSum(double a, double b, double& s, double& e) {
  s = a + b;
  const double bb = s - a;
  e = (a - (s - bb)) + (b - bb);
}

// The trailing mean with a window sum carried in double-double precision:
// one addition and one subtraction per point, whatever the window, and the
// sum stays exact to far below the last bit of a double (a plain running sum
// would drift by the rounding of every subtraction).
void movingAverageLinear(const std::vector<double>& v, std::size_t window, std::vector<double>& r) {
  double hi = 0, lo = 0;
  for (std::size_t j = 0; j < v.size(); ++j) {
    double s, e;
    twoSum(hi, v[j], s, e);
    lo += e;
    if (j >= window) {
      double s2, e2;
      twoSum(s, -v[j - window], s2, e2);
      s = s2;
      lo += e2;
    }
    twoSum(s, lo, hi, lo);
    const std::size_t count = j + 1 < window ? j + 1 : window;
    r[j] = hi / static_cast<double>(count);
  }
}

// The same by summing every window afresh: used where a value is not finite,
// which would otherwise stay in the running sum after leaving the window.
void movingAverageDirect(const std::vector<double>& v, std::size_t window, std::vector<double>& r) {
  for (std::size_t j = 0; j < v.size(); ++j) {
    const std::size_t from = j + 1 >= window ? j + 1 - window : 0;
    double sum = 0;
    for (std::size_t k = from; k <= j; ++k) sum += v[k];
    r[j] = sum / static_cast<double>(j - from + 1);
  }
}

}  // namespace

std::vector<std::vector<double>> MovingAverageSlices2D(const std::vector<std::vector<double>>& slices,
                                                       int64_t amount) {
  std::vector<std::vector<double>> out;
  out.reserve(slices.size());
  const auto window = static_cast<std::size_t>(std::max<int64_t>(amount, 1));
  for (const auto& v : slices) {
    std::vector<double> r(v.size());
    if (window == 1) {
      r = v;
    } else if (std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); })) {
      movingAverageLinear(v, window, r);
    } else {
      movingAverageDirect(v, window, r);
    }
    out.push_back(std::move(r));
  }
  return out;
}

double AverageFloat64s(const std::vector<double>& nums) {
  if (nums.empty()) return 0;
  double sum = 0;
  for (double x : nums) sum += x;
  return sum / static_cast<double>(nums.size());
}

std::vector<std::vector<double>> DistributeIntoGroups(const std::vector<double>& arr, int64_t numGroups) {
  const auto g = static_cast<std::size_t>(std::max<int64_t>(numGroups, 1));
  std::vector<std::vector<double>> out(g);
  for (std::size_t i = 0; i < arr.size(); ++i) out[i % g].push_back(arr[i]);
  return out;
}

}  // namespace common
