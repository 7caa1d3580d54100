/*
 * Holds two records of on/off flags, one for nineteen plots and one for twelve, and binds each
 * flag to its own JSON key. The flags start false, so a default-constructed listing selects
 * nothing and a plot has to be switched on explicitly. The records share no base and no state;
 * where both cover the same plot they use the same member name and the same key.
 */
#pragma once
// Which plot data sheets an analysis-file export writes: one flag per plot.

#include "platform/json/fields.hpp"

namespace intr {

// The flags run in the order of the plot members of OCRPlots, PSRPlots and CombinedPlots.
struct IAFReportExportListing {
  bool LifetimePlot = false;
  bool DeltaLifetimePlot = false;
  bool O2Plot = false;
  bool O2AvePlot = false;
  bool OCRPlot = false;
  bool OCRAvePlot = false;
  bool OCRAve2Plot = false;
  bool OCRFCPlot = false;
  bool OCRFCAvePlot = false;
  bool OCRFCAve2Plot = false;
  bool ConcPlot = false;
  bool PSRPlot = false;
  bool PSRAvePlot = false;
  bool PSRFCPlot = false;
  bool PSRFCAvePlot = false;
  bool OCRAndPSRPlot = false;
  bool OCRAveAndPSRAvePlot = false;
  bool OCRFCAndPSRFCPlot = false;
  bool OCRFCAveAndPSRFCAvePlot = false;
};
// Keys are written out by hand, so a flag added to the struct stays out of the JSON until it is
// listed here. The digit forms differ: OCRAve2Plot is "ocr_ave_2_plot", but O2AvePlot is
// "o2_ave_plot".
QDP_JSON_FIELDS(IAFReportExportListing, QDP_F("lifetime_plot", LifetimePlot),
                QDP_F("delta_lifetime_plot", DeltaLifetimePlot), QDP_F("o2_plot", O2Plot),
                QDP_F("o2_ave_plot", O2AvePlot), QDP_F("ocr_plot", OCRPlot), QDP_F("ocr_ave_plot", OCRAvePlot),
                QDP_F("ocr_ave_2_plot", OCRAve2Plot), QDP_F("ocr_fc_plot", OCRFCPlot),
                QDP_F("ocr_fc_ave_plot", OCRFCAvePlot), QDP_F("ocr_fc_ave_2_plot", OCRFCAve2Plot),
                QDP_F("conc_plot", ConcPlot), QDP_F("psr_plot", PSRPlot), QDP_F("psr_ave_plot", PSRAvePlot),
                QDP_F("psr_fc_plot", PSRFCPlot), QDP_F("psr_fc_ave_plot", PSRFCAvePlot),
                QDP_F("ocr_and_psr_plot", OCRAndPSRPlot), QDP_F("ocr_ave_and_psr_ave_plot", OCRAveAndPSRAvePlot),
                QDP_F("ocr_fc_and_psr_fc_plot", OCRFCAndPSRFCPlot),
                QDP_F("ocr_fc_ave_and_psr_fc_ave_plot", OCRFCAveAndPSRFCAvePlot))

struct MAFReportExportListing {
  // The lifetime, O2, concentration and Ave2 plots have no flag, as the meta plot records hold no
  // such plots.
  bool OCRPlot = false;
  bool OCRAvePlot = false;
  bool OCRFCPlot = false;
  bool OCRFCAvePlot = false;
  bool PSRPlot = false;
  bool PSRAvePlot = false;
  bool PSRFCPlot = false;
  bool PSRFCAvePlot = false;
  bool OCRAndPSRPlot = false;
  bool OCRAveAndPSRAvePlot = false;
  bool OCRFCAndPSRFCPlot = false;
  bool OCRFCAveAndPSRFCAvePlot = false;
};
QDP_JSON_FIELDS(MAFReportExportListing, QDP_F("ocr_plot", OCRPlot), QDP_F("ocr_ave_plot", OCRAvePlot),
                QDP_F("ocr_fc_plot", OCRFCPlot), QDP_F("ocr_fc_ave_plot", OCRFCAvePlot),
                QDP_F("psr_plot", PSRPlot), QDP_F("psr_ave_plot", PSRAvePlot), QDP_F("psr_fc_plot", PSRFCPlot),
                QDP_F("psr_fc_ave_plot", PSRFCAvePlot), QDP_F("ocr_and_psr_plot", OCRAndPSRPlot),
                QDP_F("ocr_ave_and_psr_ave_plot", OCRAveAndPSRAvePlot),
                QDP_F("ocr_fc_and_psr_fc_plot", OCRFCAndPSRFCPlot),
                QDP_F("ocr_fc_ave_and_psr_fc_ave_plot", OCRFCAveAndPSRFCAvePlot))

}  // namespace intr
