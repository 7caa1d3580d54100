/*
 * Writes the data of one plot, chosen by its numeric id, to a workbook at the requested path. The
 * handler decodes id and path, a single switch picks the calc export function, and the outcome
 * goes back as the reply's Err text. Ids 1 to 19 draw on the single experiment and ids 20 to 31 on
 * the meta analysis, both taken from ir. A plot therefore has to be computed before its export has
 * current data to write.
 */
#include "core/plot_export_requests.hpp"

#include <fmt/format.h>

#include <optional>

#include "calc/export_plot.hpp"
#include "core/engine.hpp"
#include "core/request_decode.hpp"

namespace core {

namespace {

// The export of a plot id, or nullopt when no plot has that id. The
// combined ids are accepted too: an export writes both halves.
std::optional<common::Result<>> exportPlotByID(const intr::Intermediate& ir, int64_t id,
                                               const std::string& path) {
  const intr::Experiment& exp = ir.Exp;
  const intr::MetaAnalysis& meta = ir.Meta;
  // The ids have to mean the same plots as in the switches of plot_requests.cpp, which split them
  // into single and combined plots. Id 5, for example, is the OCR plot in both places.
  switch (id) {
    case 1:
      return calc::ExportLifetimePlot(path, exp);
    case 2:
      return calc::ExportDeltaLifetimePlot(path, exp);
    case 3:
      return calc::ExportO2Plot(path, exp);
    case 4:
      return calc::ExportO2AvePlot(path, exp);
    case 5:
      return calc::ExportOCRPlot(path, exp);
    case 6:
      return calc::ExportOCRAvePlot(path, exp);
    case 7:
      return calc::ExportOCRAve2Plot(path, exp);
    case 8:
      return calc::ExportOCRFCPlot(path, exp);
    case 9:
      return calc::ExportOCRFCAvePlot(path, exp);
    case 10:
      return calc::ExportOCRFCAve2Plot(path, exp);
    case 11:
      return calc::ExportConcPlot(path, exp);
    case 12:
      return calc::ExportPSRPlot(path, exp);
    case 13:
      return calc::ExportPSRAvePlot(path, exp);
    case 14:
      return calc::ExportPSRFCPlot(path, exp);
    case 15:
      return calc::ExportPSRFCAvePlot(path, exp);
    case 16:
      // Ids 16 to 19 are the combined plots of the experiment; ids 28 to 31 are their meta
      // counterparts.
      return calc::ExportOCRAndPSRPlot(path, exp);
    case 17:
      return calc::ExportOCRAveAndPSRAvePlot(path, exp);
    case 18:
      return calc::ExportOCRFCAndPSRFCPlot(path, exp);
    case 19:
      return calc::ExportOCRFCAveAndPSRFCAvePlot(path, exp);
    case 20:
      return calc::ExportMetaOCRPlot(path, meta);
    case 21:
      return calc::ExportMetaOCRAvePlot(path, meta);
    case 22:
      return calc::ExportMetaOCRFCPlot(path, meta);
    case 23:
      return calc::ExportMetaOCRFCAvePlot(path, meta);
    case 24:
      return calc::ExportMetaPSRPlot(path, meta);
    case 25:
      return calc::ExportMetaPSRAvePlot(path, meta);
    case 26:
      return calc::ExportMetaPSRFCPlot(path, meta);
    case 27:
      return calc::ExportMetaPSRFCAvePlot(path, meta);
    case 28:
      return calc::ExportMetaOCRAndPSRPlot(path, meta);
    case 29:
      return calc::ExportMetaOCRAveAndPSRAvePlot(path, meta);
    case 30:
      return calc::ExportMetaOCRFCAndPSRFCPlot(path, meta);
    case 31:
      return calc::ExportMetaOCRFCAveAndPSRFCAvePlot(path, meta);
    default:
      // Kept apart from a failed export: nullopt says that nothing was attempted, while an error
      // inside the Result says that an export function ran and failed.
      return std::nullopt;
  }
}

}  // namespace

// The export renders again from what the last compute of the plot left in
// the intermediate record; the typed settings are not read.
common::Result<> Engine::handleExportPlotAsXLSXRequest(uint16_t index, std::string_view payload) {
  ExportPlotAsXLSXRequest req;
  if (auto r = unmarshalRequest(payload, req); !r) return r;
  // Two layers come back. The outer optional tells whether the id exists, and the inner Result
  // tells how the export went.
  auto result = exportPlotByID(ir, req.ID, req.Path);
  // An unknown id, such as 0 or 32, fails the request itself and no reply is written here.
  if (!result) return common::Fail(fmt::format("no plot id ({}) matched", req.ID));
  // An export failure travels as text in a regular reply; errorText gives an empty string on
  // success.
  return writeMsg(index, ExportPlotAsXLSXReply{errorText(*result)});
}

}  // namespace core
