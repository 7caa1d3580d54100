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
  EIFProfileFormat f;
  if (auto r = json::Unmarshal(text, f); !r) return Fail(Wrap("unmarshal JSON", Error(r.error())));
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
