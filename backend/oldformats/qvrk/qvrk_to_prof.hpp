#pragma once
// Conversion of a legacy profile into the current one, field by field, with
// defaults where the legacy layout has no counterpart.

#include <array>
#include <cstdint>

#include "oldformats/qvrk/qvrk_format.hpp"
#include "prof/profile.hpp"

namespace qvrk {

// Applies "expinfo", "load_lifetime", "ocr_graph", "psr_graph" and
// "combined_graph" in that order, each only when present, a later one
// overwriting what an earlier one set. Nothing else of `dst` changes.
void copyQVRKProfileToProf(prof::Profile& dst, const QVRKProfileFormat& src, const List<List<double>>& lifetime);

struct ConvertedExpInfo {
  prof::ExpInfo expInfo;
  List<prof::Window> inflowWindows;
  std::array<int64_t, 2> kcn{};  // front, back
};
ConvertedExpInfo expInfoToProfExpInfo(const ExpInfo& src);

prof::Protocols protocolsToProfProtocols(const Protocols& src);
prof::Protocol protocolToProfProtocol(const Protocol& src);
prof::Groups groupsToProfGroups(const ReplicateGroups& src);
// "No Tissue": the channels 0 to 7 that no replicate group lists; absent when
// every channel is in one.
prof::Group replicatesToProfNoTissue(const List<Group>& replicates);

std::array<prof::Window, 2> steadyStateWindowsToProf(const List<SteadyStateWindow>& src);

// Everything of a plot but its figure, bar plot and custom average points.
void copyAxesToProfPlot(prof::Plot& dst, const Axes& src);
void copyCombinedPlotToProfCombinedPlot(prof::CombinedPlot& dst, const CombinedPlot& src);

}  // namespace qvrk
