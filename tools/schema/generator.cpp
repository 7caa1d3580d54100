/*
 * Turns the engine's request, reply and file types into JSON Schema documents and a Markdown
 * protocol reference, and refreshes that reference inside an existing document. Generate()
 * registers the messages through Messages, which has one shared Generator reflect the payload and
 * reply types; the Generator gathers the schema files, the record descriptions and the set of
 * notes already applied. The registered messages are checked against the engine's own routing and
 * the notes against the declared keys, and a mismatch throws, so no partial output is returned.
 * Records and unused notes are read only after all types have been reflected, because earlier they
 * would be incomplete. MergeBlocks() then takes the finished Output and replaces only the marked
 * blocks, keeping the text around them.
 */
#include "schema/generator.hpp"

#include <fmt/format.h>

#include <cctype>

#include "calc/analysis_file.hpp"
#include "calc/compute_meta_analysis.hpp"
#include "core/engine.hpp"
#include "core/exp_info_requests.hpp"
#include "core/file_requests.hpp"
#include "core/meta_requests.hpp"
#include "core/ocr_requests.hpp"
#include "core/plot_export_requests.hpp"
#include "core/plot_requests.hpp"
#include "core/psr_requests.hpp"
#include "prof/file_format.hpp"

namespace schema {

namespace {

constexpr const char* kDraft = "https://json-schema.org/draft/2020-12/schema";

// The first match wins and nullptr means no note. The pointer refers to an element of the table
// FieldNotes() gives, so that table must outlive the caller's use of it.
const FieldNote* findNote(std::string_view record, std::string_view key) {
  for (const FieldNote& n : FieldNotes())
    if (n.record == record && n.key == key) return &n;
  return nullptr;
}

// Adds the quotes without escaping the content, so the result is display text for tables and
// descriptions, not encoded JSON.
std::string quoted(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

// "1–15, 20–27"
std::string ranges(const std::vector<int64_t>& ids) {
  std::string out;
  // Each pass takes the longest run of consecutive ids, from position i to j, so the ids must be
  // ascending for runs to be found. An empty list gives an empty text.
  for (std::size_t i = 0; i < ids.size();) {
    std::size_t j = i;
    while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(ids[i]);
    // A dash is used from three ids on: {1, 2, 3, 5} gives "1–3, 5", while {6, 7} stays "6, 7". A
    // single id has j == i and adds nothing here.
    if (j > i) out += (j == i + 1 ? ", " : "–") + std::to_string(ids[j]);
    i = j + 1;
  }
  return out;
}

// With values a and b and an empty text that means a, the result is: "a", "b", "" (same as "a").
std::string allowedText(const EnumSpec& e) {
  std::string out;
  for (const std::string& v : e.values) out += (out.empty() ? "" : ", ") + quoted(v);
  if (!e.emptyMeans.empty()) out += ", \"\" (same as " + quoted(e.emptyMeans) + ")";
  return out;
}

}  // namespace

// The path is relative to the schema directory. Generate() looks these paths up in the collected
// files to decide which forms a record has, so the keys stored there must be built the same way.
std::string recordFile(const std::string& name, Form form) {
  return "records/" + name + (form == Form::Input ? ".input.json" : ".json");
}

// The target is the anchor that Generate() puts at the top of each record block, so both must use
// the bare record name.
std::string recordLink(const std::string& name) {
  return "[" + name + "](#" + name + ")";
}

// A schema with "type": "string" becomes "type": ["string", "null"], and one whose type is already
// a list is returned unchanged. A schema without a type, such as a bare $ref, has nothing to widen
// and is wrapped in anyOf beside a null schema.
Node nullable(Node schema) {
  // A single type becomes a pair with null; a list of types here always
  // holds null already (lists, which are the only ones).
  if (Node* t = schema.get("type")) {
    if (t->isString()) *t = Node::array({t->text(), "null"});
    return schema;
  }
  Node n = Node::object();
  n.set("anyOf", Node::array({std::move(schema), [] {
                                Node x = Node::object();
                                x.set("type", "null");
                                return x;
                              }()}));
  return n;
}

// Applying this twice gives the same text as applying it once, since an existing " or null" ending
// is kept as it is.
std::string orNull(const std::string& type) {
  if (type.size() >= 8 && type.ends_with(" or null")) return type;
  return type + " or null";
}

// The parentheses show what the "or" belongs to: "list of (number or null)" has nullable elements,
// whereas "list of number or null" is a list that may itself be null.
std::string listOf(const std::string& type) {
  return "list of " + (type.find(" or ") != std::string::npos ? "(" + type + ")" : type);
}

// Merges the hand-written note for this key into both outputs: the table row and the schema.
// Without a note both stay untouched, so a key needs no note to be generated.
void Generator::annotate(Form form, const std::string& record, Row& row, Node& schema) {
  const FieldNote* note = findNote(record, row.key);
  if (!note) return;
  // Recorded for either form, so a note counts as used once its key has been met in one of them;
  // unusedNotes() reports the rest.
  usedNotes_.insert({std::string(note->record), std::string(note->key)});
  std::string meaning(note->meaning);
  if (note->values) {
    row.allowed = allowedText(*note->values);
    // Only requests get a hard enum. The empty text joins it when it stands for one of the values,
    // because a client may send it and validation would otherwise reject it.
    if (form == Form::Input) {
      Node values = Node::array();
      for (const std::string& v : note->values->values) values.push(v);
      if (!note->values->emptyMeans.empty()) values.push("");
      schema.set("enum", std::move(values));
    } else {
      // Settings are stored as typed, so a reply or file holds whatever text
      // was set; only the computation refuses the others.
      meaning += "; the computation accepts " + row.allowed;
    }
  }
  if (form == Form::Input && note->values && !note->values->emptyMeans.empty())
    meaning += "; the empty text is the same as " + quoted(note->values->emptyMeans);
  // The table has a column of its own for allowed values, so the row takes the plain meaning,
  // without the suffixes that only the schema description needs.
  row.meaning = std::string(note->meaning);
  // The description first, where a reader looks.
  Node described = Node::object();
  described.set("description", meaning);
  for (const auto& [k, v] : schema.members()) described.set(k, v);
  schema = std::move(described);
}

// An empty result means there is no note; wrapRecord() relies on that to leave out the separating
// space.
std::string Generator::recordMeaning(const std::string& name) const {
  for (const RecordNote& n : RecordNotes())
    if (n.record == name) return std::string(n.meaning);
  return {};
}

// Turns a record's body into a document of its own. The header keys are set first and the body's
// members copied beside them rather than nested, so the body's keywords apply to the document
// root.
Node Generator::wrapRecord(const std::string& name, Form form, Node body) const {
  Node n = Node::object();
  n.set("$schema", kDraft);
  n.set("title", name + (form == Form::Input ? " (in requests)" : ""));
  std::string about = recordMeaning(name);
  if (form == Form::Input)
    about +=
        std::string(about.empty() ? "" : " ") +
        "As a request gives it: every key may be left out (what that does depends on the request).";
  else
    about +=
        std::string(about.empty() ? "" : " ") + "As the engine writes it: every key is present.";
  n.set("description", about);
  for (const auto& [k, v] : body.members()) n.set(k, v);
  return n;
}

// Meaningful only once all types have gone through the generator; before that, notes for records
// still to come would be listed too. Entries read "record.key".
std::vector<std::string> Generator::unusedNotes() const {
  std::vector<std::string> out;
  for (const FieldNote& n : FieldNotes())
    if (!usedNotes_.count({std::string(n.record), std::string(n.key)}))
      out.push_back(std::string(n.record) + "." + std::string(n.key));
  return out;
}

// ------------------------------------------------------------------ messages

namespace {

struct NoPayload {};  // the handler does not read its payload
struct NoReply {};    // silent on success

// What add() learns about one message, kept until the index and the Markdown are written. When
// silent is set, replyFile and replyRows stay empty; when reads is false, requestRows stays empty.
struct Message {
  int index = 0;
  std::string name;
  std::string summary;
  std::string payloadNote;
  std::string requestFile, replyFile;
  std::vector<Row> requestRows, replyRows;
  bool silent = false;
  bool reads = true;
};

std::string slug(std::string_view name) {
  std::string s;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold. Spaces become hyphens, so "Set Plot" gives "set-plot".
  for (char c : name)
    s += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Two digits keep the files in index order when sorted by name, and match the fixed names 00-probe
// and 01-system-error: index 3 with "Get Info" gives "03-get-info".
std::string fileStem(int index, std::string_view name) {
  return fmt::format("{:02d}-{}", index, slug(name));
}

// add() picks this rule when allReferences<Req>() holds and kFreshRule otherwise. The chosen text
// goes into both the schema and the Markdown, so the two describe a payload alike.
const char* kMergeRule =
    "Decoded straight into the stored settings: a top-level key left out or null keeps the "
    "stored value, nested objects merge key by key, and a list takes the array's length, each "
    "element merging onto the stored element at the same position (a fixed-length list clears "
    "the positions not given).";
const char* kFreshRule =
    "Decoded into an empty request: a key left out means an empty text, 0, false or an absent "
    "list.";
// Follows either rule in the schema description only. It is not part of payloadNote, so the
// Markdown blocks do not repeat it for each message.
const char* kCommonRule =
    "Keys match exactly, else ignoring letter case; the engine ignores unknown keys (this schema "
    "allows none, so a client can catch misspelt keys); null leaves a text, number, flag or "
    "record as it was and makes a list or optional record absent. A value of the wrong type "
    "fails the request with a system error reply (index 1), after the rest of the payload was "
    "applied.";

// Collects messages in the order they are added, which is also their order in the index and the
// Markdown. It keeps a reference to the Generator, which must outlive it.
class Messages {
 public:
  explicit Messages(Generator& g) : g_(g) {}

  // Describes one message from its payload and reply types. The tags NoPayload and NoReply select
  // the short branches at compile time; required names the payload keys to mark as required, and
  // ids, when not empty, limits the "id" key to those values.
  template <class Req, class Rep>
  void add(int index, std::string summary, std::vector<std::string> required = {},
           std::vector<int64_t> ids = {}) {
    Message m;
    m.index = index;
    m.name = std::string(core::RequestContext(static_cast<uint16_t>(index)));
    // The name comes from the engine, so an index it does not route stops the generation here
    // instead of documenting a message nobody answers.
    if (m.name.empty())
      throw std::runtime_error(fmt::format("index {} has no handler in the engine", index));
    m.summary = std::move(summary);
    const std::string stem = fileStem(index, m.name);

    Node req = Node::object();
    req.set("$schema", kDraft);
    req.set("title", fmt::format("{} {}: payload", index, m.name));
    // The branch not taken is discarded at compile time, so the empty tag structs need no field
    // declarations or type name.
    if constexpr (std::is_same_v<Req, NoPayload>) {
      m.reads = false;
      m.payloadNote = "not read; send {}.";
      req.set("description", m.summary + " The engine does not read this payload; send {}.");
      req.set("type", "object");
      req.set("additionalProperties", false);
    } else {
      const std::string name = typeName<Req>();
      m.payloadNote = allReferences<Req>() ? kMergeRule : kFreshRule;
      req.set("description", m.summary + " " + m.payloadNote + " " + kCommonRule);
      Node body = g_.object<Req>(Form::Input, name, required, m.requestRows);
      for (const auto& [k, v] : body.members()) req.set(k, v);
      // The restriction is applied after reflection, to the property and its table row together.
      // Passing ids requires Req to declare a key "id", because the looked-up property is used
      // directly.
      if (!ids.empty()) {
        Node* id = req.get("properties")->get("id");
        Node values = Node::array();
        for (int64_t i : ids) values.push(i);
        id->set("enum", std::move(values));
        // The schema lists the ids one by one while the table shows them compactly, so 1, 2, 3, 5
        // reads "1–3, 5".
        for (Row& r : m.requestRows)
          if (r.key == "id") r.allowed = ranges(ids);
      }
    }
    m.requestFile = "requests/" + stem + ".json";
    g_.files[m.requestFile] = std::move(req);

    if constexpr (std::is_same_v<Rep, NoReply>) {
      m.silent = true;
    } else {
      m.replyFile = "replies/" + stem + ".json";
      g_.files[m.replyFile] = reply<Rep>(fmt::format("{} {}: reply", index, m.name),
                                         fmt::format("Sent with index {}.", index), m.replyRows);
    }
    // Moved last, since the steps above still fill the rows and file names of m.
    list_.push_back(std::move(m));
  }

  template <class Rep>
  Node reply(const std::string& title, const std::string& about, std::vector<Row>& rows) {
    // Each declared key is passed as required, because the engine leaves none out when it writes.
    // The caller keeps rows for its Markdown table.
    std::vector<std::string> keys;
    std::apply([&](const auto&... f) { (keys.emplace_back(f.key), ...); }, json::fieldsOf<Rep>());
    Node body = g_.object<Rep>(Form::Written, typeName<Rep>(), keys, rows);
    Node n = Node::object();
    n.set("$schema", kDraft);
    n.set("title", title);
    n.set("description", about);
    for (const auto& [k, v] : body.members()) n.set(k, v);
    return n;
  }

  std::vector<Message> list_;

 private:
  Generator& g_;
};

// Finds the valid ids by asking the engine's own lookups on an empty profile, so the schemas
// follow the engine. With both flags set the result is the union. The ids come out ascending, as
// ranges() needs, and an id above 64 would need a higher bound here.
std::vector<int64_t> plotIDs(bool single, bool combined) {
  prof::Profile p;
  std::vector<int64_t> ids;
  for (int64_t id = 0; id <= 64; ++id)
    if ((single && core::profPlotByID(p, id)) || (combined && core::profCombinedPlotByID(p, id)))
      ids.push_back(id);
  return ids;
}

void addMessages(Messages& m) {
  using namespace core;
  // The group-average plots, whose channels can be left out of the average.
  const std::vector<int64_t> averageIDs = {4, 6, 7, 9, 10, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31};
  // These three lists come from the engine's lookups and follow it by themselves, while averageIDs
  // above is written out and has to be kept in step by hand.
  const auto single = plotIDs(true, false), combined = plotIDs(false, true),
             any = plotIDs(true, true);

  // The last argument names the required payload keys; calls that omit it, such as index 9, mark
  // none as required. A new engine handler needs a call in this function, or Generate() throws.
  m.add<SetExpInfoRequest, NoReply>(2, "Stores experiment information.", {"info"});
  m.add<NoPayload, GetExpInfoReply>(
      3, "Returns the stored experiment information (absent lists as []).");
  m.add<NoPayload, ComputeExpInfoReply>(4, "Validates the experiment information into numbers.");
  m.add<SetOCRUIConfigsRequest, NoReply>(5, "Stores the OCR display switches.", {"ui_configs"});
  m.add<NoPayload, GetOCRUIConfigsReply>(6, "Returns the OCR display switches.");
  m.add<LoadLifetimeRequest, LoadLifetimeReply>(7, "Loads a lifetime export.", {"path"});
  m.add<NoPayload, GetLifetimeReply>(8, "Returns the loaded lifetimes.");
  m.add<SetLifetimeInfoRequest, NoReply>(9, "Stores lifetime settings.");
  m.add<NoPayload, GetLifetimeInfoReply>(10, "Returns the lifetime settings.");
  m.add<NoPayload, ComputeOCRAnalysisReply>(11, "Computes oxygen levels and OCR.");
  m.add<GetReplicateGroupsChannelSelectionNamesRequest,
        GetReplicateGroupsChannelSelectionNamesReply>(
      12, "Returns the channel selections each replicate group's average can be restricted to.",
      {"id"}, averageIDs);
  m.add<LoadConcentrationRequest, LoadConcentrationReply>(13, "Loads a concentration file.",
                                                          {"path"});
  m.add<NoPayload, GetConcentrationReply>(14, "Returns the loaded concentrations.");
  m.add<SetConcentrationInfoRequest, NoReply>(15, "Stores the PSR settings.");
  m.add<NoPayload, GetConcentrationInfoReply>(16, "Returns the PSR settings.");
  m.add<NoPayload, ComputePSRAnalysisReply>(17, "Computes PSR.");
  m.add<SetPlotRequest, NoReply>(18, "Stores the settings of a single plot.", {"id", "plot"},
                                 single);
  m.add<GetPlotRequest, GetPlotReply>(19, "Returns the settings of a single plot.", {"id"}, single);
  m.add<ComputePlotRequest, ComputePlotReply>(20, "Renders a single plot.", {"id"}, single);
  m.add<SetCombinedPlotRequest, NoReply>(21, "Stores the settings of a combined plot.",
                                         {"id", "plot"}, combined);
  m.add<GetCombinedPlotRequest, GetCombinedPlotReply>(
      22, "Returns the settings of a combined plot.", {"id"}, combined);
  m.add<ComputeCombinedPlotRequest, ComputeCombinedPlotReply>(23, "Renders a combined plot.",
                                                              {"id"}, combined);
  // The export takes single and combined plots alike, hence the union of both id lists.
  m.add<ExportPlotAsXLSXRequest, ExportPlotAsXLSXReply>(
      24, "Writes the data of a computed plot to a workbook of its own.", {"id", "path"}, any);
  m.add<MetaLoadIAFRequest, MetaLoadIAFReply>(25, "Adds an experiment to the meta analysis pool.",
                                              {"path"});
  m.add<MetaRemoveIAFRequest, MetaRemoveIAFReply>(26, "Removes an experiment from the pool.",
                                                  {"index"});
  m.add<MetaExportIAFRequest, MetaExportIAFReply>(
      27, "Saves a pooled experiment as an analysis file.", {"index", "path"});
  m.add<MetaSetInfoRequest, NoReply>(28, "Stores the meta information.",
                                     {"general_note", "replicates"});
  m.add<NoPayload, MetaGetInfoReply>(29, "Returns the meta information.");
  m.add<SetMetaOCRUIConfigsRequest, NoReply>(30, "Stores the meta OCR display switches.",
                                             {"ui_configs"});
  m.add<NoPayload, GetMetaOCRUIConfigsReply>(31, "Returns the meta OCR display switches.");
  m.add<NoPayload, MetaComputeAnalysisReply>(32, "Computes the meta analysis.");
  m.add<LoadQVRKRequest, LoadQVRKReply>(
      33, "Imports a profile workbook of the earlier software generation.", {"path"});
  m.add<LoadEIFRequest, LoadEIFReply>(34, "Imports an experiment-information workbook.", {"path"});
  m.add<LoadIAFRequest, LoadIAFReply>(35, "Loads an individual analysis file.", {"path"});
  m.add<ExportIAFRequest, ExportIAFReply>(
      36, "Saves the experiment as an individual analysis file.", {"path"});
  m.add<LoadMAFRequest, LoadMAFReply>(37, "Loads a meta analysis file.", {"path"});
  m.add<ExportMAFRequest, ExportMAFReply>(38, "Saves the meta analysis as a meta analysis file.",
                                          {"path"});
}

// ------------------------------------------------------------------ markdown

std::string cell(std::string s) {
  // An unescaped pipe would end the table cell and a line break would end the row, so the first is
  // escaped and the second becomes a space.
  std::string out;
  for (char c : s) {
    if (c == '|')
      out += "\\|";
    else if (c == '\n')
      out += ' ';
    else
      out += c;
  }
  return out;
}

// Payload tables carry a "required" column; replies, records and files do without it. No rows
// gives a sentence instead of a table with only a header.
std::string table(const std::vector<Row>& rows, bool withRequired) {
  if (rows.empty()) return "No keys.\n";
  std::string out =
      withRequired ? "| key | type | required | allowed values | meaning |\n|---|---|---|---|---|\n"
                   : "| key | type | allowed values | meaning |\n|---|---|---|---|\n";
  for (const Row& r : rows) {
    out += "| `" + r.key + "` | " + cell(r.type) + " | ";
    if (withRequired) out += std::string(r.required ? "yes" : "") + " | ";
    out += cell(r.allowed) + " | " + cell(r.meaning) + " |\n";
  }
  return out;
}

// File names are relative to the schema directory, while the link is relative to the reference,
// which therefore has to lie beside that directory.
std::string link(const std::string& file) {
  return "[`schema/" + file + "`](schema/" + file + ")";
}

// The anchor has to keep the form message-N, because the overview table and the links to the
// system error reply point to it.
std::string messageBlock(const Message& m) {
  std::string out = fmt::format("<a id=\"message-{}\"></a>\n{}\n\n", m.index, m.summary);
  if (!m.reads) {
    out += "Payload: not read; send `{}`. Schema: " + link(m.requestFile) + ".\n\n";
  } else {
    out += "Payload (schema " + link(m.requestFile) + "): " + m.payloadNote + "\n\n";
    out += table(m.requestRows, true) + "\n";
  }
  if (m.silent)
    out +=
        "Reply: none when the request succeeds; a failure is answered on index 1 with the "
        "[system error reply](#message-1).\n";
  else
    out +=
        fmt::format(
            "Reply on index {} (schema {}); a failure of the request itself is answered on index 1 "
            "with the [system error reply](#message-1) instead.\n\n",
            m.index, link(m.replyFile)) +
        table(m.replyRows, false);
  return out;
}

// Tells a payload the handler ignores, "(not read)", from one that is read but declares no keys,
// "(none)".
std::string keysOf(const Message& m) {
  if (!m.reads) return "(not read)";
  std::string out;
  for (const Row& r : m.requestRows) out += (out.empty() ? "" : ", ") + ("`" + r.key + "`");
  return out.empty() ? "(none)" : out;
}

}  // namespace

Output Generate() {
  Generator g;
  Messages msgs(g);
  addMessages(msgs);

  // Every handler the engine has must be described, and nothing else.
  for (int i = 0; i <= 0xffff; ++i) {
    // The counter is an int because a 16-bit one would wrap to 0 after 0xffff and never end the
    // loop.
    const bool routed = !core::RequestContext(static_cast<uint16_t>(i)).empty();
    bool described = false;
    for (const Message& m : msgs.list_) described = described || m.index == i;
    // add() has already refused indexes without a handler, so this mainly catches a handler nobody
    // described. Indexes 0 and 1 are not in the list either, so the engine must not route them.
    if (routed != described)
      throw std::runtime_error(fmt::format("index {} is {} by the engine but {} here", i,
                                           routed ? "handled" : "not handled",
                                           described ? "described" : "not"));
  }

  Output out;

  // Index 1: the system error reply, the answer to every failed request and
  // to the probe (index 0).
  std::vector<Row> systemRows;
  // Goes through reply() directly, because add() would throw for an index without a handler.
  // systemRows is kept for the Markdown block of message 1.
  g.files["replies/01-system-error.json"] = msgs.reply<core::SystemErrorReply>(
      "1 system error: reply",
      "Sent with index 1 when a request fails as a whole: malformed or "
      "mistyped payload, a plot id the request does not take, an index "
      "without a handler, a reply that cannot be encoded.",
      systemRows);
  Node probe = Node::object();
  probe.set("$schema", kDraft);
  probe.set("title", "0 probe: payload");
  probe.set("description",
            "Index 0 has no handler: the engine answers it on index 1 with the error \"no message "
            "index (0) matched\". Clients send it after a set request, which answers nothing when "
            "it succeeds: whatever arrives before the probe's answer belongs to the set request. "
            "The payload is not read; send {}.");
  probe.set("type", "object");
  probe.set("additionalProperties", false);
  g.files["requests/00-probe.json"] = probe;

  // The JSON forms of the analysis files.
  std::vector<std::tuple<std::string, std::string, std::string>> fileBlocks;  // id, heading, block
  // The tag carries the envelope type without an envelope having to be constructed. Each call
  // stores one schema and queues its Markdown block, which is written out after the messages.
  auto fileSchema = [&](auto tag, const char* path, std::string_view type, const char* title) {
    using Env = typename decltype(tag)::type;
    std::vector<Row> rows;
    Node n = msgs.reply<Env>(title,
                             std::string(title) + " as the engine writes it (format version " +
                                 std::string(calc::kFormatVersion) + ").",
                             rows);
    // Points into n, so the edits below change the schema itself and have to come before n is
    // copied into the files.
    Node* props = n.get("properties");
    // Pins the type text to one value, so that each schema accepts only its own kind of analysis
    // file.
    props->get("type")->set("const", type);
    // The envelope always carries its data.
    using Data = std::remove_cv_t<std::remove_pointer_t<decltype(std::declval<Env>().Data)>>;
    Node data = Node::object();
    // The reference climbs one directory because this schema lies in files/ and the record in
    // records/.
    data.set("$ref", "../" + recordFile(typeName<Data>(), Form::Written));
    props->set("data", data);
    // Repeats in the table what was just changed in the schema; otherwise the two would disagree
    // about "type" and "data".
    for (Row& r : rows) {
      if (r.key == "type") r.allowed = quoted(type);
      if (r.key == "data") r.type = recordLink(typeName<Data>());
    }
    g.files[path] = n;
    fileBlocks.emplace_back(std::string("file ") + path, title,
                            std::string(title) +
                                ", as the engine writes it in JSON (format version " +
                                std::string(calc::kFormatVersion) +
                                "; a workbook carries the same text in its "
                                "\"Profile\" sheet). Schema: " +
                                link(path) + ".\n\n" + table(rows, false));
  };
  fileSchema(std::type_identity<prof::IAFFormat>{}, "files/individual-analysis-file.json",
             calc::kIAFType, "Individual analysis file");
  fileSchema(std::type_identity<prof::MAFFormat>{}, "files/meta-analysis-file.json", calc::kMAFType,
             "Meta analysis file");

  // Has to follow the two fileSchema calls, since records that appear only in analysis files would
  // otherwise have their notes reported as unused. A renamed or misspelt key in a note ends here.
  if (auto unused = g.unusedNotes(); !unused.empty()) {
    std::string list;
    for (const auto& u : unused) list += " " + u;
    throw std::runtime_error("notes for keys that no record declares:" + list);
  }

  // The index clients look messages up in.
  Node index = Node::object();
  index.set("$comment",
            "Generated by qdp-schema from the engine's declarations; run tools/gen_schema.sh.");
  Node list = Node::array();
  // Request and reply are nodes so that either can be null: the probe has no reply file of its
  // own, and the system error has no request.
  auto entry = [](int i, const std::string& name, Node request, Node reply, bool silent,
                  const std::string& summary) {
    Node e = Node::object();
    e.set("index", i);
    e.set("name", name);
    e.set("summary", summary);
    e.set("request", std::move(request));
    e.set("reply", std::move(reply));
    e.set("silent_on_success", silent);
    return e;
  };
  list.push(entry(0, "probe", "requests/00-probe.json", nullptr, false,
                  "No handler: answered on index 1 with \"no message index (0) matched\"."));
  list.push(entry(1, "system error", nullptr, "replies/01-system-error.json", false,
                  "Sent by the engine only, with index 1, for a request that failed as a whole."));
  // Both branches of the conditional need the same type, hence the explicit Node around the file
  // name.
  for (const Message& m : msgs.list_)
    list.push(entry(m.index, m.name, m.requestFile, m.silent ? Node() : Node(m.replyFile), m.silent,
                    m.summary));
  index.set("error_reply", "replies/01-system-error.json");
  index.set("messages", std::move(list));
  Node files = Node::object();
  files.set("individual analysis file", "files/individual-analysis-file.json");
  files.set("meta analysis file", "files/meta-analysis-file.json");
  index.set("files", std::move(files));
  g.files["index.json"] = std::move(index);

  // Markdown blocks.
  std::string overview = "| index | name | payload keys | reply |\n|---|---|---|---|\n";
  overview += "| 0 | [probe](#message-0) | (not read) | system error reply on index 1 |\n";
  overview += "| 1 | [system error](#message-1) | (sent by the engine only) | `err` |\n";
  for (const Message& m : msgs.list_)
    overview +=
        fmt::format("| {} | [{}](#message-{}) | {} | {} |\n", m.index, m.name, m.index, keysOf(m),
                    m.silent ? "none on success" : "index " + std::to_string(m.index));
  // This block gets no entry in headings, so MergeBlocks() treats it separately from the others.
  out.blocks.emplace_back("messages", overview);

  out.blocks.emplace_back("message 0",
                          "<a id=\"message-0\"></a>\nIndex 0 has no handler: the engine always "
                          "answers it on index 1 with the error \"no message index (0) matched\". "
                          "Send it after a set request, which answers nothing when it succeeds: "
                          "whatever arrives before the probe's answer belongs to the set "
                          "request.\n\nPayload: not read; send `{}`. Schema: " +
                              link("requests/00-probe.json") + ".\n");
  out.headings.emplace_back("message 0", "0 probe");
  out.blocks.emplace_back("message 1",
                          "<a id=\"message-1\"></a>\nSent by the engine only, with index 1, when a "
                          "request fails as a whole (malformed or mistyped payload, a plot id the "
                          "request does not take, an index without a handler, a reply that cannot "
                          "be encoded). Schema: " +
                              link("replies/01-system-error.json") + ".\n\n" +
                              table(systemRows, false));
  out.headings.emplace_back("message 1", "1 system error");
  // The id is the key that joins a heading, its block and the marker in the document. Changing its
  // form would make MergeBlocks() reject references written with the old one.
  for (const Message& m : msgs.list_) {
    const std::string id = fmt::format("message {}", m.index);
    out.blocks.emplace_back(id, messageBlock(m));
    out.headings.emplace_back(id, fmt::format("{} {}", m.index, m.name));
  }
  for (const auto& [id, heading, block] : fileBlocks) {
    out.blocks.emplace_back(id, block);
    out.headings.emplace_back(id, heading);
  }
  for (const auto& [name, info] : g.records) {
    std::string block = "<a id=\"" + name + "\"></a>\n";
    if (!info.meaning.empty()) block += info.meaning + "\n\n";
    std::string schemas;
    // A form is listed only if its schema was generated, so a record met only in requests shows
    // just the request form. The one table below serves both.
    for (Form f : {Form::Written, Form::Input})
      if (g.files.count(recordFile(name, f)))
        schemas += std::string(schemas.empty() ? "" : "; ") +
                   (f == Form::Written ? "as the engine writes it (every key present) "
                                       : "as a request gives it (any key may be left out) ") +
                   link(recordFile(name, f));
    block += "Schemas: " + schemas + ".\n\n" + table(info.rows, false);
    out.blocks.emplace_back("record " + name, block);
    out.headings.emplace_back("record " + name, name);
  }
  // Moved only now, because the record loop above still looks files up in g.files.
  out.files = std::move(g.files);
  return out;
}

// ------------------------------------------------------------------ merging

namespace {
// HTML comments do not show in rendered Markdown. Blocks in existing documents are found by these
// exact texts, so changing one means changing those documents too.
constexpr std::string_view kOpen = "<!-- generated: ";
constexpr std::string_view kOpenEnd = " -->";
constexpr std::string_view kClose = "<!-- end generated -->";

// The body must end with a line break to put the closing marker on a line of its own; the blocks
// built by Generate() do.
std::string fenced(const std::string& id, const std::string& body) {
  return std::string(kOpen) + id + std::string(kOpenEnd) + "\n" + body + std::string(kClose);
}
}  // namespace

// Returns the new text and leaves doc unchanged. An empty doc yields a complete new reference;
// otherwise only the marked blocks are replaced and missing ones appended. Merging the same output
// into the result again changes nothing.
std::string MergeBlocks(const std::string& doc, const Output& out) {
  // Points into out.blocks instead of copying the texts. Each heading id must have a block, since
  // the lookups below dereference the pointer directly.
  std::map<std::string, const std::string*> blocks;
  for (const auto& [id, body] : out.blocks) blocks[id] = &body;

  if (doc.empty()) {
    std::string s =
        "# Protocol reference\n\n"
        "Every message `qdp-engine` reads and writes: its index, its payload and its reply, and "
        "the records they carry.\n\n"
        "The blocks between the `generated` comment markers, and the JSON Schemas in "
        "[`schema/`](schema/index.json), are generated from the engine's field declarations by "
        "`tools/gen_schema.sh`; edit the text outside the markers only, which regeneration "
        "keeps.\n\n"
        "## Messages\n\n" +
        fenced("messages", *blocks["messages"]) + "\n";
    // The first word of an id is its group. The title for messages is already written, so the loop
    // adds one only when the group changes, as from "message 38" to "file ...". This needs
    // headings of one group to stand together.
    std::string group = "message";
    for (const auto& [id, heading] : out.headings) {
      if (!id.starts_with(group + " ")) {
        group = id.substr(0, id.find(' '));
        s += group == "file" ? "\n## Analysis files\n" : "\n## Records\n";
      }
      s += "\n### " + heading + "\n\n" + fenced(id, *blocks[id]) + "\n";
    }
    return s;
  }

  std::string s;
  std::set<std::string> seen;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = doc.find(kOpen, pos);
    // Text before pos is already handled. A document without markers leaves the loop at once and
    // is kept whole.
    if (open == std::string::npos) break;
    const std::size_t idEnd = doc.find(kOpenEnd, open + kOpen.size());
    const std::size_t close = doc.find(kClose, open);
    // When a block lacks its closing marker, the search for one finds that of a later block.
    // Another opening marker before it reveals this, so the text between is not swallowed. For the
    // last block nextOpen is npos, the largest value, and the comparison is false.
    const std::size_t nextOpen = doc.find(kOpen, open + kOpen.size());
    if (idEnd == std::string::npos || close == std::string::npos || idEnd > close ||
        nextOpen < close)
      throw std::runtime_error("unterminated generated block in the protocol reference");
    const std::string id = doc.substr(open + kOpen.size(), idEnd - open - kOpen.size());
    auto it = blocks.find(id);
    // An unknown id stops the merge instead of dropping the block, because the hand-written text
    // around it would be left describing something that is gone.
    if (it == blocks.end())
      throw std::runtime_error("the protocol reference has a generated block \"" + id +
                               "\" that nothing generates any more; remove its section");
    // Copies the text since the previous block verbatim and then the fresh block. The old body is
    // skipped by moving pos past its closing marker.
    s += doc.substr(pos, open - pos) + fenced(id, *it->second);
    seen.insert(id);
    pos = close + kClose.size();
  }
  s += doc.substr(pos);
  // Ids the document does not have yet go to the end in heading order, whatever their group, and
  // can be moved by hand, since later merges find them by marker.
  for (const auto& [id, heading] : out.headings)
    if (!seen.count(id)) {
      if (!s.ends_with("\n")) s += "\n";
      s += "\n### " + heading + "\n\n" + fenced(id, *blocks[id]) + "\n";
    }
  // The overview table has no heading entry, so the loop above cannot restore it.
  if (!seen.count("messages")) s += "\n" + fenced("messages", *blocks["messages"]) + "\n";
  return s;
}

}  // namespace schema
