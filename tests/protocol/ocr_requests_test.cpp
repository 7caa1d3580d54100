/*
 * Drives the engine process through its lifetime and oxygen-consumption requests and compares the
 * replies as text. Scratch and lifetimeFile make the recordings, while send and payloadOf flatten
 * a payload to one line and pass it on. Each test starts its own engine, so state carries over
 * only between the requests of one test. Request 11 succeeds once a recording is loaded (7), the
 * method and eight inflow windows are set (9), and the experiment information is set (2) and then
 * validated (4).
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/engine_process.hpp"

using testing_support::EngineProcess;

namespace {

namespace fs = std::filesystem;

// A scratch folder for the files a test loads.
class Scratch {
 public:
  // mkdtemp overwrites the six X's in place with a unique ending, so it needs a writable buffer
  // and not a literal.
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "qdp-ocr-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  // Deletes the folder with its contents, so a Scratch must outlive the requests that read its
  // files.
  ~Scratch() { fs::remove_all(dir_); }
  // A name may include a subfolder, but that folder must already exist. Binary mode keeps line
  // ends and zero bytes as given, and the stream closes before the path is returned.
  std::string write(const std::string& name, const std::string& text) const {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// Header and n data rows of 61 fields; channel k's lifetime in row r is
// 20 + r + k / 10 (written in hundredths of the oxygen algorithms' units).
std::string lifetimeFile(int rows, const std::string& firstValue = "") {
  // "Index" stands in column 2 of the second line, so the first data row is row 3 of the file.
  std::string s = "Exported run\nDate,Index\n";
  for (int r = 0; r < rows; ++r) {
    for (int i = 0; i < 61; ++i) {
      if (i) s += ',';
      // i counts from 0, so i = 11 is column 12 and holds channel 1 (k = 0); i = 18 is column 19
      // with k = 1, and the last field, i = 60, is column 61 with k = 7.
      if (i >= 11 && (i - 11) % 7 == 0) {
        const int k = (i - 11) / 7;
        // firstValue replaces one cell only, channel 1 of the first data row. Elsewhere r = 1 and
        // k = 3 give "21.3".
        s += (r == 0 && k == 0 && !firstValue.empty()) ? firstValue : std::to_string(20 + r) + "." + std::to_string(k);
      } else {
        // The other fields hold their own position, so a lifetime read from the wrong column would
        // show up as a whole number such as 12.
        s += std::to_string(i);
      }
    }
    s += "\n";
  }
  return s;
}

// The number of windows must equal the number of channels. An empty object is enough, as the start
// and end may stay blank.
const char* kEightWindows = R"({"inflow_windows": [{}, {}, {}, {}, {}, {}, {}, {}]})";

// Front adds up to 10 + 5 + 5 = 20 and back to 10 + 10 = 20, equal to the 20 data rows used by the
// tests that compute.
const char* kExpInfo = R"({"info": {"protocols": {
  "front": {"baseline": {"duration": "10"}, "tests": [{"duration": "5"}], "final": {"duration": "5"}, "o2_inflow": "21"},
  "back": {"baseline": {"duration": "10"}, "tests": [], "final": {"duration": "10"}, "o2_inflow": "21"}},
  "groups": {"notissue": {"channels": [0, 4]}},
  "channels": [{"flow": "30", "tissue": "100_islets", "amount": "200"}, {"flow": "30", "tissue": "100_islets", "amount": "200"},
               {"flow": "30", "tissue": "100_islets", "amount": "200"}, {"flow": "30", "tissue": "100_islets", "amount": "200"},
               {"flow": "30", "tissue": "100_islets", "amount": "200"}, {"flow": "30", "tissue": "100_islets", "amount": "200"},
               {"flow": "30", "tissue": "100_islets", "amount": "200"}, {"flow": "30", "tissue": "100_islets", "amount": "200"}]}})";

// Payloads are written over several lines here for reading; on the wire a
// payload is one line.
std::string oneLine(std::string_view text) {
  // A space can stand in for a line break because the breaks lie between JSON tokens, never inside
  // a string.
  std::string s(text);
  for (char& c : s)
    if (c == '\n') c = ' ';
  return s;
}

// Does not look for a reply; the next payloadOf shows whether the setting took effect.
void send(EngineProcess& e, uint16_t index, std::string_view payload) { e.send(index, oneLine(payload)); }

// A missing reply or an unexpected index is turned into text that matches no expected payload, so
// the caller's EXPECT_EQ fails and prints what happened.
std::string payloadOf(EngineProcess& e, uint16_t index, std::string_view payload) {
  auto r = e.call(index, oneLine(payload));
  if (!r) return "<no reply>";
  if (r->index != index) return "<index " + std::to_string(r->index) + "> " + r->payload;
  return r->payload;
}

// Validates good information, spoils the profile, and then computes, to show which of the two the
// analysis uses.
TEST(ComputeExpInfoRequest, ValidatesAndKeepsTheLastGoodInformation) {
  Scratch s;
  const std::string path = s.write("run.csv", lifetimeFile(20));
  EngineProcess e;
  // A new engine has blank durations, and the first one checked is reported.
  EXPECT_EQ(payloadOf(e, 4, "{}"),
            R"({"err":"Protocols: Front: Baseline: Duration: input \"\" is not numeric"})");

  send(e, 2, kExpInfo);
  // Request 4 takes nothing from its payload, so text that is not JSON does no harm.
  EXPECT_EQ(payloadOf(e, 4, "not json at all"), R"({"err":""})");

  send(e, 2, R"({"info": {"channels": [{}, {}, {"flow": "-1"}]}})");
  // The bad flow is at array position 2, and messages count channels from 1.
  EXPECT_EQ(payloadOf(e, 4, "{}"), R"({"err":"Channels: Channel 3: Flow Rate: input \"-1\" \u003c 0"})");

  // The OCR analysis still runs on the eight channels validated before.
  EXPECT_EQ(payloadOf(e, 7, R"({"path": ")" + path + R"("})").substr(0, 21), R"({"err":"","channels":)");
  send(e, 9, kEightWindows);
  send(e, 9, R"({"o2_computation_method": "linear_relation", "kcn": [15, 15]})");
  EXPECT_EQ(payloadOf(e, 11, "{}"), R"({"err":""})");
  EXPECT_EQ(e.closeAndWait(), 0);
}

// The reply to request 8 after one good load is kept as the reference for the refusals that
// follow.
TEST(LoadLifetimeRequest, LoadsClearsAndKeepsTheProfileOnFailure) {
  Scratch s;
  const std::string good = s.write("run.csv", lifetimeFile(2));
  EngineProcess e;

  // The two data rows become one pair per channel, row order kept, and "20.0" in the file is
  // written back as 20.
  EXPECT_EQ(payloadOf(e, 7, R"({"path": ")" + good + R"("})"),
            R"({"err":"","channels":[[20,21],[20.1,21.1],[20.2,21.2],[20.3,21.3],[20.4,21.4],[20.5,21.5],)"
            R"([20.6,21.6],[20.7,21.7]]})");
  const std::string loaded =
      R"({"path":"run.csv","channels":[[20,21],[20.1,21.1],[20.2,21.2],[20.3,21.3],[20.4,21.4],[20.5,21.5],)"
      R"([20.6,21.6],[20.7,21.7]]})";
  EXPECT_EQ(payloadOf(e, 8, "{}"), loaded);

  // Failures answer with "err", null channels, and leave the profile alone.
  const std::string missing = (s.dir() / "nope.csv").string();
  EXPECT_EQ(payloadOf(e, 7, R"({"path": ")" + missing + R"("})"),
            R"({"err":"open file: )" + missing + R"(: No such file or directory","channels":null})");
  // Two header lines put the first data row at row 3, and channel 1 is column 12.
  const std::string nan = s.write("nan.csv", lifetimeFile(3, "NaN"));
  EXPECT_EQ(payloadOf(e, 7, R"({"path": ")" + nan + R"("})"),
            R"({"err":"row 3, column 12: value is not numeric","channels":null})");
  const std::string quotes = s.write("quotes.csv", "a,\"b\nc,d\n");
  EXPECT_EQ(payloadOf(e, 7, R"({"path": ")" + quotes + R"("})"),
            R"({"err":"line 1, column 3: quoted field not closed before the end of input","channels":null})");
  // The length of 16 is given because the bytes include zeros, where a plain C string would end.
  const std::string garbage = s.write("garbage.bin", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  EXPECT_EQ(payloadOf(e, 7, R"({"path": ")" + garbage + R"("})"),
            R"({"err":"no \"Index\" found in column 2","channels":null})");
  // The scratch folder itself is given as the file: it fails on reading, not on opening, so the
  // message starts differently.
  EXPECT_EQ(payloadOf(e, 7, R"({"path": ")" + s.dir().string() + R"("})").substr(0, 13), R"({"err":"read )");
  // Five loads have been refused by now, and the first recording is still there.
  EXPECT_EQ(payloadOf(e, 8, "{}"), loaded);

  // A header and nothing else is no recording: refused, and what was loaded stays.
  const std::string empty = s.write("empty.csv", "Date,Index\n");
  EXPECT_EQ(payloadOf(e, 7, R"({"path": ")" + empty + R"("})"),
            R"({"err":"no data rows after the \"Index\" header in row 1: expected the lifetimes of channels 1 to 8 )"
            R"(in columns 12, 19, 26, 33, 40, 47, 54 and 61, separated by commas","channels":null})");
  EXPECT_EQ(payloadOf(e, 8, "{}"), loaded);

  // An empty path clears.
  EXPECT_EQ(payloadOf(e, 7, R"({"path": ""})"), R"({"err":"","channels":[]})");
  EXPECT_EQ(payloadOf(e, 8, "{}"), R"({"path":"","channels":[]})");

  // Uses the process directly, because payloadOf would mark a reply under index 1 as a mismatch.
  auto bad = e.call(7, R"({"path": 7})");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->index, 1);
  EXPECT_TRUE(bad->payload.starts_with(R"({"err":"load lifetime: unmarshal request: )")) << bad->payload;
  EXPECT_EQ(e.closeAndWait(), 0);
}

// The engine must open the full path but keep just the part after the last separator, of either
// kind.
TEST(LoadLifetimeRequest, StoresTheLastPathElement) {
  Scratch s;
  // write does not create folders, so this one has to exist first.
  fs::create_directory(s.dir() / "sub");
  const std::string slash = s.write("sub/a.csv", lifetimeFile(1));
  const std::string backslash = s.write("x\\b.csv", lifetimeFile(1));  // a backslash is a folder separator too
  EngineProcess e;
  ASSERT_EQ(payloadOf(e, 7, R"({"path": ")" + slash + R"("})").substr(0, 9), R"({"err":"")");
  EXPECT_EQ(payloadOf(e, 8, "{}").substr(0, 18), R"({"path":"a.csv","c)");
  std::string escaped = backslash;
  // A backslash must be doubled inside JSON. One replacement is enough as long as the scratch
  // folder's own path has none.
  escaped.replace(escaped.find('\\'), 1, "\\\\");
  ASSERT_EQ(payloadOf(e, 7, R"({"path": ")" + escaped + R"("})").substr(0, 9), R"({"err":"")");
  EXPECT_EQ(payloadOf(e, 8, "{}").substr(0, 18), R"({"path":"b.csv","c)");
}

// Two set requests in a row show how nested objects, lists and null are merged into what is
// stored.
TEST(LifetimeInfoRequests, MergeAndNormalise) {
  EngineProcess e;
  const std::string fresh =
      R"({"lifetime_visibilities":[true,true,true,true,true,true,true,true],"kcn":[0,0],"inflow_windows":[],)"
      R"("assume_constant_inflow":false,"o2_computation_method":"","stern_vollmer_parameters":)"
      R"({"front":{"k1":"","kq":""},"back":{"k1":"","kq":""}}})";
  // Defaults before any request: all lifetimes visible and no windows.
  EXPECT_EQ(payloadOf(e, 10, "{}"), fresh);

  send(e, 9, R"({"lifetime_visibilities": [false, true, true, true, true, true, true, false],
                "inflow_windows": [{"label": "a", "start": "1"}, {"end": "9"}],
                "assume_constant_inflow": true, "o2_computation_method": "stern_vollmer",
                "stern_vollmer_parameters": {"front": {"k1": "0.02"}, "back": {"kq": "0.004"}}})");
  send(e, 9, R"({"kcn": [7], "o2_computation_method": null, "inflow_windows": [{"end": "5"}, {}],
                "stern_vollmer_parameters": {"front": {"kq": "0.003"}}})");
  // Windows merge by position: the first has label and start from one request and end "5" from the
  // other, and the empty object leaves the second one's "9" alone. The null method changes
  // nothing, and kcn given as [7] ends up as [7,0].
  EXPECT_EQ(payloadOf(e, 10, "{}"),
            R"({"lifetime_visibilities":[false,true,true,true,true,true,true,false],"kcn":[7,0],)"
            R"("inflow_windows":[{"label":"a","start":"1","end":"5"},{"label":"","start":"","end":"9"}],)"
            R"("assume_constant_inflow":true,"o2_computation_method":"stern_vollmer","stern_vollmer_parameters":)"
            R"({"front":{"k1":"0.02","kq":"0.003"},"back":{"k1":"","kq":"0.004"}}})");

  // Visibilities that are not exactly eight become eight trues, in the profile too.
  send(e, 9, R"({"lifetime_visibilities": [false]})");
  EXPECT_TRUE(payloadOf(e, 10, "{}").starts_with(
      R"({"lifetime_visibilities":[true,true,true,true,true,true,true,true],"kcn":[7,0])"));

  // A type error is reported after the rest was applied.
  auto r = e.call(9, R"({"kcn": "x", "assume_constant_inflow": false})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->index, 1);
  EXPECT_TRUE(r->payload.starts_with(R"({"err":"set lifetime info: unmarshal request: )")) << r->payload;
  // The flag was true and comes after the faulty kcn in the payload, so false shows that reading
  // went on past the fault.
  EXPECT_NE(payloadOf(e, 10, "{}").find(R"("assume_constant_inflow":false)"), std::string::npos);
  EXPECT_EQ(e.closeAndWait(), 0);
}

TEST(OCRUIConfigsRequests, MergeKeyByKey) {
  EngineProcess e;
  send(e, 5, R"({"ui_configs": {"show_inflow_windows": true, "enable_ocr_ave_2": true}})");
  // Keys match whatever their case: "Enable_OCR_Ave_2" switches off the flag that the line above
  // switched on as "enable_ocr_ave_2".
  send(e, 5, R"({"ui_configs": {"Enable_OCR_Ave_2": false, "show_ocr_fc_ave_2_ave_pts": true}})");
  // show_inflow_windows was not named in the second request and keeps its true.
  EXPECT_EQ(payloadOf(e, 6, "{}"),
            R"({"ui_configs":{"show_inflow_windows":true,"show_method_parameters":false,"show_lifetime_plots":false,)"
            R"("show_o2_ave_ave_pts":false,"show_ocr_ave_ave_pts":false,"enable_ocr_ave_2":false,)"
            R"("show_ocr_ave_2_ave_pts":false,"show_ocr_fc_ave_ave_pts":false,"enable_ocr_fc_ave_2":false,)"
            R"("show_ocr_fc_ave_2_ave_pts":true}})");
  auto r = e.call(5, "{");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->index, 1);
  EXPECT_TRUE(r->payload.starts_with(R"({"err":"set ocr ui configs: unmarshal request: )")) << r->payload;
}

// Each step removes the cause of the previous error, which brings out the order of the checks:
// file, KCN, number of windows, channel information.
TEST(ComputeOCRAnalysisRequest, ReportsItsErrorsInItsReply) {
  Scratch s;
  EngineProcess e;
  EXPECT_EQ(payloadOf(e, 11, "{}"), R"({"err":"compute OCR analysis info: lifetime file name is empty"})");

  e.call(7, R"({"path": ")" + s.write("run.csv", lifetimeFile(20)) + R"("})");
  // 20 rows have positions 0 to 19, so 20 is the first value refused; 19 is accepted below.
  send(e, 9, R"({"kcn": [20, 0]})");
  EXPECT_EQ(payloadOf(e, 11, "{}"),
            R"({"err":"compute OCR analysis info: Front KCN: input \"20\" ≥ channel length"})");
  send(e, 9, R"({"kcn": [19, 0], "o2_computation_method": "linear_relation"})");
  EXPECT_EQ(payloadOf(e, 11, "{}"),
            R"x({"err":"compute delta lifetime: number of channels (8) ≠ number of inflow windows (0)"})x");
  send(e, 9, kEightWindows);
  // No compute exp info yet: there is no channel information.
  EXPECT_EQ(payloadOf(e, 11, "{}"), R"({"err":"compute OCR: number of channel information (0) \u003c 1"})");
  send(e, 2, kExpInfo);
  // Validation is what hands the channel information to the analysis, so it has to come before the
  // last compute.
  e.call(4, "{}");
  EXPECT_EQ(payloadOf(e, 11, "{}"), R"({"err":""})");
}

// Starts from settings that compute without error, so that each later message has a single cause.
TEST(ComputeRequests, NameTheFieldOrSideAtFault) {
  Scratch s;
  EngineProcess e;
  e.call(7, R"({"path": ")" + s.write("run.csv", lifetimeFile(20)) + R"("})");
  send(e, 9, kEightWindows);
  send(e, 9, R"({"kcn": [15, 15], "o2_computation_method": "linear_relation"})");
  send(e, 2, kExpInfo);
  ASSERT_EQ(payloadOf(e, 4, "{}"), R"({"err":""})");
  ASSERT_EQ(payloadOf(e, 11, "{}"), R"({"err":""})");

  // A non-finite typed number is stored and saved as typed; computing names it.
  send(e, 2, R"({"info": {"channels": [{}, {}, {}, {"flow": "NaN"}]}})");
  const std::string iaf = (s.dir() / "exp.json").string();
  EXPECT_EQ(payloadOf(e, 36, R"({"path": ")" + iaf + R"("})"), R"({"err":""})");
  // Puts a valid flow in place of "NaN", so the value can return only through the file loaded
  // next.
  send(e, 2, R"({"info": {"channels": [{}, {}, {}, {"flow": "30"}]}})");
  EXPECT_EQ(payloadOf(e, 35, R"({"path": ")" + iaf + R"("})"), R"({"err":""})");
  EXPECT_EQ(payloadOf(e, 4, "{}"), R"({"err":"Channels: Channel 4: Flow Rate: input \"NaN\" is not numeric"})");
  // Mends the flow in the same request, which leaves the amount as the only fault.
  send(e, 2, R"({"info": {"channels": [{}, {}, {}, {"flow": "30", "amount": "-Infinity"}]}})");
  EXPECT_EQ(payloadOf(e, 4, "{}"),
            R"({"err":"Channels: Channel 4: Tissue Amount: input \"-Infinity\" is not numeric"})");
  send(e, 2, kExpInfo);
  ASSERT_EQ(payloadOf(e, 4, "{}"), R"({"err":""})");

  // Front is complete and valid, so the message has to name the back side.
  send(e, 9, R"({"o2_computation_method": "stern_vollmer",
                "stern_vollmer_parameters": {"front": {"k1": "0.02", "kq": "0.003"}, "back": {"k1": "inf", "kq": "0.004"}}})");
  EXPECT_EQ(payloadOf(e, 11, "{}"),
            R"({"err":"compute OCR analysis info: Stern-Vollmer Parameters: Back: k1: input \"inf\" is not numeric"})");

  // A window may end with the data, not after it.
  send(e, 9, R"({"o2_computation_method": "linear_relation",
                "inflow_windows": [{}, {}, {}, {"start": "10", "end": "21"}, {}, {}, {}, {}]})");
  // The recording has 20 rows, so an end of 21 lies past it while 20 is accepted below. The
  // greater-than sign is escaped in replies.
  EXPECT_EQ(payloadOf(e, 11, "{}"),
            R"({"err":"compute OCR analysis info: Inflow Windows: Channel 4: End: input \"21\" \u003e 20"})");
  send(e, 9, R"({"inflow_windows": [{}, {}, {}, {"start": "10", "end": "20"}, {}, {}, {}, {}]})");
  EXPECT_EQ(payloadOf(e, 11, "{}"), R"({"err":""})");

  // The piece-wise table only holds at a 21 % inflow.
  send(e, 9, R"({"o2_computation_method": "piece_wise_linearization"})");
  send(e, 2, R"({"info": {"protocols": {"back": {"o2_inflow": "3"}}}})");
  // An inflow of 3 is a valid number by itself and passes here; only together with the chosen
  // method is it refused, by request 11.
  ASSERT_EQ(payloadOf(e, 4, "{}"), R"({"err":""})");
  EXPECT_EQ(payloadOf(e, 11, "{}"),
            R"x({"err":"compute OCR: compute O2: back side: piece-wise linearisation is calibrated for an O2 inflow of 21 % (3 % given)"})x");
  EXPECT_EQ(e.closeAndWait(), 0);
}

}  // namespace
