/*
 * Turns the texts of a profile into the numbers of intr::ExpInfo, working down from the whole to
 * single substances and channels. ComputeExpInfo validates the protocols, then the channels, and
 * builds the groups last, a step that cannot fail. The first error ends the work, and callers on
 * the way out put the name of their own level around it: a bad duration in the second test of the
 * front protocol is reported under Protocols, Front, Test Compound 2, Duration.
 */
#include "calc/compute_experimental_info.hpp"

#include <fmt/format.h>

#include "common/numtext.hpp"
#include "common/slices.hpp"

namespace calc {

using common::Fail;
using common::NewInputError;

const std::vector<std::string>& TissueTexts() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // returned reference.
  static const std::vector<std::string> texts = {"tissue",     "retina",       "eyecup",
                                                 "100_islets", "100000_cells", "1000000_cells"};
  return texts;
}

common::Result<intr::Substance> computeSubstance(const prof::Substance& substance) {
  auto d = common::ParseUintInput("Duration", substance.Duration);
  if (!d) return Fail(d.error());
  // The unsigned parse sets no minimum of 1, so a duration of 0 has to be refused here.
  if (*d < 1) return Fail(common::NewInputLessThanError("Duration", substance.Duration, "1"));
  return intr::Substance{substance.Name, substance.Label, static_cast<int64_t>(*d)};
}

common::Result<intr::Protocol> computeProtocol(const prof::Protocol& protocol) {
  intr::Protocol out;
  auto baseline = computeSubstance(protocol.Baseline);
  if (!baseline) return Fail(NewInputError("Baseline", baseline.error()));
  out.Baseline = std::move(*baseline);

  out.Tests.reserve(protocol.Tests.size());
  for (std::size_t k = 0; k < protocol.Tests.size(); ++k) {
    auto test = computeSubstance(protocol.Tests[k]);
    // Messages count from 1: a failure at index 0 names Test Compound 1. A protocol without tests
    // passes.
    if (!test) return Fail(NewInputError(fmt::format("Test Compound {}", k + 1), test.error()));
    out.Tests.push_back(std::move(*test));
  }

  auto final = computeSubstance(protocol.Final);
  if (!final) return Fail(NewInputError("Final", final.error()));
  out.Final = std::move(*final);

  auto o2 = common::ParseIntInput("O2 Inflow", protocol.O2Inflow);
  if (!o2) return Fail(o2.error());
  out.O2Inflow = *o2;
  out.SteadyStateBasisIndex = protocol.SteadyStateBasisIndex;
  return out;
}

common::Result<intr::Protocols> computeProtocols(const prof::Protocols& protocols) {
  auto front = computeProtocol(protocols.Front);
  if (!front) return Fail(NewInputError("Front", front.error()));
  auto back = computeProtocol(protocols.Back);
  if (!back) return Fail(NewInputError("Back", back.error()));
  return intr::Protocols{std::move(*front), std::move(*back)};
}

common::Result<intr::Channel> computeChannel(const prof::Channel& src) {
  auto flow = common::ParseFiniteRealInput("Flow Rate", src.Flow);
  if (!flow) return Fail(flow.error());
  // A flow of exactly 0 is accepted, whereas the tissue amount below must be greater than 0.
  if (*flow < 0) return Fail(common::NewInputLessThanError("Flow Rate", src.Flow, "0"));

  if (!common::StringInSlice(src.Tissue, TissueTexts()))
    return Fail(common::NewInputNoMatchError("Basis of Normalization", src.Tissue, TissueTexts()));

  auto amount = common::ParseFiniteRealInput("Tissue Amount", src.Amount);
  if (!amount) return Fail(amount.error());
  if (*amount <= 0) return Fail(common::NewInputLessOrEqualError("Tissue Amount", src.Amount, "0"));

  return intr::Channel{*flow, src.Tissue, *amount};
}

// Entry k of the result belongs to input channel k, so the order must be kept for channel indexes
// to go on fitting. An empty list gives an empty result, not an error.
common::Result<std::vector<intr::Channel>> computeChannelInformation(const prof::List<prof::Channel>& channels) {
  std::vector<intr::Channel> out;
  out.reserve(channels.size());
  for (std::size_t k = 0; k < channels.size(); ++k) {
    auto ch = computeChannel(channels[k]);
    if (!ch) return Fail(NewInputError(fmt::format("Channel {}", k + 1), ch.error()));
    out.push_back(std::move(*ch));
  }
  return out;
}

namespace {
intr::Group copyGroup(const prof::Group& g) { return intr::Group{g.Name, g.Channels.vec()}; }
}  // namespace

// Unused channels stay in the groups that list them here; computeMaskedGroups makes the reduced
// copy.
intr::Groups computeGroups(const prof::Groups& group) {
  intr::Groups out;
  out.NoTissue = copyGroup(group.NoTissue);
  out.Replicates.reserve(group.Replicates.size());
  for (const auto& r : group.Replicates) out.Replicates.push_back(copyGroup(r));
  out.Unused = copyGroup(group.Unused);
  out.PoolNoTissueForBC = group.PoolNoTissueForBC;
  return out;
}

// With channels 0, 1, 2 in a group and 1 unused, the group keeps 0 and 2. A replicate that loses
// all its channels still gets an entry, so replicate indexes agree with those of computeGroups.
// The unused list itself is not carried over.
intr::MaskedGroups computeMaskedGroups(const prof::Groups& group) {
  const std::vector<int64_t>& unused = group.Unused.Channels.vec();
  intr::MaskedGroups out;
  out.NoTissue = intr::Group{group.NoTissue.Name, common::MaskIntSlice(group.NoTissue.Channels, unused)};
  out.Replicates.reserve(group.Replicates.size());
  for (const auto& r : group.Replicates)
    out.Replicates.push_back(intr::Group{r.Name, common::MaskIntSlice(r.Channels, unused)});
  out.PoolNoTissueForBC = group.PoolNoTissueForBC;
  return out;
}

// The argument is a copy of its own, which lets the two texts be moved out below without touching
// the caller's profile.
common::Result<intr::ExpInfo> ComputeExpInfo(prof::ExpInfo expInfo) {
  auto protocols = computeProtocols(expInfo.Protocols);
  if (!protocols) return Fail(NewInputError("Protocols", protocols.error()));
  auto channels = computeChannelInformation(expInfo.Channels);
  if (!channels) return Fail(NewInputError("Channels", channels.error()));

  intr::ExpInfo out;
  out.Purpose = std::move(expInfo.Purpose);
  out.GeneralNote = std::move(expInfo.GeneralNote);
  out.Protocols = std::move(*protocols);
  out.Groups = computeGroups(expInfo.Groups);
  out.MaskedGroups = computeMaskedGroups(expInfo.Groups);
  out.Channels = std::move(*channels);
  return out;
}

}  // namespace calc
