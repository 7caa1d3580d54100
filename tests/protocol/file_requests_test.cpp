// Requests 25 to 31 and 35 to 38 through the real engine.

#include <gtest/gtest.h>

#include "platform/xlsx/xlsx.hpp"
#include "support/engine_process.hpp"
#include "support/temp_dir.hpp"

using testing_support::EngineProcess;
using testing_support::TempDir;

namespace {

// Fills a test step, a replicate group and a channel, so that a value lost on the way through a
// file shows up as a difference in the reply to request 3.
constexpr const char* kInfo =
    R"({"info":{"title":"Saved","date":"010203","purpose":"p","general_note":"note","protocols":{"front":{"baseline":{"name":"b","label":"B","duration":"10"},"tests":[{"name":"t","label":"T","duration":"5"}],"final":{"name":"f","label":"F","duration":"3"},"steady_state_basis_index":1,"o2_inflow":"21"}},"groups":{"replicates":[{"name":"G","channels":[0,1]}]},"channels":[{"flow":"0.1","tissue":"tissue","amount":"2"}]}})";

// The path is pasted in without JSON escaping, so it must hold no quote or backslash.
std::string pathJSON(const std::string& path) { return R"({"path":")" + path + R"("})"; }

// wantIndex is separate from index because a payload that cannot be unmarshalled is answered under
// index 1, not under the request's own. With no reply the result is an empty string, which lets
// the caller's comparison fail instead of reading an absent value.
std::string call(EngineProcess& e, uint16_t index, const std::string& payload, uint16_t wantIndex) {
  auto r = e.call(index, payload);
  EXPECT_TRUE(r);
  if (!r) return {};
  EXPECT_EQ(r->index, wantIndex) << r->payload;
  return r->payload;
}

// For replies under the request's own index. A load or save that fails belongs here too: it keeps
// the index and puts the reason in "err".
std::string send(EngineProcess& e, uint16_t index, const std::string& payload) {
  return call(e, index, payload, index);
}

// A set request answers nothing; a probe (index 0) proves it was handled.
void set(EngineProcess& e, uint16_t index, const std::string& payload) {
  // Sent without waiting, since a reply would come only on an error. That error text would then be
  // read in place of the probe's and fail the comparison.
  e.send(index, payload);
  EXPECT_EQ(call(e, 0, "{}", 1), R"({"err":"no message index (0) matched"})");
}

}  // namespace

// Runs the same round trip twice, through a workbook and through JSON, with the file extension
// choosing the format.
TEST(FileRequests, ExportThenLoadRestoresTheExperiment) {
  TempDir dir;
  EngineProcess e;
  set(e, 2, kInfo);
  // The engine's own rendering is the yardstick rather than kInfo, so key order and defaults
  // filled in by the engine do not matter.
  const std::string saved = send(e, 3, "{}");
  for (const char* name : {"exp.xlsx", "exp.json"}) {
    const std::string path = dir.file(name);
    EXPECT_EQ(send(e, 36, R"({"path":")" + path + R"(","listing":{"ocr_plot":true,"ocr_ave_plot":true}})"),
              R"({"err":""})");
    set(e, 2, R"({"info":{"title":"changed","channels":[]}})");
    // The title and channels were changed just before; otherwise a load that did nothing would
    // pass as well.
    EXPECT_EQ(send(e, 35, pathJSON(path)), R"({"err":""})");
    EXPECT_EQ(send(e, 3, "{}"), saved) << name;
  }
  // Whatever the listing says, nothing was computed: "Info" and "Profile" only.
  auto rd = xlsx::Reader::Open(dir.file("exp.xlsx"));
  ASSERT_TRUE(rd);
  EXPECT_EQ(rd->SheetNames(), (std::vector<std::string>{"Info", "Profile"}));
}

TEST(FileRequests, FailuresAnswerInErrAndKeepTheProfile) {
  TempDir dir;
  EngineProcess e;
  set(e, 2, kInfo);
  const std::string before = send(e, 3, "{}");
  testing_support::writeFile(dir.file("junk.xlsx"), "not a workbook");
  // Well-formed JSON of the wrong kind, so the refusal comes from the file type and not from the
  // parser.
  testing_support::writeFile(dir.file("meta.json"),
                             R"({"type":"Meta Analysis File","version":"0.13","data":{}})");
  // An empty path has no extension to choose a format by, and the expected text shows that it is
  // tried as a workbook.
  const std::pair<std::string, std::string> cases[] = {
      {pathJSON(""), R"({"err":"extract profile from XLSX: failed to open XLSX file: open : No such file"})"},
      {pathJSON(dir.file("junk.xlsx")), R"({"err":"extract profile from XLSX: failed to open XLSX file: open )" +
                                            dir.file("junk.xlsx") + R"(: Not a zip archive"})"},
      {pathJSON(dir.file("meta.json")),
       R"({"err":"format type (\"Meta Analysis File\") ≠ \"Individual Analysis File\""})"},
  };
  for (const auto& [payload, reply] : cases) {
    EXPECT_EQ(send(e, 35, payload), reply);
    // Compared inside the loop, so that the case that damaged the profile is the one that fails.
    EXPECT_EQ(send(e, 3, "{}"), before);
  }
  EXPECT_EQ(send(e, 37, pathJSON(dir.file("junk.xlsx"))),
            R"({"err":"extract profile from XLSX: failed to open XLSX file: open )" + dir.file("junk.xlsx") +
                R"(: Not a zip archive"})");
  // The extension is reported in lower case while the path stays as typed. "a.JSON" is not
  // exported as JSON but refused as a workbook name.
  EXPECT_EQ(send(e, 36, pathJSON(dir.file("a.JSON"))),
            R"({"err":"save workbook: unsupported workbook file extension \".json\" of \")" + dir.file("a.JSON") +
                R"(\""})");
  // Unreadable payloads are answered under index 1. Just the start is compared, as the rest is the
  // parser's wording.
  EXPECT_TRUE(call(e, 36, R"({"path": 5})", 1).starts_with(R"({"err":"export IAF: unmarshal request: )"));
  EXPECT_TRUE(call(e, 38, "not json", 1).starts_with(R"({"err":"export MAF: unmarshal request: )"));
  EXPECT_TRUE(call(e, 25, "[", 1).starts_with(R"({"err":"meta load iaf: unmarshal request: )"));
}

// One engine carries its pool of experiments through the whole test, so the steps depend on their
// order: two files are loaded, a third is added, one is removed, and the remaining two are saved,
// reloaded and removed.
TEST(MetaRequests, PooledExperimentsAndInfo) {
  TempDir dir;
  EngineProcess e;
  EXPECT_EQ(send(e, 29, "{}"), R"({"general_note":"","iaf_file_names":[],"exp_labels":[],"replicates":[]})");
  set(e, 2, kInfo);
  // ASSERT, because the loads below need both files.
  ASSERT_EQ(send(e, 36, pathJSON(dir.file("one.xlsx"))), R"({"err":""})");
  ASSERT_EQ(send(e, 36, pathJSON(dir.file("two.json"))), R"({"err":""})");

  EXPECT_EQ(send(e, 25, pathJSON(dir.file("one.xlsx"))), R"({"err":""})");
  EXPECT_EQ(send(e, 25, pathJSON(dir.file("two.json"))), R"({"err":""})");
  EXPECT_EQ(send(e, 29, "{}"),
            R"({"general_note":"","iaf_file_names":["one.xlsx","two.json"],"exp_labels":["",""],"replicates":[]})");

  set(e, 28, R"({"general_note":"pooled","exp_labels":["A","B","C"],"replicates":[{"name":"G","experiments":[[0],[1,2]]}]})");
  // Three labels were sent for two experiments: "C" is dropped, while the replicate group is
  // stored as given.
  EXPECT_EQ(send(e, 29, "{}"),
            R"({"general_note":"pooled","iaf_file_names":["one.xlsx","two.json"],"exp_labels":["A","B"],"replicates":[{"name":"G","experiments":[[0],[1,2]]}]})");
  // A failed load keeps the replicate groups; a successful one clears them.
  EXPECT_NE(send(e, 25, pathJSON(dir.file("none.xlsx"))), R"({"err":""})");
  EXPECT_NE(send(e, 29, "{}").find(R"("replicates":[{"name":"G")"), std::string::npos);
  // The same file may be pooled twice; the second copy becomes an entry of its own at index 2.
  EXPECT_EQ(send(e, 25, pathJSON(dir.file("one.xlsx"))), R"({"err":""})");
  set(e, 28, R"({"exp_labels":["X"]})");
  // One label for three experiments replaces the first, leaves "B" in place and leaves the
  // newcomer's empty.
  EXPECT_EQ(send(e, 29, "{}"),
            R"({"general_note":"","iaf_file_names":["one.xlsx","two.json","one.xlsx"],"exp_labels":["X","B",""],"replicates":[]})");

  // Writing one pooled experiment back out gives an analysis file of its own.
  EXPECT_EQ(send(e, 27, R"({"index":1,"path":")" + dir.file("back.xlsx") + R"("})"), R"({"err":""})");
  EXPECT_EQ(xlsx::Reader::Open(dir.file("back.xlsx"))->SheetNames(), (std::vector<std::string>{"Info", "Profile"}));
  // Three experiments have indexes 0 to 2, so 3 is the smallest one refused. The x delimiter is
  // needed because the bracket and quote after the last 3 would end a plain raw string.
  EXPECT_EQ(send(e, 27, R"({"index":3,"path":"x.xlsx"})"), R"x({"err":"index (3) ≥ number of experiments (3)"})x");

  EXPECT_EQ(send(e, 26, R"({"index":-1})"), R"x({"err":"index (-1) \u003c 0"})x");
  EXPECT_EQ(send(e, 26, R"({"index":3})"), R"x({"err":"index (3) ≥ number of experiments (3)"})x");
  EXPECT_EQ(send(e, 26, R"({"index":0})"), R"({"err":""})");
  // Labels move with their experiments: "X" goes with the removed entry and "B" stays with
  // two.json.
  EXPECT_EQ(send(e, 29, "{}"),
            R"({"general_note":"","iaf_file_names":["two.json","one.xlsx"],"exp_labels":["B",""],"replicates":[]})");

  // The meta analysis as a file, and back.
  set(e, 28, R"({"general_note":"saved note","replicates":[{"name":"R","experiments":[[3]]}]})");
  set(e, 30, R"({"ui_configs":{"show_ocr_ave_pts":true}})");
  set(e, 30, R"({"ui_configs":{"show_ocr_fc_ave_pts":true}})");
  // Two requests set one flag each, and the second does not reset the first.
  EXPECT_EQ(send(e, 31, "{}"), R"({"ui_configs":{"show_ocr_ave_pts":true,"show_ocr_fc_ave_pts":true}})");
  const std::string meta = send(e, 29, "{}");
  EXPECT_EQ(send(e, 38, pathJSON(dir.file("meta.xlsx"))), R"({"err":""})");
  // Shrinks the pool to one experiment after the save, so that the load has something to put
  // right.
  EXPECT_EQ(send(e, 26, R"({"index":1})"), R"({"err":""})");
  set(e, 28, R"({"general_note":"other"})");
  EXPECT_EQ(send(e, 37, pathJSON(dir.file("meta.xlsx"))), R"({"err":""})");
  // The file holds two experiments and one was left, so a load that appended would list three.
  // Equality shows that it replaces the pool, and brings back the note and groups.
  EXPECT_EQ(send(e, 29, "{}"), meta);
  EXPECT_EQ(send(e, 31, "{}"), R"({"ui_configs":{"show_ocr_ave_pts":true,"show_ocr_fc_ave_pts":true}})");
  // The higher index goes first, because a removal moves later entries down.
  EXPECT_EQ(send(e, 26, R"({"index":1})"), R"({"err":""})");
  EXPECT_EQ(send(e, 26, R"({"index":0})"), R"({"err":""})");
  // Removing experiments, unlike loading one, leaves the replicate groups alone, even when the
  // pool is empty.
  EXPECT_EQ(send(e, 29, "{}"), R"({"general_note":"saved note","iaf_file_names":[],"exp_labels":[],"replicates":[{"name":"R","experiments":[[3]]}]})");
  EXPECT_EQ(e.closeAndWait(), 0);
}
