/*
 * Turns a decoded legacy profile into the current one. The entry point copyQVRKProfileToProf walks
 * through the sections that are present and hands their parts to small converters for experiment
 * information, windows and plots. The section order decides the result, because several sections
 * write to the same targets and the last one wins. The source is only read, and nothing here
 * reports an error: odd input such as extra windows or channel numbers out of range is passed over
 * or copied as it stands.
 */
#include "oldformats/qvrk/qvrk_to_prof.hpp"

#include <string>

namespace qvrk {

namespace {

// Signed like the channel numbers in the file, so the range checks below compare without
// conversion and catch negative values too.
constexpr int64_t kChannels = 8;

// Copied lists the front end reads as arrays come out present even when the
// legacy file left them out.
template <class T>
List<T> presentCopy(const List<T>& src) {
  List<T> out(src.vec());
  out.markPresent();
  return out;
}

// Filled by position, so the order must match the members of prof::Substance. The steady-state
// flag is left out here, as protocolToProfProtocol turns it into an index.
prof::Substance substanceToProf(const Substance& s) { return {s.Name, s.PlotLabel, s.Duration}; }

prof::Figure figureToProf(const Figure& f) { return {f.Width, f.Height, f.DPI}; }

// Returns a reference to one of its arguments, so the result has to be copied before either of
// them goes away.
const std::string& orDefault(const std::string& s, const std::string& fallback) { return s.empty() ? fallback : s; }

void copyPlot(prof::Plot& dst, const Plot& src) {
  dst.Figure = figureToProf(src.Figure);
  copyAxesToProfPlot(dst, src.Axes);
}

// Replaces the whole Info rather than merging into it, so a second call leaves nothing of the
// first. Inflow windows and KCN times belong to the OCR part in the current layout, hence the
// three targets.
void copyExpInfo(prof::Experiment& dst, const ExpInfo& src) {
  auto converted = expInfoToProfExpInfo(src);
  dst.Info = std::move(converted.expInfo);
  dst.OCR.InflowWindows = std::move(converted.inflowWindows);
  dst.OCR.KCN = converted.kcn;
}

}  // namespace

prof::Protocol protocolToProfProtocol(const Protocol& src) {
  prof::Protocol p;
  p.Baseline = substanceToProf(src.Baseline);
  // Makes the list present even if the loop below adds nothing.
  p.Tests.setEmpty();
  for (const auto& t : src.Tests) p.Tests.push_back(substanceToProf(t));
  p.Final = substanceToProf(src.Final);
  p.O2Inflow = src.O2Inflow;
  // The reference is the end of the flagged period: the final substance's
  // flag means the end of the last test compound; otherwise the last flagged
  // test compound wins; nothing flagged means the baseline.
  if (src.Final.SteadyStateBasis) {
    // Test i has index i + 1, so the number of tests is the index of the last one: 3 with three
    // tests, and 0, the baseline, with none.
    p.SteadyStateBasisIndex = static_cast<int64_t>(src.Tests.size());
  } else {
    // The loop runs to the end without stopping, which lets the last flag win: with flags on the
    // first and third of three tests the index goes from 0 to 1 and then to 3.
    p.SteadyStateBasisIndex = 0;
    for (std::size_t i = 0; i < src.Tests.size(); ++i)
      if (src.Tests[i].SteadyStateBasis) p.SteadyStateBasisIndex = static_cast<int64_t>(i + 1);
  }
  return p;
}

prof::Protocols protocolsToProfProtocols(const Protocols& src) {
  return {protocolToProfProtocol(src.Front), protocolToProfProtocol(src.Back)};
}

prof::Group replicatesToProfNoTissue(const List<Group>& replicates) {
  // Marking channels makes duplicates harmless, and the range check keeps bad numbers from
  // indexing outside the array. Groups listing 0, 1 and 1, 2, 9 leave channels 3 to 7.
  std::array<bool, kChannels> listed{};
  for (const auto& g : replicates)
    for (int64_t ch : g.Channels)
      if (ch >= 0 && ch < kChannels) listed[static_cast<std::size_t>(ch)] = true;
  prof::Group out;
  out.Name = "No Tissue";
  for (int64_t ch = 0; ch < kChannels; ++ch)
    if (!listed[static_cast<std::size_t>(ch)]) out.Channels.push_back(ch);
  return out;
}

prof::Groups groupsToProfGroups(const ReplicateGroups& src) {
  prof::Groups g;
  g.Replicates.setEmpty();
  for (const auto& r : src.Replicates) g.Replicates.push_back({r.Name, presentCopy(r.Channels)});
  g.NoTissue = replicatesToProfNoTissue(src.Replicates);
  // The legacy group of removed channels keeps its name and its channel list.
  g.Unused = {src.Remove.Name, presentCopy(src.Remove.Channels)};
  g.PoolNoTissueForBC = src.PoolNoTissueForBC;
  return g;
}

ConvertedExpInfo expInfoToProfExpInfo(const ExpInfo& src) {
  ConvertedExpInfo out;
  auto& info = out.expInfo;
  info.Purpose = src.Purpose;
  info.Protocols = protocolsToProfProtocols(src.Protocols);
  info.Groups = groupsToProfGroups(src.Groups);
  info.Channels.setEmpty();
  for (const auto& c : src.Channels) info.Channels.push_back({c.Flow, c.Tissue, c.Amount});
  out.inflowWindows.setEmpty();
  // A legacy window has only a start and an end, so the first member stays empty.
  for (const auto& w : src.InflowWindows) out.inflowWindows.push_back({"", w.Start, w.End});
  out.kcn = {src.KCN.Front, src.KCN.Back};
  return out;
}

std::array<prof::Window, 2> steadyStateWindowsToProf(const List<SteadyStateWindow>& src) {
  std::array<prof::Window, 2> out{};
  // Bounded by both sizes: of three windows the third is dropped, and with a single one the second
  // keeps its default value.
  for (std::size_t i = 0; i < out.size() && i < src.size(); ++i) out[i] = {"", src[i].Start, src[i].End};
  return out;
}

// Leaves dst.Figure alone; the callers set it, since a combined plot has one figure for two sets
// of axes.
void copyAxesToProfPlot(prof::Plot& dst, const Axes& src) {
  static const std::string kFontSize = "10";
  static const std::string kSmoothing = "1";
  auto& axis = dst.Axis;
  axis.XLabel = src.Axis.XLabel;
  axis.YLabel = src.Axis.YLabel;
  axis.XLimits = {src.Axis.XLimits.Bottom, src.Axis.XLimits.Top};
  axis.YLimits = {src.Axis.YLimits.Bottom, src.Axis.YLimits.Top};
  axis.AxisFontSize = orDefault(src.Axis.AxisLabelSize, kFontSize);
  axis.TickFontSize = orDefault(src.Axis.TickLabelSize, kFontSize);
  axis.XTickInterval = "30";  // the legacy plots had no tick interval setting
  dst.Header.FontSize = src.Header.Size;
  dst.Line.LineSize = src.Line.LineSize;
  dst.Line.MarkerSize = src.Line.MarkerSize;
  // Copied directly, without the forced presence that Filtered gets below.
  dst.Line.Colors = src.Line.Colors;
  dst.Line.Visibilities = src.Line.Visibilities;
  dst.Legend.Show = src.Legend.Show;
  dst.Legend.ShowDescription = src.Legend.ShowDescription;
  dst.Legend.FontSize = src.Legend.LabelSize;
  dst.Legend.WrapWidth = src.Legend.WrapWidth;
  dst.ShowBackProtocol = src.ShowBackProtocol;
  dst.XShift = src.XShift;
  dst.SmoothingAmount = orDefault(src.SmoothingAmount, kSmoothing);
  dst.ShowTissueUnit = src.ShowTissueUnit;
  dst.ShowErrorBar = src.ShowErrorBar;
  dst.Filtered = presentCopy(src.Filtered);
}

void copyCombinedPlotToProfCombinedPlot(prof::CombinedPlot& dst, const CombinedPlot& src) {
  dst.Top.Figure = figureToProf(src.Figure);
  copyAxesToProfPlot(dst.Top, src.PSRAxes);
  // Bottom.Figure is not written and keeps what the profile held before.
  copyAxesToProfPlot(dst.Bottom, src.OCRAxes);
}

void copyQVRKProfileToProf(prof::Profile& dst, const QVRKProfileFormat& src, const List<List<double>>& lifetime) {
  auto& exp = dst.Exp;
  if (src.ExpInfo) copyExpInfo(exp, *src.ExpInfo);

  // The section decides whether the worksheet's lifetimes count: without it the `lifetime`
  // argument is not used.
  if (src.LoadLifetime) {
    exp.OCR.Lifetime = lifetime;
    exp.OCR.LifetimeFileName = src.LoadLifetime->FileName;
  }

  if (src.OCRGraph) {
    const auto& from = src.OCRGraph->PlotConfigs;
    auto& to = exp.OCR.Plots;
    copyPlot(to.Lifetime, from.Lifetime);
    copyPlot(to.DeltaLifetime, from.DeltaLifetime);
    copyPlot(to.OCR, from.OCR);
    copyPlot(to.OCRAve, from.OCRAve);
    copyPlot(to.OCRFC, from.OCRFC);
    copyPlot(to.OCRFCAve, from.OCRFCAve);
  }

  if (src.PSRGraph) {
    const auto& g = *src.PSRGraph;
    copyExpInfo(exp, g.ExpinfoProfile);
    exp.PSR.ConcFileName = g.ConcFileName;
    exp.PSR.ConcTimes = g.ConcTimes;
    exp.PSR.Conc = g.ConcChannels;
    // The legacy section has no setting for this, so a fixed method is put in.
    exp.PSR.MissingDataHandlingMethod = "interpolate_using_slope";
    exp.PSR.SteadyStateWindows = steadyStateWindowsToProf(g.SteadyStateWindows);
    auto& to = exp.PSR.Plots;
    copyPlot(to.PSR, g.PlotConfigs.PSR);
    copyPlot(to.PSRAve, g.PlotConfigs.PSRAve);
    copyPlot(to.PSRFC, g.PlotConfigs.PSRFC);
    copyPlot(to.PSRFCAve, g.PlotConfigs.PSRFCAve);
  }

  if (src.CombinedGraph) {
    const auto& g = *src.CombinedGraph;
    // Runs last and so overrides the experiment information, lifetimes and concentrations set
    // above; the individual OCR and PSR plots stay as they are.
    copyExpInfo(exp, g.ExpInfoProfile);
    exp.OCR.LifetimeFileName = g.LoadLifetimeProfile.FileName;
    exp.OCR.Lifetime = g.LifetimeChannels;
    exp.PSR.ConcFileName = g.ConcFileName;
    exp.PSR.Conc = g.ConcChannels;
    exp.PSR.ConcTimes = g.ConcTimes;
    exp.PSR.SteadyStateWindows = steadyStateWindowsToProf(g.SteadyStateWindows);
    auto& to = exp.Combined.Plots;
    copyCombinedPlotToProfCombinedPlot(to.OCRAndPSR, g.PlotConfigs.OCRAndPSR);
    copyCombinedPlotToProfCombinedPlot(to.OCRAveAndPSRAve, g.PlotConfigs.OCRAveAndPSRAve);
    copyCombinedPlotToProfCombinedPlot(to.OCRFCAndPSRFC, g.PlotConfigs.OCRFCAndPSRFC);
    copyCombinedPlotToProfCombinedPlot(to.OCRFCAveAndPSRFCAve, g.PlotConfigs.OCRFCAveAndPSRFCAve);
  }
}

}  // namespace qvrk
