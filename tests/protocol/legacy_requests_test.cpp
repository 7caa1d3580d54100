// Requests 33 ("load qvrk") and 34 ("load eif") through the real engine, on
// the sample workbooks of examples/ (written by openpyxl) and on failures.

#include <gtest/gtest.h>

#include "support/engine_process.hpp"
#include "support/legacy_workbook.hpp"
#include "support/temp_dir.hpp"

using testing_support::EngineProcess;
using testing_support::TempDir;

namespace {

// Marshal adds the quotes and escapes the path, so none are written around it here.
std::string pathJSON(const std::string& path) { return R"({"path":)" + json::Marshal(path).value() + "}"; }

// The expected index is passed in because an unreadable payload is answered under index 1.
std::string send(EngineProcess& e, uint16_t index, const std::string& payload, uint16_t wantIndex) {
  auto r = e.call(index, payload);
  EXPECT_TRUE(r);
  if (!r) return {};
  EXPECT_EQ(r->index, wantIndex) << r->payload;
  return r->payload;
}

// Request 2 is silent on success, so the unknown request 0 is sent after it: its refusal, arriving
// as the next reply, shows that the set request was handled without complaint.
void setExpInfo(EngineProcess& e, const std::string& payload) {
  e.send(2, payload);
  EXPECT_EQ(send(e, 0, "{}", 1), R"({"err":"no message index (0) matched"})");
}

// QDP_SOURCE_DIR must be defined by the build as a string.
const std::string kExamples = std::string(QDP_SOURCE_DIR) + "/examples/";

}  // namespace

// The order matters: request 34 runs on a profile that already has a title and a note, and request
// 33 then runs on the result, which shows what each of them keeps.
TEST(LegacyRequests, SampleWorkbooksLoad) {
  EngineProcess e;
  setExpInfo(e, R"({"info":{"title":"before","general_note":"kept by eif, cleared by qvrk"}})");

  EXPECT_EQ(send(e, 34, pathJSON(kExamples + "experiment_info.xlsx"), 34), R"({"err":""})");
  const std::string eif = send(e, 3, "{}", 3);
  // The title set above is replaced while the note survives, so request 34 works on top of the
  // profile instead of starting from an empty one.
  EXPECT_NE(eif.find(R"("title":"Retina explants, leucine versus glucose","date":"031424","purpose":"","general_note":"kept by eif, cleared by qvrk")"),
            std::string::npos)
      << eif;
  // The per-channel average of the flow log, below the overall average, is the one taken.
  EXPECT_NE(eif.find(R"({"flow":"98.9","tissue":"retina","amount":"1"})"), std::string::npos) << eif;
  EXPECT_NE(eif.find(R"("notissue":{"name":"No Tissue","channels":[0,4]})"), std::string::npos) << eif;

  EXPECT_EQ(send(e, 33, pathJSON(kExamples + "legacy_profile.xlsx"), 33), R"({"err":""})");
  const std::string qvrk = send(e, 3, "{}", 3);
  // Title, date and note from the previous load are gone, so request 33 does not merge. The ₂ in
  // the purpose must arrive as plain UTF-8, not as an escape.
  EXPECT_NE(qvrk.find(R"({"title":"","date":"","purpose":"Glucose-stimulated O₂ consumption of islets from two donors","general_note":"")"),
            std::string::npos)
      << qvrk;
  EXPECT_NE(qvrk.find(R"("steady_state_basis_index":1,"o2_inflow":"21")"), std::string::npos) << qvrk;
  EXPECT_EQ(e.closeAndWait(), 0);
}

TEST(LegacyRequests, FailuresAnswerInErrAndKeepTheProfile) {
  TempDir dir;
  EngineProcess e;
  setExpInfo(e, R"({"info":{"title":"kept","channels":[{"flow":"1","tissue":"retina","amount":"2"}]}})");
  const std::string before = send(e, 3, "{}", 3);
  testing_support::writeFile(dir.file("junk.xlsx"), "not a workbook");
  // The file type and version are fine and the fault sits deep in the data. A loader that applied
  // fields as it went would leave the purpose "new" behind and fail the profile comparison.
  const std::string wrongType = testing_support::writeWorkbook(
      testing_support::WorkbookWriter::Ours, dir, "wrong-type.xlsx",
      {testing_support::profileSheet(
          R"({"about":{"file_type":"Quorvane Data Processor File","version":"0.15"},"expinfo":{"purpose":"new"},"combined_meta_analysis":{"experiments":[{"ocr_bc":[[null,"1"]]}]}})")});
  // The first amount is a proper string and the second a number, so the fault turns up after the
  // title "new" has been read.
  const std::string eifWrongType = testing_support::writeWorkbook(
      testing_support::WorkbookWriter::Ours, dir, "eif-wrong-type.xlsx",
      {testing_support::profileSheet(R"({"expinfo":{"metainfo":{"title":"new","channels":[{"amount":"1"},{"amount":0}]}}})")});
  // Rows and columns count from 1: "h" is row 1, and "n/a" is the fourth cell of the next row,
  // hence "row 2, column 4" in the expected reply.
  const std::string badCell = testing_support::writeWorkbook(
      testing_support::WorkbookWriter::Ours, dir, "bad-cell.xlsx",
      {testing_support::profileSheet(
           R"({"about":{"file_type":"Quorvane Data Processor File","version":"0.15"},"load_lifetime":{"file_name":"x"}})"),
       {"Raw Lifetime", {{"h"}, {"t", 0, 1.5, "n/a"}}}});
  const std::string iaf = dir.file("analysis.xlsx");
  // Exported by the engine itself, to have a genuine analysis workbook for request 34 to refuse.
  EXPECT_EQ(send(e, 36, pathJSON(iaf), 36), R"({"err":""})");
  // Also expected for wrongType, although that profile has an "expinfo" section next to its
  // "about" one. eifWrongType has no "about" and gets as far as its fields.
  const std::string notEIF = R"({"err":"not an experiment-information file: no \"expinfo\" or \"inject\" section"})";
  // index serves twice: as the request sent and as the index its reply must carry, failure or not.
  struct Case {
    uint16_t index;
    std::string path;
    std::string reply;
  };
  const Case cases[] = {
      {33, dir.file("junk.xlsx"),
       R"({"err":"failed to open Excel file: open )" + dir.file("junk.xlsx") + R"(: Not a zip archive"})"},
      {34, dir.file("junk.xlsx"),
       R"({"err":"failed to open Excel file: open )" + dir.file("junk.xlsx") + R"(: Not a zip archive"})"},
      {33, "", R"({"err":"failed to open Excel file: open : No such file"})"},
      {33, wrongType,
       R"({"err":"unmarshal JSON: json: combined_meta_analysis.experiments.ocr_bc: expected a number, found a string"})"},
      // Analysis and profile workbooks given as experiment information.
      {34, iaf, notEIF},
      {34, kExamples + "legacy_profile.xlsx", notEIF},
      {34, wrongType, notEIF},
      {34, eifWrongType,
       R"({"err":"unmarshal JSON: json: expinfo.metainfo.channels.amount: expected a string, found a number"})"},
      {33, badCell, R"({"err":"row 2, column 4: parse float value from cell 'n/a': not a real number"})"},
  };
  // The profile is read back after each case, so a partly applied load is pinned to the file that
  // caused it.
  for (const auto& c : cases) {
    EXPECT_EQ(send(e, c.index, pathJSON(c.path), c.index), c.reply) << c.path;
    EXPECT_EQ(send(e, 3, "{}", 3), before);
  }
  // Here the request itself is unreadable, so the answer comes under index 1 and names the request
  // in words.
  EXPECT_TRUE(send(e, 33, R"({"path":5})", 1).starts_with(R"({"err":"load qvrk: unmarshal request: )"));
  EXPECT_TRUE(send(e, 34, "not json", 1).starts_with(R"({"err":"load eif: unmarshal request: )"));
  EXPECT_EQ(send(e, 3, "{}", 3), before);
  EXPECT_EQ(e.closeAndWait(), 0);
}
