#include "calc/analysis_file.hpp"
#include "common/text.hpp"
#include "platform/json/decode.hpp"
#include "prof/file_format.hpp"

namespace calc {

using common::Error;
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

common::Result<> loadMetaAnalysis(prof::MetaAnalysis& meta, std::string_view text) {
  prof::GenericProfileFormat env;
  if (auto r = json::Unmarshal(text, env); !r) return Fail(Wrap("unmarshal JSON", Error(r.error())));
  if (env.Type != kMAFType) return Fail("unexpected format type: " + env.Type);
  if (auto r = common::CheckTwoPartSemanticVersion(env.Version, kFormatVersionMajor, kFormatVersionMinor); !r)
    return Fail(Wrap("check two part semantic version", r.error()));
  resetMetaAnalysisDefaults(meta);
  if (!env.Data.text.empty())
    if (auto r = json::Unmarshal(env.Data.text, meta); !r) return Fail(Wrap("unmarshal JSON", Error(r.error())));
  return {};
}

}  // namespace calc
