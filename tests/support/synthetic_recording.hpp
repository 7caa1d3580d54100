#pragma once
// A clean synthetic experiment with realistic responses, and the faults that
// the diagnostics must find in it: the demo protocol (90 minutes of 3 mM
// glucose, 90 of 20 mM, 40 of oligomycin, 30 of KCN; 250 readings, KCN at
// 220) on eight channels, no-tissue channels 1 and 5, islets in the others.
// Each sensor reads the inflow at a lifetime of its own near 24.6 and drifts a
// little (up to 0.04 over the recording, as the sample sensors do); the
// tissue's oxygen consumption follows each change of medium 4 minutes late
// with a first-order response of 5 minutes, and moves the lifetime by about
// 1 (3 to 4 % of it); sensor noise has a deviation of 0.006. Concentrations
// are collected every 5 minutes with 5 % noise: a first-phase peak at the
// start of 20 mM glucose, a second phase, oligomycin stops secretion. The
// seed varies the noise, the sensors' offsets and drifts and the responses
// by a few percent.

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "prof/profile.hpp"

namespace testing_support {

struct SyntheticFaults {
  // Added to every lifetime of a channel: the drift of its sensor over the
  // recording, as a fraction of its lifetime (0.004: 0.4 %); replaces the
  // sensor's own small drift.
  std::optional<std::pair<int, double>> drift = std::nullopt;
  // A bubble: channel, first reading, readings, size as a fraction of the
  // lifetime.
  struct Bubble {
    int channel;
    int64_t first, length;
    double fraction;
  };
  std::optional<Bubble> bubble = std::nullopt;
  // The OCR that oligomycin leaves, as a fraction of the 20 mM glucose
  // level, with nothing left for KCN to stop (a tissue whose respiration
  // oligomycin stops almost whole).
  std::optional<double> oligomycinKeeps = std::nullopt;

  static SyntheticFaults Drift(int channel, double fraction) {
    return {std::pair{channel, fraction}, std::nullopt};
  }
  static SyntheticFaults Oligomycin(double keeps) { return {std::nullopt, std::nullopt, keeps}; }
  static SyntheticFaults BubbleAt(int channel, int64_t first, int64_t length, double fraction) {
    return {std::nullopt, Bubble{channel, first, length, fraction}, std::nullopt};
  }
};

inline prof::Experiment syntheticExperiment(uint32_t seed, const SyntheticFaults& faults = {}) {
  std::mt19937 rnd(seed);
  const auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rnd);
  };
  std::normal_distribution<double> gauss(0, 1);

  constexpr int64_t n = 250, delay = 4;
  constexpr double tau = 5, q21 = 0.00052418, flow = 30, islets = 200;
  const int64_t bounds[] = {0, 90, 180, 220, 250};
  // OCR (nmol/min/100 islets) of each channel in each period.
  double responses[8][4] = {
      {0, 0, 0, 0}, {0.26, 0.47, 0.31, 0.02}, {0.24, 0.44, 0.29, 0.02}, {0.27, 0.50, 0.33, 0.03},
      {0, 0, 0, 0}, {0.21, 0.36, 0.25, 0.02}, {0.23, 0.39, 0.27, 0.01}, {0.20, 0.35, 0.24, 0.02}};

  if (faults.oligomycinKeeps)
    for (auto& r : responses) {
      r[2] = *faults.oligomycinKeeps * r[1];
      r[3] = 0;
    }

  prof::Experiment p;
  prof::ExpInfo& info = p.Info;
  info.Title = "Synthetic islets";
  for (prof::Protocol* side : {&info.Protocols.Front, &info.Protocols.Back}) {
    side->Baseline = {"3 mM glucose", "G3", "90"};
    side->Tests =
        prof::List<prof::Substance>{{"20 mM glucose", "G20", "90"}, {"Oligomycin", "Oligo", "40"}};
    side->Final = {"KCN", "KCN", "30"};
    side->SteadyStateBasisIndex = 1;
    side->O2Inflow = "21";
  }
  info.Groups.NoTissue = {"", {0, 4}};
  info.Groups.Replicates = prof::List<prof::Group>{{"Donor A", {1, 2, 3}}, {"Donor B", {5, 6, 7}}};
  info.Groups.Unused.Channels.setEmpty();
  for (int c = 0; c < 8; ++c) info.Channels.push_back({"30", "100_islets", c % 4 ? "200" : "1"});

  prof::OCRAnalysis& o = p.OCR;
  o.LifetimeFileName = "synthetic.csv";
  const double alpha = 1 - std::exp(-1 / tau);
  for (int c = 0; c < 8; ++c) {
    const double inflow = 24.6 + 0.07 * c + uniform(-0.05, 0.05);
    double drift = uniform(-0.04, 0.04) / n;
    if (faults.drift && faults.drift->first == c) drift = faults.drift->second * inflow / n;
    const double scale = uniform(0.9, 1.1);
    double ocr = responses[c][0] * scale;
    prof::List<double> lifetime;
    for (int64_t t = 0; t < n; ++t) {
      int period = 3;
      for (int k = 0; k < 4; ++k)
        if (std::max<int64_t>(t - delay, 0) < bounds[k + 1]) {
          period = k;
          break;
        }
      ocr += alpha * (responses[c][period] * scale - ocr);
      const double drop = ocr * islets / 100 * 1000 / flow;  // µM across the chamber
      double v = inflow + drift * static_cast<double>(t) + 100 * q21 * drop + 0.006 * gauss(rnd);
      if (faults.bubble && faults.bubble->channel == c && t >= faults.bubble->first &&
          t < faults.bubble->first + faults.bubble->length)
        v += faults.bubble->fraction * inflow;
      lifetime.push_back(v);
    }
    o.Lifetime.push_back(std::move(lifetime));
  }
  o.KCN = {220, 220};
  for (int c = 0; c < 8; ++c) o.InflowWindows.push_back(prof::Window{});
  o.O2ComputationMethod = "linear_relation";

  prof::PSRAnalysis& s = p.PSR;
  s.ConcFileName = "synthetic_conc.csv";
  for (int64_t t = 0; t <= n; t += 5) s.ConcTimes.push_back(t);
  for (int c = 0; c < 8; ++c) {
    const double basal = (c < 4 ? 0.45 : 0.55) * uniform(0.9, 1.1);
    prof::List<std::optional<double>> conc;
    for (int64_t t : s.ConcTimes) {
      double v;
      if (c == 0 || c == 4)
        v = 0.02;
      else if (t < 90)
        v = basal;
      else if (t < 180)
        v = basal + 2.5 * std::exp(-double(t - 90) / 8) +
            1.6 * (1 - std::exp(-double(t - 90) / 25));
      else if (t < 220)
        v = basal + 1.6 * std::exp(-double(t - 180) / 10);
      else
        v = basal * 0.4;
      conc.push_back(std::max(0.0, v * (1 + 0.05 * gauss(rnd))));
    }
    s.Conc.push_back(std::move(conc));
  }
  s.MissingDataHandlingMethod = "remove_row";
  s.SteadyStateWindows = {prof::Window{"", "60", "85"}, prof::Window{"", "60", "85"}};
  // The collection times count from the start of the recording.
  p.PSR.Plots.PSR.XShift = p.PSR.Plots.PSRAve.XShift = p.PSR.Plots.Conc.XShift = "-90";
  return p;
}

}  // namespace testing_support
