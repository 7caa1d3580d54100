// Which plot sheets the analysis files carry, in which order, and how a
// failing plot ends the export.

#include <gtest/gtest.h>

#include <filesystem>

#include "calc/compute_ocr_plot.hpp"
#include "calc/export.hpp"
#include "calc/export_plot.hpp"
#include "platform/xlsx/xlsx.hpp"
#include "support/computed_experiment.hpp"
#include "support/temp_dir.hpp"

using namespace testing_support;
using Cells = std::vector<std::string>;

namespace {

// Sets the flags through pointers to members. A plot flag added to the listing has to be added
// here too, or the "everything" case will not cover its sheets.
intr::IAFReportExportListing allIAF() {
  intr::IAFReportExportListing l;
  for (bool* f :
       {&l.LifetimePlot, &l.DeltaLifetimePlot, &l.O2Plot, &l.O2AvePlot, &l.OCRPlot, &l.OCRAvePlot,
        &l.OCRAve2Plot, &l.OCRFCPlot, &l.OCRFCAvePlot, &l.OCRFCAve2Plot, &l.ConcPlot, &l.PSRPlot,
        &l.PSRAvePlot, &l.PSRFCPlot, &l.PSRFCAvePlot, &l.OCRAndPSRPlot, &l.OCRAveAndPSRAvePlot,
        &l.OCRFCAndPSRFCPlot, &l.OCRFCAveAndPSRFCAvePlot})
    *f = true;
  return l;
}

// The meta listing has fewer plots: no lifetime, oxygen or concentration plots and no second
// averages.
intr::MAFReportExportListing allMAF() {
  intr::MAFReportExportListing l;
  for (bool* f : {&l.OCRPlot, &l.OCRAvePlot, &l.OCRFCPlot, &l.OCRFCAvePlot, &l.PSRPlot,
                  &l.PSRAvePlot, &l.PSRFCPlot, &l.PSRFCAvePlot, &l.OCRAndPSRPlot,
                  &l.OCRAveAndPSRAvePlot, &l.OCRFCAndPSRFCPlot, &l.OCRFCAveAndPSRFCAvePlot})
    *f = true;
  return l;
}

// A file that fails to open records a failure and gives an empty list, so the caller's comparison
// fails as well instead of reading through an error result.
Cells sheetsOf(const std::string& path) {
  auto rd = xlsx::Reader::Open(path);
  EXPECT_TRUE(rd) << rd.error().text;
  return rd ? rd->SheetNames() : Cells{};
}

// The sheets of the twoGroupExperiment() analyses: which renders carry a
// steady-state table is the renders' business, checked elsewhere.
const Cells kOCRSheets = {"Lifetime",   "DeltaLifetime", "O2",         "O2SS",    "O2Ave",
                          "O2AveSS",    "OCR",           "OCRSS",      "OCRAve",  "OCRAveSS",
                          "OCRAve2",    "OCRAve2SS",     "OCRFC",      "OCRFCSS", "OCRFCAve",
                          "OCRFCAveSS", "OCRFCAve2",     "OCRFCAve2SS"};
// For this experiment the PSR plots carry no steady-state sheets, unlike the OCR plots above.
const Cells kPSRSheets = {"Conc", "PSR", "PSRAve", "PSRFC", "PSRFCAve"};
// Each of the four combined plots gives three sheets in a fixed order: the top panel, the bottom
// panel and the bottom panel's steady-state table, 4 x 3 = 12 names.
const Cells kCombinedSheets = {
    "TopOCRAndPSR",     "BotOCRAndPSR",         "BotOCRAndPSRSS",       "TopOCRAve+PSRAve",
    "BotOCRAve+PSRAve", "BotOCRAve+PSRAveSS",   "TopOCRFC+PSRFC",       "BotOCRFC+PSRFC",
    "BotOCRFC+PSRFCSS", "TopOCRFCAve+PSRFCAve", "BotOCRFCAve+PSRFCAve", "BotOCRFCAve+PSRFCAveSS"};

// Keeps the order of the parts, which matters because the sheet lists are compared in order.
Cells joined(std::initializer_list<Cells> parts) {
  Cells out;
  for (const Cells& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

// A plot gets its sheets when it is listed and its analysis was computed; a combined plot needs
// both analyses. Plots left out for lack of data are no error, and "Info" and "Profile" frame the
// result in each case.
TEST(IAFPlotSheets, ListingAndComputedAnalysesChooseTheSheets) {
  const prof::Experiment p = twoGroupExperiment();
  // Clearing one half of the profile before computing gives experiments with a single analysis,
  // which the table uses to show that the combined sheets drop out too.
  prof::Experiment ocrOnly = p;
  ocrOnly.PSR = prof::PSRAnalysis{};
  prof::Experiment psrOnly = p;
  psrOnly.OCR = prof::OCRAnalysis{};
  const intr::Experiment both = computedExperiment(p), ocr = computedExperiment(ocrOnly),
                         psr = computedExperiment(psrOnly), none;
  intr::IAFReportExportListing ocrAve, combined;
  ocrAve.OCRAvePlot = true;
  combined.OCRAndPSRPlot = true;
  intr::IAFReportExportListing conc;
  conc.ConcPlot = true;

  struct Case {
    const char* name;
    // Held by reference, so the computed experiments above must outlive the table.
    const intr::Experiment& exp;
    intr::IAFReportExportListing listing;
    Cells sheets;
  };
  const Case cases[] = {
      {"nothing listed", both, {}, {"Info", "Profile"}},
      {"nothing computed", none, allIAF(), {"Info", "Profile"}},
      {"OCR computed", ocr, allIAF(), joined({{"Info"}, kOCRSheets, {"Profile"}})},
      {"PSR computed", psr, allIAF(), joined({{"Info"}, kPSRSheets, {"Profile"}})},
      {"everything", both, allIAF(),
       joined({{"Info"}, kOCRSheets, kPSRSheets, kCombinedSheets, {"Profile"}})},
      {"one average", both, ocrAve, {"Info", "OCRAve", "OCRAveSS", "Profile"}},
      {"one combined",
       both,
       combined,
       {"Info", "TopOCRAndPSR", "BotOCRAndPSR", "BotOCRAndPSRSS", "Profile"}},
      {"a PSR plot without PSR", ocr, conc, {"Info", "Profile"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the file name, and "everything.xlsx" is opened again after the
    // loop, so renaming that case breaks the later check.
    const std::string path = dir.file(std::string(c.name) + ".xlsx");
    auto r = calc::ExportIAF(p, c.exp, path, c.listing);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(sheetsOf(path), c.sheets);
  }

  // The IAF's sheets are those of the single-plot export.
  const std::string iaf = dir.file("everything.xlsx"), single = dir.file("o2.xlsx");
  ASSERT_TRUE(calc::ExportO2Plot(single, both));
  auto a = xlsx::Reader::Open(iaf), b = xlsx::Reader::Open(single);
  ASSERT_TRUE(a && b);
  // Compares cell contents between the two exports, so a change to one path that the other does
  // not follow fails here.
  EXPECT_EQ(*a->GetRows("O2"), *b->GetRows("O2"));
  EXPECT_EQ(*a->GetRows("O2SS"), *b->GetRows("O2SS"));
  EXPECT_EQ(a->GetRows("O2")->at(0), (Cells{"O\u2082"}));
}

// The plot fails on its own first, and that error text then forms the tail of the expected export
// error. The test thus pins the added context without repeating the renderer's wording.
TEST(IAFPlotSheets, AFailingPlotEndsTheExportWithItsContext) {
  const prof::Experiment p = twoGroupExperiment();
  intr::Experiment exp = computedExperiment(p);
  exp.OCR.Plots.OCRFCAve2.Axis.XLimits = {500, 0};  // a range without points
  auto own = calc::computeOCRAveLikePlotRender(exp.OCR, exp.OCR.Plots.OCRFCAve2, exp.OCR.OCR, true);
  ASSERT_FALSE(own);

  TempDir dir;
  const std::string path = dir.file("failed.xlsx");
  auto r = calc::ExportIAF(p, exp, path, allIAF());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "compute OCR FC ave 2 plot render: " + own.error().text);
  // The failure must leave no file at the target, not even one with the sheets rendered before it.
  EXPECT_FALSE(std::filesystem::exists(path));

  // Unlisted, the plot is not rendered at all.
  intr::IAFReportExportListing others = allIAF();
  // The experiment still holds the broken limits; with that one flag off, the same export has to
  // succeed.
  others.OCRFCAve2Plot = false;
  ASSERT_TRUE(calc::ExportIAF(p, exp, path, others));
}

TEST(MAFPlotSheets, GroupsNeedPoolsOfTheLastSuccessfulCompute) {
  const prof::MetaAnalysis p = twoExperimentMeta();
  const intr::MetaAnalysis meta = computedMeta(p);
  // Both halves must be available at the start, or the stale case below would prove nothing.
  ASSERT_EQ(meta.Availability, (intr::MetaAvailability{true, true}));

  // A later compute without concentrations succeeds and leaves the PSR pool
  // of the earlier one behind; the availability tells it apart.
  const intr::MetaAnalysis none;
  intr::MetaAnalysis stale = meta;
  stale.Availability.PSR = false;
  // Makes sure that the pool really still holds data, so the missing PSR sheets can only come from
  // the availability flag.
  ASSERT_FALSE(stale.PSR.PSR.empty());

  intr::MAFReportExportListing ocrAve;
  ocrAve.OCRAvePlot = true;
  const Cells ocrSheets = {"MetaOCR",   "MetaOCRSS",   "MetaOCRAve",   "MetaOCRAveSS",
                           "MetaOCRFC", "MetaOCRFCSS", "MetaOCRFCAve", "MetaOCRFCAveSS"};
  const Cells psrSheets = {"MetaPSR", "MetaPSRAve", "MetaPSRFC", "MetaPSRFCAve"};
  const Cells combinedSheets = {
      "TopMetaOCR+PSR",           "BotMetaOCR+PSR",           "BotMetaOCR+PSRSS",
      "TopMetaOCRAve+PSRAve",     "BotMetaOCRAve+PSRAve",     "BotMetaOCRAve+PSRAveSS",
      "TopMetaOCRFC+PSRFC",       "BotMetaOCRFC+PSRFC",       "BotMetaOCRFC+PSRFCSS",
      "TopMetaOCRFCAve+PSRFCAve", "BotMetaOCRFCAve+PSRFCAve", "BotMetaOCRFCAve+PSRFCAveSS"};
  struct Case {
    const char* name;
    const intr::MetaAnalysis& meta;
    intr::MAFReportExportListing listing;
    Cells sheets;
  };
  // The left-over case lists every plot but expects the OCR sheets alone: without PSR availability
  // the combined plots go as well. Before any compute nothing is available, and the export still
  // succeeds with its two fixed sheets.
  const Case cases[] = {
      {"before any compute", none, allMAF(), {"Info", "Profile"}},
      {"nothing listed", meta, {}, {"Info", "Profile"}},
      {"everything", meta, allMAF(),
       joined({{"Info"}, ocrSheets, psrSheets, combinedSheets, {"Profile"}})},
      {"a left-over PSR pool", stale, allMAF(), joined({{"Info"}, ocrSheets, {"Profile"}})},
      {"one average", meta, ocrAve, {"Info", "MetaOCRAve", "MetaOCRAveSS", "Profile"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".xlsx");
    auto r = calc::ExportMAF(p, c.meta, path, c.listing);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(sheetsOf(path), c.sheets);
  }

  // A failing meta render ends the export with its context.
  intr::MetaAnalysis broken = meta;
  broken.OCR.Plots.OCRFCAve.Axis.XLimits = {5000, 0};
  // Number 23 has to select the same average plot whose limits were just broken, because its error
  // text must match the one the export reports.
  auto own = calc::renderMetaPlotForExport(broken, 23);
  ASSERT_FALSE(own);
  auto r = calc::ExportMAF(p, broken, dir.file("broken.xlsx"), allMAF());
  ASSERT_FALSE(r);
  // The export puts the plot's name in front of the renderer's message and passes the rest on
  // unchanged.
  EXPECT_EQ(r.error().text, "compute meta OCR FC Ave plot render: " + own.error().text);
}
