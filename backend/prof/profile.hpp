/*
 * Defines the records behind both kinds of analysis: Experiment for a single one, MetaAnalysis for
 * a pool that embeds whole experiments, and Profile, which holds one of each. Small records come
 * first because members held by value need complete types. Each struct has a defaulted == that
 * compares member by member, and a QDP_JSON_FIELDS list that ties members to keys. A new member
 * joins the comparison by itself, but has to be added to the key list by hand. The functions
 * declared at the end normalise absent lists within these records.
 */
#pragma once
// The profile: everything the user typed and loaded, held as text exactly as
// entered, with the JSON keys that files and the front end use.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/fields.hpp"
#include "platform/json/list.hpp"

namespace prof {

using json::List;

// Duration is text, so an empty or half-typed entry can be stored and compared without parsing.
// Bad input surfaces later: calc::ComputeExpInfo takes the enclosing ExpInfo and can return an
// error.
struct Substance {
  std::string Name;
  std::string Label;
  std::string Duration;
  bool operator==(const Substance&) const = default;
};
// The quoted keys are independent of the member names. A member can be renamed if its QDP_F entry
// follows, but changing a key means that files already written no longer match it.
QDP_JSON_FIELDS(Substance, QDP_F("name", Name), QDP_F("label", Label), QDP_F("duration", Duration))

struct Protocol {
  // Baseline and Final are single records around a list of free length: with two tests, a protocol
  // holds four substances.
  Substance Baseline;
  List<Substance> Tests;
  Substance Final;
  // The initialiser matters: without it, a default-initialised Protocol would hold an
  // indeterminate number, and == would read it. A fresh 0 can't be told from a chosen 0.
  int64_t SteadyStateBasisIndex = 0;
  std::string O2Inflow;
  bool operator==(const Protocol&) const = default;
};
QDP_JSON_FIELDS(Protocol, QDP_F("baseline", Baseline), QDP_F("tests", Tests), QDP_F("final", Final),
                QDP_F("steady_state_basis_index", SteadyStateBasisIndex), QDP_F("o2_inflow", O2Inflow))

struct Protocols {
  // Two complete protocols, so the sides can differ in tests, basis index and inflow; changing one
  // leaves the other alone.
  Protocol Front;
  Protocol Back;
  bool operator==(const Protocols&) const = default;
};
QDP_JSON_FIELDS(Protocols, QDP_F("front", Front), QDP_F("back", Back))

struct Group {
  std::string Name;
  // Plain integers, unlike ExpInfo::Channels, which holds the channel records themselves.
  List<int64_t> Channels;
  bool operator==(const Group&) const = default;
};
QDP_JSON_FIELDS(Group, QDP_F("name", Name), QDP_F("channels", Channels))

struct Groups {
  Group NoTissue;
  // The list can hold any number of groups, while NoTissue and Unused exist once each, even when
  // they have no channels.
  List<Group> Replicates;
  Group Unused;
  bool PoolNoTissueForBC = false;
  bool operator==(const Groups&) const = default;
};
QDP_JSON_FIELDS(Groups, QDP_F("notissue", NoTissue), QDP_F("replicates", Replicates),
                QDP_F("unused", Unused), QDP_F("pool_notissue_for_bc", PoolNoTissueForBC))

struct Channel {
  // The type is an aggregate, and the file benchmark fills it by position: {"0.1", "100_islets",
  // "2"} sets Flow, Tissue and Amount. Reordering these members would still compile and silently
  // swap the values.
  std::string Flow;
  std::string Tissue;
  std::string Amount;
  bool operator==(const Channel&) const = default;
};
QDP_JSON_FIELDS(Channel, QDP_F("flow", Flow), QDP_F("tissue", Tissue), QDP_F("amount", Amount))

struct ExpInfo {
  // Protocols and Groups are members named like their types. The ::prof:: prefix keeps the type
  // name from changing its meaning inside the struct once the member is declared; Plot,
  // CustomAvePts and OCRAnalysis do the same.
  std::string Title;
  std::string Date;
  std::string Purpose;
  std::string GeneralNote;
  ::prof::Protocols Protocols;
  ::prof::Groups Groups;
  List<Channel> Channels;
  bool operator==(const ExpInfo&) const = default;
};
QDP_JSON_FIELDS(ExpInfo, QDP_F("title", Title), QDP_F("date", Date), QDP_F("purpose", Purpose),
                QDP_F("general_note", GeneralNote), QDP_F("protocols", Protocols),
                QDP_F("groups", Groups), QDP_F("channels", Channels))

struct Window {
  // Nothing here requires Start to precede End, or either to be a number, so code that uses a
  // window has to check both.
  std::string Label;
  std::string Start;
  std::string End;
  bool operator==(const Window&) const = default;
};
QDP_JSON_FIELDS(Window, QDP_F("label", Label), QDP_F("start", Start), QDP_F("end", End))

struct SternVollmerParametersOneSide {
  std::string K1;
  std::string KQ;
  bool operator==(const SternVollmerParametersOneSide&) const = default;
};
QDP_JSON_FIELDS(SternVollmerParametersOneSide, QDP_F("k1", K1), QDP_F("kq", KQ))

struct SternVollmerParameters {
  // The constants are kept per side, matching the Front and Back of Protocols.
  SternVollmerParametersOneSide Front;
  SternVollmerParametersOneSide Back;
  bool operator==(const SternVollmerParameters&) const = default;
};
QDP_JSON_FIELDS(SternVollmerParameters, QDP_F("front", Front), QDP_F("back", Back))

// ------------------------------------------------------------------ plots

struct Figure {
  std::string Width;
  std::string Height;
  std::string DPI;
  bool operator==(const Figure&) const = default;
};
QDP_JSON_FIELDS(Figure, QDP_F("width", Width), QDP_F("height", Height), QDP_F("dpi", DPI))

struct AxisLimits {
  // Serves both axes, so the ends of XLimits are called Bottom and Top as well.
  std::string Bottom;
  std::string Top;
  bool operator==(const AxisLimits&) const = default;
};
QDP_JSON_FIELDS(AxisLimits, QDP_F("bottom", Bottom), QDP_F("top", Top))

struct Axis {
  std::string XLabel;
  std::string YLabel;
  AxisLimits XLimits;
  AxisLimits YLimits;
  std::string AxisFontSize;
  std::string TickFontSize;
  std::string XTickInterval;
  bool operator==(const Axis&) const = default;
};
QDP_JSON_FIELDS(Axis, QDP_F("x_label", XLabel), QDP_F("y_label", YLabel), QDP_F("x_limits", XLimits),
                QDP_F("y_limits", YLimits), QDP_F("axis_font_size", AxisFontSize),
                QDP_F("tick_font_size", TickFontSize), QDP_F("x_tick_interval", XTickInterval))

struct Header {
  std::string FontSize;
  bool operator==(const Header&) const = default;
};
QDP_JSON_FIELDS(Header, QDP_F("font_size", FontSize))

struct Line {
  std::string LineSize;
  std::string MarkerSize;
  // Nothing in this struct keeps the two lists equally long, so an index that fits one must still
  // be checked against the other.
  List<std::string> Colors;
  List<bool> Visibilities;
  bool operator==(const Line&) const = default;
};
QDP_JSON_FIELDS(Line, QDP_F("line_size", LineSize), QDP_F("marker_size", MarkerSize),
                QDP_F("colors", Colors), QDP_F("visibilities", Visibilities))

struct Legend {
  // The two flags are stored separately: turning Show off leaves ShowDescription as it was, ready
  // for when the legend returns.
  bool Show = false;
  bool ShowDescription = false;
  std::string FontSize;
  std::string WrapWidth;
  bool operator==(const Legend&) const = default;
};
QDP_JSON_FIELDS(Legend, QDP_F("show", Show), QDP_F("show_description", ShowDescription),
                QDP_F("font_size", FontSize), QDP_F("wrap_width", WrapWidth))

struct BarPlot {
  std::string YLabel;
  bool DisplayBarValues = false;
  std::string BarValueLocation;
  std::string BarValueFormat;
  bool Fill = false;
  bool DisplayDataPoints = false;
  std::string XTickLabelWrapWidth;
  bool operator==(const BarPlot&) const = default;
};
QDP_JSON_FIELDS(BarPlot, QDP_F("y_label", YLabel), QDP_F("display_bar_values", DisplayBarValues),
                QDP_F("bar_value_location", BarValueLocation), QDP_F("bar_value_format", BarValueFormat),
                QDP_F("fill", Fill), QDP_F("display_data_points", DisplayDataPoints),
                QDP_F("x_tick_label_wrap_width", XTickLabelWrapWidth))

struct CustomAvePts {
  // The bar settings declared below belong to these windows and are separate from Plot::BarPlot;
  // changing one does not affect the other.
  List<Window> Windows;
  ::prof::BarPlot BarPlot;
  bool operator==(const CustomAvePts&) const = default;
};
QDP_JSON_FIELDS(CustomAvePts, QDP_F("windows", Windows), QDP_F("bar_plot", BarPlot))

struct Plot {
  ::prof::Figure Figure;
  ::prof::Axis Axis;
  ::prof::Header Header;
  ::prof::Line Line;
  ::prof::Legend Legend;
  bool ShowBackProtocol = false;
  std::string XShift;
  std::string SmoothingAmount;
  bool ShowTissueUnit = false;
  bool ShowErrorBar = false;
  // A list of lists. RemoveNilSliceFromProfPlot normalises the outer list and does not visit the
  // inner ones.
  List<List<bool>> Filtered;
  ::prof::BarPlot BarPlot;
  // Optional, so a plot without this section differs from one whose section has no windows. Test
  // it before access, as RemoveNilSliceFromProfPlot does.
  std::optional<CustomAvePts> CustomAvePtsOptional;
  bool operator==(const Plot&) const = default;
};
QDP_JSON_FIELDS(Plot, QDP_F("figure", Figure), QDP_F("axis", Axis), QDP_F("header", Header),
                QDP_F("line", Line), QDP_F("legend", Legend),
                QDP_F("show_back_protocol", ShowBackProtocol), QDP_F("x_shift", XShift),
                QDP_F("smoothing_amount", SmoothingAmount), QDP_F("show_tissue_unit", ShowTissueUnit),
                QDP_F("show_error_bar", ShowErrorBar), QDP_F("filtered", Filtered),
                QDP_F("bar_plot", BarPlot), QDP_F("custom_ave_pts", CustomAvePtsOptional))

struct CombinedPlot {
  // Both halves are full plots with their own axes, legend and filters, not references to the
  // single plots of the OCR and PSR analyses.
  Plot Top;
  Plot Bottom;
  bool operator==(const CombinedPlot&) const = default;
};
QDP_JSON_FIELDS(CombinedPlot, QDP_F("top", Top), QDP_F("bottom", Bottom))

struct OCRPlots {
  // The trailing numbers continue across the plot structs: 1 to 10 here, 11 to 15 in PSRPlots, 16
  // to 19 in CombinedPlots and 20 to 31 for the meta analysis. They are comments; in JSON a plot
  // is identified by its key.
  Plot Lifetime;       // 1
  Plot DeltaLifetime;  // 2
  Plot O2;             // 3
  Plot O2Ave;          // 4
  Plot OCR;            // 5
  Plot OCRAve;         // 6
  Plot OCRAve2;        // 7
  Plot OCRFC;          // 8
  Plot OCRFCAve;       // 9
  Plot OCRFCAve2;      // 10
  bool operator==(const OCRPlots&) const = default;
};
QDP_JSON_FIELDS(OCRPlots, QDP_F("lifetime", Lifetime), QDP_F("delta_lifetime", DeltaLifetime),
                QDP_F("o2", O2), QDP_F("o2_ave", O2Ave), QDP_F("ocr", OCR), QDP_F("ocr_ave", OCRAve),
                QDP_F("ocr_ave_2", OCRAve2), QDP_F("ocr_fc", OCRFC), QDP_F("ocr_fc_ave", OCRFCAve),
                QDP_F("ocr_fc_ave_2", OCRFCAve2))

struct PSRPlots {
  Plot Conc;      // 11
  Plot PSR;       // 12
  Plot PSRAve;    // 13
  Plot PSRFC;     // 14
  Plot PSRFCAve;  // 15
  bool operator==(const PSRPlots&) const = default;
};
QDP_JSON_FIELDS(PSRPlots, QDP_F("conc", Conc), QDP_F("psr", PSR), QDP_F("psr_ave", PSRAve),
                QDP_F("psr_fc", PSRFC), QDP_F("psr_fc_ave", PSRFCAve))

struct CombinedPlots {
  // CombinedMetaPlots is an alias of this struct, so a member or key changed here changes in both
  // analyses. The meta numbers are 12 higher: OCRFCAndPSRFC is 18 in an experiment and 18 + 12 =
  // 30 in the meta analysis.
  CombinedPlot OCRAndPSR;            // 16 (28 in the meta analysis)
  CombinedPlot OCRAveAndPSRAve;      // 17 (29)
  CombinedPlot OCRFCAndPSRFC;        // 18 (30)
  CombinedPlot OCRFCAveAndPSRFCAve;  // 19 (31)
  bool operator==(const CombinedPlots&) const = default;
};
QDP_JSON_FIELDS(CombinedPlots, QDP_F("ocr_and_psr", OCRAndPSR),
                QDP_F("ocr_ave_and_psr_ave", OCRAveAndPSRAve),
                QDP_F("ocr_fc_and_psr_fc", OCRFCAndPSRFC),
                QDP_F("ocr_fc_ave_and_psr_fc_ave", OCRFCAveAndPSRFCAve))
using CombinedMetaPlots = CombinedPlots;

// Holds four of the ten plots in OCRPlots under the same keys, such as "ocr_ave". The key alone
// therefore does not tell which analysis a plot belongs to; the enclosing object does.
struct OCRMetaPlots {
  Plot OCR;       // 20
  Plot OCRAve;    // 21
  Plot OCRFC;     // 22
  Plot OCRFCAve;  // 23
  bool operator==(const OCRMetaPlots&) const = default;
};
QDP_JSON_FIELDS(OCRMetaPlots, QDP_F("ocr", OCR), QDP_F("ocr_ave", OCRAve), QDP_F("ocr_fc", OCRFC),
                QDP_F("ocr_fc_ave", OCRFCAve))

struct PSRMetaPlots {
  // The same names and keys as in PSRPlots, without Conc.
  Plot PSR;       // 24
  Plot PSRAve;    // 25
  Plot PSRFC;     // 26
  Plot PSRFCAve;  // 27
  bool operator==(const PSRMetaPlots&) const = default;
};
QDP_JSON_FIELDS(PSRMetaPlots, QDP_F("psr", PSR), QDP_F("psr_ave", PSRAve), QDP_F("psr_fc", PSRFC),
                QDP_F("psr_fc_ave", PSRFCAve))

// ------------------------------------------------------------- analyses

struct OCRUIConfigs {
  // The two Ave2 plots have an Enable flag besides their Show flag. OCRPlots stores their settings
  // whatever the flags say, so disabling one discards nothing.
  bool ShowInflowWindows = false;
  bool ShowMethodParameters = false;
  bool ShowLifetimePlots = false;
  bool ShowO2AveAvePts = false;
  bool ShowOCRAveAvePts = false;
  bool EnableOCRAve2 = false;
  bool ShowOCRAve2AvePts = false;
  bool ShowOCRFCAveAvePts = false;
  bool EnableOCRFCAve2 = false;
  bool ShowOCRFCAve2AvePts = false;
  bool operator==(const OCRUIConfigs&) const = default;
};
QDP_JSON_FIELDS(OCRUIConfigs, QDP_F("show_inflow_windows", ShowInflowWindows),
                QDP_F("show_method_parameters", ShowMethodParameters),
                QDP_F("show_lifetime_plots", ShowLifetimePlots),
                QDP_F("show_o2_ave_ave_pts", ShowO2AveAvePts),
                QDP_F("show_ocr_ave_ave_pts", ShowOCRAveAvePts), QDP_F("enable_ocr_ave_2", EnableOCRAve2),
                QDP_F("show_ocr_ave_2_ave_pts", ShowOCRAve2AvePts),
                QDP_F("show_ocr_fc_ave_ave_pts", ShowOCRFCAveAvePts),
                QDP_F("enable_ocr_fc_ave_2", EnableOCRFCAve2),
                QDP_F("show_ocr_fc_ave_2_ave_pts", ShowOCRFCAve2AvePts))

struct OCRAnalysis {
  std::string LifetimeFileName;
  // One inner list per channel. In the file benchmark, 8 channels of 100,000 points make 800,000
  // doubles, about 6.1 MiB at 8 bytes each, so this member dominates the size of such an
  // experiment.
  List<List<double>> Lifetime;
  List<bool> LifetimeVisibilities;
  // Exactly two integers. The empty braces set both to zero; without them a default-initialised
  // analysis would hold indeterminate values.
  std::array<int64_t, 2> KCN{};
  List<Window> InflowWindows;
  bool AssumeConstantInflow = false;
  // A string rather than an enum, so this type accepts an unknown method name and the code that
  // picks the method has to deal with it.
  std::string O2ComputationMethod;
  ::prof::SternVollmerParameters SternVollmerParameters;
  OCRPlots Plots;
  OCRUIConfigs UIConfigs;
  bool operator==(const OCRAnalysis&) const = default;
};
QDP_JSON_FIELDS(OCRAnalysis, QDP_F("lifetime_file_name", LifetimeFileName),
                QDP_F("lifetime", Lifetime), QDP_F("lifetime_visibilities", LifetimeVisibilities),
                QDP_F("kcn", KCN), QDP_F("inflow_windows", InflowWindows),
                QDP_F("assume_constant_inflow", AssumeConstantInflow),
                QDP_F("o2_computation_method", O2ComputationMethod),
                QDP_F("stern_vollmer_parameters", SternVollmerParameters), QDP_F("plots", Plots),
                QDP_F("ui_configs", UIConfigs))

struct PSRAnalysis {
  std::string ConcFileName;
  // Stored under the key "times", not "conc_times".
  List<int64_t> ConcTimes;
  // An empty optional marks a missing value and stays distinct from a measured 0.0.
  // MissingDataHandlingMethod names, as text, how such gaps are treated.
  List<List<std::optional<double>>> Conc;
  std::string MissingDataHandlingMethod;
  // The array fixes the number of windows at two, whereas InflowWindows in OCRAnalysis can have
  // any length.
  std::array<Window, 2> SteadyStateWindows{};
  PSRPlots Plots;
  bool operator==(const PSRAnalysis&) const = default;
};
QDP_JSON_FIELDS(PSRAnalysis, QDP_F("conc_file_name", ConcFileName), QDP_F("times", ConcTimes),
                QDP_F("conc", Conc), QDP_F("missing_data_handling_method", MissingDataHandlingMethod),
                QDP_F("steady_state_windows", SteadyStateWindows), QDP_F("plots", Plots))

struct CombinedAnalysis {
  CombinedPlots Plots;
  bool operator==(const CombinedAnalysis&) const = default;
};
QDP_JSON_FIELDS(CombinedAnalysis, QDP_F("plots", Plots))

struct Experiment {
  // IAFFormat points to this record and writes it under "data", so the keys below are the top
  // level of what an individual analysis file stores.
  ExpInfo Info;
  OCRAnalysis OCR;
  PSRAnalysis PSR;
  CombinedAnalysis Combined;
  bool operator==(const Experiment&) const = default;
};
QDP_JSON_FIELDS(Experiment, QDP_F("info", Info), QDP_F("ocr", OCR), QDP_F("psr", PSR),
                QDP_F("combined", Combined))

// ---------------------------------------------------------- meta analysis

struct MetaExperiment {
  // Also filled by position in the file benchmark: {"exp0.xlsx", "", experiment} sets the file
  // name, an empty label and the data. Keep the member order.
  std::string IAFFileName;
  std::string Label;
  // The whole experiment is held by value, so the pool does not depend on the individual file
  // still being there. Twenty benchmark experiments hold 16 million lifetimes, about 122 MiB.
  Experiment Data;
  bool operator==(const MetaExperiment&) const = default;
};
QDP_JSON_FIELDS(MetaExperiment, QDP_F("iaf_file_name", IAFFileName), QDP_F("label", Label),
                QDP_F("data", Data))

struct MetaReplicate {
  std::string Name;
  // Two levels of integers; RemoveNilSliceFromProfMetaReplicate normalises the outer level.
  List<List<int64_t>> Experiments;
  bool operator==(const MetaReplicate&) const = default;
};
QDP_JSON_FIELDS(MetaReplicate, QDP_F("name", Name), QDP_F("experiments", Experiments))

struct MetaInfo {
  std::string GeneralNote;
  List<MetaExperiment> Experiments;
  List<MetaReplicate> Replicates;
  bool operator==(const MetaInfo&) const = default;
};
QDP_JSON_FIELDS(MetaInfo, QDP_F("general_note", GeneralNote), QDP_F("experiments", Experiments),
                QDP_F("replicates", Replicates))

struct OCRMetaUIConfigs {
  bool ShowOCRAvePts = false;
  bool ShowOCRFCAvePts = false;
  bool operator==(const OCRMetaUIConfigs&) const = default;
};
QDP_JSON_FIELDS(OCRMetaUIConfigs, QDP_F("show_ocr_ave_pts", ShowOCRAvePts),
                QDP_F("show_ocr_fc_ave_pts", ShowOCRFCAvePts))

struct OCRMetaAnalysis {
  OCRMetaPlots Plots;
  OCRMetaUIConfigs UIConfigs;
  bool operator==(const OCRMetaAnalysis&) const = default;
};
QDP_JSON_FIELDS(OCRMetaAnalysis, QDP_F("plots", Plots), QDP_F("ui_configs", UIConfigs))

struct PSRMetaAnalysis {
  PSRMetaPlots Plots;
  bool operator==(const PSRMetaAnalysis&) const = default;
};
QDP_JSON_FIELDS(PSRMetaAnalysis, QDP_F("plots", Plots))

struct CombinedMetaAnalysis {
  // An alias of CombinedPlots, not a type of its own, so overloads can't tell the two apart.
  CombinedMetaPlots Plots;
  bool operator==(const CombinedMetaAnalysis&) const = default;
};
QDP_JSON_FIELDS(CombinedMetaAnalysis, QDP_F("plots", Plots))

struct MetaAnalysis {
  // The counterpart of Experiment for meta analysis files: MAFFormat writes this record under
  // "data".
  MetaInfo Info;
  OCRMetaAnalysis OCR;
  PSRMetaAnalysis PSR;
  CombinedMetaAnalysis Combined;
  bool operator==(const MetaAnalysis&) const = default;
};
QDP_JSON_FIELDS(MetaAnalysis, QDP_F("info", Info), QDP_F("ocr", OCR), QDP_F("psr", PSR),
                QDP_F("combined", Combined))

struct Profile {
  // The keys "experiment" and "meta_analysis" are longer than the member names. The two parts are
  // independent, and experiments pooled in Meta are separate from Exp.
  Experiment Exp;
  MetaAnalysis Meta;
  bool operator==(const Profile&) const = default;
};
QDP_JSON_FIELDS(Profile, QDP_F("experiment", Exp), QDP_F("meta_analysis", Meta))

// ----------------------------------------------------------- normalisation
// Absent lists become empty lists before the replies that the front end
// reads as arrays; the change stays in the profile.

void RemoveNilSliceFromProfExpInfo(ExpInfo& info);
// Normalises the Tests of Front and Back. RemoveNilSliceFromProfExpInfo already calls this and the
// groups version, so a caller with a whole ExpInfo needs neither.
void RemoveNilSliceFromProfProtocols(Protocols& p);
void RemoveNilSliceFromProfProtocol(Protocol& p);
void RemoveNilSliceFromProfGroups(Groups& g);
void RemoveNilSliceFromProfGroup(Group& g);
void RemoveNilSliceFromProfLine(Line& l);
// Covers the line's colours and visibilities, the outer Filtered list and, if present, the custom
// windows. No function here takes a whole OCRPlots or PSRPlots, so plots are passed one at a time.
void RemoveNilSliceFromProfPlot(Plot& p);
void RemoveNilSliceFromProfCombinedPlot(CombinedPlot& p);
void RemoveNilSliceFromProfMetaReplicate(MetaReplicate& r);
// Takes the list itself rather than a MetaInfo, so an absent list of replicates can be made empty
// before its elements are visited.
void RemoveNilSliceFromProfMetaReplicates(List<MetaReplicate>& replicates);

}  // namespace prof
