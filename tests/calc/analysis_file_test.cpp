/*
 * Tests saving and loading of analysis files in their two forms: a bare JSON envelope, or a
 * workbook that carries the same envelope as text pieces in its "Profile" sheet. The path's
 * extension picks the form. Round trips compare whole records, and an outside Python reader
 * confirms the workbook layout. The failure tests start from a filled record or an existing file
 * and then check what a failed load or save left behind. An envelope is checked first, then some
 * fields are reset, then its data is decoded onto the record, so the point of failure decides what
 * has changed.
 */
#include "calc/analysis_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>

#include "calc/export.hpp"
#include "platform/json/encode.hpp"
#include "platform/xlsx/xlsx.hpp"
#include "support/python.hpp"
#include "support/sample_profile.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"

using testing_support::readFile;
using testing_support::runPython;
using testing_support::sampleExperiment;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// Joins the parts without escaping. The data goes in as raw JSON, so a caller can pass null, or
// close the data object early and append a further top-level key.
std::string envelope(std::string_view type, std::string_view version, std::string_view data) {
  return std::string(R"({"type":")") + std::string(type) + R"(","version":")" + std::string(version) +
         R"(","description":"d","software":"s","data":)" + std::string(data) + "}";
}

// Passes an empty computed experiment and an empty plot listing, so the workbook holds just "Info"
// and "Profile" and the tests depend on the saved record alone.
common::Result<> exportIAF(const prof::Experiment& e, const std::string& path) {
  return calc::ExportIAF(e, intr::Experiment{}, path, {});
}

// A workbook whose "Profile" sheet holds the given cells down column A.
std::string workbookWithProfile(const std::vector<std::string>& cells, const char* sheet = "Profile") {
  xlsx::Workbook wb;
  EXPECT_TRUE(wb.NewSheet(sheet));
  for (std::size_t i = 0; i < cells.size(); ++i)
    EXPECT_TRUE(wb.SetCellValue(sheet, "A" + std::to_string(i + 1), xlsx::Value(cells[i])));
  return wb.WriteToBuffer().value();
}

}  // namespace

// A cell takes at most 5000 bytes, and a cut that would split a UTF-8 character moves back to its
// start. With 4998 letters before a three-byte character, that character covers offsets 4998 to
// 5000 and crosses the limit, so the first piece has 4998 bytes and the second 3 + 4 = 7.
TEST(ProfileSheet, CutsAt5000BytesBetweenWholeCharacters) {
  const std::string sub = "\u2082";  // three bytes
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::size_t> pieces;
  };
  const Case cases[] = {
      {"12000 ASCII bytes", std::string(12000, 'j'), {5000, 5000, 2000}},
      {"exactly 5000", std::string(5000, 'j'), {5000}},
      {"5001", std::string(5001, 'j'), {5000, 1}},
      {"byte 5000 is the second of a character", std::string(4998, 'j') + sub + "tail", {4998, 7}},
      {"byte 5000 is the third of a character", std::string(4999, 'j') + sub + "tail", {4999, 7}},
      {"empty", "", {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    xlsx::Workbook wb;
    ASSERT_TRUE(calc::addProfileSheet(wb, c.text)) << c.name;
    auto rows = wb.GetRows("Profile").value();
    // The empty text expects zero rows, yet the sheet itself must exist, since reading its rows
    // has to succeed.
    ASSERT_EQ(rows.size(), c.pieces.size()) << c.name;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // One piece per row, in a single column; the loader depends on this layout to join the
      // pieces in order.
      ASSERT_EQ(rows[i].size(), 1u) << c.name;
      EXPECT_EQ(rows[i][0].size(), c.pieces[i]) << c.name << " piece " << i;
    }
    const std::string path = dir.file("p.xlsx");
    ASSERT_TRUE(wb.SaveAs(path));
    // Loading must join the pieces without a separator; an added or lost byte at a cut would show
    // here.
    EXPECT_EQ(calc::extractProfileFromXLSX(path).value(), c.text) << c.name;
  }
}

// The rule is case-sensitive and looks at the end of the whole path: "a.JSON" does not count, and
// a folder named "dir.json" does not make its files JSON. A path that fails the rule is handled as
// a workbook.
TEST(AnalysisFile, JSONExtensionRule) {
  const std::pair<const char*, bool> cases[] = {
      {"a.json", true},       {"/x/y/a.json", true}, {"C:\\data\\a.json", true}, {".json", true},
      {"a.JSON", false},      {"a.Json", false},     {"a.json.xlsx", false},     {"dir.json/file", false},
      {"dir.json\\file", false}, {"a.jsonx", false}, {"a", false},               {"", false},
  };
  for (const auto& [path, json] : cases) EXPECT_EQ(calc::hasJSONExtension(path), json) << path;
}

TEST(AnalysisFile, IAFRoundTripsInBothForms) {
  TempDir dir;
  const prof::Experiment exp = sampleExperiment();
  const std::string text = calc::assembleIAF(exp).value();
  // Pins the start of the envelope byte for byte, which fixes the key order and the version as
  // well as the texts.
  EXPECT_TRUE(text.starts_with(
      R"({"type":"Individual Analysis File","version":"0.13","description":"Individual Analysis File (IAF) stores user inputs and experimental information for an experiment.","software":"Quorvane Data Processor 2.37.0-beta","data":{"info":{"title":"Islet OCR, glucose and KCN")"));
  EXPECT_NE(text.find(R"("colors":["#ff0000","\u003c\u0026\u003e"])"), std::string::npos);
  // Missing values and missing channels are both written as null, one inside a row and one in
  // place of a row.
  EXPECT_NE(text.find(R"("conc":[[1.5,null,2.5],null])"), std::string::npos);
  // Covers the number format at its edges: exponents for very small and very large values, and
  // enough digits for one third to read back unchanged.
  EXPECT_NE(text.find(R"("lifetime":[[25.5,25.25,1e-7],null,[0.3333333333333333,-2.5,1e+21]])"), std::string::npos);

  for (const char* name : {"exp.xlsx", "exp.json"}) {
    const std::string path = dir.file(name);
    auto saved = exportIAF(exp, path);
    ASSERT_TRUE(saved) << saved.error().text;
    prof::Experiment back;
    // Starts from a different title, so the equality below also shows that loading replaces a
    // value already present.
    back.Info.Title = "something else";
    auto loaded = calc::LoadIAF(path, back);
    ASSERT_TRUE(loaded) << name << ": " << loaded.error().text;
    EXPECT_EQ(back, exp) << name;
  }
  EXPECT_EQ(readFile(dir.file("exp.json")), text);  // the JSON form is the envelope, nothing else

  // An independent reader finds the envelope in "Profile", after "Info".
  const char* script = R"PY(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(wb.sheetnames)
p = wb.properties
print(p.creator, "|", p.lastModifiedBy, "|", p.description, "|", p.created == p.modified)
ws = wb["Profile"]
cells = [c.value for c in ws["A"]]
assert all(isinstance(c, str) for c in cells)
assert ws.max_column == 1
sys.stdout.write("".join(cells))
)PY";
  // openpyxl reads the file independently of the project's own reader, so an error shared by
  // writer and reader cannot hide. The script prints the sheet order and the properties, then
  // column A joined together, which must equal the JSON text exactly.
  auto r = runPython(dir, script, {dir.file("exp.xlsx")});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "['Info', 'Profile']\nQuorvane Data Processor 2.37.0-beta | Quorvane Data Processor 2.37.0-beta | "
                   "Individual Analysis File | True\n" + text);
}

TEST(AnalysisFile, MAFRoundTripsInBothForms) {
  TempDir dir;
  prof::MetaAnalysis meta;
  meta.Info.GeneralNote = "pooled";
  // The second experiment is a default record with an empty name, so the round trip also covers
  // empty values next to filled ones.
  meta.Info.Experiments = prof::List<prof::MetaExperiment>{prof::MetaExperiment{"a.xlsx", "E one", sampleExperiment()},
                           prof::MetaExperiment{"b.json", "", prof::Experiment{}}};
  // The empty second list must survive as an empty list in its place, because the comparison
  // covers the whole record.
  meta.Info.Replicates = prof::List<prof::MetaReplicate>{prof::MetaReplicate{"G", {{1, 2}, {}}}};
  meta.OCR.UIConfigs.ShowOCRAvePts = true;
  meta.OCR.Plots.OCRAve.BarPlot.BarValueLocation = "top";
  for (const char* name : {"meta.xlsx", "meta.json"}) {
    const std::string path = dir.file(name);
    auto saved = calc::ExportMAF(meta, intr::MetaAnalysis{}, path, {});
    ASSERT_TRUE(saved) << saved.error().text;
    prof::MetaAnalysis back;
    auto loaded = calc::LoadMetaAnalysisFromFile(path, back);
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_EQ(back, meta) << name;
  }
  xlsx::Reader rd = xlsx::Reader::Open(dir.file("meta.xlsx")).value();
  EXPECT_EQ(rd.SheetNames(), (std::vector<std::string>{"Info", "Profile"}));
}

// Type and version are checked before the record is touched, so a rejected envelope must leave it
// exactly as it was.
TEST(AnalysisFile, EnvelopeChecksLeaveTheRecordAlone) {
  struct Case {
    const char* name;
    std::string text;
    std::string err;  // empty: loads
  };
  // Versions need exactly two parts. Of the versions tried, 0.0 and 0.9 load under the current
  // 0.13, while 0.14 and 1.0 are refused as incompatible and 0.13.1 fails on its format.
  const Case iaf[] = {
      {"version 0.9", envelope("Individual Analysis File", "0.9", "{}"), ""},
      {"version 0.0", envelope("Individual Analysis File", "0.0", "{}"), ""},
      {"version 0.13.1", envelope("Individual Analysis File", "0.13.1", "{}"),
       "check two-part semantic version: invalid version format: \"0.13.1\""},
      {"version 0.14", envelope("Individual Analysis File", "0.14", "{}"),
       "check two-part semantic version: incompatible version: \"0.14\""},
      {"version 1.0", envelope("Individual Analysis File", "1.0", "{}"),
       "check two-part semantic version: incompatible version: \"1.0\""},
      {"a meta analysis file", envelope("Meta Analysis File", "0.13", "{}"),
       "format type (\"Meta Analysis File\") \u2260 \"Individual Analysis File\""},
      {"no envelope", "[1,2]", "unmarshal JSON: "},
      {"not JSON", "{\"type\": ", "unmarshal JSON: "},
  };
  for (const Case& c : iaf) {
    prof::Experiment exp = sampleExperiment();
    auto r = calc::loadExperiment(exp, c.text);
    if (c.err.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().text;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    // Compares the start only, because the JSON cases list just the prefix and the parser's own
    // detail follows it.
    EXPECT_TRUE(r.error().text.starts_with(c.err)) << c.name << ": " << r.error().text;
    EXPECT_EQ(exp, sampleExperiment()) << c.name;
  }

  // The meta loader words its errors differently from the one above, for instance "two part"
  // without a hyphen, and here the whole text is compared. Sharing the messages between the
  // loaders would break one of the tables.
  const Case maf[] = {
      {"an individual analysis file", envelope("Individual Analysis File", "0.13", "{}"),
       "unexpected format type: Individual Analysis File"},
      {"version 2.1", envelope("Meta Analysis File", "2.1", "{}"),
       "check two part semantic version: incompatible version: \"2.1\""},
      {"version 0.12", envelope("Meta Analysis File", "0.12", "null"), ""},
  };
  for (const Case& c : maf) {
    prof::MetaAnalysis meta;
    meta.Info.GeneralNote = "kept";
    auto r = calc::loadMetaAnalysis(meta, c.text);
    if (c.err.empty()) {
      EXPECT_TRUE(r) << c.name;
      // The accepted case has null data, so the note can only have been cleared by the reset that
      // runs before decoding.
      EXPECT_EQ(meta.Info.GeneralNote, "") << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text, c.err) << c.name;
    EXPECT_EQ(meta.Info.GeneralNote, "kept") << c.name;
  }
}

// Loading is not a fresh construction: chosen fields are reset, then the keys present are decoded
// over the record. A field that is neither reset nor in the file keeps what the caller had.
TEST(AnalysisFile, LoadResetsThenDecodesOntoTheRecord) {
  prof::Experiment exp = sampleExperiment();
  // These two settings differ from a plain record on purpose, so the checks after the load can
  // tell a kept value from a reset one.
  exp.OCR.Plots.O2Ave.BarPlot.BarValueLocation = "bottom";
  exp.OCR.Plots.OCRFCAve2.CustomAvePtsOptional = prof::CustomAvePts{};
  // An old file without the newer keys; unknown keys are ignored.
  ASSERT_TRUE(calc::loadExperiment(
      exp, envelope("Individual Analysis File", "0.9",
                    R"({"info":{"title":"Old file"},"psr":{"times":[5]},"from_the_future":1}, "extra": true)")));
  EXPECT_EQ(exp.Info.Title, "Old file");
  EXPECT_EQ(exp.Info.GeneralNote, "");
  EXPECT_EQ(exp.Info.Purpose, sampleExperiment().Info.Purpose);  // absent keys keep their values
  // The visibilities must end up null rather than keep the sample's state, as the old file has no
  // key for them.
  EXPECT_TRUE(exp.OCR.LifetimeVisibilities.isNull());
  const prof::BarPlot& bar = exp.OCR.Plots.O2Ave.BarPlot;
  // The bar location set above is still expected after the load, next to the label and the other
  // settings of this plot.
  EXPECT_EQ(bar, (prof::BarPlot{"O\u2082 SS, nmol/mL", true, "bottom", "", false, true, "20"}));
  EXPECT_EQ(exp.OCR.Plots.OCRAve.BarPlot.YLabel, "OCR SS");
  EXPECT_EQ(exp.OCR.Plots.OCRFCAve2.BarPlot.YLabel, "OCR Fractional Change SS");
  EXPECT_FALSE(exp.OCR.Plots.OCRAve.CustomAvePtsOptional);
  // Custom points set before the load must be gone, although the file says nothing about them.
  EXPECT_FALSE(exp.OCR.Plots.OCRFCAve2.CustomAvePtsOptional);
  EXPECT_EQ(exp.OCR.UIConfigs, prof::OCRUIConfigs{});
  EXPECT_EQ(exp.PSR.MissingDataHandlingMethod, "interpolate_using_slope");
  EXPECT_EQ(exp.PSR.ConcTimes, (prof::List<int64_t>{5}));

  // "data": null applies the resets only.
  prof::Experiment nulled = sampleExperiment();
  ASSERT_TRUE(calc::loadExperiment(nulled, envelope("Individual Analysis File", "0.13", "null")));
  EXPECT_EQ(nulled.Info.GeneralNote, "");
  EXPECT_EQ(nulled.Info.Title, sampleExperiment().Info.Title);

  // A value of the wrong type fails after the rest was decoded; the resets
  // and the decoded fields stay.
  prof::Experiment typed = sampleExperiment();
  // The title has the wrong type, but the date after it is still decoded. Unlike a rejected
  // envelope, this failure leaves a partly changed record, so a caller that needs the old one must
  // load into a copy.
  auto r = calc::loadExperiment(typed, envelope("Individual Analysis File", "0.13",
                                                R"({"info":{"title":5,"date":"010203"}})"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("unmarshal JSON: ")) << r.error().text;
  EXPECT_EQ(typed.Info.Date, "010203");
  EXPECT_EQ(typed.Info.GeneralNote, "");
}

TEST(AnalysisFile, BadFilesGetClearErrorsAndChangeNothing) {
  TempDir dir;
  // Two cells that join to JSON broken off inside a string: the sheet reads well and the failure
  // comes from the parser.
  const std::string notJSONProfile = workbookWithProfile({"{\"type\":\"Individual", " Analysis File\",\"vers"});
  std::string bomb = testing_support::makeZip(
      testing_support::minimalWorkbookParts("Profile", testing_support::sheetXmlWithData("")));
  // The forged size, 0xFFFFFFF0 or 4294967280 bytes, lies above the 1073741824-byte limit for one
  // part, so the reader must refuse the part.
  testing_support::forgeUncompressedSize(bomb, "xl/worksheets/sheet1.xml", 0xFFFFFFF0u);
  // The part declares an external entity. The parser must reject the document type declaration
  // itself, before any entity could be resolved.
  const std::string doctype = testing_support::makeZip(testing_support::minimalWorkbookParts(
      "Profile", R"(<?xml version="1.0"?><!DOCTYPE w [<!ENTITY e SYSTEM "file:///etc/passwd">]><worksheet/>)"));
  xlsx::Workbook good;
  const std::string goodJSON = calc::assembleIAF(sampleExperiment()).value();
  ASSERT_TRUE(calc::addProfileSheet(good, goodJSON));
  const std::string goodBytes = good.WriteToBuffer().value();

  struct Case {
    const char* name;
    std::string file;     // written to the path unless empty
    std::string path;
    std::string err;      // the whole text, or its start when it ends in "..."
  };
  // The cut workbook loses its last 100 bytes, and with them the zip end record, so it no longer
  // opens as an archive. The last case shows that the extension decides the form, not the content:
  // workbook bytes under a .json name go to the JSON parser.
  const Case cases[] = {
      {"empty path", "", "", "extract profile from XLSX: failed to open XLSX file: open : No such file"},
      {"missing workbook", "", dir.file("none.xlsx"),
       "extract profile from XLSX: failed to open XLSX file: open " + dir.file("none.xlsx") + ": No such file"},
      {"missing JSON file", "", dir.file("none.json"),
       "read file: open " + dir.file("none.json") + ": No such file or directory"},
      {"not a workbook", "plain text", dir.file("text.xlsx"),
       "extract profile from XLSX: failed to open XLSX file: open " + dir.file("text.xlsx") + ": Not a zip archive"},
      {"truncated workbook", goodBytes.substr(0, goodBytes.size() - 100), dir.file("cut.xlsx"),
       "extract profile from XLSX: failed to open XLSX file: open " + dir.file("cut.xlsx") + ": Not a zip archive"},
      {"no Profile sheet", workbookWithProfile({"x"}, "Other"), dir.file("other.xlsx"),
       "extract profile from XLSX: get rows from worksheet 'Profile': sheet \"Profile\" does not exist"},
      {"Profile of invalid JSON", notJSONProfile, dir.file("badjson.xlsx"), "unmarshal JSON: ..."},
      {"zip bomb", bomb, dir.file("bomb.xlsx"),
       "extract profile from XLSX: get rows from worksheet 'Profile': zip entry \"xl/worksheets/sheet1.xml\" "
       "inflates to more than 1073741824 bytes, the limit for one workbook part"},
      {"entity declarations", doctype, dir.file("doctype.xlsx"),
       "extract profile from XLSX: get rows from worksheet 'Profile': parse xl/worksheets/sheet1.xml: document "
       "type declarations are not allowed"},
      {"JSON form holding a workbook", goodBytes, dir.file("wb.json"), "unmarshal JSON: ..."},
  };
  for (const Case& c : cases) {
    // The cases with empty content are those whose path must not exist.
    if (!c.file.empty()) writeFile(c.path, c.file);
    prof::Experiment exp = sampleExperiment();
    auto r = calc::LoadIAF(c.path, exp);
    ASSERT_FALSE(r) << c.name;
    if (c.err.ends_with("..."))
      EXPECT_TRUE(r.error().text.starts_with(c.err.substr(0, c.err.size() - 3))) << c.name << ": " << r.error().text;
    else
      EXPECT_EQ(r.error().text, c.err) << c.name;
    // Each of these failures comes before the resets, so the record must still equal the sample.
    EXPECT_EQ(exp, sampleExperiment()) << c.name;
  }
}

TEST(AnalysisFile, SavesNeverDestroyTheOldFile) {
  TempDir dir;
  prof::Experiment exp = sampleExperiment();
  // A value that cannot be encoded fails before anything is written.
  prof::Experiment nan = exp;
  // JSON has no NaN, so encoding fails for both forms before the target is opened.
  nan.OCR.Lifetime[0][0] = std::nan("");
  for (const char* name : {"old.json", "old.xlsx"}) {
    writeFile(dir.file(name), "old content");
    auto r = exportIAF(nan, dir.file(name));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "marshal experiment to JSON: json: cannot encode NaN");
    EXPECT_EQ(readFile(dir.file(name)), "old content");
  }
  // A write that fails part-way leaves the old file too.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Going over the file size limit raises this signal, which ends the process by default.
    // Ignored, it lets the write return an error that the export can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{2000, 2000};
    setrlimit(RLIMIT_FSIZE, &lim);
    auto js = exportIAF(exp, dir.file("old.json"));
    // The exit code carries the result to the parent: 1 for the JSON form, 2 for the workbook, 0
    // when both failed as expected. _exit skips the destructors and exit handlers that belong to
    // the parent's test run.
    if (js || !js.error().text.starts_with("write JSON data: write ")) _exit(1);
    auto wb = exportIAF(exp, dir.file("old.xlsx"));
    if (wb || !wb.error().text.starts_with("save workbook: write ")) _exit(2);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(dir.file("old.json")), "old content");
  EXPECT_EQ(readFile(dir.file("old.xlsx")), "old content");
  // Just the two old files may remain, so a failed save must also remove any partial file it made.
  EXPECT_EQ(testing_support::listDir(dir.path()), (std::vector<std::string>{"old.json", "old.xlsx"}));

  // The create error of the JSON form, and the writer's extension check.
  auto noFolder = exportIAF(exp, dir.file("missing/a.json"));
  ASSERT_FALSE(noFolder);
  EXPECT_TRUE(noFolder.error().text.starts_with("create file: open ")) << noFolder.error().text;
  // The upper-case name misses the JSON rule and reaches the workbook writer, which refuses it and
  // names the extension in lower case.
  auto upper = exportIAF(exp, dir.file("a.JSON"));
  ASSERT_FALSE(upper);
  EXPECT_TRUE(upper.error().text.starts_with("save workbook: unsupported workbook file extension \".json\""))
      << upper.error().text;
}

TEST(AnalysisFile, DeepPathsAndLongTextsSave) {
  TempDir dir;
  std::filesystem::path deep = dir.path();
  // Each folder name has 24 characters, so with separators the ten levels add 250 to the path.
  for (int i = 0; i < 10; ++i) deep /= "a deeply nested folder " + std::to_string(i);
  std::filesystem::create_directories(deep);
  prof::Experiment exp = sampleExperiment();
  exp.Info.Title = std::string(300, 'T');  // wider than the widest column
  for (const char* name : {"analysis.xlsx", "analysis.json"}) {
    const std::string path = (deep / name).string();
    // Guards the test itself: if the folder names were shortened, the path would no longer be long
    // enough to prove anything.
    ASSERT_GT(path.size(), 208u);
    auto r = exportIAF(exp, path);
    ASSERT_TRUE(r) << r.error().text;
    prof::Experiment back;
    ASSERT_TRUE(calc::LoadIAF(path, back));
    EXPECT_EQ(back, exp);
  }
  auto r = runPython(dir, R"PY(
import sys, openpyxl
print(openpyxl.load_workbook(sys.argv[1])["Info"].column_dimensions["B"].width)
)PY", {(deep / "analysis.xlsx").string()});
  // A title of 300 characters would ask for a wider column than a worksheet allows, so the width
  // must stop at 255.
  EXPECT_EQ(r.out, "255.0\n");
}
