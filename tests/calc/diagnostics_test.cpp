#include "calc/diagnostics.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "calc/analysis_file.hpp"
#include "calc/compute_experimental_info.hpp"
#include "calc/compute_ocr_analysis.hpp"
#include "calc/compute_psr_analysis.hpp"
#include "calc/load_concentration.hpp"
#include "calc/load_lifetime.hpp"
#include "platform/io/source.hpp"
#include "platform/json/decode.hpp"
#include "support/temp_dir.hpp"

namespace {

using calc::Finding;
using calc::FindingKind;

// What a test expects of a finding: its kind, channel and time range.
using Seen = std::tuple<FindingKind, std::optional<int64_t>, int64_t, int64_t>;

std::vector<Seen> seen(const std::vector<Finding>& findings) {
  std::vector<Seen> out;
  for (const Finding& f : findings) out.emplace_back(f.Kind, f.Channel, f.Start, f.End);
  return out;
}

std::string texts(const std::vector<Finding>& findings) {
  std::string out;
  for (const Finding& f : findings) out += fmt::format("{}: {}\n", calc::FindingKindName(f.Kind), f.Text);
  return out;
}

// Reproducible sensor noise of about +-0.01 around the level.
struct Noise {
  uint32_t state;
  double operator()() {
    state = state * 1664525u + 1013904223u;
    return (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.02;
  }
};

// Eight channels of `n` minutes: a flat lifetime near 25 with noise, and in
// tissue channels (not 0 and 4) the rise of a KCN response of 1.6 spread
// over eight minutes from minute `kcn`, as in the instrument's recordings.
std::vector<std::vector<double>> recording(int64_t n, int64_t kcn) {
  std::vector<std::vector<double>> ch(8);
  for (int c = 0; c < 8; ++c) {
    Noise noise{static_cast<uint32_t>(17 + c)};
    for (int64_t j = 0; j < n; ++j) {
      double v = 25 + 0.1 * c + noise();
      if (c != 0 && c != 4 && j >= kcn) v += 1.6 * std::min<double>(1, static_cast<double>(j - kcn + 1) / 8);
      ch[c].push_back(v);
    }
  }
  return ch;
}

TEST(DiagnoseLifetime, OneFindingPerFault) {
  using Edit = void (*)(std::vector<std::vector<double>>&);
  struct Case {
    const char* name;
    Edit edit;
    std::vector<Seen> want;
  };
  const Case cases[] = {
      {"clean, with a KCN response", [](auto&) {}, {}},
      {"stuck sensor",
       [](auto& ch) { std::fill(ch[2].begin() + 40, ch[2].begin() + 48, ch[2][40]); },
       {{FindingKind::ConstantRun, 2, 40, 47}}},
      {"four equal readings are still noise",
       [](auto& ch) { std::fill(ch[2].begin() + 40, ch[2].begin() + 44, ch[2][40]); },
       {}},
      {"dropout to zero (no jump or constant run reported beside it)",
       [](auto& ch) { std::fill(ch[3].begin() + 50, ch[3].begin() + 60, 0.0); },
       {{FindingKind::OutOfRange, 3, 50, 59}}},
      {"negative reading at the start", [](auto& ch) { ch[6][0] = -1; }, {{FindingKind::OutOfRange, 6, 0, 0}}},
      {"small spike", [](auto& ch) { ch[1][60] += 0.5; }, {{FindingKind::Spike, 1, 60, 60}}},
      {"large spike is not also a jump", [](auto& ch) { ch[1][60] -= 3; }, {{FindingKind::Spike, 1, 60, 60}}},
      {"step of 6 %",
       [](auto& ch) {
         for (std::size_t j = 70; j < ch[5].size(); ++j) ch[5][j] += 1.5;
       },
       {{FindingKind::Jump, 5, 69, 70}}},
      {"channel cut short", [](auto& ch) { ch[7].resize(100); }, {{FindingKind::ShortChannel, 7, 100, 119}}},
      {"channel without values", [](auto& ch) { ch[0].clear(); }, {{FindingKind::ShortChannel, 0, 0, 119}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ch = recording(120, 80);
    c.edit(ch);
    const auto got = calc::DiagnoseLifetime(ch);
    EXPECT_EQ(seen(got), c.want) << texts(got);
  }
}

TEST(DiagnoseLifetime, SentencesNameChannelAndPlace) {
  auto ch = recording(120, 80);
  std::fill(ch[2].begin() + 40, ch[2].begin() + 48, 24.5);
  const auto got = calc::DiagnoseLifetime(ch);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Text,
            "Ch 3: the same lifetime (24.5) for 8 readings, minutes 40 to 47: the sensor looks stuck or saturated.");
  EXPECT_EQ(calc::FindingKindName(got[0].Kind), "constant_run");
}

// An analysis as ComputeOCRAnalysis leaves it: no-tissue channels 0 and 4,
// KCN at minute 60 on both sides, inflow windows on the last seven minutes,
// and OCR that KCN stops in the tissue channels.
intr::OCRAnalysis analysis() {
  intr::OCRAnalysis a;
  const int64_t n = 100, kcn = 60;
  a.ExpInfo.Groups.NoTissue.Channels = {0, 4};
  a.ExpInfo.MaskedGroups.NoTissue.Channels = {0, 4};
  a.Lifetime = recording(n, kcn);
  a.KCN = {kcn, kcn};
  for (int c = 0; c < 8; ++c) a.InflowWindows.push_back({"", n - 7, n});
  a.OCR.resize(8);
  for (int c = 0; c < 8; ++c) {
    Noise noise{static_cast<uint32_t>(99 + c)};
    for (int64_t j = 0; j < n; ++j) {
      const bool tissue = c != 0 && c != 4;
      const double level = !tissue ? 0 : j < kcn ? 1.0 : j < kcn + 8 ? 0.5 : 0.05;
      a.OCR[c].push_back(level + noise());
    }
  }
  return a;
}

TEST(DiagnoseOCRAnalysis, OneFindingPerFault) {
  using Edit = void (*)(intr::OCRAnalysis&);
  struct Case {
    const char* name;
    Edit edit;
    std::vector<Seen> want;
  };
  const Case cases[] = {
      {"clean", [](auto&) {}, {}},
      {"OCR that KCN does not stop",
       [](auto& a) { std::fill(a.OCR[2].begin() + 60, a.OCR[2].end(), 0.7); },
       {{FindingKind::NoKCNResponse, 2, 53, 99}}},
      {"no OCR before KCN", [](auto& a) { std::fill(a.OCR[6].begin(), a.OCR[6].end(), 0.0); },
       {{FindingKind::NoKCNResponse, 6, 53, 99}}},
      {"a no-tissue channel is not asked to respond",
       [](auto& a) { std::fill(a.OCR[0].begin(), a.OCR[0].end(), 1.0); },
       {}},
      {"recording ends too soon after the back KCN",
       [](auto& a) { a.KCN[1] = 95; },
       {{FindingKind::NoKCNResponse, 5, 95, 99},
        {FindingKind::NoKCNResponse, 6, 95, 99},
        {FindingKind::NoKCNResponse, 7, 95, 99},
        {FindingKind::InflowWindow, 5, 93, 99},
        {FindingKind::InflowWindow, 6, 93, 99},
        {FindingKind::InflowWindow, 7, 93, 99}}},
      {"inflow window of a tissue channel before KCN",
       [](auto& a) { a.InflowWindows[5] = {"", 50, 57}; },
       {{FindingKind::InflowWindow, 5, 50, 56}}},
      {"inflow window beyond the data", [](auto& a) { a.InflowWindows[6] = {"", 95, 105}; },
       {{FindingKind::InflowWindow, 6, 95, 104}}},
      {"drifting inflow of a no-tissue channel",
       [](auto& a) {
         for (int j = 90; j < 100; ++j) a.Lifetime[0][j] += 0.03 * (j - 89);
       },
       {{FindingKind::InflowWindow, 0, 93, 99}}},
      {"no-tissue channel with a tissue response", [](auto& a) { a.Lifetime[4] = a.Lifetime[5]; },
       {{FindingKind::NoTissueResponds, 4, 0, 99}}},
      {"an unused channel is not judged",
       [](auto& a) {
         a.Lifetime[4] = a.Lifetime[5];
         std::fill(a.OCR[3].begin(), a.OCR[3].end(), 0.0);
         a.InflowWindows[3] = {"", 10, 200};
         a.ExpInfo.Groups.Unused.Channels = {3, 4};
         a.ExpInfo.MaskedGroups.NoTissue.Channels = {0};
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = analysis();
    c.edit(a);
    const auto got = calc::DiagnoseOCRAnalysis(a);
    EXPECT_EQ(seen(got), c.want) << texts(got);
  }
}

TEST(DiagnoseConcentration, OneFindingPerFault) {
  struct Case {
    const char* name;
    std::vector<int64_t> times;  // empty: every 5 from 0 to 60
    void (*edit)(calc::OptionalChannels&);
    std::vector<Seen> want;
  };
  const auto none = [](calc::OptionalChannels&) {};
  const std::vector<int64_t> every5;
  const Case cases[] = {
      {"clean", every5, none, {}},
      {"a repeated row time", {0, 5, 10, 15, 20, 25, 25, 30, 35, 40, 45, 50, 55}, none,
       {{FindingKind::TimesNotIncreasing, std::nullopt, 25, 25}}},
      {"a stretch of faster collection", {0, 5, 10, 15, 20, 22, 24, 26, 28, 30, 35, 40, 45}, none,
       {{FindingKind::UnevenTimes, std::nullopt, 20, 30}}},
      {"one late collection", {0, 5, 10, 15, 20, 25, 31, 35, 40, 45, 50, 55, 60}, none,
       {{FindingKind::UnevenTimes, std::nullopt, 25, 31}, {FindingKind::UnevenTimes, std::nullopt, 31, 35}}},
      {"negative values", every5, [](auto& c) { c[6][2] = c[6][3] = -0.02; },
       {{FindingKind::OutOfRange, 6, 10, 15}}},
      {"one missing value inside is an ordinary gap", every5, [](auto& c) { c[2][6].reset(); }, {}},
      {"two missing values in a row", every5, [](auto& c) { c[2][6].reset(), c[2][7].reset(); },
       {{FindingKind::MissingRun, 2, 30, 35}}},
      {"missing at the end", every5, [](auto& c) { c[3][12].reset(); }, {{FindingKind::MissingRun, 3, 60, 60}}},
      {"missing at the start", every5, [](auto& c) { c[3][0].reset(); }, {{FindingKind::MissingRun, 3, 0, 0}}},
      {"a single measurement",
       every5,
       [](auto& c) {
         for (std::size_t j = 1; j < c[7].size(); ++j) c[7][j].reset();
       },
       {{FindingKind::MissingRun, 7, 5, 60}}},
      {"a channel shorter than the times", every5, [](auto& c) { c[1].resize(10); },
       {{FindingKind::ShortChannel, 1, 0, 60}}},
      {"an empty channel is no data, not a fault", every5, [](auto& c) { c[1].clear(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> times = c.times;
    if (times.empty())
      for (int64_t t = 0; t <= 60; t += 5) times.push_back(t);
    calc::OptionalChannels conc(8);
    for (int ch = 0; ch < 8; ++ch)
      for (std::size_t j = 0; j < times.size(); ++j) conc[ch].push_back(1 + 0.1 * ch + 0.05 * double(j));
    c.edit(conc);
    const auto got = calc::DiagnoseConcentration(times, conc);
    EXPECT_EQ(seen(got), c.want) << texts(got);
  }
}

// ------------------------------------------------------------ sample data

std::string example(const std::string& name) { return std::string(QDP_SOURCE_DIR) + "/examples/" + name; }

calc::LifetimeChannels readLifetime(const std::string& path) {
  auto f = io::File::OpenRead(path);
  EXPECT_TRUE(f) << f.error();
  auto r = calc::ReadLifetimeCSV(*f);
  EXPECT_TRUE(r) << r.error().text;
  return r ? *r : calc::LifetimeChannels{};
}

calc::ConcentrationFile readConc(const std::string& path) {
  auto f = io::File::OpenRead(path);
  EXPECT_TRUE(f) << f.error();
  auto r = calc::ReadConcentrationCSV(*f);
  EXPECT_TRUE(r) << r.error().text;
  return r ? *r : calc::ConcentrationFile{};
}

// The demo experiment as the demo session sets it up, on one of the three
// recorded days.
prof::Experiment demoExperiment(const std::string& lifetimeFile, int64_t kcn) {
  prof::Experiment p;
  auto session = testing_support::readFile(example("demo_session.txt"));
  const auto at = session.find("\n2 {\"info\"");
  const auto end = session.find('\n', at + 1);
  auto r = json::Unmarshal(session.substr(at + 3, end - at - 3), p);
  EXPECT_TRUE(r) << r.error();
  p.OCR.LifetimeFileName = lifetimeFile;
  p.OCR.Lifetime = readLifetime(example(lifetimeFile));
  p.OCR.KCN = {kcn, kcn};
  for (int c = 0; c < 8; ++c) p.OCR.InflowWindows.push_back(prof::Window{});
  p.OCR.O2ComputationMethod = "linear_relation";
  const calc::ConcentrationFile conc = readConc(example("concentration_sample.csv"));
  p.PSR.ConcFileName = "concentration_sample.csv";
  p.PSR.ConcTimes = conc.Times;
  p.PSR.Conc = conc.Channels;
  p.PSR.MissingDataHandlingMethod = "interpolate_using_slope";
  p.PSR.SteadyStateWindows = {prof::Window{"", "60", "85"}, prof::Window{"", "60", "85"}};
  return p;
}

struct Day {
  const char* file;
  int64_t kcn;
};
constexpr Day kDays[] = {{"lifetime_export_sample.csv", 220},
                         {"lifetime_export_sample_2.csv", 210},
                         {"lifetime_export_sample_3.csv", 237}};

TEST(DiagnoseSampleData, CleanRecordingsGiveNoFindings) {
  for (const Day& d : kDays) {
    SCOPED_TRACE(d.file);
    const prof::Experiment p = demoExperiment(d.file, d.kcn);
    const auto lifetime = calc::DiagnoseLifetime(p.OCR.Lifetime);
    EXPECT_TRUE(lifetime.empty()) << texts(lifetime);

    intr::Experiment e;
    auto info = calc::ComputeExpInfo(p.Info);
    ASSERT_TRUE(info) << info.error().text;
    e.Info = *info;
    auto ocr = calc::ComputeOCRAnalysis(e, p);
    ASSERT_TRUE(ocr) << ocr.error().text;
    const auto analysis = calc::DiagnoseOCRAnalysis(e.OCR);
    EXPECT_TRUE(analysis.empty()) << texts(analysis);
  }
}

// The concentration sample has three missing values. Two sit inside a
// channel and are bridged over one collection interval each side; the third
// is the last value of channel 4, which interpolation can only extrapolate
// from the KCN period while the other channels rise again at that time.
TEST(DiagnoseSampleData, ConcentrationSampleShowsOnlyItsMissingLastValue) {
  const calc::ConcentrationFile conc = readConc(example("concentration_sample.csv"));
  const auto got = calc::DiagnoseConcentration(conc.Times, conc.Channels);
  EXPECT_EQ(seen(got), (std::vector<Seen>{{FindingKind::MissingRun, 3, 250, 250}})) << texts(got);
}

// ------------------------------------------------------------ the command

struct CommandRun {
  int status = -1;
  std::string out;
};

CommandRun diagnose(const std::string& args) {
  CommandRun r;
  const std::string cmd = std::string(QDP_DIAGNOSE_PATH) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A lifetime export of eight channels: three lines before the header row,
// the lifetime of channel k in column 12 + 7 (k - 1).
std::string lifetimeCSV(const std::vector<std::vector<double>>& ch) {
  std::string s = "Quorvane P8 Perfusion System,Lifetime Export\nFirmware,4.12.1\n\nTime,Index";
  for (int i = 2; i < 61; ++i) s += ",c";
  s += "\n";
  for (std::size_t j = 0; j < ch[0].size(); ++j) {
    std::vector<std::string> f(61, "0");
    f[0] = std::to_string(j);
    f[1] = std::to_string(j + 1);
    for (int k = 0; k < 8; ++k) f[11 + 7 * k] = fmt::format("{:.4f}", ch[k][j]);
    s += fmt::format("{}\n", fmt::join(f, ","));
  }
  return s;
}

TEST(DiagnoseCommand, ReportsFindingsOfACraftedRecording) {
  testing_support::TempDir dir;
  auto ch = recording(60, 30);
  ch[1][20] += 0.5;
  const std::string path = dir.file("spiky.csv");
  testing_support::writeFile(path, lifetimeCSV(ch));

  CommandRun r = diagnose("'" + path + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string head = path + " (lifetime file)\n"
                                  "  lifetimes (spiky.csv: 8 channels with data, 60 readings): 1 finding\n"
                                  "    Ch 2\n"
                                  "      spike: Ch 2: a single reading of ";
  EXPECT_TRUE(r.out.starts_with(head)) << r.out;
  EXPECT_NE(r.out.find(" at minute 20 between "), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("times the channel's usual change: a glitch of the sensor.\n")) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;

  r = diagnose("--json '" + path + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with(fmt::format("{{\"file\":\"{}\",\"kind\":\"lifetime\",\"sections\":[{{\"name\":"
                                            "\"lifetimes\",",
                                            path)))
      << r.out;
  EXPECT_NE(r.out.find("\"findings\":[{\"kind\":\"spike\",\"channel\":1,\"start\":20,\"end\":20,"), std::string::npos)
      << r.out;
}

TEST(DiagnoseCommand, AnalysisFileOfTheSampleData) {
  testing_support::TempDir dir;
  const std::string path = dir.file("demo.json");
  const std::string text = calc::assembleIAF(demoExperiment("lifetime_export_sample.csv", 220)).value();
  ASSERT_TRUE(calc::saveProfileJSON(path, text));

  const CommandRun r = diagnose("'" + path + "' '" + example("concentration_sample.csv") + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string missing =
      "    Ch 4\n"
      "      missing_run: Ch 4: the value at 250 is missing at the end of the recording; interpolation would "
      "extrapolate from the two nearest measurements, and removing rows drops the time for every channel.\n";
  EXPECT_EQ(r.out, path + " (analysis file)\n"
                          "  lifetimes (lifetime_export_sample.csv: 8 channels with data, 250 readings): no findings\n"
                          "  OCR analysis (KCN, inflow windows, no-tissue channels and OCR): no findings\n"
                          "  concentrations (concentration_sample.csv: 8 channels with data, 51 collection times, 3 "
                          "missing values): 1 finding\n" +
                          missing + example("concentration_sample.csv") +
                          " (concentration file)\n"
                          "  concentrations (concentration_sample.csv: 8 channels with data, 51 collection times, 3 "
                          "missing values): 1 finding\n" +
                          missing);
}

TEST(DiagnoseCommand, UnreadableInputFailsWithTheEngineText) {
  testing_support::TempDir dir;
  const std::string bad = dir.file("bad.csv");
  testing_support::writeFile(bad, "x,Index\n0,1,2,3,4,5,6,7,8,9,10,abc\n");
  struct Case {
    std::string args;
    std::string want;
  };
  const Case cases[] = {
      {"'" + bad + "'", "qdp-diagnose: " + bad + ": row 2, column 12: value is not numeric\n"},
      {"--lifetime '" + dir.file("none.csv") + "'",
       "qdp-diagnose: " + dir.file("none.csv") + ": open file: "},
      {"'" + dir.file("none.xlsx") + "'", "qdp-diagnose: " + dir.file("none.xlsx") + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandRun r = diagnose(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.starts_with(c.want)) << r.out;
  }
  EXPECT_EQ(diagnose("--frobnicate x").status, 2);
}

}  // namespace
