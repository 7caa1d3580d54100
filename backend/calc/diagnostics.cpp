/*
 * Looks for signs of trouble in recordings, analysis settings and export timing, and reports each
 * as a Finding with a kind, a range and a sentence for the user. The entry points are independent
 * of each other, except that ReadLifetimeTiming supplies what DiagnoseLifetimeTiming judges.
 * Signal checks compare a change with the channel's own usual change (typicalChange), so that one
 * set of options fits quiet and noisy channels. Inputs are only read, and each check appends to a
 * shared list of findings, so the order of the checks is the order of the report.
 */
#include "calc/diagnostics.hpp"

#include "calc/diagnostics_internal.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "common/format.hpp"
#include "common/numtext.hpp"
#include "platform/csv/reader.hpp"

namespace calc {

namespace diag {

// Four significant digits, with an exponent for large values: 0.123456 reads "0.1235" and 123456
// reads "1.235e+05".
std::string num(double v) { return fmt::format("{:.4g}", v); }

// Takes a fraction, not a percentage. One decimal is kept below 10 % in magnitude: 0.034 reads
// "3.4 %" and 0.256 reads "26 %".
std::string percent(double fraction) {
  const double p = 100 * fraction;
  return std::abs(p) < 10 ? fmt::format("{:.1f} %", p) : fmt::format("{:.0f} %", p);
}

// Indexes count from 0 and the names shown from 1, so index 0 reads "Ch 1".
std::string chName(std::size_t c) { return fmt::format("Ch {}", c + 1); }

std::string minutes(int64_t a, int64_t b) {
  return a == b ? fmt::format("minute {}", a) : fmt::format("minutes {} to {}", a, b);
}

// Start and end are both inclusive. They are reading indexes (minutes) in the lifetime and OCR
// checks and collection times in the concentration checks.
Finding finding(FindingKind kind, std::optional<int64_t> channel, int64_t start, int64_t end, std::string text) {
  return Finding{kind, channel, start, end, std::move(text), std::nullopt};
}

// Takes its own copy because nth_element reorders it. An even count gives the upper of the two
// middle values, not their average: {1, 2, 3, 4} gives 3. No values give 0, which callers test for
// as "no usual value known".
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// The median of the absolute steps between neighbours, which a few glitches hardly move: {10, 11,
// 10, 11, 50, 51} has the steps 1, 1, 1, 39, 1 and gives 1. With positiveOnly, a step counts only
// when both of its readings are above 0, so that failed lifetime readings stay out. OCR may
// rightly be 0 or below and is measured without that filter. The result is 0 for fewer than two
// readings and also when more than half of the steps are 0.
double typicalChange(Values x, bool positiveOnly) {
  std::vector<double> d;
  d.reserve(x.size());
  for (std::size_t i = 1; i < x.size(); ++i)
    if (!positiveOnly || (x[i] > 0 && x[i - 1] > 0)) d.push_back(std::abs(x[i] - x[i - 1]));
  return median(std::move(d));
}

// The median of |a - b| for independent normal a and b of deviation s is
// 0.6745 * sqrt(2) * s.
double noiseSD(Values x, bool positiveOnly) { return typicalChange(x, positiveOnly) / 0.9539; }

// Averages the half-open range from `from` up to but not including `to`. Callers must make sure
// that the range is not empty, since 0 / 0 would give NaN, and that `to` is within x.
double mean(Values x, std::size_t from, std::size_t to) {
  double s = 0;
  for (std::size_t i = from; i < to; ++i) s += x[i];
  return s / static_cast<double>(to - from);
}

bool contains(const std::vector<int64_t>& list, std::size_t c) {
  return std::find(list.begin(), list.end(), static_cast<int64_t>(c)) != list.end();
}

// Each output is the median of the readings up to `half` places away on either side. At the ends
// the window is cut short instead of padded: with half = 2, output 0 is the median of readings 0
// to 2.
std::vector<double> medianFilter(Values x, std::size_t half) {
  const std::size_t n = x.size();
  std::vector<double> out(n), window;
  window.reserve(2 * half + 1);
  for (std::size_t i = 0; i < n; ++i) {
    // The test comes before the subtraction because i - half would wrap around to a huge unsigned
    // number near the start.
    const std::size_t from = i >= half ? i - half : 0, to = std::min(n, i + half + 1);
    window.assign(x.begin() + static_cast<std::ptrdiff_t>(from), x.begin() + static_cast<std::ptrdiff_t>(to));
    auto mid = window.begin() + static_cast<std::ptrdiff_t>(window.size() / 2);
    std::nth_element(window.begin(), mid, window.end());
    out[i] = *mid;
  }
  return out;
}

}  // namespace diag

using namespace diag;

namespace {

// The width between the 5th and 95th percentiles: how far a channel moves,
// not counting a few glitches.
double spread(Values x) {
  // Copied because the selection below reorders the values, while x belongs to the caller.
  if (x.empty()) return 0;
  std::vector<double> v(x.begin(), x.end());
  // The position is cut to a whole index without interpolating: 31 values give 1.5 and 28.5, so
  // indexes 1 and 28. The second call works on the already reordered vector, which is fine because
  // nth_element needs no particular order. The value is returned by copy, so the reordering cannot
  // change the first result.
  const auto at = [&](double q) {
    auto it = v.begin() + static_cast<std::ptrdiff_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), it, v.end());
    return *it;
  };
  const double lo = at(0.05);
  return at(0.95) - lo;
}

// ----------------------------------------------------------- lifetimes

void lifetimeChannel(std::vector<Finding>& out, std::size_t c, Values x, const DiagnosticsOptions& o) {
  // The passes below run over the same channel one after another. The jump pass must stay last,
  // because it skips the steps that the spike and excursion passes have marked in `spike` and
  // `edge`.
  const std::size_t n = x.size();
  const auto ch = static_cast<int64_t>(c);

  // Readings of 0 or less (or not a number): the sensor gave nothing.
  for (std::size_t i = 0; i < n;) {
    // Written as "> 0" and negated in the loop below, so that NaN, which fails every comparison,
    // counts as no reading. The readings 5, 0, NaN, 6 give one finding for minutes 1 to 2 with 2
    // values.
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
    // The floor of 2 keeps an option of 0 or 1 from reporting every single reading as a run.
    // Repeated zeros are left out because the pass above has reported them.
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
  // A usual change of 0 means a channel too short or too constant to judge, and the message below
  // divides by it.
  if (noise > 0) {
    const double limit = o.SpikeNoiseFactor * noise;
    for (std::size_t i = 1; i + 1 < n; ++i) {
      if (!(x[i - 1] > 0 && x[i] > 0 && x[i + 1] > 0)) continue;
      const double d1 = x[i] - x[i - 1], d2 = x[i] - x[i + 1];
      const double least = std::min(std::abs(d1), std::abs(d2));
      // The product is positive only when the reading lies on the same side of both neighbours,
      // and the neighbours must differ by less than half of the smaller step. The readings 20, 30,
      // 21 have steps of 10 and 9 and neighbours 1 apart, so they are a spike if the limit is
      // below 9. The readings 20, 30, 26 are not, since the neighbours lie 6 apart and half of the
      // smaller step is 2.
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

  // Excursions: a few readings away and back, as a bubble passes.
  std::vector<bool> edge(n, false);
  for (const Excursion& e : findExcursions(x, o)) {
    const auto a = int64_t(e.first), b = int64_t(e.last);
    // edge[i] stands for the step from reading i - 1 to reading i, so the step into the excursion
    // is at `first` and the step back is at `last` + 1. This indexing, and the level read just
    // below, need an excursion to have a reading before it and another after it.
    edge[e.first] = true;
    edge[e.last + 1] = true;
    const double level = x[e.first - 1];
    out.push_back(finding(FindingKind::Excursion, ch, a, b,
                          fmt::format("{}: {} readings at {} lie {} {} both neighbouring levels ({} % of the "
                                      "lifetime) and come back at once: a bubble or a loose sensor, not the tissue.",
                                      chName(c), b - a + 1, minutes(a, b), num(std::abs(e.size)),
                                      e.size > 0 ? "above" : "below", num(100 * std::abs(e.size) / level))));
  }

  // Jumps: steps too large for an oxygen change; spikes and excursions have
  // their own finding.
  for (std::size_t i = 1; i < n; ++i) {
    // spike[i] leaves out the step onto a spike and spike[i - 1] the step off it; otherwise one
    // glitch would be reported three times.
    if (!(x[i - 1] > 0 && x[i] > 0) || spike[i] || spike[i - 1] || edge[i]) continue;
    const double step = x[i] - x[i - 1];
    // The step is judged against the reading before it, so the two directions differ: 20 to 30 is
    // a step of 50 %, 30 to 20 one of 33 %.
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
  // The longest channel stands for the length of the recording, so a shortage is noticed only
  // relative to the other channels.
  for (Values x : channels) longest = std::max(longest, x.size());
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const Values x = channels[c];
    // The range names the absent minutes: 97 values beside a longest channel of 100 give minutes
    // 97 to 99. The readings that are there still go through the channel checks below.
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

// The switch has no default case, so that a compiler warning can point at a new kind without a
// name. The return after it serves values outside the enumeration.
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
    case FindingKind::TimeGap: return "time_gap";
    case FindingKind::SampleInterval: return "sample_interval";
    case FindingKind::ProtocolMismatch: return "protocol_mismatch";
    case FindingKind::KCNTime: return "kcn_time";
    case FindingKind::ProtocolTiming: return "protocol_timing";
    case FindingKind::FlowUnit: return "flow_unit";
    case FindingKind::OCRRange: return "ocr_range";
    case FindingKind::O2Range: return "o2_range";
    case FindingKind::ConcentrationClock: return "concentration_clock";
    case FindingKind::SensorDrift: return "sensor_drift";
    case FindingKind::Excursion: return "excursion";
  }
  return "unknown";
}

// Both overloads turn their channels into Values, so that one implementation serves either way of
// holding the readings.
std::vector<Finding> DiagnoseLifetime(const std::vector<std::vector<double>>& channels,
                                      const DiagnosticsOptions& options) {
  return diagnoseLifetime(std::vector<Values>(channels.begin(), channels.end()), options);
}

std::vector<Finding> DiagnoseLifetime(const LifetimeChannels& channels, const DiagnosticsOptions& options) {
  return diagnoseLifetime(std::vector<Values>(channels.begin(), channels.end()), options);
}

// ----------------------------------------------------------- OCR analysis

namespace diag {

// The unused list is asked first and wins for a channel that stands in both lists. A channel in
// neither list counts as tissue.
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

// Channels 0 to 3 are side 0 and the later ones side 1. The result also indexes the per-side
// arrays, such as a.KCN, so the numbering must agree with theirs.
std::size_t sideOf(std::size_t c) { return c < 4 ? 0 : 1; }

const char* sideName(std::size_t side) { return side == 0 ? "front" : "back"; }

const intr::Protocol& sideProtocol(const intr::OCRAnalysis& a, std::size_t side) {
  return side == 0 ? a.ExpInfo.Protocols.Front : a.ExpInfo.Protocols.Back;
}

}  // namespace diag

namespace {

// Compares the mean OCR of up to seven points before KCN with the mean from KCNSettlePoints after
// KCN to the end. The tests run from missing data to weak response and each returns, so a channel
// gets at most one finding. With KCN at 60, 5 settling points and 80 values, minutes 53 to 59 are
// compared with minutes 65 to 79.
void kcnResponse(std::vector<Finding>& out, std::size_t c, Values ocr, int64_t kcn, const DiagnosticsOptions& o) {
  const auto n = static_cast<int64_t>(ocr.size());
  const auto ch = static_cast<int64_t>(c);
  // KCN at 0 or earlier leaves nothing before it, and KCN at or past the end leaves nothing after
  // it. The means below rely on this test for a range that is not empty and lies within the
  // channel.
  if (kcn < 1 || kcn >= n) {
    out.push_back(finding(FindingKind::NoKCNResponse, ch, std::max<int64_t>(kcn, 0), std::max<int64_t>(n - 1, 0),
                          fmt::format("{}: KCN at minute {} leaves no OCR before it to compare with.", chName(c),
                                      kcn)));
    return;
  }
  const int64_t preStart = std::max<int64_t>(kcn - 7, 0);
  const int64_t postStart = kcn + std::max<int64_t>(o.KCNSettlePoints, 0);
  const double before = mean(ocr, std::size_t(preStart), std::size_t(kcn));
  // Nothing consumes oxygen in a channel whose OCR before KCN is at the
  // no-tissue channels' level, 0; judged against the channel's own noise, so
  // that an empty channel is told every time and not only when its noise
  // happens to average below 0 (or to stay after KCN).
  const double noise = typicalChange(ocr, false);
  // Negated so that a mean that is not a number is reported too. Passing this test also means that
  // `before` is above 0, as the usual change cannot be negative, so the ratio further down has a
  // positive divisor.
  if (!(before > o.EmptyOCRNoiseFactor * noise)) {
    out.push_back(finding(FindingKind::NoKCNResponse, ch, preStart, n - 1,
                          fmt::format("{}: OCR before KCN ({}) averages {}, within {} times its usual change ({}) of "
                                      "0, the level of the no-tissue channels: no respiration for KCN to stop, "
                                      "although the channel holds tissue; it looks empty, unless KCN acted before "
                                      "minute {}.",
                                      chName(c), minutes(preStart, kcn - 1), num(before), num(o.EmptyOCRNoiseFactor),
                                      num(noise), kcn)));
    return;
  }
  // Must come before the mean of the settled part, which would otherwise be taken over an empty
  // range.
  if (postStart >= n) {
    out.push_back(finding(FindingKind::NoKCNResponse, ch, kcn, n - 1,
                          fmt::format("{}: the recording ends {} minutes after KCN (minute {}), too soon to see "
                                      "KCN stop respiration.",
                                      chName(c), n - kcn, kcn)));
    return;
  }
  const double after = mean(ocr, std::size_t(postStart), std::size_t(n));
  // With a remaining fraction of 0.5, a level of 100 before KCN and 60 after it is reported as
  // keeping 60%, while 40 after it passes.
  if (after > o.KCNMaxRemainingFraction * before)
    out.push_back(finding(FindingKind::NoKCNResponse, ch, preStart, n - 1,
                          fmt::format("{}: the OCR from {} minutes after KCN to the end of the recording ({}) "
                                      "keeps {}% of its level in the seven minutes before KCN ({}): no visible "
                                      "drop; check the KCN time and the tissue.",
                                      chName(c), postStart - kcn, minutes(postStart, n - 1),
                                      num(100 * after / before), minutes(preStart, kcn - 1))));
}

// Checks that the window from which a channel's inflow lifetime is read lies within the data, is
// flat, and is at the level the lifetime settles to after KCN. Each finding ends the check, so a
// channel gets at most one. w.End is exclusive, which is why the messages show w.End - 1.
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
  if (w.Start < 0) return;  // the settings refuse it
  // Whether KCN has acted is read from the lifetime, not from a fixed time
  // after KCN: a window late in a short KCN period is fine once the lifetime
  // has settled, and a window on a lifetime still moving shows it.
  const int64_t m = w.End - w.Start;
  const double noise = typicalChange(x);
  const double limit = o.InflowDriftNoiseFactor * noise;
  // Each half needs at least two readings for the comparison. A window from 70 to 77 has m = 7 and
  // is split at 73, so the mean of minutes 73 to 76 is compared with that of minutes 70 to 72.
  if (m >= 4) {
    const auto s = std::size_t(w.Start), mid = std::size_t(w.Start + m / 2), e = std::size_t(w.End);
    const double drift = mean(x, mid, e) - mean(x, s, mid);
    if (noise > 0 && std::abs(drift) > limit) {
      out.push_back(finding(FindingKind::InflowWindow, ch, w.Start, w.End - 1,
                            fmt::format("{}: the lifetime drifts by {} inside the inflow window ({}), {} times its "
                                        "usual change: the window is not on a steady inflow.",
                                        chName(c), num(drift), minutes(w.Start, w.End - 1),
                                        num(std::abs(drift) / noise))));
      return;
    }
  }
  // A tissue channel's window before KCN is flat on steady respiration, but
  // not at the inflow's level: the lifetime moves away from it once KCN has
  // acted. Without readings after that there is nothing to tell it by.
  if (role != Role::Tissue || w.Start >= kcn) return;
  // Starts no earlier than the end of the window, so that the window is not compared with its own
  // readings. With KCN at 60 and 5 settling points, a window ending at 62 gives 65 and one ending
  // at 70 gives 70.
  const int64_t settled = std::max(kcn + std::max<int64_t>(o.KCNSettlePoints, 0), w.End);
  if (settled >= n || !(noise > 0)) return;
  // The sign tells the direction: positive when the settled lifetime lies above that of the
  // window. The test below uses the magnitude.
  const double shift =
      mean(x, std::size_t(settled), std::size_t(n)) - mean(x, std::size_t(w.Start), std::size_t(w.End));
  if (std::abs(shift) > limit)
    out.push_back(finding(FindingKind::InflowWindow, ch, w.Start, w.End - 1,
                          fmt::format("{}: the inflow window ({}) starts before KCN (minute {}), while the tissue "
                                      "still consumes oxygen: from minute {} on, once KCN has acted, the lifetime "
                                      "lies {} away from the window's, {} times its usual change.",
                                      chName(c), minutes(w.Start, w.End - 1), kcn, settled, num(shift),
                                      num(std::abs(shift) / noise))));
}

}  // namespace

std::vector<Finding> DiagnoseOCRAnalysis(const intr::OCRAnalysis& a, const DiagnosticsOptions& o) {
  std::vector<Finding> out;
  const std::size_t count = a.Lifetime.size();
  // The roles are worked out once and handed to every check, so that all of them agree on which
  // channels hold tissue.
  const std::vector<Role> roles = channelRoles(a, count);

  // The extra bound matters because a.OCR may hold fewer channels than a.Lifetime. KCN is taken
  // from the channel's own side.
  for (std::size_t c = 0; c < count && c < a.OCR.size(); ++c)
    if (roles[c] == Role::Tissue && !a.OCR[c].empty()) kcnResponse(out, c, a.OCR[c], a.KCN[sideOf(c)], o);

  // No-tissue channels are included here, unlike in the KCN check, since they have an inflow
  // window as well. The role is passed on because the comparison with the level after KCN applies
  // to tissue channels only.
  for (std::size_t c = 0; c < count && c < a.InflowWindows.size(); ++c)
    if (roles[c] != Role::Unused && !a.Lifetime[c].empty())
      inflowWindow(out, c, a.Lifetime[c], a.InflowWindows[c], roles[c], a.KCN[sideOf(c)], o);

  // Must run before diagnoseDrift, which takes the baseline ends returned here.
  const std::array<int64_t, 2> baselineEnds = diagnoseKCNAndProtocol(out, a, roles, o);
  diagnoseRanges(out, a, roles, o);
  diagnoseDrift(out, a, roles, baselineEnds, o);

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
    // The median keeps one unusual tissue channel from setting the reference. Without any tissue
    // channel it is 0, and the test below then reports nothing.
    const double reference = median(side.empty() ? all : side);
    const double noise = typicalChange(a.Lifetime[c]);
    // Both limits must be passed, so that plain noise is not mistaken for a response. Tissue
    // spreads of 8, 10 and 12 give a reference of 10. With a fraction of 0.5, a spread of 6 passes
    // the first limit, but with a noise factor of 10 and a usual change of 1 it stays below the
    // second.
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
    // Only rising steps enter the median, so that a repeated or misplaced time does not distort
    // the usual interval. The others are reported one by one.
    if (times[i] > times[i - 1]) {
      steps.push_back(static_cast<double>(times[i] - times[i - 1]));
      continue;
    }
    out.push_back(finding(FindingKind::TimesNotIncreasing, std::nullopt, times[i - 1], times[i],
                          fmt::format("Collection time {} does not come after {}: rows out of order or a time "
                                      "typed wrong.",
                                      times[i], times[i - 1])));
  }
  // 0 when no time rises, which switches off the checks for uneven intervals and long bridges
  // below.
  const double usual = median(steps);

  // Runs of equal intervals other than the usual one, one finding each.
  if (usual > 0) {
    for (std::size_t i = 1; i < n;) {
      const int64_t step = times[i] - times[i - 1];
      // The times 0, 10, 20, 50, 80, 90 have the steps 10, 10, 30, 30, 10 and a usual interval of
      // 10. With a fraction of 0.5 the two steps of 30 are odd and make one finding from 20 to 80.
      // Steps of 0 or less are left out because they have been reported above.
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
    // The checks below read v[i] together with times[i], so a channel of another length cannot go
    // through them. An empty channel was passed over above without a finding.
    if (v.size() != n) {
      out.push_back(finding(FindingKind::ShortChannel, ch, n ? times.front() : 0, n ? times.back() : 0,
                            fmt::format("{}: {} values for {} collection times.", chName(c), v.size(), n)));
      continue;
    }

    for (std::size_t i = 0; i < n;) {
      // A missing value is not negative and also ends a run of negative ones, so negatives on both
      // sides of a gap give two findings. The message quotes the first value of the run.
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

    // The number of measurements in the whole channel decides how a gap is described below, since
    // a line needs two points.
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
        // The distance between the measurements on both sides of the gap, which exist here because
        // gaps at the start and end were handled above. With times 10, 20, 30, 40 and the two
        // middle values missing it is 30. At a usual interval of 10 and at most 2 bridged steps,
        // 30 is above 20 and is reported.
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

// ----------------------------------------------------------- lifetime export timing

namespace {

// Folds the letters A to Z only and does not depend on the locale, unlike std::tolower.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(s[i]) != lower(prefix[i])) return false;
  return true;
}

// Removes spaces and tabs only. The result is a view into the caller's text and must not outlive
// it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The text inside the last parentheses of a header, "min" of "Elapsed (min)".
std::string_view parenthesised(std::string_view label) {
  // Searching from the end picks the last pair: "Elapsed (total) (min)" gives "min". A label
  // without a closing parenthesis, or without an opening one before it, gives an empty text.
  const auto close = label.rfind(')');
  if (close == std::string_view::npos) return {};
  const auto open = label.rfind('(', close);
  if (open == std::string_view::npos) return {};
  return trim(label.substr(open + 1, close - open - 1));
}

// Seconds per unit; none for a unit the checks do not know.
std::optional<double> unitSeconds(std::string_view unit) {
  // Case does not matter, but the unit must match as a whole. Callers handle an unknown unit
  // differently: the interval line is noted as unread, while elapsed times are still checked for
  // gaps and order but not converted to seconds.
  std::string u;
  for (char c : unit) u += lower(c);
  if (u == "s" || u == "sec" || u == "secs" || u == "second" || u == "seconds") return 1;
  if (u == "ms") return 0.001;
  if (u == "min" || u == "mins" || u == "minute" || u == "minutes") return 60;
  if (u == "h" || u == "hr" || u == "hour" || u == "hours") return 3600;
  return std::nullopt;
}

// An interval in the unit most readable for it.
std::string seconds(double s) {
  // 60 reads "60 s" and 900 reads "15 min"; the change is at 600 seconds.
  return std::abs(s) < 600 ? fmt::format("{} s", num(s)) : fmt::format("{} min", num(s / 60));
}

// The preamble line "Sample interval (s),60" (or "Sample interval,1 min").
void readIntervalLine(LifetimeTiming& t, std::string_view label, std::string_view value) {
  // Stored before the value is parsed, so the label is kept even when the value turns out to be
  // unreadable.
  t.IntervalLabel = std::string(label);
  value = trim(value);
  const auto space = value.find(' ');
  // Without a space, find returns npos and substr takes the whole value. "1 min" is split into "1"
  // and "min".
  const std::string_view number = value.substr(0, space);
  const std::string_view trailing = space == std::string_view::npos ? "" : trim(value.substr(space));
  const auto v = common::ParseRealText(number);
  if (!v || !std::isfinite(*v)) {
    t.Unread.push_back(fmt::format("the {} line's value {} is not a number", common::Quote(label),
                                   common::Quote(value)));
    return;
  }
  // A unit in the label goes before one after the number, and without either the number is taken
  // as seconds. "Sample interval (min),2" gives 120 seconds and "Sample interval,1 min" gives 60.
  const std::string_view unit = !parenthesised(label).empty() ? parenthesised(label) : trailing;
  const auto perUnit = unit.empty() ? std::optional<double>(1) : unitSeconds(unit);
  if (!perUnit) {
    t.Unread.push_back(fmt::format("the {} line's unit {} is not known", common::Quote(label), common::Quote(unit)));
    return;
  }
  t.IntervalSeconds = *v * *perUnit;
}

// The difference of two whole numbers of the file, kept finite.
double difference(int64_t a, int64_t b) { return static_cast<double>(a) - static_cast<double>(b); }

// Prints every digit of a count where num would switch to an exponent: 1500000 instead of
// "1.5e+06".
std::string whole(double v) { return fmt::format("{:.0f}", v); }

}  // namespace

// Collects the Index column, the elapsed column if there is one, and the sample interval from at
// most `rows` data rows. It fails only when reading fails or no header row is found. Cells that
// cannot be read are noted in Unread instead, because these timings serve the diagnostics alone.
// It reads on from where the source stands.
common::Result<LifetimeTiming> ReadLifetimeTiming(io::Source& reader, std::size_t rows) {
  csv::Reader csv(reader);
  csv::Record rec;
  LifetimeTiming t;

  // The preamble, then the header row as the lifetime reader finds it.
  csv.KeepOnly({0, 1, 2});
  while (true) {
    auto more = csv.Read(rec);
    if (!more) return common::Fail(more.error());
    if (!*more) return common::Fail("no \"Index\" found in column 2");
    // The overlong test comes first because a field that was cut cannot be compared as a whole.
    // The interval line is looked for only in rows above the header, since this break ends the
    // search.
    if (rec.size() >= 2 && !rec.overlong(1) && rec[1] == "Index") break;
    if (rec.size() >= 2 && !rec.overlong(0) && !rec.overlong(1) && startsWithFold(rec[0], "sample interval"))
      readIntervalLine(t, rec[0], rec[1]);
  }
  // The third column counts as elapsed time only when its header begins with "elapsed", in upper
  // or lower case.
  bool elapsed = rec.size() >= 3 && !rec.overlong(2) && startsWithFold(trim(rec[2]), "elapsed");
  if (elapsed) {
    t.ElapsedHeader = std::string(rec[2]);
    t.ElapsedUnitSeconds = unitSeconds(parenthesised(rec[2]));
  }
  // From here on only the columns in use are kept. They are still addressed by their position in
  // the line, so rec[1] and rec[2] go on meaning the same columns.
  csv.KeepOnly(elapsed ? std::vector<std::size_t>{1, 2} : std::vector<std::size_t>{1});

  bool index = true;
  t.Index.reserve(rows);
  if (elapsed) t.Elapsed.reserve(rows);
  // Stops early once neither column is usable, as further rows could add nothing.
  for (std::size_t r = 0; r < rows && (index || elapsed); ++r) {
    auto more = csv.Read(rec);
    if (!more) return common::Fail(more.error());
    if (!*more) break;
    if (index) {
      const auto v = rec.overlong(1) ? std::nullopt : common::ParseIntText(rec[1], 64);
      if (v) {
        t.Index.push_back(*v);
      } else {
        // One unreadable cell gives up the whole column: a cell left out would shift the later
        // values against their minutes. The values read so far are dropped, which
        // DiagnoseLifetimeTiming takes as having no such column. The other column goes on by
        // itself.
        index = false;
        t.Index = {};
        t.Unread.push_back(fmt::format("the Index column: {} on line {} is not a whole number",
                                       common::Quote(rec[1]), rec.line()));
      }
    }
    if (elapsed) {
      const auto v = rec.overlong(2) ? std::nullopt : parseLifetimeValue(rec[2]);
      if (v) {
        t.Elapsed.push_back(*v);
      } else {
        elapsed = false;
        t.Elapsed = {};
        t.Unread.push_back(fmt::format("the {} column: {} on line {} is not a number", common::Quote(t.ElapsedHeader),
                                       common::Quote(rec[2]), rec.line()));
      }
    }
  }
  return t;
}

// Looks for rows out of order, missing readings and a sample interval other than the engine's. It
// works with the Index, the elapsed times or both, and with neither there is nothing to judge, not
// even the interval line.
std::vector<Finding> DiagnoseLifetimeTiming(const LifetimeTiming& t, const DiagnosticsOptions& o) {
  std::vector<Finding> out;
  const std::vector<int64_t>& index = t.Index;
  const std::vector<double>& elapsed = t.Elapsed;
  const std::size_t n = std::max(index.size(), elapsed.size());
  if (n == 0) return out;

  // The usual elapsed step, which gaps are counted in; the steps of a gap
  // are few and do not move it.
  std::vector<double> steps;
  steps.reserve(elapsed.size());
  for (std::size_t i = 1; i < elapsed.size(); ++i)
    if (elapsed[i] > elapsed[i - 1]) steps.push_back(elapsed[i] - elapsed[i - 1]);
  const double usual = median(std::move(steps));
  const std::string_view unitText = parenthesised(t.ElapsedHeader);
  const std::string unit = unitText.empty() ? std::string() : " " + std::string(unitText);

  for (std::size_t i = 1; i < n; ++i) {
    const bool hasIndex = i < index.size(), hasElapsed = i < elapsed.size();
    // Without an Index the step is taken as 1, which means in order and nothing missing, so that
    // the elapsed times decide alone.
    const double di = hasIndex ? difference(index[i], index[i - 1]) : 1;
    const double de = hasElapsed ? elapsed[i] - elapsed[i - 1] : 0;
    const std::string indexText =
        hasIndex ? fmt::format("the Index goes from {} to {}", index[i - 1], index[i]) : std::string();
    const std::string elapsedText =
        hasElapsed ? fmt::format("the elapsed time goes from {} to {}{}", num(elapsed[i - 1]), num(elapsed[i]), unit)
                   : std::string();
    const std::string both = hasIndex && hasElapsed ? indexText + " and " + elapsedText
                             : hasIndex             ? indexText
                                                    : elapsedText;
    const auto a = int64_t(i - 1), b = int64_t(i);
    // Either source is enough to report the order, and the row is then not searched for a gap. The
    // negated comparison also catches an elapsed step that is not a number.
    if (di < 1 || (hasElapsed && !(de > 0))) {
      out.push_back(finding(FindingKind::TimesNotIncreasing, std::nullopt, a, b,
                            fmt::format("Between minutes {} and {} {}: rows repeated or out of order, or two "
                                        "recordings joined into one export.",
                                        a, b, both)));
      continue;
    }
    // Readings each source says are missing; the elapsed time counts only
    // when a step is well beyond the usual one.
    double missing = di - 1;
    // The larger of the two counts is reported. With a usual step of 60 and a gap factor of 1.5, a
    // step of 180 is 3 usual steps, so 2 readings are missing, as an Index going from 2 to 5 also
    // says. The cap keeps an absurd elapsed time from printing hundreds of digits.
    if (hasElapsed && usual > 0 && de >= o.GapStepFactor * usual)
      missing = std::max(missing, std::min(std::round(de / usual), 1e15) - 1);
    if (missing < 1) continue;
    out.push_back(finding(FindingKind::TimeGap, std::nullopt, a, b,
                          fmt::format("Between minutes {} and {} {}: {} reading{} missing, so the engine places "
                                      "every later reading {} minute{} too early.",
                                      a, b, both, whole(missing), missing == 1 ? " is" : "s are", whole(missing),
                                      missing == 1 ? "" : "s")));
  }

  // The sample interval, from the preamble line and from the elapsed times;
  // what the readings show goes before what the preamble says.
  const auto off = [&](double seconds) {
    // Negated so that an interval that is not a number counts as off. With 60 seconds and a
    // tolerance of 0.05, intervals from 57 to 63 are accepted.
    return !(std::abs(seconds - o.SampleSeconds) <= o.SampleIntervalTolerance * o.SampleSeconds);
  };
  std::optional<double> step;
  // Needs a known unit in the elapsed header, because a step without a unit cannot be compared
  // with seconds.
  if (usual > 0 && t.ElapsedUnitSeconds) step = usual * *t.ElapsedUnitSeconds;
  const bool lineOff = t.IntervalSeconds && off(*t.IntervalSeconds);
  const auto last = int64_t(n - 1);
  // When the elapsed steps give an interval it decides alone, and the preamble line is judged only
  // without one. In that case lineOff being true also means that IntervalSeconds holds a value,
  // which the next line relies on.
  if (step ? off(*step) : lineOff) {
    const double measured = step ? *step : *t.IntervalSeconds;
    std::vector<std::string> sources;
    if (t.IntervalSeconds)
      sources.push_back(fmt::format("{} line: {}", common::Quote(t.IntervalLabel), seconds(*t.IntervalSeconds)));
    if (step) sources.push_back(fmt::format("{} steps: {}", common::Quote(t.ElapsedHeader), seconds(*step)));
    // The factor is the engine's interval over the measured one: readings 30 seconds apart, taken
    // as one every 60, make the times shown 2 times the real ones. An interval of 0 or less gets
    // its own sentence, as no factor can be given.
    out.push_back(finding(
        FindingKind::SampleInterval, std::nullopt, 0, last,
        measured > 0 ? fmt::format("The readings are {} apart ({}), while the engine takes one every {}: every time "
                                   "it shows (plots, KCN time, windows) is {} times the real one.",
                                   seconds(measured), fmt::join(sources, "; "), seconds(o.SampleSeconds),
                                   num(o.SampleSeconds / measured))
                     : fmt::format("The readings are {} apart ({}): the export's times cannot be right.",
                                   seconds(measured), fmt::join(sources, "; "))));
  } else if (lineOff) {
    // Reached only with an elapsed step that agrees with the engine, since without a step the
    // branch above would have been taken. This is why *step can be read here.
    out.push_back(finding(FindingKind::SampleInterval, std::nullopt, 0, last,
                          fmt::format("The {} line gives {}, while the {} steps are {}, one reading every {} as the "
                                      "engine takes them: check which interval the instrument used.",
                                      common::Quote(t.IntervalLabel), seconds(*t.IntervalSeconds),
                                      common::Quote(t.ElapsedHeader), seconds(*step), seconds(o.SampleSeconds))));
  }
  return out;
}

// ----------------------------------------------------------- meta analyses

std::string MetaExperimentName(std::size_t position, std::string_view label, std::string_view fileName) {
  // The label goes before the file name, and the number alone is used when both are empty.
  // `position` counts from 0 and the text from 1.
  if (!label.empty()) return fmt::format("experiment {} ({})", position + 1, label);
  if (!fileName.empty()) return fmt::format("experiment {} ({})", position + 1, fileName);
  return fmt::format("experiment {}", position + 1);
}

namespace {

std::vector<int64_t> durations(const intr::Protocol& p) {
  // The baseline stays first and the final period last, because compareProtocol cuts off the two
  // ends to get at the tests.
  std::vector<int64_t> d{p.Baseline.Duration};
  for (const intr::Substance& t : p.Tests) d.push_back(t.Duration);
  d.push_back(p.Final.Duration);
  return d;
}

// Returns whether the difference moves anything relative to KCN (the tests'
// durations or the basis index), which is what the aligned OCR is read by.
bool compareProtocol(std::vector<std::string>& diffs, std::string_view side, const intr::Protocol& p,
                     const intr::Protocol& first) {
  const auto d = durations(p), d1 = durations(first);
  if (d != d1)
    diffs.push_back(fmt::format("{} durations (baseline, tests, final) {} (experiment 1: {})", side,
                                fmt::join(d, ", "), fmt::join(d1, ", ")));
  if (p.SteadyStateBasisIndex != first.SteadyStateBasisIndex)
    diffs.push_back(fmt::format("{} steady-state basis index {} (experiment 1: {})", side, p.SteadyStateBasisIndex,
                                first.SteadyStateBasisIndex));
  // There are at least two durations, so cutting one from each end is valid even without tests.
  // {30, 10, 10, 20} against {40, 10, 10, 20} is added to the differences but returns false, as
  // the tests agree.
  return std::vector<int64_t>(d.begin() + 1, d.end() - 1) != std::vector<int64_t>(d1.begin() + 1, d1.end() - 1) ||
         p.SteadyStateBasisIndex != first.SteadyStateBasisIndex;
}

}  // namespace

std::vector<Finding> DiagnoseMetaProtocols(const std::vector<intr::MetaExperiment>& experiments,
                                           const DiagnosticsOptions&) {
  std::vector<Finding> out;
  if (experiments.empty()) return out;
  const intr::Experiment& first = experiments.front().Data;
  const bool firstPSR = !first.PSR.ConcFileName.empty();
  // Experiment 1 is the reference that the others are compared with, so a single experiment gives
  // no findings.
  for (std::size_t k = 1; k < experiments.size(); ++k) {
    const intr::Experiment& e = experiments[k].Data;
    std::vector<std::string> diffs;
    bool misplaced = compareProtocol(diffs, "front", e.Info.Protocols.Front, first.Info.Protocols.Front);
    // The call stands on the left of || on purpose: with `misplaced` first, a difference on the
    // front side would skip the call and the back side's differences would not be listed.
    misplaced = compareProtocol(diffs, "back", e.Info.Protocols.Back, first.Info.Protocols.Back) || misplaced;
    const bool bothPSR = firstPSR && !e.PSR.ConcFileName.empty();
    // The windows are compared only when both experiments name a concentration file.
    if (bothPSR) {
      static constexpr std::string_view sides[] = {"front", "back"};
      for (std::size_t s = 0; s < 2; ++s) {
        const intr::Window &w = e.PSR.SteadyStateWindows[s], &w1 = first.PSR.SteadyStateWindows[s];
        if (w.Start != w1.Start || w.End != w1.End) {
          diffs.push_back(fmt::format("{} PSR steady-state window {} to {} (experiment 1: {} to {})", sides[s],
                                      w.Start, w.End, w1.Start, w1.End));
          misplaced = true;
        }
      }
    }
    if (diffs.empty()) continue;
    std::string name = MetaExperimentName(k, experiments[k].Label, experiments[k].IAFFileName);
    name[0] = 'E';  // starts the sentence
    std::string consequence;
    if (misplaced) {
      consequence = "the meta tables and lines use experiment 1's protocol and windows for every experiment.";
    } else {
      // Only the baseline or the final period differs: the OCR is aligned on
      // KCN, where the test periods line up. The PSR is pooled on collection
      // times as they are, where a longer baseline starts the tests later.
      const auto& f = e.Info.Protocols.Front;
      const auto& b = e.Info.Protocols.Back;
      // The front baseline is used when it differs, else the back one. The result is 0 when only
      // the final period differs. A baseline of 40 against 30 gives 10, so the tests start 10
      // minutes later.
      const int64_t shift = f.Baseline.Duration != first.Info.Protocols.Front.Baseline.Duration
                                ? f.Baseline.Duration - first.Info.Protocols.Front.Baseline.Duration
                                : b.Baseline.Duration - first.Info.Protocols.Back.Baseline.Duration;
      consequence = "the meta OCR is aligned on KCN, where the test periods line up";
      if (bothPSR && shift != 0)
        consequence += fmt::format(
            ", but the PSR is pooled on the collection times as they are, where this experiment's tests start {} "
            "minutes {} than experiment 1's (if both files count from the start of the recording).",
            shift < 0 ? -shift : shift, shift < 0 ? "earlier" : "later");
      else
        consequence += "; only the periods drawn before the first test or after KCN differ.";
    }
    // The difference concerns settings and no stretch of time, so start and end are both 0. The
    // experiment is named by its index from 0, while the text counts from 1.
    Finding f = finding(FindingKind::ProtocolMismatch, std::nullopt, 0, 0,
                        fmt::format("{}: {}; {}", name, fmt::join(diffs, "; "), consequence));
    f.Experiment = static_cast<int64_t>(k);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace calc
