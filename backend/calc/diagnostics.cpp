#include "calc/diagnostics.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include <fmt/format.h>

namespace calc {

namespace {

using Values = std::span<const double>;

// Numbers in sentences: enough digits to find the value in the file.
std::string num(double v) { return fmt::format("{:.4g}", v); }

std::string chName(std::size_t c) { return fmt::format("Ch {}", c + 1); }

std::string minutes(int64_t a, int64_t b) {
  return a == b ? fmt::format("minute {}", a) : fmt::format("minutes {} to {}", a, b);
}

Finding finding(FindingKind kind, std::optional<int64_t> channel, int64_t start, int64_t end, std::string text) {
  return Finding{kind, channel, start, end, std::move(text)};
}

// The median of the values (average linear time); 0 for none.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// The channel's noise scale: the median size of its minute-to-minute changes
// between positive readings. Steps of a response are few and do not move it.
double typicalChange(Values x) {
  std::vector<double> d;
  d.reserve(x.size());
  for (std::size_t i = 1; i < x.size(); ++i)
    if (x[i] > 0 && x[i - 1] > 0) d.push_back(std::abs(x[i] - x[i - 1]));
  return median(std::move(d));
}

// The width between the 5th and 95th percentiles: how far a channel moves,
// not counting a few glitches.
double spread(Values x) {
  if (x.empty()) return 0;
  std::vector<double> v(x.begin(), x.end());
  const auto at = [&](double q) {
    auto it = v.begin() + static_cast<std::ptrdiff_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), it, v.end());
    return *it;
  };
  const double lo = at(0.05);
  return at(0.95) - lo;
}

double mean(Values x, std::size_t from, std::size_t to) {
  double s = 0;
  for (std::size_t i = from; i < to; ++i) s += x[i];
  return s / static_cast<double>(to - from);
}

bool contains(const std::vector<int64_t>& list, std::size_t c) {
  return std::find(list.begin(), list.end(), static_cast<int64_t>(c)) != list.end();
}

// ----------------------------------------------------------- lifetimes

void lifetimeChannel(std::vector<Finding>& out, std::size_t c, Values x, const DiagnosticsOptions& o) {
  const std::size_t n = x.size();
  const auto ch = static_cast<int64_t>(c);

  // Readings of 0 or less (or not a number): the sensor gave nothing.
  for (std::size_t i = 0; i < n;) {
    if (x[i] > 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j + 1 < n && !(x[j + 1] > 0)) ++j;
    out.push_back(finding(FindingKind::OutOfRange, ch, int64_t(i), int64_t(j),
                          fmt::format("{}: lifetime of 0 or less at {} ({} values): the sensor gave no reading.",
                                      chName(c), minutes(int64_t(i), int64_t(j)), j - i + 1)));
    i = j + 1;
  }

  // Runs of one repeated positive reading.
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i;
    while (j + 1 < n && x[j + 1] == x[i]) ++j;
    const std::size_t len = j - i + 1;
    if (x[i] > 0 && len >= static_cast<std::size_t>(std::max<int64_t>(o.ConstantRunPoints, 2)))
      out.push_back(finding(FindingKind::ConstantRun, ch, int64_t(i), int64_t(j),
                            fmt::format("{}: the same lifetime ({}) for {} readings, {}: the sensor looks stuck "
                                        "or saturated.",
                                        chName(c), num(x[i]), len, minutes(int64_t(i), int64_t(j)))));
    i = j + 1;
  }

  // Spikes: up (or down) from both neighbours, which agree with each other.
  const double noise = typicalChange(x);
  std::vector<bool> spike(n, false);
  if (noise > 0) {
    const double limit = o.SpikeNoiseFactor * noise;
    for (std::size_t i = 1; i + 1 < n; ++i) {
      if (!(x[i - 1] > 0 && x[i] > 0 && x[i + 1] > 0)) continue;
      const double d1 = x[i] - x[i - 1], d2 = x[i] - x[i + 1];
      const double least = std::min(std::abs(d1), std::abs(d2));
      if (d1 * d2 > 0 && least > limit && std::abs(x[i + 1] - x[i - 1]) < 0.5 * least) {
        spike[i] = true;
        out.push_back(finding(FindingKind::Spike, ch, int64_t(i), int64_t(i),
                              fmt::format("{}: a single reading of {} at {} between {} and {}, {} times the "
                                          "channel's usual change: a glitch of the sensor.",
                                          chName(c), num(x[i]), minutes(int64_t(i), int64_t(i)), num(x[i - 1]),
                                          num(x[i + 1]), num(least / noise))));
      }
    }
  }

  // Jumps: steps too large for an oxygen change; spikes have their own finding.
  for (std::size_t i = 1; i < n; ++i) {
    if (!(x[i - 1] > 0 && x[i] > 0) || spike[i] || spike[i - 1]) continue;
    const double step = x[i] - x[i - 1];
    if (std::abs(step) > o.JumpFraction * x[i - 1])
      out.push_back(finding(FindingKind::Jump, ch, int64_t(i - 1), int64_t(i),
                            fmt::format("{}: the lifetime jumps from {} to {} between {} and {} ({}%), faster "
                                        "than oxygen changes in a channel.",
                                        chName(c), num(x[i - 1]), num(x[i]), "minute " + std::to_string(i - 1),
                                        "minute " + std::to_string(i), num(100 * step / x[i - 1]))));
  }
}

std::vector<Finding> diagnoseLifetime(const std::vector<Values>& channels, const DiagnosticsOptions& o) {
  std::vector<Finding> out;
  std::size_t longest = 0;
  for (Values x : channels) longest = std::max(longest, x.size());
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const Values x = channels[c];
    if (x.size() < longest) {
      const auto ch = static_cast<int64_t>(c);
      out.push_back(finding(
          FindingKind::ShortChannel, ch, int64_t(x.size()), int64_t(longest - 1),
          x.empty() ? fmt::format("{}: no values, while other channels have {}.", chName(c), longest)
                    : fmt::format("{}: {} values while the longest channel has {}: {} are missing.", chName(c),
                                  x.size(), longest, minutes(int64_t(x.size()), int64_t(longest - 1)))));
    }
    lifetimeChannel(out, c, x, o);
  }
  return out;
}

}  // namespace

std::string_view FindingKindName(FindingKind kind) {
  switch (kind) {
    case FindingKind::ConstantRun: return "constant_run";
    case FindingKind::OutOfRange: return "out_of_range";
    case FindingKind::Spike: return "spike";
    case FindingKind::Jump: return "jump";
    case FindingKind::ShortChannel: return "short_channel";
    case FindingKind::NoKCNResponse: return "no_kcn_response";
    case FindingKind::InflowWindow: return "inflow_window";
    case FindingKind::NoTissueResponds: return "no_tissue_responds";
    case FindingKind::TimesNotIncreasing: return "times_not_increasing";
    case FindingKind::UnevenTimes: return "uneven_times";
    case FindingKind::MissingRun: return "missing_run";
  }
  return "unknown";
}

std::vector<Finding> DiagnoseLifetime(const std::vector<std::vector<double>>& channels,
                                      const DiagnosticsOptions& options) {
  return diagnoseLifetime(std::vector<Values>(channels.begin(), channels.end()), options);
}

std::vector<Finding> DiagnoseLifetime(const LifetimeChannels& channels, const DiagnosticsOptions& options) {
  return diagnoseLifetime(std::vector<Values>(channels.begin(), channels.end()), options);
}

// ----------------------------------------------------------- OCR analysis

namespace {

enum class Role { Unused, NoTissue, Tissue };

std::vector<Role> channelRoles(const intr::OCRAnalysis& a, std::size_t count) {
  std::vector<Role> roles(count, Role::Tissue);
  for (std::size_t c = 0; c < count; ++c) {
    if (contains(a.ExpInfo.Groups.Unused.Channels, c))
      roles[c] = Role::Unused;
    else if (contains(a.ExpInfo.MaskedGroups.NoTissue.Channels, c))
      roles[c] = Role::NoTissue;
  }
  return roles;
}

std::size_t sideOf(std::size_t c) { return c < 4 ? 0 : 1; }

void kcnResponse(std::vector<Finding>& out, std::size_t c, Values ocr, int64_t kcn, const DiagnosticsOptions& o) {
  const auto n = static_cast<int64_t>(ocr.size());
  const auto ch = static_cast<int64_t>(c);
  if (kcn < 1 || kcn >= n) {
    out.push_back(finding(FindingKind::NoKCNResponse, ch, std::max<int64_t>(kcn, 0), std::max<int64_t>(n - 1, 0),
                          fmt::format("{}: KCN at minute {} leaves no OCR before it to compare with.", chName(c),
                                      kcn)));
    return;
  }
  const int64_t preStart = std::max<int64_t>(kcn - 7, 0);
  const int64_t postStart = kcn + std::max<int64_t>(o.KCNSettlePoints, 0);
  if (postStart >= n) {
    out.push_back(finding(FindingKind::NoKCNResponse, ch, kcn, n - 1,
                          fmt::format("{}: the recording ends {} minutes after KCN (minute {}), too soon to see "
                                      "KCN stop respiration.",
                                      chName(c), n - kcn, kcn)));
    return;
  }
  const double before = mean(ocr, std::size_t(preStart), std::size_t(kcn));
  const double after = mean(ocr, std::size_t(postStart), std::size_t(n));
  if (!(before > 0)) {
    out.push_back(finding(FindingKind::NoKCNResponse, ch, preStart, n - 1,
                          fmt::format("{}: OCR before KCN ({}) averages {}: no respiration for KCN to stop, "
                                      "although the channel holds tissue.",
                                      chName(c), minutes(preStart, kcn - 1), num(before))));
    return;
  }
  if (after > o.KCNMaxRemainingFraction * before)
    out.push_back(finding(FindingKind::NoKCNResponse, ch, preStart, n - 1,
                          fmt::format("{}: OCR after KCN ({}) keeps {}% of its level before KCN ({}): no visible "
                                      "drop; check the KCN time and the tissue.",
                                      chName(c), minutes(postStart, n - 1), num(100 * after / before),
                                      minutes(preStart, kcn - 1))));
}

void inflowWindow(std::vector<Finding>& out, std::size_t c, Values x, const intr::Window& w, Role role, int64_t kcn,
                  const DiagnosticsOptions& o) {
  const auto n = static_cast<int64_t>(x.size());
  const auto ch = static_cast<int64_t>(c);
  if (w.End <= w.Start) return;  // an empty window reads as inflow 0, which the settings allow on purpose
  if (w.End > n) {
    out.push_back(finding(FindingKind::InflowWindow, ch, w.Start, w.End - 1,
                          fmt::format("{}: the inflow window ({}) ends beyond the {} readings of the channel, so its "
                                      "inflow lifetime is taken as 0.",
                                      chName(c), minutes(w.Start, w.End - 1), n)));
    return;
  }
  const int64_t settled = kcn + std::max<int64_t>(o.KCNSettlePoints, 0);
  if (role == Role::Tissue && w.Start < settled) {
    out.push_back(finding(FindingKind::InflowWindow, ch, w.Start, w.End - 1,
                          fmt::format("{}: the inflow window ({}) starts before minute {}, when KCN (minute {}) has "
                                      "stopped respiration: the tissue's consumption counts as inflow.",
                                      chName(c), minutes(w.Start, w.End - 1), settled, kcn)));
    return;
  }
  const int64_t m = w.End - w.Start;
  if (m < 4) return;
  const double noise = typicalChange(x);
  const auto s = std::size_t(w.Start), mid = std::size_t(w.Start + m / 2), e = std::size_t(w.End);
  const double drift = mean(x, mid, e) - mean(x, s, mid);
  if (noise > 0 && std::abs(drift) > o.InflowDriftNoiseFactor * noise)
    out.push_back(finding(FindingKind::InflowWindow, ch, w.Start, w.End - 1,
                          fmt::format("{}: the lifetime drifts by {} inside the inflow window ({}), {} times its "
                                      "usual change: the window is not on a steady inflow.",
                                      chName(c), num(drift), minutes(w.Start, w.End - 1), num(std::abs(drift) / noise))));
}

}  // namespace

std::vector<Finding> DiagnoseOCRAnalysis(const intr::OCRAnalysis& a, const DiagnosticsOptions& o) {
  std::vector<Finding> out;
  const std::size_t count = a.Lifetime.size();
  const std::vector<Role> roles = channelRoles(a, count);

  for (std::size_t c = 0; c < count && c < a.OCR.size(); ++c)
    if (roles[c] == Role::Tissue && !a.OCR[c].empty()) kcnResponse(out, c, a.OCR[c], a.KCN[sideOf(c)], o);

  for (std::size_t c = 0; c < count && c < a.InflowWindows.size(); ++c)
    if (roles[c] != Role::Unused && !a.Lifetime[c].empty())
      inflowWindow(out, c, a.Lifetime[c], a.InflowWindows[c], roles[c], a.KCN[sideOf(c)], o);

  // No-tissue channels against the tissue channels of their side (of both
  // sides when their own has none).
  std::vector<double> spreads(count, 0);
  for (std::size_t c = 0; c < count; ++c)
    if (roles[c] != Role::Unused) spreads[c] = spread(a.Lifetime[c]);
  for (std::size_t c = 0; c < count; ++c) {
    if (roles[c] != Role::NoTissue || a.Lifetime[c].empty()) continue;
    std::vector<double> side, all;
    for (std::size_t t = 0; t < count; ++t) {
      if (roles[t] != Role::Tissue || a.Lifetime[t].empty()) continue;
      all.push_back(spreads[t]);
      if (sideOf(t) == sideOf(c)) side.push_back(spreads[t]);
    }
    const double reference = median(side.empty() ? all : side);
    const double noise = typicalChange(a.Lifetime[c]);
    if (reference > 0 && spreads[c] > o.NoTissueSpreadFraction * reference &&
        spreads[c] > o.NoTissueSpreadNoiseFactor * noise) {
      const auto n = static_cast<int64_t>(a.Lifetime[c].size());
      out.push_back(finding(FindingKind::NoTissueResponds, int64_t(c), 0, n - 1,
                            fmt::format("{}: a no-tissue channel whose lifetime moves over {}, {}% of what a tissue "
                                        "channel moves ({}): it may hold tissue, and it sets the inflow oxygen.",
                                        chName(c), num(spreads[c]), num(100 * spreads[c] / reference),
                                        num(reference))));
    }
  }
  return out;
}

// ----------------------------------------------------------- concentrations

std::vector<Finding> DiagnoseConcentration(const std::vector<int64_t>& times, const OptionalChannels& conc,
                                           const DiagnosticsOptions& o) {
  std::vector<Finding> out;
  const std::size_t n = times.size();

  std::vector<double> steps;
  steps.reserve(n);
  for (std::size_t i = 1; i < n; ++i) {
    if (times[i] > times[i - 1]) {
      steps.push_back(static_cast<double>(times[i] - times[i - 1]));
      continue;
    }
    out.push_back(finding(FindingKind::TimesNotIncreasing, std::nullopt, times[i - 1], times[i],
                          fmt::format("Collection time {} does not come after {}: rows out of order or a time "
                                      "typed wrong.",
                                      times[i], times[i - 1])));
  }
  const double usual = median(steps);

  // Runs of equal intervals other than the usual one, one finding each.
  if (usual > 0) {
    for (std::size_t i = 1; i < n;) {
      const int64_t step = times[i] - times[i - 1];
      const bool odd = step > 0 && std::abs(static_cast<double>(step) - usual) > o.UnevenStepFraction * usual;
      if (!odd) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j + 1 < n && times[j + 1] - times[j] == step) ++j;
      out.push_back(finding(FindingKind::UnevenTimes, std::nullopt, times[i - 1], times[j],
                            fmt::format("Collection times {} to {} are {} apart, where the recording mostly uses {}.",
                                        times[i - 1], times[j], step, num(usual))));
      i = j + 1;
    }
  }

  for (std::size_t c = 0; c < conc.size(); ++c) {
    const auto& v = conc[c];
    const auto ch = static_cast<int64_t>(c);
    if (v.empty()) continue;
    if (v.size() != n) {
      out.push_back(finding(FindingKind::ShortChannel, ch, n ? times.front() : 0, n ? times.back() : 0,
                            fmt::format("{}: {} values for {} collection times.", chName(c), v.size(), n)));
      continue;
    }

    for (std::size_t i = 0; i < n;) {
      if (!(v[i] && *v[i] < 0)) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j + 1 < n && v[j + 1] && *v[j + 1] < 0) ++j;
      out.push_back(finding(FindingKind::OutOfRange, ch, times[i], times[j],
                            fmt::format("{}: negative concentration ({}) at {}: below the assay's blank.",
                                        chName(c), num(*v[i]),
                                        i == j ? fmt::format("time {}", times[i])
                                               : fmt::format("times {} to {} ({} values)", times[i], times[j],
                                                             j - i + 1))));
      i = j + 1;
    }

    const auto present = static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](auto& x) { return x.has_value(); }));
    for (std::size_t i = 0; i < n;) {
      if (v[i]) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j + 1 < n && !v[j + 1]) ++j;
      const std::size_t missing = j - i + 1;
      const std::string what = missing == 1 ? fmt::format("the value at {} is", times[i])
                                            : fmt::format("{} values from {} to {} are", missing, times[i], times[j]);
      if (present < 2) {
        out.push_back(finding(FindingKind::MissingRun, ch, times[i], times[j],
                              fmt::format("{}: {} missing and the channel has fewer than two measurements to fill "
                                          "it from.",
                                          chName(c), what)));
      } else if (i == 0 || j + 1 == n) {
        out.push_back(finding(FindingKind::MissingRun, ch, times[i], times[j],
                              fmt::format("{}: {} missing at the {} of the recording; interpolation would extrapolate "
                                          "from the two nearest measurements, and removing rows drops the time for "
                                          "every channel.",
                                          chName(c), what, i == 0 ? "start" : "end")));
      } else {
        const int64_t bridge = times[j + 1] - times[i - 1];
        if (usual > 0 && static_cast<double>(bridge) > static_cast<double>(o.MaxBridgeSteps) * usual)
          out.push_back(finding(FindingKind::MissingRun, ch, times[i], times[j],
                                fmt::format("{}: {} missing; interpolation would draw a line over {} between the "
                                            "measurements at {} and {} (the usual interval is {}).",
                                            chName(c), what, bridge, times[i - 1], times[j + 1], num(usual))));
      }
      i = j + 1;
    }
  }
  return out;
}

}  // namespace calc
