// qdp-diagnose: inspects a lifetime export, a concentration file, an
// individual analysis file or a meta analysis file and prints what a
// scientist should look at before trusting the numbers. For an analysis file
// it computes the experiment information and the analyses with the engine's
// own code first, so that the checks see the settings and results the front
// end would; for a meta analysis file it does so for every pooled experiment
// and compares their protocols.
//
//   qdp-diagnose [--json] [--lifetime | --concentration] FILE...
//
// A CSV file is a lifetime export when it has the export's "Index" header
// row, else a concentration file; a .json or .xlsx file is an analysis file,
// individual or meta as its envelope says.
//
// Exit status 0 whether or not there are findings; 1 when a file cannot be
// read (the engine's error text on standard error); 2 for a wrong command line.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "calc/analysis_file.hpp"
#include "calc/compute_experimental_info.hpp"
#include "calc/compute_meta_analysis.hpp"
#include "calc/compute_ocr_analysis.hpp"
#include "calc/compute_psr_analysis.hpp"
#include "calc/diagnostics.hpp"
#include "calc/load_concentration.hpp"
#include "calc/load_lifetime.hpp"
#include "common/format.hpp"
#include "common/numtext.hpp"
#include "common/text.hpp"
#include "platform/io/source.hpp"
#include "platform/json/decode.hpp"
#include "platform/json/encode.hpp"
#include "platform/json/fields.hpp"
#include "prof/file_format.hpp"

namespace {

enum class InputKind { Auto, Lifetime, Concentration };

// One part of a report: the findings of one kind of data, or why its checks
// could not run.
struct Section {
  std::string Name;      // "lifetimes", "OCR analysis", "concentrations", "meta analysis"
  std::string Summary;   // what was looked at
  std::string Skipped;   // empty when the checks ran
  std::vector<calc::Finding> Findings;
  // The pooled experiment the section is about, in a meta analysis file.
  std::optional<int64_t> Experiment;
  std::string ExperimentName;
};

struct Report {
  std::string File;
  std::string Kind;  // "lifetime", "concentration", "analysis", "meta analysis"
  std::vector<Section> Sections;
  std::vector<std::string> ExperimentNames;  // of a meta analysis, in order
};

// ---------------------------------------------------------- JSON form

struct JSONFinding {
  std::string Kind;
  std::optional<int64_t> Channel;
  int64_t Start = 0;
  int64_t End = 0;
  std::string Text;
  std::optional<int64_t> Experiment;
};
QDP_JSON_FIELDS(JSONFinding, QDP_F("kind", Kind), QDP_F("channel", Channel), QDP_F("start", Start),
                QDP_F("end", End), QDP_F("text", Text), QDP_F("experiment", Experiment))

struct JSONSection {
  std::string Name;
  std::optional<int64_t> Experiment;
  std::string Summary;
  std::string Skipped;
  std::vector<JSONFinding> Findings;
};
QDP_JSON_FIELDS(JSONSection, QDP_F("name", Name), QDP_F("experiment", Experiment), QDP_F("summary", Summary),
                QDP_F("skipped", Skipped), QDP_F("findings", Findings))

struct JSONReport {
  std::string File;
  std::string Kind;
  std::vector<JSONSection> Sections;
};
QDP_JSON_FIELDS(JSONReport, QDP_F("file", File), QDP_F("kind", Kind), QDP_F("sections", Sections))

// ---------------------------------------------------------- reading

std::string lifetimeSummary(const std::string& name, const calc::LifetimeChannels& channels) {
  std::size_t longest = 0, used = 0;
  for (const auto& c : channels) {
    longest = std::max(longest, c.size());
    used += c.empty() ? 0 : 1;
  }
  return fmt::format("{}: {} channels with data, {} readings", name, used, longest);
}

std::string concSummary(const std::string& name, std::size_t times, const calc::OptionalChannels& conc) {
  std::size_t used = 0, missing = 0;
  for (const auto& c : conc) {
    used += c.empty() ? 0 : 1;
    missing += static_cast<std::size_t>(std::count(c.begin(), c.end(), std::nullopt));
  }
  return fmt::format("{}: {} channels with data, {} collection times, {} missing values", name, used, times,
                     missing);
}

Section lifetimeSection(const std::string& name, const calc::LifetimeChannels& channels) {
  return {"lifetimes", lifetimeSummary(name, channels), "", calc::DiagnoseLifetime(channels), {}, {}};
}

Section concSection(const std::string& name, const std::vector<int64_t>& times, const calc::OptionalChannels& conc) {
  return {"concentrations", concSummary(name, times.size(), conc), "", calc::DiagnoseConcentration(times, conc),
          {}, {}};
}

// What the timing checks of an export could look at.
std::string timingSummary(const calc::LifetimeTiming& t) {
  std::vector<std::string> what;
  if (!t.Index.empty()) what.emplace_back("Index");
  if (!t.Elapsed.empty()) what.push_back(common::Quote(t.ElapsedHeader));
  if (t.IntervalSeconds) what.push_back(common::Quote(t.IntervalLabel));
  std::string out = what.empty() ? "; no timing to check" : fmt::format("; timing from {}", fmt::join(what, ", "));
  for (const std::string& u : t.Unread) out += "; not read: " + u;
  return out;
}

const std::string kNoIndex = "no \"Index\" found in column 2";

common::Result<Report> diagnoseCSV(const std::string& path, InputKind kind) {
  const std::string name = common::LastPathElement(path);
  if (kind != InputKind::Concentration) {
    auto file = io::File::OpenRead(path);
    if (!file) return common::Fail("open file: " + file.error());
    auto channels = calc::ReadLifetimeCSV(*file);
    if (channels) {
      const calc::LifetimeChannels& read = *channels;
      Section s = lifetimeSection(name, read);
      // The time points the lifetimes are taken at: the columns beside them.
      std::size_t rows = 0;
      for (const auto& c : read) rows = std::max(rows, c.size());
      auto again = io::File::OpenRead(path);
      if (!again) return common::Fail("open file: " + again.error());
      auto timing = calc::ReadLifetimeTiming(*again, rows);
      if (!timing) return common::Fail(timing.error());
      s.Summary += timingSummary(*timing);
      for (calc::Finding& f : calc::DiagnoseLifetimeTiming(*timing)) s.Findings.push_back(std::move(f));
      return Report{path, "lifetime", {std::move(s)}, {}};
    }
    // A file without the export's header row is taken as a concentration file.
    // One whose header row has semicolons between values is an export all the
    // same: its longer message says so.
    if (kind == InputKind::Lifetime || channels.error().text != kNoIndex) return common::Fail(channels.error());
  }
  auto file = io::File::OpenRead(path);
  if (!file) return common::Fail("open file: " + file.error());
  auto conc = calc::ReadConcentrationCSV(*file);
  if (!conc) return common::Fail(conc.error());
  return Report{path, "concentration", {concSection(name, conc->Times, conc->Channels)}, {}};
}

// The sections of one experiment: its lifetimes, its OCR analysis and its
// concentrations, each computed first with the engine's own code into `e`.
// Returns the first computation that failed, with the engine's text (empty
// when all computed).
// The x shift the concentration and PSR plots were given, which says the
// clock of the collection times: the first typed among the PSR, PSR average
// and concentration plots; 0 when none is.
std::pair<int64_t, bool> concentrationClock(const prof::PSRPlots& plots) {
  for (const prof::Plot* p : {&plots.PSR, &plots.PSRAve, &plots.Conc}) {
    if (p->XShift.empty()) continue;
    if (auto v = common::ParseIntText(p->XShift, 64)) return {*v, p->ShowBackProtocol};
  }
  return {0, plots.PSR.ShowBackProtocol};
}

std::string experimentSections(const prof::Experiment& exp, intr::Experiment& e, std::vector<Section>& sections) {
  std::string failed;
  const bool hasLifetime = !exp.OCR.LifetimeFileName.empty();
  const bool hasConc = !exp.PSR.ConcFileName.empty();
  std::optional<std::size_t> lifetimes;
  if (hasLifetime) {
    lifetimes = sections.size();
    sections.push_back(lifetimeSection(exp.OCR.LifetimeFileName, exp.OCR.Lifetime));
  }

  auto info = calc::ComputeExpInfo(exp.Info);
  if (info)
    e.Info = *info;
  else
    failed = "compute exp info: " + info.error().text;
  Section settings{"experiment information", "flows of the channels", "", {}, {}, {}};
  if (info)
    settings.Findings = calc::DiagnoseExpInfo(e.Info);
  else
    settings.Skipped = failed;
  sections.push_back(std::move(settings));
  if (hasLifetime) {
    Section s{"OCR analysis",
              "KCN, protocol, inflow windows, no-tissue channels, sensor drift, OCR and oxygen ranges",
              "",
              {},
              {},
              {}};
    if (!info) {
      s.Skipped = failed;
    } else if (auto r = calc::ComputeOCRAnalysis(e, exp); !r) {
      s.Skipped = failed = "compute ocr analysis: " + r.error().text;
    } else {
      s.Findings = calc::DiagnoseOCRAnalysis(e.OCR);
      calc::DescribeExcursions(sections[*lifetimes].Findings, e.OCR);
    }
    sections.push_back(std::move(s));
  }
  if (hasConc) {
    Section s = concSection(exp.PSR.ConcFileName, exp.PSR.ConcTimes, exp.PSR.Conc);
    // The concentration checks need no settings; whether the PSR analysis
    // computes is worth telling beside them, and then the clock of its
    // collection times is checked against the protocol.
    if (!info) {
      s.Summary += "; PSR analysis not computed (" + failed + ")";
    } else if (auto r = calc::ComputePSRAnalysis(e, exp); !r) {
      s.Summary += "; PSR analysis not computed (compute psr analysis: " + r.error().text + ")";
      if (failed.empty()) failed = "compute psr analysis: " + r.error().text;
    } else {
      const auto [shift, back] = concentrationClock(exp.PSR.Plots);
      s.Summary += fmt::format("; collection times against the protocol with x shift {}", shift);
      for (calc::Finding& f : calc::DiagnoseConcentrationClock(e.PSR, shift, back)) s.Findings.push_back(std::move(f));
    }
    sections.push_back(std::move(s));
  }
  if (!hasLifetime && !hasConc)
    sections.push_back({"data", "", "the file holds neither lifetimes nor concentrations", {}, {}, {}});
  return failed;
}

common::Result<Report> diagnoseIAF(const std::string& path, std::string text) {
  prof::Experiment exp;
  if (auto r = calc::loadExperiment(exp, std::move(text)); !r) return common::Fail(r.error());
  intr::Experiment e;
  Report report{path, "analysis", {}, {}};
  experimentSections(exp, e, report.Sections);
  return report;
}

common::Result<Report> diagnoseMAF(const std::string& path, std::string text) {
  prof::MetaAnalysis meta;
  if (auto r = calc::loadMetaAnalysis(meta, std::move(text)); !r) return common::Fail(r.error());
  const auto& experiments = meta.Info.Experiments;
  Report report{path, "meta analysis", {}, {}};

  // Every experiment as the meta compute recomputes it, with its own checks.
  std::vector<intr::MetaExperiment> computed(experiments.size());
  std::string failed;
  std::vector<Section> perExperiment;
  for (std::size_t k = 0; k < experiments.size(); ++k) {
    const prof::MetaExperiment& src = experiments[k];
    intr::MetaExperiment& dst = computed[k];
    dst.IAFFileName = src.IAFFileName;
    dst.Label = src.Label;
    const std::string name = calc::MetaExperimentName(k, src.Label, src.IAFFileName);
    report.ExperimentNames.push_back(name);
    std::vector<Section> sections;
    if (auto f = experimentSections(src.Data, dst.Data, sections); !f.empty() && failed.empty())
      failed = name + ": " + f;
    for (Section& s : sections) {
      s.Experiment = static_cast<int64_t>(k);
      s.ExperimentName = name;
      for (calc::Finding& f : s.Findings) f.Experiment = static_cast<int64_t>(k);
      perExperiment.push_back(std::move(s));
    }
  }

  Section protocols{"meta analysis",
                    fmt::format("{} experiment{}: protocols and PSR windows against experiment 1's",
                                experiments.size(), experiments.size() == 1 ? "" : "s"),
                    "",
                    {},
                    {},
                    {}};
  if (experiments.empty()) {
    protocols.Skipped = "the file holds no experiments";
  } else if (!failed.empty()) {
    protocols.Skipped = failed;
  } else {
    protocols.Findings = calc::DiagnoseMetaProtocols(computed);
    // Whether the meta analysis itself computes (its groups and pools) is
    // worth telling beside the comparison.
    intr::MetaAnalysis dst;
    if (auto r = calc::ComputeMetaAnalysis(meta, dst); !r)
      protocols.Summary += "; meta analysis not computed (" + r.error().text + ")";
  }
  report.Sections.push_back(std::move(protocols));
  for (Section& s : perExperiment) report.Sections.push_back(std::move(s));
  return report;
}

// An analysis file's envelope says which kind it is; anything but a meta
// analysis file is read as an individual one, whose load names what is wrong.
common::Result<Report> diagnoseAnalysisFile(const std::string& path) {
  auto text = calc::readAnalysisFileText(path);
  if (!text) return common::Fail(text.error());
  prof::GenericProfileFormat envelope;
  if (json::Unmarshal(*text, envelope) && envelope.Type == calc::kMAFType) return diagnoseMAF(path, std::move(*text));
  return diagnoseIAF(path, std::move(*text));
}

common::Result<Report> diagnose(const std::string& path, InputKind kind) {
  const auto dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot);
  if (kind == InputKind::Auto && (calc::hasJSONExtension(path) || ext == ".xlsx")) return diagnoseAnalysisFile(path);
  return diagnoseCSV(path, kind);
}

// ---------------------------------------------------------- writing

// Findings of the whole recording first, then channel by channel; within a
// channel by kind and time. Experiments in order where a section has several.
void sortFindings(std::vector<calc::Finding>& f) {
  std::stable_sort(f.begin(), f.end(), [](const calc::Finding& a, const calc::Finding& b) {
    const int64_t ea = a.Experiment.value_or(-1), eb = b.Experiment.value_or(-1);
    if (ea != eb) return ea < eb;
    const int64_t ca = a.Channel.value_or(-1), cb = b.Channel.value_or(-1);
    if (ca != cb) return ca < cb;
    if (a.Kind != b.Kind) return a.Kind < b.Kind;
    return a.Start < b.Start;
  });
}

std::string text(const Report& r) {
  std::string out = fmt::format("{} ({} file)\n", r.File, r.Kind);
  std::optional<int64_t> experiment;
  for (const Section& s : r.Sections) {
    // The sections of a pooled experiment go under its name.
    if (s.Experiment && s.Experiment != experiment) out += fmt::format("  {}\n", s.ExperimentName);
    experiment = s.Experiment;
    const std::string indent = s.Experiment ? "    " : "  ";
    out += indent + s.Name;
    if (!s.Summary.empty()) out += fmt::format(" ({})", s.Summary);
    if (!s.Skipped.empty()) {
      out += fmt::format(": not checked: {}\n", s.Skipped);
      continue;
    }
    const std::size_t n = s.Findings.size();
    out += n == 0 ? ": no findings\n" : fmt::format(": {} finding{}\n", n, n == 1 ? "" : "s");
    std::optional<std::pair<std::optional<int64_t>, std::optional<int64_t>>> group;
    for (const calc::Finding& f : s.Findings) {
      const auto key = std::pair(f.Experiment, f.Channel);
      if (key != group) {
        group = key;
        out += indent + "  ";
        if (f.Channel)
          out += fmt::format("Ch {}\n", *f.Channel + 1);
        else if (f.Experiment && !s.Experiment && std::size_t(*f.Experiment) < r.ExperimentNames.size())
          out += r.ExperimentNames[std::size_t(*f.Experiment)] + "\n";
        else
          out += "whole recording\n";
      }
      out += fmt::format("{}    {}: {}\n", indent, calc::FindingKindName(f.Kind), f.Text);
    }
  }
  return out;
}

common::Result<std::string> jsonText(const Report& r) {
  JSONReport j{r.File, r.Kind, {}};
  for (const Section& s : r.Sections) {
    JSONSection js{s.Name, s.Experiment, s.Summary, s.Skipped, {}};
    for (const calc::Finding& f : s.Findings)
      js.Findings.push_back(
          {std::string(calc::FindingKindName(f.Kind)), f.Channel, f.Start, f.End, f.Text, f.Experiment});
    j.Sections.push_back(std::move(js));
  }
  auto out = json::Marshal(j);
  if (!out) return common::Fail(out.error());
  return *out + "\n";
}

int usage() {
  std::fputs("usage: qdp-diagnose [--json] [--lifetime | --concentration] FILE...\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool asJSON = false;
  InputKind kind = InputKind::Auto;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--json")
      asJSON = true;
    else if (a == "--lifetime")
      kind = InputKind::Lifetime;
    else if (a == "--concentration")
      kind = InputKind::Concentration;
    else if (a == "--help" || a == "-h")
      return usage(), 0;
    else if (a.starts_with("--"))
      return usage();
    else
      files.emplace_back(a);
  }
  if (files.empty()) return usage();

  int status = 0;
  for (const std::string& path : files) {
    auto report = diagnose(path, kind);
    if (!report) {
      std::fprintf(stderr, "qdp-diagnose: %s: %s\n", path.c_str(), report.error().text.c_str());
      status = 1;
      continue;
    }
    for (Section& s : report->Sections) sortFindings(s.Findings);
    auto out = asJSON ? jsonText(*report) : common::Result<std::string>(text(*report));
    if (!out) {
      std::fprintf(stderr, "qdp-diagnose: %s: %s\n", path.c_str(), out.error().text.c_str());
      status = 1;
      continue;
    }
    std::fputs(out->c_str(), stdout);
  }
  if (std::fflush(stdout) != 0) return 1;
  return status;
}
