// Writes analysis workbooks with every plot sheet: an IAF of one experiment of
// 8 channels x 1,440 points, and a MAF pooling 20 such experiments. Each
// export runs in a child process of its own, after the analyses and every plot
// were computed once (as the front end does before it exports).
//
//   plot_sheets_bench <scratch folder> [experiments in the MAF]
//
// Prints per export: the median seconds of five, the peak resident memory of
// the exports (the peak is reset just before them) above the resident size
// before them, and the size of the profile JSON; leaves plots-iaf.xlsx and plots-maf.xlsx in
// the folder for the reference writers.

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
#include "calc/compute_combined_plot.hpp"
#include "calc/compute_experimental_info.hpp"
#include "calc/compute_meta_analysis.hpp"
#include "calc/compute_meta_plot.hpp"
#include "calc/compute_ocr_analysis.hpp"
#include "calc/compute_ocr_plot.hpp"
#include "calc/compute_psr_analysis.hpp"
#include "calc/compute_psr_plot.hpp"
#include "calc/export.hpp"
#include "synthetic_experiments.hpp"

namespace {

// Resident and peak resident MiB from /proc; writing 5 to clear_refs resets
// the peak to the current size.
double statusMiB(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string k;
  double kib = 0;
  while (f >> k) {
    if (k == key) {
      f >> kib;
      return kib / 1024.0;
    }
  }
  return 0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void measure(const char* name, const std::function<bool()>& step, std::size_t jsonBytes) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    resetPeak();
    const double before = statusMiB("VmRSS:");
    // The median of five exports (the machine is shared); the peak over all.
    std::vector<double> secs;
    for (int i = 0; i < 5; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      if (!step()) _exit(1);
      secs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(secs.begin(), secs.end());
    std::printf("%-24s %8.3f s %9.1f MiB above start  (profile JSON %.1f MiB; fastest %.3f s)\n", name, secs[2],
                statusMiB("VmHWM:") - before, static_cast<double>(jsonBytes) / 1048576.0, secs[0]);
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

template <class R>
bool ok(const R& r, const char* what) {
  if (!r) std::fprintf(stderr, "%s: %s\n", what, r.error().text.c_str());
  return r.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <scratch folder> [experiments]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int experiments = argc > 2 ? std::atoi(argv[2]) : 20;

  // The experiment, its analyses and every plot computed once.
  prof::Experiment exp = bench::experiment(0);
  bench::setExperimentPlotSettings(exp);
  exp.Info.Groups.PoolNoTissueForBC = false;
  intr::Experiment ir;
  auto info = calc::ComputeExpInfo(exp.Info);
  if (!ok(info, "experiment information")) return 1;
  ir.Info = *info;
  if (!ok(calc::ComputeOCRAnalysis(ir, exp), "OCR analysis") || !ok(calc::ComputePSRAnalysis(ir, exp), "PSR analysis"))
    return 1;
  for (auto f : {calc::ComputeLifetimePlot, calc::ComputeDeltaLifetimePlot, calc::ComputeO2Plot, calc::ComputeO2AvePlot,
                 calc::ComputeOCRPlot, calc::ComputeOCRAvePlot, calc::ComputeOCRAve2Plot, calc::ComputeOCRFCPlot,
                 calc::ComputeOCRFCAvePlot, calc::ComputeOCRFCAve2Plot, calc::ComputeConcPlot, calc::ComputePSRPlot,
                 calc::ComputePSRAvePlot, calc::ComputePSRFCPlot, calc::ComputePSRFCAvePlot})
    if (!ok(f(exp, ir), "plot")) return 1;
  for (auto f : {calc::ComputeOCRAndPSRPlot, calc::ComputeOCRAveAndPSRAvePlot, calc::ComputeOCRFCAndPSRFCPlot,
                 calc::ComputeOCRFCAveAndPSRFCAvePlot})
    if (!ok(f(exp, ir), "combined plot")) return 1;
  intr::IAFReportExportListing iafAll;
  for (bool* b : {&iafAll.LifetimePlot, &iafAll.DeltaLifetimePlot, &iafAll.O2Plot, &iafAll.O2AvePlot,
                  &iafAll.OCRPlot, &iafAll.OCRAvePlot, &iafAll.OCRAve2Plot, &iafAll.OCRFCPlot, &iafAll.OCRFCAvePlot,
                  &iafAll.OCRFCAve2Plot, &iafAll.ConcPlot, &iafAll.PSRPlot, &iafAll.PSRAvePlot, &iafAll.PSRFCPlot,
                  &iafAll.PSRFCAvePlot, &iafAll.OCRAndPSRPlot, &iafAll.OCRAveAndPSRAvePlot,
                  &iafAll.OCRFCAndPSRFCPlot, &iafAll.OCRFCAveAndPSRFCAvePlot})
    *b = true;
  const std::size_t iafJSON = calc::assembleIAF(exp).value().size();
  measure("iaf-every-plot-sheet",
          [&] { return ok(calc::ExportIAF(exp, ir, dir + "/plots-iaf.xlsx", iafAll), "export IAF"); }, iafJSON);

  // The meta analysis of `experiments` experiments and every meta plot.
  prof::MetaAnalysis meta = bench::metaAnalysis(experiments);
  {
    const prof::MetaAnalysis settings = bench::metaPlotSettings();
    meta.OCR.Plots = settings.OCR.Plots;
    meta.PSR.Plots = settings.PSR.Plots;
    meta.Combined = settings.Combined;
  }
  intr::MetaAnalysis mir;
  if (!ok(calc::ComputeMetaAnalysis(meta, mir), "meta analysis")) return 1;
  for (auto f : {calc::ComputeMetaOCRPlot, calc::ComputeMetaOCRAvePlot, calc::ComputeMetaOCRFCPlot,
                 calc::ComputeMetaOCRFCAvePlot, calc::ComputeMetaPSRPlot, calc::ComputeMetaPSRAvePlot,
                 calc::ComputeMetaPSRFCPlot, calc::ComputeMetaPSRFCAvePlot})
    if (!ok(f(meta, mir), "meta plot")) return 1;
  for (auto f : {calc::ComputeMetaOCRAndPSRPlot, calc::ComputeMetaOCRAveAndPSRAvePlot,
                 calc::ComputeMetaOCRFCAndPSRFCPlot, calc::ComputeMetaOCRFCAveAndPSRFCAvePlot})
    if (!ok(f(meta, mir), "meta combined plot")) return 1;
  intr::MAFReportExportListing mafAll;
  for (bool* b : {&mafAll.OCRPlot, &mafAll.OCRAvePlot, &mafAll.OCRFCPlot, &mafAll.OCRFCAvePlot, &mafAll.PSRPlot,
                  &mafAll.PSRAvePlot, &mafAll.PSRFCPlot, &mafAll.PSRFCAvePlot, &mafAll.OCRAndPSRPlot,
                  &mafAll.OCRAveAndPSRAvePlot, &mafAll.OCRFCAndPSRFCPlot, &mafAll.OCRFCAveAndPSRFCAvePlot})
    *b = true;
  const std::size_t mafJSON = calc::assembleMAF(meta).value().size();
  const std::string mafName = "maf-" + std::to_string(experiments) + "-every-plot-sheet";
  measure(mafName.c_str(),
          [&] { return ok(calc::ExportMAF(meta, mir, dir + "/plots-maf.xlsx", mafAll), "export MAF"); }, mafJSON);
  return 0;
}
