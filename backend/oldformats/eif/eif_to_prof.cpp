/*
 * Converts a parsed experiment-information record into the title, date, channels, groups and
 * protocols of a profile. copyEIFProfileToProf drives it, passing each part of the source to one
 * converter and assigning the result. The converters keep no state between calls and do not report
 * errors: an unusable date becomes empty text and a missing amount is filled from another channel.
 */
#include "oldformats/eif/eif_to_prof.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace eif {

namespace {

constexpr int64_t kChannels = 8;

// Rejects signs and spaces as well as letters. Empty text gives 0, and there is no overflow check,
// so callers pass short slices, here at most four characters.
std::optional<int> digits(std::string_view s) {
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table directly, so it must already be known to lie in 1 to 12.
int daysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

std::string twoDigits(int v) { return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; }

// A placeholder the legacy forms put where no amount was typed.
bool isMissingAmount(const std::string& a) { return a.empty() || a == "0" || a == "-"; }

prof::Substance substance(const std::string& name, const std::string& label, const std::string& duration) {
  return {name, label, duration};
}

}  // namespace

std::string dateFormatToProfDateFormat(std::string_view in) {
  // The length test comes first, so the fixed positions read after it exist.
  if (in.size() != 10 || in[4] != '-' || in[7] != '-') return {};
  const auto year = digits(in.substr(0, 4));
  const auto month = digits(in.substr(5, 2));
  const auto day = digits(in.substr(8, 2));
  if (!year || !month || !day) return {};
  // The month is checked before daysInMonth is called, as || stops at the first true test.
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month)) return {};
  // Month, day, then the last two digits of the year: 2024-02-29 becomes 022924.
  return twoDigits(*month) + twoDigits(*day) + twoDigits(*year % 100);
}

List<prof::Channel> channelsToProfChannels(const List<Channel>& channels, const std::string& flowRatePerChannel) {
  // Points into the caller's list, which stays unchanged during the call. The last amount present
  // fills every gap, earlier ones included: "", "5", "-", "7" become "7", "5", "7", "7".
  const std::string* lastAmount = nullptr;
  for (const auto& c : channels)
    if (!isMissingAmount(c.Amount)) lastAmount = &c.Amount;
  static const std::string kNone;
  List<prof::Channel> out;
  out.setEmpty();
  for (const auto& c : channels)
    out.push_back({flowRatePerChannel, "retina",
                   isMissingAmount(c.Amount) ? (lastAmount ? *lastAmount : kNone) : c.Amount});
  return out;
}

prof::Groups groupsToProfGroups(const List<ReplicateGroup>& groups) {
  prof::Groups g;
  g.Replicates.setEmpty();
  std::array<bool, kChannels> marked{};
  for (const auto& r : groups) {
    prof::Group group;
    group.Name = r.Name;
    group.Channels.setEmpty();
    for (std::size_t j = 0; j < r.Channels.size(); ++j) {
      if (!r.Channels[j]) continue;
      group.Channels.push_back(static_cast<int64_t>(j));
      // An index past the eighth channel stays in its group but has no mark to set.
      if (j < marked.size()) marked[j] = true;
    }
    g.Replicates.push_back(std::move(group));
  }
  g.NoTissue.Name = "No Tissue";
  // Channels in no replicate group count as without tissue: if 0, 1 and 3 are marked, this
  // collects 2, 4, 5, 6 and 7.
  for (int64_t ch = 0; ch < kChannels; ++ch)
    if (!marked[static_cast<std::size_t>(ch)]) g.NoTissue.Channels.push_back(ch);
  g.PoolNoTissueForBC = true;
  return g;
}

prof::Protocol injectTableToProfProtocol(const InjectTable& table) {
  const auto& s = table.Substances;
  prof::Protocol p;
  p.Baseline = substance(s.Baseline.Name, s.Baseline.PlotLabel, s.Baseline.Duration);
  p.Tests.setEmpty();
  for (const auto& t : s.Tests) p.Tests.push_back(substance(t.Name, t.PlotLabel, t.Duration));
  p.Final = substance(s.Final.Name, s.Final.PlotLabel, s.Final.Duration);
  // These files carry no steady-state reference and no inflow oxygen: the
  // baseline and room air are the defaults.
  p.SteadyStateBasisIndex = 0;
  p.O2Inflow = "21";
  return p;
}

prof::Protocols injectToProfProtocols(const Inject& inject) {
  return {injectTableToProfProtocol(inject.Front), injectTableToProfProtocol(inject.Back)};
}

// Assigns only these five members of the profile's experiment info; whatever else dst holds is
// kept.
void copyEIFProfileToProf(prof::Profile& dst, const EIFProfileFormat& src, const std::string& flowRatePerChannel) {
  const auto& meta = src.ExpInfo.Metainfo;
  auto& info = dst.Exp.Info;
  info.Title = meta.Title;
  info.Date = dateFormatToProfDateFormat(meta.Date);
  info.Channels = channelsToProfChannels(meta.Channels, flowRatePerChannel);
  info.Groups = groupsToProfGroups(meta.ReplicateGroups);
  info.Protocols = injectToProfProtocols(src.Inject);
}

}  // namespace eif
