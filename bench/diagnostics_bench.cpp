// Times the diagnostics of one experiment of eight channels of 1,440 points
// (a day at one point per minute, with sensor noise), side by side with the
// OCR analysis that they follow: what qdp-diagnose runs on an analysis file
// once the analyses are computed (the lifetimes, the channel records, the OCR
// analysis with its settings checks, the excursions' effects, the
// concentrations and their clock).
//
//   diagnostics_bench [--repeat N]
//
// Printed per step: the median and the 99th percentile of N runs, in
// milliseconds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "calc/compute_experimental_info.hpp"
#include "calc/compute_ocr_analysis.hpp"
#include "calc/compute_psr_analysis.hpp"
#include "calc/diagnostics.hpp"
#include "synthetic_experiments.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
  double median, p99;
};

Timing timed(int repeat, const std::function<void()>& run) {
  std::vector<double> ms;
  ms.reserve(std::size_t(repeat));
  for (int r = 0; r < repeat; ++r) {
    const auto a = Clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--repeat")) repeat = std::max(1, std::atoi(argv[i + 1]));
  }

  // The day-long benchmark experiment, with a sensor's noise on every
  // lifetime, so that the running medians sort real data.
  prof::Experiment p = bench::experiment(0);
  std::mt19937 rnd(7);
  std::normal_distribution<double> noise(0, 0.006);
  for (auto& ch : p.OCR.Lifetime)
    for (double& v : ch) v += noise(rnd);

  auto info = calc::ComputeExpInfo(p.Info);
  if (!info) {
    std::fprintf(stderr, "compute exp info: %s\n", info.error().text.c_str());
    return 1;
  }
  intr::Experiment e;
  e.Info = *info;
  if (auto r = calc::ComputeOCRAnalysis(e, p); !r) {
    std::fprintf(stderr, "compute OCR analysis: %s\n", r.error().text.c_str());
    return 1;
  }
  if (auto r = calc::ComputePSRAnalysis(e, p); !r) {
    std::fprintf(stderr, "compute PSR analysis: %s\n", r.error().text.c_str());
    return 1;
  }

  std::vector<calc::Finding> findings;
  const auto all = [&] {
    auto lifetime = calc::DiagnoseLifetime(p.OCR.Lifetime);
    calc::DescribeExcursions(lifetime, e.OCR);
    findings = std::move(lifetime);
    const auto add = [&](std::vector<calc::Finding> part) {
      findings.insert(findings.end(), part.begin(), part.end());
    };
    add(calc::DiagnoseExpInfo(e.Info));
    add(calc::DiagnoseOCRAnalysis(e.OCR));
    add(calc::DiagnoseConcentration(p.PSR.ConcTimes, p.PSR.Conc));
    add(calc::DiagnoseConcentrationClock(e.PSR, 0, false));
  };

  struct Step {
    const char* name;
    std::function<void()> run;
  };
  const Step steps[] = {
      {"OCR analysis (the reference)",
       [&] {
         intr::Experiment x;
         x.Info = *info;
         (void)calc::ComputeOCRAnalysis(x, p);
       }},
      {"every diagnostic", all},
      {"  lifetimes (spikes, excursions, jumps, ...)",
       [&] { (void)calc::DiagnoseLifetime(p.OCR.Lifetime); }},
      {"  OCR analysis (KCN, protocol, ranges, drift, ...)",
       [&] { (void)calc::DiagnoseOCRAnalysis(e.OCR); }},
      {"  concentrations and their clock",
       [&] {
         (void)calc::DiagnoseConcentration(p.PSR.ConcTimes, p.PSR.Conc);
         (void)calc::DiagnoseConcentrationClock(e.PSR, 0, false);
       }},
  };
  std::size_t points = 0;
  for (const auto& ch : p.OCR.Lifetime) points = std::max(points, ch.size());
  std::printf("8 channels x %zu points, %d runs each; milliseconds\n", points, repeat);
  std::printf("%-52s %10s %10s\n", "step", "median", "p99");
  for (const Step& s : steps) {
    const Timing t = timed(repeat, s.run);
    std::printf("%-52s %10.3f %10.3f\n", s.name, t.median, t.p99);
  }
  // The benchmark experiment is made for speed, not realism: its glucose
  // response comes at minute 600 whatever its KCN time, and its collection
  // times count from the recording's start with no x shift; both are told.
  std::printf("findings on the benchmark experiment: %zu\n", findings.size());
  for (const calc::Finding& f : findings)
    std::printf("  %s: %s\n", std::string(calc::FindingKindName(f.Kind)).c_str(), f.Text.c_str());
  return 0;
}
