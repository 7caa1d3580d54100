#pragma once
// Diagnostics of a recording: what a scientist should look at before
// trusting the numbers computed from it (stuck or glitching sensors, channels
// cut short, KCN that did not act, inflow windows on a moving signal,
// no-tissue channels that respond, uneven or broken collection times, long
// gaps in the concentrations). The checks only read the loaded and computed
// records; each is linear in the data.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calc/load_concentration.hpp"
#include "calc/load_lifetime.hpp"
#include "intr/intermediate.hpp"

namespace calc {

enum class FindingKind {
  ConstantRun,         // the same reading repeated: a stuck or saturated sensor
  OutOfRange,          // a lifetime of 0 or less, a negative concentration
  Spike,               // a single reading far from both neighbours
  Jump,                // a step between two readings larger than oxygen can change
  ShortChannel,        // a channel with fewer values than the longest one
  NoKCNResponse,       // a channel with tissue whose OCR does not drop after KCN
  InflowWindow,        // an inflow window on a moving signal, or beyond the data
  NoTissueResponds,    // a no-tissue channel whose lifetime moves like a tissue channel's
  TimesNotIncreasing,  // a collection time not after the one before it
  UnevenTimes,         // collection intervals other than the usual one
  MissingRun,          // missing concentrations that filling would bridge far or extrapolate
};

// The kind's stable text name ("constant_run", "no_kcn_response", ...), for
// machines reading a report.
std::string_view FindingKindName(FindingKind kind);

struct Finding {
  FindingKind Kind = FindingKind::ConstantRun;
  // 0-based channel position; none for what concerns the whole recording.
  std::optional<int64_t> Channel;
  // First and last affected point, both included, in the recording's own
  // units: time points (minutes) for lifetimes and OCR, collection times for
  // concentrations.
  int64_t Start = 0;
  int64_t End = 0;
  // One sentence for people.
  std::string Text;
  bool operator==(const Finding&) const = default;
};

struct DiagnosticsOptions {
  // A live sensor's noise changes the last written digit nearly every
  // minute; five equal readings in a row mean the value is no longer measured.
  int64_t ConstantRunPoints = 5;
  // A spike leaves both neighbours by this many times the channel's typical
  // (median) minute-to-minute change: far beyond noise (the median change is
  // about one standard deviation of the noise), while a real change is a step
  // that does not come back.
  double SpikeNoiseFactor = 8;
  // The medium needs minutes to carry an oxygen change through a channel:
  // the KCN response of the sample recordings moves the lifetime by less than
  // 1 % per minute. A step of 3 % between two readings is the sensor, not the
  // tissue.
  double JumpFraction = 0.03;
  // Minutes from the KCN time until KCN has stopped respiration in the
  // channel (wash-in and the sensor's own response).
  int64_t KCNSettlePoints = 10;
  // KCN stops mitochondrial respiration, which is most of the OCR; a channel
  // that keeps more than half of it has no live tissue, got no KCN, or the KCN
  // time is wrong.
  double KCNMaxRemainingFraction = 0.5;
  // Inside an inflow window the lifetime should be flat: the means of its two
  // halves may differ by noise only. This many median minute-to-minute
  // changes is several standard deviations of that difference.
  double InflowDriftNoiseFactor = 6;
  // A no-tissue channel sees only the inflow: its spread (5th to 95th
  // percentile) should be a small part of a tissue channel's, whose lifetime
  // follows the glucose and KCN responses.
  double NoTissueSpreadFraction = 0.25;
  // ... and clearly above its own noise (the 90 % spread of pure noise is
  // about 3.5 median changes).
  double NoTissueSpreadNoiseFactor = 8;
  // Collection intervals that differ from the usual one by more than this
  // fraction of it.
  double UnevenStepFraction = 0.1;
  // Filling a single missing value spans two usual intervals; longer bridges
  // guess through the time of a response.
  int64_t MaxBridgeSteps = 2;
};

// Constant runs, values of 0 or less, spikes, jumps and short channels of
// the lifetime lists.
std::vector<Finding> DiagnoseLifetime(const std::vector<std::vector<double>>& channels,
                                      const DiagnosticsOptions& options = {});
std::vector<Finding> DiagnoseLifetime(const LifetimeChannels& channels, const DiagnosticsOptions& options = {});

// The checks that need the analysis settings and results: the OCR drop after
// KCN of every channel with tissue, the inflow windows, and the no-tissue
// channels, read from the computed analysis (its lifetimes, KCN times,
// windows, OCR and its own copy of the experiment information).
std::vector<Finding> DiagnoseOCRAnalysis(const intr::OCRAnalysis& analysis,
                                         const DiagnosticsOptions& options = {});

// Collection times (order and spacing), negative values, short channels and
// runs of missing values of a concentration file as loaded.
std::vector<Finding> DiagnoseConcentration(const std::vector<int64_t>& times, const OptionalChannels& conc,
                                           const DiagnosticsOptions& options = {});

}  // namespace calc
