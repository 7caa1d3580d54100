#pragma once
// Diagnostics of a recording: what a scientist should look at before
// trusting the numbers computed from it (stuck or glitching sensors, channels
// cut short, KCN that did not act, inflow windows on a moving signal,
// no-tissue channels that respond, uneven or broken collection times, long
// gaps in the concentrations, readings missing from a lifetime export or
// taken at another interval than one a minute, pooled experiments whose
// protocols differ). The checks only read the loaded and computed records;
// each is linear in the data.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calc/load_concentration.hpp"
#include "calc/load_lifetime.hpp"
#include "common/error.hpp"
#include "intr/intermediate.hpp"
#include "platform/io/source.hpp"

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
  TimeGap,             // readings missing from a lifetime export: later time points shift
  SampleInterval,      // a lifetime export not taken at one reading a minute
  ProtocolMismatch,    // a pooled experiment whose protocol or windows differ from the first's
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
  // 0-based position of the experiment in a meta analysis; none elsewhere.
  std::optional<int64_t> Experiment;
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
  // OCR is the inflow's oxygen minus the channel's, so a channel without
  // (live) tissue reads 0 like the no-tissue channels. An OCR before KCN
  // within this many median minute-to-minute changes of 0 is that level:
  // the mean of seven readings of pure noise stays within about 1.2 of them
  // (four standard deviations), while respiration this small would hardly
  // show on a plot.
  double EmptyOCRNoiseFactor = 3;
  // KCN stops mitochondrial respiration, which is most of the OCR; a channel
  // that keeps more than half of it has no live tissue, got no KCN, or the KCN
  // time is wrong.
  double KCNMaxRemainingFraction = 0.5;
  // Inside an inflow window the lifetime should be flat: the means of its two
  // halves may differ by noise only. This many median minute-to-minute
  // changes is several standard deviations of that difference. The same
  // limit applies between a tissue channel's window before KCN and its
  // lifetime once KCN has acted.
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
  // The engine takes the lifetime export's readings as one a minute.
  double SampleSeconds = 60;
  // A sample interval further than this fraction from it: the instrument's
  // clock is exact to far better, so anything beyond is another setting.
  double SampleIntervalTolerance = 0.02;
  // An elapsed-time step of this many usual steps or more holds at least
  // one missing reading (rounded to the nearest whole number of steps).
  double GapStepFactor = 1.5;
};

// Constant runs, values of 0 or less, spikes, jumps and short channels of
// the lifetime lists.
std::vector<Finding> DiagnoseLifetime(const std::vector<std::vector<double>>& channels,
                                      const DiagnosticsOptions& options = {});
std::vector<Finding> DiagnoseLifetime(const LifetimeChannels& channels, const DiagnosticsOptions& options = {});

// The timing columns of a lifetime export, which the lifetime reader skips:
// one entry per data row that it reads.
struct LifetimeTiming {
  // The "Index" column (the reading's number); empty when a value is not a
  // whole number.
  std::vector<int64_t> Index;
  // The elapsed-time column (a header in column 3 starting with "Elapsed"),
  // as written; empty when the export has none or a value is not a number.
  std::vector<double> Elapsed;
  std::string ElapsedHeader;
  // Seconds per unit of the elapsed time, from the header ("(min)", "(s)",
  // "(h)"); none when it names no unit.
  std::optional<double> ElapsedUnitSeconds;
  // The preamble's "Sample interval" line: its label as written and its
  // value in seconds (the unit in the label or after the number, seconds
  // when neither names one).
  std::string IntervalLabel;
  std::optional<double> IntervalSeconds;
  // What the export holds but could not be read, one sentence each.
  std::vector<std::string> Unread;
};

// Reads the timing of the first `rows` data rows of a lifetime export (the
// rows ReadLifetimeCSV takes). The stream is read once, forward only.
common::Result<LifetimeTiming> ReadLifetimeTiming(io::Source& reader, std::size_t rows);

// Readings missing between two rows (the Index skips numbers, or the elapsed
// time steps by more than one usual interval), an Index or elapsed time not
// after the one before it, and a sample interval other than one minute.
// Places are the engine's time points (row positions).
std::vector<Finding> DiagnoseLifetimeTiming(const LifetimeTiming& timing, const DiagnosticsOptions& options = {});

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

// The experiments of a meta analysis, each with its experiment information
// (and PSR analysis, where it has concentrations) computed: one finding per
// experiment whose protocol durations, steady-state basis index or PSR
// steady-state windows differ from the first experiment's, which the meta
// tables and lines use for all.
std::vector<Finding> DiagnoseMetaProtocols(const std::vector<intr::MetaExperiment>& experiments,
                                           const DiagnosticsOptions& options = {});

// "experiment 2 (Day 2)": the 1-based position with the label, or the file
// name when the label is empty.
std::string MetaExperimentName(std::size_t position, std::string_view label, std::string_view fileName);

}  // namespace calc
