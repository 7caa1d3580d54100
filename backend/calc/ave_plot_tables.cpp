/*
 * Adds to a plot render the table and grouped bars of its steady states, and those of its
 * user-selected time windows. Both functions read `r.Times`, so the time axis must be in the
 * render before either is called. Each derives one rounding tolerance from the processed curves,
 * computes the table, then the bars, and lastly fills in the bar plot's display parameters.
 */
#include "calc/ave_plot_tables.hpp"

#include "calc/compute_ave_pt_table.hpp"
#include "calc/compute_grouped_bar_plot.hpp"
#include "calc/compute_steady_state_table.hpp"

namespace calc {

using common::Fail;
using common::Wrap;

common::Result<> addSteadyStateTableAndBars(intr::PlotRender& r, const intr::Plot& plot, const Channels& processed,
                                            const Names& tableNames, const intr::MaskedGroups& groups,
                                            const intr::Protocols& protocols, bool includeFinal) {
  // One tolerance for the table and the bars of the same curves.
  const double tolerance = computeRoundingTolerance(processed);
  auto table = computeReplicateOCRSSTable(processed, r.Times, tableNames, groups, protocols, plot.ShowBackProtocol,
                                          plot.Filtered, tolerance);
  if (!table) return Fail(Wrap("compute steady state table", table.error()));
  // Stored before the bars are attempted, so a failure there returns with the new table already in
  // `r`.
  r.SSTableRender = std::move(*table);

  auto bars = computeOCRAveLikeGroupedPlotRender(processed, r.Times, groups, protocols, plot.ShowBackProtocol,
                                                 plot.Filtered, plot.ShowErrorBar, includeFinal,
                                                 plot.BarPlot.XTickLabelWrapWidth, plot.BarPlot.BarValueLocation,
                                                 plot.BarPlot.BarValueFormat, tolerance);
  if (!bars) return Fail(Wrap("compute steady state grouped bar plot render", bars.error()));
  r.GroupedBarPlotRender = std::move(*bars);
  // Has to follow the assignment above, which replaces the whole bar render and would discard
  // parameters filled in earlier.
  fillGroupPlotRenderParams(r.GroupedBarPlotRender, r, plot.BarPlot);
  return {};
}

// The table comes first: it checks the windows against the times before the
// bars compute anything from them.
common::Result<> addCustomAvePts(intr::PlotRender& r, const intr::Plot& plot, const Channels& processed,
                                 const Names& tableNames, const intr::MaskedGroups& groups) {
  // Having no windows counts as success, and any custom render already in `r` is left as it is.
  if (!plot.CustomAvePtsOptional || plot.CustomAvePtsOptional->Windows.empty()) return {};
  const intr::CustomAvePts& custom = *plot.CustomAvePtsOptional;
  // Table and bars are gathered in a local and moved into `r` only after both succeed, so an error
  // never leaves a custom render with a table but no bars.
  intr::CustomAvePtsRender out;
  const double tolerance = computeRoundingTolerance(processed);
  auto table = computeAvePtsTable(processed, r.Times, tableNames, groups, plot.Filtered, custom.Windows, tolerance);
  if (!table) return Fail(Wrap("compute user-selected time window table", table.error()));
  out.SSTableRender = std::move(*table);
  auto bars = computeOCRAveLikeAvePtsGroupedPlotRender(
      processed, r.Times, groups, custom.Windows, plot.Filtered, plot.ShowErrorBar, custom.BarPlot.XTickLabelWrapWidth,
      custom.BarPlot.BarValueLocation, custom.BarPlot.BarValueFormat, tolerance);
  if (!bars) return Fail(Wrap("compute user-selected time window grouped bar plot render", bars.error()));
  out.GroupedBarPlotRender = std::move(*bars);
  // The target is the local render, while `r` is passed as the plot it belongs to.
  fillGroupPlotRenderParams(out.GroupedBarPlotRender, r, custom.BarPlot);
  r.CustomAvePtsRenderOptional = std::move(out);
  return {};
}

}  // namespace calc
