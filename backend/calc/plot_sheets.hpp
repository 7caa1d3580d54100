#pragma once
// Plot renders as worksheets: a data sheet with the time axis and one column
// per drawn line (plus a standard-error column per line for averaged plots),
// and, when the render carries a steady-state table, a sheet with the
// numbers of that table. The analysis files and the single-plot exports
// write the same layouts.
//
// Each sheet is written completely before the next one is added: the
// workbook finishes a sheet once a newer one exists.

#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "intr/plot_render.hpp"
#include "platform/xlsx/xlsx.hpp"

namespace calc {

// One data sheet to write (and its steady-state sheet, named the data sheet
// followed by "SS", when the render has a table). The render is borrowed for
// the duration of the call.
struct plotRenderExport {
  std::string heading;
  std::string sheet;
  const intr::PlotRender* render = nullptr;
};

// Row 2: "Time (min)" and, per line with data, its name (and "SE" after it
// when the render has error bars); then one row per time from row 3; the
// columns fitted; the heading in A1 last, so that it never widens column A.
// The render is checked whole before anything is written.
common::Result<> addPlotRenderChannelsToSheet(xlsx::Workbook& f, std::string_view heading,
                                              std::string_view sheet,
                                              const intr::PlotRender& render);

// Row 2: the table's headers; from row 3 one row per table row: its label,
// then the numbers behind its texts (an absent number leaves its cell empty);
// the columns fitted and the heading in A1. A table without headers leaves
// the sheet with only its bold row 2.
common::Result<> addPlotRenderSSTableToSheet(xlsx::Workbook& f, std::string_view heading,
                                             std::string_view sheet,
                                             const intr::PlotRender& render);

// The sheets of the analysis files, in list order. A render without lines
// gets no data sheet and is no error.
common::Result<> addImageChannelsSSTableToWorkbook(xlsx::Workbook& f,
                                                   std::span<const plotRenderExport> exports);

// A workbook of just these sheets, saved to `path` (whatever its extension
// says, there is no JSON form). Unlike the analysis files, a render without
// lines fails.
common::Result<> exportPlotRenders(const std::string& path,
                                   std::span<const plotRenderExport> exports);

}  // namespace calc
