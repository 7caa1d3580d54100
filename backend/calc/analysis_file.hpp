#pragma once
// Individual and meta analysis files: the JSON envelope, its two stored forms
// (the whole file when the path ends in ".json", otherwise the "Profile"
// sheet of a workbook), the document properties of every workbook the engine
// writes, and the loads.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/json/encode.hpp"
#include "platform/xlsx/xlsx.hpp"
#include "prof/profile.hpp"

namespace calc {

inline constexpr std::string_view kSoftwareName = "Quorvane Data Processor";
inline constexpr std::string_view kSoftwareVersion = "2.37.0-beta";
// The software name and version, as files record them.
std::string SoftwareText();

inline constexpr std::string_view kIAFType = "Individual Analysis File";
inline constexpr std::string_view kMAFType = "Meta Analysis File";
inline constexpr std::string_view kFormatVersion = "0.13";
inline constexpr int64_t kFormatVersionMajor = 0;
inline constexpr int64_t kFormatVersionMinor = 13;

// The "Profile" sheet holds the envelope in cells of at most this many bytes.
inline constexpr std::size_t kProfileSheetPieceBytes = 5000;
inline constexpr std::string_view kProfileSheet = "Profile";

// The envelope's JSON text.
common::Result<std::string> assembleIAF(const prof::Experiment& exp);
common::Result<std::string> assembleMAF(const prof::MetaAnalysis& meta);
// The same texts in the encoder's own buffer, for the exports: a large
// meta analysis is not copied once more into a string.
common::Result<json::Buffer> assembleIAFBuffer(const prof::Experiment& exp);
common::Result<json::Buffer> assembleMAFBuffer(const prof::MetaAnalysis& meta);

// Whether the path takes the JSON form: its extension (from the last "."
// not followed by a folder separator) is exactly ".json".
bool hasJSONExtension(std::string_view path);

// Saves the envelope as the whole file, replacing the target atomically.
common::Result<> saveProfileJSON(const std::string& path, std::string_view json);

// Creator, last modifier, description and creation and modification times.
common::Result<> setXLSXProfileDocProps(xlsx::Workbook& f, std::string_view description);
// Creates "Profile" and writes the JSON text down column A. The cells refer
// to the text, which must outlive the workbook's save; a temporary string is
// refused at compile time.
common::Result<> addProfileSheet(xlsx::Workbook& f, std::string_view json);
common::Result<> addProfileSheet(xlsx::Workbook& f, std::string&& json) = delete;
// The JSON text of a workbook's "Profile" sheet.
common::Result<std::string> extractProfileFromXLSX(const std::string& path);

// Checks an envelope and decodes its data onto the record. The text is
// taken over, so that a large one is released as soon as it is parsed.
common::Result<> loadExperiment(prof::Experiment& exp, std::string json);
common::Result<> loadMetaAnalysis(prof::MetaAnalysis& meta, std::string json);

// The defaults a load gives the bar plot of a group-average plot before the
// file's own values are decoded onto it.
void resetAveBarPlotDefaults(prof::Plot& plot, std::string_view yLabel);

// Reads an analysis file of either form onto the record. The record is
// changed only once the file's type and version have been accepted.
common::Result<> LoadIAF(const std::string& path, prof::Experiment& exp);
common::Result<> LoadMetaAnalysisFromFile(const std::string& path, prof::MetaAnalysis& meta);

// Reads the text of an analysis file of either form.
common::Result<std::string> readAnalysisFileText(const std::string& path);

}  // namespace calc
