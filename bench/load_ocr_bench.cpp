// Loads a lifetime export and runs the OCR analysis on it, timing both.
//
//   load_ocr_bench FILE [--repeat N]   best and median of N loads and N analyses
//   load_ocr_bench FILE --load-only    one load, nothing printed (timed from outside)
//   load_ocr_bench FILE --once         one load and one analysis, then peak memory
//
// Peak memory is the process's maximum resident set (getrusage).

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "calc/compute_ocr_analysis.hpp"
#include "calc/load_lifetime.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Linux reports ru_maxrss in KiB. It is a high-water mark that never falls, so a reading covers
// everything the process has done since it started.
long peakRSSKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Opens and parses the file in one step, so a timing around this call includes the open. A failure
// prints its message and ends the process with status 1, which is why callers use the result
// unchecked.
calc::LifetimeChannels load(const char* path) {
  auto file = io::File::OpenRead(path);
  if (!file) {
    std::fprintf(stderr, "open file: %s\n", file.error().c_str());
    std::exit(1);
  }
  auto r = calc::ReadLifetimeCSV(*file);
  if (!r) {
    std::fprintf(stderr, "load: %s\n", r.error().text.c_str());
    std::exit(1);
  }
  return std::move(*r);
}

// The settings of the demo experiment, with KCN where the generator puts it.
void setUp(intr::Experiment& dst, prof::Experiment& src, calc::LifetimeChannels channels) {
  // The row count has to be taken before the channels are moved into src below; channel 0 stands
  // for all of them.
  const auto rows = static_cast<int64_t>(channels[0].size());
  src.OCR.LifetimeFileName = "bench.csv";
  src.OCR.Lifetime = std::move(channels);
  // Multiplying before dividing keeps the integer result exact to the row: 1,050 rows give 92,400
  // / 100 = 924, while dividing first would give 880.
  const int64_t kcn = (rows * 88) / 100;
  src.OCR.KCN = {kcn, kcn};
  // This appends, so src has to arrive with no windows; a second call on the same record would
  // leave sixteen.
  for (int i = 0; i < 8; ++i) src.OCR.InflowWindows.push_back(prof::Window{});
  src.OCR.O2ComputationMethod = "linear_relation";
  dst.Info.Channels.assign(8, intr::Channel{30, "100_islets", 200});
  dst.Info.Groups.NoTissue.Channels = dst.Info.MaskedGroups.NoTissue.Channels = {0, 4};
  dst.Info.Protocols.Front.O2Inflow = dst.Info.Protocols.Back.O2Inflow = 21;
}

// src is const, so repeated calls analyse the same input, while dst is reused and already holds
// the earlier results from the second call on.
void analyse(intr::Experiment& dst, const prof::Experiment& src) {
  if (auto r = calc::ComputeOCRAnalysis(dst, src); !r) {
    std::fprintf(stderr, "analysis: %s\n", r.error().text.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [--repeat N | --load-only | --once]\n", argv[0]);
    return 2;
  }
  const char* path = argv[1];
  int repeat = 7;
  bool loadOnly = false, once = false;
  for (int i = 2; i < argc; ++i) {
    // The lower bound of 1 keeps loads[0] and runs[0] valid below: "--repeat 0" or a word that is
    // no number still gives one pass.
    if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
    if (!std::strcmp(argv[i], "--load-only")) loadOnly = true;
    if (!std::strcmp(argv[i], "--once")) once = true;
  }

  if (loadOnly) {
    load(path);
    return 0;
  }
  if (once) {
    intr::Experiment dst;
    prof::Experiment src;
    // The loaded channels go straight into src without a named copy, so the peak printed here is
    // not raised by the duplicate that the repeated mode keeps.
    setUp(dst, src, load(path));
    analyse(dst, src);
    std::printf("peak_rss_kib %ld\n", peakRSSKiB());
    return 0;
  }

  struct stat st{};
  stat(path, &st);
  const double mb = static_cast<double>(st.st_size) / 1e6;

  std::vector<double> loads;
  calc::LifetimeChannels channels;
  for (int i = 0; i < repeat; ++i) {
    const auto t0 = Clock::now();
    // From the second pass on, the timed span also covers replacing the previous pass's channels.
    channels = load(path);
    loads.push_back(seconds(t0, Clock::now()));
  }
  // Sorted ascending, index 0 is the best time and size / 2 the median: index 3 of 7, or the upper
  // of the two middle values for an even count.
  std::sort(loads.begin(), loads.end());
  const std::size_t rows = channels[0].size();

  intr::Experiment dst;
  prof::Experiment src;
  setUp(dst, src, channels);
  std::vector<double> runs;
  for (int i = 0; i < repeat; ++i) {
    const auto t0 = Clock::now();
    analyse(dst, src);
    runs.push_back(seconds(t0, Clock::now()));
  }
  std::sort(runs.begin(), runs.end());
  const double points = static_cast<double>(rows) * 8;

  std::printf("file_mb %.1f\nrows %zu\n", mb, rows);
  std::printf("load_best_s %.4f\nload_median_s %.4f\nload_mb_per_s %.0f\n", loads[0], loads[loads.size() / 2],
              mb / loads[0]);
  // Nanoseconds per value over all eight channels: 0.08 s for 100,000 rows is 0.08 / 800,000 * 1e9
  // = 100.
  std::printf("ocr_best_s %.4f\nocr_median_s %.4f\nocr_ns_per_point %.1f\n", runs[0], runs[runs.size() / 2],
              runs[0] / points * 1e9);
  return 0;
}
