/*
 * Turns the lifetime readings of eight channels into delta lifetimes, oxygen levels and OCR.
 * ComputeOCRAnalysis copies the experiment info and the lifetimes into dst.OCR, then runs three
 * steps in a fixed order: settings, delta lifetimes, O2 with OCR. Each step reads what the earlier
 * ones stored in that same struct, and the first failure stops the run. Positions 0 to 3 are the
 * front side and 4 to 7 the back, a split that the pooling, no-tissue and inflow code relies on.
 * The fractional-change functions at the end stand apart from that run and work on channels handed
 * to them.
 */
#include "calc/compute_ocr_analysis.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "common/numeric.hpp"
#include "common/numtext.hpp"
#include "common/slices.hpp"

namespace calc {

using common::Fail;
using common::NewInputError;

namespace {

// These texts are listed in the error for an unknown method. They must stay in step with the
// comparisons in computeOCRAnalysisInfo, which decide what is accepted.
const std::vector<std::string>& o2MethodTexts() {
  static const std::vector<std::string> texts = {"linear_relation", "stern_vollmer", "piece_wise_linearization"};
  return texts;
}

Channels toChannels(const prof::List<prof::List<double>>& lists) {
  Channels out;
  out.reserve(lists.size());
  for (const auto& l : lists) out.emplace_back(l.begin(), l.end());
  return out;
}

// Copies the profile's lifetimes unless dst already holds them (the analysis
// copies them before validating; a second copy would only cost memory).
void copyLifetime(Channels& dst, const prof::List<prof::List<double>>& src) {
  // The comparison stops at the first channel that differs. A channel holding NaN never equals its
  // own copy, so such data is copied again, with the same outcome.
  bool same = dst.size() == src.size();
  for (std::size_t i = 0; same && i < src.size(); ++i) same = dst[i] == src[i].vec();
  if (!same) dst = toChannels(src);
}

// Works in place and indexes corrections by channel position without a check, so the caller must
// supply at least one correction per channel.
void subtractCorrections(Channels& channels, const std::vector<double>& corrections) {
  for (std::size_t i = 0; i < channels.size(); ++i)
    for (double& v : channels[i]) v -= corrections[i];
}

// The longest channel sets the limit for KCN and the inflow windows; channels may be shorter than
// that.
int64_t greatestLength(const Channels& channels) {
  return static_cast<int64_t>(common::GreatestFloat64SliceLength(channels));
}

// Accepts 0 up to channelLength - 1, since KCN is an index into the readings: with 100 readings,
// 99 passes and 100 fails. With no readings at all, no KCN passes.
common::Result<> checkKCN(const char* component, int64_t kcn, int64_t channelLength) {
  const std::string text = std::to_string(kcn);
  if (kcn < 0) return Fail(common::NewInputLessThanError(component, text, "0"));
  if (kcn >= channelLength) return Fail(common::NewInputGreaterOrEqualThanError(component, text, "channel length"));
  return {};
}

// Whether the lifetimes need dividing by 100: they are written in hundredths
// when the median of the longest channel's finite values is 10 or more (or
// it has none). The bulk of the data decides, so that one reading in the
// other unit (a first reading of 9.9 among 25s) changes the results at that
// reading only, not the scale of the whole file.
common::Result<bool> lifetimeNeedsScaling(const Channels& channels) {
  if (channels.empty()) return Fail("number of channels (0) < 1");
  const std::vector<double>* longest = &channels[0];
  // The strict comparison keeps the first of several equally long channels, so the choice does not
  // depend on anything but channel order.
  for (const auto& ch : channels)
    if (ch.size() > longest->size()) longest = &ch;
  if (longest->empty()) return Fail("greatest number of values in a channel (0) < 1");
  std::vector<double> finite;
  finite.reserve(longest->size());
  // NaN has no place in an ordering, and nth_element needs a consistent one, so only finite values
  // go in. The separate vector also lets it reorder them without touching the channel.
  for (double v : *longest)
    if (std::isfinite(v)) finite.push_back(v);
  if (finite.empty()) return true;
  // The lower median: with an even count, the smaller of the middle two.
  const auto middle = finite.begin() + static_cast<std::ptrdiff_t>((finite.size() - 1) / 2);
  // Only the element at middle needs to be in its sorted place, so a full sort is not needed. With
  // 7 or 8 finite values that is index 3.
  std::nth_element(finite.begin(), middle, finite.end());
  return !(*middle < 10);
}

// Keeps the channel count, the lengths and any NaN in place, so inflow windows and KCN still point
// at the same readings. A reading of 25 becomes 0.25.
Channels scaleLifetime(const Channels& channels) {
  Channels out(channels.size());
  for (std::size_t i = 0; i < channels.size(); ++i) {
    out[i].reserve(channels[i].size());
    for (double v : channels[i]) out[i].push_back(v / 100);
  }
  return out;
}

// Whether a side still needs a no-tissue channel: fewer than four of the
// unused entries fall on it.
bool sideInUse(const std::vector<int64_t>& unused, int64_t otherFirst, int64_t otherLast) {
  int64_t onSide = 0;
  for (int64_t p : unused)
    if (p < otherFirst || p > otherLast) ++onSide;
  return onSide < 4;
}

// Takes the opposite side's range, as sideInUse does, so countOnSide(noTissue, 4, 7) counts the
// front channels.
int64_t countOnSide(const std::vector<int64_t>& channels, int64_t otherFirst, int64_t otherLast) {
  int64_t n = 0;
  for (int64_t p : channels)
    if (p < otherFirst || p > otherLast) ++n;
  return n;
}

// Unlike the two functions above, this takes the range of the wanted side itself, both ends
// included. Mixing up the two conventions would swap front and back.
std::vector<int64_t> positionsWithin(const std::vector<int64_t>& channels, int64_t first, int64_t last) {
  std::vector<int64_t> out;
  for (int64_t p : channels)
    if (p >= first && p <= last) out.push_back(p);
  return out;
}

// The inflow oxygen of one side under constant inflow with the Stern-Vollmer
// method: a zero delta lifetime converted with the side's parameters.
common::Result<std::vector<double>> sternVollmerConstantInflow(const Channels& o2, std::size_t first, std::size_t last,
                                                               int64_t o2Percent,
                                                               const intr::SternVollmerParametersOneSide& p) {
  std::size_t len = 0;
  // The inflow is made as long as the longest O2 channel of the side, so it has a value for each
  // of that side's readings. The second bound keeps a short O2 list from being read past its end.
  for (std::size_t i = first; i < last && i < o2.size(); ++i) len = std::max(len, o2[i].size());
  const Channels zeros{std::vector<double>(len, 0.0)};
  auto r = computeO2LevelOverTimeUsingSternVollmerForSingleSide(zeros, o2Percent, p.K1, p.KQ);
  if (!r) return Fail(common::Wrap("compute O2 level using Stern-Vollmer method", r.error()));
  // One channel of zeros went in, so its converted levels are taken as the first channel of the
  // result.
  return std::move((*r)[0]);
}

// A window ending past the data would average points that do not exist.
common::Result<> checkEndWithinData(const std::string& text, int64_t end, int64_t channelLength) {
  if (end > channelLength) return Fail(common::NewInputGreaterThanError("End", text, std::to_string(channelLength)));
  return {};
}

}  // namespace

// ------------------------------------------------------------ settings

common::Result<> computeInflowWindow(intr::Window& dst, const prof::Window& src, int64_t channelLength) {
  std::optional<int64_t> start, end;
  if (!src.Start.empty()) {
    auto v = common::ParseIntInput("Start", src.Start, 32);
    if (!v) return Fail(v.error());
    start = *v;
  }
  if (!src.End.empty()) {
    auto v = common::ParseIntInput("End", src.End, 32);
    if (!v) return Fail(v.error());
    end = *v;
  }

  const int64_t L = channelLength;
  if (!start && !end) {
    // Channels with fewer than seven readings give a window over what there is, not a negative
    // start.
    dst.Start = std::max<int64_t>(L - 7, 0);
    dst.End = L;
  } else if (!start) {
    // An End of 0 passes and gives the window 0 to 0. It holds no reading, and computeInflows then
    // leaves that channel's correction at 0.
    if (*end < 0) return Fail(common::NewInputLessThanError("End", src.End, "0"));
    if (auto r = checkEndWithinData(src.End, *end, L); !r) return r;
    dst.Start = std::max<int64_t>(*end - 7, 0);
    dst.End = *end;
  } else if (!end) {
    if (*start < 0) return Fail(common::NewInputLessThanError("Start", src.Start, "0"));
    if (*start >= L) return Fail(common::NewInputGreaterOrEqualThanError("Start", src.Start, std::to_string(L)));
    dst.Start = *start;
    // The width shrinks near the end of the data: a Start of 97 with 100 readings gives 97 to 100.
    dst.End = std::min<int64_t>(*start + 7, L);
  } else {
    if (*start < 0) return Fail(common::NewInputLessThanError("Start", src.Start, "0"));
    if (*end < 0) return Fail(common::NewInputLessThanError("End", src.End, "0"));
    // With both ends given, equal values are refused, so a window typed in full holds at least one
    // reading.
    if (*start >= *end) return Fail(common::NewInputGreaterOrEqualThanError("Start", src.Start, src.End));
    if (auto r = checkEndWithinData(src.End, *end, L); !r) return r;
    dst.Start = *start;
    dst.End = *end;
  }
  dst.Label = src.Label;
  return {};
}

// Windows pair with channels by position, and an error names the channel counting from 1. The
// number of windows is not compared with the number of channels here; computeInflows does that.
common::Result<std::vector<intr::Window>> computeInflowWindows(const prof::List<prof::Window>& inflowWindows,
                                                               int64_t channelLength) {
  std::vector<intr::Window> out(inflowWindows.size());
  for (std::size_t i = 0; i < inflowWindows.size(); ++i) {
    if (auto r = computeInflowWindow(out[i], inflowWindows[i], channelLength); !r)
      return Fail(NewInputError(fmt::format("Channel {}", i + 1), r.error()));
  }
  return out;
}

// Both numbers must parse as finite, since an infinity or NaN would spread into each oxygen level
// converted with them.
common::Result<intr::SternVollmerParametersOneSide> computeSternVollmerParametersOneSide(
    const prof::SternVollmerParametersOneSide& parameters) {
  auto k1 = common::ParseFiniteRealInput("k1", parameters.K1);
  if (!k1) return Fail(k1.error());
  auto kq = common::ParseFiniteRealInput("kQ", parameters.KQ);
  if (!kq) return Fail(kq.error());
  return intr::SternVollmerParametersOneSide{*k1, *kq};
}

// The side is wrapped around the field's own error, so a bad number is reported with both, and the
// caller adds the name of the settings group.
common::Result<intr::SternVollmerParameters> computeSternVollmerParameters(
    const prof::SternVollmerParameters& parameters) {
  auto front = computeSternVollmerParametersOneSide(parameters.Front);
  if (!front) return Fail(NewInputError("Front", front.error()));
  auto back = computeSternVollmerParametersOneSide(parameters.Back);
  if (!back) return Fail(NewInputError("Back", back.error()));
  return intr::SternVollmerParameters{*front, *back};
}

// Checks and converts the settings in order, storing each one as it passes. dst.ExpInfo must be
// filled beforehand, because the pooling check at the end reads the groups and protocols from it
// and not from src.
common::Result<> computeOCRAnalysisInfo(intr::OCRAnalysis& dst, const prof::OCRAnalysis& src) {
  if (src.LifetimeFileName.empty()) return Fail("lifetime file name is empty");
  if (src.Lifetime.size() != 8)
    return Fail(fmt::format("number of lifetime channels ({}) \u2260 8", src.Lifetime.size()));
  dst.LifetimeFileName = src.LifetimeFileName;
  copyLifetime(dst.Lifetime, src.Lifetime);

  // Taken after the lifetimes are stored, because the KCN and window limits below both depend on
  // it.
  const int64_t L = greatestLength(dst.Lifetime);
  if (auto r = checkKCN("Front KCN", src.KCN[0], L); !r) return r;
  if (auto r = checkKCN("Back KCN", src.KCN[1], L); !r) return r;
  dst.KCN = src.KCN;

  auto windows = computeInflowWindows(src.InflowWindows, L);
  if (!windows) return Fail(NewInputError("Inflow Windows", windows.error()));
  dst.InflowWindows = std::move(*windows);

  dst.AssumeConstantInflow = src.AssumeConstantInflow;

  const std::string& method = src.O2ComputationMethod;
  if (method == "linear_relation") {
    dst.O2ComputationMethod = intr::O2ComputationMethods::LinearRelation;
  } else if (method == "piece_wise_linearization") {
    dst.O2ComputationMethod = intr::O2ComputationMethods::PieceWiseLinearization;
  } else if (method == "stern_vollmer") {
    dst.O2ComputationMethod = intr::O2ComputationMethods::SternVollmer;
    auto params = computeSternVollmerParameters(src.SternVollmerParameters);
    // The four numbers are written even after a failure: then all zero.
    dst.SternVollmerParameters = params ? *params : intr::SternVollmerParameters{};
    if (!params) return Fail(NewInputError("Stern-Vollmer Parameters", params.error()));
  } else {
    return Fail(common::NewInputNoMatchError("O2 Computation Method", method, o2MethodTexts()));
  }

  // Pooled no-tissue channels give one measured inflow for both sides; when
  // the sides are perfused with media of different oxygen, that average is
  // the inflow of neither, and every OCR would be off by the difference.
  const intr::ExpInfo& info = dst.ExpInfo;
  // The pooling check below applies only when both sides are in use. If the four channels of one
  // side are all unused, a differing inflow there does not count.
  const std::vector<int64_t>& unused = info.Groups.Unused.Channels;
  if (info.MaskedGroups.PoolNoTissueForBC && !dst.AssumeConstantInflow && sideInUse(unused, 4, 7) &&
      sideInUse(unused, 0, 3) && info.Protocols.Front.O2Inflow != info.Protocols.Back.O2Inflow)
    return Fail(fmt::format("pooling no-tissue channels needs the same O2 inflow on both sides (front {} %, back {} %)",
                            info.Protocols.Front.O2Inflow, info.Protocols.Back.O2Inflow));
  return {};
}

// ---------------------------------------------------------- computation

common::Result<Channels> normalizeLifetime(const Channels& channels) {
  auto scale = lifetimeNeedsScaling(channels);
  if (!scale) return Fail(scale.error());
  return *scale ? scaleLifetime(channels) : channels;
}

// Starts from zeros, so a skipped channel has a correction of 0, which subtracts nothing. The
// means are in whatever unit the channels are in, so they must be subtracted from those same
// channels.
common::Result<std::vector<double>> computeInflows(const Channels& channels, const std::vector<intr::Window>& windows) {
  if (channels.size() != windows.size())
    return Fail(fmt::format("number of channels ({}) \u2260 number of inflow windows ({})", channels.size(),
                            windows.size()));
  std::vector<double> out(channels.size(), 0.0);
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const std::vector<double>& ch = channels[i];
    const intr::Window& w = windows[i];
    // An empty channel has nothing to correct. One that stops inside its
    // window has no inflow reading, and taking 0 would turn its whole
    // lifetime into a delta.
    if (ch.empty()) continue;
    if (static_cast<int64_t>(ch.size()) < w.End)
      return Fail(fmt::format("number of values in channel {} ({}) < end of inflow window ({})", i + 1, ch.size(),
                              w.End));
    // Validated windows never start before 0 or after their end.
    if (w.Start < 0 || w.Start >= w.End) continue;
    // End is not included: a window of 93 to 100 sums readings 93 to 99 and divides by 7. A single
    // NaN in the window makes the mean NaN, and with it the channel's whole delta.
    double sum = 0;
    for (int64_t j = w.Start; j < w.End; ++j) sum += ch[static_cast<std::size_t>(j)];
    out[i] = sum / static_cast<double>(w.End - w.Start);
  }
  return out;
}

common::Result<Channels> computeDeltaLifetime(const Channels& channels, const std::vector<double>& corrections) {
  // subtractCorrections does not check its index, so the counts have to agree before it runs.
  if (channels.size() != corrections.size())
    return Fail(fmt::format("number of channels ({}) \u2260 number of corrections ({})", channels.size(),
                            corrections.size()));
  Channels out = channels;
  subtractCorrections(out, corrections);
  return out;
}

// The stored delta stays in the unit of the lifetime file. The scaled one that the oxygen
// conversion needs is worked out separately in computeOCRAnalysisOCR, so a change to this field
// does not reach the O2 levels.
common::Result<> computeOCRAnalysisDeltaLifetime(intr::OCRAnalysis& analysis) {
  auto inflows = computeInflows(analysis.Lifetime, analysis.InflowWindows);
  if (!inflows) return Fail(inflows.error());
  auto delta = computeDeltaLifetime(analysis.Lifetime, *inflows);
  if (!delta) return Fail(delta.error());
  analysis.DeltaLifetime = std::move(*delta);
  return {};
}

// Goes from lifetimes to O2, then to an inflow curve per side, then to OCR. It relies on the
// windows, method and parameters that computeOCRAnalysisInfo stored. The no-tissue checks come
// first because a measured inflow is the average of those channels, and without one there is
// nothing to average.
common::Result<> computeOCRAnalysisOCR(intr::OCRAnalysis& analysis) {
  const intr::ExpInfo& info = analysis.ExpInfo;
  if (info.Channels.empty()) return Fail("number of channel information (0) < 1");

  const bool pooling = info.MaskedGroups.PoolNoTissueForBC;
  const std::vector<int64_t>& noTissue = info.MaskedGroups.NoTissue.Channels;
  if (!analysis.AssumeConstantInflow) {
    // When pooled, one no-tissue channel on either side is enough, as both sides share the
    // average.
    if (pooling) {
      if (noTissue.empty())
        return Fail("number of no-tissue channels (0) < 1 (while not assuming constant inflow)");
    } else {
      const std::vector<int64_t>& unused = info.Groups.Unused.Channels;
      // A side whose four channels are all unused needs no no-tissue channel.
      if (sideInUse(unused, 4, 7) && countOnSide(noTissue, 4, 7) < 1)
        return Fail(fmt::format("number of no-tissue front channels ({}) < 1 (while not assuming constant inflow)",
                                countOnSide(noTissue, 4, 7)));
      if (sideInUse(unused, 0, 3) && countOnSide(noTissue, 0, 3) < 1)
        return Fail(fmt::format("number of no-tissue back channels ({}) < 1 (while not assuming constant inflow)",
                                countOnSide(noTissue, 0, 3)));
    }
  }

  // The delta lifetime in oxygen-algorithm units, worked out in place on one
  // copy of the lifetimes (scaled when they are written in hundredths).
  auto scale = lifetimeNeedsScaling(analysis.Lifetime);
  if (!scale) return Fail(scale.error());
  Channels delta = *scale ? scaleLifetime(analysis.Lifetime) : analysis.Lifetime;
  // The inflows are taken from the scaled copy, not from the stored delta's step, so that value
  // and correction are in the same unit. Subtracting an inflow of 25 from a reading of 0.26 would
  // make the delta meaningless.
  auto inflows = computeInflows(delta, analysis.InflowWindows);
  if (!inflows) return Fail(inflows.error());
  subtractCorrections(delta, *inflows);

  auto o2 = computeO2Channels(delta, analysis.SternVollmerParameters, info.Protocols, analysis.O2ComputationMethod);
  // The delta is not needed again, so its memory is released before the OCR channels are built.
  delta = Channels();
  // After a failed conversion O2 is emptied, so no levels from an earlier run remain beside the
  // new settings.
  analysis.O2 = o2 ? std::move(*o2) : Channels();
  if (!o2) return Fail(common::Wrap("compute O2", o2.error()));

  const Channels& O2 = analysis.O2;
  std::vector<double> frontInflow, backInflow;
  if (analysis.AssumeConstantInflow) {
    // Stern-Vollmer passes a zero delta through the same conversion as the measured channels,
    // while the other two methods build the inflow channel straight from the side's O2 percentage.
    if (analysis.O2ComputationMethod == intr::O2ComputationMethods::SternVollmer) {
      auto f = sternVollmerConstantInflow(O2, 0, 4, info.Protocols.Front.O2Inflow,
                                          analysis.SternVollmerParameters.Front);
      if (!f) return Fail(f.error());
      auto b = sternVollmerConstantInflow(O2, 4, 8, info.Protocols.Back.O2Inflow,
                                          analysis.SternVollmerParameters.Back);
      if (!b) return Fail(b.error());
      frontInflow = std::move(*f);
      backInflow = std::move(*b);
    } else {
      auto f = computeSingleValueO2Channel(O2, info.Protocols.Front.O2Inflow);
      if (!f) return Fail(common::Wrap("compute front constant O2 inflow channel", f.error()));
      auto b = computeSingleValueO2Channel(O2, info.Protocols.Back.O2Inflow);
      if (!b) return Fail(common::Wrap("compute back constant O2 inflow channel", b.error()));
      frontInflow = std::move(*f);
      backInflow = std::move(*b);
    }
  } else if (pooling) {
    frontInflow = common::AverageSelectedFloat64Slices(O2, noTissue);
    // Both sides subtract the same measured curve here. That is sound only for equal inflow
    // oxygen, which computeOCRAnalysisInfo has checked when both sides are in use.
    backInflow = frontInflow;
  } else {
    frontInflow = common::AverageSelectedFloat64Slices(O2, positionsWithin(noTissue, 0, 3));
    backInflow = common::AverageSelectedFloat64Slices(O2, positionsWithin(noTissue, 4, 7));
  }

  // The channel information splits into the front four and the rest.
  if (info.Channels.size() < 4)
    return Fail(fmt::format("number of channel information ({}) < 4", info.Channels.size()));
  const ChannelsView levels(O2);
  // The O2 levels get their own bound. With fewer than four channels the front takes what there is
  // and the back view is empty.
  const std::size_t split = std::min<std::size_t>(4, levels.size());
  const ChannelsView frontO2 = levels.first(split), backO2 = levels.subspan(split);
  const std::span<const intr::Channel> infos(info.Channels);
  const auto frontInfo = infos.first(4), backInfo = infos.subspan(4);

  auto front = computeOCRFromO2LevelForSingleSide(frontInflow, frontO2, frontInfo);
  if (!front) return Fail(front.error());
  auto back = computeOCRFromO2LevelForSingleSide(backInflow, backO2, backInfo);
  if (!back) return Fail(back.error());

  // Back channels follow the front ones, which keeps the side order of the positions used by the
  // groups and plots. OCR is stored only once both sides have succeeded.
  Channels ocr = std::move(*front);
  for (auto& ch : *back) ocr.push_back(std::move(ch));
  analysis.OCR = std::move(ocr);
  return {};
}

// dst.Info must be computed before this call, since it is copied in first and the later steps read
// the copy. The lifetimes are also copied before any check, so they are in place even when a
// setting is refused.
common::Result<> ComputeOCRAnalysis(intr::Experiment& dst, const prof::Experiment& src) {
  intr::OCRAnalysis& a = dst.OCR;
  a.ExpInfo = dst.Info;
  a.LifetimeFileName = src.OCR.LifetimeFileName;
  a.Lifetime = toChannels(src.OCR.Lifetime);

  if (auto r = computeOCRAnalysisInfo(a, src.OCR); !r)
    return Fail(common::Wrap("compute OCR analysis info", r.error()));
  if (auto r = computeOCRAnalysisDeltaLifetime(a); !r) return Fail(common::Wrap("compute delta lifetime", r.error()));
  if (auto r = computeOCRAnalysisOCR(a); !r) return Fail(common::Wrap("compute OCR", r.error()));
  return {};
}

// ---------------------------------------------------- fractional change

common::Result<double> average7PtsBeforeIndexPlus1ToFloat64(const std::vector<double>& values, int64_t index) {
  if (index - 6 < 0) return Fail(fmt::format("index - 6 ({}) < 6", index));
  if (index + 1 > static_cast<int64_t>(values.size()))
    return Fail(fmt::format("index + 1 ({}) > number of values in slice ({})", index, values.size()));
  double sum = 0;
  for (int64_t j = index - 6; j <= index; ++j) sum += values[static_cast<std::size_t>(j)];
  return sum / 7;
}

// The result has one entry per listed channel, in list order, so callers can pair the two by
// position. A channel that has data but does not reach the index fails the whole call.
common::Result<std::vector<double>> getSteadyStateGroupPoints(const Channels& channels,
                                                              const std::vector<int64_t>& groupChannelList,
                                                              int64_t index) {
  std::vector<double> out;
  out.reserve(groupChannelList.size());
  for (int64_t p : groupChannelList) {
    if (p < 0) return Fail(fmt::format("channel index ({}) < 0", p));
    if (p >= static_cast<int64_t>(channels.size()))
      return Fail(fmt::format("channel index ({}) > number of channels ({})", p, channels.size()));
    const std::vector<double>& ch = channels[static_cast<std::size_t>(p)];
    if (ch.empty()) {
      out.push_back(0);
      continue;
    }
    auto avg = average7PtsBeforeIndexPlus1ToFloat64(ch, index);
    if (!avg) return Fail(common::Wrap(fmt::format("average 7 points before index {} (inclusive)", index), avg.error()));
    out.push_back(*avg);
  }
  return out;
}

// Walks back from KCN over the tests from the basis index on. With KCN at 100, durations 20, 20
// and 30 and a basis index of 1, the result is 100 - 20 - 30 = 50. An index equal to the number of
// tests is allowed and gives KCN itself.
common::Result<int64_t> computeSteadyStateTime(const intr::Protocol& protocol, int64_t kcn) {
  const int64_t b = protocol.SteadyStateBasisIndex;
  if (b < 0)
    return Fail(common::NewInputLessThanError("Steady State Basis Index", std::to_string(b), "0"));
  if (b > static_cast<int64_t>(protocol.Tests.size()))
    return Fail(common::NewInputGreaterThanError("Steady State Basis Index", std::to_string(b),
                                                 "number of test compounds"));
  int64_t t = kcn;
  for (std::size_t i = static_cast<std::size_t>(b); i < protocol.Tests.size(); ++i) t -= protocol.Tests[i].Duration;
  if (t < 0) return Fail(fmt::format("steady state time ({}) < 0", t));
  return t;
}

// Divides each channel by its own average, so a channel at its steady level reads 1. Empty
// channels stay empty and keep their position.
common::Result<Channels> computeOCRFractionalChangeAtSteadyStateTime(const Channels& channels,
                                                                     int64_t steadyStateTime) {
  auto averages = getSteadyStateGroupPoints(
      channels, common::GenerateIntRange(0, static_cast<int64_t>(channels.size())), steadyStateTime);
  if (!averages) return Fail(averages.error());
  Channels out(channels.size());
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (channels[i].empty()) continue;
    const double avg = (*averages)[i];
    // An empty channel also has an average of 0, but it was skipped above, so a 0 here comes from
    // real readings and cannot be divided by.
    if (avg == 0) return Fail(fmt::format("channel {} steady state average (0) = 0", i + 1));
    out[i].reserve(channels[i].size());
    for (double v : channels[i]) out[i].push_back(v / avg);
  }
  return out;
}

common::Result<Channels> computeOCRFractionalChange(const Channels& ocr, const intr::Protocols& protocols,
                                                    const intr::MaskedGroups& groups,
                                                    const std::vector<int64_t>& unused,
                                                    const std::array<int64_t, 2>& kcn, bool showBackProtocol,
                                                    int64_t xShift) {
  const intr::Protocol& protocol = showBackProtocol ? protocols.Back : protocols.Front;
  const int64_t sideKCN = showBackProtocol ? kcn[1] : kcn[0];
  // The plot's time axis starts at KCN - xShift - (all test durations); its
  // steady-state table reads the basis period where that axis puts it.
  auto t = computeSteadyStateTime(protocol, sideKCN - xShift);
  if (!t) return Fail(common::Wrap("compute steady state time", t.error()));

  // No-tissue channels have no steady state of their own to compare with,
  // and unused channels (often entered with flow 0) none that means anything.
  Channels channels(ocr.size());
  for (std::size_t i = 0; i < ocr.size(); ++i) {
    const auto pos = static_cast<int64_t>(i);
    if (!common::IntInSlice(pos, groups.NoTissue.Channels) && !common::IntInSlice(pos, unused)) channels[i] = ocr[i];
  }
  return computeOCRFractionalChangeAtSteadyStateTime(channels, *t);
}

}  // namespace calc
