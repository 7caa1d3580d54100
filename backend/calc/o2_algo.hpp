#pragma once
// Oxygen levels from delta lifetimes by three calibration methods, and the
// oxygen consumption rate from the drop between inflow and outflow oxygen.
// Pure functions: they return new lists and never change their inputs.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "intr/intermediate.hpp"

namespace calc {

using Channels = std::vector<std::vector<double>>;
// Some of an experiment's channel lists (one side), without copying them.
using ChannelsView = std::span<const std::vector<double>>;

// Front side from lists 1 to 4, back side from list 5 on; front lists first.
// The piece-wise linearisation is refused on a side holding data whose inflow
// is not 21 %.
common::Result<Channels> computeO2Channels(const Channels& deltaLifetime,
                                           const intr::SternVollmerParameters& sternVollmerParameters,
                                           const intr::Protocols& protocols, intr::O2ComputationMethods method);

common::Result<Channels> computeO2LevelOverTimeUsingLinearRelationForSingleSide(ChannelsView channels,
                                                                                int64_t o2Percent);
common::Result<Channels> computeO2LevelOverTimeUsingSternVollmerForSingleSide(ChannelsView channels,
                                                                              int64_t o2Percent, double k1,
                                                                              double kQ);
// The table holds for the 21 % inflow only; the percentage is not looked at
// here (computeO2Channels checks it).
common::Result<Channels> computeO2LevelOverTimeUsingPieceWiseLinearizationForSingleSide(ChannelsView channels,
                                                                                        int64_t o2Percent);

struct PieceWiseRow {
  double o2Ref;
  double deltaRef;
  double slope;
};
common::Result<PieceWiseRow> lookupPieceWiseLinearization(double deltaLifetime);

// The lifetime of the inflowing medium at the given concentration.
double computeLT0(double k1, double kQ, double o2Concentration);

common::Result<double> convertInflowO2PercentToO2Concentration(int64_t o2Percent);

// A list as long as the first list given, every value the concentration of
// the percentage: the inflow when it is assumed constant.
common::Result<std::vector<double>> computeSingleValueO2Channel(const Channels& o2, int64_t o2Percent);

// OCR per channel of one side, normalised to its tissue amount. An empty
// inflow list gives empty OCR lists.
common::Result<Channels> computeOCRFromO2LevelForSingleSide(const std::vector<double>& o2InflowChannel,
                                                            ChannelsView o2LevelChannels,
                                                            std::span<const intr::Channel> channelInfos);

common::Result<double> lookupBasisOfNormalization(std::string_view tissue);

}  // namespace calc
