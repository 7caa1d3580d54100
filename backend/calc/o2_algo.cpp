/*
 * Turns lifetime differences into oxygen levels and those levels into consumption rates, one list
 * per channel. computeO2Channels splits the lists into a front and a back side, hands each side
 * with its own inflow percentage and parameters to one of three per-side methods, and joins the
 * results in the input order. The rate step then subtracts each channel's levels from an inflow
 * list, which can be the constant one built here. No state is kept between calls, and a failure
 * returns an error instead of partial lists.
 */
#include "calc/o2_algo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/format.hpp"

namespace calc {

using common::Fail;

// Only these four whole percentages are known; nothing is interpolated, so 10 fails.
common::Result<double> convertInflowO2PercentToO2Concentration(int64_t o2Percent) {
  switch (o2Percent) {
    case 3:
      return 31.0;
    case 5:
      return 51.7;
    case 15:
      return 155.0;
    case 21:
      return 217.0;
    default:
      return Fail(fmt::format("no O2 percent ({}) matched", o2Percent));
  }
}

namespace {

common::Result<double> inflowConcentration(int64_t o2Percent) {
  auto c = convertInflowO2PercentToO2Concentration(o2Percent);
  if (!c) return Fail(common::Wrap("convert inflow O2 percent to O2 concentration", c.error()));
  return *c;
}

// Only called once the percentage has been converted, so it is one of the
// four known ones.
double linearCoefficient(int64_t o2Percent) { return (o2Percent == 3 || o2Percent == 5) ? 0.00196568 : 0.00052418; }

}  // namespace

common::Result<Channels> computeO2LevelOverTimeUsingLinearRelationForSingleSide(ChannelsView channels,
                                                                                int64_t o2Percent) {
  // The percentage is converted before any channel is read, so an unknown one fails even when the
  // side has no lists.
  auto c = inflowConcentration(o2Percent);
  if (!c) return Fail(c.error());
  const double q = linearCoefficient(o2Percent);
  Channels out(channels.size());
  for (std::size_t i = 0; i < channels.size(); ++i) {
    out[i].reserve(channels[i].size());
    // The level falls linearly from the inflow as the delta grows: at 21 % a delta of 0 gives 217,
    // and 0.01 gives 217 - 0.01 / 0.00052418, about 197.9.
    for (double d : channels[i]) out[i].push_back(*c - d / q);
  }
  return out;
}

// The model is 1 / lifetime = k1 + kQ * sqrt(O2), solved here for the lifetime. The Stern-Volmer
// method below inverts the same relation, so the two must change together.
double computeLT0(double k1, double kQ, double o2Concentration) {
  return 1 / (std::sqrt(o2Concentration) * kQ + k1);
}

common::Result<Channels> computeO2LevelOverTimeUsingSternVollmerForSingleSide(ChannelsView channels,
                                                                              int64_t o2Percent, double k1,
                                                                              double kQ) {
  auto c = inflowConcentration(o2Percent);
  if (!c) return Fail(c.error());
  // No guard against kQ = 0 or a zero denominator: such parameters give
  // infinite or NaN levels, as the model says.
  const double lt0 = computeLT0(k1, kQ, *c);
  Channels out(channels.size());
  for (std::size_t i = 0; i < channels.size(); ++i) {
    out[i].reserve(channels[i].size());
    for (double d : channels[i]) {
      // d + lt0 is the absolute lifetime again; the relation solved for sqrt(O2) gives r, and its
      // square is the level. With d = 0 the steps cancel and the level is the inflow concentration
      // itself.
      const double r = (1 / kQ) * (1 / (d + lt0) - k1);
      out[i].push_back(r * r);
    }
  }
  return out;
}

// Because the upper bound is included, 0.035 reads from the row anchored at 0 and not from the one
// anchored at 0.035, and 0 itself reads from the row below it, giving 217. Deltas above 0.851, at
// or below -0.076, and NaN match no row and fail.
common::Result<PieceWiseRow> lookupPieceWiseLinearization(double d) {
  struct Row {
    double lower, upper;  // lower excluded, upper included
    PieceWiseRow value;
  };
  // Bounds and reference deltas are in the units the formula receives, after
  // lifetimes written in hundredths were scaled. Rows are tried in order;
  // -0.0474 to -0.047 belongs to the seventh row.
  static constexpr Row kRows[] = {
      {0.389, 0.851, {10.3, 0.3886, 0.0449}},  {0.237, 0.389, {31, 0.2366, 0.00734}},
      {0.168, 0.237, {52, 0.1677, 0.00333}},   {0.081, 0.168, {103, 0.081, 0.00168}},
      {0.035, 0.081, {155, 0.035, 0.00089}},   {0, 0.035, {217, 0, 0.000564}},
      {-0.0474, 0, {217, 0, 0.000328}},        {-0.076, -0.047, {362, -0.047, 0.000182}},
  };
  for (const Row& r : kRows)
    if (r.lower < d && d <= r.upper) return r.value;
  return Fail("no delta lifetime matched (" + common::FormatF(d) + ")");
}

common::Result<Channels> computeO2LevelOverTimeUsingPieceWiseLinearizationForSingleSide(ChannelsView channels,
                                                                                        int64_t /*o2Percent*/) {
  Channels out(channels.size());
  for (std::size_t i = 0; i < channels.size(); ++i) {
    out[i].reserve(channels[i].size());
    for (double d : channels[i]) {
      auto row = lookupPieceWiseLinearization(d);
      if (!row) return Fail(row.error());
      // Linear within the row, starting at its reference point: 0.05 falls in the row with 155,
      // 0.035 and 0.00089, so the level is 155 - 0.015 / 0.00089, about 138.1.
      out[i].push_back(row->o2Ref - (d - row->deltaRef) / row->slope);
    }
  }
  return out;
}

namespace {

bool holdsData(ChannelsView side) {
  return std::any_of(side.begin(), side.end(), [](const std::vector<double>& ch) { return !ch.empty(); });
}

// The piece-wise table is anchored at the 21 % inflow (217 µM at a zero
// delta): at any other inflow it reads a channel at its inflow lifetime as
// 217 µM and takes differences on the wrong slopes.
common::Result<> checkPieceWiseInflow(std::string_view side, ChannelsView channels, int64_t o2Percent) {
  // A side that has no lists, or only empty ones, passes with any inflow, as no delta would be
  // looked up.
  if (o2Percent == 21 || !holdsData(channels)) return {};
  return Fail(fmt::format("{} side: piece-wise linearisation is calibrated for an O2 inflow of 21 % ({} % given)",
                          side, o2Percent));
}

}  // namespace

common::Result<Channels> computeO2Channels(const Channels& deltaLifetime,
                                           const intr::SternVollmerParameters& sternVollmerParameters,
                                           const intr::Protocols& protocols, intr::O2ComputationMethods method) {
  const ChannelsView all(deltaLifetime);
  // With fewer than five lists the back view is empty; taking the smaller number keeps first and
  // subspan within the list.
  const std::size_t split = std::min<std::size_t>(4, all.size());
  const ChannelsView front = all.first(split);
  const ChannelsView back = all.subspan(split);

  common::Result<Channels> f, b;
  switch (method) {
    case intr::O2ComputationMethods::LinearRelation:
      f = computeO2LevelOverTimeUsingLinearRelationForSingleSide(front, protocols.Front.O2Inflow);
      if (!f) return f;
      b = computeO2LevelOverTimeUsingLinearRelationForSingleSide(back, protocols.Back.O2Inflow);
      break;
    case intr::O2ComputationMethods::SternVollmer:
      f = computeO2LevelOverTimeUsingSternVollmerForSingleSide(front, protocols.Front.O2Inflow,
                                                                sternVollmerParameters.Front.K1,
                                                                sternVollmerParameters.Front.KQ);
      if (!f) return f;
      b = computeO2LevelOverTimeUsingSternVollmerForSingleSide(back, protocols.Back.O2Inflow,
                                                                sternVollmerParameters.Back.K1,
                                                                sternVollmerParameters.Back.KQ);
      break;
    case intr::O2ComputationMethods::PieceWiseLinearization:
      // Both sides' inflows are settings: refuse them before reading any data.
      if (auto r = checkPieceWiseInflow("front", front, protocols.Front.O2Inflow); !r) return Fail(r.error());
      if (auto r = checkPieceWiseInflow("back", back, protocols.Back.O2Inflow); !r) return Fail(r.error());
      f = computeO2LevelOverTimeUsingPieceWiseLinearizationForSingleSide(front, protocols.Front.O2Inflow);
      if (!f) return f;
      b = computeO2LevelOverTimeUsingPieceWiseLinearizationForSingleSide(back, protocols.Back.O2Inflow);
      break;
    default:
      return Fail("no O2 method matched");
  }
  // A failed f has already returned inside its case, so only b is left to check before both are
  // dereferenced.
  if (!b) return b;
  Channels out = std::move(*f);
  for (auto& ch : *b) out.push_back(std::move(ch));
  return out;
}

common::Result<std::vector<double>> computeSingleValueO2Channel(const Channels& o2, int64_t o2Percent) {
  if (o2.empty()) return Fail("number of channels (0) < 1");
  auto c = inflowConcentration(o2Percent);
  if (!c) return Fail(c.error());
  return std::vector<double>(o2[0].size(), *c);
}

// The rate is divided by the amount and multiplied by this basis, so an amount of 50 under
// "100_islets" gives a rate per 100 islets. Names must match exactly; lookupRenderOCRUnit in
// utils.cpp pairs the same ones with their units.
common::Result<double> lookupBasisOfNormalization(std::string_view tissue) {
  if (tissue == "tissue" || tissue == "retina" || tissue == "eyecup") return 1.0;
  if (tissue == "100_islets") return 100.0;
  if (tissue == "100000_cells") return 100000.0;
  if (tissue == "1000000_cells") return 1000000.0;
  return Fail("no basis of normalization matched (" + common::Quote(tissue) + ")");
}

common::Result<Channels> computeOCRFromO2LevelForSingleSide(const std::vector<double>& o2InflowChannel,
                                                            ChannelsView o2LevelChannels,
                                                            std::span<const intr::Channel> channelInfos) {
  if (o2InflowChannel.empty()) return Channels(o2LevelChannels.size());
  if (o2LevelChannels.size() != channelInfos.size())
    return Fail(fmt::format("number of O2 level channels ({}) \u2260 number of channel information ({})",
                            o2LevelChannels.size(), channelInfos.size()));
  Channels out(o2LevelChannels.size());
  for (std::size_t k = 0; k < o2LevelChannels.size(); ++k) {
    const std::vector<double>& o2 = o2LevelChannels[k];
    // A skipped channel keeps its place as an empty list, and its tissue is not looked up, so an
    // unknown tissue there is no error.
    if (o2.empty()) continue;
    if (o2.size() != o2InflowChannel.size())
      return Fail(fmt::format("number of values in O2 inflow channel ({}) \u2260 number of values in channel {} ({})",
                              o2InflowChannel.size(), k + 1, o2.size()));
    auto basis = lookupBasisOfNormalization(channelInfos[k].Tissue);
    if (!basis) return Fail(common::Wrap("lookup basis of normalization", basis.error()));
    // A drop of 20 at a flow of 20, an amount of 50 and a basis of 100 gives 20 * 20 / 50 * 100 /
    // 1000 = 0.8.
    const double flow = channelInfos[k].Flow;
    const double amount = channelInfos[k].Amount;
    std::vector<double>& ocr = out[k];
    ocr.reserve(o2.size());
    // Left to right, in this order: µM × µL/min gives pmol/min, hence / 1000.
    for (std::size_t j = 0; j < o2.size(); ++j) ocr.push_back((o2InflowChannel[j] - o2[j]) * flow / amount * *basis / 1000);
  }
  return out;
}

}  // namespace calc
