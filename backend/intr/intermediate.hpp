#pragma once
// The intermediate record: typed settings validated into numbers and
// enumerations, and the arrays computed from the loaded data. It lives in
// memory only; each compute request rebuilds its own region.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "intr/plot.hpp"

namespace intr {

enum class O2ComputationMethods : int64_t {
  LinearRelation = 0,
  SternVollmer = 1,
  PieceWiseLinearization = 2,
};

enum class ConcMissingDataHandlingMethods : int64_t {
  RemoveRow = 0,
  InterpolateUsingSlope = 1,
};

struct Substance {
  std::string Name;
  std::string Label;
  int64_t Duration = 0;
  bool operator==(const Substance&) const = default;
};

struct Protocol {
  Substance Baseline;
  std::vector<Substance> Tests;
  Substance Final;
  int64_t SteadyStateBasisIndex = 0;
  int64_t O2Inflow = 0;
  bool operator==(const Protocol&) const = default;
};

struct Protocols {
  Protocol Front;
  Protocol Back;
  bool operator==(const Protocols&) const = default;
};

struct Group {
  std::string Name;
  std::vector<int64_t> Channels;
  bool operator==(const Group&) const = default;
};

struct Groups {
  Group NoTissue;
  std::vector<Group> Replicates;
  Group Unused;
  bool PoolNoTissueForBC = false;
  bool operator==(const Groups&) const = default;
};

struct MaskedGroups {
  Group NoTissue;
  std::vector<Group> Replicates;
  bool PoolNoTissueForBC = false;
  bool operator==(const MaskedGroups&) const = default;
};

struct Channel {
  double Flow = 0;
  std::string Tissue;
  double Amount = 0;
  bool operator==(const Channel&) const = default;
};

struct ExpInfo {
  std::string Purpose;
  std::string GeneralNote;
  ::intr::Protocols Protocols;
  ::intr::Groups Groups;
  ::intr::MaskedGroups MaskedGroups;
  std::vector<Channel> Channels;
  bool operator==(const ExpInfo&) const = default;
};

struct SternVollmerParametersOneSide {
  double K1 = 0;
  double KQ = 0;
  bool operator==(const SternVollmerParametersOneSide&) const = default;
};

struct SternVollmerParameters {
  SternVollmerParametersOneSide Front;
  SternVollmerParametersOneSide Back;
  bool operator==(const SternVollmerParameters&) const = default;
};

struct OCRPlots {
  Plot Lifetime, DeltaLifetime, O2, O2Ave, OCR, OCRAve, OCRAve2, OCRFC, OCRFCAve, OCRFCAve2;
};

struct PSRPlots {
  Plot Conc, PSR, PSRAve, PSRFC, PSRFCAve;
};

struct CombinedPlots {
  CombinedPlot OCRAndPSR, OCRAveAndPSRAve, OCRFCAndPSRFC, OCRFCAveAndPSRFCAve;
};
using CombinedMetaPlots = CombinedPlots;

struct OCRMetaPlots {
  Plot OCR, OCRAve, OCRFC, OCRFCAve;
};

struct PSRMetaPlots {
  Plot PSR, PSRAve, PSRFC, PSRFCAve;
};

struct OCRAnalysis {
  ::intr::ExpInfo ExpInfo;
  std::string LifetimeFileName;
  std::vector<std::vector<double>> Lifetime;
  std::array<int64_t, 2> KCN{};
  std::vector<Window> InflowWindows;
  bool AssumeConstantInflow = false;
  O2ComputationMethods O2ComputationMethod = O2ComputationMethods::LinearRelation;
  ::intr::SternVollmerParameters SternVollmerParameters;
  OCRPlots Plots;
  std::vector<std::vector<double>> DeltaLifetime;
  std::vector<std::vector<double>> O2;
  std::vector<std::vector<double>> OCR;
};

struct PSRAnalysis {
  ::intr::ExpInfo ExpInfo;
  std::string ConcFileName;
  std::vector<int64_t> ConcTimes;
  std::vector<std::vector<double>> Conc;
  ConcMissingDataHandlingMethods ConcMissingDataHandlingMethod = ConcMissingDataHandlingMethods::RemoveRow;
  std::array<Window, 2> SteadyStateWindows{};
  PSRPlots Plots;
  std::vector<std::vector<double>> PSR;
};

struct CombinedAnalysis {
  CombinedPlots Plots;
};

struct Experiment {
  ExpInfo Info;
  OCRAnalysis OCR;
  PSRAnalysis PSR;
  CombinedAnalysis Combined;
};

struct MetaExperiment {
  std::string IAFFileName;
  std::string Label;
  Experiment Data;
};

struct MetaInfo {
  std::vector<MetaExperiment> Experiments;
  // The meta groups over pool positions, without the channels that their
  // own experiment marked unused.
  MaskedGroups Groups;
  // The pool positions that a meta replicate group lists but that their
  // experiment marked unused: in no average, yet drawn by the channel plots
  // as an individual analysis draws its unused channels.
  std::vector<int64_t> UnusedInGroups;
};

struct OCRMetaAnalysis {
  std::vector<std::vector<double>> OCR;
  OCRMetaPlots Plots;
};

struct PSRMetaAnalysis {
  PSRMetaPlots Plots;
  std::vector<std::vector<double>> PSR;
  std::vector<int64_t> Times;
};

struct CombinedMetaAnalysis {
  CombinedMetaPlots Plots;
};

// What the last successful meta compute reported available; a failed compute
// leaves it alone. Exports write a pool's plots only when its flag is set, so
// a pool that the last successful compute did not fill (left over from an
// older compute) is never written.
struct MetaAvailability {
  bool OCR = false;
  bool PSR = false;
  bool operator==(const MetaAvailability&) const = default;
};

struct MetaAnalysis {
  MetaInfo Info;
  OCRMetaAnalysis OCR;
  PSRMetaAnalysis PSR;
  CombinedMetaAnalysis Combined;
  MetaAvailability Availability;
};

struct Intermediate {
  Experiment Exp;
  MetaAnalysis Meta;
};

}  // namespace intr
