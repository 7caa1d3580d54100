/*
 * Plain records that mirror the legacy JSON tree, each followed by a field table that ties the
 * JSON keys to its members. A document is decoded into QVRKProfileFormat, which fills the nested
 * records on the way, and the conversion into the current profile then reads the result without
 * changing it. Small records such as ExpInfo, Axes and the plot sets are shared by several
 * sections, so a change to one reaches each section that holds it. A type has to be declared ahead
 * of the records that embed it, which is why the root stands last. Sizes, limits and durations are
 * kept as text and are not parsed here.
 */
#pragma once
// The profile records of the earlier software generation, as its files hold
// them. Every field is declared, the meta analysis sections included, so that
// a value of the wrong JSON type anywhere in a file is noticed.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/fields.hpp"
#include "platform/json/list.hpp"

namespace qvrk {

using json::List;

// The loader accepts a document only when FileType equals its expected text and Version passes the
// two-part version check; it does not consult the two software fields.
struct About {
  std::string FileType;
  std::string Version;
  std::string Software;
  std::string SoftwareVersion;
};
// The keys are fixed by the files already saved, while the member names are free: renaming a
// member means changing the second argument only, but a changed key would keep the values of old
// files from reaching the field.
QDP_JSON_FIELDS(About, QDP_F("file_type", FileType), QDP_F("version", Version), QDP_F("software", Software),
                QDP_F("software_version", SoftwareVersion))

struct LoadLifetime {
  // Only the name is kept here. The values come from the workbook's "Raw Lifetime" sheet and reach
  // the conversion as a separate argument.
  std::string FileName;
};
QDP_JSON_FIELDS(LoadLifetime, QDP_F("file_name", FileName))

struct Substance {
  std::string Name;
  std::string PlotLabel;
  std::string Duration;
  // The current profile stores one index per protocol instead of a flag per substance, so several
  // flags collapse into one number: with three tests of which the first and the third are flagged,
  // the index is 3.
  bool SteadyStateBasis = false;
};
QDP_JSON_FIELDS(Substance, QDP_F("name", Name), QDP_F("plot_label", PlotLabel), QDP_F("duration", Duration),
                QDP_F("steady_state_basis", SteadyStateBasis))

struct Protocol {
  Substance Baseline;
  // Order matters: the test at position i becomes steady-state index i + 1, since index 0 stands
  // for the baseline.
  List<Substance> Tests;
  Substance Final;
  std::string O2Inflow;
};
QDP_JSON_FIELDS(Protocol, QDP_F("baseline", Baseline), QDP_F("tests", Tests), QDP_F("final", Final),
                QDP_F("o2_inflow", O2Inflow))

struct Protocols {
  Protocol Front;
  Protocol Back;
};
QDP_JSON_FIELDS(Protocols, QDP_F("front", Front), QDP_F("back", Back))

struct Group {
  std::string Name;
  // Values outside 0 to 7 are not rejected on conversion: they stay in the group but are ignored
  // when the channels without tissue are worked out.
  List<int64_t> Channels;  // 0-based channel indexes
};
QDP_JSON_FIELDS(Group, QDP_F("name", Name), QDP_F("channels", Channels))

struct ReplicateGroups {
  List<Group> Replicates;
  // Becomes the group of unused channels in the current profile.
  Group Remove;
  bool PoolNoTissueForBC = false;
};
QDP_JSON_FIELDS(ReplicateGroups, QDP_F("replicates", Replicates), QDP_F("remove", Remove),
                QDP_F("pool_notissue_for_bc", PoolNoTissueForBC))

struct Channel {
  // The conversion passes flow, tissue and amount by position into a prof::Channel, as the text
  // they are.
  std::string Flow;
  std::string Tissue;
  std::string Amount;
};
QDP_JSON_FIELDS(Channel, QDP_F("flow", Flow), QDP_F("tissue", Tissue), QDP_F("amount", Amount))

struct KCNReferenceTimes {
  // Ends up in a two-element array with front at index 0 and back at index 1.
  int64_t Front = 0;
  int64_t Back = 0;
};
QDP_JSON_FIELDS(KCNReferenceTimes, QDP_F("front", Front), QDP_F("back", Back))

struct InflowWindow {
  // The conversion takes over the whole list of these windows, however long it is.
  std::string Start;
  std::string End;
};
QDP_JSON_FIELDS(InflowWindow, QDP_F("start", Start), QDP_F("end", End))

struct SteadyStateWindow {
  // Same layout as InflowWindow but treated differently: the current profile has room for two
  // steady-state windows, so only the first two entries of a list are used.
  std::string Start;
  std::string End;
};
QDP_JSON_FIELDS(SteadyStateWindow, QDP_F("start", Start), QDP_F("end", End))

struct ExpInfo {
  // The root, the PSR and combined graph sections and each meta analysis experiment carry a copy
  // of their own. When several of the first three are present, the combined one wins over the PSR
  // one, and that one over the root's.
  std::string Purpose;
  ::qvrk::Protocols Protocols;
  ReplicateGroups Groups;
  List<Channel> Channels;
  KCNReferenceTimes KCN;
  List<InflowWindow> InflowWindows;
};
QDP_JSON_FIELDS(ExpInfo, QDP_F("purpose", Purpose), QDP_F("protocols", Protocols), QDP_F("groups", Groups),
                QDP_F("channels", Channels), QDP_F("kcn", KCN), QDP_F("inflow_windows", InflowWindows))

// ------------------------------------------------------------------ plots

struct Figure {
  std::string Width;
  std::string Height;
  std::string DPI;
};
QDP_JSON_FIELDS(Figure, QDP_F("width", Width), QDP_F("height", Height), QDP_F("dpi", DPI))

struct AxisLimits {
  // Serves both axes: for the x axis, Bottom is handed over as the first limit and Top as the
  // second.
  std::string Bottom;
  std::string Top;
};
QDP_JSON_FIELDS(AxisLimits, QDP_F("bottom", Bottom), QDP_F("top", Top))

struct Axis {
  std::string XLabel;
  std::string YLabel;
  AxisLimits XLimits;
  AxisLimits YLimits;
  // An empty axis or tick label size turns into "10" on conversion.
  std::string AxisLabelSize;
  std::string TickLabelSize;
};
QDP_JSON_FIELDS(Axis, QDP_F("x_label", XLabel), QDP_F("y_label", YLabel), QDP_F("x_limits", XLimits),
                QDP_F("y_limits", YLimits), QDP_F("axis_label_size", AxisLabelSize),
                QDP_F("tick_label_size", TickLabelSize))

struct Header {
  // Unlike the axis label sizes, this one is copied even when empty, with no default put in its
  // place.
  std::string Size;
};
QDP_JSON_FIELDS(Header, QDP_F("size", Size))

struct Line {
  std::string LineSize;
  std::string MarkerSize;
  List<std::string> Colors;
  List<bool> Visibilities;
};
QDP_JSON_FIELDS(Line, QDP_F("line_size", LineSize), QDP_F("marker_size", MarkerSize), QDP_F("colors", Colors),
                QDP_F("visibilities", Visibilities))

struct Legend {
  bool Show = false;
  bool ShowDescription = false;
  std::string LabelSize;
  std::string WrapWidth;
};
QDP_JSON_FIELDS(Legend, QDP_F("show", Show), QDP_F("show_description", ShowDescription),
                QDP_F("label_size", LabelSize), QDP_F("wrap_width", WrapWidth))

struct Axes {
  ::qvrk::Axis Axis;
  ::qvrk::Header Header;
  ::qvrk::Line Line;
  ::qvrk::Legend Legend;
  bool ShowBackProtocol = false;
  std::string XShift;
  // An empty amount turns into "1" on conversion.
  std::string SmoothingAmount;
  // Decoded but not carried over: the conversion of the axes does not read it.
  bool IsBC = false;
  bool ShowTissueUnit = false;
  bool ShowErrorBar = false;
  // The converted plot holds this list as present even when the key is missing from the file.
  List<List<bool>> Filtered;
};
QDP_JSON_FIELDS(Axes, QDP_F("axis", Axis), QDP_F("header", Header), QDP_F("line", Line), QDP_F("legend", Legend),
                QDP_F("show_back_protocol", ShowBackProtocol), QDP_F("x_shift", XShift),
                QDP_F("smoothing_amount", SmoothingAmount), QDP_F("is_bc", IsBC),
                QDP_F("show_tissue_unit", ShowTissueUnit), QDP_F("show_error_bar", ShowErrorBar),
                QDP_F("filtered", Filtered))

struct Plot {
  ::qvrk::Figure Figure;
  ::qvrk::Axes Axes;
};
QDP_JSON_FIELDS(Plot, QDP_F("figure", Figure), QDP_F("axes", Axes))

struct CombinedPlot {
  ::qvrk::Figure Figure;
  // Both sets of axes share the single figure above. In the converted plot the PSR axes form the
  // top part and the OCR axes the bottom part, and the figure goes to the top.
  Axes PSRAxes;
  Axes OCRAxes;
};
QDP_JSON_FIELDS(CombinedPlot, QDP_F("figure", Figure), QDP_F("psr_axes", PSRAxes), QDP_F("ocr_axes", OCRAxes))

struct OCRGraphPlots {
  Plot Lifetime;
  Plot DeltaLifetime;
  // The two O2 plots are decoded, but the conversion copies neither of them.
  Plot O2;
  Plot O2Ave;
  Plot OCR;
  Plot OCRAve;
  Plot OCRFC;
  Plot OCRFCAve;
};
QDP_JSON_FIELDS(OCRGraphPlots, QDP_F("lifetime", Lifetime), QDP_F("delta_lifetime", DeltaLifetime),
                QDP_F("o2", O2), QDP_F("o2_ave", O2Ave), QDP_F("ocr", OCR), QDP_F("ocr_ave", OCRAve),
                QDP_F("ocr_fc", OCRFC), QDP_F("ocr_fc_ave", OCRFCAve))

struct PSRGraphPlots {
  Plot PSR;
  Plot PSRAve;
  Plot PSRFC;
  Plot PSRFCAve;
};
QDP_JSON_FIELDS(PSRGraphPlots, QDP_F("psr", PSR), QDP_F("psr_ave", PSRAve), QDP_F("psr_fc", PSRFC),
                QDP_F("psr_fc_ave", PSRFCAve))

struct CombinedGraphPlots {
  CombinedPlot OCRAndPSR;
  CombinedPlot OCRAveAndPSRAve;
  CombinedPlot OCRFCAndPSRFC;
  CombinedPlot OCRFCAveAndPSRFCAve;
};
QDP_JSON_FIELDS(CombinedGraphPlots, QDP_F("ocr_and_psr", OCRAndPSR), QDP_F("ocr_ave_and_psr_ave", OCRAveAndPSRAve),
                QDP_F("ocr_fc_and_psr_fc", OCRFCAndPSRFC),
                QDP_F("ocr_fc_ave_and_psr_fc_ave", OCRFCAveAndPSRFCAve))

// --------------------------------------------------------------- sections

struct OCRGraph {
  // This section brings plot settings only; the experiment information and the lifetimes belonging
  // to it stand in the root's "expinfo" and "load_lifetime".
  OCRGraphPlots PlotConfigs;
};
QDP_JSON_FIELDS(OCRGraph, QDP_F("plot_configs", PlotConfigs))

struct PSRGraph {
  std::string QvrkFileName;
  std::string ConcFileName;
  // The entries are optional so that a gap in the measured values can be told apart from a real 0.
  List<List<std::optional<double>>> ConcChannels;
  List<int64_t> ConcTimes;
  // Spelled differently from the member in CombinedGraph, yet both are tied to the same key,
  // "expinfo_profile".
  ExpInfo ExpinfoProfile;
  List<SteadyStateWindow> SteadyStateWindows;
  PSRGraphPlots PlotConfigs;
};
QDP_JSON_FIELDS(PSRGraph, QDP_F("qvrk_file_name", QvrkFileName), QDP_F("conc_file_name", ConcFileName),
                QDP_F("conc_channels", ConcChannels), QDP_F("conc_times", ConcTimes),
                QDP_F("expinfo_profile", ExpinfoProfile), QDP_F("steady_state_windows", SteadyStateWindows),
                QDP_F("plot_configs", PlotConfigs))

struct CombinedGraph {
  std::string QvrkFileName;
  std::string ConcFileName;
  List<List<std::optional<double>>> ConcChannels;
  List<int64_t> ConcTimes;
  ExpInfo ExpInfoProfile;
  List<SteadyStateWindow> SteadyStateWindows;
  // The combined section is self-contained: it repeats the experiment information, the
  // concentrations and the lifetimes, and on conversion these replace what the root and the PSR
  // section supplied.
  LoadLifetime LoadLifetimeProfile;
  // Plain numbers, without the gaps that the concentrations allow. They replace the lifetimes read
  // from the worksheet.
  List<List<double>> LifetimeChannels;
  CombinedGraphPlots PlotConfigs;
};
QDP_JSON_FIELDS(CombinedGraph, QDP_F("qvrk_file_name", QvrkFileName), QDP_F("conc_file_name", ConcFileName),
                QDP_F("conc_channels", ConcChannels), QDP_F("conc_times", ConcTimes),
                QDP_F("expinfo_profile", ExpInfoProfile), QDP_F("steady_state_windows", SteadyStateWindows),
                QDP_F("load_lifetime_profile", LoadLifetimeProfile), QDP_F("lifetime_channels", LifetimeChannels),
                QDP_F("plot_configs", PlotConfigs))

// ------------------------------------------- meta analysis (read, not used)

struct Experiment {
  std::string FileName;
  List<List<double>> OCR;
  List<List<double>> OCRBC;
  // Not applied to the profile: the conversion takes experiment information from the root and the
  // graph sections only.
  ExpInfo ExpInfoProfile;
  std::string Label;
  List<List<int64_t>> Replicate;
};
QDP_JSON_FIELDS(Experiment, QDP_F("file_name", FileName), QDP_F("ocr", OCR), QDP_F("ocr_bc", OCRBC),
                QDP_F("expinfo_profile", ExpInfoProfile), QDP_F("label", Label), QDP_F("replicate", Replicate))

struct MAReplicateGroup {
  std::string Name;
  List<List<int64_t>> Experiments;
};
QDP_JSON_FIELDS(MAReplicateGroup, QDP_F("name", Name), QDP_F("experiments", Experiments))

struct Concentration {
  std::string FileName;
  // Holds plain numbers, whereas ConcChannels in the graph sections has optional entries.
  List<List<double>> Channels;
  List<int64_t> Times;
};
QDP_JSON_FIELDS(Concentration, QDP_F("file_name", FileName), QDP_F("channels", Channels), QDP_F("times", Times))

struct OCRMetaAnalysisPlots {
  Plot OCR;
  Plot OCRAve;
  Plot OCRFC;
  Plot OCRFCAve;
};
QDP_JSON_FIELDS(OCRMetaAnalysisPlots, QDP_F("ocr", OCR), QDP_F("ocr_ave", OCRAve), QDP_F("ocr_fc", OCRFC),
                QDP_F("ocr_fc_ave", OCRFCAve))

struct OCRMetaAnalysis {
  List<Experiment> Experiments;
  List<MAReplicateGroup> Replicates;
  OCRMetaAnalysisPlots PlotConfigs;
};
QDP_JSON_FIELDS(OCRMetaAnalysis, QDP_F("experiments", Experiments), QDP_F("replicates", Replicates),
                QDP_F("plot_configs", PlotConfigs))

struct PSRMetaAnalysis {
  List<Experiment> Experiments;
  List<Concentration> Concentrations;
  List<MAReplicateGroup> Replicates;
  List<SteadyStateWindow> SteadyStateWindows;
  // The same plot set as in the PSR graph section, so a field added there is decoded here as well.
  PSRGraphPlots PlotConfigs;
};
QDP_JSON_FIELDS(PSRMetaAnalysis, QDP_F("experiments", Experiments), QDP_F("concentrations", Concentrations),
                QDP_F("replicates", Replicates), QDP_F("steady_state_windows", SteadyStateWindows),
                QDP_F("plot_configs", PlotConfigs))

struct CombinedMetaAnalysis {
  List<Experiment> Experiments;
  List<Concentration> Concentrations;
  List<MAReplicateGroup> Replicates;
  List<SteadyStateWindow> SteadyStateWindows;
  CombinedGraphPlots PlotConfigs;
};
QDP_JSON_FIELDS(CombinedMetaAnalysis, QDP_F("experiments", Experiments), QDP_F("concentrations", Concentrations),
                QDP_F("replicates", Replicates), QDP_F("steady_state_windows", SteadyStateWindows),
                QDP_F("plot_configs", PlotConfigs))

// ------------------------------------------------------------------- root

struct QVRKProfileFormat {
  ::qvrk::About About;
  // The leading :: is needed because the member has the same name as its type: an unqualified name
  // would change its meaning within the class, which C++ does not allow. The optional keeps a
  // section missing from the file distinct from one holding only defaults, and the conversion
  // leaves the profile alone for a missing one.
  std::optional<::qvrk::LoadLifetime> LoadLifetime;
  std::optional<::qvrk::ExpInfo> ExpInfo;
  std::optional<::qvrk::OCRGraph> OCRGraph;
  std::optional<::qvrk::OCRMetaAnalysis> OCRMetaAnalysis;
  std::optional<::qvrk::PSRGraph> PSRGraph;
  std::optional<::qvrk::PSRMetaAnalysis> PSRMetaAnalysis;
  std::optional<::qvrk::CombinedGraph> CombinedGraph;
  std::optional<::qvrk::CombinedMetaAnalysis> CombinedMetaAnalysis;
};
QDP_JSON_FIELDS(QVRKProfileFormat, QDP_F("about", About), QDP_F("load_lifetime", LoadLifetime),
                QDP_F("expinfo", ExpInfo), QDP_F("ocr_graph", OCRGraph),
                QDP_F("ocr_meta_analysis", OCRMetaAnalysis), QDP_F("psr_graph", PSRGraph),
                QDP_F("psr_meta_analysis", PSRMetaAnalysis), QDP_F("combined_graph", CombinedGraph),
                QDP_F("combined_meta_analysis", CombinedMetaAnalysis))

}  // namespace qvrk
