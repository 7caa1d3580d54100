/*
 * Drives the plot requests of a real engine process with JSON payloads and compares the replies
 * with expected text or parsed fields. The tests share one pattern: store typed settings with a
 * set request, read them back or compute a render from them, then close the engine and expect exit
 * code 0. Set requests are silent on success, so they go through a helper that probes for an
 * error, while other requests are matched on their reply. Renders with data need the demo
 * experiment loaded and analysed first, in a fixed order of requests, because later steps build on
 * what earlier ones stored. Each test starts its own engine, so no stored settings pass from one
 * test to another except through saved files.
 */
#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>
#include <vector>

#include "calc/compute_meta_plot.hpp"
#include "calc/compute_ocr_plot.hpp"
#include "platform/xlsx/xlsx.hpp"
#include "support/engine_process.hpp"
#include "support/temp_dir.hpp"

using testing_support::EngineProcess;

namespace {

// Gives the bare payload only when the reply carries the request's own index. Any other index is
// put in front of the text, so an error answered on index 1 reads as "<index 1> {...}" and can't
// be mistaken for a normal reply.
std::string call(EngineProcess& e, uint16_t index, const std::string& payload) {
  auto r = e.call(index, payload);
  if (!r) return "<no reply>";
  if (r->index != index) return "<index " + std::to_string(r->index) + "> " + r->payload;
  return r->payload;
}

// A set request answers nothing on success; a probe (index 0) shows that no
// system error came before its own.
std::string setAndProbe(EngineProcess& e, uint16_t index, const std::string& payload) {
  // Nothing is read after the send. Had the set been refused, its error would be the next message
  // on index 1 and would be taken for the probe's reply; its text differs from the probe's, so the
  // result is "failed".
  e.send(index, payload);
  return call(e, 0, "{}") == "<index 1> {\"err\":\"no message index (0) matched\"}" ? "ok" : "failed";
}

// QDP_SOURCE_DIR must be a string literal for this concatenation to compile. The closing slash
// lets file names be appended directly.
const std::string kSample = QDP_SOURCE_DIR "/examples/";

// Channel numbers here count from 0, while names in replies count from 1: "Donor A" with 1, 2, 3
// comes back as Ch 2, Ch 3, Ch 4. The second replicate group has an empty name and is shown as
// "Group 2". Channels 0 and 4 are the no-tissue ones. Tests rely on these positions, so changing a
// group changes the expected names and tables further down.
const char* kExpInfo =
    R"({"info": {"protocols": {"front": {"baseline": {"name": "3 mM glucose", "label": "G3", "duration": "90"}, )"
    R"("tests": [{"name": "20 mM glucose", "label": "G20", "duration": "90"}, {"name": "Oligomycin", "duration": "40"}], )"
    R"("final": {"name": "KCN", "duration": "30"}, "steady_state_basis_index": 1, "o2_inflow": "21"}, )"
    R"("back": {"baseline": {"duration": "90"}, "tests": [{"duration": "90"}, {"duration": "40"}], "final": {"duration": "30"}, )"
    R"("steady_state_basis_index": 1, "o2_inflow": "21"}}, )"
    R"("groups": {"notissue": {"name": "", "channels": [0, 4]}, "replicates": [{"name": "Donor A", "channels": [1, 2, 3]}, )"
    R"({"name": "", "channels": [5, 6, 7]}], "unused": {"channels": []}}, )"
    R"("channels": [{"flow": "30", "tissue": "100_islets", "amount": "1"}, {"flow": "30", "tissue": "100_islets", "amount": "200"}, )"
    R"({"flow": "30", "tissue": "100_islets", "amount": "200"}, {"flow": "30", "tissue": "100_islets", "amount": "200"}, )"
    R"({"flow": "30", "tissue": "100_islets", "amount": "1"}, {"flow": "30", "tissue": "100_islets", "amount": "200"}, )"
    R"({"flow": "30", "tissue": "100_islets", "amount": "200"}, {"flow": "30", "tissue": "100_islets", "amount": "200"}]}})";

// A full set of settings that passes the compute's checks. The overrides go in just before the
// closing brace, so they must start with a comma. They may repeat a key already present, in which
// case the later one counts: "smoothing_amount" is "1" here, and a caller that appends "5" gets 5.
std::string plotJSON(const std::string& overrides = "") {
  return R"({"figure": {"width": "8", "height": "5", "dpi": "100"}, "axis": {"x_label": "Minutes", "y_label": "OCR", )"
         R"("x_limits": {"bottom": "", "top": ""}, "y_limits": {"bottom": "", "top": ""}, "axis_font_size": "12", )"
         R"("tick_font_size": "10", "x_tick_interval": "30"}, "header": {"font_size": "10"}, )"
         R"("line": {"line_size": "1.5", "marker_size": "3", "colors": [], "visibilities": []}, )"
         R"("legend": {"show": true, "show_description": false, "font_size": "9", "wrap_width": "20"}, )"
         R"("x_shift": "0", "smoothing_amount": "1", "show_tissue_unit": true, )"
         R"("bar_plot": {"bar_value_location": "top", "x_tick_label_wrap_width": "10"})" +
         overrides + "}";
}

// The demo experiment, analysed: lifetimes and concentrations of the sample
// files, both analyses computed.
void analyse(EngineProcess& e) {
  // Each step needs the ones before it: experiment information is set and computed, then the
  // lifetimes are loaded, set up and computed, then the concentrations. The ASSERT macros return
  // from the enclosing function on failure, which is why this one returns void.
  ASSERT_EQ(setAndProbe(e, 2, kExpInfo), "ok");
  ASSERT_EQ(call(e, 4, "{}"), R"({"err":""})");
  ASSERT_EQ(call(e, 7, R"({"path": ")" + kSample + R"(lifetime_export_sample.csv"})").substr(0, 8), R"({"err":")");
  // The eight empty inflow windows match the eight channels of the experiment information, and the
  // two "kcn" entries match its front and back protocols.
  ASSERT_EQ(setAndProbe(e, 9,
                        R"({"kcn": [220, 220], "inflow_windows": [{}, {}, {}, {}, {}, {}, {}, {}], )"
                        R"("o2_computation_method": "linear_relation"})"),
            "ok");
  ASSERT_EQ(call(e, 11, "{}"), R"({"err":""})");
  ASSERT_EQ(call(e, 13, R"({"path": ")" + kSample + R"(concentration_sample.csv"})").substr(0, 8), R"({"err":")");
  ASSERT_EQ(setAndProbe(e, 15,
                        R"({"steady_state_windows": [{"start": "60", "end": "85"}, {"start": "60", "end": "85"}], )"
                        R"("missing_data_handling_method": "interpolate_using_slope"})"),
            "ok");
  ASSERT_EQ(call(e, 17, "{}"), R"({"err":""})");
}

// Single plots have ids 1 to 15 and 20 to 27, combined plots 16 to 19 and 28 to 31. Each request
// accepts only its own kind, so an id that is valid for one is refused by the other.
TEST(PlotRequests, IdRulesStoreNothingForABadId) {
  EngineProcess e;
  // The cases sit on the edges of the ranges: 16 and 28 are combined ids sent to single requests,
  // 15 and 27 the reverse. Request 12 refuses 5 and 20, which are single ids that the other
  // requests do accept.
  const struct {
    uint16_t index;
    const char* context;
    int64_t id;
  } bad[] = {{18, "set plot", 16},          {18, "set plot", 0},           {19, "get plot", 28},
             {20, "compute plot", 32},      {21, "set combined plot", 15}, {22, "get combined plot", -1},
             {23, "compute combined plot", 27}, {12, "get replicate groups channel selection names", 5},
             {12, "get replicate groups channel selection names", 20}};
  for (const auto& b : bad) {
    // A combined plot nests its settings under "top" and "bottom", so request 21 needs the other
    // shape. Requests that take no plot get one too, and still answer with the id error.
    const std::string plot = b.index == 21 ? R"({"top": {"x_shift": "1"}})" : R"({"x_shift": "1"})";
    EXPECT_EQ(call(e, b.index, R"({"id": )" + std::to_string(b.id) + R"(, "plot": )" + plot + "}"),
              "<index 1> {\"err\":\"" + std::string(b.context) + ": no plot id (" + std::to_string(b.id) +
                  ") matched\"}");
  }
  // An id sent as a string fails while the request is decoded, before any id lookup. The
  // comparison stops after 40 characters, inside the word "request", so the decoder's own wording
  // isn't fixed here.
  EXPECT_EQ(call(e, 18, R"({"id": "5"})").substr(0, 40), R"(<index 1> {"err":"set plot: unmarshal re)");

  // Nothing of the refused requests was stored anywhere.
  EXPECT_EQ(call(e, 22, R"({"id": 16})").find("\"x_shift\":\"1\""), std::string::npos);
  // Id 15 was refused by the combined set request above; reading it as a single plot shows that
  // the value didn't land there either.
  EXPECT_EQ(call(e, 19, R"({"id": 15})").find("\"x_shift\":\"1\""), std::string::npos);
  EXPECT_EQ(e.closeAndWait(), 0);
}

TEST(PlotRequests, SetReplacesWholeGetNormalisesEveryIdKeepsItsOwn) {
  EngineProcess e;
  // An untouched plot is returned with its fields present: blank strings, false flags and empty
  // arrays, and null for "custom_ave_pts". The whole text is compared, so field order counts as
  // well.
  EXPECT_EQ(call(e, 19, R"({"id": 3})"),
            R"({"plot":{"figure":{"width":"","height":"","dpi":""},"axis":{"x_label":"","y_label":"",)"
            R"("x_limits":{"bottom":"","top":""},"y_limits":{"bottom":"","top":""},"axis_font_size":"",)"
            R"("tick_font_size":"","x_tick_interval":""},"header":{"font_size":""},"line":{"line_size":"",)"
            R"("marker_size":"","colors":[],"visibilities":[]},"legend":{"show":false,"show_description":false,)"
            R"("font_size":"","wrap_width":""},"show_back_protocol":false,"x_shift":"","smoothing_amount":"",)"
            R"("show_tissue_unit":false,"show_error_bar":false,"filtered":[],"bar_plot":{"y_label":"",)"
            R"("display_bar_values":false,"bar_value_location":"","bar_value_format":"","fill":false,)"
            R"("display_data_points":false,"x_tick_label_wrap_width":""},"custom_ave_pts":null}})");

  // Every single and combined id stores its own settings.
  for (int id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 20, 21, 22, 23, 24, 25, 26, 27})
    ASSERT_EQ(setAndProbe(e, 18, R"({"id": )" + std::to_string(id) + R"(, "plot": {"x_shift": ")" +
                                     std::to_string(id) + R"("}})"),
              "ok");
  // The combined ids get their value in the bottom half only. As every id is written before the
  // first one is read back, two ids sharing storage would show the later value: if 1 and 9 shared
  // it, id 1 would read "9".
  for (int id : {16, 17, 18, 19, 28, 29, 30, 31})
    ASSERT_EQ(setAndProbe(e, 21, R"({"id": )" + std::to_string(id) + R"(, "plot": {"bottom": {"x_shift": ")" +
                                     std::to_string(id) + R"("}}})"),
              "ok");
  for (int id : {1, 9, 15, 20, 27})
    EXPECT_NE(call(e, 19, R"({"id": )" + std::to_string(id) + "}").find(R"("x_shift":")" + std::to_string(id) + "\""),
              std::string::npos);
  for (int id : {16, 31})
    EXPECT_NE(call(e, 22, R"({"id": )" + std::to_string(id) + "}").find(R"("x_shift":")" + std::to_string(id) + "\""),
              std::string::npos);

  // A plot holding only a figure replaces the whole stored plot.
  ASSERT_EQ(setAndProbe(e, 18, R"({"id": 6, "plot": )" + plotJSON(R"(, "custom_ave_pts": {"windows": [{"start": "1"}]})") + "}"), "ok");
  // The previous request filled width with "8", x_shift with "0" and added custom average points.
  // None of them is named here, so all must be blank or null again when read, and only the dpi of
  // 72 remains.
  ASSERT_EQ(setAndProbe(e, 18, R"({"id": 6, "plot": {"figure": {"dpi": "72"}}})"), "ok");
  const std::string got = call(e, 19, R"({"id": 6})");
  EXPECT_NE(got.find(R"("figure":{"width":"","height":"","dpi":"72"})"), std::string::npos);
  EXPECT_NE(got.find(R"("x_shift":"","smoothing_amount":"")"), std::string::npos);
  EXPECT_NE(got.find(R"("custom_ave_pts":null)"), std::string::npos);
  EXPECT_EQ(e.closeAndWait(), 0);
}

// Names come from the computed experiment information, not from the typed one: setting the
// information alone still gives an empty list, with no error.
TEST(PlotRequests, ChannelSelectionNames) {
  EngineProcess e;
  EXPECT_EQ(call(e, 12, R"({"id": 4})"), R"({"names":[]})");
  EXPECT_EQ(call(e, 12, R"({"id": 31})"), R"({"names":[]})");
  ASSERT_EQ(setAndProbe(e, 2, kExpInfo), "ok");
  EXPECT_EQ(call(e, 12, R"({"id": 6})"), R"({"names":[]})");  // before compute exp info
  ASSERT_EQ(call(e, 4, "{}"), R"({"err":""})");
  // Marks channel 6, shown as Ch 7, as unused. The replicate groups aren't named in this request
  // and stay as they were, so after the recompute Group 2 goes from 6, 7, 8 to 6 and 8.
  ASSERT_EQ(setAndProbe(e, 2, R"({"info": {"groups": {"unused": {"channels": [6]}}}})"), "ok");
  ASSERT_EQ(call(e, 4, "{}"), R"({"err":""})");
  for (int id : {4, 19})
    EXPECT_EQ(call(e, 12, R"({"id": )" + std::to_string(id) + "}"),
              R"({"names":[{"group_name":"Donor A","selection_names":["Ch 2","Ch 3","Ch 4"]},)"
              R"({"group_name":"Group 2","selection_names":["Ch 6","Ch 8"]}]})");
  EXPECT_EQ(e.closeAndWait(), 0);
}

// Compute failures arrive on the request's own index with a null render, not as a system error on
// index 1. Settings are checked before data, so the blank width is reported although no channels
// exist either.
TEST(PlotRequests, ComputeRepliesWithErrOrRender) {
  EngineProcess e;
  // Nothing typed yet: the first setting is named.
  EXPECT_EQ(call(e, 20, R"({"id": 5})"),
            R"({"err":"Figure: Width: input \"\" is not numeric","render":null})");
  ASSERT_EQ(setAndProbe(e, 18, R"({"id": 5, "plot": )" + plotJSON() + "}"), "ok");
  EXPECT_EQ(call(e, 20, R"({"id": 5})"), R"({"err":"compute channels: number of channels (0) \u003c 1","render":null})");
  // The second "figure" replaces the valid width of "8" with "nan", a text that common number
  // parsers accept as a floating-point value. It has to be refused like any other non-number.
  ASSERT_EQ(setAndProbe(e, 18, R"({"id": 5, "plot": )" +
                                   plotJSON(R"(, "figure": {"width": "nan", "height": "5", "dpi": "100"})") + "}"),
            "ok");
  EXPECT_EQ(call(e, 20, R"({"id": 5})"), R"({"err":"Figure: Width: input \"nan\" is not numeric","render":null})");

  // A combined plot prefixes the error with the half that failed. Both halves are blank here and
  // the top one is reported.
  EXPECT_EQ(call(e, 23, R"({"id": 16})"),
            R"({"err":"compute top editor: Figure: Width: input \"\" is not numeric","render":null})");
  // A meta plot without a meta analysis.
  ASSERT_EQ(setAndProbe(e, 18, R"({"id": 22, "plot": )" + plotJSON() + "}"), "ok");
  EXPECT_EQ(call(e, 20, R"({"id": 22})"), R"({"err":"number of experiments (0) \u003c 1","render":null})");
  EXPECT_EQ(e.closeAndWait(), 0);
}

// Runs the single plots 1 to 15 and the combined plots 16 to 19 on one analysed engine, and checks
// the shape of each render: number of lines, names, limits, tables and bars.
TEST(PlotRequests, EveryPlotOfAnAnalysedExperimentRenders) {
  EngineProcess e;
  analyse(e);
  // Elements and string views taken from a parsed document belong to the parser and end with its
  // next parse, so each loop pass finishes with its document before the next reply is parsed.
  simdjson::dom::parser parser;
  // These ids draw one line for each of the eight channels, the no-tissue ones included. The ids
  // left out are the group averages of the next loop.
  for (int id : {1, 2, 3, 5, 8, 11, 12, 14}) {
    SCOPED_TRACE(id);
    ASSERT_EQ(setAndProbe(e, 18, R"({"id": )" + std::to_string(id) + R"(, "plot": )" + plotJSON() + "}"), "ok");
    const std::string reply = call(e, 20, R"({"id": )" + std::to_string(id) + "}");
    simdjson::dom::element doc;
    ASSERT_EQ(parser.parse(reply).get(doc), simdjson::SUCCESS) << reply.substr(0, 200);
    ASSERT_EQ(std::string_view(doc["err"]), "") << reply.substr(0, 300);
    auto render = doc["render"];
    EXPECT_EQ(simdjson::dom::array(render["channels"]).size(), 8u);
    EXPECT_EQ(simdjson::dom::array(render["line_names"]).size(), 8u);
    EXPECT_EQ(std::string_view(render["line_names"].at(0)), "Ch 1 (No Tissue)");
    EXPECT_EQ(std::string_view(render["line_names"].at(5)), "Ch 6 (Group 2)");
    EXPECT_EQ(simdjson::dom::array(render["error_bars"]).size(), 0u);
    // Both limits were typed blank. The blank x limit stays null in the render, while the blank y
    // limit comes back as a computed number.
    EXPECT_TRUE(render["x_limits"]["bottom"].is_null());
    EXPECT_TRUE(render["y_limits"]["bottom"].is_double());
    // Figure settings are typed as strings but rendered as numbers: "8" becomes 8 and "100"
    // becomes 100.
    EXPECT_EQ(double(render["figure_width"]), 8);
    EXPECT_EQ(int64_t(render["figure_dpi"]), 100);
    EXPECT_TRUE(render["custom_ave_pts_render"].is_null());
    EXPECT_TRUE(render["grouped_bar_plot_render"]["data"].is_null());
    const bool hasTable = id == 3 || id == 5 || id == 8;
    EXPECT_EQ(render["ss_table"]["rows"].is_null(), !hasTable);
    // The "rows" of the table are present or null, but a "values" field must not appear at all.
    EXPECT_EQ(render["ss_table"]["values"].error(), simdjson::NO_SUCH_FIELD);
    if (hasTable) {
      EXPECT_EQ(simdjson::dom::array(render["ss_table"]["rows"]).size(), 4u);  // baseline, two tests, final
      // The fractional change leaves the no-tissue channels out.
      EXPECT_EQ(std::string_view(render["ss_table"]["headers"].at(id == 8 ? 1 : 2)), "Ch 2 (Donor A)");
    }
    // The typed label is just "OCR"; the unit, with the tissue amount in it, is appended because
    // the settings ask for the tissue unit.
    if (id == 5) {
      EXPECT_EQ(std::string_view(render["y_label"]), "OCR, nmol/min/100 islets");
    }
  }

  // Group averages: one line per group (two more for the O2 background),
  // error bars per line, tables and bars under the O2 and OCR averages.
  for (int id : {4, 6, 7, 9, 10, 13, 15}) {
    SCOPED_TRACE(id);
    ASSERT_EQ(setAndProbe(e, 18, R"({"id": )" + std::to_string(id) + R"(, "plot": )" +
                                     plotJSON(R"(, "show_error_bar": true)") + "}"),
              "ok");
    const std::string reply = call(e, 20, R"({"id": )" + std::to_string(id) + "}");
    simdjson::dom::element doc;
    ASSERT_EQ(parser.parse(reply).get(doc), simdjson::SUCCESS) << reply.substr(0, 200);
    ASSERT_EQ(std::string_view(doc["err"]), "") << reply.substr(0, 300);
    auto render = doc["render"];
    const std::size_t lines = id == 4 ? 4 : 2;
    EXPECT_EQ(simdjson::dom::array(render["channels"]).size(), lines);
    EXPECT_EQ(simdjson::dom::array(render["error_bars"]).size(), lines);
    // The channels of the group are listed in brackets, counted from 1: 1, 2, 3 in the experiment
    // information become 2, 3, 4.
    EXPECT_EQ(std::string_view(render["line_names"].at(0)), "Donor A (2, 3, 4)");
    const bool psr = id == 13 || id == 15;
    EXPECT_EQ(render["ss_table"]["rows"].is_null(), psr);
    EXPECT_EQ(render["grouped_bar_plot_render"]["data"].is_null(), psr);
    if (!psr) {
      EXPECT_EQ(simdjson::dom::array(render["grouped_bar_plot_render"]["categories"]).size(), id == 4 ? 4u : 3u);
    }
  }
  for (int id : {16, 17, 18, 19}) {
    SCOPED_TRACE(id);
    // Only the top half gets x limits, 0 to 100; those of the bottom half stay blank. The render
    // must still show 100 for the bottom, so the two halves share the x range typed for the top
    // one.
    ASSERT_EQ(setAndProbe(e, 21, R"({"id": )" + std::to_string(id) + R"(, "plot": {"top": )" +
                                     plotJSON(R"(, "axis": {"x_limits": {"bottom": "0", "top": "100"}})") +
                                     R"(, "bottom": )" + plotJSON() + "}}"),
              "ok");
    const std::string reply = call(e, 23, R"({"id": )" + std::to_string(id) + "}");
    simdjson::dom::element doc;
    ASSERT_EQ(parser.parse(reply).get(doc), simdjson::SUCCESS) << reply.substr(0, 200);
    ASSERT_EQ(std::string_view(doc["err"]), "") << reply.substr(0, 300);
    EXPECT_EQ(double(doc["render"]["bottom"]["x_limits"]["top"]), 100);
    EXPECT_FALSE(doc["render"]["bottom"]["ss_table"]["rows"].is_null());
    EXPECT_TRUE(doc["render"]["top"]["ss_table"]["rows"].is_null());
  }
  EXPECT_EQ(e.closeAndWait(), 0);
}

// The rows of the steady-state table of a plot's reply.
std::vector<std::vector<std::string>> tableRows(const std::string& reply) {
  // Returns no rows when the reply isn't JSON or the table is null, so callers must check the size
  // before they index into it. Cells are copied into strings because the views into the document
  // end with this local parser.
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  std::vector<std::vector<std::string>> out;
  if (parser.parse(reply).get(doc) != simdjson::SUCCESS) return out;
  simdjson::dom::array rows;
  if (doc["render"]["ss_table"]["rows"].get(rows) != simdjson::SUCCESS) return out;
  for (auto row : rows) {
    out.emplace_back();
    for (auto cell : row) out.back().emplace_back(std::string_view(cell));
  }
  return out;
}

// The demo experiment's OCR is zeroed on its last seven readings, which are
// also the KCN row's steady state; its fractional change divides by the G20
// row. Those rows are exact by construction and read so, without tests run on
// rounding noise; at smoothing 5 the KCN row holds real small values.
TEST(PlotRequests, TablesShowNoRoundingNoise) {
  EngineProcess e;
  analyse(e);
  // Stores the settings for an id, computes it and returns its table. It uses EXPECT because
  // ASSERT can't be used in a lambda that returns a value.
  auto rowsOf = [&](int id, const std::string& overrides) {
    EXPECT_EQ(setAndProbe(e, 18, R"({"id": )" + std::to_string(id) + R"(, "plot": )" + plotJSON(overrides) + "}"),
              "ok");
    return tableRows(call(e, 20, R"({"id": )" + std::to_string(id) + "}"));
  };
  using Row = std::vector<std::string>;
  // The blank and "NA" tests must come first: std::stod throws on text that holds no number.
  auto isP = [](const std::string& cell) { return !cell.empty() && cell != "NA" && std::stod(cell) <= 1; };

  // Row 3 is the KCN row and column 0 its label. The zeros must read exactly "0", not a tiny
  // rounding residue, and column 7 then gives "NA" instead of a number.
  auto ocr = rowsOf(6, "");
  ASSERT_EQ(ocr.size(), 4u);
  EXPECT_EQ((Row{ocr[3][1], ocr[3][2], ocr[3][4], ocr[3][5], ocr[3][7]}), (Row{"0", "0", "0", "0", "NA"}));
  EXPECT_TRUE(isP(ocr[3][3]) && isP(ocr[3][6])) << ocr[3][3] << " " << ocr[3][6];

  // Row 1 is divided by itself, which gives exactly 1 with a spread of 0 in both groups, so there
  // is again nothing to test and column 7 is "NA".
  auto fc = rowsOf(9, "");
  ASSERT_EQ(fc.size(), 4u);
  EXPECT_EQ(fc[1][0], "G20");
  EXPECT_EQ((Row{fc[1][1], fc[1][2], fc[1][4], fc[1][5], fc[1][7]}), (Row{"1", "0", "1", "0", "NA"}));

  auto o2 = rowsOf(4, "");
  ASSERT_EQ(o2.size(), 4u);
  EXPECT_EQ((Row{o2[3][2], o2[3][5], o2[3][7]}), (Row{"0", "0", "NA"}));

  // The counterpart of the first case: with more smoothing the same cells must no longer read "0",
  // and column 7 must hold a number. This shows that the exact zeros aren't simply forced onto the
  // row.
  auto smoothed = rowsOf(6, R"(, "smoothing_amount": "5")");
  ASSERT_EQ(smoothed.size(), 4u);
  for (int col : {1, 2, 4, 5}) EXPECT_NE(smoothed[3][col], "0") << col;
  EXPECT_TRUE(isP(smoothed[3][7])) << smoothed[3][7];
  EXPECT_EQ(e.closeAndWait(), 0);
}

// Requests 36 and 35 save and load the experiment, 38 and 37 the meta analysis. Each check blanks
// a plot between save and load, so the value can only come back from the file.
TEST(PlotRequests, SettingsTravelThroughAnalysisFiles) {
  testing_support::TempDir dir;
  const std::string path = dir.file("plots.xlsx"), meta = dir.file("plots-meta.xlsx");
  EngineProcess e;
  ASSERT_EQ(setAndProbe(e, 18, R"({"id": 24, "plot": {"x_shift": "24", "filtered": [[true, false]]}})"), "ok");
  ASSERT_EQ(setAndProbe(e, 18, R"({"id": 12, "plot": {"x_shift": "12"}})"), "ok");
  ASSERT_EQ(setAndProbe(e, 21, R"({"id": 17, "plot": {"top": {"smoothing_amount": "3"}}})"), "ok");
  ASSERT_EQ(call(e, 36, R"({"path": ")" + path + R"("})"), R"({"err":""})");
  // Without this reset the "12" still in memory would satisfy the check below even if the load
  // restored nothing.
  ASSERT_EQ(setAndProbe(e, 18, R"({"id": 12, "plot": {}})"), "ok");
  ASSERT_EQ(call(e, 35, R"({"path": ")" + path + R"("})"), R"({"err":""})");
  EXPECT_NE(call(e, 19, R"({"id": 12})").find(R"("x_shift":"12")"), std::string::npos);
  EXPECT_NE(call(e, 22, R"({"id": 17})").find(R"("smoothing_amount":"3")"), std::string::npos);
  // Meta plots travel in the meta analysis file.
  ASSERT_EQ(call(e, 38, R"({"path": ")" + meta + R"("})"), R"({"err":""})");
  ASSERT_EQ(setAndProbe(e, 18, R"({"id": 24, "plot": {}})"), "ok");
  ASSERT_EQ(call(e, 37, R"({"path": ")" + meta + R"("})"), R"({"err":""})");
  EXPECT_NE(call(e, 19, R"({"id": 24})").find(R"("x_shift":"24","smoothing_amount":"","show_tissue_unit":false,)"
                                              R"("show_error_bar":false,"filtered":[[true,false]])"),
            std::string::npos);
  EXPECT_EQ(e.closeAndWait(), 0);
}

TEST(PlotRequests, ExportPlotAsXLSX) {
  testing_support::TempDir dir;
  EngineProcess e;
  // The path is put into the JSON unescaped, so it must not contain quotes or backslashes.
  auto request = [&](int64_t id, const std::string& file) {
    return R"({"id": )" + std::to_string(id) + R"(, "path": ")" + dir.file(file) + R"("})";
  };
  auto errOf = [](const std::string& reply) {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    if (parser.parse(reply).get(doc) != simdjson::SUCCESS) return "<not JSON> " + reply;
    std::string_view err;
    if (doc["err"].get(err) != simdjson::SUCCESS) return "<no err> " + reply;
    return std::string(err);
  };

  // One id below the range, one above it and a negative one. Unlike the set and compute requests,
  // this export takes single and combined ids alike, 1 to 31.
  for (int64_t id : {0, 32, -1})
    EXPECT_EQ(call(e, 24, request(id, "none.xlsx")),
              "<index 1> {\"err\":\"export plot as xlsx: no plot id (" + std::to_string(id) + ") matched\"}");
  const std::string malformed = R"(<index 1> {"err":"export plot as xlsx: unmarshal request: )";
  EXPECT_EQ(call(e, 24, R"({"id": "5"})").substr(0, malformed.size()), malformed);

  // Before any analysis each export fails in its render, whose own message
  // comes back without a wrapper; the combined and meta ids are accepted.
  const intr::Intermediate fresh;
  // The expected message isn't written out but taken from the calc function itself, run on a
  // default-constructed state like that of an engine with nothing loaded. Calling error() relies
  // on that render failing.
  EXPECT_EQ(errOf(call(e, 24, request(6, "ocr-ave.xlsx"))),
            calc::computeOCRAveLikePlotRender(fresh.Exp.OCR, fresh.Exp.OCR.Plots.OCRAve, fresh.Exp.OCR.OCR, false)
                .error()
                .text);
  intr::CombinedPlot copy;
  EXPECT_EQ(errOf(call(e, 24, request(31, "meta.xlsx"))),
            calc::computeMetaOCRFCAveAndPSRFCAvePlotRender(fresh.Meta, copy).error().text);
  // A failed export must not leave even an empty workbook behind.
  EXPECT_TRUE(testing_support::listDir(dir.path()).empty());

  // After the analysis and the plot computes, the exports write the sheets
  // from what those computes stored.
  analyse(e);
  ASSERT_EQ(setAndProbe(e, 18, R"({"id": 5, "plot": )" + plotJSON() + "}"), "ok");
  // Nine characters reach the closing quote of the message, so this matches only an empty error.
  ASSERT_EQ(call(e, 20, R"({"id": 5})").substr(0, 9), R"({"err":"")");
  ASSERT_EQ(setAndProbe(e, 21, R"({"id": 16, "plot": {"top": )" + plotJSON() + R"(, "bottom": )" + plotJSON() + "}}"),
            "ok");
  ASSERT_EQ(call(e, 23, R"({"id": 16})").substr(0, 9), R"({"err":"")");
  // Typed settings changed since the compute are not read by the export.
  ASSERT_EQ(setAndProbe(e, 18, R"({"id": 5, "plot": {}})"), "ok");
  EXPECT_EQ(call(e, 24, request(5, "ocr.xlsx")), R"({"err":""})");
  EXPECT_EQ(call(e, 24, request(16, "ocr-and-psr.xlsx")), R"({"err":""})");
  auto ocr = xlsx::Reader::Open(dir.file("ocr.xlsx"));
  ASSERT_TRUE(ocr);
  EXPECT_EQ(ocr->SheetNames(), (std::vector<std::string>{"OCR", "OCRSS"}));
  EXPECT_EQ(ocr->GetRows("OCR")->at(1).size(), 9u);  // the times and eight channels
  auto combined = xlsx::Reader::Open(dir.file("ocr-and-psr.xlsx"));
  ASSERT_TRUE(combined);
  // Only the bottom half has a steady-state table in its render, so only that half gets a second
  // sheet.
  EXPECT_EQ(combined->SheetNames(), (std::vector<std::string>{"TopOCRAndPSR", "BotOCRAndPSR", "BotOCRAndPSRSS"}));
  EXPECT_EQ(e.closeAndWait(), 0);
}

}  // namespace
