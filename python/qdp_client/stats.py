"""Statistics on numbers (never on the formatted cells of a table): the
steady states and window means of curves, group means and standard errors,
and the t-tests, with the engine's rules for rounding noise.

The engine's own tables count every channel as a sample; the meta
analysis' experiment-level tables built on these functions count each
experiment (animal, donor, day) once. This module needs scipy (Debian's
python3-scipy, the package's [statistics] extra); the client's core never
imports it.

Rounding noise: a curve computed in floating point carries noise of about
1e-16 of its size where its value is 0 by construction. As in the engine,
a value within `tolerance` of 0 (1e-9 of the largest magnitude among the
curves a table is read from, see tolerance_of) is 0, and a test whose
compared spreads are all within it has no result (None).
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Sequence

from scipy import stats as _scipy_stats

__all__ = ["ROUNDING_NOISE", "Summary", "mean_se", "paired_p", "pooled_p", "steady_state", "tolerance_of",
           "welch_p", "window_mean", "zero_noise"]

ROUNDING_NOISE = 1e-9

# Whole readings: the steady state is the mean of the seven readings that
# end at (and include) a period's end point.
STEADY_STATE_READINGS = 7


def tolerance_of(curves: Sequence[Sequence[float | None]]) -> float:
    """1e-9 of the largest finite magnitude among the curves."""
    largest = 0.0
    for curve in curves:
        for v in curve:
            if v is not None and math.isfinite(v):
                largest = max(largest, abs(v))
    return ROUNDING_NOISE * largest


def zero_noise(v: float | None, tolerance: float) -> float | None:
    if v is None or not math.isfinite(v):
        return v
    return 0.0 if abs(v) <= tolerance else v


def steady_state(curve: Sequence[float], index: int) -> float | None:
    """The mean of the readings at index − 6 to index; None where the curve
    does not hold them all."""
    first = index - (STEADY_STATE_READINGS - 1)
    if first < 0 or index >= len(curve):
        return None
    values = curve[first:index + 1]
    if any(v is None for v in values):
        return None
    return math.fsum(values) / STEADY_STATE_READINGS


def window_mean(curve: Sequence[float], times: Sequence[float], start: float, end: float) -> float | None:
    """The mean of the readings at times start to end, both included; None
    when the curve holds none of them."""
    values = [v for t, v in zip(times, curve) if start <= t <= end and v is not None]
    return math.fsum(values) / len(values) if values else None


@dataclass(frozen=True)
class Summary:
    """A sample's mean and standard error of the mean (None with fewer
    than two values, as a single value has no spread to measure), and n."""

    mean: float | None
    se: float | None
    n: int


def mean_se(values: Sequence[float], tolerance: float = 0.0) -> Summary:
    values = [v for v in values if v is not None and math.isfinite(v)]
    n = len(values)
    if n == 0:
        return Summary(None, None, 0)
    mean = sum(values) / n
    if n == 1:
        return Summary(zero_noise(mean, tolerance), None, 1)
    sd = math.sqrt(sum((v - mean) ** 2 for v in values) / (n - 1))
    return Summary(zero_noise(mean, tolerance), zero_noise(sd / math.sqrt(n), tolerance), n)


def _two_sided(t: float, df: float) -> float | None:
    if not math.isfinite(t) or not df >= 1:
        return None
    p = 2 * float(_scipy_stats.t.sf(abs(t), df))
    return p if 0 <= p <= 1 else None


def paired_p(current: Sequence[float], previous: Sequence[float], tolerance: float = 0.0) -> float | None:
    """Paired Student's t-test, two-sided, of current against previous (one
    pair per position); None with fewer than two pairs or differences
    without spread."""
    n = len(current)
    if n != len(previous) or n < 2:
        return None
    d = [c - p for c, p in zip(current, previous)]
    mean = sum(d) / n
    sd = math.sqrt(sum((x - mean) ** 2 for x in d) / (n - 1))
    if not math.isfinite(sd) or sd == 0 or sd / math.sqrt(n) <= tolerance:
        return None
    if abs(mean) <= tolerance:
        mean = 0.0
    return _two_sided(mean * math.sqrt(n) / sd, n - 1)


def _variance(values: Sequence[float], tolerance: float) -> tuple[float, float]:
    n = len(values)
    mean = sum(values) / n
    v = sum((x - mean) ** 2 for x in values) / (n - 1)
    return mean, (0.0 if math.sqrt(v / n) <= tolerance else v)


def _two_samples(a: Sequence[float], b: Sequence[float],
                 tolerance: float) -> tuple[int, int, float, float, float] | None:
    """Sizes, variances (rounding noise as none) and the difference of the
    means (noise as 0) of two independent samples; None with fewer than two
    values in a sample or no spread in either."""
    na, nb = len(a), len(b)
    if na < 2 or nb < 2:
        return None
    (ma, va), (mb, vb) = _variance(a, tolerance), _variance(b, tolerance)
    if va == 0 and vb == 0:
        return None
    return na, nb, va, vb, (ma - mb if abs(ma - mb) > tolerance else 0.0)


def pooled_p(a: Sequence[float], b: Sequence[float], tolerance: float = 0.0) -> float | None:
    """Student's t-test of two independent samples with pooled variance,
    two-sided; None with fewer than two values in a sample or no spread in
    either."""
    samples = _two_samples(a, b, tolerance)
    if samples is None:
        return None
    na, nb, va, vb, difference = samples
    df = na + nb - 2
    pooled = ((na - 1) * va + (nb - 1) * vb) / df
    return _two_sided(difference / math.sqrt(pooled * (1 / na + 1 / nb)), df)


def welch_p(a: Sequence[float], b: Sequence[float], tolerance: float = 0.0) -> float | None:
    """Welch's unpaired t-test (unequal variances, Welch-Satterthwaite
    degrees of freedom), two-sided; None with fewer than two values in a
    sample or no spread in either."""
    samples = _two_samples(a, b, tolerance)
    if samples is None:
        return None
    na, nb, va, vb, difference = samples
    sa, sb = va / na, vb / nb
    df = (sa + sb) ** 2 / ((sa ** 2 / (na - 1) if sa else 0.0) + (sb ** 2 / (nb - 1) if sb else 0.0))
    return _two_sided(difference / math.sqrt(sa + sb), df)
