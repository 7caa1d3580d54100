#pragma once
// Profiles saved by the earlier software generation: workbooks whose
// "Profile" sheet holds the legacy JSON document and whose optional
// "Raw Lifetime" sheet holds the lifetimes of the eight channels.

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "oldformats/qvrk/qvrk_format.hpp"
#include "prof/profile.hpp"

namespace qvrk {

inline constexpr std::string_view kFileType = "Quorvane Data Processor File";
// The last layout of the earlier generation was 0.15.
inline constexpr int64_t kVersionMajor = 0;
inline constexpr int64_t kVersionMinor = 15;

inline constexpr std::string_view kProfileSheet = "Profile";
inline constexpr std::string_view kRawLifetimeSheet = "Raw Lifetime";

struct ExcelFileContents {
  // Eight channels of one value per data row; empty (never absent) when the
  // sheet is missing or holds no data row.
  List<List<double>> lifetime;
  std::string json;
};

// Reads the legacy file and copies what it carries into the profile. The
// profile is changed only once the file has been read and accepted.
common::Result<> LoadProfileFromQVRK(prof::Profile& dst, const std::string& filepath);

common::Result<ExcelFileContents> readExcelFile(const std::string& filepath);

// Decodes the legacy document and checks its type and version.
common::Result<QVRKProfileFormat> loadQVRKProfileFromString(std::string_view text);

}  // namespace qvrk
