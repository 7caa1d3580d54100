// The "Info" sheets of the analysis files, cell for cell.

#include <gtest/gtest.h>

#include "calc/export.hpp"
#include "platform/xlsx/xlsx.hpp"
#include "support/python.hpp"
#include "support/temp_dir.hpp"

using testing_support::runPython;
using testing_support::TempDir;
using xlsx::Grid;
using Cells = std::vector<std::string>;

namespace {

// Two front test compounds, one back, two replicate groups, eight channels,
// no inflow windows; the purpose wraps into two lines, the note is one line.
prof::Experiment workedExperiment() {
  // Every value set here appears on the sheet that IndividualAnalysisWorkedLayout expects, so a
  // change to one means changing the matching row there, and also the row numbers and column
  // widths if the layout moves.
  prof::Experiment e;
  auto& info = e.Info;
  info.Title = "Worked layout";
  info.Date = "013024";
  // Breaking falls between words: "A purpose long enough that wrapping at fifty-five" is 49
  // characters, and " characters" would bring it to 60, past 55. The rest goes to a row of its own
  // with an empty first cell.
  info.Purpose = "A purpose long enough that wrapping at fifty-five characters gives two lines";
  info.GeneralNote = "One line";
  info.Protocols.Front.Baseline = {"Low glucose", "G3", "90"};
  info.Protocols.Front.Tests = prof::List<prof::Substance>{{"High glucose", "G20", "60"}, {"Oligomycin", "", "40"}};
  info.Protocols.Front.Final = {"KCN", "KCN", "30"};
  // The index counts the whole protocol: 0 is the baseline, 1 to n the tests, n + 1 the final
  // substance. Here 2 is the second test, so the Oligomycin row gets the "TRUE" cell.
  info.Protocols.Front.SteadyStateBasisIndex = 2;
  info.Protocols.Back.Tests = prof::List<prof::Substance>{{"Leucine", "Leu", "60"}};
  info.Protocols.Back.SteadyStateBasisIndex = 2;  // the final substance of a one-test protocol
  // Channels are stored from 0 and shown from 1, so {0, 2} becomes "Ch 1, Ch 3". A group without a
  // name is shown by its position, here "Group 1".
  info.Groups.Replicates = prof::List<prof::Group>{{"", {0, 2}}, {"Donor B", {5, 6, 7}}};
  info.Groups.Unused = {"Spare", {3}};
  info.Groups.PoolNoTissueForBC = true;
  // One entry per channel, in order. The empty string and plain "cells" are here for the blank
  // fallback: channels 7 and 8 get no basis text but keep their flow rate and amount.
  const char* tissues[] = {"tissue", "retina", "eyecup", "100_islets", "100000_cells", "1000000_cells", "", "cells"};
  // Flow rate and amount differ in every channel so that a swapped row or column shows up: i = 2
  // gives "0.2", eyecup and "3", the row of "Ch 3".
  for (int i = 0; i < 8; ++i) info.Channels.push_back({"0." + std::to_string(i), tissues[i], std::to_string(i + 1)});
  e.OCR.LifetimeFileName = "life.csv";
  e.OCR.KCN = {150, 162};
  e.OCR.O2ComputationMethod = "stern_vollmer";
  e.OCR.SternVollmerParameters = {{"1.5", "2.5"}, {"3.5", "4.5"}};
  e.PSR.ConcFileName = "conc.csv";
  // The first window belongs to the front channels and the second to the back ones, the same order
  // as in KCN and the Stern-Vollmer parameters above.
  e.PSR.SteadyStateWindows = {prof::Window{"", "10", "20"}, prof::Window{"", "30", "40"}};
  return e;
}

// Reads the sheet back with the project's own reader. Cells come back as text whatever their type,
// so a count is "2" and a flag "TRUE"; cell types need a separate look with openpyxl.
Grid infoRows(const std::string& path) {
  auto rd = xlsx::Reader::Open(path);
  EXPECT_TRUE(rd);
  return rd->GetRows("Info").value();
}

}  // namespace

// Exports the worked experiment and checks it twice: first the text of every cell through
// infoRows, then fonts, cell types and column widths through openpyxl, which the text grid does
// not show.
TEST(InfoSheet, IndividualAnalysisWorkedLayout) {
  TempDir dir;
  const std::string path = dir.file("iaf.xlsx");
  ASSERT_TRUE(calc::ExportIAF(workedExperiment(), intr::Experiment{}, path, {}));
  const Grid rows = infoRows(path);
  // Row lengths matter as well as texts. A fifth cell exists only in the protocol row that is the
  // fractional basis, while unset substances still fill their four cells with empty strings.
  const Grid expected = {
      {"Software Information"},
      {"Software", "Quorvane Data Processor 2.37.0-beta - Velnor Sciences"},
      {"Release Date", "January 30, 2024"},
      {"IAF Version", "0.13"},
      {},
      {"General Information"},
      {"Title", "Worked layout"},
      {"Date (MMDDYY)", "013024"},
      {"Purpose", "A purpose long enough that wrapping at fifty-five"},
      {"", "characters gives two lines"},
      {"General Note", "One line"},
      {},
      {"Test Compound Injection Protocol"},
      {"Front (1-4)", "Number of Test Compounds", "2"},
      {"", "Name", "Label", "Duration (min)", "Fractional Basis"},
      {"Baseline", "Low glucose", "G3", "90"},
      {"1", "High glucose", "G20", "60"},
      {"2", "Oligomycin", "", "40", "TRUE"},
      {"Final", "KCN", "KCN", "30"},
      {},
      {"Back (5-8)", "Number of Test Compounds", "1"},
      {"", "Name", "Label", "Duration (min)", "Fractional Basis"},
      {"Baseline", "", "", ""},
      {"1", "Leucine", "Leu", "60"},
      {"Final", "", "", "", "TRUE"},
      {},
      {"Replicate Groups"},
      {"Number of Replicate Groups", "2"},
      {"Group 1", "Ch 1, Ch 3"},
      {"Donor B", "Ch 6, Ch 7, Ch 8"},
      {"No-Tissue", ""},
      {"Spare", "Ch 4"},
      {"Pool No-Tissue Channels (from both sides)", "TRUE"},
      {},
      {"Channel Information"},
      {"", "Flow Rate (\u03bcL/min)", "Basis of Normalization", "Tissue (or Cell) Amount"},
      {"Ch 1", "0.0", "mg of tissue in units of nmol/min/mg tissue", "1"},
      {"Ch 2", "0.1", "Number of retina in units of nmol/min/retina", "2"},
      {"Ch 3", "0.2", "Number of eyecup in units of nmol/min/eyecup", "3"},
      {"Ch 4", "0.3", "Number of islets in units of ng/min/100 islets", "4"},
      {"Ch 5", "0.4", "Number of cells in units of nmol/min/10^5 cells", "5"},
      {"Ch 6", "0.5", "Number of cells in units of nmol/min/10^6 cells", "6"},
      {"Ch 7", "0.6", "", "7"},
      {"Ch 8", "0.7", "", "8"},
      {},
      {"Upload Lifetime CSV"},
      {"Lifetime CSV File Name", "life.csv"},
      {},
      {"Determination of Reference Time Point"},
      {"KCN Response Time 1-4", "150"},
      {"KCN Response Time 5-8", "162"},
      {},
      {"Determination of Inflow Windows (KCN) (optional)"},
      {"", "Start (inclusive)", "End (inclusive)"},
      {},
      {"O2 Computation Method"},
      {"Assume Constant Inflow", "FALSE"},
      {"O2 Computation Method", "Stern-Vollmer (usable for 0%-21% O2 inflow)"},
      {},
      {"Stern-Vollmer Parameters", "k1", "kq"},
      {"Front (1-4)", "1.5", "2.5"},
      {"Back (5-8)", "3.5", "4.5"},
      {},
      {"Upload Concentration CSV"},
      {"Concentration CSV File Name", "conc.csv"},
      {},
      {"Determination of the Range that defines the Fractional Basis"},
      {"", "Start (inclusive)", "End (inclusive)"},
      {"Front (1-4)", "10", "20"},
      {"Back (5-8)", "30", "40"},
  };
  // A wrong row count stops the test here, which keeps expected[i] below within its 70 rows.
  ASSERT_EQ(rows.size(), 70u);
  // Comparing row by row names the first differing row by its number in the spreadsheet, counted
  // from 1.
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << "row " << i + 1;

  // Headings are bold and nothing else is; counts and KCN times are numbers,
  // flags booleans, the typed settings texts as stored; columns fit their
  // widest text, headings included.
  auto r = runPython(dir, R"PY(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1])["Info"]
print([c.row for c in ws["A"] if c.font.b])
print([c.row for row in ws.iter_rows() for c in row if c.font.b and c.column > 1])
print([type(ws[ref].value).__name__ for ref in ("C14", "B28", "B50", "E18", "B33", "D16", "B37")])
print([ws.column_dimensions[c].width for c in "ABCDE"])
)PY", {path});
  // The bold rows are the section headings; row 60, "Stern-Vollmer Parameters", shares its row
  // with column titles and is not bold. Each width is the longest text plus 2: "Fractional Basis"
  // in column E has 16 characters, giving 18.0.
  EXPECT_EQ(r.out,
            "[1, 6, 13, 27, 35, 46, 49, 53, 56, 64, 67]\n"
            "[]\n"
            "['int', 'int', 'int', 'bool', 'bool', 'str', 'str']\n"
            "[62.0, 55.0, 49.0, 25.0, 18.0]\n");
}

// Default-constructed input must still give a complete form. Indices here count from 0, so rows[8]
// is spreadsheet row 9.
TEST(InfoSheet, EmptyExperimentStillWritesEveryLabel) {
  TempDir dir;
  const std::string path = dir.file("empty.xlsx");
  ASSERT_TRUE(calc::ExportIAF(prof::Experiment{}, intr::Experiment{}, path, {}));
  const Grid rows = infoRows(path);
  // An empty purpose takes one row, not none. From the general note on, rows therefore sit one
  // higher than in the worked layout, where the purpose fills two.
  EXPECT_EQ(rows[8], (Cells{"Purpose", ""}));
  EXPECT_EQ(rows[9], (Cells{"General Note", ""}));
  EXPECT_EQ(rows[12], (Cells{"Front (1-4)", "Number of Test Compounds", "0"}));
  EXPECT_EQ(rows[14], (Cells{"Baseline", "", "", "", "TRUE"}));  // basis index 0 marks the baseline
  // With no test compounds the final substance follows the baseline directly.
  EXPECT_EQ(rows[15], (Cells{"Final", "", "", ""}));
  // Without channels the channel block still takes the row below its header.
  EXPECT_EQ(rows[28], (Cells{"Channel Information"}));
  EXPECT_EQ(rows[29][1], "Flow Rate (\u03bcL/min)");
  // The first empty row stands for the absent channels, the second is the usual gap before the
  // next section.
  EXPECT_TRUE(rows[30].empty());
  EXPECT_TRUE(rows[31].empty());
  EXPECT_EQ(rows[32], (Cells{"Upload Lifetime CSV"}));
}

// Same approach for the meta analysis file: the whole Info grid first, then sheet names, file
// description and bold rows through openpyxl.
TEST(InfoSheet, MetaAnalysisLayout) {
  TempDir dir;
  prof::MetaAnalysis meta;
  // The file name is stored before the label, but the sheet shows the label first.
  meta.Info.Experiments = prof::List<prof::MetaExperiment>{{"run 1.xlsx", "Donor A", {}}, {"run 2.json", "", {}}};
  // Each inner list holds the channels taken from the experiment at that position. {{0, 1}, {},
  // {7}} gives three rows, the middle one with an empty channel cell, and the third is labelled
  // "Experiment 3" although two experiments are listed.
  meta.Info.Replicates = prof::List<prof::MetaReplicate>{{"", {{0, 1}, {}, {7}}}, {"Empty", {}}, {"Last", {{2}}}};
  const std::string path = dir.file("maf.xlsx");
  ASSERT_TRUE(calc::ExportMAF(meta, intr::MetaAnalysis{}, path, {}));
  const Grid expected = {
      {"Software Information"},
      {"Software", "Quorvane Data Processor 2.37.0-beta - Velnor Sciences"},
      {"Release Date", "January 30, 2024"},
      {"MAF Version", "0.13"},
      {},
      {"General Note", ""},
      {},
      {"Upload Individual Experiment Analyses"},
      {"", "Label", "File Name"},
      {"Experiment 1", "Donor A", "run 1.xlsx"},
      {"Experiment 2", "", "run 2.json"},
      {},
      {"Replicate Groups"},
      {"Number of Replicate Groups", "3"},
      {"Group 1"},
      {"Experiment 1", "Ch 1, Ch 2"},
      {"Experiment 2", ""},
      {"Experiment 3", "Ch 8"},
      {"Empty"},
      {},  // a group without experiments leaves one empty row
      {"Last"},
      {"Experiment 1", "Ch 3"},
  };
  EXPECT_EQ(infoRows(path), expected);
  auto r = runPython(dir, R"PY(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(wb.sheetnames, wb.properties.description, [c.row for c in wb["Info"]["A"] if c.font.b])
)PY", {path});
  // Group names such as "Group 1" in row 15 stand alone in their row like headings do, yet are not
  // bold.
  EXPECT_EQ(r.out, "['Info', 'Profile'] Meta Analysis File [1, 8, 13]\n");
}
