#pragma once
// Small experiments for meta analysis tests: valid information, and lifetimes
// or concentrations only when asked for, so that each test states which kinds
// of data its experiments carry.

#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calc/compute_meta_analysis.hpp"
#include "intr/intermediate.hpp"
#include "prof/profile.hpp"

namespace testing_support {

// Neither kind of data unless asked: Recipe().lifetimes(100, 70).conc({0, 10}).
struct Recipe {
  int64_t points = 0;              // lifetime points per channel; 0: no lifetime file
  int64_t kcn = 0;                 // front KCN time (the back one is 0)
  std::vector<int64_t> concTimes;  // empty: no concentration file
  std::vector<int64_t> noTissue = {0, 4};

  Recipe lifetimes(int64_t n, int64_t kcnTime) const {
    Recipe s = *this;
    s.points = n;
    s.kcn = kcnTime;
    return s;
  }
  Recipe conc(std::vector<int64_t> times) const {
    Recipe s = *this;
    s.concTimes = std::move(times);
    return s;
  }
  Recipe noTissueChannels(std::vector<int64_t> channels) const {
    Recipe s = *this;
    s.noTissue = std::move(channels);
    return s;
  }
};

inline prof::Experiment metaExperiment(const Recipe& s) {
  prof::Experiment e;
  prof::ExpInfo& info = e.Info;
  for (prof::Protocol* p : {&info.Protocols.Front, &info.Protocols.Back}) {
    p->Baseline = {"Glucose", "G", "10"};
    p->Final = {"KCN", "KCN", "10"};
    p->O2Inflow = "21";
  }
  info.Groups.NoTissue = {"", prof::List<int64_t>(s.noTissue.begin(), s.noTissue.end())};
  info.Groups.Replicates = prof::List<prof::Group>{{"Control", {1, 2, 3}}};
  for (int c = 0; c < 8; ++c) info.Channels.push_back({"10", "100_islets", "50"});

  if (s.points > 0) {
    prof::OCRAnalysis& o = e.OCR;
    o.LifetimeFileName = "lifetime.csv";
    for (int c = 0; c < 8; ++c) {
      prof::List<double> ch;
      // A lifetime that drifts, so that every OCR point differs.
      for (int64_t j = 0; j < s.points; ++j) ch.push_back(2.0 + 0.01 * c + 0.02 * std::sin(0.1 * j + c));
      o.Lifetime.push_back(std::move(ch));
    }
    o.KCN = {s.kcn, 0};
    for (int c = 0; c < 8; ++c) o.InflowWindows.push_back(prof::Window{});
    o.O2ComputationMethod = "linear_relation";
  }

  if (!s.concTimes.empty()) {
    prof::PSRAnalysis& p = e.PSR;
    p.ConcFileName = "conc.csv";
    p.ConcTimes = prof::List<int64_t>(s.concTimes.begin(), s.concTimes.end());
    for (int c = 0; c < 8; ++c) {
      prof::List<std::optional<double>> ch;
      for (std::size_t j = 0; j < s.concTimes.size(); ++j) ch.push_back(1.0 + c + 0.5 * static_cast<double>(j));
      p.Conc.push_back(std::move(ch));
    }
    p.MissingDataHandlingMethod = "remove_row";
    const std::string first = std::to_string(s.concTimes.front()), last = std::to_string(s.concTimes.back());
    p.SteadyStateWindows = {prof::Window{"", first, last}, prof::Window{"", first, last}};
  }
  return e;
}

inline prof::MetaExperiment metaEntry(std::string fileName, std::string label, const Recipe& s) {
  return prof::MetaExperiment{std::move(fileName), std::move(label), metaExperiment(s)};
}

}  // namespace testing_support

// Readable failure messages for the availability records, which only the
// meta tests compare.
namespace intr {
inline void PrintTo(const MetaAvailability& a, std::ostream* os) {
  *os << "{OCR " << a.OCR << ", PSR " << a.PSR << "}";
}
}  // namespace intr

namespace calc {
inline void PrintTo(const MetaAnalysisAvailability& a, std::ostream* os) {
  *os << "{OCR " << a.OCR << ", PSR " << a.PSR << ", Combined " << a.Combined << "}";
}
}  // namespace calc
