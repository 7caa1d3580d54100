/*
 * Builds grouped bars from single-channel values, at the end of protocol periods or over time
 * windows. Both compute functions settle the category texts and the points in time to read, then
 * pass buildBars a callback that fetches one group's values in one category. buildBars derives
 * means, errors, texts, text positions and points, all indexed by group first and category second.
 * The styling is a separate step that copies from a finished line render and leaves the bar data
 * as it is.
 */
#include "calc/compute_grouped_bar_plot.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "calc/compute_ave_pt_table.hpp"
#include "calc/compute_steady_state_table.hpp"
#include "common/format.hpp"
#include "common/numeric.hpp"
#include "common/slices.hpp"
#include "common/text.hpp"

namespace calc {

using common::Fail;
using common::Wrap;

namespace {

// Columns the single values of a bar are dealt into.
constexpr int64_t kPointColumns = 3;

// Looks for one non-empty channel in the replicate groups. The range test must come before the
// element access, since a group may name an index that the channel list doesn't have.
bool anyGroupHoldsData(const Channels& channels, const intr::MaskedGroups& groups) {
  for (const auto& g : groups.Replicates)
    for (int64_t c : g.Channels)
      if (c >= 0 && static_cast<std::size_t>(c) < channels.size() &&
          !channels[static_cast<std::size_t>(c)].empty())
        return true;
  return false;
}

// The error counts categories from 1, so k = 0 reads "wrap category 1".
common::Result<std::string> wrapCategory(std::size_t k, const std::string& text, int64_t width) {
  auto wrapped = common::WrapStringByWords(text, width);
  if (!wrapped) return Fail(Wrap(fmt::format("wrap category {}", k + 1), wrapped.error()));
  return wrapped;
}

// The bars of every group in every category, from the group's single values
// in each category (valuesAt(group, category)). Values, means and standard
// errors within the tolerance of 0 are 0, as in the tables.
template <class ValuesAt>
common::Result<intr::GroupedBarPlotRender> buildBars(Names categories,
                                                     const intr::MaskedGroups& groups,
                                                     bool showErrorBar,
                                                     intr::BarValueLocations location,
                                                     intr::BarValueFormats format, double tolerance,
                                                     ValuesAt valuesAt) {
  const std::size_t g = groups.Replicates.size(), n = categories.size();
  // Filling the tables with zeros and empty texts up front lets the loop skip a group without
  // values and still leave a complete row.
  std::vector<std::vector<double>> data(g, std::vector<double>(n, 0.0));
  std::vector<std::vector<double>> errors(g, std::vector<double>(n, 0.0));
  std::vector<std::vector<std::string>> labels(g, std::vector<std::string>(n));
  std::vector<std::vector<std::vector<std::vector<double>>>> points(g);

  for (std::size_t i = 0; i < g; ++i) {
    points[i].reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      auto values = valuesAt(groups.Replicates[i], k);
      if (!values) return Fail(Wrap("get steady state group points", values.error()));
      // Runs before the values are used for anything else, so the drawn points and the mean come
      // from the same cleaned numbers.
      zeroRoundingNoise(*values, tolerance);
      // Stored ahead of the empty check, because points[i] needs an entry for every category to
      // stay in step with the other tables.
      points[i].push_back(common::DistributeIntoGroups(*values, kPointColumns));
      // There is no mean to take from zero values; the prefilled cells stand.
      if (values->empty()) continue;
      const MeanAndStdErr s = computeMeanAndStandardError(*values, tolerance);
      auto label = formatBarValueFormat(s.mean, format);
      if (!label) return Fail(label.error());
      data[i][k] = s.mean;
      labels[i][k] = std::move(*label);
      errors[i][k] = s.stdErr;
    }
  }

  // Above the bar and its error bar (below both for a negative bar), or at
  // the axis; the error bars count here even when they are not drawn.
  std::vector<std::vector<double>> positions(g, std::vector<double>(n, 0.0));
  if (location == intr::BarValueLocations::Top)
    for (std::size_t i = 0; i < g; ++i)
      for (std::size_t k = 0; k < n; ++k) {
        // A mean of 100 with an error of 5 puts the text at 101 + 5 = 106, and a mean of -100 puts
        // it at -101 - 5 = -106. The factor 1.01 leaves a gap of one percent of the bar's height.
        const double v = data[i][k], e = errors[i][k];
        positions[i][k] = v >= 0 ? 1.01 * v + e : 1.01 * v - e;
      }

  intr::GroupedBarPlotRender out;
  out.Categories = std::move(categories);
  out.Data = std::move(data);
  out.BarValueYPositions = std::move(positions);
  out.Labels = std::move(labels);
  // The errors are moved away here, which is why the positions that need them are worked out
  // earlier. Hidden error bars are sent as an explicitly empty list.
  if (showErrorBar)
    out.ErrorBars = std::move(errors);
  else
    out.ErrorBars.setEmpty();
  out.Points = std::move(points);
  return out;
}

}  // namespace

// Categories and moments run in parallel: for two tests and the final they are baseline, test 1,
// test 2, final. buildBars reads moments[k] for category k, so a change to the titles needs the
// same change to the moments.
common::Result<intr::GroupedBarPlotRender> computeOCRAveLikeGroupedPlotRender(
    const Channels& channels, const Times& times, const intr::MaskedGroups& groups,
    const intr::Protocols& protocols, bool showBackProtocol,
    const ChannelSelections& groupChannelSelections, bool showErrorBar, bool includeFinal,
    int64_t xTickLabelWrapWidth, intr::BarValueLocations barValueLocation,
    intr::BarValueFormats barValueFormat, std::optional<double> tolerance) {
  const std::size_t longest = common::GreatestFloat64SliceLength(channels);
  if (longest == 0) return Fail(errZeroGreatestChannelLength);
  // The filtered groups also decide below whether there is any data to read, so channels the user
  // left out don't count there.
  const intr::MaskedGroups filtered =
      filterGroupsUsingGroupChannelSelection(groups, groupChannelSelections);
  const intr::Protocol& protocol = showBackProtocol ? protocols.Back : protocols.Front;

  Names titles{substanceTitle(protocol.Baseline, "Baseline")};
  for (std::size_t k = 0; k < protocol.Tests.size(); ++k)
    titles.push_back(substanceTitle(protocol.Tests[k], std::to_string(k + 1)));
  if (includeFinal) titles.push_back(substanceTitle(protocol.Final, "Final"));
  Names categories;
  categories.reserve(titles.size());
  for (std::size_t k = 0; k < titles.size(); ++k) {
    // The baseline is category 1 in an error from here, which makes the first test category 2.
    auto c = wrapCategory(k, titles[k], xTickLabelWrapWidth);
    if (!c) return Fail(c.error());
    categories.push_back(std::move(*c));
  }

  // The end of each period, as in the replicate steady-state table; the
  // final at the last point of the longest channel. Without a group holding
  // data no moment is read, so the time list is not needed.
  std::vector<int64_t> moments(categories.size(), 0);
  if (anyGroupHoldsData(channels, filtered)) {
    auto ends = computePeriodEndPoints(times, protocol);
    if (!ends) return Fail(ends.error());
    // A length of 120 points makes 119 the last index.
    if (includeFinal) ends->push_back(static_cast<int64_t>(longest) - 1);
    moments = std::move(*ends);
  }
  // The tolerance is taken from the full channel list, not the filtered groups, so leaving out a
  // channel doesn't shift it. The callback refers to local variables, which works because
  // buildBars is done with it before this function returns.
  return buildBars(std::move(categories), filtered, showErrorBar, barValueLocation, barValueFormat,
                   roundingTolerance(tolerance, channels),
                   [&](const intr::Group& group, std::size_t k) {
                     return getSteadyStateGroupDataPoints(channels, group.Channels, moments[k]);
                   });
}

common::Result<intr::GroupedBarPlotRender> computeOCRAveLikeAvePtsGroupedPlotRender(
    const Channels& channels, const Times& times, const intr::MaskedGroups& groups,
    const std::vector<intr::Window>& windows, const ChannelSelections& groupChannelSelections,
    bool showErrorBar, int64_t xTickLabelWrapWidth, intr::BarValueLocations barValueLocation,
    intr::BarValueFormats barValueFormat, std::optional<double> tolerance) {
  // Before any arithmetic on the bounds: only times of the axis pass.
  if (auto ok = validateAvePtWindows(windows, times); !ok) return Fail(ok.error());
  // Comes after the window check, so a bad window is reported even when there is no data.
  if (common::GreatestFloat64SliceLength(channels) == 0) return Fail(errZeroGreatestChannelLength);
  const intr::MaskedGroups filtered =
      filterGroupsUsingGroupChannelSelection(groups, groupChannelSelections);

  Names categories;
  categories.reserve(windows.size());
  std::vector<PointRange> ranges;
  ranges.reserve(windows.size());
  for (std::size_t k = 0; k < windows.size(); ++k) {
    const intr::Window& w = windows[k];
    // Without a label the interval alone names the category, as in "[10, 20]".
    if (w.Label.empty()) {
      categories.push_back(fmt::format("[{}, {}]", w.Start, w.End));
    } else {
      auto label = wrapCategory(k, w.Label, xTickLabelWrapWidth);
      if (!label) return Fail(label.error());
      // Just the label is wrapped; the interval goes on a line of its own, so a narrow width
      // cannot break it. A label "Basal" gives "Basal" with "[10, 20]" beneath.
      categories.push_back(fmt::format("{}\n[{}, {}]", *label, w.Start, w.End));
    }
    auto range = computeAvePtWindowPointRange(w, times);
    if (!range) return Fail(range.error());
    // ranges[k] has to match categories[k], since the callback looks up the range by category
    // index.
    ranges.push_back(*range);
  }
  return buildBars(
      std::move(categories), filtered, showErrorBar, barValueLocation, barValueFormat,
      roundingTolerance(tolerance, channels), [&](const intr::Group& group, std::size_t k) {
        return getAvePtGroupPoints(channels, group.Channels, ranges[k].start, ranges[k].end);
      });
}

// Colors, names and visibilities are copied in the render's line order, so that order must be the
// order of the replicate groups used for the bars. The legend gets the wrapped names, the group
// names stay unwrapped.
void fillGroupPlotRenderParams(intr::GroupedBarPlotRender& dst, const intr::PlotRender& render,
                               const intr::BarPlot& barPlot) {
  dst.FigureWidth = render.FigureWidth;
  dst.FigureHeight = render.FigureHeight;
  dst.FigureDPI = render.FigureDPI;
  dst.YLabel = barPlot.YLabel;
  dst.DisplayBarValues = barPlot.DisplayBarValues;
  dst.Fill = barPlot.Fill;
  dst.DisplayDataPoints = barPlot.DisplayDataPoints;
  dst.Colors = render.Colors;
  dst.GroupNames = render.LineNames;
  dst.LegendLabels = render.WrappedLineNames;
  dst.LegendDescription = render.LegendDescription;
  dst.Visibilities = render.Visibilities;
  dst.LabelFontSize = render.HeaderFontSize;
  dst.AxisFontSize = render.AxisFontSize;
  dst.TickFontSize = render.TickFontSize;
  dst.LegendFontSize = render.LegendFontSize;
  dst.LegendShow = render.LegendShow;
}

common::Result<std::string> formatBarValueFormat(double value, intr::BarValueFormats format) {
  // Checked before the value is looked at, so an unknown format fails for non-finite values too.
  if (format != intr::BarValueFormats::Simple &&
      format != intr::BarValueFormats::ScientificNotation)
    return Fail(fmt::format("bad bar value format ({})", static_cast<int64_t>(format)));
  // Rounding has no meaning for these (and no defined result to
  // significant figures); such a render cannot be sent anyway.
  if (!std::isfinite(value)) return common::FormatV(value);
  if (format == intr::BarValueFormats::Simple) {
    // For example 1.23456 becomes 1.235. The comparison below is also true for -0, so -0.0004
    // prints as "0".
    const double rounded = common::RoundToNumberOfDigits(value, 3);
    // A small negative value rounds to -0, which would read "-0".
    return common::FormatShortestPlain(rounded == 0 ? 0.0 : rounded);
  }
  // Three significant figures: 12345 is rounded to 12300 and printed with the mantissa 1.23.
  return common::FormatShortestScientific(common::RoundToSigFig(value, 3));
}

}  // namespace calc
