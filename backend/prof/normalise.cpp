/*
 * Turns absent lists in profile records into empty ones, in place, through references to the
 * caller's data. Functions for larger records call those for their parts, so one call on an
 * ExpInfo covers its protocols, groups and channels. The inner lists of Filtered and of a
 * replicate's Experiments are left as they are.
 */
#include "prof/profile.hpp"

namespace prof {

void RemoveNilSliceFromProfGroup(Group& g) { g.Channels.makeEmptyIfNull(); }

void RemoveNilSliceFromProfGroups(Groups& g) {
  RemoveNilSliceFromProfGroup(g.NoTissue);
  g.Replicates.makeEmptyIfNull();
  // Iterates by reference, since changing a copy would leave the stored replicate untouched.
  for (auto& r : g.Replicates) RemoveNilSliceFromProfGroup(r);
  RemoveNilSliceFromProfGroup(g.Unused);
}

void RemoveNilSliceFromProfProtocol(Protocol& p) { p.Tests.makeEmptyIfNull(); }

void RemoveNilSliceFromProfProtocols(Protocols& p) {
  RemoveNilSliceFromProfProtocol(p.Front);
  RemoveNilSliceFromProfProtocol(p.Back);
}

void RemoveNilSliceFromProfExpInfo(ExpInfo& info) {
  RemoveNilSliceFromProfProtocols(info.Protocols);
  RemoveNilSliceFromProfGroups(info.Groups);
  info.Channels.makeEmptyIfNull();
}

void RemoveNilSliceFromProfLine(Line& l) {
  l.Colors.makeEmptyIfNull();
  l.Visibilities.makeEmptyIfNull();
}

void RemoveNilSliceFromProfPlot(Plot& p) {
  RemoveNilSliceFromProfLine(p.Line);
  p.Filtered.makeEmptyIfNull();
  // A missing custom section stays missing instead of being created here.
  if (p.CustomAvePtsOptional) p.CustomAvePtsOptional->Windows.makeEmptyIfNull();
}

void RemoveNilSliceFromProfCombinedPlot(CombinedPlot& p) {
  RemoveNilSliceFromProfPlot(p.Top);
  RemoveNilSliceFromProfPlot(p.Bottom);
}

void RemoveNilSliceFromProfMetaReplicate(MetaReplicate& r) { r.Experiments.makeEmptyIfNull(); }

void RemoveNilSliceFromProfMetaReplicates(List<MetaReplicate>& replicates) {
  replicates.makeEmptyIfNull();
  for (auto& r : replicates) RemoveNilSliceFromProfMetaReplicate(r);
}

}  // namespace prof
