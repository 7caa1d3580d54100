#pragma once
// Validation of the typed experiment information into numbers: durations,
// O2 inflow levels, flow rates and tissue amounts, the basis of
// normalisation, the groups and the groups without the unused channels.

#include <vector>

#include "common/error.hpp"
#include "intr/intermediate.hpp"
#include "prof/profile.hpp"

namespace calc {

// The first invalid input ends the validation with an input error whose
// components name it, outermost first ("Protocols", "Channels").
common::Result<intr::ExpInfo> ComputeExpInfo(prof::ExpInfo expInfo);

// The steps, in the order ComputeExpInfo runs them.
common::Result<intr::Protocols> computeProtocols(const prof::Protocols& protocols);
common::Result<intr::Protocol> computeProtocol(const prof::Protocol& protocol);
common::Result<intr::Substance> computeSubstance(const prof::Substance& substance);
common::Result<std::vector<intr::Channel>> computeChannelInformation(const prof::List<prof::Channel>& channels);
common::Result<intr::Channel> computeChannel(const prof::Channel& src);
intr::Groups computeGroups(const prof::Groups& group);
intr::MaskedGroups computeMaskedGroups(const prof::Groups& group);

// The accepted basis-of-normalisation texts, in the order messages list them.
const std::vector<std::string>& TissueTexts();

}  // namespace calc
