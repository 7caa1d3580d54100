/*
 * Wraps an experiment or meta analysis in a JSON envelope, and writes or reads that text as a
 * whole file or as cells of a workbook sheet. On the way out, one template builds either envelope
 * and encodes it into a buffer, which the string variants copy; the save functions take finished
 * text and know nothing of records. On the way in, the path's extension picks the reader, and the
 * text is then moved into the loader for its record type. Failures travel back as Result values,
 * gaining context on the way.
 */
#include "calc/analysis_file.hpp"

#include "common/text.hpp"
#include "common/worksheet.hpp"
#include "platform/file/file.hpp"
#include "platform/json/encode.hpp"
#include "prof/file_format.hpp"

namespace calc {

using common::Error;
using common::Fail;
using common::Wrap;

std::string SoftwareText() {
  std::string s(kSoftwareName);
  s.push_back(' ');
  s.append(kSoftwareVersion);
  return s;
}

namespace {
// Envelope is brace-initialised, so its fields must stay in the order type, version, description,
// software, data. It receives the address of `data`, which therefore has to stay valid until
// MarshalInto returns.
template <class Envelope, class Record>
common::Result<json::Buffer> assemble(std::string_view type, std::string_view description, const Record& data) {
  Envelope env{std::string(type), std::string(kFormatVersion), std::string(description), SoftwareText(), &data};
  json::Buffer text;
  if (auto r = json::MarshalInto(text, env); !r) return Fail(Wrap("marshal experiment to JSON", Error(r.error())));
  return text;
}

constexpr std::string_view kIAFDescription =
    "Individual Analysis File (IAF) stores user inputs and experimental information for an experiment.";
constexpr std::string_view kMAFDescription =
    "Meta Analysis File (MAF) stores user inputs and analysis information for a meta analysis.";

// Copies the encoded bytes into a string that no longer depends on the buffer; an error passes
// through with its context unchanged.
common::Result<std::string> asString(common::Result<json::Buffer> b) {
  if (!b) return std::unexpected(b.error());
  return std::string(b->view());
}
}  // namespace

common::Result<json::Buffer> assembleIAFBuffer(const prof::Experiment& exp) {
  return assemble<prof::IAFFormat>(kIAFType, kIAFDescription, exp);
}
common::Result<json::Buffer> assembleMAFBuffer(const prof::MetaAnalysis& meta) {
  return assemble<prof::MAFFormat>(kMAFType, kMAFDescription, meta);
}
common::Result<std::string> assembleIAF(const prof::Experiment& exp) { return asString(assembleIAFBuffer(exp)); }
common::Result<std::string> assembleMAF(const prof::MetaAnalysis& meta) { return asString(assembleMAFBuffer(meta)); }

// "run.1/data" has its last dot in the folder name, so the candidate extension ".1/data" contains
// a separator and is refused. The comparison is case-sensitive: "a.json" matches, "a.JSON" does
// not.
bool hasJSONExtension(std::string_view path) {
  const auto dot = path.find_last_of('.');
  if (dot == std::string_view::npos) return false;
  const auto ext = path.substr(dot);
  if (ext.find_first_of("/\\") != std::string_view::npos) return false;
  return ext == ".json";
}

common::Result<> saveProfileJSON(const std::string& path, std::string_view json) {
  if (auto w = osfile::WriteFileAtomic(path, json); !w) {
    // Only the Create stage is told apart; a failure at any other stage is reported as a write
    // failure.
    const char* context = w.error().stage == osfile::WriteError::Stage::Create ? "create file" : "write JSON data";
    return Fail(Wrap(context, Error(w.error().text)));
  }
  return {};
}

common::Result<> setXLSXProfileDocProps(xlsx::Workbook& f, std::string_view description) {
  // Read once, so that a new workbook carries identical creation and modification times.
  const std::string now = common::GetCurrentTimeUTCString();
  xlsx::DocProps props;
  props.Creator = SoftwareText();
  props.LastModifiedBy = SoftwareText();
  props.Description = std::string(description);
  props.Created = now;
  props.Modified = now;
  f.SetDocProps(std::move(props));
  return {};
}

common::Result<> addProfileSheet(xlsx::Workbook& f, std::string_view json) {
  if (auto s = f.NewSheet(kProfileSheet); !s)
    return Fail(Wrap("create new sheet 'Profile'", common::FromXLSX(s.error())));
  // The pieces refer to the caller's text, which outlives the workbook.
  auto pieces = common::SplitStringViews(json, kProfileSheetPieceBytes);
  // Sheet rows count from 1, so piece k lands in row k + 1. With pieces filled to the 5000-byte
  // limit, 12000 bytes would occupy A1 to A3. Readers depend on this order to join the text again.
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const int row = static_cast<int>(k + 1);
    auto cell = xlsx::CoordinatesToCellName(1, row);
    // Collects the failure of either call, so that both are reported with the same row context
    // below.
    common::Result<> r;
    if (!cell)
      r = Fail(common::FromXLSX(cell.error()));
    else if (auto set = f.SetCellValue(kProfileSheet, *cell, xlsx::Value::Borrowed(pieces[k])); !set)
      r = Fail(common::FromXLSX(set.error()));
    if (!r) return Fail(Wrap("set cell value at row " + std::to_string(row), r.error()));
  }
  return {};
}

common::Result<std::string> extractProfileFromXLSX(const std::string& path) {
  auto file = xlsx::Reader::Open(path);
  if (!file) return Fail(Wrap("failed to open XLSX file", common::FromXLSX(file.error())));
  // The JSON parser needs a few readable bytes after the text; leaving them
  // here spares it a copy of the whole text.
  auto text = file->ColumnText(kProfileSheet, 1, json::kParsePadding);
  if (!text) return Fail(Wrap("get rows from worksheet 'Profile'", common::FromXLSX(text.error())));
  return std::move(*text);
}

// Whatever lacks the exact ".json" ending is opened as a workbook, so the form is decided by the
// name and not by the content.
common::Result<std::string> readAnalysisFileText(const std::string& path) {
  if (hasJSONExtension(path)) {
    // The size cap comes from a default-constructed ReadLimits, which ties the JSON form to the
    // default limit for a workbook entry. The padding serves the parser as it does for the sheet
    // text.
    auto text = osfile::ReadWholeFile(path, xlsx::ReadLimits{}.maxEntryBytes, json::kParsePadding);
    if (!text) return Fail(Wrap("read file", Error(text.error())));
    return std::move(*text);
  }
  auto text = extractProfileFromXLSX(path);
  if (!text) return Fail(Wrap("extract profile from XLSX", text.error()));
  return std::move(*text);
}

common::Result<> LoadIAF(const std::string& path, prof::Experiment& exp) {
  auto text = readAnalysisFileText(path);
  // A read failure returns before `exp` is touched, and readAnalysisFileText has already added the
  // context.
  if (!text) return std::unexpected(text.error());
  return loadExperiment(exp, std::move(*text));
}

common::Result<> LoadMetaAnalysisFromFile(const std::string& path, prof::MetaAnalysis& meta) {
  auto text = readAnalysisFileText(path);
  if (!text) return std::unexpected(text.error());
  return loadMetaAnalysis(meta, std::move(*text));
}

}  // namespace calc
