// Times the meta analysis of 10, 30 and 100 synthetic experiments of eight
// channels of 1,440 points (a day at one point per minute), with lifetimes
// and concentrations, KCN times that differ so that the pool is aligned.
//
//   meta_bench [--repeat N] [--experiments N ...]
//
// Each size runs in a child process of its own so that its peak resident
// memory (getrusage) is not the previous size's. Printed per size: the first
// compute, the best and median of N computes, the peak memory, and the sizes
// of the typed input and of the two pools for comparison; then every meta
// plot is rendered and encoded as its reply would be, with the median and
// the slowest of the repeats per plot, and the peak memory after the plots.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "calc/compute_meta_analysis.hpp"
#include "calc/compute_meta_plot.hpp"
#include "platform/json/encode.hpp"
#include "synthetic_experiments.hpp"

namespace {

using bench::experiment;
using bench::kPoints;
using bench::metaAnalysis;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

long peakRSSKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Renders and encodes every meta plot `repeat` times; prints per plot the
// median and slowest milliseconds and the reply size.
int timePlots(intr::MetaAnalysis& ir, int repeat) {
  const prof::MetaAnalysis settings = bench::metaPlotSettings();
  json::Buffer reply;
  auto encode = [&](const auto& render) {
    reply.clear();
    return json::MarshalInto(reply, render).has_value();
  };
  struct Entry {
    int id;
    std::function<bool()> run;
  };
  auto single = [&](calc::PlotResult (*f)(const prof::MetaAnalysis&, intr::MetaAnalysis&)) {
    return [&, f] {
      auto r = f(settings, ir);
      return r && encode(*r);
    };
  };
  auto combined = [&](calc::CombinedPlotResult (*f)(const prof::MetaAnalysis&, intr::MetaAnalysis&)) {
    return [&, f] {
      auto r = f(settings, ir);
      return r && encode(*r);
    };
  };
  const std::vector<Entry> plots = {
      {20, single(calc::ComputeMetaOCRPlot)},         {21, single(calc::ComputeMetaOCRAvePlot)},
      {22, single(calc::ComputeMetaOCRFCPlot)},       {23, single(calc::ComputeMetaOCRFCAvePlot)},
      {24, single(calc::ComputeMetaPSRPlot)},         {25, single(calc::ComputeMetaPSRAvePlot)},
      {26, single(calc::ComputeMetaPSRFCPlot)},       {27, single(calc::ComputeMetaPSRFCAvePlot)},
      {28, combined(calc::ComputeMetaOCRAndPSRPlot)}, {29, combined(calc::ComputeMetaOCRAveAndPSRAvePlot)},
      {30, combined(calc::ComputeMetaOCRFCAndPSRFCPlot)}, {31, combined(calc::ComputeMetaOCRFCAveAndPSRFCAvePlot)},
  };
  std::printf("      plot  median ms  slowest ms  reply MB\n");
  for (const auto& p : plots) {
    std::vector<double> ms;
    for (int i = 0; i < repeat; ++i) {
      const auto t0 = Clock::now();
      if (!p.run()) {
        std::fprintf(stderr, "meta plot %d failed\n", p.id);
        return 1;
      }
      ms.push_back(seconds(t0, Clock::now()) * 1e3);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("      %4d  %9.2f  %10.2f  %8.2f\n", p.id, ms[ms.size() / 2], ms.back(),
                static_cast<double>(reply.size()) / 1e6);
  }
  return 0;
}

double megabytes(const std::vector<std::vector<double>>& lists) {
  std::size_t n = 0;
  for (const auto& l : lists) n += l.size();
  return static_cast<double>(n * sizeof(double)) / 1e6;
}

int runSize(int n, int repeat) {
  const prof::MetaAnalysis src = metaAnalysis(n);
  const long inputKiB = peakRSSKiB();
  intr::MetaAnalysis dst;

  std::vector<double> runs;
  for (int i = 0; i < repeat; ++i) {
    const auto t0 = Clock::now();
    auto r = calc::ComputeMetaAnalysis(src, dst);
    runs.push_back(seconds(t0, Clock::now()));
    if (!r) {
      std::fprintf(stderr, "meta analysis: %s\n", r.error().text.c_str());
      return 1;
    }
  }
  const double first = runs.front();
  std::sort(runs.begin(), runs.end());
  const double typedMB = static_cast<double>(n) * 8 * kPoints * sizeof(double) / 1e6;
  std::printf("%4d experiments  first %.3f s  best %.3f s  median %.3f s  peak %6.1f MB  (after input %6.1f MB)"
              "  lifetimes %5.1f MB  OCR pool %5.1f MB  PSR pool %4.1f MB\n",
              n, first, runs.front(), runs[runs.size() / 2], peakRSSKiB() / 1024.0, inputKiB / 1024.0, typedMB,
              megabytes(dst.OCR.OCR), megabytes(dst.PSR.PSR));
  if (int rc = timePlots(dst, repeat); rc) return rc;
  std::printf("      peak after the plots %6.1f MB\n", peakRSSKiB() / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--experiments") && i + 1 < argc) {
      sizes.push_back(std::max(1, std::atoi(argv[++i])));
    } else {
      std::fprintf(stderr, "usage: %s [--repeat N] [--experiments N ...]\n", argv[0]);
      return 2;
    }
  }
  if (sizes.empty()) sizes = {10, 30, 100};

  std::fflush(stdout);
  for (int n : sizes) {
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      return 1;
    }
    if (pid == 0) {
      const int rc = runSize(n, repeat);
      std::fflush(stdout);
      std::_Exit(rc);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  return 0;
}
