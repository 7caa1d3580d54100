#pragma once
// Diagnostics of a recording: what a scientist should look at before
// trusting the numbers computed from it (stuck or glitching sensors, bubbles,
// drifting sensors, channels cut short, KCN that did not act, inflow windows
// on a moving signal, no-tissue channels that respond, uneven or broken
// collection times, long gaps in the concentrations, readings missing from a
// lifetime export or taken at another interval than one a minute, pooled
// experiments whose protocols differ), and typed settings that the data
// contradict (a KCN time, a duration, a flow unit, the clock of the
// collection times). The checks only read the loaded and computed records;
// each is linear in the data (the running medians in the window's width).
// False alarms cost more than misses: a scientist soon stops reading findings
// that cry wolf, so every rule needs a clear fault before it speaks.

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
  KCNTime,             // the typed KCN time far from where the lifetime falls to the KCN level
  ProtocolTiming,      // a protocol longer than the recording, or a period boundary the data put elsewhere
  FlowUnit,            // a flow outside the plausible range of µL/min
  OCRRange,            // OCR per basis far outside what its tissue consumes
  O2Range,             // oxygen below 0 or far above the inflow: a scale or calibration fault
  ConcentrationClock,  // collection times on another clock than the concentration plots assume
  SensorDrift,         // a no-tissue sensor that trends, or a tissue channel's baseline that is not steady
  Excursion,           // a run of 2 to 5 readings away from both neighbouring levels: a bubble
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

  // --- typed settings against the data

  // Every change of medium reaches the tissue channels' lifetime this many
  // minutes after its typed time: the medium's way from the valve to the
  // chamber. The sample recordings' responses (glucose, oligomycin, KCN)
  // all start 4 minutes after their typed boundaries.
  int64_t ResponseLagPoints = 4;
  // The start of the fall to the KCN level is found to the minute in the
  // samples; real lags differ from theirs by a few minutes. A typed KCN
  // whose data KCN (the fall's start less the lag) is further away is told.
  int64_t KCNToleranceMinutes = 5;
  // A change of a side's mean tissue lifetime counts when the step contrast
  // (the mean of the 5 readings after a point less the mean of the 5 before,
  // on a running median over 11 readings) is this many times the noise of
  // such a contrast, and at least this fraction of the recording's largest.
  double ChangeNoiseFactor = 10;
  double ChangeFraction = 0.25;
  // A test's start that the data put this many minutes from where the typed
  // durations put it is told (with the durations the data suggest), when
  // the typed place itself shows less than this fraction of the change.
  int64_t BoundaryToleranceMinutes = 15;
  double BoundaryTypedChangeFraction = 0.3;
  // Minutes of the protocol that may lie outside the recording untold: as
  // many as a KCN time may be off (one typed when the response starts rather
  // than when the valve turns puts the final period past the last reading).
  int64_t ProtocolOverhangMinutes = 5;
  // Flows in µL/min: a channel perfused at less than 1 or more than 1,000
  // µL/min is a flow typed in another unit (mL/min gives 0.03 for 30).
  double MinFlow = 1;
  double MaxFlow = 1000;
  // Oxygen below this fraction of the inflow's level (a little below 0, for
  // noise at low inflows) or above this many times it is no reading of a
  // medium: a lifetime in the other unit, a calibration fault.
  double O2LowFraction = -0.05;
  double O2HighFraction = 1.5;
  // A no-tissue channel's trend (a straight line through its oxygen) that
  // moves its side's OCR at a steady state by more than this fraction, and
  // is this many times its own standard error, is told. The sample sensors
  // drift by up to 0.15 % of their lifetime over a recording, 3 % of the
  // baseline OCR; a 0.4 % drift moves it by 7 %.
  double DriftBiasFraction = 0.05;
  double DriftNoiseFactor = 6;
  // A tissue channel whose lifetime trends over its baseline (from a sixth
  // of the way in, when the tissue has settled, to its end) against the
  // mean trend of the other channels on the same medium by more than this
  // fraction of itself per hour has no steady baseline. Clean sensors drift
  // by up to 0.15 % over a recording (0.04 % per hour; against the others up
  // to 0.07 % per hour); one drifting by 0.6 % over 4 hours reaches 0.11 %
  // per hour or more.
  double BaselineDriftPerHour = 0.0009;
  // Excursions: a run of this many readings at most (longer is a change of
  // level, one a spike), each beyond this many median minute-to-minute
  // changes of the channel from its running median, while the readings on
  // either side are back at the level.
  int64_t ExcursionMaxPoints = 5;
  double ExcursionNoiseFactor = 8;
  // The concentrations' clock: collection times (with the plots' x shift)
  // may run this many collection intervals past the protocol's ends, or the
  // near fraction of the baseline below (a collection line's delay). A
  // secretion response (the first collection at which the mean of the
  // tissue channels has risen half way to its highest level, by at least
  // this many times its minute-to-minute noise) is told when it starts at
  // least this fraction of the baseline away from the first test's start
  // while the other clock puts it within this fraction of the baseline.
  double ClockOverhangIntervals = 1;
  double ClockResponseNoiseFactor = 8;
  double ClockFarFraction = 0.75;
  double ClockNearFraction = 0.25;
};

// Constant runs, values of 0 or less, spikes, excursions (bubbles), jumps
// and short channels of the lifetime lists.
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
// Also the typed settings against the data: the KCN time against the start
// of the fall to the KCN level, the protocol against the recording's length
// and its changes of level, the OCR and oxygen against their plausible
// ranges, and drifting sensors.
std::vector<Finding> DiagnoseOCRAnalysis(const intr::OCRAnalysis& analysis,
                                         const DiagnosticsOptions& options = {});

// Says, in the text of each excursion finding of DiagnoseLifetime, which
// steady state or inflow window of the analysis it falls in and by how much
// it moves that value.
void DescribeExcursions(std::vector<Finding>& lifetimeFindings, const intr::OCRAnalysis& analysis,
                        const DiagnosticsOptions& options = {});

// The typed channel records: flows outside the plausible range of µL/min,
// one finding per value.
std::vector<Finding> DiagnoseExpInfo(const intr::ExpInfo& info, const DiagnosticsOptions& options = {});

// OCR plausible for the tissue of a channel, in nmol/min per its basis:
// wide ranges, two orders of magnitude around what the tissue consumes, so
// that only a unit typed wrong (a flow in mL/min, an amount in hundreds)
// leaves them. None for a tissue the checks do not know.
struct OCRRange {
  double Low, High;
};
std::optional<OCRRange> PlausibleOCR(std::string_view tissue);

// The clock of the collection times against the protocol of the side the
// concentration and PSR plots show: times (with the plots' x shift) that
// run past the protocol's end or start before its baseline, and a secretion
// response a whole baseline away from the first test's start where the
// other clock puts it at that start.
std::vector<Finding> DiagnoseConcentrationClock(const intr::PSRAnalysis& analysis, int64_t xShift,
                                                bool backProtocol, const DiagnosticsOptions& options = {});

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
