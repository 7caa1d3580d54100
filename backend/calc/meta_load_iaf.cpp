/*
 * Adds, removes and exports the experiments held in one MetaInfo list. Removal and export check
 * the position first, and a failure comes back as a Result that leaves the list as it was.
 */
#include <fmt/format.h>

#include "calc/analysis_file.hpp"
#include "calc/export.hpp"
#include "calc/meta_files.hpp"
#include "common/text.hpp"

namespace calc {

using common::Fail;
using common::Wrap;

namespace {
// Positions count from zero, so with 3 experiments 0 to 2 pass and 3 fails.
common::Result<> checkExperimentIndex(const prof::MetaInfo& metaInfo, int64_t index) {
  if (index < 0) return Fail(fmt::format("index ({}) < 0", index));
  const auto n = static_cast<int64_t>(metaInfo.Experiments.size());
  if (index >= n) return Fail(fmt::format("index ({}) \u2265 number of experiments ({})", index, n));
  return {};
}
}  // namespace

common::Result<> MetaLoadIAFFromFile(prof::MetaInfo& metaInfo, const std::string& path) {
  prof::MetaExperiment exp;
  exp.IAFFileName = common::LastPathElement(path);
  // Loaded into a local first: a file that fails to load leaves metaInfo untouched, including its
  // replicates, which a successful load resets.
  if (auto r = LoadIAF(path, exp.Data); !r) return r;
  metaInfo.Experiments.push_back(std::move(exp));
  metaInfo.Replicates.setNull();
  return {};
}

common::Result<> MetaRemoveIAF(prof::MetaInfo& metaInfo, int64_t index) {
  if (auto r = checkExperimentIndex(metaInfo, index); !r) return r;
  metaInfo.Experiments.erase(metaInfo.Experiments.begin() + index);
  return {};
}

common::Result<> MetaExportIAF(const prof::MetaInfo& metaInfo, int64_t index, const std::string& path) {
  if (auto r = checkExperimentIndex(metaInfo, index); !r) return r;
  const intr::Experiment empty;
  if (auto r = ExportIAF(metaInfo.Experiments[static_cast<std::size_t>(index)].Data, empty, path, {}); !r)
    return Fail(Wrap("export IAF", r.error()));
  return {};
}

}  // namespace calc
