#pragma once
// The data of one plot as a workbook of its own, by plot id: 1 to 19 from
// the computed experiment, 20 to 31 from the computed meta analysis. Each
// export renders the plot again from the settings and arrays that the last
// compute left in the computed record, and changes nothing in it. A render
// failure is returned as the render reports it.
//
// The analysis files write the same sheets under the same names and
// headings, so the catalogue of sheets and renders lives here for both.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "intr/intermediate.hpp"
#include "intr/plot_render.hpp"
#include "platform/xlsx/xlsx.hpp"

namespace calc {

// A data sheet's name and the heading in its cell A1.
struct PlotSheetName {
  std::string_view sheet;
  std::string_view heading;
};

// The data sheets of plot `id`: one, or two for a combined plot (the top,
// PSR half first); empty for an id outside 1 to 31.
std::span<const PlotSheetName> plotSheetNames(int64_t id);

// The renders behind those sheets, from the stored settings: ids 1 to 19 of
// an experiment, 20 to 31 of a meta analysis. A combined plot renders from a
// copy of its settings, since rendering it moves the top half's x limits
// into the bottom settings.
common::Result<std::vector<intr::PlotRender>> renderExperimentPlotForExport(
    const intr::Experiment& exp, int64_t id);
common::Result<std::vector<intr::PlotRender>> renderMetaPlotForExport(
    const intr::MetaAnalysis& meta, int64_t id);

// The renders of plot `id` into an analysis file, under the plot's sheet
// names (see addImageChannelsSSTableToWorkbook).
common::Result<> addPlotSheetsToWorkbook(xlsx::Workbook& f, int64_t id,
                                         const std::vector<intr::PlotRender>& renders);

common::Result<> ExportLifetimePlot(const std::string& path, const intr::Experiment& exp);
common::Result<> ExportDeltaLifetimePlot(const std::string& path, const intr::Experiment& exp);
common::Result<> ExportO2Plot(const std::string& path, const intr::Experiment& exp);
common::Result<> ExportO2AvePlot(const std::string& path, const intr::Experiment& exp);
common::Result<> ExportOCRPlot(const std::string& path, const intr::Experiment& exp);
common::Result<> ExportOCRAvePlot(const std::string& path, const intr::Experiment& exp);
common::Result<> ExportOCRAve2Plot(const std::string& path, const intr::Experiment& exp);
common::Result<> ExportOCRFCPlot(const std::string& path, const intr::Experiment& exp);
common::Result<> ExportOCRFCAvePlot(const std::string& path, const intr::Experiment& exp);
common::Result<> ExportOCRFCAve2Plot(const std::string& path, const intr::Experiment& exp);
common::Result<> ExportConcPlot(const std::string& path, const intr::Experiment& exp);
common::Result<> ExportPSRPlot(const std::string& path, const intr::Experiment& exp);
common::Result<> ExportPSRAvePlot(const std::string& path, const intr::Experiment& exp);
common::Result<> ExportPSRFCPlot(const std::string& path, const intr::Experiment& exp);
common::Result<> ExportPSRFCAvePlot(const std::string& path, const intr::Experiment& exp);
common::Result<> ExportOCRAndPSRPlot(const std::string& path, const intr::Experiment& exp);
common::Result<> ExportOCRAveAndPSRAvePlot(const std::string& path, const intr::Experiment& exp);
common::Result<> ExportOCRFCAndPSRFCPlot(const std::string& path, const intr::Experiment& exp);
common::Result<> ExportOCRFCAveAndPSRFCAvePlot(const std::string& path,
                                               const intr::Experiment& exp);

common::Result<> ExportMetaOCRPlot(const std::string& path, const intr::MetaAnalysis& meta);
common::Result<> ExportMetaOCRAvePlot(const std::string& path, const intr::MetaAnalysis& meta);
common::Result<> ExportMetaOCRFCPlot(const std::string& path, const intr::MetaAnalysis& meta);
common::Result<> ExportMetaOCRFCAvePlot(const std::string& path, const intr::MetaAnalysis& meta);
common::Result<> ExportMetaPSRPlot(const std::string& path, const intr::MetaAnalysis& meta);
common::Result<> ExportMetaPSRAvePlot(const std::string& path, const intr::MetaAnalysis& meta);
common::Result<> ExportMetaPSRFCPlot(const std::string& path, const intr::MetaAnalysis& meta);
common::Result<> ExportMetaPSRFCAvePlot(const std::string& path, const intr::MetaAnalysis& meta);
common::Result<> ExportMetaOCRAndPSRPlot(const std::string& path, const intr::MetaAnalysis& meta);
common::Result<> ExportMetaOCRAveAndPSRAvePlot(const std::string& path,
                                               const intr::MetaAnalysis& meta);
common::Result<> ExportMetaOCRFCAndPSRFCPlot(const std::string& path,
                                             const intr::MetaAnalysis& meta);
common::Result<> ExportMetaOCRFCAveAndPSRFCAvePlot(const std::string& path,
                                                   const intr::MetaAnalysis& meta);

}  // namespace calc
