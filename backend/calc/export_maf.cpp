/*
 * Builds a meta analysis file: the buffer made by assembleMAFBuffer goes to saveAnalysisFile
 * together with a callback that fills the workbook. The callback adds an information sheet, then
 * the OCR, PSR and combined meta plots that the listing asks for, and stops at the first error,
 * which travels up as a Result. Constexpr tables drive the plot steps by tying a listing flag to a
 * plot id. The analysis comes in two forms: the prof record feeds the buffer and the information
 * sheet, the intr record feeds the plots.
 */
#include <fmt/format.h>

#include <span>

#include "calc/analysis_file.hpp"
#include "calc/export.hpp"
#include "calc/export_plot.hpp"
#include "common/worksheet.hpp"

namespace calc {

using common::Fail;
using common::Wrap;
using xlsx::Value;

namespace {

constexpr std::string_view kInfoSheet = "Info";

// One listed meta plot: its flag, its plot id (which gives its renders,
// sheets and headings) and the contexts of its two failures.
struct MAFPlot {
  // Pointer to member, so that the one loop in addMAFPlots can read a different switch for each
  // entry; for plot 20, listing.*flag reads listing.OCRPlot.
  bool intr::MAFReportExportListing::*flag;
  // Has to be an id that renderMetaPlotForExport handles, 20 to 31; with another id the export
  // fails once the flag is set.
  int64_t id;
  std::string_view renderFailure;
  std::string_view sheetFailure;
};

using L = intr::MAFReportExportListing;

// Table order is the order in which the sheets are added to the workbook.
constexpr MAFPlot kOCRPlots[] = {
    {&L::OCRPlot, 20, "compute meta OCR plot render", "add meta OCR plot"},
    {&L::OCRAvePlot, 21, "compute meta OCR ave plot render", "add OCR ave plot"},
    {&L::OCRFCPlot, 22, "compute meta OCR FC plot render", "add meta OCR FC plot"},
    {&L::OCRFCAvePlot, 23, "compute meta OCR FC Ave plot render", "add meta OCR FC ave plot"},
};

constexpr MAFPlot kPSRPlots[] = {
    {&L::PSRPlot, 24, "compute meta PSR plot render", "add meta PSR plot"},
    {&L::PSRAvePlot, 25, "compute meta PSR ave plot render", "add meta PSR ave plot"},
    {&L::PSRFCPlot, 26, "compute meta PSR FC plot render", "add meta PSR FC plot"},
    {&L::PSRFCAvePlot, 27, "compute meta PSR FC ave plot render", "add meta PSR FC ave plot"},
};

// Each id here gives two renders and so two sheets, the PSR half first; id 28 adds TopMetaOCR+PSR
// and then BotMetaOCR+PSR.
constexpr MAFPlot kCombinedPlots[] = {
    {&L::OCRAndPSRPlot, 28, "compute meta OCR and PSR plot render", "add meta OCR and PSR plot"},
    {&L::OCRAveAndPSRAvePlot, 29, "compute meta OCR ave and PSR ave plot render",
     "add meta OCR ave and PSR ave plot"},
    {&L::OCRFCAndPSRFCPlot, 30, "compute meta OCR FC and PSR FC plot render", "add meta OCR FC and PSR FC plot"},
    {&L::OCRFCAveAndPSRFCAvePlot, 31, "compute meta OCR FC ave and PSR FC ave plot render",
     "add meta OCR FC ave and PSR FC ave plot"},
};

// A pool is written only when the last successful meta compute filled it.
// Pools are replaced only by a compute that gets as far as pooling them: a
// compute whose experiments carry no PSR keeps the PSR pool of an earlier
// one, and a failed compute can stop with one pool new and the other old.
// The availability is set by successful computes alone and names the pools
// the last one filled; a non-empty pool it does not name is a left-over.
bool hasOCRPool(const intr::MetaAnalysis& meta) { return meta.Availability.OCR && !meta.OCR.OCR.empty(); }
bool hasPSRPool(const intr::MetaAnalysis& meta) { return meta.Availability.PSR && !meta.PSR.PSR.empty(); }

// Each render is written and dropped before the next one is computed.
common::Result<> addMAFPlots(xlsx::Workbook& f, const intr::MetaAnalysis& meta, const L& listing,
                             std::span<const MAFPlot> plots) {
  // The first failure ends the loop, and sheets added for earlier plots stay in the workbook
  // object. With no flag set, nothing is added and the result is a success.
  for (const MAFPlot& plot : plots) {
    if (!(listing.*plot.flag)) continue;
    auto renders = renderMetaPlotForExport(meta, plot.id);
    if (!renders) return Fail(Wrap(plot.renderFailure, renders.error()));
    if (auto r = addPlotSheetsToWorkbook(f, plot.id, *renders); !r) return Fail(Wrap(plot.sheetFailure, r.error()));
  }
  return {};
}

}  // namespace

common::Result<> addMetaOCRPlotsToMAF(xlsx::Workbook& f, const intr::MetaAnalysis& meta,
                                     const intr::MAFReportExportListing& listing) {
  // A missing pool counts as success without sheets, even when the listing asks for these plots,
  // so the export goes on to the next kind.
  if (!hasOCRPool(meta)) return {};
  return addMAFPlots(f, meta, listing, kOCRPlots);
}

common::Result<> addMetaPSRPlotsToMAF(xlsx::Workbook& f, const intr::MetaAnalysis& meta,
                                     const intr::MAFReportExportListing& listing) {
  if (!hasPSRPool(meta)) return {};
  return addMAFPlots(f, meta, listing, kPSRPlots);
}

common::Result<> addMetaCombinedPlotsToMAF(xlsx::Workbook& f, const intr::MetaAnalysis& meta,
                                          const intr::MAFReportExportListing& listing) {
  // These plots draw on both pools, so one missing pool skips the whole table.
  if (!hasOCRPool(meta) || !hasPSRPool(meta)) return {};
  return addMAFPlots(f, meta, listing, kCombinedPlots);
}

// Writes a group as a name row followed by one row per experiment, and returns the last row it
// takes, so the caller continues at the returned row plus one. A group at row 10 with three
// experiments fills rows 10 to 13 and returns 13; without experiments it returns 11, which leaves
// row 11 blank. An empty group name is replaced by defaultName.
common::Result<int> addMetaReplicateToSheetAtRow(xlsx::Workbook& f, std::string_view sheet, int excelRow,
                                                 const prof::MetaReplicate& group, std::string_view defaultName) {
  if (auto r = addRowToSheetAtRow(f, sheet, excelRow,
                                  Row{Value(group.Name.empty() ? std::string(defaultName) : group.Name)});
      !r)
    return std::unexpected(r.error());
  // j counts from 1 because it serves both as the label number and as the offset below the name
  // row; only the vector access steps back by one.
  for (std::size_t j = 1; j <= group.Experiments.size(); ++j)
    if (auto r = addRowToSheetAtRow(f, sheet, excelRow + static_cast<int>(j),
                                    Row{Value(fmt::format("Experiment {}", j)),
                                        Value(channelListText(group.Experiments[j - 1]))});
        !r)
      return std::unexpected(r.error());
  // A group without experiments still takes the row below its name.
  return excelRow + static_cast<int>(std::max<std::size_t>(group.Experiments.size(), 1));
}

// Lays the sheet out from top to bottom with L as the running row: each block starts at an offset
// from L and then stores the row handed back by the helper that wrote it. Moving or adding a block
// therefore shifts everything below it without other changes, as long as L is updated.
common::Result<> addMetaAnalysisInfoSheet(xlsx::Workbook& f, std::string_view sheet, const prof::MetaAnalysis& meta) {
  if (auto s = f.NewSheet(sheet); !s) return Fail(common::FromXLSX(s.error()));
  const prof::MetaInfo& info = meta.Info;
  // Inside this function the name L means this row counter and hides the listing alias L declared
  // above.
  int L = 0;

  if (auto r = addHeadingToSheetAtRow(f, sheet, 1, "Software Information"); !r) return r;
  {
    auto r = addRowsToSheetAtRow(f, sheet, 2,
                                 {Row{Value("Software"), Value(SoftwareText() + " - Velnor Sciences")},
                                  Row{Value("Release Date"), Value("January 30, 2024")},
                                  Row{Value("MAF Version"), Value(kFormatVersion)}});
    // The row helpers return Result<int>, so the error has to be repacked for this function's
    // Result<>; the heading calls return r directly.
    if (!r) return std::unexpected(r.error());
    L = *r;
  }
  {
    auto r = addGenericTextBoxToSheet(f, sheet, L + 2, "General Note", info.GeneralNote);
    if (!r) return std::unexpected(r.error());
    L = *r;
  }

  if (auto r = addHeadingToSheetAtRow(f, sheet, L + 2, "Upload Individual Experiment Analyses"); !r) return r;
  {
    // The first header cell is blank because the column below it holds the experiment numbers.
    std::vector<Row> rows{Row{Value(""), Value("Label"), Value("File Name")}};
    for (std::size_t k = 1; k <= info.Experiments.size(); ++k) {
      const prof::MetaExperiment& e = info.Experiments[k - 1];
      rows.push_back(Row{Value(fmt::format("Experiment {}", k)), Value(e.Label), Value(e.IAFFileName)});
    }
    auto r = addRowsToSheetAtRow(f, sheet, L + 3, rows);
    if (!r) return std::unexpected(r.error());
    L = *r;
  }

  if (auto r = addHeadingToSheetAtRow(f, sheet, L + 2, "Replicate Groups"); !r) return r;
  // The heading went to L + 2, so L + 3 is the row right under it. With L at 20 the heading is in
  // row 22, the count in 23 and the first group name in 24.
  L += 3;
  if (auto r = addRowToSheetAtRow(f, sheet, L,
                                  Row{Value("Number of Replicate Groups"),
                                      Value(static_cast<int64_t>(info.Replicates.size()))});
      !r)
    return r;
  for (std::size_t k = 1; k <= info.Replicates.size(); ++k) {
    auto r = addMetaReplicateToSheetAtRow(f, sheet, L + 1, info.Replicates[k - 1], fmt::format("Group {}", k));
    if (!r) return Fail(Wrap(fmt::format("add replicate group {} to sheet", k), r.error()));
    L = *r;
  }

  // Stays last, so that the columns are fitted with all rows in place.
  if (auto r = autofitColumns(f, sheet); !r) return Fail(Wrap("auto fit columns", r.error()));
  return {};
}

common::Result<> ExportMAF(const prof::MetaAnalysis& profMeta, const intr::MetaAnalysis& intrMeta,
                           const std::string& path, const intr::MAFReportExportListing& listing) {
  // The buffer is assembled before saveAnalysisFile is called, so a failure here returns before
  // any workbook work starts. json also has to stay alive through that call, since view() refers
  // to the data it owns.
  auto json = assembleMAFBuffer(profMeta);
  if (!json) return std::unexpected(json.error());
  // The callback captures by reference, and each of its return statements yields Result<>, which
  // the deduced return type requires.
  return saveAnalysisFile(path, json->view(), "Meta Analysis File", [&](xlsx::Workbook& f) {
    if (auto r = addMetaAnalysisInfoSheet(f, kInfoSheet, profMeta); !r) return r;
    if (auto r = addMetaOCRPlotsToMAF(f, intrMeta, listing); !r) return r;
    if (auto r = addMetaPSRPlotsToMAF(f, intrMeta, listing); !r) return r;
    return addMetaCombinedPlotsToMAF(f, intrMeta, listing);
  });
}

}  // namespace calc
