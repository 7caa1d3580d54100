#include "oldformats/eif/read_ief.hpp"

#include <algorithm>

#include "common/worksheet.hpp"
#include "oldformats/eif/eif_to_prof.hpp"
#include "platform/json/decode.hpp"

namespace eif {

using common::Error;
using common::Fail;
using common::Wrap;

namespace {

char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` contains `needle` (plain ASCII) ignoring letter case.
bool containsFold(std::string_view text, std::string_view needle) {
  const auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                              [](char a, char b) { return lowerASCII(a) == lowerASCII(b); });
  return it != text.end();
}

const std::string* valueBesideCaption(const xlsx::Grid& rows, std::string_view caption) {
  for (const auto& row : rows)
    if (row.size() >= 2 && containsFold(row[0], caption)) return &row[1];
  return nullptr;
}

bool isObject(json::Element e) { return e.type() == simdjson::dom::element_type::OBJECT; }

// The members of an object that the decoder applies to the field `key`.
template <class Visit>
void forEachMember(json::Element object, std::string_view key, Visit visit) {
  if (!isObject(object)) return;
  for (auto member : simdjson::dom::object(object.get_object().value_unsafe()))
    if (member.key == key || json::keyEqualFold(member.key, key)) visit(member.value);
}

// Any JSON decodes as an (empty) experiment-information file, since unknown
// keys are ignored; without this check any workbook with a "Profile" sheet
// would replace the experiment information with nothing. A set-up file
// always carries its "inject" and "expinfo" sections. The profile workbooks
// of the earlier software carry an "expinfo" too, but of another shape: only
// one holding this format's "metainfo" or "notes" counts.
bool holdsEIFSection(json::Element root) {
  bool found = false;
  forEachMember(root, "inject", [&](json::Element v) { found = found || isObject(v); });
  forEachMember(root, "expinfo", [&](json::Element expinfo) {
    for (std::string_view inner : {"metainfo", "notes"})
      forEachMember(expinfo, inner, [&](json::Element v) { found = found || isObject(v); });
  });
  return found;
}

}  // namespace

common::Result<std::string> parseFlowRatePerChannel(const xlsx::Reader& file) {
  auto rows = file.GetRows(kFlowLogSheet);
  if (!rows) return Fail(Wrap("get rows from worksheet 'Flow Log'", common::FromXLSX(rows.error())));
  // The per-channel average is the better figure wherever it stands; the
  // average of all rates is only the fallback.
  for (std::string_view caption : {"Flow Rate per Channel Average", "Average all flow rates"})
    if (const std::string* v = valueBesideCaption(*rows, caption)) return *v;
  return std::string();
}

common::Result<ExcelFileContents> readExcelFile(const std::string& filepath) {
  auto file = xlsx::Reader::Open(filepath);
  if (!file) return Fail(Wrap("failed to open Excel file", common::FromXLSX(file.error())));
  auto rows = file->GetRows(kProfileSheet);
  if (!rows) return Fail(Wrap("get rows from worksheet 'Profile'", common::FromXLSX(rows.error())));
  ExcelFileContents out;
  out.json = common::JoinFirstColumn(*rows);
  // The flow log is optional: without it the channels get no flow rate.
  if (auto flow = parseFlowRatePerChannel(*file)) out.flowRatePerChannel = std::move(*flow);
  return out;
}

common::Result<EIFProfileFormat> loadEIFProfileFromString(std::string_view text) {
  json::Document doc;
  auto root = doc.parse(text);
  if (!root) return Fail(Wrap("unmarshal JSON", Error(root.error())));
  EIFProfileFormat f;
  json::Decoder d;
  json::decodeValue(d, *root, f);
  if (d.failed()) return Fail(Wrap("unmarshal JSON", Error(d.error())));
  if (!holdsEIFSection(*root))
    return Fail(R"(not an experiment-information file: no "expinfo" or "inject" section)");
  return f;
}

common::Result<> LoadProfileFromEIF(prof::Profile& dst, const std::string& filepath) {
  auto contents = readExcelFile(filepath);
  if (!contents) return std::unexpected(contents.error());
  auto file = loadEIFProfileFromString(contents->json);
  if (!file) return std::unexpected(file.error());
  copyEIFProfileToProf(dst, *file, contents->flowRatePerChannel);
  return {};
}

}  // namespace eif
