/*
 * Computes PSR values from the readings of eight concentration channels, and separately expresses
 * such values relative to a steady-state average. ComputePSRAnalysis copies the experiment info,
 * has computePSRAnalysisInfo validate the settings and deal with missing readings, and then has
 * computePSRAnalysisPSR scale the readings. That order is needed because the last step reads the
 * channel info and concentrations stored by the earlier ones. The fractional-change functions work
 * only on the arrays passed to them and store nothing in the analysis.
 */
#include "calc/compute_psr_analysis.hpp"

#include <fmt/format.h>

#include "calc/load_concentration.hpp"
#include "common/format.hpp"
#include "common/numtext.hpp"
#include "common/slices.hpp"

namespace calc {

using common::Error;
using common::InputError;

// The file name and times are copied before anything is validated, so they follow the source even
// when the analysis fails. A stored PSR array from an earlier run stays in place on failure, as it
// is replaced only at the very end.
common::Result<> ComputePSRAnalysis(intr::Experiment& dst, const prof::Experiment& src) {
  dst.PSR.ExpInfo = dst.Info;
  dst.PSR.ConcFileName = src.PSR.ConcFileName;
  dst.PSR.ConcTimes = src.PSR.ConcTimes.vec();
  if (auto r = computePSRAnalysisInfo(dst.PSR, src.PSR); !r)
    return std::unexpected(common::Wrap("compute PSR analysis info", r.error()));
  if (auto r = computePSRAnalysisPSR(dst.PSR); !r) return std::unexpected(common::Wrap("compute PSR", r.error()));
  return {};
}

common::Result<> computePSRAnalysisInfo(intr::PSRAnalysis& dst, const prof::PSRAnalysis& src) {
  if (src.ConcFileName.empty()) return common::Fail("concentration file name is empty");
  dst.ConcFileName = src.ConcFileName;

  if (src.Conc.size() != 8)
    return common::Fail(fmt::format("number of concentration channels ({}) \u2260 8", src.Conc.size()));

  auto method = lookupConcMissingDataHandlingMethod(src.MissingDataHandlingMethod);
  if (!method) return std::unexpected(method.error().toError());
  dst.ConcMissingDataHandlingMethod = *method;

  // Windows are times of the file, checked before any row is removed.
  if (auto r = computeSteadyStateWindows(dst.SteadyStateWindows, src.SteadyStateWindows, src.ConcTimes); !r)
    return std::unexpected(common::NewInputError("Steady State Windows", r.error()).toError());

  const OptionalChannels& conc = src.Conc;
  // Removing rows can shorten the time list, so times and readings are taken together from one
  // result. Any other method is handled by interpolation, which goes with the source times
  // unchanged.
  if (*method == intr::ConcMissingDataHandlingMethods::RemoveRow) {
    auto rows = removeRowWithMissingDataInConc(src.ConcTimes, conc);
    if (!rows) return std::unexpected(rows.error());
    dst.ConcTimes = std::move(rows->times);
    dst.Conc = std::move(rows->conc);
  } else {
    auto filled = interpolateUsingSlopeMissingDataInConc(src.ConcTimes, conc);
    if (!filled) return std::unexpected(filled.error());
    dst.Conc = std::move(*filled);
    dst.ConcTimes = src.ConcTimes.vec();
  }
  return {};
}

// Index 0 is the front window and index 1 the back, the order computePSRFractionalChange relies
// on. The front is stored before the back is checked, so a bad back window leaves the new front in
// place.
common::Result<> computeSteadyStateWindows(std::array<intr::Window, 2>& dst,
                                           const std::array<prof::Window, 2>& src,
                                           const std::vector<int64_t>& times) {
  if (auto r = computeSteadyStateWindow(dst[0], src[0], times); !r)
    return std::unexpected(common::NewInputError("Front", r.error().toError()).toError());
  if (auto r = computeSteadyStateWindow(dst[1], src[1], times); !r)
    return std::unexpected(common::NewInputError("Back", r.error().toError()).toError());
  return {};
}

// Both ends must be exact entries of times: with times 0, 5 and 10, a window from 5 to 10 passes
// and one from 4 to 10 fails on Start. Order is tested before membership, so 10 to 4 is reported
// as Start greater than End.
std::expected<void, InputError> computeSteadyStateWindow(intr::Window& dst, const prof::Window& src,
                                                         const std::vector<int64_t>& times) {
  const auto start = common::ParseIntText(src.Start, 64);
  if (!start) return std::unexpected(common::NewInputNotNumericError("Start", src.Start));
  const auto end = common::ParseIntText(src.End, 64);
  if (!end) return std::unexpected(common::NewInputNotNumericError("End", src.End));
  if (*end < *start) return std::unexpected(common::NewInputGreaterThanError("Start", src.Start, "End"));
  if (!common::InSlice(*start, times))
    return std::unexpected(common::NewInputNoMatchError("Start", src.Start, common::IntSliceToStringSlice(times)));
  if (!common::InSlice(*end, times))
    return std::unexpected(common::NewInputNoMatchError("End", src.End, common::IntSliceToStringSlice(times)));
  dst.Start = *start;
  dst.End = *end;
  return {};
}

namespace {
// Gives the number of units a result is expressed per, so "100_islets" yields 100. The text must
// match exactly; anything else gives no value, which computePSREquation turns into an error.
std::optional<double> psrBasis(const std::string& tissue) {
  if (tissue == "tissue" || tissue == "retina" || tissue == "eyecup") return 1;
  if (tissue == "100_islets") return 100;
  if (tissue == "100000_cells") return 100000;
  if (tissue == "1000000_cells") return 1000000;
  return std::nullopt;
}
}  // namespace

// Channel info and readings are paired by index, hence the size check. The result is built in a
// local and moved at the end, so a failure leaves dst.PSR as it was.
common::Result<> computePSRAnalysisPSR(intr::PSRAnalysis& dst) {
  const auto& channels = dst.ExpInfo.Channels;
  if (channels.size() != dst.Conc.size())
    return common::Fail(fmt::format("number of channel information ({}) \u2260 number of concentration channels ({})",
                                    channels.size(), dst.Conc.size()));
  std::vector<std::vector<double>> psr(dst.Conc.size());
  for (std::size_t i = 0; i < dst.Conc.size(); ++i) {
    const auto& ch = channels[i];
    const auto& conc = dst.Conc[i];
    if (conc.empty()) continue;  // its tissue is never looked at
    // The first value checks the channel's tissue and amount; the rest use
    // the same arithmetic without looking them up again.
    auto first = computePSREquation(conc[0], ch.Flow, ch.Tissue, ch.Amount);
    if (!first) return std::unexpected(first.error());
    // Can be dereferenced without a test, because computePSREquation has just succeeded for the
    // same tissue and does so only when a basis exists.
    const double basis = *psrBasis(ch.Tissue);
    psr[i].reserve(conc.size());
    // Repeats the formula of computePSREquation, so a change to one must be made in the other.
    for (double c : conc) psr[i].push_back(c * ch.Flow / ch.Amount * basis / 1000);
  }
  dst.PSR = std::move(psr);
  return {};
}


// For concentration 50, flow 20, amount 2 and "100_islets": 50 * 20 / 2 = 500, times 100 is 50000,
// divided by 1000 gives 50.
common::Result<double> computePSREquation(double concentration, double flow, const std::string& tissue,
                                          double amount) {
  const auto basis = psrBasis(tissue);
  if (!basis) return common::Fail("no basis of normalization (" + common::Quote(tissue) + ") matched");
  // Also keeps the division below from having a zero divisor.
  if (amount <= 0) return common::Fail("tissue amount (" + common::FormatShortestPlain(amount) + ") \u2264  0");
  return concentration * flow / amount * *basis / 1000;
}

common::Result<std::vector<std::vector<double>>> computePSRFractionalChange(
    const std::vector<int64_t>& concTimes, const std::vector<std::vector<double>>& psr,
    const intr::MaskedGroups& groups, const std::vector<int64_t>& unused,
    const std::array<intr::Window, 2>& steadyStateWindows, bool showBackProtocol) {
  // Works on a copy, so the caller's values survive. Excluded channels are emptied, not erased,
  // which keeps the positions in both lists and in the result pointing at the same channels.
  std::vector<std::vector<double>> channels = psr;
  for (const auto* list : {&groups.NoTissue.Channels, &unused})
    for (int64_t pos : *list)
      if (pos >= 0 && static_cast<std::size_t>(pos) < channels.size()) channels[static_cast<std::size_t>(pos)].clear();
  const intr::Window& w = steadyStateWindows[showBackProtocol ? 1 : 0];
  return computePSRFractionalChangeAtRange(concTimes, channels, w.Start, w.End);
}

// Divides each channel by its own mean over the window, both ends included. With times 0, 5, 10,
// values 2, 4, 6 and a window from 5 to 10, the mean is 5 and the result is 0.4, 0.8, 1.2.
common::Result<std::vector<std::vector<double>>> computePSRFractionalChangeAtRange(
    const std::vector<int64_t>& times, const std::vector<std::vector<double>>& channels,
    int64_t inclusiveStartTime, int64_t inclusiveEndTime) {
  std::vector<double> averages(channels.size(), 0);
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const auto& c = channels[i];
    if (c.empty()) continue;
    // The loop below indexes c by the position in times, so a shorter channel would be read past
    // its end. A longer one is accepted; its extra values stay out of the mean but are still
    // divided.
    if (c.size() < times.size())
      return common::Fail(fmt::format("number of values of channel {} ({}) < number of times ({})", i + 1,
                                      c.size(), times.size()));
    double sum = 0;
    int64_t count = 0;
    for (std::size_t j = 0; j < times.size(); ++j)
      if (times[j] >= inclusiveStartTime && times[j] <= inclusiveEndTime) {
        sum += c[j];
        ++count;
      }
    // Reached only for a channel with values, so a window that holds no times goes unreported when
    // every channel is empty.
    if (count < 1) return common::Fail(fmt::format("number of values inbetween steady state range ({}) < 1", count));
    averages[i] = sum / static_cast<double>(count);
  }
  std::vector<std::vector<double>> out(channels.size());
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const auto& c = channels[i];
    // Empty channels still have the initial average of 0, so they must be skipped before the zero
    // test. Their output stays empty.
    if (c.empty()) continue;
    // Prevents a division by zero; one such channel fails the whole call.
    if (averages[i] == 0) return common::Fail(fmt::format("channel {} steady state average (0) = 0", i + 1));
    out[i].reserve(c.size());
    for (double v : c) out[i].push_back(v / averages[i]);
  }
  return out;
}

}  // namespace calc
