// Export and reload of analysis files with large profiles: an IAF whose
// experiment carries 8 channels of 100,000 lifetimes, and a MAF pooling 20
// such experiments. Each measured step runs in a child process of its own so
// that its peak memory is its own.
//
//   analysis_file_bench <scratch folder> [compression level]
//
// Prints one line per step: name, seconds, peak resident MiB, MiB above the
// resident size before the step, and the size of the profile JSON. It also
// leaves the envelope texts (iaf.json, maf.json) in the folder, for the
// reference script to write and read the same "Profile" cells.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "calc/analysis_file.hpp"
#include "calc/export.hpp"

namespace {

constexpr int kChannels = 8;
constexpr int kPoints = 100000;
constexpr int kExperiments = 20;

prof::Experiment bigExperiment(unsigned seed) {
  prof::Experiment e;
  e.Info.Title = "Benchmark experiment " + std::to_string(seed);
  for (int c = 0; c < kChannels; ++c) {
    e.Info.Channels.push_back({"0.1", "100_islets", "2"});
    std::vector<double> ch(kPoints);
    // Lifetimes as the instrument reports them: a few tens, three decimals.
    uint64_t x = 88172645463325252ull ^ (seed * 1315423911ull + static_cast<uint64_t>(c));
    for (int i = 0; i < kPoints; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      ch[static_cast<std::size_t>(i)] = 20.0 + static_cast<double>(x % 15000) / 1000.0;
    }
    e.OCR.Lifetime.push_back(prof::List<double>(std::move(ch)));
  }
  e.OCR.LifetimeFileName = "lifetimes.csv";
  return e;
}

prof::MetaAnalysis bigMeta() {
  prof::MetaAnalysis m;
  for (int i = 0; i < kExperiments; ++i)
    m.Info.Experiments.push_back(prof::MetaExperiment{"exp" + std::to_string(i) + ".xlsx", "", bigExperiment(static_cast<unsigned>(i))});
  return m;
}

double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peakMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// Steps named on the command line after the folder; none named runs all.
std::vector<std::string> gOnly;

// Runs prepare() and then the timed step in a child; prints the step's line.
void measure(const char* name, std::size_t jsonBytes, const std::function<void*()>& prepare,
             const std::function<bool(void*)>& step) {
  if (!gOnly.empty() && std::find(gOnly.begin(), gOnly.end(), name) == gOnly.end()) return;
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    void* state = prepare();
    const double before = residentMiB();
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = step(state);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) _exit(1);
    std::printf("%-12s %8.3f s %9.1f MiB %9.1f MiB  (profile JSON %.1f MiB)\n", name, secs, peakMiB(),
                peakMiB() - before, static_cast<double>(jsonBytes) / (1024.0 * 1024.0));
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", name);
    std::exit(1);
  }
}

std::size_t fileSize(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  return f ? static_cast<std::size_t>(f.tellg()) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <scratch folder> [step...]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // Single steps (for profiling) reuse the files an earlier full run left in the folder.
  gOnly.assign(argv + 2, argv + argc);
  const std::string iafPath = dir + "/bench-iaf.xlsx", mafPath = dir + "/bench-maf.xlsx";

  // The envelope texts, for the sizes and for the reference script.
  measure("prepare", 0, [] { return nullptr; }, [&](void*) {
    std::ofstream(dir + "/iaf.json", std::ios::binary) << calc::assembleIAF(bigExperiment(0)).value();
    std::ofstream(dir + "/maf.json", std::ios::binary) << calc::assembleMAF(bigMeta()).value();
    return true;
  });
  const std::size_t iafJSON = fileSize(dir + "/iaf.json"), mafJSON = fileSize(dir + "/maf.json");

  measure("iaf-export", iafJSON, [] { return static_cast<void*>(new prof::Experiment(bigExperiment(0))); },
          [&](void* s) {
            auto r = calc::ExportIAF(*static_cast<prof::Experiment*>(s), intr::Experiment{}, iafPath, {});
            if (!r) std::fprintf(stderr, "%s\n", r.error().text.c_str());
            return r.has_value();
          });
  measure("iaf-load", iafJSON, [] { return static_cast<void*>(new prof::Experiment()); }, [&](void* s) {
    auto r = calc::LoadIAF(iafPath, *static_cast<prof::Experiment*>(s));
    if (!r) std::fprintf(stderr, "%s\n", r.error().text.c_str());
    return r && static_cast<prof::Experiment*>(s)->OCR.Lifetime.size() == kChannels;
  });
  measure("maf-export", mafJSON, [] { return static_cast<void*>(new prof::MetaAnalysis(bigMeta())); },
          [&](void* s) {
            auto r = calc::ExportMAF(*static_cast<prof::MetaAnalysis*>(s), intr::MetaAnalysis{}, mafPath, {});
            if (!r) std::fprintf(stderr, "%s\n", r.error().text.c_str());
            return r.has_value();
          });
  measure("maf-load", mafJSON, [] { return static_cast<void*>(new prof::MetaAnalysis()); }, [&](void* s) {
    auto r = calc::LoadMetaAnalysisFromFile(mafPath, *static_cast<prof::MetaAnalysis*>(s));
    if (!r) std::fprintf(stderr, "%s\n", r.error().text.c_str());
    return r && static_cast<prof::MetaAnalysis*>(s)->Info.Experiments.size() == kExperiments;
  });
  std::printf("workbook sizes: IAF %.1f MiB, MAF %.1f MiB\n", static_cast<double>(fileSize(iafPath)) / 1048576.0,
              static_cast<double>(fileSize(mafPath)) / 1048576.0);
  return 0;
}
