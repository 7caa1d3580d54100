/*
 * Builds one experiment whose values are fixed literals, so a file test can save it, load it back
 * and compare the two field by field. Information, OCR, PSR and combined plot settings are filled
 * in turn, and each call returns a fresh object that a test may alter freely. The values are
 * picked for how they survive encoding, not as a plausible recording.
 */
#pragma once
// A filled-in experiment for file tests: every kind of field holds something
// that a lossy save would lose (non-ASCII labels, nulls inside lists, optional
// records, fixed arrays, flags).

#include "prof/profile.hpp"

namespace testing_support {

inline prof::Experiment sampleExperiment() {
  prof::Experiment e;
  auto& info = e.Info;
  info.Title = "Islet OCR, glucose and KCN";
  info.Date = "121526";
  info.Purpose = "Glucose response of human islets from two donors, with oligomycin and KCN at the end";
  info.GeneralNote = "Demo data";
  info.Protocols.Front.Baseline = {"3 mM glucose", "G3", "90"};
  info.Protocols.Front.Tests = prof::List<prof::Substance>{{"20 mM glucose", "G20", "90"}, {"Oligomycin", "Oligo", "40"}};
  info.Protocols.Front.Final = {"KCN", "KCN", "30"};
  info.Protocols.Front.SteadyStateBasisIndex = 1;
  info.Protocols.Front.O2Inflow = "21";
  info.Protocols.Back.Baseline = {"3 mM glucose", "G3", "90"};
  info.Protocols.Back.Tests = prof::List<prof::Substance>{{"Leucine", "Leu", "60"}};
  info.Protocols.Back.Final = {"KCN", "KCN", "30"};
  info.Protocols.Back.SteadyStateBasisIndex = 0;
  info.Protocols.Back.O2Inflow = "21";
  info.Groups.NoTissue = {"", {0, 4}};
  info.Groups.Replicates = prof::List<prof::Group>{{"", {0, 2}}, {"Donor B", {5, 6, 7}}};
  info.Groups.Unused.Channels.setEmpty();
  info.Groups.PoolNoTissueForBC = true;
  // Unit texts alternate, so a mix-up between neighbours shows: channels 0, 2, 4 and 6 get cells,
  // the odd ones islets.
  for (int i = 0; i < 8; ++i) info.Channels.push_back({"0.1", i % 2 ? "100_islets" : "1000000_cells", "2"});

  auto& ocr = e.OCR;
  ocr.LifetimeFileName = "lifetimes.csv";
  // Channel lengths differ on purpose, 3, 0 and 3, so an empty inner list has to keep its place.
  // 1.0 / 3 comes back equal only if enough digits are written, and 1e-7 and 1e21 test very small
  // and very large magnitudes.
  ocr.Lifetime = prof::List<prof::List<double>>{{25.5, 25.25, 1e-7}, {}, {1.0 / 3, -2.5, 1e21}};
  ocr.LifetimeVisibilities = prof::List<bool>{true, false};
  ocr.KCN = {150, 160};
  ocr.InflowWindows = prof::List<prof::Window>{{"w", "1", "5"}};
  ocr.AssumeConstantInflow = true;
  ocr.O2ComputationMethod = "stern_vollmer";
  ocr.SternVollmerParameters = {{"0.1", "0.2"}, {"0.3", "0.4"}};
  ocr.Plots.O2Ave.BarPlot = {"O\u2082 SS, nmol/mL", true, "bottom", "simple", true, false, "15"};
  ocr.Plots.OCRAve.CustomAvePtsOptional = prof::CustomAvePts{{{"a", "1", "2"}}, {}};
  // The second colour is made of characters that XML must escape.
  ocr.Plots.OCR.Line.Colors = prof::List<std::string>{"#ff0000", "<&>"};
  ocr.Plots.OCR.Filtered = prof::List<prof::List<bool>>{{true, false}, {}};
  ocr.UIConfigs.ShowLifetimePlots = true;

  auto& psr = e.PSR;
  psr.ConcFileName = "conc.csv";
  psr.ConcTimes = prof::List<int64_t>{0, 10, 20};
  // The gap lies between two readings, so dropping it would shift 2.5 from time 20 to time 10.
  psr.Conc = prof::List<prof::List<std::optional<double>>>{{1.5, std::nullopt, 2.5}, {}};
  psr.MissingDataHandlingMethod = "remove_row";
  psr.SteadyStateWindows = {prof::Window{"", "0", "10"}, prof::Window{"", "10", "20"}};
  e.Combined.Plots.OCRAndPSR.Top.XShift = "3";
  return e;
}

}  // namespace testing_support
