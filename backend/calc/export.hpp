#pragma once
// Saving the experiment (IAF) and the meta analysis (MAF) as analysis files:
// the envelope alone for a ".json" path, otherwise a workbook of "Info",
// the plot data sheets and "Profile".

#include <functional>
#include <string>
#include <string_view>

#include "calc/workbook_sheets.hpp"
#include "common/error.hpp"
#include "intr/export_listing.hpp"
#include "intr/intermediate.hpp"
#include "platform/xlsx/xlsx.hpp"
#include "prof/profile.hpp"

namespace calc {

// Writes an analysis file: the envelope alone for a ".json" path, otherwise
// a workbook with its properties, the sheets `addSheets` writes, then
// "Profile"; the target is replaced atomically.
common::Result<> saveAnalysisFile(const std::string& path, std::string_view json, std::string_view description,
                                  const std::function<common::Result<>(xlsx::Workbook&)>& addSheets);

common::Result<> ExportIAF(const prof::Experiment& profExp, const intr::Experiment& intrExp, const std::string& path,
                           const intr::IAFReportExportListing& listing);
common::Result<> ExportMAF(const prof::MetaAnalysis& profMeta, const intr::MetaAnalysis& intrMeta,
                           const std::string& path, const intr::MAFReportExportListing& listing);

// The "Info" sheet of an individual analysis file and its sections. Each
// section starts at `excelRow` and returns the last row it wrote.
common::Result<> addExperimentInfoSheet(xlsx::Workbook& f, std::string_view sheet, const prof::Experiment& exp);
common::Result<int> addProtocolToSheetAtRow(xlsx::Workbook& f, std::string_view sheet, int excelRow,
                                            const prof::Protocol& protocol, bool isBack);
common::Result<> addSubstanceToSheetAtRow(xlsx::Workbook& f, std::string_view sheet, int excelRow,
                                          const prof::Substance& substance, std::string_view defaultLabel,
                                          bool usedAsFractionalBasis);
common::Result<int> addGroupsToSheetAtRow(xlsx::Workbook& f, std::string_view sheet, int excelRow,
                                          const prof::Groups& groups);
common::Result<> addGroupToSheetAtRow(xlsx::Workbook& f, std::string_view sheet, int excelRow,
                                      const prof::Group& group, std::string_view defaultName);
common::Result<int> addChannelInformationToSheetAtRow(xlsx::Workbook& f, std::string_view sheet, int excelRow,
                                                      const std::vector<prof::Channel>& channels);

// The "Info" sheet of a meta analysis file.
common::Result<> addMetaAnalysisInfoSheet(xlsx::Workbook& f, std::string_view sheet, const prof::MetaAnalysis& meta);
common::Result<int> addMetaReplicateToSheetAtRow(xlsx::Workbook& f, std::string_view sheet, int excelRow,
                                                 const prof::MetaReplicate& group, std::string_view defaultName);

// The plot data sheets of an individual analysis file, by group, for the
// flags the listing sets. A group whose analysis has not been computed (fewer
// than 8 channels of OCR, of PSR, or either for the combined plots) writes
// nothing and is no error.
common::Result<> addOCRPlotsToIAF(xlsx::Workbook& f, const intr::Experiment& exp,
                                 const intr::IAFReportExportListing& listing);
common::Result<> addPSRPlotsToIAF(xlsx::Workbook& f, const intr::Experiment& exp,
                                 const intr::IAFReportExportListing& listing);
common::Result<> addCombinedPlotsToIAF(xlsx::Workbook& f, const intr::Experiment& exp,
                                      const intr::IAFReportExportListing& listing);

// The meta plot data sheets of a meta analysis file, likewise; a group needs
// its pools from the last successful meta compute.
common::Result<> addMetaOCRPlotsToMAF(xlsx::Workbook& f, const intr::MetaAnalysis& meta,
                                     const intr::MAFReportExportListing& listing);
common::Result<> addMetaPSRPlotsToMAF(xlsx::Workbook& f, const intr::MetaAnalysis& meta,
                                     const intr::MAFReportExportListing& listing);
common::Result<> addMetaCombinedPlotsToMAF(xlsx::Workbook& f, const intr::MetaAnalysis& meta,
                                          const intr::MAFReportExportListing& listing);

// "Ch 1, Ch 3" for the 0-based channel indexes 0 and 2.
std::string channelListText(const std::vector<int64_t>& channels);

}  // namespace calc
