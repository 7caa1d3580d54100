// qdp-diagnose: inspects a lifetime export, a concentration file or an
// individual analysis file and prints what a scientist should look at before
// trusting the numbers. For an analysis file it computes the experiment
// information and the analyses with the engine's own code first, so that the
// checks see the settings and results the front end would.
//
//   qdp-diagnose [--json] [--lifetime | --concentration] FILE...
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
#include "calc/compute_ocr_analysis.hpp"
#include "calc/compute_psr_analysis.hpp"
#include "calc/diagnostics.hpp"
#include "calc/load_concentration.hpp"
#include "calc/load_lifetime.hpp"
#include "common/text.hpp"
#include "platform/io/source.hpp"
#include "platform/json/encode.hpp"
#include "platform/json/fields.hpp"

namespace {

enum class InputKind { Auto, Lifetime, Concentration };

// One part of a report: the findings of one kind of data, or why its checks
// could not run.
struct Section {
  std::string Name;      // "lifetimes", "OCR analysis", "concentrations"
  std::string Summary;   // what was looked at
  std::string Skipped;   // empty when the checks ran
  std::vector<calc::Finding> Findings;
};

struct Report {
  std::string File;
  std::string Kind;  // "lifetime", "concentration", "analysis"
  std::vector<Section> Sections;
};

// ---------------------------------------------------------- JSON form

struct JSONFinding {
  std::string Kind;
  std::optional<int64_t> Channel;
  int64_t Start = 0;
  int64_t End = 0;
  std::string Text;
};
QDP_JSON_FIELDS(JSONFinding, QDP_F("kind", Kind), QDP_F("channel", Channel), QDP_F("start", Start),
                QDP_F("end", End), QDP_F("text", Text))

struct JSONSection {
  std::string Name;
  std::string Summary;
  std::string Skipped;
  std::vector<JSONFinding> Findings;
};
QDP_JSON_FIELDS(JSONSection, QDP_F("name", Name), QDP_F("summary", Summary), QDP_F("skipped", Skipped),
                QDP_F("findings", Findings))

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
  return {"lifetimes", lifetimeSummary(name, channels), "", calc::DiagnoseLifetime(channels)};
}

Section concSection(const std::string& name, const std::vector<int64_t>& times, const calc::OptionalChannels& conc) {
  return {"concentrations", concSummary(name, times.size(), conc), "", calc::DiagnoseConcentration(times, conc)};
}

const std::string kNoIndex = "no \"Index\" found in column 2";

common::Result<Report> diagnoseCSV(const std::string& path, InputKind kind) {
  const std::string name = common::LastPathElement(path);
  if (kind != InputKind::Concentration) {
    auto file = io::File::OpenRead(path);
    if (!file) return common::Fail("open file: " + file.error());
    auto channels = calc::ReadLifetimeCSV(*file);
    if (channels) return Report{path, "lifetime", {lifetimeSection(name, *channels)}};
    // A file without the export's header row is taken as a concentration file.
    if (kind == InputKind::Lifetime || channels.error().text != kNoIndex) return common::Fail(channels.error());
  }
  auto file = io::File::OpenRead(path);
  if (!file) return common::Fail("open file: " + file.error());
  auto conc = calc::ReadConcentrationCSV(*file);
  if (!conc) return common::Fail(conc.error());
  return Report{path, "concentration", {concSection(name, conc->Times, conc->Channels)}};
}

common::Result<Report> diagnoseIAF(const std::string& path) {
  prof::Experiment exp;
  if (auto r = calc::LoadIAF(path, exp); !r) return common::Fail(r.error());
  Report report{path, "analysis", {}};

  const bool hasLifetime = !exp.OCR.LifetimeFileName.empty();
  const bool hasConc = !exp.PSR.ConcFileName.empty();
  if (hasLifetime) report.Sections.push_back(lifetimeSection(exp.OCR.LifetimeFileName, exp.OCR.Lifetime));

  intr::Experiment e;
  auto info = calc::ComputeExpInfo(exp.Info);
  if (info) e.Info = *info;
  if (hasLifetime) {
    Section s{"OCR analysis", "KCN, inflow windows, no-tissue channels and OCR", "", {}};
    if (!info)
      s.Skipped = "compute exp info: " + info.error().text;
    else if (auto r = calc::ComputeOCRAnalysis(e, exp); !r)
      s.Skipped = "compute ocr analysis: " + r.error().text;
    else
      s.Findings = calc::DiagnoseOCRAnalysis(e.OCR);
    report.Sections.push_back(std::move(s));
  }
  if (hasConc) {
    Section s = concSection(exp.PSR.ConcFileName, exp.PSR.ConcTimes, exp.PSR.Conc);
    // The concentration checks need no settings; whether the PSR analysis
    // computes is worth telling beside them.
    if (!info)
      s.Summary += "; PSR analysis not computed (compute exp info: " + info.error().text + ")";
    else if (auto r = calc::ComputePSRAnalysis(e, exp); !r)
      s.Summary += "; PSR analysis not computed (compute psr analysis: " + r.error().text + ")";
    report.Sections.push_back(std::move(s));
  }
  if (!hasLifetime && !hasConc)
    report.Sections.push_back({"data", "", "the file holds neither lifetimes nor concentrations", {}});
  return report;
}

common::Result<Report> diagnose(const std::string& path, InputKind kind) {
  const auto dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot);
  if (kind == InputKind::Auto && (calc::hasJSONExtension(path) || ext == ".xlsx")) return diagnoseIAF(path);
  return diagnoseCSV(path, kind);
}

// ---------------------------------------------------------- writing

// Findings of the whole recording first, then channel by channel; within a
// channel by kind and time.
void sortFindings(std::vector<calc::Finding>& f) {
  std::stable_sort(f.begin(), f.end(), [](const calc::Finding& a, const calc::Finding& b) {
    const int64_t ca = a.Channel.value_or(-1), cb = b.Channel.value_or(-1);
    if (ca != cb) return ca < cb;
    if (a.Kind != b.Kind) return a.Kind < b.Kind;
    return a.Start < b.Start;
  });
}

std::string text(const Report& r) {
  std::string out = fmt::format("{} ({} file)\n", r.File, r.Kind);
  for (const Section& s : r.Sections) {
    out += fmt::format("  {}", s.Name);
    if (!s.Summary.empty()) out += fmt::format(" ({})", s.Summary);
    if (!s.Skipped.empty()) {
      out += fmt::format(": not checked: {}\n", s.Skipped);
      continue;
    }
    const std::size_t n = s.Findings.size();
    out += n == 0 ? ": no findings\n" : fmt::format(": {} finding{}\n", n, n == 1 ? "" : "s");
    std::optional<int64_t> group = -2;
    for (const calc::Finding& f : s.Findings) {
      if (f.Channel != group) {
        group = f.Channel;
        out += f.Channel ? fmt::format("    Ch {}\n", *f.Channel + 1) : std::string("    whole recording\n");
      }
      out += fmt::format("      {}: {}\n", calc::FindingKindName(f.Kind), f.Text);
    }
  }
  return out;
}

common::Result<std::string> jsonText(const Report& r) {
  JSONReport j{r.File, r.Kind, {}};
  for (const Section& s : r.Sections) {
    JSONSection js{s.Name, s.Summary, s.Skipped, {}};
    for (const calc::Finding& f : s.Findings)
      js.Findings.push_back({std::string(calc::FindingKindName(f.Kind)), f.Channel, f.Start, f.End, f.Text});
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
