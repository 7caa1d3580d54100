#pragma once
// Experiment-information workbooks: the set-up of an experiment (title, date,
// replicate groups, per-channel amounts, injection protocols) as JSON in the
// "Profile" sheet, and a "Flow Log" sheet with the measured flow rates.

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "oldformats/eif/eif_format.hpp"
#include "platform/xlsx/xlsx.hpp"
#include "prof/profile.hpp"

namespace eif {

inline constexpr std::string_view kProfileSheet = "Profile";
inline constexpr std::string_view kFlowLogSheet = "Flow Log";

struct ExcelFileContents {
  std::string json;
  std::string flowRatePerChannel;  // empty when the flow log does not give it
};

// Reads the workbook and fills title, date, channels, groups and protocols of
// the experiment information; nothing else of the profile changes, and
// nothing at all unless the file was read and decoded.
common::Result<> LoadProfileFromEIF(prof::Profile& dst, const std::string& filepath);

common::Result<ExcelFileContents> readExcelFile(const std::string& filepath);

// The flow rate per channel from "Flow Log": the value beside the first
// caption holding "Flow Rate per Channel Average", else beside the first one
// holding "Average all flow rates" (letter case aside), else empty.
common::Result<std::string> parseFlowRatePerChannel(const xlsx::Reader& file);

// Decodes the "Profile" JSON; a text holding neither an "inject" section nor
// an "expinfo" section of this format is not an experiment-information file.
common::Result<EIFProfileFormat> loadEIFProfileFromString(std::string_view text);

}  // namespace eif
