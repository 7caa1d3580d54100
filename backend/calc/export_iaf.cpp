/*
 * Writes an individual analysis either as bare envelope JSON or as a workbook holding an "Info"
 * sheet, plot data sheets and the envelope itself. ExportIAF assembles the envelope first, then
 * hands saveAnalysisFile a callback that fills the open workbook. Info sections are stacked by row
 * number: a section is given its first row, and the last row used decides where the next one
 * starts. Plot sheets are driven by constant tables that pair a listing flag with a plot id, so
 * one loop serves the OCR, PSR and combined sets. Failures travel up as results, usually wrapped
 * with the step that failed, and end the export.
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

// The match is exact and case-sensitive. An unknown key gives an empty string rather than an
// error, so the channel's row is still written, with its amount but no basis text. Note that the
// islets text is in ng while the others are in nmol.
std::string basisOfNormalizationText(std::string_view tissue) {
  if (tissue == "tissue") return "mg of tissue in units of nmol/min/mg tissue";
  if (tissue == "retina") return "Number of retina in units of nmol/min/retina";
  if (tissue == "eyecup") return "Number of eyecup in units of nmol/min/eyecup";
  if (tissue == "100_islets") return "Number of islets in units of ng/min/100 islets";
  if (tissue == "100000_cells") return "Number of cells in units of nmol/min/10^5 cells";
  if (tissue == "1000000_cells") return "Number of cells in units of nmol/min/10^6 cells";
  return "";
}

// Unlike the tissue lookup, an unknown method is passed through as stored, so the sheet shows the
// raw key instead of a blank cell.
std::string o2MethodText(const std::string& method) {
  if (method == "stern_vollmer") return "Stern-Vollmer (usable for 0%-21% O2 inflow)";
  if (method == "linear_relation") return "Linear Relation (usable for 15%-21% O2 inflow)";
  return method;
}

// One listed plot: its flag, its plot id (which gives its renders, sheets
// and headings) and the contexts of its two failures.
struct IAFPlot {
  // A pointer to member, so the table can name a flag without having a listing; addIAFPlots
  // applies it to the listing it is given.
  bool intr::IAFReportExportListing::*flag;
  // The same id goes to the renderer and to the sheet writer, so a wrong number here would export
  // another plot's data under this flag.
  int64_t id;
  // Both contexts are views, which is sound because the tables fill them from string literals that
  // last for the whole program.
  std::string_view renderFailure;
  std::string_view sheetFailure;
};

using L = intr::IAFReportExportListing;

// Table order is the order in which the plots are rendered and handed to the workbook. Ids run on
// through the three tables: 1 to 10 here, 11 to 15 for PSR, 16 to 19 for the combined plots.
constexpr IAFPlot kOCRPlots[] = {
    {&L::LifetimePlot, 1, "compute lifetime plot render", "add lifetime plot"},
    {&L::DeltaLifetimePlot, 2, "compute delta lifetime plot render", "add delta lifetime plot"},
    {&L::O2Plot, 3, "compute O2 plot render", "add O2 plot"},
    {&L::O2AvePlot, 4, "compute O2 ave plot render", "add O2 ave plot"},
    {&L::OCRPlot, 5, "compute OCR plot render", "add OCR plot"},
    {&L::OCRAvePlot, 6, "compute OCR ave plot render", "add OCR ave plot"},
    {&L::OCRAve2Plot, 7, "compute OCR ave 2 plot render", "add OCR ave 2 plot"},
    {&L::OCRFCPlot, 8, "compute OCR FC plot render", "add OCR FC plot"},
    {&L::OCRFCAvePlot, 9, "compute OCR FC ave plot render", "add OCR FC ave plot"},
    {&L::OCRFCAve2Plot, 10, "compute OCR FC ave 2 plot render", "add OCR FC ave 2 plot"},
};

// Used only once PSR holds data for all eight channels; the state of OCR does not matter for
// these.
constexpr IAFPlot kPSRPlots[] = {
    {&L::ConcPlot, 11, "compute concentration plot render", "add concentration plot"},
    {&L::PSRPlot, 12, "compute PSR plot render", "add PSR plot"},
    {&L::PSRAvePlot, 13, "compute PSR ave plot render", "add PSR ave plot"},
    {&L::PSRFCPlot, 14, "compute PSR FC plot render", "add PSR FC plot"},
    {&L::PSRFCAvePlot, 15, "compute PSR FC ave plot render", "add PSR FC ave plot"},
};

// Each of these draws on both analyses, which is why addCombinedPlotsToIAF checks both sizes
// before using the table.
constexpr IAFPlot kCombinedPlots[] = {
    {&L::OCRAndPSRPlot, 16, "compute OCR and PSR plot render", "add OCR and PSR plot"},
    {&L::OCRAveAndPSRAvePlot, 17, "compute OCR ave and PSR ave plot render", "add OCR ave and PSR ave plot"},
    {&L::OCRFCAndPSRFCPlot, 18, "compute OCR FC and PSR FC plot render", "add OCR FC and PSR FC plot"},
    {&L::OCRFCAveAndPSRFCAvePlot, 19, "compute OCR FC ave and PSR FC ave plot render",
     "add OCR FC ave and PSR FC ave plot"},
};

// An analysis counts as computed once it holds data for all eight channels.
constexpr std::size_t kComputedChannels = 8;

// Each render is written and dropped before the next one is computed.
common::Result<> addIAFPlots(xlsx::Workbook& f, const intr::Experiment& exp, const L& listing,
                             std::span<const IAFPlot> plots) {
  // The first failure ends the loop. Sheets from earlier plots stay in the workbook, but
  // saveAnalysisFile then returns before saving, so no partial file results.
  for (const IAFPlot& plot : plots) {
    if (!(listing.*plot.flag)) continue;
    auto renders = renderExperimentPlotForExport(exp, plot.id);
    if (!renders) return Fail(Wrap(plot.renderFailure, renders.error()));
    if (auto r = addPlotSheetsToWorkbook(f, plot.id, *renders); !r) return Fail(Wrap(plot.sheetFailure, r.error()));
  }
  // Also reached when no flag is set: nothing is rendered and the result is success.
  return {};
}

}  // namespace

common::Result<> addOCRPlotsToIAF(xlsx::Workbook& f, const intr::Experiment& exp,
                                 const intr::IAFReportExportListing& listing) {
  // The size is tested before any flag is looked at, so a requested plot is skipped silently here:
  // 7 entries write nothing, 8 go on to the table.
  if (exp.OCR.OCR.size() < kComputedChannels) return {};
  return addIAFPlots(f, exp, listing, kOCRPlots);
}

common::Result<> addPSRPlotsToIAF(xlsx::Workbook& f, const intr::Experiment& exp,
                                 const intr::IAFReportExportListing& listing) {
  if (exp.PSR.PSR.size() < kComputedChannels) return {};
  return addIAFPlots(f, exp, listing, kPSRPlots);
}

common::Result<> addCombinedPlotsToIAF(xlsx::Workbook& f, const intr::Experiment& exp,
                                      const intr::IAFReportExportListing& listing) {
  // One computed analysis is not enough: with 8 OCR entries and no PSR entries the whole combined
  // table is skipped, even though the OCR sheets are written.
  if (exp.OCR.OCR.size() < kComputedChannels || exp.PSR.PSR.size() < kComputedChannels) return {};
  return addIAFPlots(f, exp, listing, kCombinedPlots);
}

// An empty list gives an empty string, so a group without channels still gets its row, with a
// blank second cell.
std::string channelListText(const std::vector<int64_t>& channels) {
  std::string out;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("Ch {}", channels[i] + 1);
  }
  return out;
}

common::Result<> addSubstanceToSheetAtRow(xlsx::Workbook& f, std::string_view sheet, int excelRow,
                                          const prof::Substance& substance, std::string_view defaultLabel,
                                          bool usedAsFractionalBasis) {
  Row row{Value(defaultLabel), Value(substance.Name), Value(substance.Label), Value(substance.Duration)};
  // The fifth cell exists only on the row that is the fractional basis; other rows end after the
  // duration, leaving that column blank rather than showing false.
  if (usedAsFractionalBasis) row.emplace_back(true);
  return addRowToSheetAtRow(f, sheet, excelRow, row);
}

// Rows are counted from excelRow: block header, column titles, baseline, the n test compounds,
// then final. With excelRow 20 and n = 2, the baseline is on 22, the tests on 23 and 24, and final
// on 25, which is returned.
common::Result<int> addProtocolToSheetAtRow(xlsx::Workbook& f, std::string_view sheet, int excelRow,
                                            const prof::Protocol& protocol, bool isBack) {
  const int64_t n = static_cast<int64_t>(protocol.Tests.size());
  // Counts along the injection order: 0 is the baseline, 1 to n the test compounds, n + 1 the
  // final substance. For n = 2, an index of 3 marks final; a value outside 0 to n + 1 marks no
  // row.
  const int64_t basis = protocol.SteadyStateBasisIndex;
  if (auto r = addRowsToSheetAtRow(f, sheet, excelRow,
                                   {Row{Value(isBack ? "Back (5-8)" : "Front (1-4)"), Value("Number of Test Compounds"),
                                        Value(n)},
                                    Row{Value(""), Value("Name"), Value("Label"), Value("Duration (min)"),
                                        Value("Fractional Basis")}});
      !r)
    return std::unexpected(r.error());
  if (auto r = addSubstanceToSheetAtRow(f, sheet, excelRow + 2, protocol.Baseline, "Baseline", basis == 0); !r)
    return Fail(Wrap("add baseline substance to sheet", r.error()));
  // k counts from 1 because it serves as label, row offset and basis index at once; only the
  // access to Tests shifts it back by one.
  for (int64_t k = 1; k <= n; ++k) {
    if (auto r = addSubstanceToSheetAtRow(f, sheet, excelRow + 2 + static_cast<int>(k),
                                          protocol.Tests[static_cast<std::size_t>(k - 1)], std::to_string(k),
                                          basis == k);
        !r)
      return Fail(Wrap(fmt::format("add test compound {} to sheet", k), r.error()));
  }
  // Without test compounds this is excelRow + 3, directly below the baseline.
  const int finalRow = excelRow + 3 + static_cast<int>(n);
  if (auto r = addSubstanceToSheetAtRow(f, sheet, finalRow, protocol.Final, "Final", basis == n + 1); !r)
    return Fail(Wrap("add final substance to sheet", r.error()));
  return finalRow;
}

// The default name appears only when the stored name is empty; a name the user gave is written
// unchanged.
common::Result<> addGroupToSheetAtRow(xlsx::Workbook& f, std::string_view sheet, int excelRow,
                                      const prof::Group& group, std::string_view defaultName) {
  return addRowToSheetAtRow(
      f, sheet, excelRow,
      Row{Value(group.Name.empty() ? std::string(defaultName) : group.Name), Value(channelListText(group.Channels))});
}

// Writes the count, the r replicate groups, no-tissue, unused and the pooling flag, without gaps.
// With excelRow 30 and r = 3, the groups take 31 to 33, no-tissue 34, unused 35 and the flag 36,
// which is returned.
common::Result<int> addGroupsToSheetAtRow(xlsx::Workbook& f, std::string_view sheet, int excelRow,
                                          const prof::Groups& groups) {
  const int r = static_cast<int>(groups.Replicates.size());
  if (auto e = addRowToSheetAtRow(f, sheet, excelRow,
                                  Row{Value("Number of Replicate Groups"), Value(static_cast<int64_t>(r))});
      !e)
    return std::unexpected(e.error());
  for (int k = 1; k <= r; ++k)
    if (auto e = addGroupToSheetAtRow(f, sheet, excelRow + k, groups.Replicates[static_cast<std::size_t>(k - 1)],
                                      fmt::format("Group {}", k));
        !e)
      return Fail(Wrap(fmt::format("add replicate group {} to sheet", k), e.error()));
  if (auto e = addGroupToSheetAtRow(f, sheet, excelRow + r + 1, groups.NoTissue, "No-Tissue"); !e)
    return Fail(Wrap("add no-tissue group to sheet", e.error()));
  if (auto e = addGroupToSheetAtRow(f, sheet, excelRow + r + 2, groups.Unused, "Unused"); !e)
    return Fail(Wrap("add unused group to sheet", e.error()));
  const int last = excelRow + r + 3;
  if (auto e = addRowToSheetAtRow(f, sheet, last,
                                  Row{Value("Pool No-Tissue Channels (from both sides)"), Value(groups.PoolNoTissueForBC)});
      !e)
    return std::unexpected(e.error());
  return last;
}

// Channel k lands on excelRow + k, so eight channels below a header on row 40 fill 41 to 48 and 48
// is returned.
common::Result<int> addChannelInformationToSheetAtRow(xlsx::Workbook& f, std::string_view sheet, int excelRow,
                                                      const std::vector<prof::Channel>& channels) {
  if (auto e = addRowToSheetAtRow(f, sheet, excelRow,
                                  Row{Value(""), Value("Flow Rate (\u03bcL/min)"), Value("Basis of Normalization"),
                                      Value("Tissue (or Cell) Amount")});
      !e)
    return std::unexpected(e.error());
  for (std::size_t k = 1; k <= channels.size(); ++k) {
    const prof::Channel& ch = channels[k - 1];
    if (auto e = addRowToSheetAtRow(f, sheet, excelRow + static_cast<int>(k),
                                    Row{Value(fmt::format("Ch {}", k)), Value(ch.Flow),
                                        Value(basisOfNormalizationText(ch.Tissue)), Value(ch.Amount)});
        !e)
      return std::unexpected(e.error());
  }
  // Without channels the block still takes the row below its header.
  return channels.empty() ? excelRow + 1 : excelRow + static_cast<int>(channels.size());
}

// Creates the sheet itself, so it has to run before anything else writes to that name. The
// sections must stay in sequence, since each one's position comes from the row where the previous
// one ended.
common::Result<> addExperimentInfoSheet(xlsx::Workbook& f, std::string_view sheet, const prof::Experiment& exp) {
  if (auto s = f.NewSheet(sheet); !s) return Fail(common::FromXLSX(s.error()));
  const prof::ExpInfo& info = exp.Info;
  const prof::OCRAnalysis& ocr = exp.OCR;
  const prof::PSRAnalysis& psr = exp.PSR;

  auto heading = [&](int row, std::string_view text) { return addHeadingToSheetAtRow(f, sheet, row, text); };
  // Last row used so far; inside this function it hides the type alias of the same name. Headings
  // go to L + 2, which leaves one blank row, and their content starts at L + 3.
  int L = 0;

  if (auto r = heading(1, "Software Information"); !r) return r;
  {
    auto r = addRowsToSheetAtRow(f, sheet, 2,
                                 {Row{Value("Software"), Value(SoftwareText() + " - Velnor Sciences")},
                                  Row{Value("Release Date"), Value("January 30, 2024")},
                                  Row{Value("IAF Version"), Value(kFormatVersion)}});
    if (!r) return std::unexpected(r.error());
    L = *r;
  }

  if (auto r = heading(L + 2, "General Information"); !r) return r;
  {
    auto r = addRowsToSheetAtRow(f, sheet, L + 3,
                                 {Row{Value("Title"), Value(info.Title)}, Row{Value("Date (MMDDYY)"), Value(info.Date)}});
    if (!r) return std::unexpected(r.error());
    L = *r;
  }

  // The text boxes have no section heading, so they start right below the previous block at L + 1.
  // The pairs hold references to the experiment's own strings, so long notes are not copied.
  for (const auto& [label, text] : {std::pair<std::string_view, const std::string&>{"Purpose", info.Purpose},
                                    std::pair<std::string_view, const std::string&>{"General Note", info.GeneralNote}}) {
    auto r = addGenericTextBoxToSheet(f, sheet, L + 1, label, text);
    if (!r) return std::unexpected(r.error());
    L = *r;
  }

  if (auto r = heading(L + 2, "Test Compound Injection Protocol"); !r) return r;
  {
    auto front = addProtocolToSheetAtRow(f, sheet, L + 3, info.Protocols.Front, false);
    if (!front) return Fail(Wrap("add front protocol to sheet", front.error()));
    // The offset of 2 keeps one blank row between the front block's final substance and the back
    // block's header.
    auto back = addProtocolToSheetAtRow(f, sheet, *front + 2, info.Protocols.Back, true);
    if (!back) return Fail(Wrap("add back protocol to sheet", back.error()));
    L = *back;
  }

  if (auto r = heading(L + 2, "Replicate Groups"); !r) return r;
  {
    auto r = addGroupsToSheetAtRow(f, sheet, L + 3, info.Groups);
    if (!r) return Fail(Wrap("add replicate groups to sheet", r.error()));
    L = *r;
  }

  if (auto r = heading(L + 2, "Channel Information"); !r) return r;
  {
    auto r = addChannelInformationToSheetAtRow(f, sheet, L + 3, info.Channels);
    if (!r) return std::unexpected(r.error());
    L = *r;
  }

  if (auto r = heading(L + 2, "Upload Lifetime CSV"); !r) return r;
  // This helper reports no row number, so L is moved by hand afterwards: the single row sits at L
  // + 3. Adding a row here means changing that step too.
  if (auto r = addRowToSheetAtRow(f, sheet, L + 3, Row{Value("Lifetime CSV File Name"), Value(ocr.LifetimeFileName)}); !r)
    return r;
  L += 3;

  if (auto r = heading(L + 2, "Determination of Reference Time Point"); !r) return r;
  {
    auto r = addRowsToSheetAtRow(f, sheet, L + 3,
                                 {Row{Value("KCN Response Time 1-4"), Value(ocr.KCN[0])},
                                  Row{Value("KCN Response Time 5-8"), Value(ocr.KCN[1])}});
    if (!r) return std::unexpected(r.error());
    L = *r;
  }

  if (auto r = heading(L + 2, "Determination of Inflow Windows (KCN) (optional)"); !r) return r;
  {
    // The title row goes in first, so the table is never empty, even when there are no inflow
    // windows.
    std::vector<Row> rows{Row{Value(""), Value("Start (inclusive)"), Value("End (inclusive)")}};
    for (std::size_t k = 1; k <= ocr.InflowWindows.size(); ++k) {
      const prof::Window& w = ocr.InflowWindows[k - 1];
      rows.push_back(Row{Value(fmt::format("Ch {}", k)), Value(w.Start), Value(w.End)});
    }
    auto r = addRowsToSheetAtRow(f, sheet, L + 3, rows);
    if (!r) return std::unexpected(r.error());
    L = *r;
  }

  if (auto r = heading(L + 2, "O2 Computation Method"); !r) return r;
  {
    const auto& sv = ocr.SternVollmerParameters;
    // The empty Row{} is a spacer between the method and the parameter table and takes part in the
    // row positions, so the table's title row is the fourth row of this block.
    auto r = addRowsToSheetAtRow(
        f, sheet, L + 3,
        {Row{Value("Assume Constant Inflow"), Value(ocr.AssumeConstantInflow)},
         Row{Value("O2 Computation Method"), Value(o2MethodText(ocr.O2ComputationMethod))}, Row{},
         Row{Value("Stern-Vollmer Parameters"), Value("k1"), Value("kq")},
         Row{Value("Front (1-4)"), Value(sv.Front.K1), Value(sv.Front.KQ)},
         Row{Value("Back (5-8)"), Value(sv.Back.K1), Value(sv.Back.KQ)}});
    if (!r) return std::unexpected(r.error());
    L = *r;
  }

  if (auto r = heading(L + 2, "Upload Concentration CSV"); !r) return r;
  if (auto r = addRowToSheetAtRow(f, sheet, L + 3, Row{Value("Concentration CSV File Name"), Value(psr.ConcFileName)});
      !r)
    return r;
  L += 3;

  if (auto r = heading(L + 2, "Determination of the Range that defines the Fractional Basis"); !r) return r;
  {
    const auto& ss = psr.SteadyStateWindows;
    // L is not advanced here because no section follows. A section added below must first store
    // the returned row, or it would overwrite this table.
    auto r = addRowsToSheetAtRow(f, sheet, L + 3,
                                 {Row{Value(""), Value("Start (inclusive)"), Value("End (inclusive)")},
                                  Row{Value("Front (1-4)"), Value(ss[0].Start), Value(ss[0].End)},
                                  Row{Value("Back (5-8)"), Value(ss[1].Start), Value(ss[1].End)}});
    if (!r) return std::unexpected(r.error());
  }

  // Comes last because column widths depend on the text, and every section has been written by
  // now.
  if (auto r = autofitColumns(f, sheet); !r) return Fail(Wrap("auto fit columns", r.error()));
  return {};
}

common::Result<> saveAnalysisFile(const std::string& path, std::string_view json, std::string_view description,
                                  const std::function<common::Result<>(xlsx::Workbook&)>& addSheets) {
  // A ".json" path returns here: no workbook is made, `addSheets` is never called and
  // `description` goes unused.
  if (hasJSONExtension(path)) return saveProfileJSON(path, json);
  xlsx::Workbook f;
  if (auto r = setXLSXProfileDocProps(f, description); !r) return r;
  if (auto r = addSheets(f); !r) return r;
  // The "Profile" cells refer to `json`, which lives until the save is done.
  if (auto r = addProfileSheet(f, json); !r) return r;
  // Removes the sheet a new workbook starts with, after the real ones exist, since a workbook
  // needs at least one sheet. `addSheets` must therefore not use the name "Sheet1".
  if (auto r = f.DeleteSheet("Sheet1"); !r) return Fail(Wrap("delete default sheet", common::FromXLSX(r.error())));
  // The workbook reaches the target path only here, so a failure in any earlier step leaves an
  // existing file as it was.
  if (auto r = f.SaveAs(path); !r) return Fail(Wrap("save workbook", common::FromXLSX(r.error())));
  return {};
}

common::Result<> ExportIAF(const prof::Experiment& profExp, const intr::Experiment& intrExp, const std::string& path,
                           const intr::IAFReportExportListing& listing) {
  // Assembled before anything is opened, so a failure here touches no file. The buffer is a local
  // that outlives the save, which works on a view of it.
  auto json = assembleIAFBuffer(profExp);
  if (!json) return std::unexpected(json.error());
  // Capturing by reference is sound because the callback runs only inside this call. For a ".json"
  // path the listing and the computed experiment have no effect on the output.
  return saveAnalysisFile(path, json->view(), "Individual Analysis File", [&](xlsx::Workbook& f) {
    if (auto r = addExperimentInfoSheet(f, kInfoSheet, profExp); !r) return r;
    if (auto r = addOCRPlotsToIAF(f, intrExp, listing); !r) return r;
    if (auto r = addPSRPlotsToIAF(f, intrExp, listing); !r) return r;
    return addCombinedPlotsToIAF(f, intrExp, listing);
  });
}

}  // namespace calc
