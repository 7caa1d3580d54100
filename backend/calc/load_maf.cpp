#include "calc/analysis_file.hpp"
#include "common/text.hpp"
#include "calc/envelope_decode.hpp"
#include "prof/file_format.hpp"

namespace calc {

using common::Fail;
using common::Wrap;

namespace {

// Fields that files written before they existed do not carry get these
// values; a file that carries them overwrites them.
void resetMetaAnalysisDefaults(prof::MetaAnalysis& meta) {
  meta.Info.GeneralNote.clear();
  resetAveBarPlotDefaults(meta.OCR.Plots.OCRAve, "OCR SS");
  resetAveBarPlotDefaults(meta.OCR.Plots.OCRFCAve, "OCR Fractional Change SS");
  meta.OCR.UIConfigs = prof::OCRMetaUIConfigs{};
}

}  // namespace

common::Result<> loadMetaAnalysis(prof::MetaAnalysis& meta, std::string text) {
  return decodeEnvelope(
      std::move(text), meta,
      [](const prof::GenericProfileFormat& env) -> common::Result<> {
        if (env.Type != kMAFType) return Fail("unexpected format type: " + env.Type);
        if (auto r = common::CheckTwoPartSemanticVersion(env.Version, kFormatVersionMajor, kFormatVersionMinor); !r)
          return Fail(Wrap("check two part semantic version", r.error()));
        return {};
      },
      resetMetaAnalysisDefaults);
}

}  // namespace calc
