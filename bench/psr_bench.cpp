// Loads a concentration file and runs the PSR analysis with each
// missing-data method, reporting rows per second and peak memory.
//
//   psr_bench FILE [REPEATS]
//
// bench/run_psr_bench.sh makes a 100,000-row file with 5 % missing values and
// runs this beside Python's csv module reading the same file.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "calc/compute_psr_analysis.hpp"
#include "calc/load_concentration.hpp"
#include "platform/io/source.hpp"

namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

long peakRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: psr_bench FILE [REPEATS]\n");
    return 2;
  }
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  using clock = std::chrono::steady_clock;

  // Starts above any real duration so that the first pass always replaces it.
  double bestLoad = 1e300;
  prof::Experiment src;
  for (int i = 0; i < repeats; ++i) {
    // Each pass opens the file afresh so that it reads from the beginning; the open happens before
    // t0 and is not part of the load time.
    auto file = io::File::OpenRead(argv[1]);
    if (!file) {
      std::fprintf(stderr, "%s\n", file.error().c_str());
      return 1;
    }
    auto t0 = clock::now();
    auto data = calc::ReadConcentrationCSV(*file);
    auto t1 = clock::now();
    if (!data) {
      std::fprintf(stderr, "%s\n", data.error().text.c_str());
      return 1;
    }
    bestLoad = std::min(bestLoad, seconds(t1 - t0));
    // Moved after the clock has stopped, so this costs the measurement nothing. Each pass
    // overwrites the one before, and the last one's data feeds the analyses below.
    src.PSR.ConcTimes = std::move(data->Times);
    src.PSR.Conc = std::move(data->Channels);
  }
  const double rows = static_cast<double>(src.PSR.ConcTimes.size());
  std::printf("qdp-engine load             %8.0f rows  best %8.2f ms  %6.2f M rows/s\n", rows, bestLoad * 1e3,
              rows / bestLoad / 1e6);
  // The peak can only grow, so it has to be read here, before the first analysis, to belong to
  // loading alone.
  const long loadPeak = peakRssKiB();

  src.PSR.ConcFileName = "bench.csv";
  src.PSR.SteadyStateWindows = {prof::Window{"", "60", "85"}, prof::Window{"", "60", "85"}};
  intr::Experiment ir;
  // The eight channel entries are written into ir directly, as src.Info is left at its defaults.
  ir.Info.Channels.assign(8, intr::Channel{30, "100_islets", 2});
  // Both methods run on the same loaded data and share ir, so the results must be printed before
  // the next method overwrites them.
  for (const char* method : {"remove_row", "interpolate_using_slope"}) {
    src.PSR.MissingDataHandlingMethod = method;
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) {
      auto t0 = clock::now();
      auto r = calc::ComputePSRAnalysis(ir, src);
      auto t1 = clock::now();
      if (!r) {
        std::fprintf(stderr, "%s\n", r.error().text.c_str());
        return 1;
      }
      best = std::min(best, seconds(t1 - t0));
    }
    // The rows kept come from the method's last run, but the rate divides the rows loaded, which
    // gives both methods the same base: 100,000 loaded rows in 5 ms print as 20 M rows/s however
    // many were kept.
    std::printf("qdp-engine PSR %-24s %8.0f rows kept  best %8.2f ms  %6.2f M rows/s\n", method,
                static_cast<double>(ir.PSR.ConcTimes.size()), best * 1e3, rows / best / 1e6);
  }
  std::printf("qdp-engine peak RSS: after loading %.1f MiB, after both analyses %.1f MiB\n",
              static_cast<double>(loadPeak) / 1024, static_cast<double>(peakRssKiB()) / 1024);
  return 0;
}
