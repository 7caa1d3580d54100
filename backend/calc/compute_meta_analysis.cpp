/*
 * Analyses several experiments one by one and joins their channels into common pools. The steps
 * depend on their order: the groups and the pools read the experiment results that the first loop
 * has written into dst. An experiment takes eight places in a pool even when it has no data, so
 * the position e * 8 + c means the same channel in the groups, the OCR pool and the PSR pool. OCR
 * lists are padded until their KCN times coincide, while PSR lists must already share their times.
 * An error can leave dst partly rewritten.
 */
#include "calc/compute_meta_analysis.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>

#include "calc/compute_experimental_info.hpp"
#include "calc/compute_ocr_analysis.hpp"
#include "calc/compute_psr_analysis.hpp"
#include "common/slices.hpp"

namespace calc {

using common::Fail;

namespace {

// The code that names the channels of meta groups divides positions by 8 as well, so the two must
// change together or labels would go to the wrong channels.
constexpr int64_t kChannelsPerExperiment = 8;

using Lists = std::vector<std::vector<double>>;

std::size_t greatestLength(const Lists& lists) {
  std::size_t n = 0;
  for (const auto& l : lists) n = std::max(n, l.size());
  return n;
}

// Points from the front KCN time to the end of the longest OCR list; an
// experiment without OCR data has none.
int64_t kcnDuration(const intr::MetaExperiment& e) {
  const intr::OCRAnalysis& a = e.Data.OCR;
  const auto longest = static_cast<int64_t>(greatestLength(a.OCR));
  // A longest list of 100 points with KCN at index 80 gives 20. Shorter lists of the experiment
  // don't affect the result.
  return longest == 0 ? 0 : longest - a.KCN[0];
}

}  // namespace

// ------------------------------------------------------------ computation

common::Result<MetaAnalysisAvailability> ComputeMetaAnalysis(const prof::MetaAnalysis& src, intr::MetaAnalysis& dst) {
  const auto& experiments = src.Info.Experiments;
  if (experiments.empty()) return Fail("number of experiments (0) < 1");

  // A new list, so that nothing of an earlier compute survives in it.
  dst.Info.Experiments = std::vector<intr::MetaExperiment>(experiments.size());

  bool ocr = false, psr = false;
  for (std::size_t i = 0; i < experiments.size(); ++i) {
    const prof::MetaExperiment& in = experiments[i];
    intr::MetaExperiment& out = dst.Info.Experiments[i];
    const std::size_t k = i + 1;
    out.IAFFileName = in.IAFFileName;
    out.Label = in.Label;

    auto info = ComputeExpInfo(in.Data.Info);
    if (!info) return Fail(common::Wrap(fmt::format("experiment {}: compute experimental info", k), info.error()));
    out.Data.Info = std::move(*info);

    // A non-empty file name decides whether an analysis runs. One experiment with data is enough
    // to set the flag; the others keep the empty analysis of their new entry.
    if (!in.Data.OCR.LifetimeFileName.empty()) {
      if (auto r = ComputeOCRAnalysis(out.Data, in.Data); !r)
        return Fail(common::Wrap(fmt::format("experiment {}: compute OCR analysis", k), r.error()));
      ocr = true;
    }
    if (!in.Data.PSR.ConcFileName.empty()) {
      if (auto r = ComputePSRAnalysis(out.Data, in.Data); !r)
        return Fail(common::Wrap(fmt::format("experiment {}: compute PSR analysis", k), r.error()));
      psr = true;
    }
  }

  // The groups are replaced even when building them fails.
  if (auto r = computeMetaGroups(dst.Info.Experiments, src.Info.Replicates, dst.Info.Groups,
                                 &dst.Info.UnusedInGroups);
      !r)
    return Fail(common::Wrap("compute meta analysis groups", r.error()));

  // A pool is rebuilt when at least one experiment has that kind of data. Availability is written
  // last, after every step has succeeded, and tells which pools belong to this compute.
  if (ocr)
    if (auto r = poolOCRAnalysis(dst); !r) return Fail(common::Wrap("pool OCR analysis", r.error()));
  if (psr)
    if (auto r = poolPSRAnalysis(dst); !r) return Fail(common::Wrap("pool PSR analysis", r.error()));

  dst.Availability = intr::MetaAvailability{ocr, psr};
  return MetaAnalysisAvailability{ocr, psr, ocr && psr};
}

// ----------------------------------------------------------------- groups

common::Result<intr::MaskedGroups> computeMetaGroups(const std::vector<intr::MetaExperiment>& experiments,
                                                     const prof::List<prof::MetaReplicate>& replicates) {
  // Works on a local value, so a failure hands back just the error and no half-built groups.
  intr::MaskedGroups groups;
  if (auto r = computeMetaGroups(experiments, replicates, groups); !r) return Fail(r.error());
  return groups;
}

common::Result<> computeMetaGroups(const std::vector<intr::MetaExperiment>& experiments,
                                   const prof::List<prof::MetaReplicate>& replicates, intr::MaskedGroups& groups,
                                   std::vector<int64_t>* unusedInGroups) {
  // Cleared before any check, so groups of an earlier call cannot outlive a failure.
  groups = intr::MaskedGroups{};
  if (unusedInGroups) unusedInGroups->clear();
  groups.NoTissue.Name = "No-Tissue";
  // Channel 3 of the second experiment becomes position 1 * 8 + 3 = 11. The masked groups are
  // read, so channels marked unused are already gone.
  for (std::size_t e = 0; e < experiments.size(); ++e)
    for (int64_t c : experiments[e].Data.Info.MaskedGroups.NoTissue.Channels)
      // A position outside the experiment would name a channel of another one.
      if (c >= 0 && c < kChannelsPerExperiment)
        groups.NoTissue.Channels.push_back(static_cast<int64_t>(e) * kChannelsPerExperiment + c);

  // Tested after the no-tissue channels are collected, so these are present in groups even when
  // this error is returned.
  if (replicates.empty()) return Fail("number of replicate groups (0) < 1");

  const std::size_t nExperiments = experiments.size();
  groups.Replicates.reserve(replicates.size());
  for (std::size_t g = 0; g < replicates.size(); ++g) {
    const prof::MetaReplicate& rep = replicates[g];
    intr::Group group{rep.Name, {}};
    for (std::size_t e = 0; e < rep.Experiments.size(); ++e) {
      const auto& channels = rep.Experiments[e];
      if (channels.empty()) continue;  // also past the last experiment: it selects nothing
      const std::string where = fmt::format("replicate group {}: experiment {}", g + 1, e + 1);
      if (e >= nExperiments)
        return Fail(fmt::format("{}: number of experiments ({}) < {}", where, nExperiments, e + 1));
      for (int64_t c : channels) {
        // A bad index is an error here, not skipped as for the no-tissue channels. It has to be
        // caught before the position is computed: index 9 in the first experiment would become
        // position 9, which is index 1 of the second.
        if (c < 0) return Fail(fmt::format("{}: channel index ({}) < 0", where, c));
        if (c >= kChannelsPerExperiment)
          return Fail(fmt::format("{}: channel index ({}) \u2265 {}", where, c, kChannelsPerExperiment));
        const int64_t position = static_cast<int64_t>(e) * kChannelsPerExperiment + c;
        // The comparison uses the experiment's own channel number, not the pool position. The
        // unused list comes from Groups because computeMaskedGroups doesn't fill one in.
        if (common::IntInSlice(c, experiments[e].Data.Info.Groups.Unused.Channels)) {
          if (unusedInGroups) unusedInGroups->push_back(position);
          continue;
        }
        group.Channels.push_back(position);
      }
    }
    // Added even if no channel is left, so group g here remains replicate g of the input.
    groups.Replicates.push_back(std::move(group));
  }
  return {};
}

// ------------------------------------------------------------------ pools

common::Result<> poolOCRAnalysis(intr::MetaAnalysis& dst) {
  const auto& experiments = dst.Info.Experiments;

  int64_t greatest = std::numeric_limits<int64_t>::min();
  for (const auto& e : experiments) greatest = std::max(greatest, kcnDuration(e));

  // The length every non-empty pooled list ends up with, so that each one is
  // allocated once: its experiment's padding at the end, then the front
  // padding that alignment adds, fit in the same buffer.
  std::vector<int64_t> differences(experiments.size(), 0);
  std::size_t finalLength = 0;
  for (std::size_t i = 0; i < experiments.size(); ++i) {
    const Lists& ocr = experiments[i].Data.OCR.OCR;
    if (ocr.empty()) continue;
    const std::size_t k = i + 1;
    if (static_cast<int64_t>(ocr.size()) != kChannelsPerExperiment)
      return Fail(fmt::format("number of experiment {} OCR channels ({}) \u2260 8", k, ocr.size()));
    // Example: A has 100 points with KCN at 80, a duration of 20; B has 130 points with KCN at
    // 100, a duration of 30. A's difference is 10, B's is 0, and finalLength becomes the larger of
    // 110 and 130.
    const int64_t difference = greatest - kcnDuration(experiments[i]);
    // Guards the conversions to an unsigned size below, where a negative difference would turn
    // into a huge length.
    if (difference < 0)
      return Fail(fmt::format(
          "the difference between experiment {} KCN duration and greatest KCN duration ({}) < 0", k, difference));
    differences[i] = difference;
    for (const auto& l : ocr)
      if (!l.empty()) finalLength = std::max(finalLength, l.size() + static_cast<std::size_t>(difference));
  }

  // Starts with eight empty lists per experiment; those without data simply stay empty and hold
  // their places.
  Lists pool(experiments.size() * kChannelsPerExperiment);
  for (std::size_t i = 0; i < experiments.size(); ++i) {
    const Lists& ocr = experiments[i].Data.OCR.OCR;
    for (std::size_t c = 0; c < ocr.size(); ++c) {
      const std::vector<double>& in = ocr[c];
      if (in.empty()) continue;
      std::vector<double>& out = pool[i * kChannelsPerExperiment + c];
      out.reserve(finalLength);
      out.assign(in.begin(), in.end());
      // Repeats the last value until the stretch after KCN is as long as the greatest one. In the
      // example A grows from 100 to 110 points, and the alignment then adds 20 in front, which
      // moves its KCN from 80 to 100, where B has it.
      out.insert(out.end(), static_cast<std::size_t>(differences[i]), in.back());
    }
  }

  auto aligned = alignChannelsBeforeKCN(std::move(pool));
  if (!aligned) return Fail(common::Wrap("align OCR pool section before KCN response", aligned.error()));
  dst.OCR.OCR = std::move(*aligned);
  return {};
}

// Expects lists whose ends already correspond, and pads at the front so that distances from the
// end don't change. It fails when no list holds a value.
common::Result<std::vector<std::vector<double>>> alignChannelsBeforeKCN(std::vector<std::vector<double>> channels) {
  const std::size_t n = greatestLength(channels);
  if (n == 0) return Fail("greatest number of values in a channel (0) < 1");
  for (auto& ch : channels) {
    // An empty list has no first value to repeat and must stay empty, so that the channel still
    // counts as one without data.
    if (ch.empty() || ch.size() == n) continue;
    const double first = ch.front();  // a copy: the insert moves the element it would refer to
    // With n = 4 the list 5, 6 becomes 5, 5, 5, 6.
    ch.insert(ch.begin(), n - ch.size(), first);
  }
  return channels;
}

common::Result<> poolPSRAnalysis(intr::MetaAnalysis& dst) {
  const auto& experiments = dst.Info.Experiments;

  // The longest list of times, the first of that length; its experiment is
  // the one the others are compared with.
  std::size_t reference = 0;
  for (std::size_t i = 1; i < experiments.size(); ++i)
    if (experiments[i].Data.PSR.ConcTimes.size() > experiments[reference].Data.PSR.ConcTimes.size()) reference = i;
  // Gives the reference below something to bind to when there are no experiments.
  static const std::vector<int64_t> none;
  const std::vector<int64_t>& times = experiments.empty() ? none : experiments[reference].Data.PSR.ConcTimes;

  Lists pool;
  pool.reserve(experiments.size() * kChannelsPerExperiment);
  for (std::size_t i = 0; i < experiments.size(); ++i) {
    const intr::PSRAnalysis& a = experiments[i].Data.PSR;
    const std::size_t k = i + 1;
    // An experiment without times is not compared. Any other must match the reference in length
    // and in every value, since the pool keeps a single time list for all channels.
    if (!a.ConcTimes.empty() && a.ConcTimes != times)
      return Fail(fmt::format("concentration times of experiment {} \u2260 concentration times of experiment {}", k,
                              reference + 1));
    if (a.PSR.empty()) {
      // Eight empty lists keep the following experiments at their positions.
      pool.resize(pool.size() + kChannelsPerExperiment);
      continue;
    }
    if (static_cast<int64_t>(a.PSR.size()) != kChannelsPerExperiment)
      return Fail(fmt::format("number of experiment {} PSR channels ({}) \u2260 8", k, a.PSR.size()));
    pool.insert(pool.end(), a.PSR.begin(), a.PSR.end());
  }

  // Written after all experiments have passed, so an error above leaves the previous PSR pool
  // untouched.
  dst.PSR.PSR = std::move(pool);
  dst.PSR.Times = times;
  return {};
}

// --------------------------------------------------------- KCN reference

common::Result<int64_t> computeGreatestKCNDuration(const std::vector<intr::MetaExperiment>& experiments) {
  if (experiments.empty()) return Fail("number of experiments (0) < 1");
  // Starting from the first experiment, not from 0, keeps a result below 0 possible.
  int64_t greatest = kcnDuration(experiments[0]);
  for (const auto& e : experiments) greatest = std::max(greatest, kcnDuration(e));
  return greatest;
}

// The pool must be the aligned one, where all KCN times fall on one index counted from the end.
// With a longest list of 130 points and a greatest duration of 30 that index is 100, and both
// entries of the result get it.
common::Result<std::array<int64_t, 2>> computeMetaKCNAccountForAlignment(
    const std::vector<intr::MetaExperiment>& experiments, const std::vector<std::vector<double>>& channelPool) {
  auto greatest = computeGreatestKCNDuration(experiments);
  if (!greatest) return Fail(common::Wrap("compute greatest KCN duration", greatest.error()));
  if (channelPool.empty()) return Fail("number of channels in channel pool (0) < 1");
  const int64_t kcn = static_cast<int64_t>(greatestLength(channelPool)) - *greatest;
  return std::array<int64_t, 2>{kcn, kcn};
}

}  // namespace calc
