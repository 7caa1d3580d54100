// Import of experiment-information workbooks: date, amounts, groups and
// protocols, the flow-log search, and what the import leaves alone.

#include <gtest/gtest.h>

#include "calc/analysis_file.hpp"
#include "oldformats/eif/eif_to_prof.hpp"
#include "oldformats/eif/read_ief.hpp"
#include "platform/json/encode.hpp"
#include "support/legacy_workbook.hpp"
#include "support/sample_profile.hpp"

using testing_support::profileSheet;
using testing_support::SheetSpec;
using testing_support::TempDir;
using testing_support::WorkbookWriter;
using xlsx::Value;

namespace {

// Builds the same profile on each call, so a test can call it again to get the untouched values to
// compare with. The note in Meta lies outside Exp, which lets a comparison of the whole profile
// notice an import that reaches into the meta analysis.
prof::Profile sampleProfile() {
  prof::Profile p;
  p.Exp = testing_support::sampleExperiment();
  p.Meta.Info.GeneralNote = "meta note";
  return p;
}

// Comparing encodings covers the whole profile with one string and keeps an absent list (null)
// apart from an empty one ([]), a difference the conversion tests below depend on.
std::string text(const prof::Profile& p) { return json::Marshal(p).value(); }

// A file as the set-up software writes it, every section filled.
constexpr const char* kEIF = R"({"version":"1.4",
  "expinfo":{"metainfo":{"title":"Donor 12, leucine","date":"2024-01-30","operators":"AB",
    "replicategroups":[{"name":"Leucine","channels":[true,true,false,false,false,false,false,false]},
                       {"name":"Control","channels":[false,false,true,true]}],
    "channels":[{"description":"c1","amount":"5"},{"description":"c2","amount":"0"},{"description":"c3","amount":""},
                {"description":"c4","amount":"7"},{"description":"c5","amount":"-"}],
    "fluidics_pkg":"std","tissue_chamber_size":"small"},
    "notes":{"tissue":"islets","plain":"none"}},
  "stirrer":{"front":{"rpm":"300"},"back":{"rpm":"300"}},
  "fracol":{"ch_cnt":"8","sampling_rate":"1","collect_fractions":true,"fc_timestamp":"0","durations":["5","5"],
    "generate_fc_settings":{"first_inject_timestamp":"0","advanced_settings":false,"flow_per_ch":"0.1"}},
  "inject":{
    "front":{"preq":{"initial_vol":"10","ch_cnt":"4"},
             "substances":{"baseline":{"name":"3 mM glucose","plot_label":"G3","duration":"90"},
                           "tests":[{"name":"Leucine","plot_label":"Leu","duration":"60","conc_inc":"10","stock_conc":"100"}],
                           "final":{"name":"KCN","plot_label":"KCN","duration":"30"}}},
    "back":{"substances":{"baseline":{"name":"b","plot_label":"B","duration":"1"},
                          "final":{"name":"f","plot_label":"F","duration":"2"}}}}})";

}  // namespace

// Year-month-day becomes month, day and the last two digits of the year, so 2024-01-30 gives
// 013024. Anything else gives an empty string and no error. The whole input has to match:
// "+024-01-30" and "2024-1-30" would satisfy a lenient number parser, and a leading space or a
// trailing time would satisfy a prefix match, yet they are refused.
TEST(EIFConvert, Date) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024-01-30", "013024"},
      {"1999-12-31", "123199"},
      {"2024-02-29", "022924"},  // leap year
      {"2000-02-29", "022900"},  // divisible by 400
      {"2023-02-29", ""},        // no such day
      {"1900-02-29", ""},        // divisible by 100, not by 400
      {"2024-04-31", ""},
      {"2024-13-01", ""},
      {"2024-00-10", ""},
      {"2024-01-00", ""},
      {"30/01/2024", ""},
      {"2024/01/30", ""},
      {"2024-1-30", ""},
      {"24-01-30", ""},
      {"+024-01-30", ""},
      {" 2024-01-30", ""},
      {"2024-01-30 ", ""},
      {"2024-01-30T10:00:00Z", ""},
      {"013024", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(eif::dateFormatToProfDateFormat(in), want) << in;
}

// The amounts "0", "" and "-" count as not filled in and take the last real amount of the whole
// list. That amount has to be found before the first channel is written, since it may stand after
// the gap.
TEST(EIFConvert, AmountReplacement) {
  struct Case {
    std::vector<std::string> amounts;
    std::vector<std::string> want;
  };
  // In the first case the last real amount is "7", so positions 1, 2 and 4 become "7" while the
  // leading "5" stays. Without a real amount the placeholders become empty. In the case with "-0",
  // that text counts as real and is the last one, so the final "0" turns into "-0".
  const Case cases[] = {
      {{"5", "0", "", "7", "-"}, {"5", "7", "7", "7", "7"}},
      {{"0", "0", "0"}, {"", "", ""}},
      {{"-", "", "0"}, {"", "", ""}},
      {{"-", "3"}, {"3", "3"}},                     // the replacement may come after the gap
      {{"2", "0", "4", "0"}, {"2", "4", "4", "4"}},  // the last real amount, not the nearest
      {{"0.0", " 0", "-0", "0"}, {"0.0", " 0", "-0", "-0"}},  // only the exact placeholders count
      {{}, {}},
  };
  for (const auto& c : cases) {
    eif::List<eif::Channel> channels;
    for (const auto& a : c.amounts) channels.push_back({"desc", a});
    const auto got = eif::channelsToProfChannels(channels, "0.12");
    // This must stop the test on a mismatch, because the loop below indexes the expected amounts
    // by the size of the result.
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Amount, c.want[i]) << ::testing::PrintToString(c.amounts) << " at " << i;
      // The flow rate is one value for the whole file and is copied to each channel. The tissue is
      // the fixed text "retina", because the channel records passed in hold just a description and
      // an amount.
      EXPECT_EQ(got[i].Flow, "0.12");
      EXPECT_EQ(got[i].Tissue, "retina");
    }
  }
  // No channels must encode as an empty array and not as null.
  EXPECT_EQ(json::Marshal(eif::channelsToProfChannels({}, "")).value(), "[]");
}

// Flags by position become lists of channel indices, and the group without tissue gets those of
// the channels 0 to 7 that no group claims. In the first case the flags give [0,1] and [2,3],
// which leaves [4,5,6,7].
TEST(EIFConvert, Groups) {
  struct Case {
    std::vector<std::vector<bool>> flags;
    const char* want;
  };
  // The two kinds of empty list differ: a replicate group without a set flag gets [], while the
  // group without tissue gets null when no channel is left. The unused group stays blank and
  // pooling is on in all of these results, as the flags passed in say nothing about either.
  const Case cases[] = {
      {{{true, true, false, false, false, false, false, false}, {false, false, true, true}},
       R"({"notissue":{"name":"No Tissue","channels":[4,5,6,7]},"replicates":[{"name":"G","channels":[0,1]},{"name":"G","channels":[2,3]}],"unused":{"name":"","channels":null},"pool_notissue_for_bc":true})"},
      {{}, R"({"notissue":{"name":"No Tissue","channels":[0,1,2,3,4,5,6,7]},"replicates":[],"unused":{"name":"","channels":null},"pool_notissue_for_bc":true})"},
      // No flag set gives an empty channel list; a short list marks nothing past its end.
      {{{false}, {}}, R"({"notissue":{"name":"No Tissue","channels":[0,1,2,3,4,5,6,7]},"replicates":[{"name":"G","channels":[]},{"name":"G","channels":[]}],"unused":{"name":"","channels":null},"pool_notissue_for_bc":true})"},
      // Every channel taken: no channel without tissue; overlaps are kept as given.
      {{{true, true, true, true, true}, {false, false, false, false, true, true, true, true}},
       R"({"notissue":{"name":"No Tissue","channels":null},"replicates":[{"name":"G","channels":[0,1,2,3,4]},{"name":"G","channels":[4,5,6,7]}],"unused":{"name":"","channels":null},"pool_notissue_for_bc":true})"},
      // Flags past the eighth channel are copied and left for validation to refuse.
      {{{false, false, false, false, false, false, false, false, false, true}},
       R"({"notissue":{"name":"No Tissue","channels":[0,1,2,3,4,5,6,7]},"replicates":[{"name":"G","channels":[9]}],"unused":{"name":"","channels":null},"pool_notissue_for_bc":true})"},
  };
  for (const auto& c : cases) {
    eif::List<eif::ReplicateGroup> groups;
    for (const auto& f : c.flags) groups.push_back({"G", eif::List<bool>(f)});
    // The encoding is compared because it shows null and [] as different texts.
    EXPECT_EQ(json::Marshal(eif::groupsToProfGroups(groups)).value(), c.want);
  }
}

// The expected profile starts as a copy of the same sample and gets just the fields the import may
// write. Comparing both as a whole then catches a missing change as well as one too many, so a
// newly imported field has to be added here too.
TEST(EIFConvert, CopyChangesOnlyTheListedFields) {
  auto file = eif::loadEIFProfileFromString(kEIF);
  ASSERT_TRUE(file) << file.error().text;
  const prof::Profile before = sampleProfile();
  prof::Profile got = before;
  // The flow rate is passed in separately because it comes from another sheet than the JSON text.
  // It shows up below as the first value of each channel.
  eif::copyEIFProfileToProf(got, *file, "12.5");

  prof::Profile want = before;
  auto& info = want.Exp.Info;
  info.Title = "Donor 12, leucine";
  info.Date = "013024";
  // The file gives the amounts 5, 0, empty, 7 and "-", so the last real one, 7, fills the three
  // gaps. Five channels are described and five come out; the list is not padded to eight. The
  // descriptions do not show up in the result.
  info.Channels = prof::List<prof::Channel>{{"12.5", "retina", "5"},
                                            {"12.5", "retina", "7"},
                                            {"12.5", "retina", "7"},
                                            {"12.5", "retina", "7"},
                                            {"12.5", "retina", "7"}};
  // "Control" gives only four flags, with 2 and 3 set, and "Leucine" takes 0 and 1. Channels 4 to
  // 7 are therefore unclaimed.
  info.Groups.NoTissue = {"No Tissue", {4, 5, 6, 7}};
  info.Groups.Replicates = prof::List<prof::Group>{{"Leucine", {0, 1}}, {"Control", {2, 3}}};
  info.Groups.Unused = {};
  info.Groups.PoolNoTissueForBC = true;
  // Whatever the basis index and inflow oxygen were, they become 0 and "21".
  info.Protocols.Front = {{"3 mM glucose", "G3", "90"}, prof::List<prof::Substance>{{"Leucine", "Leu", "60"}},
                          {"KCN", "KCN", "30"}, 0, "21"};
  // The back side has no "tests" key and must still end with an empty list. Building it from an
  // empty vector says so; a default list would encode as null and the comparison would fail.
  info.Protocols.Back = {{"b", "B", "1"}, prof::List<prof::Substance>(std::vector<prof::Substance>{}),
                         {"f", "F", "2"}, 0, "21"};
  // Purpose and general note, and everything outside the information, stay.
  EXPECT_EQ(text(got), text(want));
  // Guards the premise of the test: the sample starts with basis index 1, so the 0 expected above
  // is a real change. With a sample already at 0, an import that forgot to reset the index would
  // pass.
  ASSERT_EQ(before.Exp.Info.Protocols.Front.SteadyStateBasisIndex, 1);
}

// Types are checked in the whole document, also in "stirrer" and "fracol", which give nothing to
// the profile. The path in the message joins the keys with dots and leaves out array positions, so
// a bad flag inside a group reads replicategroups.channels. Numbers are stored as strings in this
// format, hence a bare 300 is an error.
TEST(EIFDecode, WrongTypeAnywhereFails) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"expinfo":{"metainfo":{"replicategroups":[{"channels":[1]}]}}})",
       "unmarshal JSON: json: expinfo.metainfo.replicategroups.channels: expected true or false, found a number"},
      {R"({"fracol":{"collect_fractions":"yes"}})",
       "unmarshal JSON: json: fracol.collect_fractions: expected true or false, found a string"},
      {R"({"stirrer":{"front":{"rpm":300}}})",
       "unmarshal JSON: json: stirrer.front.rpm: expected a string, found a number"},
      {R"({"version":1.4})", "unmarshal JSON: json: version: expected a string, found a number"},
      {R"({"inject":{"front":{"substances":{"tests":{}}}}})",
       "unmarshal JSON: json: inject.front.substances.tests: expected an array, found an object"},
  };
  for (const auto& [json, want] : cases) {
    auto r = eif::loadEIFProfileFromString(json);
    ASSERT_FALSE(r) << json;
    EXPECT_EQ(r.error().text, want);
  }
}

// A file is accepted when its top level has an "inject" object, or an "expinfo" with a "metainfo"
// or "notes" object in it. An empty "expinfo" is not enough, and null counts as absent. When a key
// is repeated, a later null does not undo the object before it.
TEST(EIFDecode, OnlyFilesWithTheirOwnSectionsDecode) {
  const std::string kNotEIF = R"(not an experiment-information file: no "expinfo" or "inject" section)";
  // Either section makes the file; keys match as the decoder matches them.
  for (const char* json : {kEIF, R"({"expinfo":{"metainfo":{"title":"T"}}})",
                           R"({"version":"2.1","inject":{"front":{"substances":{"baseline":{"duration":"5"}}}}})",
                           R"({"EXPINFO":{"Notes":{}}})", R"({"Inject":{}})", R"({"inject":{},"inject":null})",
                           R"({"expinfo":{"metainfo":null,"notes":{}},"inject":null})"}) {
    auto r = eif::loadEIFProfileFromString(json);
    EXPECT_TRUE(r) << json << ": " << r.error().text;
  }
  // Letter case is ignored for nested keys too, and the value really arrives in the record;
  // passing the section check alone would not show that.
  EXPECT_EQ(eif::loadEIFProfileFromString(R"({"EXPINFO":{"MetaInfo":{"Title":"T"}}})")->ExpInfo.Metainfo.Title, "T");

  // A current analysis file is one of the inputs to refuse, so one is assembled from the sample
  // instead of being written out by hand.
  auto iaf = calc::assembleIAF(testing_support::sampleExperiment());
  ASSERT_TRUE(iaf);
  // These texts decode without a type error, so the refusal comes from the section check itself.
  // "stirrer" and "fracol" do not identify a file, even together with a version.
  const std::string refused[] = {
      "{}", "null", *iaf,
      // A profile of the earlier software holds an "expinfo" of its own shape.
      R"({"about":{"file_type":"Quorvane Data Processor File"},"expinfo":{"purpose":"p","protocols":{"front":{}},"channels":[]}})",
      R"({"version":"2.1","stirrer":{"front":{"rpm":"300"}},"fracol":{"ch_cnt":"8"}})",
      R"({"expinfo":{},"inject":null})", R"({"expinfo":null})", R"({"expinfo":{"metainfo":null}})",
      R"({"data":{"inject":{},"expinfo":{"metainfo":{}}}})",  // only at the top level
  };
  for (const std::string& json : refused) {
    auto r = eif::loadEIFProfileFromString(json);
    ASSERT_FALSE(r) << json;
    EXPECT_EQ(r.error().text, kNotEIF) << json;
  }
  // A value of the wrong type is still reported as such first.
  auto r = eif::loadEIFProfileFromString(R"({"stirrer":{"front":{"rpm":300}}})");
  // This text lacks both sections as well, so it could fail for either reason. The type error has
  // to win because it names the exact place.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "unmarshal JSON: json: stirrer.front.rpm: expected a string, found a number");
}

// ------------------------------------------------------------ workbooks

class EIFWorkbook : public ::testing::TestWithParam<WorkbookWriter> {
 protected:
  // The test parameter picks the writer, so a test describes its sheets once and gets them from
  // either one.
  std::string write(const std::vector<SheetSpec>& sheets, const std::string& name) {
    return testing_support::writeWorkbook(GetParam(), dir, name, sheets);
  }
  // GoogleTest builds a new fixture object for each test and parameter, so the folder is not
  // shared between the two writers.
  TempDir dir;
};

// Runs each workbook test once per writer. Files from openpyxl keep the reader from being checked
// only against workbooks of our own layer.
INSTANTIATE_TEST_SUITE_P(Writers, EIFWorkbook, ::testing::Values(WorkbookWriter::Ours, WorkbookWriter::Openpyxl),
                         [](const auto& info) { return testing_support::writerName(info.param); });

TEST_P(EIFWorkbook, FlowRateFromTheFlowLog) {
  struct Case {
    const char* name;
    std::vector<std::vector<Value>> rows;
    const char* want;
  };
  // Captions may carry more text after the known words, such as a unit or a colon. "Flow Rate per
  // Channel" without "average" does not match, which is why "fallback" yields 0.8 and not 3.
  const Case cases[] = {
      // The per-channel average wins wherever it stands, and letter case does not count.
      {"both", {{"Started", "09:00"}, {"Average all flow rates", 10}, {"flow rate per channel average (uL/min)", 12.5}},
       "12.5"},
      {"fallback", {{"AVERAGE ALL FLOW RATES:", "0.8"}, {"Flow Rate per Channel", 3}}, "0.8"},
      // A matching caption without a value beside it is passed over.
      {"one-cell", {{"Flow Rate per Channel Average"}, {"Flow Rate per Channel Average", "0.11"}}, "0.11"},
      {"first-wins", {{"Flow Rate per Channel Average", 1}, {"Flow Rate per Channel Average", 2}}, "1"},
      {"none", {{"Pump", "on"}, {}, {"Flow rate", 5}}, ""},
      {"empty", {}, ""},
  };
  for (const auto& c : cases) {
    const std::string path =
        write({profileSheet(kEIF), SheetSpec{"Flow Log", c.rows}}, std::string(c.name) + ".xlsx");
    auto read = eif::readExcelFile(path);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read->flowRatePerChannel, c.want) << c.name;
  }
  // Without a flow log the flow rate is empty, and that is no error.
  auto read = eif::readExcelFile(write({profileSheet(kEIF)}, "no-log.xlsx"));
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(read->flowRatePerChannel, "");
  auto rd = xlsx::Reader::Open(write({profileSheet(kEIF)}, "no-log.xlsx"));
  ASSERT_TRUE(rd);
  // Called directly, the search reports the missing sheet as an error; readExcelFile above turns
  // the same situation into an empty flow rate.
  auto direct = eif::parseFlowRatePerChannel(*rd);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().text, R"(get rows from worksheet 'Flow Log': sheet "Flow Log" does not exist)");
}

TEST_P(EIFWorkbook, LoadsIntoTheProfile) {
  // The JSON is cut into pieces down the rows, so the reader has to join them in order. The sheet
  // must also be found by its name, as another one stands first in the workbook.
  SheetSpec profile = profileSheet(kEIF, 40);
  profile.rows.insert(profile.rows.begin() + 3, std::vector<Value>{});  // a blank row adds nothing
  const std::string path =
      write({SheetSpec{"Summary", {{"x"}}}, profile, SheetSpec{"Flow Log", {{"Flow Rate per Channel Average", 0.1}}}},
            "eif.xlsx");
  prof::Profile p = sampleProfile();
  auto r = eif::LoadProfileFromEIF(p, path);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(p.Exp.Info.Title, "Donor 12, leucine");
  EXPECT_EQ(p.Exp.Info.Date, "013024");
  ASSERT_EQ(p.Exp.Info.Channels.size(), 5u);
  // Channel 2 has an empty amount in the file and takes the 7 of channel 3. The flow rate was
  // written as a number and must come back as the short text "0.1".
  EXPECT_EQ(p.Exp.Info.Channels[2], (prof::Channel{"0.1", "retina", "7"}));
  // Purpose, general note and the OCR data are not set by this import, so they must equal those of
  // a fresh sample.
  EXPECT_EQ(p.Exp.Info.Purpose, sampleProfile().Exp.Info.Purpose);
  EXPECT_EQ(p.Exp.Info.GeneralNote, "Demo data");
  EXPECT_EQ(p.Exp.OCR, sampleProfile().Exp.OCR);
}

// An import either succeeds or leaves the profile as it was. The cases fail at different stages:
// finding the sheet, decoding the JSON and checking the sections.
TEST_P(EIFWorkbook, BadInputKeepsTheProfile) {
  struct Case {
    std::string name;
    std::vector<SheetSpec> sheets;
    std::string want;
  };
  auto iaf = calc::assembleIAF(testing_support::sampleExperiment());
  ASSERT_TRUE(iaf);
  // An empty expectation means that only the start of the message is checked, as for the text cut
  // after 200 characters. A "Profile" sheet without rows does exist, so it fails later than a
  // missing one: its text is empty and the decoder refuses it.
  const Case cases[] = {
      {"analysis-file", {profileSheet(*iaf, 5000), SheetSpec{"Info", {{"Title", "x"}}}},
       R"(not an experiment-information file: no "expinfo" or "inject" section)"},
      {"no-profile", {SheetSpec{"Flow Log", {{"Average all flow rates", 1}}}},
       R"(get rows from worksheet 'Profile': sheet "Profile" does not exist)"},
      {"wrong-type", {profileSheet(R"({"expinfo":{"metainfo":{"title":7}}})")},
       "unmarshal JSON: json: expinfo.metainfo.title: expected a string, found a number"},
      {"cut", {profileSheet(std::string(kEIF).substr(0, 200))}, ""},
      {"empty", {SheetSpec{"Profile", {}}}, "unmarshal JSON: unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    prof::Profile p = sampleProfile();
    auto r = eif::LoadProfileFromEIF(p, write(c.sheets, c.name + ".xlsx"));
    ASSERT_FALSE(r) << c.name;
    if (c.want.empty()) {
      EXPECT_TRUE(r.error().text.starts_with("unmarshal JSON: ")) << r.error().text;
    } else {
      EXPECT_EQ(r.error().text, c.want);
    }
    EXPECT_EQ(text(p), text(sampleProfile())) << c.name;
  }
  const std::string whole = testing_support::readFile(write({profileSheet(kEIF)}, "whole.xlsx"));
  // A workbook is a ZIP archive, whose directory stands at the end. Cutting the last 100 bytes
  // damages it, so the file already fails to open.
  testing_support::writeFile(dir.file("truncated.xlsx"), whole.substr(0, whole.size() - 100));
  for (const std::string& path : {dir.file("truncated.xlsx"), dir.file("missing.xlsx")}) {
    prof::Profile p = sampleProfile();
    auto r = eif::LoadProfileFromEIF(p, path);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("failed to open Excel file: ")) << r.error().text;
    EXPECT_EQ(text(p), text(sampleProfile()));
  }
}

TEST(EIFSampleWorkbooks, OnlyTheExperimentInformationLoads) {
  const std::string examples = std::string(QDP_SOURCE_DIR) + "/examples/";
  prof::Profile p = sampleProfile();
  // The bundled profile workbook of the earlier software is refused ...
  auto r = eif::LoadProfileFromEIF(p, examples + "legacy_profile.xlsx");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, R"(not an experiment-information file: no "expinfo" or "inject" section)");
  // The same profile is used for the second load, so this also makes sure that load starts from an
  // unchanged sample.
  EXPECT_EQ(text(p), text(sampleProfile()));
  // ... and the bundled experiment-information file loads.
  r = eif::LoadProfileFromEIF(p, examples + "experiment_info.xlsx");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(p.Exp.Info.Title, "Retina explants, leucine versus glucose");
}
