#include "calc/load_concentration.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "calc/csv_locale.hpp"
#include "common/format.hpp"
#include "common/numtext.hpp"
#include "platform/csv/reader.hpp"

namespace calc {

using common::Error;

namespace {

const char kExpected[] =
    "expected whole-number collection times in column 1 and concentrations in columns 2 to 9, separated by commas";

// A field quoted for a message, cut when it is long.
std::string quoteField(std::string_view field, bool overlong) {
  constexpr std::size_t kShown = 40;
  if (field.size() <= kShown && !overlong) return common::Quote(field);
  return common::Quote(field.substr(0, kShown)) + "...";
}

}  // namespace

common::Result<ConcentrationFile> ReadConcentrationCSV(io::Source& reader) {
  csv::Reader csvReader(reader);
  csv::Record rec;
  auto first = csvReader.Read(rec);
  if (!first) return common::Fail(first.error());
  if (!*first) return common::Fail("file is empty");

  // Only the time and the eight channels are stored, whatever the width.
  csvReader.KeepOnly({0, 1, 2, 3, 4, 5, 6, 7, 8});
  // Sized from the file (rarely under 40 bytes a row), at least 20 rows.
  const std::size_t expectRows = std::max<std::size_t>(20, std::min<std::size_t>(reader.sizeHint() / 40, 1 << 22));
  ConcentrationFile out;
  out.Times.setEmpty();
  out.Times.reserve(expectRows);
  std::vector<json::List<std::optional<double>>> channels(8);
  for (auto& c : channels) c.reserve(expectRows);

  // A data row has nine fields or more and a whole-number time; the first
  // row that has not ends the data, and `stop` says why (`semicolons` too,
  // when its values are separated by semicolons).
  auto isDataRow = [&rec] {
    return rec.size() >= 9 && !rec.keptOverlong(0) && common::ParseIntText(rec.keptText(0), 64).has_value();
  };
  std::string stop, semicolons;
  int64_t row = 2, stopRow = 0;
  for (;; ++row) {
    auto more = csvReader.Read(rec);
    if (!more) return common::Fail(more.error());
    if (!*more) break;
    if (rec.size() < 9) {
      stopRow = row;
      stop = fmt::format("{} field{}, too few for a collection time and eight concentrations", rec.size(),
                         rec.size() == 1 ? "" : "s");
      semicolons = SemicolonRowHint(row, rec);
      break;
    }
    // With nine fields or more, the kept fields are exactly fields 0 to 8.
    const auto time = common::ParseIntText(rec.keptText(0), 64);
    if (!time || rec.keptOverlong(0)) {
      stopRow = row;
      stop = fmt::format("the collection time {} is not a whole number", quoteField(rec.keptText(0), rec.keptOverlong(0)));
      semicolons = SemicolonRowHint(row, rec);
      break;
    }
    out.Times.push_back(*time);
    for (std::size_t col = 1; col <= 8; ++col) {
      const std::string_view field = rec.keptText(col);
      if (field.empty()) {
        channels[col - 1].emplace_back();
        continue;
      }
      // A non-finite value would make every later reply and save fail.
      const auto v = rec.keptOverlong(col) ? std::nullopt : common::ParseRealText(field);
      if (!v || !std::isfinite(*v))
        return common::Fail(fmt::format("row {}, column {}: value ({}) is not numeric{}", row,
                                        col + 1, common::Quote(field),
                                        rec.keptOverlong(col) ? "" : DecimalCommaHint(field)));
      channels[col - 1].push_back(*v);
    }
  }

  if (!stop.empty()) {
    // Rows after the data (notes, a summary) are the user's own; but a
    // damaged row in the middle would silently cut the data short, so the
    // rest is read to make sure no data row follows.
    while (true) {
      auto more = csvReader.Read(rec);
      if (!more || !*more) break;  // what cannot be parsed after the data is not data
      if (isDataRow()) return common::Fail(fmt::format("row {}: {}, but data rows follow it", stopRow, stop));
    }
  }
  if (out.Times.empty()) {
    if (!stop.empty())
      return common::Fail(
          fmt::format("no data rows: in row {}, {}; {}{}", stopRow, stop, kExpected, semicolons));
    return common::Fail(std::string("no data rows after the header row: ") + kExpected);
  }

  // Spare room is given back only when the estimate was far off.
  auto trim = [](auto& list) {
    if (list.capacity() > 2 * list.size() + 20) list.shrink_to_fit();
  };
  bool anyValue = false;
  for (auto& c : channels) {
    bool any = false;
    for (const auto& v : c) any = any || v.has_value();
    if (!any) c.setEmpty();
    anyValue = anyValue || any;
    trim(c);
  }
  if (!anyValue)
    return common::Fail(fmt::format("no concentrations: rows 2 to {} have collection times but every value in "
                                    "columns 2 to 9 is empty",
                                    out.Times.size() + 1));
  trim(out.Times);
  out.Channels = std::move(channels);
  return out;
}

std::expected<intr::ConcMissingDataHandlingMethods, common::InputError>
lookupConcMissingDataHandlingMethod(const std::string& method) {
  if (method.empty() || method == "remove_row") return intr::ConcMissingDataHandlingMethods::RemoveRow;
  if (method == "interpolate_using_slope") return intr::ConcMissingDataHandlingMethods::InterpolateUsingSlope;
  return std::unexpected(common::NewInputNoMatchError("Missing Data Handling Method", method,
                                                      {"remove_row", "interpolate_using_slope"}));
}

namespace {

// The methods rely on every non-empty channel being as long as the times (as
// the file reader guarantees) and on each holding at least one value; data
// that reached the profile some other way is checked, not trusted.
common::Result<> checkShapes(const std::vector<int64_t>& times, const OptionalChannels& conc) {
  for (std::size_t ch = 0; ch < conc.size(); ++ch) {
    const auto& values = conc[ch];
    if (values.empty()) continue;
    if (values.size() != times.size())
      return common::Fail(fmt::format("number of values of concentration channel {} ({}) \u2260 number of times ({})",
                                      ch + 1, values.size(), times.size()));
    bool any = false;
    for (const auto& v : values) any = any || v.has_value();
    if (!any) return common::Fail(fmt::format("concentration channel {} has no value", ch + 1));
  }
  return {};
}

}  // namespace

common::Result<ConcRows> removeRowWithMissingDataInConc(const std::vector<int64_t>& concTimes,
                                                        const OptionalChannels& conc) {
  if (auto r = checkShapes(concTimes, conc); !r) return std::unexpected(r.error());
  std::size_t rows = 0;
  for (const auto& c : conc) rows = std::max(rows, c.size());
  ConcRows out;
  out.conc.resize(conc.size());
  for (std::size_t i = 0; i < rows; ++i) {
    bool complete = true;
    for (const auto& c : conc)
      if (!c.empty() && !c[i].has_value()) {
        complete = false;
        break;
      }
    if (!complete) continue;
    if (!concTimes.empty()) out.times.push_back(concTimes[i]);
    for (std::size_t ch = 0; ch < conc.size(); ++ch)
      if (!conc[ch].empty()) out.conc[ch].push_back(*conc[ch][i]);
  }
  return out;
}

common::Result<Channels> interpolateUsingSlopeMissingDataInConc(const std::vector<int64_t>& concTimes,
                                                                const OptionalChannels& conc) {
  if (auto r = checkShapes(concTimes, conc); !r) return std::unexpected(r.error());
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  Channels out(conc.size());
  std::vector<std::size_t> prev, next;  // nearest present position before / after
  for (std::size_t ch = 0; ch < conc.size(); ++ch) {
    const auto& v = conc[ch];
    const std::size_t n = v.size();
    prev.assign(n, kNone);
    next.assign(n, kNone);
    for (std::size_t j = 1; j < n; ++j) prev[j] = v[j - 1] ? j - 1 : prev[j - 1];
    for (std::size_t j = n; j-- > 1;) next[j - 1] = v[j] ? j : next[j];
    auto& dst = out[ch];
    dst.reserve(n);
    for (std::size_t j = 0; j < n; ++j) {
      if (v[j]) {
        dst.push_back(*v[j]);
        continue;
      }
      std::size_t left = prev[j], right = next[j];
      if (left == kNone) {
        // No measurement before: extrapolate from the two after.
        left = right == kNone ? kNone : next[right];
      } else if (right == kNone) {
        // No measurement after: extrapolate from the two before.
        right = prev[left];
      }
      if (left == kNone || right == kNone)
        return common::Fail(fmt::format(
            "cannot interpolate the missing data point at index {} (count from 0) of channel {}", j, ch + 1));
      const int64_t tR = concTimes[right], tL = concTimes[left];
      if (tR == tL)
        return common::Fail(fmt::format(
            "cannot interpolate the missing data point at index {} (count from 0) of channel {}: its two "
            "nearest measurements share the time {}",
            j, ch + 1, tR));
      const double vR = *v[right], vL = *v[left];
      const double slope = (vR - vL) / static_cast<double>(tR - tL);
      dst.push_back(slope * (static_cast<double>(concTimes[j]) - static_cast<double>(tR)) + vR);
    }
  }
  return out;
}

}  // namespace calc
