#pragma once
// Student's t-tests, two-sided, of which the engine uses only the p-value.
// The only place that sees the distribution library: callers get a p-value,
// or nothing when the test cannot be computed, and never an exception.

#include <optional>
#include <span>

namespace stats {

// `tolerance` is the size below which a difference is rounding noise: a
// spread whose standard error (sd / sqrt(n)) is within it counts as none, a
// mean difference within it as 0. With 0 only exact equality counts.

// Paired test of the differences current - previous against a mean
// difference of 0, n - 1 degrees of freedom. Nothing when the lists differ
// in length, hold fewer than two pairs, the differences do not spread, or a
// value is not finite.
std::optional<double> PairedTTestPValue(std::span<const double> current,
                                        std::span<const double> previous, double tolerance = 0);

// Two-sample test with pooled variance (equal variances assumed),
// a + b - 2 degrees of freedom. Nothing when a sample holds fewer than two
// values, neither sample spreads, or a value is not finite.
std::optional<double> PooledTwoSampleTTestPValue(std::span<const double> a,
                                                 std::span<const double> b, double tolerance = 0);

// 2 x P(T > |t|) for Student's t with df degrees of freedom; nothing for a
// non-finite t or df below 1.
std::optional<double> TwoSidedPValue(double t, double df);

}  // namespace stats
