#pragma once
// Synthetic experiments for the benchmarks: eight channels of 1,440 points
// (a day at one point per minute) with lifetimes and concentrations, KCN
// times that differ between experiments, and typed settings for every plot.

#include <cmath>
#include <optional>
#include <string>

#include "prof/profile.hpp"

namespace bench {

constexpr int kPoints = 1440;
constexpr int kConcEvery = 10;  // one fraction every 10 minutes

// One experiment: a lifetime that sits near its inflow level, rises with the
// test compound and falls back at KCN; concentrations every 10 minutes.
inline prof::Experiment experiment(int e) {
  prof::Experiment x;
  prof::ExpInfo& info = x.Info;
  for (prof::Protocol* p : {&info.Protocols.Front, &info.Protocols.Back}) {
    p->Baseline = {"3 mM glucose", "G3", "600"};
    p->Tests = prof::List<prof::Substance>{{"20 mM glucose", "G20", "600"}};
    p->Final = {"KCN", "KCN", "240"};
    p->SteadyStateBasisIndex = 0;
    p->O2Inflow = "21";
  }
  info.Groups.NoTissue = {"", {0, 4}};
  info.Groups.Replicates = prof::List<prof::Group>{{"Control", {1, 2, 3}}, {"Treated", {5, 6, 7}}};
  for (int c = 0; c < 8; ++c) info.Channels.push_back({"30", "100_islets", "200"});

  // KCN between minute 1160 and 1220, so every experiment is padded.
  const int kcn = 1160 + (e * 7) % 61;
  prof::OCRAnalysis& o = x.OCR;
  o.LifetimeFileName = "lifetime_" + std::to_string(e) + ".csv";
  for (int c = 0; c < 8; ++c) {
    prof::List<double> ch;
    ch.reserve(kPoints);
    const double tissue = (c == 0 || c == 4) ? 0 : 0.3 + 0.02 * c;
    for (int j = 0; j < kPoints; ++j) {
      const double response = j < 600 ? 1 : j < kcn ? 1.4 : 0.1;
      ch.push_back(25.0 + tissue * response + 0.01 * std::sin(0.05 * j + c + e));
    }
    o.Lifetime.push_back(std::move(ch));
  }
  o.KCN = {kcn, kcn};
  for (int c = 0; c < 8; ++c) o.InflowWindows.push_back(prof::Window{});
  o.O2ComputationMethod = "linear_relation";

  prof::PSRAnalysis& p = x.PSR;
  p.ConcFileName = "conc_" + std::to_string(e) + ".csv";
  for (int t = 0; t < kPoints; t += kConcEvery) p.ConcTimes.push_back(t);
  for (int c = 0; c < 8; ++c) {
    prof::List<std::optional<double>> ch;
    for (std::size_t j = 0; j < p.ConcTimes.size(); ++j) ch.push_back(1.0 + c + 0.01 * static_cast<double>(j));
    p.Conc.push_back(std::move(ch));
  }
  p.MissingDataHandlingMethod = "remove_row";
  p.SteadyStateWindows = {prof::Window{"", "500", "590"}, prof::Window{"", "500", "590"}};
  return x;
}

// Two meta replicates that take channels of every experiment.
inline prof::MetaAnalysis metaAnalysis(int n) {
  prof::MetaAnalysis m;
  for (int e = 0; e < n; ++e)
    m.Info.Experiments.push_back(prof::MetaExperiment{"exp_" + std::to_string(e) + ".xlsx", "", experiment(e)});
  prof::MetaReplicate control{"Control", {}}, treated{"Treated", {}};
  for (int e = 0; e < n; ++e) {
    control.Experiments.push_back(prof::List<int64_t>{1, 2, 3});
    treated.Experiments.push_back(prof::List<int64_t>{5, 6, 7});
  }
  m.Info.Replicates = prof::List<prof::MetaReplicate>{control, treated};
  return m;
}

// The typed settings of every meta plot: error bars on the averages.
inline prof::Plot plotSettings(bool errorBars) {
  prof::Plot t;
  t.Figure = {"9", "5", "100"};
  t.Axis.AxisFontSize = t.Axis.TickFontSize = "10";
  t.Axis.XTickInterval = "60";
  t.Header.FontSize = t.Line.LineSize = t.Line.MarkerSize = t.Legend.FontSize = "1";
  t.Legend.WrapWidth = "30";
  t.XShift = "0";
  t.SmoothingAmount = "5";
  t.ShowErrorBar = errorBars;
  t.BarPlot.BarValueLocation = "top";
  t.BarPlot.XTickLabelWrapWidth = "10";
  return t;
}

inline prof::MetaAnalysis metaPlotSettings() {
  prof::MetaAnalysis m;
  m.OCR.Plots = {plotSettings(false), plotSettings(true), plotSettings(false), plotSettings(true)};
  m.PSR.Plots = {plotSettings(false), plotSettings(true), plotSettings(false), plotSettings(true)};
  for (auto* c : {&m.Combined.Plots.OCRAndPSR, &m.Combined.Plots.OCRAveAndPSRAve, &m.Combined.Plots.OCRFCAndPSRFC,
                  &m.Combined.Plots.OCRFCAveAndPSRFCAve})
    *c = {plotSettings(true), plotSettings(true)};
  return m;
}


// The typed settings of every plot of an experiment: error bars on the
// averages.
inline void setExperimentPlotSettings(prof::Experiment& x) {
  auto& o = x.OCR.Plots;
  for (prof::Plot* p : {&o.Lifetime, &o.DeltaLifetime, &o.O2, &o.OCR, &o.OCRFC}) *p = plotSettings(false);
  for (prof::Plot* p : {&o.O2Ave, &o.OCRAve, &o.OCRAve2, &o.OCRFCAve, &o.OCRFCAve2}) *p = plotSettings(true);
  auto& q = x.PSR.Plots;
  for (prof::Plot* p : {&q.Conc, &q.PSR, &q.PSRFC}) *p = plotSettings(false);
  for (prof::Plot* p : {&q.PSRAve, &q.PSRFCAve}) *p = plotSettings(true);
  for (auto* c : {&x.Combined.Plots.OCRAndPSR, &x.Combined.Plots.OCRAveAndPSRAve, &x.Combined.Plots.OCRFCAndPSRFC,
                  &x.Combined.Plots.OCRFCAveAndPSRFCAve})
    *c = {plotSettings(true), plotSettings(true)};
}

}  // namespace bench
