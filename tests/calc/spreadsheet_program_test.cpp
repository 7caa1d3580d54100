// Every kind of workbook the engine writes, opened by a real spreadsheet
// program: headless LibreOffice (Debian's libreoffice-calc-nogui, installed
// by tools/setup.sh) converts each one, and the converted copy must hold the
// same sheets, texts, flags and bold rows, and the same numbers to the 15
// significant digits a spreadsheet keeps. The engine's own copy is also read
// by openpyxl, which must find the first sheet active.

#include <gtest/gtest.h>
#include <unistd.h>

#include "calc/export.hpp"
#include "calc/export_plot.hpp"
#include "support/computed_experiment.hpp"
#include "support/python.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::TempDir;

// Takes the output directory and then the workbooks, and prints one summary line per workbook,
// followed by up to ten problems. LibreOffice gets a profile of its own in that directory, so a
// user's settings or a running instance do not interfere. A failed or overlong conversion raises
// an exception and ends the script with a non-zero status. Flags are compared before numbers
// because Python counts True as an integer. Cells are walked in the engine's copy, so a value
// found only in the converted copy is not reported. Large cell counts are printed as a bare
// "cells>1000", which keeps the expected text steady.
constexpr const char* kCompare = R"PY(
import math, os, subprocess, sys, openpyxl
out, files = sys.argv[1], sys.argv[2:]
profile = "file://" + os.path.join(out, "profile")
subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--convert-to",
                "xlsx:Calc MS Excel 2007 XML", "--outdir", os.path.join(out, "converted")] + files,
               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240)

# The spreadsheet program stores a flag as a formula with its value.
FLAGS = {"=TRUE()": True, "=FALSE()": False}

def same(a, b):
    if a in (None, "") and b in (None, ""):
        return True
    if isinstance(a, bool):
        return FLAGS.get(b, b) is a
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        # 15 significant digits: at most one unit of the 15th digit apart
        # (the program rounds a tie in the 16th digit its own way).
        return math.isclose(a, b, rel_tol=1e-14, abs_tol=1e-300)
    return a == b

for f in files:
    ours = openpyxl.load_workbook(f)
    theirs = openpyxl.load_workbook(os.path.join(out, "converted", os.path.basename(f)))
    problems = []
    if ours.sheetnames != theirs.sheetnames:
        problems.append("sheets %s against %s" % (ours.sheetnames, theirs.sheetnames))
    cells = 0
    for name in ours.sheetnames:
        if name not in theirs.sheetnames:
            continue
        a, b = ours[name], theirs[name]
        for row in a.iter_rows():
            for c in row:
                if c.value is None:
                    continue
                cells += 1
                d = b.cell(row=c.row, column=c.column)
                if not same(c.value, d.value):
                    problems.append("%s!%s %r against %r" % (name, c.coordinate, c.value, d.value))
                elif bool(c.font.b) != bool(d.font.b):
                    problems.append("%s!%s bold %s against %s" % (name, c.coordinate, c.font.b, d.font.b))
    print(os.path.basename(f), "active", ours.active.title, "sheets", len(ours.sheetnames),
          "cells>1000" if cells > 1000 else "cells %d" % cells, "problems", len(problems))
    for p in problems[:10]:
        print("  ", p)
)PY";

// Looks in two fixed directories for an executable file. The script starts soffice by its bare
// name, so the directory that holds it must also be on the PATH.
bool haveSpreadsheetProgram() {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/"})
    if (access((std::string(dir) + "soffice").c_str(), X_OK) == 0) return true;
  return false;
}

}  // namespace

TEST(SpreadsheetProgram, OpensEveryKindOfWorkbookTheEngineWrites) {
  // Comes first, so that a machine without the program skips the test before anything is computed
  // or written.
  if (!haveSpreadsheetProgram())
    GTEST_SKIP() << "soffice not found: tools/setup.sh installs libreoffice-calc-nogui";
  TempDir dir;
  const prof::Experiment p = testing_support::twoGroupExperiment();
  // Computed from the same p that is exported beside it below, so that inputs and results in the
  // workbook belong together.
  const intr::Experiment e = testing_support::computedExperiment(p);
  const prof::MetaAnalysis m = testing_support::twoExperimentMeta();
  const intr::MetaAnalysis mi = testing_support::computedMeta(m);

  intr::IAFReportExportListing iaf;
  // Switches on every plot named here. A plot flag added to the listing must be added here too, or
  // it keeps its default and its sheet may go untested; the sheet count expected below then
  // changes as well.
  for (bool* b : {&iaf.LifetimePlot, &iaf.DeltaLifetimePlot, &iaf.O2Plot, &iaf.O2AvePlot, &iaf.OCRPlot,
                  &iaf.OCRAvePlot, &iaf.OCRAve2Plot, &iaf.OCRFCPlot, &iaf.OCRFCAvePlot, &iaf.OCRFCAve2Plot,
                  &iaf.ConcPlot, &iaf.PSRPlot, &iaf.PSRAvePlot, &iaf.PSRFCPlot, &iaf.PSRFCAvePlot, &iaf.OCRAndPSRPlot,
                  &iaf.OCRAveAndPSRAvePlot, &iaf.OCRFCAndPSRFCPlot, &iaf.OCRFCAveAndPSRFCAvePlot})
    *b = true;
  intr::MAFReportExportListing maf;
  for (bool* b : {&maf.OCRPlot, &maf.OCRAvePlot, &maf.OCRFCPlot, &maf.OCRFCAvePlot, &maf.PSRPlot, &maf.PSRAvePlot,
                  &maf.PSRFCPlot, &maf.PSRFCAvePlot, &maf.OCRAndPSRPlot, &maf.OCRAveAndPSRAvePlot,
                  &maf.OCRFCAndPSRFCPlot, &maf.OCRFCAveAndPSRFCAvePlot})
    *b = true;

  // The base names must differ: the script puts all converted copies in one directory and finds
  // them again by base name.
  const std::string iafPath = dir.file("experiment.xlsx"), mafPath = dir.file("meta.xlsx"),
                    plotPath = dir.file("plot.xlsx"), metaPlotPath = dir.file("meta-plot.xlsx");
  auto r1 = calc::ExportIAF(p, e, iafPath, iaf);
  // Stops at the first failed export and shows its message, since the script could not load a
  // missing workbook.
  ASSERT_TRUE(r1) << r1.error().text;
  auto r2 = calc::ExportMAF(m, mi, mafPath, maf);
  ASSERT_TRUE(r2) << r2.error().text;
  // The single-plot exports write workbooks of their own, apart from the full reports, so they are
  // converted and compared too.
  auto r3 = calc::ExportOCRAveAndPSRAvePlot(plotPath, e);
  ASSERT_TRUE(r3) << r3.error().text;
  auto r4 = calc::ExportMetaOCRFCAvePlot(metaPlotPath, mi);
  ASSERT_TRUE(r4) << r4.error().text;

  // The order of the files here is the order of the lines in the expected output.
  auto r = testing_support::runPython(dir, kCompare, {dir.path().string(), iafPath, mafPath, plotPath, metaPlotPath});
  // Checked before the text, so that a script that broke off shows its output instead of a long
  // mismatch.
  ASSERT_EQ(r.status, 0) << r.out;
  // Cells that read "NA" stay empty, among them the tests that would compare
  // rounding noise (the KCN rows, the fractional changes' basis rows).
  EXPECT_EQ(r.out,
            "experiment.xlsx active Info sheets 37 cells>1000 problems 0\n"
            "meta.xlsx active Info sheets 26 cells>1000 problems 0\n"
            "plot.xlsx active TopOCRAve+PSRAve sheets 3 cells 360 problems 0\n"
            "meta-plot.xlsx active MetaOCRFCAve sheets 2 cells 323 problems 0\n");
}
