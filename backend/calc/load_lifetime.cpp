#include "calc/load_lifetime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "calc/csv_locale.hpp"
#include "common/numtext.hpp"
#include "platform/csv/reader.hpp"
#include "platform/mem/pages.hpp"

namespace calc {

namespace {

constexpr std::size_t kChannels = 8;
constexpr std::size_t kReserve = 500;
constexpr uint64_t kMaxReserve = uint64_t{1} << 24;

// 0-based field index of channel k's lifetime (k from 0).
constexpr std::size_t lifetimeColumn(std::size_t k) { return 11 + 7 * k; }

}  // namespace

std::optional<double> parseLifetimeValue(std::string_view text) {
  auto v = common::ParseRealText(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

namespace {

const char kExpected[] =
    "expected the lifetimes of channels 1 to 8 in columns 12, 19, 26, 33, 40, 47, 54 and 61, separated by commas";

// Why a row ends the reading: it lacks the lifetime column of the last
// channel that the first data row set.
std::string tooFewFields(std::size_t fields, int64_t m) {
  if (m + 1 > static_cast<int64_t>(kChannels))
    return fmt::format("{} field{}, too few: the first data row asks for {} or more", fields, fields == 1 ? "" : "s",
                       12 + 7 * m);
  return fmt::format("{} field{}, too few for the lifetime of channel {}", fields, fields == 1 ? "" : "s",
                     std::max<int64_t>(m, 0) + 1);
}

}  // namespace

common::Result<LifetimeChannels> ReadLifetimeCSV(io::Source& reader) {
  csv::Reader csv(reader);
  csv::Record rec;
  int64_t row = 0;

  // The header row: the first record whose second field is exactly "Index".
  // The first field is kept too, to tell a header saved with semicolons.
  csv.KeepOnly({0, 1});
  int64_t semicolonHeader = 0;
  while (true) {
    auto more = csv.Read(rec);
    if (!more) return common::Fail(more.error());
    if (!*more) {
      const std::string hint = semicolonHeader ? SemicolonHeaderHint(semicolonHeader) : "";
      return common::Fail("no \"Index\" found in column 2" + hint);
    }
    ++row;
    if (rec.size() >= 2 && !rec.overlong(1) && rec[1] == "Index") break;
    if (!semicolonHeader && IsSemicolonIndexHeader(rec)) semicolonHeader = row;
  }
  const int64_t headerRow = row;

  LifetimeChannels channels;
  channels.setEmpty();
  channels.resize(kChannels);
  for (auto& ch : channels) {
    ch.setEmpty();
    ch.reserve(kReserve);
  }

  std::vector<std::size_t> columns;
  for (std::size_t k = 0; k < kChannels; ++k) columns.push_back(lifetimeColumn(k));
  // The first data row keeps its first two fields as well: a file without
  // data may hold values separated by semicolons there.
  std::vector<std::size_t> firstRowColumns = columns;
  firstRowColumns.insert(firstRowColumns.begin(), {0, 1});
  csv.KeepOnly(firstRowColumns);

  // The first data row fixes how many channels the file has: the highest
  // channel index m whose lifetime column it reaches, for the whole file.
  const uint64_t firstRowAt = csv.offset();
  auto more = csv.Read(rec);
  if (!more) return common::Fail(more.error());
  if (!*more) return common::Fail(fmt::format("no data rows after the \"Index\" header in row {}: {}", headerRow, kExpected));
  ++row;
  // Rows of an export are alike: the rest of the file over the first
  // row's length is about the number of rows, so the lists can be sized
  // once instead of regrowing (which touches twice their memory).
  const uint64_t rowBytes = std::max<uint64_t>(csv.offset() - firstRowAt, 1);
  const uint64_t size = reader.sizeHint();
  if (size > csv.offset()) {
    const uint64_t expect = std::min<uint64_t>((size - csv.offset()) / rowBytes + 2, kMaxReserve);
    if (expect > kReserve)
      for (auto& ch : channels) {
        ch.reserve(static_cast<std::size_t>(expect));
        // Faulting the pages one by one as the values arrive costs more
        // than parsing them on a virtual machine.
        mem::MapForWriting(ch.data(), ch.capacity() * sizeof(double));
      }
  }
  const int64_t n = static_cast<int64_t>(rec.size());
  const int64_t m = (n - 11) / 7;  // truncates toward zero
  const int64_t needFields = 11 + 7 * m;
  // A row asking for a ninth channel is read for channels 1 to 8 only.
  const std::size_t taken = m < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(m) + 1, kChannels);
  columns.resize(taken);
  csv.KeepOnly(columns);

  int64_t rowsRead = 0;
  bool ended = false;
  // Kept fields before the lifetimes: the first two of the first row.
  std::size_t skip = std::min<std::size_t>(rec.size(), 2);
  while (static_cast<int64_t>(rec.size()) > needFields) {
    // A used row reaches every kept column, so the kept fields are the
    // lifetime columns of channels 1 to `taken`, in order (after `skip`).
    for (std::size_t k = 0; k < taken; ++k) {
      const std::size_t at = skip + k;
      auto v = rec.keptOverlong(at) ? std::nullopt : parseLifetimeValue(rec.keptText(at));
      if (!v)
        return common::Fail(
            fmt::format("row {}, column {}: value is not numeric{}", row, rec.keptIndex(at) + 1,
                        rec.keptOverlong(at) ? "" : DecimalCommaHint(rec.keptText(at))));
      channels[k].push_back(*v);
    }
    skip = 0;
    ++rowsRead;
    more = csv.Read(rec);
    if (!more) return common::Fail(more.error());
    if (!*more) {
      ended = true;
      break;
    }
    ++row;
  }

  if (!ended) {
    // A short row ends the data: what the export writes after its data (a
    // footer, a summary) is no concern of ours. But a damaged row in the
    // middle would cut the recording short without a word, so the rest is
    // read to make sure no data row follows. A data row there is one the
    // first data row's rule would have read: long enough, and its lifetime
    // columns (at least channel 1's) numeric.
    const int64_t stopRow = row;
    const std::string stop = tooFewFields(rec.size(), m);
    // Only the first row keeps the fields that tell semicolons.
    const std::string semicolons = rowsRead == 0 ? SemicolonRowHint(stopRow, rec) : "";
    const int64_t scanFields = std::max<int64_t>(needFields, 11);
    columns.resize(std::max<std::size_t>(taken, 1));
    for (std::size_t k = 0; k < columns.size(); ++k) columns[k] = lifetimeColumn(k);
    csv.KeepOnly(columns);
    while (true) {
      more = csv.Read(rec);
      // Whatever cannot be parsed after the data belongs to the footer.
      if (!more || !*more) break;
      if (static_cast<int64_t>(rec.size()) <= scanFields) continue;
      bool numeric = true;
      for (std::size_t k = 0; numeric && k < rec.keptCount(); ++k)
        numeric = !rec.keptOverlong(k) && parseLifetimeValue(rec.keptText(k)).has_value();
      if (numeric) return common::Fail(fmt::format("row {}: {}, but data rows follow it", stopRow, stop));
    }
    if (rowsRead == 0)
      return common::Fail(
          fmt::format("no data rows: row {} has {}; {}{}", stopRow, stop, kExpected, semicolons));
  }

  for (auto& ch : channels)
    if (ch.capacity() > 2 * ch.size() + kReserve) ch.shrink_to_fit();  // the file stopped early
  return channels;
}

}  // namespace calc
