#include <fmt/format.h>

#include "calc/analysis_file.hpp"
#include "calc/export.hpp"
#include "common/worksheet.hpp"

namespace calc {

using common::Fail;
using common::Wrap;
using xlsx::Value;

namespace {
constexpr std::string_view kInfoSheet = "Info";
}  // namespace

common::Result<int> addMetaReplicateToSheetAtRow(xlsx::Workbook& f, std::string_view sheet, int excelRow,
                                                 const prof::MetaReplicate& group, std::string_view defaultName) {
  if (auto r = addRowToSheetAtRow(f, sheet, excelRow,
                                  Row{Value(group.Name.empty() ? std::string(defaultName) : group.Name)});
      !r)
    return std::unexpected(r.error());
  for (std::size_t j = 1; j <= group.Experiments.size(); ++j)
    if (auto r = addRowToSheetAtRow(f, sheet, excelRow + static_cast<int>(j),
                                    Row{Value(fmt::format("Experiment {}", j)),
                                        Value(channelListText(group.Experiments[j - 1]))});
        !r)
      return std::unexpected(r.error());
  // A group without experiments still takes the row below its name.
  return excelRow + static_cast<int>(std::max<std::size_t>(group.Experiments.size(), 1));
}

common::Result<> addMetaAnalysisInfoSheet(xlsx::Workbook& f, std::string_view sheet, const prof::MetaAnalysis& meta) {
  if (auto s = f.NewSheet(sheet); !s) return Fail(common::FromXLSX(s.error()));
  const prof::MetaInfo& info = meta.Info;
  int L = 0;

  if (auto r = addHeadingToSheetAtRow(f, sheet, 1, "Software Information"); !r) return r;
  {
    auto r = addRowsToSheetAtRow(f, sheet, 2,
                                 {Row{Value("Software"), Value(SoftwareText() + " - Velnor Sciences")},
                                  Row{Value("Release Date"), Value("January 30, 2024")},
                                  Row{Value("MAF Version"), Value(kFormatVersion)}});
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

  if (auto r = autofitColumns(f, sheet); !r) return Fail(Wrap("auto fit columns", r.error()));
  return {};
}

common::Result<> ExportMAF(const prof::MetaAnalysis& profMeta, [[maybe_unused]] const intr::MetaAnalysis& intrMeta,
                           const std::string& path, [[maybe_unused]] const intr::MAFReportExportListing& listing) {
  auto json = assembleMAF(profMeta);
  if (!json) return std::unexpected(json.error());
  // The meta plot data sheets that the listing selects are not written yet:
  // they need the meta plot renders, which the engine does not compute so far.
  return saveAnalysisFile(path, std::move(*json), "Meta Analysis File",
                          [&](xlsx::Workbook& f) { return addMetaAnalysisInfoSheet(f, kInfoSheet, profMeta); });
}

}  // namespace calc
