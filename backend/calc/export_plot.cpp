/*
 * Turns a numeric plot id into renders and writes them as spreadsheet sheets. An id runs through
 * two lookups that have to agree: a switch picks the compute function, plot settings and data, and
 * the kSheets table supplies the sheet names and headings. The results are paired by position and
 * go either to a file of their own, through the Export functions at the end, or into an open
 * workbook, through addPlotSheetsToWorkbook. Ids 1 to 19 belong to a single experiment and 20 to
 * 31 to a meta analysis.
 */
#include "calc/export_plot.hpp"

#include <fmt/format.h>

#include <array>

#include "calc/compute_combined_plot.hpp"
#include "calc/compute_meta_plot.hpp"
#include "calc/compute_ocr_plot.hpp"
#include "calc/compute_psr_plot.hpp"
#include "calc/plot_sheets.hpp"

namespace calc {

using common::Fail;

namespace {

using Renders = common::Result<std::vector<intr::PlotRender>>;

// Highest plot id, and also the size of kSheets and the upper bound in plotSheetNames. A new id
// needs this value raised, a table entry at the matching position, and a case in one of the two
// render switches. If the table gets fewer entries than this, it still compiles and the last slots
// hold empty names. Id 20 reads index 19, which is MetaOCR.
constexpr int64_t kLastID = 31;

// Index: plot id - 1.
constexpr std::array<std::array<PlotSheetName, 2>, kLastID> kSheets = {{
    {{{"Lifetime", "Lifetime Ratio"}}},
    {{{"DeltaLifetime", "Delta Lifetime Ratio"}}},
    {{{"O2", "O\u2082"}}},
    {{{"O2Ave", "Average O\u2082 for Each Group"}}},
    {{{"OCR", "OCR"}}},
    {{{"OCRAve", "Average OCR for Each Group"}}},
    {{{"OCRAve2", "Average OCR for Each Group (2)"}}},
    {{{"OCRFC", "OCR Fractional Change"}}},
    {{{"OCRFCAve", "Average OCR Fractional Change for Each Group"}}},
    {{{"OCRFCAve2", "Average OCR Fractional Change for Each Group (2)"}}},
    {{{"Conc", "Concentration"}}},
    {{{"PSR", "PSR"}}},
    {{{"PSRAve", "Average PSR for Each Group"}}},
    {{{"PSRFC", "PSR Fractional Change"}}},
    {{{"PSRFCAve", "Average PSR Fractional Change for Each Group"}}},
    {{{"TopOCRAndPSR", "PSR"}, {"BotOCRAndPSR", "OCR"}}},
    {{{"TopOCRAve+PSRAve", "Average PSR for Each Group"},
      {"BotOCRAve+PSRAve", "Average OCR for Each Group"}}},
    {{{"TopOCRFC+PSRFC", "PSR Fractional Change"}, {"BotOCRFC+PSRFC", "OCR Fractional Change"}}},
    {{{"TopOCRFCAve+PSRFCAve", "Average PSR Fractional Change for Each Group"},
      {"BotOCRFCAve+PSRFCAve", "Average OCR Fractional Change for Each Group"}}},
    {{{"MetaOCR", "OCR"}}},
    {{{"MetaOCRAve", "Average OCR for Each Group"}}},
    {{{"MetaOCRFC", "OCR Fractional Change"}}},
    {{{"MetaOCRFCAve", "Average OCR Fractional Change for Each Group"}}},
    {{{"MetaPSR", "PSR"}}},
    {{{"MetaPSRAve", "Average PSR for Each Group"}}},
    {{{"MetaPSRFC", "PSR Fractional Change"}}},
    {{{"MetaPSRFCAve", "Average PSR Fractional Change for Each Group"}}},
    {{{"TopMetaOCR+PSR", "PSR"}, {"BotMetaOCR+PSR", "OCR"}}},
    {{{"TopMetaOCRAve+PSRAve", "Average PSR for Each Group"},
      {"BotMetaOCRAve+PSRAve", "Average OCR for Each Group"}}},
    {{{"TopMetaOCRFC+PSRFC", "PSR Fractional Change"},
      {"BotMetaOCRFC+PSRFC", "OCR Fractional Change"}}},
    {{{"TopMetaOCRFCAve+PSRFCAve", "Average PSR Fractional Change for Each Group"},
      {"BotMetaOCRFCAve+PSRFCAve", "Average OCR Fractional Change for Each Group"}}},
}};

// Shared by the default branches of both render functions, so an id of the wrong kind and an id
// outside the table give the same message.
common::Error noPlotID(int64_t id) {
  return common::Error(fmt::format("no plot id ({}) matched", id));
}

// Wraps a single render in the vector form that the combined plots need too, so that callers
// handle one type. The render is moved in with push_back, because a braced initializer list would
// copy it.
Renders one(common::Result<intr::PlotRender> r) {
  if (!r) return Fail(r.error());
  std::vector<intr::PlotRender> out;
  out.push_back(std::move(*r));
  return out;
}

// Rendering a combined plot writes the top half's x limits into the
// settings it is given; a copy of the settings record (the data arrays stay
// where they are) keeps the computed record as it was.
template <class Record, class Render>
Renders both(const Record& record, const intr::CombinedPlot& stored, Render render) {
  // The render function takes its settings by non-const reference, which the const stored record
  // could not bind to.
  intr::CombinedPlot settings = stored;
  auto r = render(record, settings);
  if (!r) return Fail(r.error());
  std::vector<intr::PlotRender> out;
  // Top goes before Bottom because exportsOf matches renders to names by index, and the combined
  // entries in kSheets list their Top sheet first. Swapping these two lines would put the OCR data
  // under the PSR heading.
  out.push_back(std::move(r->Top));
  out.push_back(std::move(r->Bottom));
  return out;
}

// Pairs the names of an id with its renders. The names are copied into strings, but each entry
// keeps only a pointer to its render, so the renders vector has to outlive the returned list and
// must not be resized while the list is in use.
std::vector<plotRenderExport> exportsOf(int64_t id, const std::vector<intr::PlotRender>& renders) {
  const auto names = plotSheetNames(id);
  std::vector<plotRenderExport> exports;
  // Stops at the shorter of the two lists: an unknown id has no names and gives an empty list, and
  // a surplus render is left out. The heading goes before the sheet name; both are strings, so a
  // swap would still compile.
  for (std::size_t i = 0; i < names.size() && i < renders.size(); ++i)
    exports.push_back({std::string(names[i].heading), std::string(names[i].sheet), &renders[i]});
  return exports;
}

// A render failure is returned as it is, without a context of its own.
common::Result<> exportByID(const std::string& path, const Renders& renders, int64_t id) {
  // Has to come before the dereference below, and it means that nothing is written when the render
  // failed, an unmatched id included.
  if (!renders) return Fail(renders.error());
  return exportPlotRenders(path, exportsOf(id, *renders));
}

common::Result<> exportExperimentPlot(const std::string& path, const intr::Experiment& exp,
                                      int64_t id) {
  // The temporary result lives until the end of this full expression, so the render pointers made
  // inside exportByID stay valid while the sheets are written.
  return exportByID(path, renderExperimentPlotForExport(exp, id), id);
}

common::Result<> exportMetaPlot(const std::string& path, const intr::MetaAnalysis& meta,
                                int64_t id) {
  return exportByID(path, renderMetaPlotForExport(meta, id), id);
}

}  // namespace

// Gives one name for a plain plot and two for a combined one: id 5 yields OCR alone, id 16 yields
// TopOCRAndPSR and BotOCRAndPSR. The span points into the constexpr table and so stays valid for
// the whole run.
std::span<const PlotSheetName> plotSheetNames(int64_t id) {
  // Checked before the subtraction and the cast, since id 0 would otherwise become a huge unsigned
  // index.
  if (id < 1 || id > kLastID) return {};
  const auto& names = kSheets[static_cast<std::size_t>(id - 1)];
  // Each table row has room for two names, and an empty second sheet name marks a plot with a
  // single sheet.
  return std::span<const PlotSheetName>(names.data(), names[1].sheet.empty() ? 1 : 2);
}

// Handles ids 1 to 19. Every case pairs the settings of one plot with the data series it draws,
// and several plots share a series or a compute function. Ids of meta plots end in the default
// branch, although kSheets knows them.
Renders renderExperimentPlotForExport(const intr::Experiment& exp, int64_t id) {
  const intr::OCRAnalysis& ocr = exp.OCR;
  const intr::PSRAnalysis& psr = exp.PSR;
  const intr::OCRPlots& o = ocr.Plots;
  const intr::PSRPlots& p = psr.Plots;
  const intr::CombinedPlots& c = exp.Combined.Plots;
  using CombinedRender =
      common::Result<intr::CombinedPlotRender> (*)(const intr::Experiment&, intr::CombinedPlot&);
  switch (id) {
    case 1:
      return one(computeLifetimeLikePlotRender(ocr, o.Lifetime, ocr.Lifetime));
    case 2:
      return one(computeLifetimeLikePlotRender(ocr, o.DeltaLifetime, ocr.DeltaLifetime));
    // O2 goes through the same function as OCR; only the settings and the series passed in differ.
    case 3:
      return one(computeOCRLikePlotRender(ocr, o.O2, ocr.O2, false));
    case 4:
      return one(computeO2AveLikePlotRender(ocr, o.O2Ave, ocr.O2));
    case 5:
      return one(computeOCRLikePlotRender(ocr, o.OCR, ocr.OCR, false));
    case 6:
      return one(computeOCRAveLikePlotRender(ocr, o.OCRAve, ocr.OCR, false));
    // Same computation and series as id 6, but with the second set of average settings; ids 9 and
    // 10 are paired in the same way.
    case 7:
      return one(computeOCRAveLikePlotRender(ocr, o.OCRAve2, ocr.OCR, false));
    // The fractional change plots get the same series as the plain ones, here ocr.OCR as in id 5;
    // the final argument, true instead of false, and the settings make the difference.
    case 8:
      return one(computeOCRLikePlotRender(ocr, o.OCRFC, ocr.OCR, true));
    case 9:
      return one(computeOCRAveLikePlotRender(ocr, o.OCRFCAve, ocr.OCR, true));
    case 10:
      return one(computeOCRAveLikePlotRender(ocr, o.OCRFCAve2, ocr.OCR, true));
    // From here to id 15 the data and settings come from the PSR analysis instead of the OCR one.
    case 11:
      return one(computeConcLikePlotRender(psr, p.Conc, psr.Conc));
    case 12:
      return one(computePSRLikePlotRender(psr, p.PSR, psr.PSR, false));
    case 13:
      return one(computePSRAveLikePlotRender(psr, p.PSRAve, psr.PSR, false));
    case 14:
      return one(computePSRLikePlotRender(psr, p.PSRFC, psr.PSR, true));
    case 15:
      return one(computePSRAveLikePlotRender(psr, p.PSRFCAve, psr.PSR, true));
    // Combined plots take the whole experiment, since they need both analyses. The cast fixes the
    // exact signature, so that the template parameter of both can be deduced even if the function
    // name is overloaded.
    case 16:
      return both(exp, c.OCRAndPSR, static_cast<CombinedRender>(computeOCRAndPSRPlotRender));
    case 17:
      return both(exp, c.OCRAveAndPSRAve,
                  static_cast<CombinedRender>(computeOCRAveAndPSRAvePlotRender));
    case 18:
      return both(exp, c.OCRFCAndPSRFC,
                  static_cast<CombinedRender>(computeOCRFCAndPSRFCPlotRender));
    case 19:
      return both(exp, c.OCRFCAveAndPSRFCAve,
                  static_cast<CombinedRender>(computeOCRFCAveAndPSRFCAvePlotRender));
    default:
      return Fail(noPlotID(id));
  }
}

// Counterpart for ids 20 to 31. It reads the pools as they are and does not look at Availability;
// the meta analysis file export makes that check before it calls.
Renders renderMetaPlotForExport(const intr::MetaAnalysis& meta, int64_t id) {
  const intr::OCRMetaPlots& o = meta.OCR.Plots;
  const intr::PSRMetaPlots& p = meta.PSR.Plots;
  const intr::CombinedMetaPlots& c = meta.Combined.Plots;
  const auto& ocr = meta.OCR.OCR;
  const auto& psr = meta.PSR.PSR;
  using CombinedRender = CombinedPlotResult (*)(const intr::MetaAnalysis&, intr::CombinedPlot&);
  switch (id) {
    case 20:
      return one(computeMetaOCRLikePlotRender(meta, o.OCR, ocr, false));
    case 21:
      return one(computeMetaOCRAveLikePlotRender(meta, o.OCRAve, ocr, false));
    // As with experiments, the fractional change variants reuse the plain pool and pass true; ids
    // 20 and 22 differ only in that flag and in their settings.
    case 22:
      return one(computeMetaOCRLikePlotRender(meta, o.OCRFC, ocr, true));
    case 23:
      return one(computeMetaOCRAveLikePlotRender(meta, o.OCRFCAve, ocr, true));
    case 24:
      return one(computeMetaPSRLikePlotRender(meta, p.PSR, psr, false));
    case 25:
      return one(computeMetaPSRAveLikePlotRender(meta, p.PSRAve, psr, false));
    case 26:
      return one(computeMetaPSRLikePlotRender(meta, p.PSRFC, psr, true));
    case 27:
      return one(computeMetaPSRAveLikePlotRender(meta, p.PSRFCAve, psr, true));
    // Needs both pools, so the whole meta record is passed, and both returns the halves in the
    // order Top, Bottom.
    case 28:
      return both(meta, c.OCRAndPSR, static_cast<CombinedRender>(computeMetaOCRAndPSRPlotRender));
    case 29:
      return both(meta, c.OCRAveAndPSRAve,
                  static_cast<CombinedRender>(computeMetaOCRAveAndPSRAvePlotRender));
    case 30:
      return both(meta, c.OCRFCAndPSRFC,
                  static_cast<CombinedRender>(computeMetaOCRFCAndPSRFCPlotRender));
    case 31:
      return both(meta, c.OCRFCAveAndPSRFCAve,
                  static_cast<CombinedRender>(computeMetaOCRFCAveAndPSRFCAvePlotRender));
    default:
      return Fail(noPlotID(id));
  }
}

// Adds sheets to a workbook that the caller already has open and leaves saving to the caller. The
// id must be the one the renders were computed with, because it alone decides their names. The
// temporary list points into renders, which the caller keeps alive during the call.
common::Result<> addPlotSheetsToWorkbook(xlsx::Workbook& f, int64_t id,
                                         const std::vector<intr::PlotRender>& renders) {
  return addImageChannelsSSTableToWorkbook(f, exportsOf(id, renders));
}

// clang-format off
common::Result<> ExportLifetimePlot(const std::string& path, const intr::Experiment& exp) { return exportExperimentPlot(path, exp, 1); }
// The number in each wrapper is the only link between its name and the plot, so it has to match
// both the switch case and the kSheets position.
common::Result<> ExportDeltaLifetimePlot(const std::string& path, const intr::Experiment& exp) { return exportExperimentPlot(path, exp, 2); }
common::Result<> ExportO2Plot(const std::string& path, const intr::Experiment& exp) { return exportExperimentPlot(path, exp, 3); }
common::Result<> ExportO2AvePlot(const std::string& path, const intr::Experiment& exp) { return exportExperimentPlot(path, exp, 4); }
common::Result<> ExportOCRPlot(const std::string& path, const intr::Experiment& exp) { return exportExperimentPlot(path, exp, 5); }
common::Result<> ExportOCRAvePlot(const std::string& path, const intr::Experiment& exp) { return exportExperimentPlot(path, exp, 6); }
common::Result<> ExportOCRAve2Plot(const std::string& path, const intr::Experiment& exp) { return exportExperimentPlot(path, exp, 7); }
common::Result<> ExportOCRFCPlot(const std::string& path, const intr::Experiment& exp) { return exportExperimentPlot(path, exp, 8); }
common::Result<> ExportOCRFCAvePlot(const std::string& path, const intr::Experiment& exp) { return exportExperimentPlot(path, exp, 9); }
common::Result<> ExportOCRFCAve2Plot(const std::string& path, const intr::Experiment& exp) { return exportExperimentPlot(path, exp, 10); }
common::Result<> ExportConcPlot(const std::string& path, const intr::Experiment& exp) { return exportExperimentPlot(path, exp, 11); }
common::Result<> ExportPSRPlot(const std::string& path, const intr::Experiment& exp) { return exportExperimentPlot(path, exp, 12); }
common::Result<> ExportPSRAvePlot(const std::string& path, const intr::Experiment& exp) { return exportExperimentPlot(path, exp, 13); }
common::Result<> ExportPSRFCPlot(const std::string& path, const intr::Experiment& exp) { return exportExperimentPlot(path, exp, 14); }
common::Result<> ExportPSRFCAvePlot(const std::string& path, const intr::Experiment& exp) { return exportExperimentPlot(path, exp, 15); }
// From here to id 19 one call yields two sheets, one for each half of the combined plot.
common::Result<> ExportOCRAndPSRPlot(const std::string& path, const intr::Experiment& exp) { return exportExperimentPlot(path, exp, 16); }
common::Result<> ExportOCRAveAndPSRAvePlot(const std::string& path, const intr::Experiment& exp) { return exportExperimentPlot(path, exp, 17); }
common::Result<> ExportOCRFCAndPSRFCPlot(const std::string& path, const intr::Experiment& exp) { return exportExperimentPlot(path, exp, 18); }
common::Result<> ExportOCRFCAveAndPSRFCAvePlot(const std::string& path, const intr::Experiment& exp) { return exportExperimentPlot(path, exp, 19); }

// The meta wrappers use the ids listed in the meta analysis file tables, so a plot exported alone
// gets the same sheet names and headings as it has there.
common::Result<> ExportMetaOCRPlot(const std::string& path, const intr::MetaAnalysis& meta) { return exportMetaPlot(path, meta, 20); }
common::Result<> ExportMetaOCRAvePlot(const std::string& path, const intr::MetaAnalysis& meta) { return exportMetaPlot(path, meta, 21); }
common::Result<> ExportMetaOCRFCPlot(const std::string& path, const intr::MetaAnalysis& meta) { return exportMetaPlot(path, meta, 22); }
common::Result<> ExportMetaOCRFCAvePlot(const std::string& path, const intr::MetaAnalysis& meta) { return exportMetaPlot(path, meta, 23); }
common::Result<> ExportMetaPSRPlot(const std::string& path, const intr::MetaAnalysis& meta) { return exportMetaPlot(path, meta, 24); }
common::Result<> ExportMetaPSRAvePlot(const std::string& path, const intr::MetaAnalysis& meta) { return exportMetaPlot(path, meta, 25); }
common::Result<> ExportMetaPSRFCPlot(const std::string& path, const intr::MetaAnalysis& meta) { return exportMetaPlot(path, meta, 26); }
common::Result<> ExportMetaPSRFCAvePlot(const std::string& path, const intr::MetaAnalysis& meta) { return exportMetaPlot(path, meta, 27); }
// The last four are the combined meta plots, again with two sheets each.
common::Result<> ExportMetaOCRAndPSRPlot(const std::string& path, const intr::MetaAnalysis& meta) { return exportMetaPlot(path, meta, 28); }
common::Result<> ExportMetaOCRAveAndPSRAvePlot(const std::string& path, const intr::MetaAnalysis& meta) { return exportMetaPlot(path, meta, 29); }
common::Result<> ExportMetaOCRFCAndPSRFCPlot(const std::string& path, const intr::MetaAnalysis& meta) { return exportMetaPlot(path, meta, 30); }
common::Result<> ExportMetaOCRFCAveAndPSRFCAvePlot(const std::string& path, const intr::MetaAnalysis& meta) { return exportMetaPlot(path, meta, 31); }
// clang-format on

}  // namespace calc
