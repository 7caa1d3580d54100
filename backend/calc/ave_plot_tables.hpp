#pragma once
// What the O2 and OCR average plots (individual and meta) carry under their
// lines: the replicate steady-state table and bars, and the table and bars
// of the user-selected time windows.

#include "calc/utils.hpp"
#include "common/error.hpp"
#include "intr/intermediate.hpp"
#include "intr/plot_render.hpp"

namespace calc {

// The table and bars of the steady states; `processed` holds the plot's
// per-channel curves (smoothed, fractional when the plot is), `tableNames`
// one name per replicate group.
common::Result<> addSteadyStateTableAndBars(intr::PlotRender& r, const intr::Plot& plot, const Channels& processed,
                                            const Names& tableNames, const intr::MaskedGroups& groups,
                                            const intr::Protocols& protocols, bool includeFinal);

// The table and bars of the user-selected time windows, when the plot has
// any; nothing otherwise.
common::Result<> addCustomAvePts(intr::PlotRender& r, const intr::Plot& plot, const Channels& processed,
                                 const Names& tableNames, const intr::MaskedGroups& groups);

}  // namespace calc
