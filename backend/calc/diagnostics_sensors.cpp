// Sensor faults that the settings cannot explain: a sensor that drifts, and
// excursions (bubbles) of a few readings, with what they do to the OCR.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "calc/diagnostics.hpp"
#include "calc/diagnostics_internal.hpp"
#include "calc/o2_algo.hpp"
#include "calc/utils.hpp"
#include "common/numeric.hpp"

namespace calc {

using namespace diag;

namespace {

constexpr std::size_t kMedianHalf = 5;

// The readings that end the baseline and each test of a side (the steady
// states of its tables), with the period's name; those inside the data.
struct Period {
  std::string name;
  int64_t end;
};
std::vector<Period> steadyStates(const intr::OCRAnalysis& a, std::size_t side, int64_t n) {
  const intr::Protocol& p = sideProtocol(a, side);
  std::vector<Period> out;
  int64_t t = a.KCN[side];
  for (const intr::Substance& s : p.Tests) t -= s.Duration;
  out.push_back({substanceTitle(p.Baseline, "the baseline"), t});
  for (std::size_t k = 0; k < p.Tests.size(); ++k) {
    t += p.Tests[k].Duration;
    out.push_back({substanceTitle(p.Tests[k], fmt::format("test {}", k + 1)), t});
  }
  std::erase_if(out, [&](const Period& q) { return q.end < 6 || q.end >= n; });
  return out;
}

// A straight line through the values from `from` to `to` (exclusive), on the
// running median so that a bubble does not tilt it; its slope per reading and
// that slope's standard error from the channel's white noise.
struct Trend {
  double slope = 0, error = 0;
};
std::optional<Trend> trend(Values x, int64_t from, int64_t to) {
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, static_cast<int64_t>(x.size()));
  if (to - from < 20) return std::nullopt;
  const Values part = x.subspan(std::size_t(from), std::size_t(to - from));
  const std::vector<double> smooth = medianFilter(part, kMedianHalf);
  const auto n = static_cast<double>(smooth.size());
  const double tMean = (n - 1) / 2;
  double yMean = 0;
  for (double v : smooth) yMean += v;
  yMean /= n;
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < smooth.size(); ++i) {
    const double dt = static_cast<double>(i) - tMean;
    sxy += dt * (smooth[i] - yMean);
    sxx += dt * dt;
  }
  if (!(sxx > 0) || !std::isfinite(sxy)) return std::nullopt;
  return Trend{sxy / sxx, noiseSD(part, false) / std::sqrt(sxx)};
}

// The mean of (inflow - channel) oxygen over the seven readings ending at
// `end`: what the channel's OCR is proportional to there.
double signalAt(const std::vector<double>& inflow, Values o2, int64_t end) {
  if (end < 6 || end >= static_cast<int64_t>(o2.size()) ||
      end >= static_cast<int64_t>(inflow.size()))
    return 0;
  double s = 0;
  for (int64_t i = end - 6; i <= end; ++i) s += inflow[std::size_t(i)] - o2[std::size_t(i)];
  return s / 7;
}

// The mean respiration signal of a side's tissue channels at a reading.
double sideSignal(const intr::OCRAnalysis& a, const std::vector<Role>& roles, std::size_t side,
                  const std::vector<double>& inflow, int64_t end) {
  double sum = 0;
  int count = 0;
  for (std::size_t c = 0; c < roles.size() && c < a.O2.size(); ++c) {
    if (roles[c] != Role::Tissue || sideOf(c) != side || a.O2[c].empty()) continue;
    sum += signalAt(inflow, a.O2[c], end);
    ++count;
  }
  return count ? sum / count : 0;
}

// The no-tissue channels that set a side's inflow.
std::vector<std::size_t> inflowChannels(const intr::OCRAnalysis& a, const std::vector<Role>& roles,
                                        std::size_t side) {
  std::vector<std::size_t> out;
  if (a.AssumeConstantInflow) return out;
  const bool pooled = a.ExpInfo.MaskedGroups.PoolNoTissueForBC;
  for (int64_t c : a.ExpInfo.MaskedGroups.NoTissue.Channels)
    if (c >= 0 && std::size_t(c) < roles.size() && std::size_t(c) < a.O2.size() &&
        !a.O2[std::size_t(c)].empty() && (pooled || sideOf(std::size_t(c)) == side))
      out.push_back(std::size_t(c));
  return out;
}

}  // namespace

namespace diag {

std::vector<double> inflowO2(const intr::OCRAnalysis& a, std::size_t side,
                             const std::vector<Role>& roles) {
  std::size_t n = 0;
  for (const auto& ch : a.O2) n = std::max(n, ch.size());
  if (n == 0) return {};
  const intr::Protocol& p = sideProtocol(a, side);
  if (a.AssumeConstantInflow) {
    double level = 0;
    if (a.O2ComputationMethod == intr::O2ComputationMethods::SternVollmer) {
      const auto& sv = side == 0 ? a.SternVollmerParameters.Front : a.SternVollmerParameters.Back;
      const std::vector<std::vector<double>> zero{{0.0}};
      auto r = computeO2LevelOverTimeUsingSternVollmerForSingleSide(zero, p.O2Inflow, sv.K1, sv.KQ);
      if (!r) return {};
      level = (*r)[0][0];
    } else {
      auto c = convertInflowO2PercentToO2Concentration(p.O2Inflow);
      if (!c) return {};
      level = *c;
    }
    return std::vector<double>(n, level);
  }
  std::vector<int64_t> channels;
  for (std::size_t c : inflowChannels(a, roles, side)) channels.push_back(int64_t(c));
  return common::AverageSelectedFloat64Slices(a.O2, channels);
}

std::vector<Excursion> findExcursions(Values x, const DiagnosticsOptions& o) {
  std::vector<Excursion> out;
  const std::size_t n = x.size();
  if (n < 2 * kMedianHalf + 3) return out;
  const double noise = typicalChange(x);
  if (!(noise > 0)) return out;
  const double limit = o.ExcursionNoiseFactor * noise;
  const std::vector<double> level = medianFilter(x, kMedianHalf);
  const auto away = [&](std::size_t i) { return x[i] > 0 ? x[i] - level[i] : 0.0; };
  const auto longest = static_cast<std::size_t>(std::max<int64_t>(o.ExcursionMaxPoints, 2));
  for (std::size_t i = 1; i + 1 < n;) {
    const double r = away(i);
    if (!(std::abs(r) > limit)) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j + 1 < n && away(j + 1) * r > 0 && std::abs(away(j + 1)) > limit) ++j;
    const std::size_t len = j - i + 1;
    if (len >= 2 && len <= longest && j + 1 < n && x[i - 1] > 0 && x[j + 1] > 0 &&
        std::abs(away(i - 1)) < 0.5 * limit && std::abs(away(j + 1)) < 0.5 * limit) {
      double sum = 0;
      for (std::size_t k = i; k <= j; ++k) sum += away(k);
      const double size = sum / static_cast<double>(len);
      // A bubble arrives and leaves in one reading; a response of the tissue
      // (a hump of a short test) builds up over several.
      if (std::abs(x[i] - x[i - 1]) >= 0.5 * std::abs(size) &&
          std::abs(x[j] - x[j + 1]) >= 0.5 * std::abs(size))
        out.push_back({i, j, size});
    }
    i = j + 1;
  }
  return out;
}

void diagnoseDrift(std::vector<Finding>& out, const intr::OCRAnalysis& a,
                   const std::vector<Role>& roles, const std::array<int64_t, 2>& baselineEnds,
                   const DiagnosticsOptions& o) {
  if (a.O2.empty()) return;
  std::size_t longest = 0;
  for (const auto& ch : a.O2) longest = std::max(longest, ch.size());
  const auto n = static_cast<int64_t>(longest);
  const std::array<std::vector<double>, 2> inflow{inflowO2(a, 0, roles), inflowO2(a, 1, roles)};
  const auto percentOf = [&](std::size_t c) {
    return sideOf(c) == 0 ? a.ExpInfo.Protocols.Front.O2Inflow : a.ExpInfo.Protocols.Back.O2Inflow;
  };

  // No-tissue sensors: a trend moves the inflow of every OCR they set, by
  // its distance from the inflow window, where the sensor reads the inflow's
  // level by construction. A change of the inflow itself reaches every
  // sensor alike: a trend that the other no-tissue channels on the same
  // medium share for the most part is the inflow's, which the OCR follows.
  std::vector<std::optional<Trend>> trends(roles.size());
  for (std::size_t c = 0; c < roles.size() && c < a.O2.size(); ++c)
    if (roles[c] == Role::NoTissue && !a.O2[c].empty())
      trends[c] = trend(a.O2[c], 0, int64_t(a.O2[c].size()));
  for (std::size_t c = 0; c < roles.size() && c < a.O2.size(); ++c) {
    if (!trends[c] || c >= a.InflowWindows.size()) continue;
    const intr::Window& w = a.InflowWindows[c];
    if (w.End <= w.Start) continue;
    std::vector<double> others;
    for (std::size_t k = 0; k < trends.size(); ++k)
      if (k != c && trends[k] && percentOf(k) == percentOf(c)) others.push_back(trends[k]->slope);
    const double slope = trends[c]->slope;
    if (!(std::abs(slope) > o.DriftNoiseFactor * trends[c]->error)) continue;
    if (!others.empty() && !(std::abs(slope - median(others)) >= 0.5 * std::abs(slope))) continue;
    const double windowMid = static_cast<double>(w.Start + w.End - 1) / 2;
    double worst = 0;
    std::string where;
    std::vector<std::size_t> fed;
    for (std::size_t side = 0; side < 2; ++side) {
      const auto setters = inflowChannels(a, roles, side);
      if (std::find(setters.begin(), setters.end(), c) == setters.end()) continue;
      fed.push_back(side);
      const double share = 1.0 / static_cast<double>(setters.size());
      for (const Period& q : steadyStates(a, side, n)) {
        const double signal = sideSignal(a, roles, side, inflow[side], q.end);
        if (!(signal > 0)) continue;
        // Over the seven readings that end at q.end.
        const double shift = share * slope * (static_cast<double>(q.end) - 3 - windowMid);
        if (std::abs(shift / signal) > std::abs(worst)) {
          worst = shift / signal;
          where = fmt::format(
              "the {} side's OCR by up to {}, at its {} steady state (minutes {} to {})",
              sideName(side), percent(std::abs(worst)), q.name, q.end - 6, q.end);
        }
      }
    }
    if (!(std::abs(worst) > o.DriftBiasFraction)) continue;
    const double total = slope * static_cast<double>(a.O2[c].size() - 1);
    out.push_back(finding(
        FindingKind::SensorDrift, int64_t(c), 0, int64_t(a.O2[c].size()) - 1,
        fmt::format(
            "{}: a no-tissue channel whose oxygen drifts by {} µM over the recording ({} times its "
            "standard error{}) while it reads the inflow: the inflow it sets is right only in its "
            "inflow "
            "window ({}), and the drift {} {}.",
            chName(c), num(total), num(std::abs(slope) / trends[c]->error),
            others.empty() ? "" : "; the other no-tissue channels do not share it",
            minutes(w.Start, w.End - 1), worst < 0 ? "lowers" : "raises", where)));
  }

  // Tissue channels: a baseline that is not steady. A channel's lifetime
  // trend (as a fraction of its lifetime per minute) counts against the mean
  // trend of the other channels on the same medium over the same minutes,
  // so that a change of the inflow, which every sensor sees (and the OCR
  // follows), does not count.
  const std::size_t count = std::min(roles.size(), a.Lifetime.size());
  std::size_t longestLifetime = 0;
  for (const auto& ch : a.Lifetime) longestLifetime = std::max(longestLifetime, ch.size());
  std::array<std::vector<std::optional<Trend>>, 2> rates{std::vector<std::optional<Trend>>(count),
                                                         std::vector<std::optional<Trend>>(count)};
  for (std::size_t c = 0; c < count; ++c) {
    if (roles[c] != Role::Tissue || a.Lifetime[c].empty() || c >= a.DeltaLifetime.size()) continue;
    const std::size_t side = sideOf(c);
    const intr::Protocol& p = sideProtocol(a, side);
    // Where the data put the baseline, so that a duration typed wrong does
    // not pull the first test's response into it.
    const int64_t end = baselineEnds[side] + o.ResponseLagPoints;
    const int64_t start = end - p.Baseline.Duration;
    // The same minutes for every channel of the side (a channel cut short
    // before their end has its own finding).
    const int64_t from = std::max<int64_t>(start + p.Baseline.Duration / 6, 0);
    const int64_t to = std::min<int64_t>(end, int64_t(longestLifetime));
    if (a.Lifetime[c].size() < std::size_t(std::max<int64_t>(to, 0))) continue;
    // Every channel's rate over a side's baseline, computed once.
    const auto rate = [&](std::size_t k) -> std::optional<Trend> {
      auto& cached = rates[side][k];
      if (!cached) {
        const auto t =
            a.Lifetime[k].size() >= std::size_t(to) ? trend(a.Lifetime[k], from, to) : std::nullopt;
        const double level = t ? mean(a.Lifetime[k], std::size_t(from), std::size_t(to)) : 0;
        cached = t && level > 0 ? std::optional<Trend>(Trend{t->slope / level, t->error / level})
                                : std::nullopt;
        if (!cached) cached = Trend{std::numeric_limits<double>::quiet_NaN(), 0};
      }
      if (std::isnan(cached->slope)) return std::nullopt;
      return cached;
    };
    const auto own = rate(c);
    if (!own) continue;
    double others = 0;
    int counted = 0;
    for (std::size_t k = 0; k < count; ++k) {
      if (k == c || roles[k] == Role::Unused || a.Lifetime[k].size() < std::size_t(to) ||
          percentOf(k) != percentOf(c))
        continue;
      if (auto r = rate(k)) {
        others += r->slope;
        ++counted;
      }
    }
    const double relative = own->slope - (counted >= 3 ? others / counted : 0);
    if (!(std::abs(relative) * 60 > o.BaselineDriftPerHour) ||
        !(std::abs(relative) > o.DriftNoiseFactor * own->error))
      continue;
    // What it does to the OCR: the change against the channel's respiration
    // signal, its delta lifetime less the inflow's, in the file's units.
    std::vector<int64_t> setters;
    for (std::size_t k : inflowChannels(a, roles, side)) setters.push_back(int64_t(k));
    const std::vector<double> inflowDelta =
        common::AverageSelectedFloat64Slices(a.DeltaLifetime, setters);
    double signal = 0;
    for (int64_t i = from; i < to; ++i)
      signal += a.DeltaLifetime[c][std::size_t(i)] -
                (std::size_t(i) < inflowDelta.size() ? inflowDelta[std::size_t(i)] : 0.0);
    signal /= static_cast<double>(to - from);
    const double level = mean(a.Lifetime[c], std::size_t(from), std::size_t(to));
    const double change = relative * level * static_cast<double>(to - from - 1);
    const std::string effect =
        signal > 0
            ? fmt::format(", which {} its OCR by {} from start to end",
                          change > 0 ? "raises" : "lowers", percent(std::abs(change) / signal))
            : std::string();
    out.push_back(finding(FindingKind::SensorDrift, int64_t(c), from, to - 1,
                          fmt::format("{}: its lifetime trends by {} % per hour over the baseline "
                                      "({}){}{}: the baseline is not steady "
                                      "(a drifting sensor, or tissue that has not settled), so its "
                                      "{} steady state depends on when it "
                                      "is read.",
                                      chName(c), num(100 * relative * 60), minutes(from, to - 1),
                                      counted >= 3 ? " against the other channels" : "", effect,
                                      substanceTitle(p.Baseline, "baseline"))));
  }
}

}  // namespace diag

// ------------------------------------------------------- what excursions move

void DescribeExcursions(std::vector<Finding>& findings, const intr::OCRAnalysis& a,
                        const DiagnosticsOptions&) {
  const std::vector<Role> roles = channelRoles(a, a.Lifetime.size());
  std::size_t longest = 0;
  for (const auto& ch : a.O2) longest = std::max(longest, ch.size());
  const auto n = static_cast<int64_t>(longest);
  for (Finding& f : findings) {
    if (f.Kind != FindingKind::Excursion || !f.Channel) continue;
    const auto c = std::size_t(*f.Channel);
    if (c >= roles.size() || c >= a.O2.size() || roles[c] == Role::Unused) continue;
    const std::vector<double>& o2 = a.O2[c];
    const int64_t first = f.Start, last = f.End;
    if (first < 1 || last + 1 >= static_cast<int64_t>(o2.size())) continue;
    const std::size_t side = sideOf(c);
    const std::vector<double> inflow = inflowO2(a, side, roles);
    // The oxygen the excursion took away from (or added to) each reading,
    // against a line between the readings on either side.
    const double left = o2[std::size_t(first - 1)], right = o2[std::size_t(last + 1)];
    const auto moved = [&](int64_t i) {
      const double along =
          static_cast<double>(i - first + 1) / static_cast<double>(last - first + 2);
      return o2[std::size_t(i)] - (left + along * (right - left));
    };
    const auto movedOver = [&](int64_t from, int64_t to) {
      double s = 0;
      for (int64_t i = std::max(from, first); i <= std::min(to, last); ++i) s += moved(i);
      return s / static_cast<double>(to - from + 1);
    };

    std::vector<std::string> effects;
    const bool tissue = roles[c] == Role::Tissue;
    std::size_t setters = 0;
    if (!tissue) {
      for (int64_t k : a.ExpInfo.MaskedGroups.NoTissue.Channels)
        if (k >= 0 && (a.ExpInfo.MaskedGroups.PoolNoTissueForBC || sideOf(std::size_t(k)) == side))
          ++setters;
      if (a.AssumeConstantInflow) setters = 0;
    }
    for (const Period& q : steadyStates(a, side, n)) {
      if (q.end - 6 > last || q.end < first) continue;
      const double shift = movedOver(q.end - 6, q.end);
      if (tissue) {
        const double signal = signalAt(inflow, o2, q.end);
        if (signal > 0)
          effects.push_back(fmt::format(
              "it falls in the {} steady state ({}) and {} the channel's OCR there by {}", q.name,
              minutes(q.end - 6, q.end), shift < 0 ? "raises" : "lowers",
              percent(std::abs(shift) / signal)));
      } else if (setters > 0) {
        const double signal = sideSignal(a, roles, side, inflow, q.end);
        if (signal > 0)
          effects.push_back(fmt::format(
              "it falls in the {} steady state ({}) and, through the inflow this channel "
              "sets, {} the {} side's OCR there by {}",
              q.name, minutes(q.end - 6, q.end), shift < 0 ? "lowers" : "raises", sideName(side),
              percent(std::abs(shift) / static_cast<double>(setters) / signal)));
      }
    }
    if (c < a.InflowWindows.size()) {
      const intr::Window& w = a.InflowWindows[c];
      if (w.End > w.Start && w.Start <= last && w.End - 1 >= first) {
        const double shift = movedOver(w.Start, w.End - 1);
        effects.push_back(fmt::format(
            "it falls in the channel's inflow window ({}), which sets its inflow reading: "
            "every oxygen level of the channel moves by {} µM",
            minutes(w.Start, w.End - 1), num(-shift)));
      }
    }
    if (effects.empty())
      f.Text += " It falls in no steady state or inflow window of the analysis.";
    else
      f.Text += fmt::format(" In the analysis, {}.", fmt::join(effects, "; "));
  }
}

}  // namespace calc
