/*
 * Turns the text of an individual analysis file into an experiment by handing decodeEnvelope two
 * callbacks: one accepts or refuses the envelope by its type and version, the other presets fields
 * that the text may lack. The bar plot preset is shared with the meta analysis loader, so changing
 * it affects both kinds of file.
 */
#include "calc/analysis_file.hpp"
#include "common/format.hpp"
#include "common/text.hpp"
#include "calc/envelope_decode.hpp"
#include "prof/file_format.hpp"

namespace calc {

using common::Fail;
using common::Wrap;

// Members not assigned here keep the value the plot already had.
void resetAveBarPlotDefaults(prof::Plot& plot, std::string_view yLabel) {
  plot.BarPlot.YLabel = std::string(yLabel);
  plot.BarPlot.DisplayBarValues = true;
  plot.BarPlot.BarValueFormat.clear();
  plot.BarPlot.Fill = false;
  plot.BarPlot.DisplayDataPoints = true;
  plot.BarPlot.XTickLabelWrapWidth = "20";
  plot.CustomAvePtsOptional.reset();
}

namespace {

// Fields that files written before they existed do not carry get these
// values; a file that carries them overwrites them.
void resetExperimentDefaults(prof::Experiment& exp) {
  exp.Info.GeneralNote.clear();
  exp.OCR.LifetimeVisibilities.setNull();
  auto& plots = exp.OCR.Plots;
  resetAveBarPlotDefaults(plots.O2Ave, "O\u2082 SS, nmol/mL");
  resetAveBarPlotDefaults(plots.OCRAve, "OCR SS");
  resetAveBarPlotDefaults(plots.OCRAve2, "OCR SS");
  resetAveBarPlotDefaults(plots.OCRFCAve, "OCR Fractional Change SS");
  resetAveBarPlotDefaults(plots.OCRFCAve2, "OCR Fractional Change SS");
  exp.OCR.UIConfigs = prof::OCRUIConfigs{};
  // Set explicitly because lookupConcMissingDataHandlingMethod maps an empty method to removing
  // rows, not to interpolation.
  exp.PSR.MissingDataHandlingMethod = "interpolate_using_slope";
}

}  // namespace

common::Result<> loadExperiment(prof::Experiment& exp, std::string text) {
  return decodeEnvelope(
      std::move(text), exp,
      [](const prof::GenericProfileFormat& env) -> common::Result<> {
        // Checked before the version, so a file of another type is reported as such, whatever its
        // version.
        if (env.Type != kIAFType)
          return Fail("format type (" + common::Quote(env.Type) + ") \u2260 " + common::Quote(kIAFType));
        if (auto r = common::CheckTwoPartSemanticVersion(env.Version, kFormatVersionMajor, kFormatVersionMinor); !r)
          return Fail(Wrap("check two-part semantic version", r.error()));
        return {};
      },
      resetExperimentDefaults);
}

}  // namespace calc
