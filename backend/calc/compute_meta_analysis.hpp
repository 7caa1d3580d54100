#pragma once
// The meta analysis: every pooled experiment recomputed from its stored
// settings and data, the meta groups over pool positions (experiment index
// x 8 + channel position), and the OCR and PSR pools. The OCR pool is
// aligned so that every experiment's front KCN time falls on one position.

#include <array>
#include <cstdint>
#include <vector>

#include "common/error.hpp"
#include "intr/intermediate.hpp"
#include "platform/json/fields.hpp"
#include "prof/profile.hpp"

namespace calc {

// Which meta analyses the pooled experiments allow: OCR when at least one
// experiment has a lifetime file, PSR when one has a concentration file.
struct MetaAnalysisAvailability {
  bool OCR = false;
  bool PSR = false;
  bool Combined = false;
  bool operator==(const MetaAnalysisAvailability&) const = default;
};
QDP_JSON_FIELDS(MetaAnalysisAvailability, QDP_F("ocr", OCR), QDP_F("psr", PSR), QDP_F("combined", Combined))

// Computes src into dst in place. The experiment list is replaced first (on
// failure it holds the experiments done so far, the failing one partly
// computed); the groups are replaced even when building them fails; a pool
// is replaced only when its kind is available and pooled without error. On
// success dst.Availability records the reply; a failure leaves it as the
// last successful compute set it.
common::Result<MetaAnalysisAvailability> ComputeMetaAnalysis(const prof::MetaAnalysis& src,
                                                             intr::MetaAnalysis& dst);

// The no-tissue group "No-Tissue" (every experiment's masked no-tissue
// channels as pool positions, those outside 0 to 7 dropped) and one group per
// meta replicate. A channel outside 0 to 7, or listed under an experiment
// past the list, is an error: it would name another experiment's channel.
// A channel that its experiment marked unused stays out of the groups, as it
// stays out of that experiment's own; `unusedInGroups`, when given, receives
// the pool positions left out so (replaced).
common::Result<intr::MaskedGroups> computeMetaGroups(const std::vector<intr::MetaExperiment>& experiments,
                                                     const prof::List<prof::MetaReplicate>& replicates);
// The same, building into `groups` (replaced): after a failure it holds the
// no-tissue group and the replicate groups that preceded the faulty one.
common::Result<> computeMetaGroups(const std::vector<intr::MetaExperiment>& experiments,
                                   const prof::List<prof::MetaReplicate>& replicates, intr::MaskedGroups& groups,
                                   std::vector<int64_t>* unusedInGroups = nullptr);

// Fill dst.OCR.OCR (KCN-aligned) and dst.PSR.PSR / dst.PSR.Times from the
// experiments in dst.Info.Experiments; eight lists per experiment, an
// experiment without data of the kind contributing eight empty lists. The
// pool is replaced only on success.
common::Result<> poolOCRAnalysis(intr::MetaAnalysis& dst);
common::Result<> poolPSRAnalysis(intr::MetaAnalysis& dst);

// Every non-empty list extended at the front by copies of its first value to
// the greatest length; empty lists stay empty.
common::Result<std::vector<std::vector<double>>> alignChannelsBeforeKCN(std::vector<std::vector<double>> channels);

// The greatest number of OCR points from an experiment's front KCN time to
// the end of its longest OCR list (0 for an experiment without OCR).
common::Result<int64_t> computeGreatestKCNDuration(const std::vector<intr::MetaExperiment>& experiments);

// The KCN position of an aligned pool, the same for the front and back side.
common::Result<std::array<int64_t, 2>> computeMetaKCNAccountForAlignment(
    const std::vector<intr::MetaExperiment>& experiments, const std::vector<std::vector<double>>& channelPool);

}  // namespace calc
