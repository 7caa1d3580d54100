#pragma once
// What the diagnostics' source files share: the wording of findings, the
// noise scales of a channel, the channels' roles and sides, and the side
// curves that the settings checks compare with the typed protocol.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calc/diagnostics.hpp"
#include "intr/intermediate.hpp"

namespace calc::diag {

using Values = std::span<const double>;

// Numbers in sentences: enough digits to find the value in the file.
std::string num(double v);
// A percentage with the precision it is known to (6.3 %, 12 %).
std::string percent(double fraction);
std::string chName(std::size_t c);
// "minute 5" or "minutes 5 to 9".
std::string minutes(int64_t a, int64_t b);
Finding finding(FindingKind kind, std::optional<int64_t> channel, int64_t start, int64_t end,
                std::string text);

// The median of the values (average linear time); 0 for none.
double median(std::vector<double> v);
// The channel's noise scale: the median size of its minute-to-minute changes
// (between positive readings, for lifetimes, where 0 or less means no
// reading). Steps of a response are few and do not move it.
double typicalChange(Values x, bool positiveOnly = true);
// The standard deviation of white noise whose minute-to-minute changes have
// that median size.
double noiseSD(Values x, bool positiveOnly = true);
double mean(Values x, std::size_t from, std::size_t to);
bool contains(const std::vector<int64_t>& list, std::size_t c);

// A running median over 2 * half + 1 readings (fewer at the ends): it keeps
// steps and first-order responses where they are and removes runs of up to
// `half` readings that leave the level and come back.
std::vector<double> medianFilter(Values x, std::size_t half);

enum class Role { Unused, NoTissue, Tissue };
std::vector<Role> channelRoles(const intr::OCRAnalysis& a, std::size_t count);
std::size_t sideOf(std::size_t c);
const char* sideName(std::size_t side);
const intr::Protocol& sideProtocol(const intr::OCRAnalysis& a, std::size_t side);

// The settings checks of an OCR analysis, each appending its findings.
// The KCN and protocol check returns where each side's baseline ends in the
// data: at the start of the first test's response less the lag where the
// data show it, else as the durations count back from KCN (the data's KCN
// where the typed one is off).
std::array<int64_t, 2> diagnoseKCNAndProtocol(std::vector<Finding>& out, const intr::OCRAnalysis& a,
                                              const std::vector<Role>& roles,
                                              const DiagnosticsOptions& o);
void diagnoseRanges(std::vector<Finding>& out, const intr::OCRAnalysis& a,
                    const std::vector<Role>& roles, const DiagnosticsOptions& o);
void diagnoseDrift(std::vector<Finding>& out, const intr::OCRAnalysis& a,
                   const std::vector<Role>& roles, const std::array<int64_t, 2>& baselineEnds,
                   const DiagnosticsOptions& o);

// The oxygen of the inflow on a side at every reading, as the OCR analysis
// takes it (the side's no-tissue channels, pooled ones, or the constant
// level of the side's inflow percentage); empty when the analysis holds no
// oxygen levels to take it from.
std::vector<double> inflowO2(const intr::OCRAnalysis& a, std::size_t side,
                             const std::vector<Role>& roles);

// Runs of 2 to 5 readings that leave the channel's level and come back,
// each as its first and last reading, beyond the channel's noise.
struct Excursion {
  std::size_t first, last;
  double size;  // the run's mean minus the level around it
};
std::vector<Excursion> findExcursions(Values x, const DiagnosticsOptions& o);

}  // namespace calc::diag
