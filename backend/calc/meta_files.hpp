#pragma once
// The pooled experiments of a meta analysis as files: adding an individual
// analysis file, removing one, and writing one back out.

#include <cstdint>
#include <string>

#include "common/error.hpp"
#include "prof/profile.hpp"

namespace calc {

// Appends the experiment of the file (named by the path's last element, with
// an empty label) and clears the meta replicate groups. A failed load changes
// nothing.
common::Result<> MetaLoadIAFFromFile(prof::MetaInfo& metaInfo, const std::string& path);
// Removes the experiment at the 0-based index; the replicate groups stay.
common::Result<> MetaRemoveIAF(prof::MetaInfo& metaInfo, int64_t index);
// Writes the experiment at the index as an individual analysis file.
common::Result<> MetaExportIAF(const prof::MetaInfo& metaInfo, int64_t index, const std::string& path);

}  // namespace calc
