/*
 * Pins the JSON text and null handling of the profile records. Records are built in memory, turned
 * into text by one shared encoding helper and compared with literal JSON, whole for small records
 * and by prefix or fragment for large ones, so a renamed or moved key inside the compared text
 * fails a test. A filled sample profile is then decoded and encoded again to show that nothing is
 * lost. The last test runs the normalising functions, which change records in place, and shows
 * which null lists become empty and which values stay null.
 */
#include <gtest/gtest.h>

#include "platform/json/decode.hpp"
#include "platform/json/encode.hpp"
#include "prof/profile.hpp"

namespace {

// A failed encoding is recorded as a test failure and yields an empty string, so the caller's own
// comparison still runs instead of reading a missing value.
std::string enc(const auto& v) {
  auto s = json::Marshal(v);
  EXPECT_TRUE(s.has_value());
  return s.value_or("");
}

// Compared as a whole, so it fixes key order as well as defaults: unset texts are "", flags are
// false, and lists that were never set are null rather than [].
const char* kFreshPlot =
    R"({"figure":{"width":"","height":"","dpi":""},"axis":{"x_label":"","y_label":"","x_limits":{"bottom":"","top":""},"y_limits":{"bottom":"","top":""},"axis_font_size":"","tick_font_size":"","x_tick_interval":""},"header":{"font_size":""},"line":{"line_size":"","marker_size":"","colors":null,"visibilities":null},"legend":{"show":false,"show_description":false,"font_size":"","wrap_width":""},"show_back_protocol":false,"x_shift":"","smoothing_amount":"","show_tissue_unit":false,"show_error_bar":false,"filtered":null,"bar_plot":{"y_label":"","display_bar_values":false,"bar_value_location":"","bar_value_format":"","fill":false,"display_data_points":false,"x_tick_label_wrap_width":""},"custom_ave_pts":null})";

TEST(ProfileJson, FreshRecordsUseTheirKeysInOrderWithNullLists) {
  EXPECT_EQ(enc(prof::Plot{}), kFreshPlot);

  prof::OCRAnalysis ocr;
  const std::string o = enc(ocr);
  // rfind with start position 0 can only match at the very beginning, so a result of 0 means the
  // text starts with this prefix. The two zeros in kcn show a pair that is present from the start,
  // unlike the null lists around it.
  EXPECT_EQ(o.rfind(R"({"lifetime_file_name":"","lifetime":null,"lifetime_visibilities":null,"kcn":[0,0],"inflow_windows":null,"assume_constant_inflow":false,"o2_computation_method":"","stern_vollmer_parameters":{"front":{"k1":"","kq":""},"back":{"k1":"","kq":""}},"plots":{"lifetime":{"figure")",
                    0),
            0u)
      << o;
  // The second closing brace ends the enclosing object, which proves that ui_configs is its last
  // key.
  EXPECT_NE(o.find(R"("ui_configs":{"show_inflow_windows":false,"show_method_parameters":false,"show_lifetime_plots":false,"show_o2_ave_ave_pts":false,"show_ocr_ave_ave_pts":false,"enable_ocr_ave_2":false,"show_ocr_ave_2_ave_pts":false,"show_ocr_fc_ave_ave_pts":false,"enable_ocr_fc_ave_2":false,"show_ocr_fc_ave_2_ave_pts":false}})"),
            std::string::npos);

  const std::string psr = enc(prof::PSRAnalysis{});
  EXPECT_EQ(psr.rfind(R"({"conc_file_name":"","times":null,"conc":null,"missing_data_handling_method":"","steady_state_windows":[{"label":"","start":"","end":""},{"label":"","start":"","end":""}],"plots":{"conc":)",
                      0),
            0u);

  const std::string p = enc(prof::Profile{});
  EXPECT_EQ(p.rfind(R"({"experiment":{"info":{"title":"")", 0), 0u);
  EXPECT_NE(p.find(R"("combined":{"plots":{"ocr_and_psr":{"top":)"), std::string::npos);
  EXPECT_NE(p.find(R"("meta_analysis":{"info":{"general_note":"","experiments":null,"replicates":null},"ocr":{"plots":{"ocr":)"),
            std::string::npos);
  EXPECT_NE(p.find(R"("ui_configs":{"show_ocr_ave_pts":false,"show_ocr_fc_ave_pts":false}})"), std::string::npos);
}

prof::Profile sampleProfile() {
  prof::Profile p;
  auto& info = p.Exp.Info;
  info.Title = "Run <1> & \"quotes\"";
  info.Protocols.Front.Tests = std::vector<prof::Substance>{{"Glucose", "G", "60"}};
  info.Protocols.Back.SteadyStateBasisIndex = 2;
  info.Groups.Replicates = std::vector<prof::Group>{{"A", json::List<int64_t>{1, 2}}};
  // Makes this channel list empty but not null, so the round trip covers [] as well as null and
  // filled lists.
  info.Groups.Unused.Channels.setEmpty();
  info.Channels = std::vector<prof::Channel>(8, prof::Channel{"0.1", "100_islets", "1"});
  // The second entry is built from an explicit empty vector so that it encodes as [], giving
  // [[20.5,21.25,1e-7],[]].
  p.Exp.OCR.Lifetime = std::vector<json::List<double>>{json::List<double>{20.5, 21.25, 1e-7}, json::List<double>(std::vector<double>{})};
  p.Exp.OCR.KCN = {120, 118};
  p.Exp.PSR.ConcTimes = std::vector<int64_t>{0, 5, 10};
  // A missing reading is an empty optional and encodes as null inside the row, while 2.0 loses its
  // fraction: [[1.5,null,2]].
  p.Exp.PSR.Conc = std::vector<json::List<std::optional<double>>>{
      json::List<std::optional<double>>{1.5, std::nullopt, 2.0}};
  p.Exp.PSR.SteadyStateWindows[1] = {"back", "30", "60"};
  p.Exp.OCR.Plots.OCRAve.CustomAvePtsOptional = prof::CustomAvePts{};
  p.Exp.OCR.Plots.OCRAve.Filtered = std::vector<json::List<bool>>{json::List<bool>{true, false}};
  // Stores a copy of p.Exp as it is now, so the experiment must be filled in before this line;
  // later changes to p.Exp would not reach the copy.
  p.Meta.Info.Experiments = std::vector<prof::MetaExperiment>{{"a.xlsx", "E1", p.Exp}};
  p.Meta.Info.Replicates = std::vector<prof::MetaReplicate>{{"R", std::vector<json::List<int64_t>>{{1, 2}, {}}}};
  return p;
}

// Equality of the decoded record is checked first, then equality of the text. The second check
// does not depend on how operator== treats a null list against an empty one, because the two
// encode differently.
TEST(ProfileJson, AFullProfileRoundTrips) {
  const prof::Profile p = sampleProfile();
  const std::string text = enc(p);
  EXPECT_NE(text.find(R"("conc":[[1.5,null,2]])"), std::string::npos);
  EXPECT_NE(text.find(R"("lifetime":[[20.5,21.25,1e-7],[]])"), std::string::npos);
  EXPECT_NE(text.find(R"("custom_ave_pts":{"windows":null,)"), std::string::npos);
  prof::Profile back;
  ASSERT_TRUE(json::Unmarshal(text, back).has_value());
  EXPECT_EQ(back, p);
  EXPECT_EQ(enc(back), text);
}

TEST(ProfileNormalisation, AbsentListsBecomeEmptyOnlyWhereListed) {
  prof::ExpInfo info;
  // One default group inside the list shows that normalising also reaches into elements: its
  // channels become [] too.
  info.Groups.Replicates = std::vector<prof::Group>{prof::Group{}};
  prof::RemoveNilSliceFromProfExpInfo(info);
  EXPECT_EQ(enc(info),
            R"({"title":"","date":"","purpose":"","general_note":"","protocols":{"front":{"baseline":{"name":"","label":"","duration":""},"tests":[],"final":{"name":"","label":"","duration":""},"steady_state_basis_index":0,"o2_inflow":""},"back":{"baseline":{"name":"","label":"","duration":""},"tests":[],"final":{"name":"","label":"","duration":""},"steady_state_basis_index":0,"o2_inflow":""}},"groups":{"notissue":{"name":"","channels":[]},"replicates":[{"name":"","channels":[]}],"unused":{"name":"","channels":[]},"pool_notissue_for_bc":false},"channels":[]})");

  prof::Plot plot;
  prof::RemoveNilSliceFromProfPlot(plot);
  EXPECT_NE(enc(plot).find(R"("colors":[],"visibilities":[])"), std::string::npos);
  EXPECT_NE(enc(plot).find(R"("filtered":[],)"), std::string::npos);
  // An absent optional record is not a list, so it stays null. Once it is set below, the same call
  // turns the windows list inside it into [].
  EXPECT_NE(enc(plot).find(R"("custom_ave_pts":null)"), std::string::npos);
  plot.CustomAvePtsOptional = prof::CustomAvePts{};
  plot.Filtered = std::vector<json::List<bool>>{json::List<bool>{}};
  // Forces the inner list to null, so that the result [null] shows only the outer list is
  // normalised.
  plot.Filtered[0].setNull();
  prof::RemoveNilSliceFromProfPlot(plot);
  EXPECT_NE(enc(plot).find(R"("custom_ave_pts":{"windows":[],)"), std::string::npos);
  EXPECT_NE(enc(plot).find(R"("filtered":[null],)"), std::string::npos);  // inner lists keep null

  prof::CombinedPlot combined;
  prof::RemoveNilSliceFromProfCombinedPlot(combined);
  EXPECT_TRUE(!combined.Top.Line.Colors.isNull() && !combined.Bottom.Filtered.isNull());

  json::List<prof::MetaReplicate> reps;
  prof::RemoveNilSliceFromProfMetaReplicates(reps);
  EXPECT_EQ(enc(reps), "[]");
  // The list was normalised while empty, so a newly added element still carries its own null list
  // and needs another call to get [].
  reps.push_back(prof::MetaReplicate{});
  prof::RemoveNilSliceFromProfMetaReplicates(reps);
  EXPECT_EQ(enc(reps), R"([{"name":"","experiments":[]}])");
}

}  // namespace
