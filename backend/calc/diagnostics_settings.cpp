// The typed settings against the data: the KCN time and the protocol's
// durations against the changes of the tissue channels' lifetime, the
// recording's length against the protocol, flows, OCR and oxygen against
// their plausible ranges, and the clock of the collection times.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>

#include "calc/diagnostics.hpp"
#include "calc/diagnostics_internal.hpp"
#include "calc/o2_algo.hpp"
#include "calc/utils.hpp"
#include "common/format.hpp"

namespace calc {

using namespace diag;

namespace {

// A running median over 11 readings, and step contrasts of 5 readings on
// either side: a response of the medium (a first-order change of a few
// minutes) shows as one clear extremum of the contrast, a bubble of up to 5
// readings not at all.
constexpr std::size_t kMedianHalf = 5;
constexpr std::size_t kContrast = 5;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Change {
  int64_t peak = 0;   // the reading of the contrast's extremum
  int64_t onset = 0;  // the first reading that has left the level before
  double size = 0;    // the contrast there: after less before
};

// The mean lifetime of a side's tissue channels, as the checks of the
// protocol read it.
struct SideCurve {
  std::vector<double> level;     // running median of the mean
  std::vector<double> contrast;  // NaN where 5 readings do not fit on either side
  double threshold = 0;          // what a change must reach
  double largest = 0;            // the largest contrast of the recording
  std::vector<std::size_t> channels;
};

std::vector<std::size_t> sideTissueChannels(const intr::OCRAnalysis& a,
                                            const std::vector<Role>& roles, std::size_t side) {
  std::vector<std::size_t> out;
  for (std::size_t c = 0; c < roles.size() && c < a.Lifetime.size(); ++c)
    if (roles[c] == Role::Tissue && sideOf(c) == side && !a.Lifetime[c].empty()) out.push_back(c);
  return out;
}

std::optional<SideCurve> sideCurve(const intr::OCRAnalysis& a, const std::vector<Role>& roles,
                                   std::size_t side, const DiagnosticsOptions& o) {
  SideCurve s;
  const std::vector<std::size_t> tissue = sideTissueChannels(a, roles, side);
  std::size_t n = 0;
  for (std::size_t c : tissue) n = std::max(n, a.Lifetime[c].size());
  // Channels cut short have their own finding; the rest make the curve.
  for (std::size_t c : tissue)
    if (a.Lifetime[c].size() == n) s.channels.push_back(c);
  if (s.channels.empty() || n < 4 * kContrast) return std::nullopt;
  std::vector<double> m(n, 0.0);
  for (std::size_t c : s.channels)
    for (std::size_t i = 0; i < n; ++i) m[i] += a.Lifetime[c][i];
  for (double& v : m) v /= static_cast<double>(s.channels.size());
  for (double v : m)
    if (!std::isfinite(v)) return std::nullopt;

  s.level = medianFilter(m, kMedianHalf);
  s.contrast.assign(n, kNaN);
  const auto w = static_cast<double>(kContrast);
  for (std::size_t i = kContrast; i + kContrast <= n; ++i) {
    double before = 0, after = 0;
    for (std::size_t k = 0; k < kContrast; ++k) {
      before += s.level[i - 1 - k];
      after += s.level[i + k];
    }
    s.contrast[i] = (after - before) / w;
    s.largest = std::max(s.largest, std::abs(s.contrast[i]));
  }
  // The contrast of white noise of deviation sd has deviation sd * sqrt(2 / 5);
  // the running median only lowers it.
  const double noise = noiseSD(m, false) * std::sqrt(2 / w);
  s.threshold = std::max(o.ChangeNoiseFactor * noise, o.ChangeFraction * s.largest);
  if (!(s.threshold > 0)) return std::nullopt;
  return s;
}

double medianOf(const std::vector<double>& v, int64_t from, int64_t to) {
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, static_cast<int64_t>(v.size()));
  if (from >= to) return kNaN;
  return median(std::vector<double>(v.begin() + from, v.begin() + to));
}

// Every change of the curve: the contrast's local extrema (over 5 readings
// on either side) that reach the threshold, in time order, each with the
// first reading that has moved a tenth of the way to the level after it.
std::vector<Change> changes(const SideCurve& s) {
  std::vector<Change> out;
  const auto n = static_cast<int64_t>(s.contrast.size());
  const auto w = static_cast<int64_t>(kContrast);
  for (int64_t p = w; p + w <= n; ++p) {
    const double c = s.contrast[std::size_t(p)];
    if (!(std::abs(c) >= s.threshold)) continue;
    bool extremum = true;
    for (int64_t q = std::max<int64_t>(p - w, 0); q <= std::min(p + w, n - 1) && extremum; ++q) {
      const double d = s.contrast[std::size_t(q)];
      if (q == p || std::isnan(d)) continue;
      // Ties go to the earlier reading, so that a plateau gives one change.
      extremum = q < p ? std::abs(d) < std::abs(c) : std::abs(d) <= std::abs(c);
    }
    if (!extremum) continue;
    const double before = medianOf(s.level, p - w - 8, p - w);
    const double after = medianOf(s.level, p + w, p + w + 8);
    const double sign = c > 0 ? 1 : -1;
    int64_t onset = p;
    if (!std::isnan(before) && !std::isnan(after)) {
      const double amplitude = std::abs(after - before);
      for (int64_t i = p - w; i <= p + w && i < n; ++i)
        if (sign * (s.level[std::size_t(i)] - before) > 0.1 * amplitude) {
          onset = i;
          break;
        }
    }
    out.push_back({p, onset, c});
  }
  return out;
}

int64_t testsDuration(const intr::Protocol& p) {
  int64_t sum = 0;
  for (const intr::Substance& t : p.Tests) sum += t.Duration;
  return sum;
}

std::string channelList(const std::vector<std::size_t>& channels) {
  std::vector<std::string> names;
  for (std::size_t c : channels) names.push_back(std::to_string(c + 1));
  return fmt::format("{}", fmt::join(names, ", "));
}

// What a side's check found, before the two sides are told together.
struct SideFinding {
  FindingKind kind;
  int64_t start, end;
  std::string text;  // without the side
};

// One finding per text; a text both sides share names both.
void tell(std::vector<Finding>& out, const std::array<std::vector<SideFinding>, 2>& sides) {
  std::array<std::vector<bool>, 2> told{std::vector<bool>(sides[0].size()),
                                        std::vector<bool>(sides[1].size())};
  for (std::size_t i = 0; i < sides[0].size(); ++i) {
    const SideFinding& f = sides[0][i];
    for (std::size_t j = 0; j < sides[1].size(); ++j) {
      const SideFinding& g = sides[1][j];
      if (told[1][j] || g.kind != f.kind || g.text != f.text || g.start != f.start ||
          g.end != f.end)
        continue;
      out.push_back(finding(f.kind, std::nullopt, f.start, f.end, "Both sides: " + f.text));
      told[0][i] = told[1][j] = true;
      break;
    }
  }
  for (std::size_t side = 0; side < 2; ++side)
    for (std::size_t i = 0; i < sides[side].size(); ++i)
      if (!told[side][i]) {
        std::string name = sideName(side);
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        const SideFinding& f = sides[side][i];
        out.push_back(finding(f.kind, std::nullopt, f.start, f.end,
                              fmt::format("{} side: {}", name, f.text)));
      }
}

}  // namespace

// ------------------------------------------------------- KCN and protocol

namespace diag {

std::array<int64_t, 2> diagnoseKCNAndProtocol(std::vector<Finding>& out, const intr::OCRAnalysis& a,
                                              const std::vector<Role>& roles,
                                              const DiagnosticsOptions& o) {
  std::array<int64_t, 2> baselineEnds{};
  for (std::size_t side = 0; side < 2; ++side) {
    const intr::Protocol& p = sideProtocol(a, side);
    baselineEnds[side] = a.KCN[side] - testsDuration(p);
  }
  std::size_t longest = 0;
  for (const auto& ch : a.Lifetime) longest = std::max(longest, ch.size());
  const auto n = static_cast<int64_t>(longest);
  if (n == 0) return baselineEnds;
  const int64_t lag = o.ResponseLagPoints;
  std::array<std::vector<SideFinding>, 2> sides;

  for (std::size_t side = 0; side < 2; ++side) {
    // A side without tissue has no protocol to hold to the data.
    if (sideTissueChannels(a, roles, side).empty()) continue;
    const intr::Protocol& p = sideProtocol(a, side);
    const int64_t kcn = a.KCN[side];
    std::vector<SideFinding>& found = sides[side];
    const std::string kcnName = substanceTitle(p.Final, "the final period");

    // The protocol against the recording's length, as typed.
    const int64_t end = kcn + p.Final.Duration,
                  start = kcn - testsDuration(p) - p.Baseline.Duration;
    if (end - n > o.ProtocolOverhangMinutes)
      found.push_back(
          {FindingKind::ProtocolTiming, n, end - 1,
           fmt::format("{} lasts {} minutes from kcn = {}, to minute {}, but the recording ends at "
                       "minute {}: {} minutes of it are not recorded; check kcn and the final "
                       "duration.",
                       kcnName, p.Final.Duration, kcn, end - 1, n - 1, end - n)});
    if (-start > o.ProtocolOverhangMinutes)
      found.push_back(
          {FindingKind::ProtocolTiming, start, -1,
           fmt::format(
               "counted back from kcn = {} over the tests ({} minutes), the baseline ({}, {} "
               "minutes) starts at minute {}, {} minutes before the recording; check kcn and the "
               "durations.",
               kcn, testsDuration(p), substanceTitle(p.Baseline, "Baseline"), p.Baseline.Duration,
               start, -start)});

    const std::optional<SideCurve> curve = sideCurve(a, roles, side, o);
    if (!curve) continue;
    const std::vector<Change> all = changes(*curve);

    // KCN: the last fall of the recording, one of its largest changes. A
    // fall where a typed test starts may be that test's (a KCN response too
    // small to count after a large one of oligomycin): no telling which.
    int64_t anchor = kcn;
    const auto atTypedTestStart = [&](int64_t t) {
      int64_t start = kcn;
      for (auto it = p.Tests.rbegin(); it != p.Tests.rend(); ++it) {
        start -= it->Duration;
        if (std::abs(t - start) <= o.KCNToleranceMinutes) return true;
      }
      return false;
    };
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (!(it->size < 0)) continue;
      if (std::abs(it->size) < 0.5 * curve->largest) break;
      const int64_t dataKCN = it->onset - lag;
      if (std::abs(dataKCN - kcn) > o.KCNToleranceMinutes && !atTypedTestStart(dataKCN)) {
        anchor = dataKCN;
        found.push_back(
            {FindingKind::KCNTime, std::min(it->onset, kcn), std::max(it->onset, kcn),
             fmt::format("the tissue channels' lifetime starts its fall to the {} level at minute "
                         "{}, {} minutes {} "
                         "kcn = {}; it responds {} minutes after a change of medium, so the data "
                         "put {} at minute {}. "
                         "Every time and steady state of the OCR plots counts from kcn.",
                         kcnName, it->onset, std::abs(it->onset - kcn),
                         it->onset < kcn ? "before" : "after", kcn, lag, kcnName, dataKCN)});
      }
      break;
    }

    // The start of every test against the change of level it causes, with
    // the starts counted back from KCN (the data's when the typed one is off).
    const auto tests = static_cast<int64_t>(p.Tests.size());
    std::vector<int64_t> typed(std::size_t(tests) + 1);
    typed[std::size_t(tests)] = anchor;
    for (int64_t j = tests - 1; j >= 0; --j)
      typed[std::size_t(j)] = typed[std::size_t(j) + 1] - p.Tests[std::size_t(j)].Duration;
    const int64_t baselineStart = typed[0] - p.Baseline.Duration;
    std::vector<std::optional<int64_t>> data(std::size_t(tests) + 1);
    data[std::size_t(tests)] = anchor;
    for (int64_t j = 0; j < tests; ++j) {
      const int64_t here = typed[std::size_t(j)] + lag;
      const int64_t before = j == 0 ? baselineStart : typed[std::size_t(j) - 1];
      const int64_t after = typed[std::size_t(j) + 1];
      const int64_t lo = (before + typed[std::size_t(j)]) / 2 + lag,
                    hi = (typed[std::size_t(j)] + after) / 2 + lag;
      const Change* best = nullptr;
      for (const Change& c : all)
        if (c.peak >= lo && c.peak <= hi && (!best || std::abs(c.size) > std::abs(best->size)))
          best = &c;
      if (!best) continue;
      if (std::abs(best->onset - here) < o.BoundaryToleranceMinutes) {
        data[std::size_t(j)] = best->onset - lag;
        continue;
      }
      // The typed place itself must show little of that change.
      double atTyped = 0;
      for (int64_t q = here - 2; q <= here + 4; ++q)
        if (q >= 0 && q < n && !std::isnan(curve->contrast[std::size_t(q)]))
          atTyped = std::max(atTyped, std::abs(curve->contrast[std::size_t(q)]));
      if (atTyped >= o.BoundaryTypedChangeFraction * std::abs(best->size)) continue;
      data[std::size_t(j)] = best->onset - lag;
    }
    baselineEnds[side] = data[0].value_or(typed[0]);
    for (int64_t j = 0; j < tests; ++j) {
      const auto& d = data[std::size_t(j)];
      const int64_t t = typed[std::size_t(j)];
      if (!d || std::abs(*d - t) < o.BoundaryToleranceMinutes) continue;
      const intr::Substance& test = p.Tests[std::size_t(j)];
      const int64_t end = data[std::size_t(j) + 1].value_or(typed[std::size_t(j) + 1]);
      const std::string name = substanceTitle(test, fmt::format("test {}", j + 1));
      found.push_back(
          {FindingKind::ProtocolTiming, std::min(*d, t), std::max(*d, t),
           fmt::format("the tissue channels' lifetime changes at minute {} for {}, which the "
                       "durations counted back "
                       "from {} at minute {} start at minute {}; with the {}-minute response the "
                       "data start it at "
                       "minute {}, {} minutes {}, so that it lasts {} minutes where its duration "
                       "is typed {}. The "
                       "steady states before it are read at the wrong times; check the durations.",
                       *d + lag, name, kcnName, anchor, t, lag, *d, std::abs(*d - t),
                       *d < t ? "earlier" : "later", end - *d, test.Duration)});
    }
  }
  tell(out, sides);
  return baselineEnds;
}

}  // namespace diag

// ------------------------------------------------------- units and ranges

std::optional<OCRRange> PlausibleOCR(std::string_view tissue) {
  if (tissue == "100_islets") return OCRRange{0.01, 10};
  if (tissue == "100000_cells") return OCRRange{0.005, 50};
  if (tissue == "1000000_cells") return OCRRange{0.05, 500};
  if (tissue == "retina" || tissue == "eyecup") return OCRRange{0.01, 100};
  if (tissue == "tissue") return OCRRange{0.001, 10};
  return std::nullopt;
}

namespace {

bool plausibleFlow(double flow, const DiagnosticsOptions& o) {
  return flow >= o.MinFlow && flow <= o.MaxFlow;
}

// A typed number as typed: the shortest digits, no exponent.
std::string plain(double v) {
  return common::FormatShortestPlain(v);
}

}  // namespace

std::vector<Finding> DiagnoseExpInfo(const intr::ExpInfo& info, const DiagnosticsOptions& o) {
  std::vector<Finding> out;
  // One finding per flow value, naming every channel typed with it.
  std::vector<std::pair<double, std::vector<std::size_t>>> odd;
  // Only channels that take part: a channel left out of every group (often
  // typed with a flow of 0) changes no result.
  const auto takesPart = [&](std::size_t c) {
    if (contains(info.MaskedGroups.NoTissue.Channels, c)) return true;
    for (const intr::Group& g : info.MaskedGroups.Replicates)
      if (contains(g.Channels, c)) return true;
    return false;
  };
  for (std::size_t c = 0; c < info.Channels.size(); ++c) {
    if (!takesPart(c)) continue;
    const double flow = info.Channels[c].Flow;
    if (plausibleFlow(flow, o)) continue;
    auto it = std::find_if(odd.begin(), odd.end(), [&](const auto& e) { return e.first == flow; });
    if (it == odd.end())
      odd.push_back({flow, {c}});
    else
      it->second.push_back(c);
  }
  for (const auto& [flow, channels] : odd) {
    const bool one = channels.size() == 1;
    const std::string hint =
        flow > 0 && flow < o.MinFlow
            ? fmt::format(": typed in mL/min? The flow is in µL/min: {} for {} mL/min.",
                          plain(flow * 1000), plain(flow))
        : flow > o.MaxFlow
            ? fmt::format(": typed in nL/min? The flow is in µL/min: {} for {} nL/min.",
                          plain(flow / 1000), plain(flow))
            : ".";
    out.push_back(
        finding(FindingKind::FlowUnit,
                one ? std::optional<int64_t>(int64_t(channels[0])) : std::nullopt, 0, 0,
                fmt::format("{} {}: flow {} µL/min, outside the {} to {} µL/min that a channel is "
                            "perfused at{} Every OCR and PSR of {} scales with it.",
                            one ? "Channel" : "Channels", channelList(channels), plain(flow),
                            plain(o.MinFlow), plain(o.MaxFlow), hint,
                            one ? "the channel" : "these channels")));
  }
  return out;
}

namespace diag {

void diagnoseRanges(std::vector<Finding>& out, const intr::OCRAnalysis& a,
                    const std::vector<Role>& roles, const DiagnosticsOptions& o) {
  const intr::Protocols& protocols = a.ExpInfo.Protocols;

  // Oxygen that no medium reaches.
  for (std::size_t c = 0; c < a.O2.size() && c < roles.size(); ++c) {
    if (roles[c] == Role::Unused || a.O2[c].empty()) continue;
    const int64_t inflowPercent =
        sideOf(c) == 0 ? protocols.Front.O2Inflow : protocols.Back.O2Inflow;
    const auto inflow = convertInflowO2PercentToO2Concentration(inflowPercent);
    if (!inflow) continue;
    const double low = o.O2LowFraction * *inflow, high = o.O2HighFraction * *inflow;
    const std::vector<double>& x = a.O2[c];
    int64_t first = -1, last = -1, count = 0;
    double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!(x[i] < low || x[i] > high)) continue;
      if (first < 0) first = int64_t(i);
      last = int64_t(i);
      ++count;
      lowest = std::min(lowest, x[i]);
      highest = std::max(highest, x[i]);
    }
    if (count == 0) continue;
    const std::string values = lowest == highest
                                   ? fmt::format("{} µM", num(lowest))
                                   : fmt::format("{} to {} µM", num(lowest), num(highest));
    out.push_back(finding(
        FindingKind::O2Range, int64_t(c), first, last,
        fmt::format("{}: oxygen of {} at {} reading{} ({}), where a channel reads between 0 and "
                    "the inflow's {} µM ({} %): a lifetime in the other unit or a calibration "
                    "fault of the sensor.",
                    chName(c), values, count, count == 1 ? "" : "s", minutes(first, last),
                    num(*inflow), inflowPercent)));
  }

  // OCR per basis far outside what the tissue consumes: a unit typed wrong.
  const std::vector<intr::Channel>& info = a.ExpInfo.Channels;
  for (std::size_t c = 0; c < a.OCR.size() && c < roles.size() && c < info.size(); ++c) {
    if (roles[c] != Role::Tissue || a.OCR[c].empty()) continue;
    // A flow out of range has its own finding, which explains this one.
    if (!plausibleFlow(info[c].Flow, o)) continue;
    const auto range = PlausibleOCR(info[c].Tissue);
    if (!range) continue;
    const std::vector<double>& ocr = a.OCR[c];
    const int64_t kcn = std::clamp<int64_t>(a.KCN[sideOf(c)], 0, int64_t(ocr.size()));
    if (kcn < 7) continue;
    const double level = median(std::vector<double>(ocr.begin(), ocr.begin() + kcn));
    // An empty channel reads 0 and has its own finding.
    if (!(level > o.EmptyOCRNoiseFactor * typicalChange(ocr, false))) continue;
    if (level >= range->Low && level <= range->High) continue;
    const std::string unit = lookupRenderOCRUnit(info[c].Tissue);
    out.push_back(finding(
        FindingKind::OCRRange, int64_t(c), 0, kcn - 1,
        fmt::format("{}: OCR of {} {} before KCN (the median of {}), far {} the {} to {} that {} "
                    "consume: check the "
                    "amount (it counts {}) and the flow (µL/min).",
                    chName(c), num(level), unit, minutes(0, kcn - 1),
                    level < range->Low ? "below" : "above", num(range->Low), num(range->High),
                    info[c].Tissue == "100_islets" ? "islets" : "such tissues",
                    info[c].Tissue == "100_islets"      ? "islets, not hundreds of islets"
                    : info[c].Tissue == "100000_cells"  ? "cells, not hundreds of thousands"
                    : info[c].Tissue == "1000000_cells" ? "cells, not millions"
                    : info[c].Tissue == "tissue"        ? "mg of tissue"
                                                        : "whole " + info[c].Tissue + "s")));
  }
}

}  // namespace diag

// ------------------------------------------------------- concentration clock

std::vector<Finding> DiagnoseConcentrationClock(const intr::PSRAnalysis& a, int64_t xShift,
                                                bool backProtocol, const DiagnosticsOptions& o) {
  std::vector<Finding> out;
  const std::vector<int64_t>& times = a.ConcTimes;
  const std::size_t n = times.size();
  if (n < 4) return out;
  const intr::Protocol& p = backProtocol ? a.ExpInfo.Protocols.Back : a.ExpInfo.Protocols.Front;
  const int64_t baseline = p.Baseline.Duration, protocolEnd = testsDuration(p) + p.Final.Duration;
  if (baseline <= 0) return out;
  // Times and shifts beyond a few years of minutes are no clock to compare.
  constexpr int64_t absurd = int64_t{1} << 40;
  if (std::abs(xShift) > absurd || protocolEnd > absurd || baseline > absurd) return out;
  for (int64_t t : times)
    if (std::abs(t) > absurd) return out;

  std::vector<double> steps;
  for (std::size_t i = 1; i < n; ++i)
    if (times[i] > times[i - 1]) steps.push_back(static_cast<double>(times[i] - times[i - 1]));
  const double interval = median(steps);
  // A collection line delays the fractions by a few minutes, up to a
  // quarter of the baseline: only more than that is another clock.
  const double slack =
      std::max({1.0, o.ClockOverhangIntervals * interval, o.ClockNearFraction * double(baseline)});
  const int64_t first = times.front() + xShift, last = times.back() + xShift;
  const std::string shiftText = fmt::format("x shift {}", xShift);

  // The secretion response: the mean of the tissue channels.
  std::vector<std::size_t> tissue;
  for (const intr::Group& g : a.ExpInfo.MaskedGroups.Replicates)
    for (int64_t c : g.Channels)
      if (c >= 0 && std::size_t(c) < a.PSR.size() && a.PSR[std::size_t(c)].size() == n &&
          std::find(tissue.begin(), tissue.end(), std::size_t(c)) == tissue.end())
        tissue.push_back(std::size_t(c));
  std::optional<int64_t> onset;
  if (!tissue.empty()) {
    std::vector<double> m(n, 0.0);
    for (std::size_t c : tissue)
      for (std::size_t i = 0; i < n; ++i) m[i] += a.PSR[c][i];
    for (double& v : m) v /= static_cast<double>(tissue.size());
    const std::size_t quarter = std::max<std::size_t>(n / 4, 2);
    const double base = median(std::vector<double>(m.begin(), m.begin() + std::ptrdiff_t(quarter)));
    const double top = *std::max_element(m.begin(), m.end());
    const double noise = typicalChange(std::span<const double>(m).first(quarter), false);
    if (std::isfinite(top) && top - base > o.ClockResponseNoiseFactor * noise && top > base)
      for (std::size_t i = 0; i < n; ++i)
        if (m[i] >= base + 0.5 * (top - base)) {
          onset = times[i] + xShift;
          break;
        }
  }

  // A response where the first test starts says the clock is right: times
  // past the protocol's ends then come from its durations, which have their
  // own check.
  if (onset && std::abs(double(*onset)) <= o.ClockNearFraction * double(baseline)) return out;

  // The other clock: one baseline later or earlier.
  std::optional<int64_t> fix;  // the shift to add
  if (onset && std::abs(double(*onset)) >= o.ClockFarFraction * double(baseline))
    for (int64_t d : {-baseline, baseline})
      if (std::abs(double(*onset + d)) <= o.ClockNearFraction * double(baseline)) fix = d;

  std::vector<std::string> facts;
  if (double(last) > double(protocolEnd) + slack)
    facts.push_back(fmt::format(
        "the collection times run to minute {} on the protocol's clock of the plots ({}), "
        "{} minutes past the end of the protocol (minute {})",
        last, shiftText, last - protocolEnd, protocolEnd));
  if (double(first) < double(-baseline) - slack)
    facts.push_back(fmt::format(
        "the collection times start at minute {} on the protocol's clock of the plots ({}), "
        "{} minutes before the baseline starts (minute {})",
        first, shiftText, -baseline - first, -baseline));
  if (fix)
    facts.push_back(fmt::format(
        "the secretion rises (half way to its top) at minute {}, {} minutes {} the first "
        "test starts",
        *onset, std::abs(*onset), *onset < 0 ? "before" : "after"));
  if (facts.empty()) return out;
  // Without a response to place, the overhang alone says which clock fits.
  if (!fix && double(last) > double(protocolEnd) + slack &&
      double(last - baseline) <= double(protocolEnd) + slack)
    fix = -baseline;
  if (!fix && double(first) < double(-baseline) - slack &&
      double(first + baseline) >= double(-baseline) - slack)
    fix = baseline;

  std::string text = fmt::format("{}.", fmt::join(facts, "; "));
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (fix)
    text += fmt::format(
        " The times look like minutes of the {}: with x shift {} on the concentration and PSR "
        "plots they {}. (In an "
        "experiment description: times = \"{}\", with lag for the collection line's delay.)",
        *fix < 0 ? "recording (0 at the start of the baseline)"
                 : "protocol (0 at the start of the first test)",
        xShift + *fix,
        onset && std::abs(double(*onset + *fix)) <= o.ClockNearFraction * double(baseline)
            ? fmt::format("rise at minute {}", *onset + *fix)
            : fmt::format("run from minute {} to {}", first + *fix, last + *fix),
        *fix < 0 ? "recording" : "protocol");
  out.push_back(finding(FindingKind::ConcentrationClock, std::nullopt, times.front(), times.back(),
                        std::move(text)));
  return out;
}

}  // namespace calc
