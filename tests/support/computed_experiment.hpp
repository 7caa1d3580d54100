#pragma once
// Computed records for the export tests: an experiment and a meta analysis
// analysed by the engine's own computations from the small experiments of
// meta_experiments.hpp, with plain valid render settings stored for every
// plot, as a compute plot request would leave them.

#include <gtest/gtest.h>

#include "calc/compute_experimental_info.hpp"
#include "calc/compute_meta_analysis.hpp"
#include "calc/compute_ocr_analysis.hpp"
#include "calc/compute_psr_analysis.hpp"
#include "support/meta_experiments.hpp"

namespace testing_support {

inline intr::Plot renderSettings() {
  intr::Plot p;
  p.Figure = {9, 5, 100};
  p.Axis.XTickInterval = 30;
  p.Header.FontSize = 10;
  p.Line = {1.5, 2, {}, {}};
  p.Legend = {true, false, 9, 20};
  p.SmoothingAmount = 1;
  p.BarPlot.XTickLabelWrapWidth = 10;
  return p;
}

inline void storeRenderSettings(intr::OCRPlots& o) {
  for (intr::Plot* p : {&o.Lifetime, &o.DeltaLifetime, &o.O2, &o.O2Ave, &o.OCR, &o.OCRAve,
                        &o.OCRAve2, &o.OCRFC, &o.OCRFCAve, &o.OCRFCAve2})
    *p = renderSettings();
}
inline void storeRenderSettings(intr::PSRPlots& s) {
  for (intr::Plot* p : {&s.Conc, &s.PSR, &s.PSRAve, &s.PSRFC, &s.PSRFCAve}) *p = renderSettings();
}
inline void storeRenderSettings(intr::CombinedPlots& c) {
  for (intr::CombinedPlot* p :
       {&c.OCRAndPSR, &c.OCRAveAndPSRAve, &c.OCRFCAndPSRFC, &c.OCRFCAveAndPSRFCAve})
    *p = {renderSettings(), renderSettings()};
}

// The experiment of `p` with its information, the OCR analysis when it has
// lifetimes and the PSR analysis when it has concentrations computed.
inline intr::Experiment computedExperiment(const prof::Experiment& p) {
  intr::Experiment e;
  auto info = calc::ComputeExpInfo(p.Info);
  EXPECT_TRUE(info) << info.error().text;
  if (info) e.Info = *info;
  if (!p.OCR.LifetimeFileName.empty()) {
    auto r = calc::ComputeOCRAnalysis(e, p);
    EXPECT_TRUE(r) << r.error().text;
  }
  if (!p.PSR.ConcFileName.empty()) {
    auto r = calc::ComputePSRAnalysis(e, p);
    EXPECT_TRUE(r) << r.error().text;
  }
  storeRenderSettings(e.OCR.Plots);
  storeRenderSettings(e.PSR.Plots);
  storeRenderSettings(e.Combined.Plots);
  return e;
}

// Every 10 minutes over the first 100.
inline std::vector<int64_t> concentrationTimes() {
  std::vector<int64_t> t;
  for (int64_t m = 0; m < 100; m += 10) t.push_back(m);
  return t;
}

// Two replicate groups (1-4 less the no-tissue channel, and 6-8), 100 minutes
// of lifetimes with KCN at 70, and concentrations every 10 minutes.
inline prof::Experiment twoGroupExperiment() {
  prof::Experiment p = metaExperiment(Recipe().lifetimes(100, 70).conc(concentrationTimes()));
  p.Info.Groups.Replicates =
      prof::List<prof::Group>{{"Control", {1, 2, 3}}, {"Treated", {5, 6, 7}}};
  return p;
}

// Two pooled experiments of twoGroupExperiment(), one replicate group per
// group of theirs, computed.
inline prof::MetaAnalysis twoExperimentMeta() {
  prof::MetaAnalysis m;
  m.Info.Experiments = prof::List<prof::MetaExperiment>{{"a.xlsx", "Day 1", twoGroupExperiment()},
                                                        {"b.xlsx", "Day 2", twoGroupExperiment()}};
  m.Info.Replicates = prof::List<prof::MetaReplicate>{{"Control", {{1, 2, 3}, {1, 2, 3}}},
                                                      {"Treated", {{5, 6, 7}, {5, 6, 7}}}};
  return m;
}

inline intr::MetaAnalysis computedMeta(const prof::MetaAnalysis& p) {
  intr::MetaAnalysis m;
  auto r = calc::ComputeMetaAnalysis(p, m);
  EXPECT_TRUE(r) << r.error().text;
  storeRenderSettings(m.Combined.Plots);
  for (intr::Plot* q :
       {&m.OCR.Plots.OCR, &m.OCR.Plots.OCRAve, &m.OCR.Plots.OCRFC, &m.OCR.Plots.OCRFCAve,
        &m.PSR.Plots.PSR, &m.PSR.Plots.PSRAve, &m.PSR.Plots.PSRFC, &m.PSR.Plots.PSRFCAve})
    *q = renderSettings();
  return m;
}

}  // namespace testing_support
