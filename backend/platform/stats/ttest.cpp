/*
 * Computes the paired and the pooled two-sample t statistic and turns either into a p-value
 * through TwoSidedPValue. Both tests first reduce their input to a mean and a spread, then use the
 * tolerance to decide whether that spread or the mean difference counts at all. Non-finite input
 * is not searched for; it spreads through the sums and is caught by a later finiteness check.
 */
#include "platform/stats/ttest.hpp"

#include <boost/math/distributions/students_t.hpp>
#include <cmath>

namespace stats {

namespace {

namespace bmp = boost::math::policies;

// Every error is reported in the result (NaN, infinity) instead of thrown;
// the other policies, internal promotion to long double included, stay the
// library's defaults so that the values do not change.
using NoThrow =
    bmp::policy<bmp::domain_error<bmp::ignore_error>, bmp::pole_error<bmp::ignore_error>,
                bmp::overflow_error<bmp::ignore_error>, bmp::underflow_error<bmp::ignore_error>,
                bmp::evaluation_error<bmp::ignore_error>, bmp::rounding_error<bmp::ignore_error>,
                bmp::indeterminate_result_error<bmp::ignore_error>>;

struct Moments {
  double mean;
  double squares;  // sum of squared deviations from the mean
};

// Two passes, mean first and then deviations. The span must not be empty, since its size is the
// divisor; the pooled test checks for two values beforehand.
Moments moments(std::span<const double> v) {
  double sum = 0;
  for (double x : v) sum += x;
  const double mean = sum / static_cast<double>(v.size());
  double squares = 0;
  for (double x : v) {
    const double d = x - mean;
    squares += d * d;
  }
  return {mean, squares};
}

}  // namespace

std::optional<double> TwoSidedPValue(double t, double df) {
  if (!std::isfinite(t) || !std::isfinite(df) || !(df >= 1)) return std::nullopt;
  const boost::math::students_t_distribution<double, NoThrow> dist(df);
  // The upper tail directly: 1 - cdf would lose every p-value below 1e-16.
  const double p = 2 * boost::math::cdf(boost::math::complement(dist, std::fabs(t)));
  // Written as a negated range test so that NaN, which the policy may return instead of throwing,
  // also ends up as nothing.
  if (!(p >= 0 && p <= 1)) return std::nullopt;
  return p;
}

std::optional<double> PairedTTestPValue(std::span<const double> current,
                                        std::span<const double> previous, double tolerance) {
  const std::size_t n = current.size();
  if (n != previous.size() || n < 2) return std::nullopt;
  const double count = static_cast<double>(n);
  double sum = 0;
  // For differences 1, 2 and 3 the mean is 2, the squares sum to 2, sd is 1, and t is 2 x sqrt(3),
  // about 3.46, with 2 degrees of freedom.
  for (std::size_t i = 0; i < n; ++i) sum += current[i] - previous[i];
  double mean = sum / count;
  double squares = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = (current[i] - previous[i]) - mean;
    squares += d * d;
  }
  const double sd = std::sqrt(squares / (count - 1));
  // An infinite or NaN value in either list makes sd non-finite, so this one test covers bad input
  // as well as a missing spread, before the division by sd.
  if (!std::isfinite(sd) || sd == 0 || sd / std::sqrt(count) <= tolerance) return std::nullopt;
  if (std::fabs(mean) <= tolerance) mean = 0;
  const double t = mean * std::sqrt(count) / sd;
  return TwoSidedPValue(t, count - 1);
}

std::optional<double> PooledTwoSampleTTestPValue(std::span<const double> a,
                                                 std::span<const double> b, double tolerance) {
  const std::size_t na = a.size(), nb = b.size();
  if (na < 2 || nb < 2) return std::nullopt;
  const Moments ma = moments(a), mb = moments(b);
  const auto variance = [tolerance](const Moments& m, std::size_t size) {
    const double n = static_cast<double>(size);
    const double v = m.squares / (n - 1);
    // Within the tolerance the spread is rounding noise: none.
    return std::sqrt(v / n) <= tolerance ? 0.0 : v;
  };
  const double va = variance(ma, na), vb = variance(mb, nb);
  // One flat sample is fine, as the other still gives a positive pooled variance; with both flat,
  // t would divide by zero.
  if (va == 0 && vb == 0) return std::nullopt;
  const double df = static_cast<double>(na + nb - 2);
  const double pooled = (static_cast<double>(na - 1) * va + static_cast<double>(nb - 1) * vb) / df;
  if (!std::isfinite(pooled)) return std::nullopt;
  double difference = ma.mean - mb.mean;
  if (std::fabs(difference) <= tolerance) difference = 0;
  const double t =
      difference /
      std::sqrt(pooled * (1.0 / static_cast<double>(na) + 1.0 / static_cast<double>(nb)));
  return TwoSidedPValue(t, df);
}

}  // namespace stats
