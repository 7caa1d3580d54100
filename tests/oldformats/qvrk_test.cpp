// Import of legacy profile workbooks: the conversion rules field by field,
// the order of the sections, the accepted files and the workbook reading,
// on workbooks written by our own layer and by openpyxl.

#include <gtest/gtest.h>

#include <fstream>

#include "oldformats/qvrk/qvrk_to_prof.hpp"
#include "oldformats/qvrk/read_qvrk.hpp"
#include "platform/json/decode.hpp"
#include "platform/json/encode.hpp"
#include "support/legacy_workbook.hpp"
#include "support/sample_profile.hpp"

using testing_support::profileSheet;
using testing_support::SheetSpec;
using testing_support::TempDir;
using testing_support::WorkbookWriter;
using xlsx::Value;

namespace {

// The loader checks the file type and version before it accepts a document, so the test documents
// need this section. 0.15 is the highest version the cases below accept.
constexpr const char* kAbout =
    R"("about":{"file_type":"Quorvane Data Processor File","version":"0.15","software":"old","software_version":"1.9"})";

// Takes the members of the top-level object as text, without braces. The comma is left out for an
// empty argument, since a trailing comma is not valid JSON; doc("") is then a document with
// nothing but "about".
std::string doc(const std::string& sections) { return std::string("{") + kAbout + (sections.empty() ? "" : ",") + sections + "}"; }

// A profile with something in every region the import may or may not touch.
prof::Profile sampleProfile() {
  prof::Profile p;
  p.Exp = testing_support::sampleExperiment();
  p.Meta.Info.GeneralNote = "meta note";
  // Together with the note above, this gives the meta analysis recognisable content, so a
  // comparison of the whole profile notices when an import overwrites it.
  p.Meta.OCR.Plots.OCR.XShift = "7";
  return p;
}

// Used to compare whole profiles. The encoding tells null from [], so a list that changes from
// absent to empty counts as a change.
std::string text(const prof::Profile& p) { return json::Marshal(p).value(); }

// The target is taken by value, so a caller's "before" stays unchanged and can be compared with
// the result. A decoding failure is recorded and the target returned as it came; a fatal assertion
// is not possible in a function that returns a value. The lifetimes stand for what the raw data
// sheet would deliver.
prof::Profile imported(const std::string& json, prof::Profile dst = sampleProfile(),
                       const qvrk::List<qvrk::List<double>>& lifetime = {}) {
  auto f = qvrk::loadQVRKProfileFromString(json);
  EXPECT_TRUE(f) << f.error().text;
  if (f) qvrk::copyQVRKProfileToProf(dst, *f, lifetime);
  return dst;
}

// Only the flag matters to the basis index, so the texts are the same for all substances.
qvrk::Substance flagged(bool basis) { return {"n", "l", "1", basis}; }

}  // namespace

// Index 0 is the baseline and the tests count from 1. Several flags may be set, so the order in
// which they are considered decides the result: a later test beats an earlier one, and the final
// substance beats them all.
TEST(QVRKConvert, SteadyStateBasisIndex) {
  struct Case {
    std::vector<bool> tests;
    bool final;
    bool baseline;
    int64_t want;
  };
  // With {true, false, false, false} and a flagged final substance the first test alone would give
  // 1, but the final flag sets the number of tests, 4. The same rule gives 0 when there are no
  // tests, which equals the index of the baseline.
  const Case cases[] = {
      {{}, false, false, 0},
      {{}, false, true, 0},                  // the baseline's own flag is not read
      {{false, false}, false, true, 0},
      {{true, false, false}, false, false, 1},
      {{false, true, true}, false, false, 3},  // the last flagged test wins
      {{true, true, false}, false, false, 2},
      {{false, true, true}, true, false, 3},   // the final flag means the number of tests
      {{true, false, false, false}, true, false, 4},
      {{}, true, false, 0},
  };
  for (const auto& c : cases) {
    qvrk::Protocol p;
    p.Baseline = flagged(c.baseline);
    for (bool b : c.tests) p.Tests.push_back(flagged(b));
    p.Final = flagged(c.final);
    EXPECT_EQ(qvrk::protocolToProfProtocol(p).SteadyStateBasisIndex, c.want)
        << ::testing::PrintToString(c.tests) << " final " << c.final;
  }
}

// The group without tissue is computed and not read: it holds the channels 0 to 7 that no
// replicate group names, in rising order.
TEST(QVRKConvert, NoTissueGroupAndGroupLists) {
  struct Case {
    std::vector<std::vector<int64_t>> replicates;
    std::vector<int64_t> remove;
    const char* want;  // JSON of the no-tissue group
  };
  // In {7, 3} and {3} the repeated 3 is taken out once and the order within a group has no effect.
  // Of -1, 8, 9 and 1 only the 1 names an existing channel, so only it is missing from the result.
  const Case cases[] = {
      {{{0, 1}, {4, 5}}, {}, R"({"name":"No Tissue","channels":[2,3,6,7]})"},
      {{}, {}, R"({"name":"No Tissue","channels":[0,1,2,3,4,5,6,7]})"},
      {{{7, 3}, {3}}, {}, R"({"name":"No Tissue","channels":[0,1,2,4,5,6]})"},
      {{{0, 1, 2, 3}, {4, 5, 6, 7}}, {}, R"({"name":"No Tissue","channels":null})"},  // nobody left
      {{{0, 1}}, {2, 3}, R"({"name":"No Tissue","channels":[2,3,4,5,6,7]})"},  // "remove" does not exclude
      {{{-1, 8, 9, 1}}, {}, R"({"name":"No Tissue","channels":[0,2,3,4,5,6,7]})"},  // out of range: ignored
  };
  for (const auto& c : cases) {
    qvrk::ReplicateGroups g;
    for (const auto& r : c.replicates) g.Replicates.push_back({"r", qvrk::List<int64_t>(r)});
    g.Remove.Channels = c.remove;
    // Encoded so that "nobody left" can be told from an empty list: it must be null.
    EXPECT_EQ(json::Marshal(qvrk::groupsToProfGroups(g).NoTissue).value(), c.want);
  }

  // Copied channel lists are empty, never absent; "remove" becomes the unused group.
  qvrk::ReplicateGroups g;
  // One group has a default list and the other a list built from an empty vector. Both have to
  // come out as [], unlike the computed group without tissue, which may be null.
  g.Replicates.push_back({"absent", {}});
  g.Replicates.push_back({"empty", qvrk::List<int64_t>(std::vector<int64_t>{})});
  g.Remove = {"Leaky", {}};
  g.PoolNoTissueForBC = true;
  EXPECT_EQ(json::Marshal(qvrk::groupsToProfGroups(g)).value(),
            R"({"notissue":{"name":"No Tissue","channels":[0,1,2,3,4,5,6,7]},)"
            R"("replicates":[{"name":"absent","channels":[]},{"name":"empty","channels":[]}],)"
            R"("unused":{"name":"Leaky","channels":[]},"pool_notissue_for_bc":true})");
  // An entirely empty input still yields all eight channels without tissue, and the pooling flag
  // stays off because it is copied from the file.
  EXPECT_EQ(json::Marshal(qvrk::groupsToProfGroups({})).value(),
            R"({"notissue":{"name":"No Tissue","channels":[0,1,2,3,4,5,6,7]},"replicates":[],)"
            R"("unused":{"name":"","channels":[]},"pool_notissue_for_bc":false})");
}

// With "expinfo" as the only section the import touches three things: the experiment information,
// the inflow windows and the KCN times. The expected profile is built from the same sample, so a
// change anywhere else fails the final comparison.
TEST(QVRKConvert, ExpInfoAloneReplacesInfoWindowsAndKCN) {
  const std::string json = doc(R"("expinfo":{"purpose":"Leucine response",
    "protocols":{
      "front":{"baseline":{"name":"3 mM glucose","plot_label":"G3","duration":"90","steady_state_basis":true},
               "tests":[{"name":"Leucine","plot_label":"Leu","duration":"60","steady_state_basis":true},
                        {"name":"Oligomycin","plot_label":"Oligo","duration":"40"}],
               "final":{"name":"KCN","plot_label":"KCN","duration":"30"},"o2_inflow":"21"},
      "back":{"baseline":{"name":"b","plot_label":"B","duration":"5"},
              "final":{"name":"f","plot_label":"F","duration":"6","steady_state_basis":true},"o2_inflow":"15"}},
    "groups":{"replicates":[{"name":"Donor A","channels":[0,1]},{"name":"Donor B","channels":[4,5]}],
              "remove":{"name":"Leaky","channels":[3]},"pool_notissue_for_bc":true},
    "channels":[{"flow":"0.1","tissue":"100_islets","amount":"2"},{"flow":" 0.2","tissue":"retina","amount":""}],
    "kcn":{"front":150,"back":-2},
    "inflow_windows":[{"start":"1","end":"5"},{"start":"","end":"9"}]})");
  const prof::Profile before = sampleProfile();
  prof::Profile want = before;
  auto& info = want.Exp.Info;
  // The information is replaced and not merged, so the expectation starts from an empty record and
  // not from the sample's values.
  info = prof::ExpInfo{};
  info.Purpose = "Leucine response";
  // The baseline's flag is ignored and the first test is flagged, which makes the basis index 1.
  // "Oligomycin" has no flag in the file, and a missing one counts as not set.
  info.Protocols.Front = {{"3 mM glucose", "G3", "90"},
                          prof::List<prof::Substance>{{"Leucine", "Leu", "60"}, {"Oligomycin", "Oligo", "40"}},
                          {"KCN", "KCN", "30"},
                          1,
                          "21"};
  // The final substance is flagged but there are no tests, so the index is the number of tests, 0.
  // The missing "tests" key must give an empty list; a default list here would encode as null.
  info.Protocols.Back = {{"b", "B", "5"}, prof::List<prof::Substance>(std::vector<prof::Substance>{}), {"f", "F", "6"},
                         0, "15"};
  // Channels 0, 1, 4 and 5 belong to the donors. Channel 3 is listed under "remove" and therefore
  // appears in the unused group, yet it stays in this one too.
  info.Groups.NoTissue = {"No Tissue", {2, 3, 6, 7}};
  info.Groups.Replicates = prof::List<prof::Group>{{"Donor A", {0, 1}}, {"Donor B", {4, 5}}};
  info.Groups.Unused = {"Leaky", {3}};
  info.Groups.PoolNoTissueForBC = true;
  // Texts are copied as they stand: the leading space in " 0.2" is kept, and an empty amount is
  // not filled in.
  info.Channels = prof::List<prof::Channel>{{"0.1", "100_islets", "2"}, {" 0.2", "retina", ""}};
  // The first field of a window has no source in the file and stays empty. A window without a
  // start is kept.
  want.Exp.OCR.InflowWindows = prof::List<prof::Window>{{"", "1", "5"}, {"", "", "9"}};
  // Front comes first, then back. The negative value is copied as it is, so the conversion does no
  // range check.
  want.Exp.OCR.KCN = {150, -2};
  // Title, date and general note are cleared; lifetimes, concentrations,
  // every plot and the meta analysis stay as they were.
  EXPECT_EQ(text(imported(json, before)), text(want));
}

// Three sections can each carry experiment information, and they are applied in a fixed order:
// "expinfo", then "psr_graph", then "combined_graph". Each one here has its own purpose and KCN
// number, so the result shows which was applied last.
TEST(QVRKConvert, LaterSectionsWin) {
  const std::string expinfo = R"("expinfo":{"purpose":"expinfo","kcn":{"front":1,"back":1},"inflow_windows":[{"start":"1","end":"1"}]})";
  const std::string psr = R"("psr_graph":{"expinfo_profile":{"purpose":"psr","kcn":{"front":2,"back":2},"inflow_windows":[{"start":"2","end":"2"}]}})";
  const std::string combined = R"("combined_graph":{"expinfo_profile":{"purpose":"combined","kcn":{"front":3,"back":3},"inflow_windows":[]}})";
  struct Case {
    std::string sections;
    const char* purpose;
    int64_t kcn;
    std::size_t windows;
  };
  // The empty window list of "combined" must replace the single window set before it, hence the 0.
  // A null section counts as absent, whereas an empty "psr_graph" object counts as present and
  // clears what "expinfo" had set.
  const Case cases[] = {
      {expinfo, "expinfo", 1, 1},
      {expinfo + "," + psr, "psr", 2, 1},
      {combined + "," + psr + "," + expinfo, "combined", 3, 0},  // the order of the keys in the file does not count
      {psr + "," + combined, "combined", 3, 0},
      {R"("expinfo":null,)" + psr, "psr", 2, 1},
      // A section without "expinfo_profile" still replaces the information, with an empty one.
      {expinfo + R"(,"psr_graph":{})", "", 0, 0},
  };
  for (const auto& c : cases) {
    const prof::Profile p = imported(doc(c.sections));
    EXPECT_EQ(p.Exp.Info.Purpose, c.purpose) << c.sections;
    EXPECT_EQ(p.Exp.OCR.KCN, (std::array<int64_t, 2>{c.kcn, c.kcn})) << c.sections;
    EXPECT_EQ(p.Exp.OCR.InflowWindows.size(), c.windows) << c.sections;
    // None of these sections gives a title, so it must be blank whichever of them won.
    EXPECT_EQ(p.Exp.Info.Title, "") << c.sections;
  }
  // Without any of the three the information is left alone.
  EXPECT_EQ(text(imported(doc(R"("ocr_meta_analysis":{})"))), text(sampleProfile()));
  // A document with only "about" is valid and imports nothing.
  EXPECT_EQ(text(imported(doc(""))), text(sampleProfile()));
}

TEST(QVRKConvert, PlotSettings) {
  // "lifetime" sets nearly everything, "ocr" has only empty texts to bring out the defaults, and
  // the other plots of the section are left out. The width 99 in the oxygen plots is there to be
  // noticed if it were copied.
  const std::string json = doc(R"("ocr_graph":{"plot_configs":{
    "lifetime":{"figure":{"width":"8","height":"6","dpi":"150"},
      "axes":{"axis":{"x_label":"Time","y_label":"Lifetime","x_limits":{"bottom":"0","top":"200"},
                      "y_limits":{"bottom":"","top":"40"},"axis_label_size":"12","tick_label_size":"9"},
              "header":{"size":"14"},
              "line":{"line_size":"2","marker_size":"3","colors":["#000000","#ff0000"],"visibilities":[true,false]},
              "legend":{"show":true,"show_description":true,"label_size":"8","wrap_width":"20"},
              "show_back_protocol":true,"x_shift":"5","smoothing_amount":"3","is_bc":true,
              "show_tissue_unit":true,"show_error_bar":true,"filtered":[[true,false],[]]}},
    "ocr":{"axes":{"smoothing_amount":"","axis":{"axis_label_size":"","tick_label_size":""}}},
    "o2":{"figure":{"width":"99"}},
    "o2_ave":{"figure":{"width":"99"}}}})");
  const prof::Profile before = sampleProfile();
  prof::Profile p = imported(json, before);
  const auto& got = p.Exp.OCR.Plots;

  // The expectation starts from the plot already in the profile, because fields without a source
  // in the file have to keep their values.
  prof::Plot lifetime = before.Exp.OCR.Plots.Lifetime;
  lifetime.Figure = {"8", "6", "150"};
  // The last value is the tick interval, which the file does not contain; the import sets it.
  lifetime.Axis = {"Time", "Lifetime", {"0", "200"}, {"", "40"}, "12", "9", "30"};
  lifetime.Header.FontSize = "14";
  lifetime.Line = {"2", "3", {"#000000", "#ff0000"}, {true, false}};
  lifetime.Legend = {true, true, "8", "20"};
  lifetime.ShowBackProtocol = true;
  lifetime.XShift = "5";
  lifetime.SmoothingAmount = "3";
  lifetime.ShowTissueUnit = true;
  lifetime.ShowErrorBar = true;
  // The second inner list is empty in the file and has to stay an empty list, so it is built from
  // an empty vector.
  lifetime.Filtered = prof::List<prof::List<bool>>{{true, false}, prof::List<bool>(std::vector<bool>{})};
  // "is_bc" is set in the file but changes nothing in the expected plot, so a difference here may
  // also mean that it was copied somewhere.
  EXPECT_EQ(json::Marshal(got.Lifetime).value(), json::Marshal(lifetime).value());

  // Empty sizes and smoothing get their defaults, the tick interval is always
  // "30", an absent "filtered" becomes [], and the lists are the file's own.
  prof::Plot ocr = before.Exp.OCR.Plots.OCR;
  // Settings the file leaves out are cleared, not kept from the profile: figure, header, line,
  // legend, switches and shift all end up blank.
  ocr.Figure = {};
  ocr.Axis = {"", "", {}, {}, "10", "10", "30"};
  ocr.Header = {};
  ocr.Line = {};
  ocr.Legend = {};
  ocr.ShowBackProtocol = ocr.ShowTissueUnit = ocr.ShowErrorBar = false;
  ocr.XShift = "";
  ocr.SmoothingAmount = "1";
  // setEmpty makes a list that is present without elements, which encodes as [] and not as null.
  ocr.Filtered.setEmpty();
  EXPECT_EQ(json::Marshal(got.OCR).value(), json::Marshal(ocr).value());

  // A plot the file leaves out gets the defaults too; bar plots and custom
  // average points are kept.
  EXPECT_EQ(got.OCRAve.Axis.XTickInterval, "30");
  EXPECT_EQ(got.OCRAve.SmoothingAmount, "1");
  EXPECT_EQ(got.OCRAve.CustomAvePtsOptional, before.Exp.OCR.Plots.OCRAve.CustomAvePtsOptional);
  EXPECT_EQ(got.OCRAve.BarPlot, before.Exp.OCR.Plots.OCRAve.BarPlot);
  // The legacy oxygen plots are not copied; the second averages have no legacy counterpart.
  EXPECT_EQ(got.O2, before.Exp.OCR.Plots.O2);
  EXPECT_EQ(got.O2Ave, before.Exp.OCR.Plots.O2Ave);
  EXPECT_EQ(got.OCRAve2, before.Exp.OCR.Plots.OCRAve2);
  EXPECT_EQ(got.OCRFCAve2, before.Exp.OCR.Plots.OCRFCAve2);
  // Nothing outside the plots changes.
  p.Exp.OCR.Plots = before.Exp.OCR.Plots;
  EXPECT_EQ(text(p), text(before));
}

// The legacy plot has one figure but two sets of axes. The figure goes to the top plot only, the
// PSR axes go to the top and the OCR axes to the bottom.
TEST(QVRKConvert, CombinedPlotTakesTheFigureOnTopAndTheAxesInOrder) {
  prof::CombinedPlot dst;
  // Values are placed in the target first, because a field the copy must leave alone can only be
  // checked if it holds something.
  dst.Bottom.Figure = {"1", "2", "3"};
  dst.Top.BarPlot.YLabel = "kept";
  qvrk::CombinedPlot src;
  src.Figure = {"10", "5", "300"};
  src.PSRAxes.Axis.YLabel = "PSR";
  src.OCRAxes.Axis.YLabel = "OCR";
  src.OCRAxes.SmoothingAmount = "4";
  qvrk::copyCombinedPlotToProfCombinedPlot(dst, src);
  EXPECT_EQ(dst.Top.Figure, (prof::Figure{"10", "5", "300"}));
  EXPECT_EQ(dst.Bottom.Figure, (prof::Figure{"1", "2", "3"}));
  EXPECT_EQ(dst.Top.Axis.YLabel, "PSR");
  // The PSR axes gave no smoothing amount and get the default "1", while the "4" of the OCR axes
  // is kept below.
  EXPECT_EQ(dst.Top.SmoothingAmount, "1");
  EXPECT_EQ(dst.Bottom.Axis.YLabel, "OCR");
  EXPECT_EQ(dst.Bottom.SmoothingAmount, "4");
  EXPECT_EQ(dst.Top.BarPlot.YLabel, "kept");
}

// The profile has room for exactly two windows. Missing ones stay blank and a third is dropped;
// the name of a copied window stays empty because the file has only start and end.
TEST(QVRKConvert, SteadyStateWindowsTakeTheFirstTwo) {
  const std::vector<std::vector<qvrk::SteadyStateWindow>> given = {
      {}, {{"1", "2"}}, {{"1", "2"}, {"3", "4"}}, {{"1", "2"}, {"3", "4"}, {"5", "6"}}};
  const std::array<prof::Window, 2> want[] = {
      {}, {{{"", "1", "2"}, {}}}, {{{"", "1", "2"}, {"", "3", "4"}}}, {{{"", "1", "2"}, {"", "3", "4"}}}};
  // The two lists are matched by position, so a new input needs its expectation at the same index.
  for (std::size_t i = 0; i < given.size(); ++i)
    EXPECT_EQ(qvrk::steadyStateWindowsToProf(qvrk::List<qvrk::SteadyStateWindow>(given[i])), want[i]) << i;
}

TEST(QVRKConvert, PSRAndCombinedSections) {
  const prof::Profile before = sampleProfile();
  // Only one steady-state window is given and two of the plots have settings, so the checks below
  // cover both copied values and filled-in ones.
  const std::string psr = R"("psr_graph":{"qvrk_file_name":"x.qvrk","conc_file_name":"insulin.csv",
    "conc_channels":[[1.5,null,2],[]],"conc_times":[0,5],
    "steady_state_windows":[{"start":"0","end":"5"}],
    "plot_configs":{"psr":{"figure":{"dpi":"72"}},"psr_fc_ave":{"axes":{"x_shift":"2"}}}})";
  prof::Profile p = imported(doc(psr), before);
  EXPECT_EQ(p.Exp.PSR.ConcFileName, "insulin.csv");
  // A null within a series has to survive as null; turned into 0 it would look like a measured
  // concentration.
  EXPECT_EQ(json::Marshal(p.Exp.PSR.Conc).value(), "[[1.5,null,2],[]]");
  EXPECT_EQ(json::Marshal(p.Exp.PSR.ConcTimes).value(), "[0,5]");
  // The document has no such setting. Importing "psr_graph" always sets this method, unlike
  // "combined_graph", which is checked further down.
  EXPECT_EQ(p.Exp.PSR.MissingDataHandlingMethod, "interpolate_using_slope");
  EXPECT_EQ(p.Exp.PSR.SteadyStateWindows, (std::array<prof::Window, 2>{prof::Window{"", "0", "5"}, prof::Window{}}));
  EXPECT_EQ(p.Exp.PSR.Plots.PSR.Figure.DPI, "72");
  // The shift stands under "axes" in the file but directly on the plot in the profile.
  EXPECT_EQ(p.Exp.PSR.Plots.PSRFCAve.XShift, "2");
  // This plot is missing from the file and still gets the fixed tick interval, so an imported
  // section rewrites its plots even when they are not listed.
  EXPECT_EQ(p.Exp.PSR.Plots.PSRAve.Axis.XTickInterval, "30");
  EXPECT_EQ(p.Exp.PSR.Plots.Conc, before.Exp.PSR.Plots.Conc);
  EXPECT_EQ(p.Exp.OCR.Lifetime, before.Exp.OCR.Lifetime);
  EXPECT_EQ(p.Exp.Combined, before.Exp.Combined);

  // "combined_graph" takes its lifetimes from the document, not from the
  // sheet, and leaves the missing-data method alone.
  const std::string combined = R"("load_lifetime":{"file_name":"sheet.csv"},
    "combined_graph":{"conc_file_name":"c.csv","conc_channels":null,"conc_times":[3],
    "load_lifetime_profile":{"file_name":"lt.csv"},"lifetime_channels":[[25.5,25.25],[]],
    "steady_state_windows":[{"start":"1","end":"2"},{"start":"3","end":"4"},{"start":"5","end":"6"}],
    "plot_configs":{"ocr_fc_and_psr_fc":{"figure":{"width":"11"},"psr_axes":{"x_shift":"1"},"ocr_axes":{"x_shift":"2"}}}})";
  // These numbers differ from the "lifetime_channels" of the document, so the result shows which
  // of the two sources was used.
  const qvrk::List<qvrk::List<double>> sheet{{1, 2, 3}};
  p = imported(doc(combined), before, sheet);
  // "load_lifetime" names sheet.csv, but "combined_graph" brings its own file name and data and is
  // applied later, so both come from there.
  EXPECT_EQ(p.Exp.OCR.LifetimeFileName, "lt.csv");
  EXPECT_EQ(json::Marshal(p.Exp.OCR.Lifetime).value(), "[[25.5,25.25],[]]");
  EXPECT_EQ(p.Exp.PSR.ConcFileName, "c.csv");
  // A null list stays null here and is not turned into an empty one.
  EXPECT_TRUE(p.Exp.PSR.Conc.isNull());
  EXPECT_EQ(json::Marshal(p.Exp.PSR.ConcTimes).value(), "[3]");
  EXPECT_EQ(p.Exp.PSR.MissingDataHandlingMethod, before.Exp.PSR.MissingDataHandlingMethod);
  EXPECT_EQ(p.Exp.PSR.SteadyStateWindows,
            (std::array<prof::Window, 2>{prof::Window{"", "1", "2"}, prof::Window{"", "3", "4"}}));
  // The single width goes to the top figure and the bottom one keeps its old values, while each
  // half gets the shift of its own axes.
  const auto& fc = p.Exp.Combined.Plots.OCRFCAndPSRFC;
  EXPECT_EQ(fc.Top.Figure.Width, "11");
  EXPECT_EQ(fc.Top.XShift, "1");
  EXPECT_EQ(fc.Bottom.XShift, "2");
  EXPECT_EQ(fc.Bottom.Figure, before.Exp.Combined.Plots.OCRFCAndPSRFC.Bottom.Figure);
  // "combined_graph" sets concentrations and windows but must leave the separate PSR plots alone.
  EXPECT_EQ(p.Exp.PSR.Plots, before.Exp.PSR.Plots);

  // "load_lifetime" alone: the sheet's lifetimes and the file name.
  p = imported(doc(R"("load_lifetime":{"file_name":"run 3.csv"})"), before, sheet);
  EXPECT_EQ(p.Exp.OCR.LifetimeFileName, "run 3.csv");
  // Without "combined_graph" nothing overrides the lifetimes of the sheet, so they arrive
  // unchanged.
  EXPECT_EQ(p.Exp.OCR.Lifetime, sheet);
}

// The file type is compared exactly, including letter case, and is checked before the version. A
// version must have two parts: 0.0 and 0.15 pass, while 0.16 and 1.0 are well formed but refused,
// and 0.15.1 fails for its format.
TEST(QVRKDecode, FileTypeAndVersion) {
  auto about = [](const std::string& type, const std::string& version) {
    return R"({"about":{"file_type":)" + json::Marshal(type).value() + R"(,"version":)" + json::Marshal(version).value() +
           "}}";
  };
  // An empty expectation means that the document loads. One ending in ": " is compared as a prefix
  // only, because the decoder's own words may follow it.
  const std::pair<std::string, std::string> cases[] = {
      {about("Quorvane Data Processor File", "0.15"), ""},
      {about("Quorvane Data Processor File", "0.0"), ""},
      {about("Quorvane Data Processor File", "0.16"), R"(check two-part semantic version: incompatible version: "0.16")"},
      {about("Quorvane Data Processor File", "1.0"), R"(check two-part semantic version: incompatible version: "1.0")"},
      {about("Quorvane Data Processor File", "0.15.1"),
       R"(check two-part semantic version: invalid version format: "0.15.1")"},
      {about("Quorvane Data Processor File", ""), R"(check two-part semantic version: invalid version format: "")"},
      {about("Individual Analysis File", "0.13"), "unexpected format type: Individual Analysis File"},
      {about("quorvane data processor file", "0.15"), "unexpected format type: quorvane data processor file"},
      {"{}", "unexpected format type: "},
      {"", "unmarshal JSON: "},
  };
  for (const auto& [json, want] : cases) {
    auto r = qvrk::loadQVRKProfileFromString(json);
    if (want.empty()) {
      EXPECT_TRUE(r) << json << ": " << r.error().text;
      continue;
    }
    ASSERT_FALSE(r) << json;
    if (want.ends_with(": ")) {
      EXPECT_TRUE(r.error().text.starts_with(want)) << r.error().text;
    } else {
      EXPECT_EQ(r.error().text, want);
    }
  }
}

TEST(QVRKDecode, WrongTypeAnywhereFails) {
  // Each expected text ends in "found ", which leaves open what the decoder calls the value it
  // met. Paths name keys only, without array positions, and a number with a fraction such as 1.5
  // or 0.5 is not accepted as an integer.
  const std::pair<std::string, std::string> cases[] = {
      {R"("expinfo":{"kcn":{"front":1.5}})", "expinfo.kcn.front: expected an integer, found "},
      {R"("expinfo":{"groups":{"replicates":[{"channels":["1"]}]}})", "expinfo.groups.replicates.channels: expected an integer, found "},
      {R"("expinfo":{"protocols":{"front":{"final":{"steady_state_basis":"true"}}}})",
       "expinfo.protocols.front.final.steady_state_basis: expected true or false, found "},
      {R"("ocr_graph":{"plot_configs":{"ocr":{"axes":{"x_shift":5}}}})", "ocr_graph.plot_configs.ocr.axes.x_shift: expected a string, found "},
      // The sections the import does not use are checked all the same.
      {R"("ocr_meta_analysis":{"experiments":[{"ocr":[["x"]]}]})", "ocr_meta_analysis.experiments.ocr: expected a number, found "},
      {R"("psr_meta_analysis":{"concentrations":[{"times":[0.5]}]})", "psr_meta_analysis.concentrations.times: expected an integer, found "},
      {R"("combined_meta_analysis":{"replicates":{}})", "combined_meta_analysis.replicates: expected an array, found "},
      {R"("combined_graph":{"lifetime_channels":[[true]]})", "combined_graph.lifetime_channels: expected a number, found "},
      {R"("load_lifetime":"file.csv")", "load_lifetime: expected an object, found "},
  };
  for (const auto& [section, where] : cases) {
    auto r = qvrk::loadQVRKProfileFromString(doc(section));
    ASSERT_FALSE(r) << section;
    EXPECT_TRUE(r.error().text.starts_with("unmarshal JSON: json: ")) << r.error().text;
    // Searched for inside the message because the common start has already been checked on its
    // own.
    EXPECT_NE(r.error().text.find(where), std::string::npos) << r.error().text;
  }
  // A type error in "about" fails before the type check could mislead.
  auto r = qvrk::loadQVRKProfileFromString(R"({"about":{"file_type":"Quorvane Data Processor File","version":15}})");
  // The file type is right here, so only the numeric version can cause the failure, and it has to
  // be reported by the decoder with its path.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "unmarshal JSON: json: about.version: expected a string, found a number");
}

// ------------------------------------------------------------ workbooks

class QVRKWorkbook : public ::testing::TestWithParam<WorkbookWriter> {
 protected:
  // A test that needs several workbooks side by side passes its own names, since the default is
  // the same each time.
  std::string write(const std::vector<SheetSpec>& sheets, const std::string& name = "legacy.xlsx") {
    return testing_support::writeWorkbook(GetParam(), dir, name, sheets);
  }
  // Loads into a sample profile and checks that a failure changed nothing.
  common::Result<> load(const std::string& path, prof::Profile& p) {
    // The profile is encoded before the load, so any test that goes through this helper also
    // checks that a failed import is all or nothing.
    const std::string before = text(p);
    auto r = qvrk::LoadProfileFromQVRK(p, path);
    if (!r) {
      EXPECT_EQ(text(p), before) << "a failed load changed the profile";
    }
    return r;
  }
  TempDir dir;
};

// Runs the workbook tests once with files from our own layer and once with files from openpyxl, so
// the reader has to cope with both.
INSTANTIATE_TEST_SUITE_P(Writers, QVRKWorkbook, ::testing::Values(WorkbookWriter::Ours, WorkbookWriter::Openpyxl),
                         [](const auto& info) { return testing_support::writerName(info.param); });

// In the sheet a row is a sample and the columns C to J are the eight channels; the profile wants
// one list per channel, so the reader turns the table around. The header row and the first two
// columns give no data.
TEST_P(QVRKWorkbook, RawLifetimeSheet) {
  // The raw string keeps the backslash, so the document holds a JSON escape that the decoder must
  // resolve. The purpose checked below contains the character itself.
  const std::string json = doc(R"("load_lifetime":{"file_name":"run.csv"},"expinfo":{"purpose":"from a workbook, \u2082"})");
  // Cells hold numbers as well as numeric text: "26" and "1e3" must be read as 26 and 1000.
  SheetSpec raw{"Raw Lifetime",
                {{"Time", "Minute", "Ch1", "Ch2", "Ch3", "Ch4", "Ch5", "Ch6", "Ch7", "Ch8"},
                 {"00:00", 0, 25.5, 25.25, "26", 1e-7, -3, 0.1, 12345.678, "1e3"},
                 {"00:01", 1, 1, 2, 3},  // ends at column E: channels 4 to 8 stay 0
                 {},                     // an empty row is a sample of zeros
                 {"00:03", 3, 31, 32, 33, 34, 35, 36, 37, 38}}};
  prof::Profile p = sampleProfile();
  ASSERT_TRUE(load(write({profileSheet(json), raw}), p));
  // Each inner list is one column read downwards. Channel 1 gets 25.5, 1, 0 and 31; channel 4 has
  // no cell in the second data row and gets 0 there, and the blank row adds a 0 to all eight, so
  // the lists keep equal lengths.
  const qvrk::List<qvrk::List<double>> want{{25.5, 1, 0, 31},     {25.25, 2, 0, 32}, {26, 3, 0, 33},
                                            {1e-7, 0, 0, 34},     {-3, 0, 0, 35},    {0.1, 0, 0, 36},
                                            {12345.678, 0, 0, 37}, {1000, 0, 0, 38}};
  EXPECT_EQ(p.Exp.OCR.Lifetime, want);
  EXPECT_EQ(p.Exp.OCR.LifetimeFileName, "run.csv");
  EXPECT_EQ(p.Exp.Info.Purpose, "from a workbook, \u2082");

  // No sheet, or a header alone: an empty list, not an absent one.
  for (const auto& sheets : {std::vector<SheetSpec>{profileSheet(json)},
                             std::vector<SheetSpec>{profileSheet(json), SheetSpec{"Raw Lifetime", {{"Time"}}}},
                             std::vector<SheetSpec>{profileSheet(json), SheetSpec{"Raw Lifetime", {}}}}) {
    p = sampleProfile();
    ASSERT_TRUE(load(write(sheets, "no-data.xlsx"), p));
    // Encoded because the difference between [] and null is the point. The file name is still
    // taken from the document when there is no data.
    EXPECT_EQ(json::Marshal(p.Exp.OCR.Lifetime).value(), "[]");
    EXPECT_EQ(p.Exp.OCR.LifetimeFileName, "run.csv");
  }

  // An empty cell past column J carries nothing and is passed over.
  p = sampleProfile();
  // The row reaches column K, but the cell there is empty. A filled cell in K is refused, as the
  // "beyond-j" case further down shows.
  ASSERT_TRUE(load(write({profileSheet(json), SheetSpec{"Raw Lifetime", {{"h"}, {"t", 0, 1, 2, 3, 4, 5, 6, 7, 8, ""}}}},
                         "empty-k.xlsx"),
                   p));
  EXPECT_EQ(p.Exp.OCR.Lifetime, (qvrk::List<qvrk::List<double>>{{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}}));

  // Without "load_lifetime" the sheet is read but not used.
  p = sampleProfile();
  ASSERT_TRUE(load(write({profileSheet(doc("")), raw}, "unused.xlsx"), p));
  EXPECT_EQ(text(p), text(sampleProfile()));
}

TEST_P(QVRKWorkbook, ProfileSheetPiecesAndEmptyRows) {
  // The long purpose makes the text span several pieces, so the blank row inserted below falls
  // inside the JSON.
  const std::string json = doc(R"("expinfo":{"purpose":")" + std::string(300, 'p') + R"("})");
  SheetSpec profile = profileSheet(json, 50);
  // A blank row between pieces adds nothing, and cells beside column A are
  // not part of the text.
  profile.rows.insert(profile.rows.begin() + 2, std::vector<Value>{});
  // This cell is in column B of the first row. If it were joined with the rest, the JSON would
  // break and the load would fail.
  profile.rows[0].push_back(Value("not JSON"));
  prof::Profile p = sampleProfile();
  auto r = load(write({profile}), p);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(p.Exp.Info.Purpose, std::string(300, 'p'));
}

TEST_P(QVRKWorkbook, BadInputKeepsTheProfile) {
  const std::string good = doc(R"("load_lifetime":{"file_name":"run.csv"},"expinfo":{"purpose":"new"})");
  // A header and three blank rows push the data to row 5. Blank rows are valid samples of zeros,
  // so they do not fail themselves, and the row number in the messages shows that they are
  // counted.
  auto rawSheet = [](std::vector<Value> dataRow) { return SheetSpec{"Raw Lifetime", {{"header"}, {}, {}, {}, std::move(dataRow)}}; };
  struct Case {
    std::string name;
    std::vector<SheetSpec> sheets;
    std::string want;
  };
  // Rows and columns count from 1, so column 4 is D, the second channel. An empty cell between
  // values is an error, although a row that ends early is filled with zeros. A boolean is read as
  // the text TRUE and refused, and NaN and infinity are recognised as numbers but refused for not
  // being finite.
  const Case cases[] = {
      {"abc", {profileSheet(good), rawSheet({"t", 0, 1, "abc", 3})},
       "row 5, column 4: parse float value from cell 'abc': not a real number"},
      {"blank-cell", {profileSheet(good), rawSheet({"t", 0, 1, "", 3})},
       "row 5, column 4: parse float value from cell '': not a real number"},
      {"nan", {profileSheet(good), rawSheet({"t", 0, 1, "NaN", 3})},
       "row 5, column 4: parse float value from cell 'NaN': not a finite number"},
      {"infinity", {profileSheet(good), rawSheet({"t", 0, "-inf"})},
       "row 5, column 3: parse float value from cell '-inf': not a finite number"},
      {"flag", {profileSheet(good), rawSheet({"t", 0, true})},
       "row 5, column 3: parse float value from cell 'TRUE': not a real number"},
      {"beyond-j", {profileSheet(good), rawSheet({"t", 0, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
       "row 5, column 11: cell '9' lies beyond column J, the last of the eight lifetime channels"},
      {"no-profile", {SheetSpec{"Other", {{"x"}}}},
       R"(failed to get rows from worksheet 'Profile': sheet "Profile" does not exist)"},
      {"wrong-type", {profileSheet(doc(R"("expinfo":{"kcn":{"front":"150"}})"))},
       "unmarshal JSON: json: expinfo.kcn.front: expected an integer, found a string"},
      {"wrong-type-meta", {profileSheet(doc(R"("psr_meta_analysis":{"experiments":[{"label":1}]})"))},
       "unmarshal JSON: json: psr_meta_analysis.experiments.label: expected a string, found a number"},
      {"version", {profileSheet(R"({"about":{"file_type":"Quorvane Data Processor File","version":"0.16"}})")},
       R"(check two-part semantic version: incompatible version: "0.16")"},
  };
  // Each case starts from a fresh sample, and the load helper checks that the failure left it
  // unchanged.
  for (const auto& c : cases) {
    prof::Profile p = sampleProfile();
    auto r = load(write(c.sheets, c.name + ".xlsx"), p);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text, c.want) << c.name;
  }

  // A truncated workbook, and a JSON text cut short.
  const std::string whole = testing_support::readFile(write({profileSheet(good)}, "whole.xlsx"));
  // Half of the file is missing, including the archive directory at its end, so the workbook
  // cannot be opened.
  testing_support::writeFile(dir.file("truncated.xlsx"), whole.substr(0, whole.size() / 2));
  prof::Profile p = sampleProfile();
  auto r = load(dir.file("truncated.xlsx"), p);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("failed to open Excel file: ")) << r.error().text;
  // Dropping the last character removes the closing brace of the document. The workbook itself is
  // intact, so the failure comes from the decoder and not from opening the file.
  r = load(write({profileSheet(good.substr(0, good.size() - 1))}, "cut.xlsx"), p);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("unmarshal JSON: ")) << r.error().text;
  r = load(dir.file("missing.xlsx"), p);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("failed to open Excel file: ")) << r.error().text;
}

TEST(QVRKWorkbookSample, ExamplesFolderWorkbookLoadsWhole) {
  // Starts from an empty profile, so the values checked below come from the import and not from a
  // sample.
  prof::Profile p;
  auto r = qvrk::LoadProfileFromQVRK(p, std::string(QDP_SOURCE_DIR) + "/examples/legacy_profile.xlsx");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(p.Exp.OCR.LifetimeFileName, "islets_run_07.csv");
  ASSERT_EQ(p.Exp.OCR.Lifetime.size(), 8u);
  // Equal lengths show that all eight channels were filled from the same 240 samples.
  for (const auto& ch : p.Exp.OCR.Lifetime) EXPECT_EQ(ch.size(), 240u);
  EXPECT_EQ(p.Exp.Info.Channels.size(), 8u);
  EXPECT_EQ(p.Exp.OCR.KCN, (std::array<int64_t, 2>{195, 195}));
  // Differs from the default "1", so this value was read from the workbook.
  EXPECT_EQ(p.Exp.OCR.Plots.OCR.SmoothingAmount, "3");
  EXPECT_EQ(p.Exp.OCR.Plots.Lifetime.Axis.AxisFontSize, "10");
}
