#include "oldformats/qvrk/read_qvrk.hpp"

#include <cmath>

#include <fmt/format.h>

#include "common/numtext.hpp"
#include "common/text.hpp"
#include "common/worksheet.hpp"
#include "oldformats/qvrk/qvrk_to_prof.hpp"
#include "platform/json/decode.hpp"
#include "platform/xlsx/xlsx.hpp"

namespace qvrk {

using common::Error;
using common::Fail;
using common::Wrap;

namespace {

constexpr std::size_t kChannels = 8;
constexpr std::size_t kFirstLifetimeColumn = 3;  // C; columns A and B hold the time

// Columns C to J hold channels 1 to 8. The legacy software never writes past
// J; a filled cell there is refused rather than dropped, so that no data is
// lost without a word. Empty cells there carry nothing and are passed over.
common::Result<List<List<double>>> lifetimeFromRows(const xlsx::Grid& rows) {
  List<List<double>> channels;
  channels.setEmpty();
  if (rows.size() < 2) return channels;
  const std::size_t n = rows.size() - 1;
  channels.assign(kChannels, List<double>(std::vector<double>(n, 0.0)));
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const auto& row = rows[r];
    const std::size_t rowNumber = r + 1;
    for (std::size_t c = kFirstLifetimeColumn - 1; c < row.size(); ++c) {
      const std::string& cell = row[c];
      const std::size_t column = c + 1;
      const std::size_t channel = column - kFirstLifetimeColumn;
      if (channel >= kChannels) {
        if (cell.empty()) continue;
        return Fail(fmt::format("row {}, column {}: cell '{}' lies beyond column J, the last of the eight "
                                "lifetime channels",
                                rowNumber, column, cell));
      }
      const auto v = common::ParseRealText(cell);
      // A NaN or an infinity could never be saved again: every later export
      // and every reply carrying the lifetimes would fail.
      if (!v || !std::isfinite(*v))
        return Fail(Wrap(fmt::format("row {}, column {}: parse float value from cell '{}'", rowNumber, column, cell),
                         Error(v ? "not a finite number" : "not a real number")));
      channels[channel][r - 1] = *v;
    }
  }
  return channels;
}

}  // namespace

common::Result<ExcelFileContents> readExcelFile(const std::string& filepath) {
  auto file = xlsx::Reader::Open(filepath);
  if (!file) return Fail(Wrap("failed to open Excel file", common::FromXLSX(file.error())));
  auto profileRows = file->GetRows(kProfileSheet);
  if (!profileRows)
    return Fail(Wrap("failed to get rows from worksheet 'Profile'", common::FromXLSX(profileRows.error())));
  ExcelFileContents out;
  out.json = common::JoinFirstColumn(*profileRows);
  profileRows->clear();

  out.lifetime.setEmpty();
  // A workbook whose sheet list cannot be searched is treated as one without
  // the sheet: the lifetimes are optional.
  const auto exists = common::WorkSheetExists(*file, kRawLifetimeSheet);
  if (!exists || !*exists) return out;
  auto rows = file->GetRows(kRawLifetimeSheet);
  if (!rows) {
    if (rows.error().kind == xlsx::ErrorKind::SheetNotFound) return out;
    return Fail(Wrap("get rows from worksheet 'Raw Lifetime'", common::FromXLSX(rows.error())));
  }
  auto lifetime = lifetimeFromRows(*rows);
  if (!lifetime) return std::unexpected(lifetime.error());
  out.lifetime = std::move(*lifetime);
  return out;
}

common::Result<QVRKProfileFormat> loadQVRKProfileFromString(std::string_view text) {
  QVRKProfileFormat f;
  if (auto r = json::Unmarshal(text, f); !r) return Fail(Wrap("unmarshal JSON", Error(r.error())));
  if (f.About.FileType != kFileType) return Fail("unexpected format type: " + f.About.FileType);
  if (auto r = common::CheckTwoPartSemanticVersion(f.About.Version, kVersionMajor, kVersionMinor); !r)
    return Fail(Wrap("check two-part semantic version", r.error()));
  return f;
}

common::Result<> LoadProfileFromQVRK(prof::Profile& dst, const std::string& filepath) {
  auto contents = readExcelFile(filepath);
  if (!contents) return std::unexpected(contents.error());
  auto file = loadQVRKProfileFromString(contents->json);
  if (!file) return std::unexpected(file.error());
  copyQVRKProfileToProf(dst, *file, contents->lifetime);
  return {};
}

}  // namespace qvrk
