/*
 * Lists a display name and channel labels for each replicate group, in group order. Both functions
 * start an entry with the same helper and differ in how they read a channel number: as a channel
 * of one experiment, or as a position in a pool with eight places per experiment.
 */
#include "calc/compute_groups_channel_selection_names.hpp"

#include <fmt/format.h>

namespace calc {

namespace {

intr::ReplicateGroupChannelSelections named(const intr::Group& g, std::size_t position) {
  intr::ReplicateGroupChannelSelections s;
  s.GroupName = g.Name.empty() ? fmt::format("Group {}", position + 1) : g.Name;
  s.SelectionNames.setEmpty();  // a group without channels lists none, never null
  return s;
}

}  // namespace

GroupChannelSelectionNames ComputeReplicateGroupsChannelSelectionNames(const intr::MaskedGroups& groups) {
  GroupChannelSelectionNames out;
  out.reserve(groups.Replicates.size());
  for (std::size_t g = 0; g < groups.Replicates.size(); ++g) {
    auto s = named(groups.Replicates[g], g);
    for (int64_t c : groups.Replicates[g].Channels) s.SelectionNames.push_back(fmt::format("Ch {}", c + 1));
    out.push_back(std::move(s));
  }
  return out;
}

GroupChannelSelectionNames ComputeMetaReplicateGroupsChannelSelectionNames(
    const std::vector<intr::MetaExperiment>& experiments, const intr::MaskedGroups& groups) {
  GroupChannelSelectionNames out;
  out.reserve(groups.Replicates.size());
  for (std::size_t g = 0; g < groups.Replicates.size(); ++g) {
    auto s = named(groups.Replicates[g], g);
    for (int64_t p : groups.Replicates[g].Channels) {
      // Must precede the division, which rounds toward zero: -1 would land in the first
      // experiment.
      if (p < 0) continue;
      // Position 10 gives e = 1 and c = 2, shown as "E 2 Ch 3" if that experiment has no label.
      const int64_t e = p / 8, c = p % 8;
      if (e >= static_cast<int64_t>(experiments.size())) continue;
      const std::string& label = experiments[static_cast<std::size_t>(e)].Label;
      s.SelectionNames.push_back(
          fmt::format("{} Ch {}", label.empty() ? fmt::format("E {}", e + 1) : label, c + 1));
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace calc
