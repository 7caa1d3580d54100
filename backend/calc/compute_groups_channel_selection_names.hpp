#pragma once
// Names of the channels the user may leave out of each replicate group's
// average: the labels of the check boxes beside a group-average plot.

#include <vector>

#include "intr/intermediate.hpp"
#include "intr/plot_render.hpp"

namespace calc {

using GroupChannelSelectionNames = std::vector<intr::ReplicateGroupChannelSelections>;

// "Ch %d" per channel of every replicate group of an experiment.
GroupChannelSelectionNames ComputeReplicateGroupsChannelSelectionNames(const intr::MaskedGroups& groups);

// "<experiment label> Ch %d" per pooled channel of every meta group; pooled
// positions of experiments not (or no longer) in the list are left out.
GroupChannelSelectionNames ComputeMetaReplicateGroupsChannelSelectionNames(
    const std::vector<intr::MetaExperiment>& experiments, const intr::MaskedGroups& groups);

}  // namespace calc
