/*
 * Tests the diagnosis functions of calc, and the command line program that reports their findings,
 * by planting faults in otherwise clean data and comparing what is found. The table-driven tests
 * build a fresh fixture for a case, let the case's edit change it, and compare kind, channel and
 * range, printing the finding texts on a mismatch. Other tests pin the exact sentences, run the
 * example recordings and made-up ones through the compute functions before diagnosing, or write
 * files to a temporary directory and run the program on them. Expected channels and minutes count
 * from 0 and ranges include both ends, while the sentences number channels and experiments from 1.
 */
#include "calc/diagnostics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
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

// Keeps the order of the findings, and the tests compare whole vectors, so a case with several
// findings fixes their order and number as well as their content. Text and experiment are left out
// and have to be checked separately.
std::vector<Seen> seen(const std::vector<Finding>& findings) {
  std::vector<Seen> out;
  for (const Finding& f : findings) out.emplace_back(f.Kind, f.Channel, f.Start, f.End);
  return out;
}

// Gives one line per finding, for the failure message: the tuples compared by seen() do not print
// the sentence that explains a surprising finding.
std::string texts(const std::vector<Finding>& findings) {
  std::string out;
  for (const Finding& f : findings) out += fmt::format("{}: {}\n", calc::FindingKindName(f.Kind), f.Text);
  return out;
}

// Reproducible sensor noise of about +-0.01 around the level.
struct Noise {
  // The seed, and afterwards the whole state. Two generators with the same seed give the same
  // readings, so the fixtures seed one per channel to keep the channels' noise apart.
  uint32_t state;
  double operator()() {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on; a signed type would
    // make the overflow undefined.
    state = state * 1664525u + 1013904223u;
    // Drops the low 8 bits, which are the least random ones in a generator of this form. The
    // remaining 24 bits divided by 2^24 lie in [0, 1), so the result lies in [-0.01, 0.01).
    return (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.02;
  }
};

// Eight channels of `n` minutes: a flat lifetime near 25 with noise, and in
// tissue channels (not 0 and 4) the rise of a KCN response of 1.6 spread
// over eight minutes from minute `kcn`, as in the instrument's recordings.
std::vector<std::vector<double>> recording(int64_t n, int64_t kcn) {
  std::vector<std::vector<double>> ch(8);
  for (int c = 0; c < 8; ++c) {
    // A fixed seed per channel makes every run produce the same recording, so a case cannot pass
    // or fail by chance.
    Noise noise{static_cast<uint32_t>(17 + c)};
    for (int64_t j = 0; j < n; ++j) {
      double v = 25 + 0.1 * c + noise();
      // The rise starts in minute `kcn` itself with 1.6 / 8 = 0.2 and reaches the full 1.6 in
      // minute kcn + 7; the minimum holds it there to the end of the recording.
      if (c != 0 && c != 4 && j >= kcn) v += 1.6 * std::min<double>(1, static_cast<double>(j - kcn + 1) / 8);
      ch[c].push_back(v);
    }
  }
  return ch;
}

TEST(DiagnoseLifetime, OneFindingPerFault) {
  using Edit = void (*)(std::vector<std::vector<double>>&);
  // A plain function pointer is enough because the edits capture nothing; a lambda with captures
  // would not convert to it.
  struct Case {
    const char* name;
    Edit edit;
    std::vector<Seen> want;
  };
  // A fill from 40 up to but not including 48 changes eight readings and is expected as 40 to 47.
  // A jump is named by the two readings around it, a short channel by the minutes it lacks
  // compared with the others: 100 values out of 120 give 100 to 119. The empty `want` of the clean
  // case and of the four equal readings guards against false alarms.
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
         // Lifts every reading to the end of the recording, so the level changes for good and a
         // jump is expected instead of a spike. On a level of about 25.5 the 1.5 is just under 6
         // %.
         for (std::size_t j = 70; j < ch[5].size(); ++j) ch[5][j] += 1.5;
       },
       {{FindingKind::Jump, 5, 69, 70}}},
      {"channel cut short", [](auto& ch) { ch[7].resize(100); }, {{FindingKind::ShortChannel, 7, 100, 119}}},
      {"channel without values", [](auto& ch) { ch[0].clear(); }, {{FindingKind::ShortChannel, 0, 0, 119}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, since the edit changes it in place. With KCN at minute 80, the
    // spikes, runs and the step all begin before the KCN rise, so that rise cannot hide or add to
    // them.
    auto ch = recording(120, 80);
    c.edit(ch);
    const auto got = calc::DiagnoseLifetime(ch);
    EXPECT_EQ(seen(got), c.want) << texts(got);
  }
}

TEST(DiagnoseLifetime, SentencesNameChannelAndPlace) {
  auto ch = recording(120, 80);
  // A fixed value instead of the channel's own reading at minute 40, so that the number quoted in
  // the sentence is known.
  std::fill(ch[2].begin() + 40, ch[2].begin() + 48, 24.5);
  const auto got = calc::DiagnoseLifetime(ch);
  ASSERT_EQ(got.size(), 1u);
  // Index 2 is shown as Ch 3, while the minutes stay as they are, counted from 0: 40 to 47 are 8
  // readings.
  EXPECT_EQ(got[0].Text,
            "Ch 3: the same lifetime (24.5) for 8 readings, minutes 40 to 47: the sensor looks stuck or saturated.");
  // The program prints this name in front of the sentence and as "kind" in its JSON, so changing
  // it changes the program's output.
  EXPECT_EQ(calc::FindingKindName(got[0].Kind), "constant_run");
}

// ------------------------------------------------------------ export timing

// A lifetime export of `rows` readings whose timing columns the case edits:
// the Index (column 2), an elapsed time in column 3 under `elapsedHeader`
// (another column when that is empty) and the preamble's `interval` line.
struct Export {
  // The whole preamble line, label and value separated by a comma; when empty, the line is left
  // out of the export.
  std::string interval = "Sample interval (s),60";
  std::string elapsedHeader = "Elapsed (min)";
  // Texts instead of numbers, so that a case can write "ten" or half minutes. Both must have the
  // same length, because csv() takes the number of rows from `index` and reads `elapsed` at the
  // same positions.
  std::vector<std::string> index, elapsed;
  // The Index starts at 1 and the elapsed time at 0, and both grow by one per row. Together with
  // the 60 s interval line they agree on one reading a minute, so an unedited export is clean.
  explicit Export(int rows = 150) {
    for (int j = 0; j < rows; ++j) index.push_back(std::to_string(j + 1)), elapsed.push_back(std::to_string(j));
  }
  // With no channels given, every lifetime is written as 25.0, which is enough for tests that read
  // the timing alone. Otherwise `ch` needs eight channels with at least as many values as there
  // are rows.
  std::string csv(const std::vector<std::vector<double>>& ch = {}) const {
    std::string s = "Quorvane P8 Perfusion System,Lifetime Export\nFirmware,4.12.1\n";
    if (!interval.empty()) s += interval + "\n";
    s += "\nDate/Time,Index," + (elapsedHeader.empty() ? std::string("Chamber Temp (C)") : elapsedHeader);
    // Fills the header up to 61 columns, the same as the data rows; the last channel's lifetime
    // sits at 11 + 7 * 7 = 60, the final field.
    for (int i = 3; i < 61; ++i) s += ",c";
    s += "\n";
    for (std::size_t j = 0; j < index.size(); ++j) {
      std::vector<std::string> f(61, "0");
      f[0] = "2026-12-15 09:12";
      f[1] = index[j];
      // Without an elapsed header the column holds a chamber temperature, so a reader that took
      // column 3 for a time regardless of its header would see 37.0 in every row.
      f[2] = elapsedHeader.empty() ? "37.0" : elapsed[j];
      for (int k = 0; k < 8; ++k) f[11 + 7 * k] = ch.empty() ? "25.0" : fmt::format("{:.4f}", ch[k][j]);
      s += fmt::format("{}\n", fmt::join(f, ","));
    }
    return s;
  }
};

// Moves the Index and or the elapsed time of the rows from `from` on.
void shiftAt(Export& e, std::size_t from, int by, bool index, bool elapsed) {
  // Both columns are parsed as whole numbers, so shift them before a case writes fractions or
  // words: std::stoi cuts "14.5" to 14 and throws on "ten". A negative `by` moves the rows back.
  for (std::size_t j = from; j < e.index.size(); ++j) {
    if (index) e.index[j] = std::to_string(std::stoi(e.index[j]) + by);
    if (elapsed) e.elapsed[j] = std::to_string(std::stoi(e.elapsed[j]) + by);
  }
}

// `rows` is the number of data rows whose timing is wanted, normally as many as there are lifetime
// readings; a smaller number leaves the rest of the export unread.
calc::LifetimeTiming readTiming(const std::string& csv, std::size_t rows) {
  io::StringSource source(csv);
  auto t = calc::ReadLifetimeTiming(source, rows);
  // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in functions
  // returning void. After a failure the caller goes on with an empty timing.
  EXPECT_TRUE(t) << t.error().text;
  return t ? *t : calc::LifetimeTiming{};
}

TEST(DiagnoseLifetimeTiming, GapsAndSampleInterval) {
  using Edit = void (*)(Export&);
  struct Case {
    const char* name;
    Edit edit;
    std::vector<Seen> want;
  };
  // Timing belongs to the whole recording, so no finding has a channel. A gap is named by the
  // readings on both sides: moving the rows from 100 on gives 99 and 100. A wrong sample interval
  // concerns every reading and covers 0 to 149. Shifting all rows from 0 on changes no step, so a
  // late start is no gap.
  const Case cases[] = {
      {"as the instrument writes it", [](Export&) {}, {}},
      {"no elapsed time and no interval line",
       [](Export& e) { e.elapsedHeader.clear(), e.interval.clear(); },
       {}},
      {"an export that starts later in the run",
       [](Export& e) { shiftAt(e, 0, 30, true, true); },
       {}},
      {"20 readings missing after index 100",
       [](Export& e) { shiftAt(e, 100, 20, true, true); },
       {{FindingKind::TimeGap, std::nullopt, 99, 100}}},
      {"20 readings missing, Index only",
       [](Export& e) {
         // Removes both other sources of timing, so the jump in the Index alone has to reveal the
         // gap.
         e.elapsedHeader.clear(), e.interval.clear();
         shiftAt(e, 100, 20, true, false);
       },
       {{FindingKind::TimeGap, std::nullopt, 99, 100}}},
      {"a pause the Index does not show",
       [](Export& e) { shiftAt(e, 40, 5, false, true); },
       {{FindingKind::TimeGap, std::nullopt, 39, 40}}},
      {"one reading a little late is no gap",
       [](Export& e) {
         // Times in seconds allow a delay shorter than a minute; the header's unit tells the
         // reader how to take them.
         e.elapsedHeader = "Elapsed (s)";
         // Reading 70 comes at 4225 s instead of 4200 s, so the steps around it are 85 s and 35 s.
         // Neither leaves room for a missing reading, and the usual step is still 60 s.
         for (std::size_t j = 0; j < e.elapsed.size(); ++j) e.elapsed[j] = std::to_string(60 * j + (j == 70 ? 25 : 0));
       },
       {}},
      {"a repeated row",
       [](Export& e) {
         e.index[50] = e.index[49], e.elapsed[50] = e.elapsed[49];
         // Lets the numbering go on after the repeat: rows 49, 50 and 51 have Index 50, 50 and 51.
         // Without this shift the step from 50 to 52 would look like a missing reading as well.
         shiftAt(e, 51, -1, true, true);
       },
       {{FindingKind::TimesNotIncreasing, std::nullopt, 49, 50}}},
      {"30 s between readings",
       [](Export& e) {
         // The interval line and the elapsed times are changed together, so they agree with each
         // other and differ only from the one reading a minute that the engine assumes.
         e.interval = "Sample interval (s),30";
         for (std::size_t j = 0; j < e.elapsed.size(); ++j) e.elapsed[j] = fmt::format("{}", 0.5 * double(j));
       },
       {{FindingKind::SampleInterval, std::nullopt, 0, 149}}},
      {"an interval line of 2 minutes, without elapsed times",
       [](Export& e) { e.interval = "Sample interval,2 min", e.elapsedHeader.clear(); },
       {{FindingKind::SampleInterval, std::nullopt, 0, 149}}},
      {"elapsed times that contradict a 60 s interval line",
       [](Export& e) {
         // Steps of 2 minutes while the interval line still says 60 s: the line agrees with the
         // engine, yet the measured steps are enough for a finding. The next case has it the other
         // way round.
         for (std::size_t j = 0; j < e.elapsed.size(); ++j) e.elapsed[j] = std::to_string(2 * j);
       },
       {{FindingKind::SampleInterval, std::nullopt, 0, 149}}},
      {"an interval line that the elapsed times contradict",
       [](Export& e) { e.interval = "Sample interval (s),30"; },
       {{FindingKind::SampleInterval, std::nullopt, 0, 149}}},
      {"61 s is the instrument's own rounding", [](Export& e) { e.interval = "Sample interval (s),61"; }, {}},
      {"an interval of 1 min in other words", [](Export& e) { e.interval = "SAMPLE INTERVAL,1 min"; }, {}},
      {"a value that is not a number is told, not judged",
       [](Export& e) { e.index[10] = "ten", e.interval = "Sample interval (s),fast"; },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Export e;
    c.edit(e);
    // Asks for as many rows as the export has, so that the whole-recording findings end at 149,
    // the last of the 150 readings.
    const calc::LifetimeTiming t = readTiming(e.csv(), e.index.size());
    const auto got = calc::DiagnoseLifetimeTiming(t);
    EXPECT_EQ(seen(got), c.want) << texts(got);
  }
}

TEST(DiagnoseLifetimeTiming, ReadsWhatTheExportHolds) {
  Export e(5);
  // Lies within the four rows read below. A bad value in the fifth row would not be met at all.
  e.index[3] = "x";
  calc::LifetimeTiming t = readTiming(e.csv(), 4);  // the rows the lifetime reader took
  // One unreadable value discards the whole column instead of leaving a hole, since a hole would
  // look like a gap in the numbering. The elapsed times are kept on their own.
  EXPECT_TRUE(t.Index.empty());
  EXPECT_EQ(t.Elapsed, (std::vector<double>{0, 1, 2, 3}));
  EXPECT_EQ(t.ElapsedHeader, "Elapsed (min)");
  EXPECT_EQ(t.ElapsedUnitSeconds, 60);
  EXPECT_EQ(t.IntervalLabel, "Sample interval (s)");
  EXPECT_EQ(t.IntervalSeconds, 60);
  EXPECT_EQ(t.Unread, (std::vector<std::string>{"the Index column: \"x\" on line 9 is not a whole number"}));

  e = Export(5);
  // A header without a unit still gives times, but no length in seconds for their steps.
  e.elapsedHeader = "Elapsed";
  e.interval = "Sample interval (fortnights),1";
  t = readTiming(e.csv(), 5);
  EXPECT_EQ(t.Index, (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(t.Elapsed.size(), 5u);
  EXPECT_EQ(t.ElapsedUnitSeconds, std::nullopt);  // gaps only: no unit to compare with a minute
  EXPECT_EQ(t.IntervalSeconds, std::nullopt);
  EXPECT_EQ(t.Unread,
            (std::vector<std::string>{"the \"Sample interval (fortnights)\" line's unit \"fortnights\" is not known"}));

  // A table without an Index in column 2 is not taken for an export and fails the whole read,
  // unlike a single bad value, which is put down in Unread while the rest is returned.
  io::StringSource none("a,b\n");
  auto failed = calc::ReadLifetimeTiming(none, 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "no \"Index\" found in column 2");
}

TEST(DiagnoseLifetimeTiming, SentencesCountWhatIsMissing) {
  Export e;
  // Twenty readings are skipped: an undisturbed Index is j + 1, so row 99 holds 100 and row 100
  // holds 121.
  for (std::size_t j = 100; j < e.index.size(); ++j)
    e.index[j] = std::to_string(j + 21), e.elapsed[j] = std::to_string(j + 20);
  e.interval = "Sample interval (s),30";
  // Writes the elapsed times for one reading every half minute, across the same gap: row 99 is at
  // 49.5 min and row 100 at 0.5 * 120 = 60 min. That step of 10.5 min is 21 intervals of 30 s, so
  // 20 readings are missing by this column too.
  for (std::size_t j = 0; j < e.elapsed.size(); ++j)
    e.elapsed[j] = fmt::format("{}", 0.5 * double(j < 100 ? j : j + 20));
  const auto got = calc::DiagnoseLifetimeTiming(readTiming(e.csv(), e.index.size()));
  ASSERT_EQ(got.size(), 2u) << texts(got);
  // The shift is given in the engine's minutes, one per reading, so 20 missing readings count as
  // 20 minutes although they took 10 at this interval.
  EXPECT_EQ(got[0].Text,
            "Between minutes 99 and 100 the Index goes from 100 to 121 and the elapsed time goes from 49.5 to 60 min: "
            "20 readings are missing, so the engine places every later reading 20 minutes too early.");
  // The factor is the engine's 60 s divided by the measured 30 s. Both sources of the interval are
  // quoted, so that a reader can see whether they agree.
  EXPECT_EQ(got[1].Text,
            "The readings are 30 s apart (\"Sample interval (s)\" line: 30 s; \"Elapsed (min)\" steps: 30 s), while "
            "the engine takes one every 60 s: every time it shows (plots, KCN time, windows) is 2 times the real "
            "one.");
}

// An analysis as ComputeOCRAnalysis leaves it: no-tissue channels 0 and 4,
// KCN at minute 60 (or `kcn`) on both sides, inflow windows on the last
// seven minutes, and OCR that KCN stops in the tissue channels.
intr::OCRAnalysis analysis(int64_t kcn = 60) {
  intr::OCRAnalysis a;
  const int64_t n = 100;
  // Set in both group lists: the masked one is the list without unused channels, and here nothing
  // is unused, so the two are equal.
  a.ExpInfo.Groups.NoTissue.Channels = {0, 4};
  a.ExpInfo.MaskedGroups.NoTissue.Channels = {0, 4};
  a.Lifetime = recording(n, kcn);
  // Front side first, then back. Channels 0 to 3 belong to the front and 4 to 7 to the back, which
  // is why a change of KCN[1] concerns channels 5, 6 and 7.
  a.KCN = {kcn, kcn};
  // The end of a window is exclusive: 93 to 100 covers the readings 93 to 99, and findings name it
  // with that last reading.
  for (int c = 0; c < 8; ++c) a.InflowWindows.push_back({"", n - 7, n});
  a.OCR.resize(8);
  for (int c = 0; c < 8; ++c) {
    // Seeds other than those of the lifetimes, so that the noise of the OCR does not follow that
    // of the lifetime.
    Noise noise{static_cast<uint32_t>(99 + c)};
    for (int64_t j = 0; j < n; ++j) {
      const bool tissue = c != 0 && c != 4;
      // Tissue channels fall in two steps, 1.0 to 0.5 at KCN and to 0.05 eight minutes later, when
      // the lifetime's rise is over as well. No-tissue channels stay at 0 apart from noise.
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
  // A missing response is reported from seven minutes before KCN to the last reading, 53 to 99 for
  // KCN at 60, but from KCN itself when too little recording follows. The two short KCN periods
  // differ in when the eight-minute rise ends: with KCN at 85 it is complete in minute 92, just
  // before the window that starts at 93; with KCN at 88 it ends in minute 95, inside the window.
  const Case cases[] = {
      {"clean", [](auto&) {}, {}},
      {"OCR that KCN does not stop",
       [](auto& a) { std::fill(a.OCR[2].begin() + 60, a.OCR[2].end(), 0.7); },
       {{FindingKind::NoKCNResponse, 2, 53, 99}}},
      {"no OCR before KCN", [](auto& a) { std::fill(a.OCR[6].begin(), a.OCR[6].end(), 0.0); },
       {{FindingKind::NoKCNResponse, 6, 53, 99}}},
      {"OCR before KCN at the no-tissue level, noise that averages above 0",
       [](auto& a) {
         // The values alternate and average 0.002, slightly above 0. A test for a positive mean
         // alone would take this for respiration, so the level has to be weighed against the
         // scatter.
         for (std::size_t j = 0; j < a.OCR[6].size(); ++j) a.OCR[6][j] = j % 2 ? 0.012 : -0.008;
       },
       {{FindingKind::NoKCNResponse, 6, 53, 99}}},
      {"a weak tissue channel that KCN stops",
       [](auto& a) {
         // The counterpart of the case above: 0.05 is a twentieth of the other channels' OCR but
         // five times the largest noise, and it ends at KCN, so the channel must pass.
         Noise noise{7};
         for (std::size_t j = 0; j < a.OCR[6].size(); ++j) a.OCR[6][j] = (j < 60 ? 0.05 : 0) + noise();
       },
       {}},
      {"a no-tissue channel is not asked to respond",
       [](auto& a) { std::fill(a.OCR[0].begin(), a.OCR[0].end(), 1.0); },
       {}},
      // The lifetime has long settled in the windows (the response came at
      // minute 60), so only the KCN time is wrong.
      {"recording ends too soon after the back KCN",
       [](auto& a) { a.KCN[1] = 95; },
       {{FindingKind::NoKCNResponse, 5, 95, 99},
        {FindingKind::NoKCNResponse, 6, 95, 99},
        {FindingKind::NoKCNResponse, 7, 95, 99}}},
      {"inflow window of a tissue channel before KCN",
       [](auto& a) { a.InflowWindows[5] = {"", 50, 57}; },
       {{FindingKind::InflowWindow, 5, 50, 56}}},
      {"a window before KCN on a channel whose lifetime KCN does not move",
       [](auto& a) {
         a.InflowWindows[5] = {"", 50, 57};
         // Takes over a no-tissue lifetime, which has no KCN rise. The window at 50 to 57 then
         // sees the same level as one after KCN, so its place does no harm.
         a.Lifetime[5] = a.Lifetime[4];
       },
       {}},
      {"a short KCN period whose windows the lifetime has settled in",
       [](auto& a) { a = analysis(85); },
       {}},
      {"a short KCN period whose windows the lifetime still moves in",
       [](auto& a) { a = analysis(88); },
       {{FindingKind::InflowWindow, 1, 93, 99},
        {FindingKind::InflowWindow, 2, 93, 99},
        {FindingKind::InflowWindow, 3, 93, 99},
        {FindingKind::InflowWindow, 5, 93, 99},
        {FindingKind::InflowWindow, 6, 93, 99},
        {FindingKind::InflowWindow, 7, 93, 99}}},
      {"inflow window beyond the data", [](auto& a) { a.InflowWindows[6] = {"", 95, 105}; },
       {{FindingKind::InflowWindow, 6, 95, 104}}},
      {"drifting inflow of a no-tissue channel",
       [](auto& a) {
         // The added drift grows by 0.03 a minute, from 0.12 at minute 93 to 0.3 at minute 99, far
         // more than the noise. It starts at minute 90 so that the whole window lies in it.
         for (int j = 90; j < 100; ++j) a.Lifetime[0][j] += 0.03 * (j - 89);
       },
       {{FindingKind::InflowWindow, 0, 93, 99}}},
      {"no-tissue channel with a tissue response", [](auto& a) { a.Lifetime[4] = a.Lifetime[5]; },
       {{FindingKind::NoTissueResponds, 4, 0, 99}}},
      {"an unused channel is not judged",
       [](auto& a) {
         // Plants three faults that other cases show to be reported: a tissue response in
         // no-tissue channel 4, and in channel 3 no OCR and a window past the data. Marking both
         // channels as unused has to silence all of them.
         a.Lifetime[4] = a.Lifetime[5];
         std::fill(a.OCR[3].begin(), a.OCR[3].end(), 0.0);
         a.InflowWindows[3] = {"", 10, 200};
         a.ExpInfo.Groups.Unused.Channels = {3, 4};
         // Channel 4 also has to leave the masked no-tissue list, which holds the no-tissue
         // channels still in use.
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
    // Runs after the eight channels have been filled, so an edit can remove or change values by
    // position: position j belongs to the j-th collection time.
    void (*edit)(calc::OptionalChannels&);
    std::vector<Seen> want;
  };
  // The cases about row times leave the concentrations alone. Without captures it converts to the
  // function pointer in Case.
  const auto none = [](calc::OptionalChannels&) {};
  const std::vector<int64_t> every5;
  // Ranges are collection times, not row numbers: positions 6 and 7 of the regular times are
  // reported as 30 to 35. The late collection at 31 spoils two intervals, 6 before it and 4 after
  // it, and gives two findings, while a stretch of equal short intervals is joined into one. A
  // short concentration channel is reported over all times, unlike a lifetime channel, which is
  // reported for the minutes it lacks.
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
         // Leaves the value at time 0 alone, so the run of missing values reaches from 5 to the
         // last time, 60.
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
    // Fills in the 13 regular times; an empty list in a case stands for these and not for a table
    // without rows.
    if (times.empty())
      for (int64_t t = 0; t <= 60; t += 5) times.push_back(t);
    calc::OptionalChannels conc(8);
    // The values are positive and rise steadily, without noise, so a clean channel gives no reason
    // for a finding about its range or missing values.
    for (int ch = 0; ch < 8; ++ch)
      for (std::size_t j = 0; j < times.size(); ++j) conc[ch].push_back(1 + 0.1 * ch + 0.05 * double(j));
    c.edit(conc);
    const auto got = calc::DiagnoseConcentration(times, conc);
    EXPECT_EQ(seen(got), c.want) << texts(got);
  }
}

// ------------------------------------------------------------ meta analyses

// Three pooled experiments of the demo protocol (baseline 90, tests 90 and
// 40, KCN 30, basis index 1 on both sides) with PSR windows 60 to 85.
std::vector<intr::MetaExperiment> pooled() {
  intr::Protocol p;
  p.Baseline.Duration = 90;
  p.Tests = {{"20 mM glucose", "G20", 90}, {"Oligomycin", "Oligo", 40}};
  p.Final.Duration = 30;
  p.SteadyStateBasisIndex = 1;
  std::vector<intr::MetaExperiment> out(3);
  for (std::size_t k = 0; k < 3; ++k) {
    out[k].IAFFileName = fmt::format("day{}.xlsx", k + 1);
    out[k].Label = fmt::format("Day {}", k + 1);
    // Front and back get the same protocol, and so do all three experiments; whatever a case
    // changes is then the only difference.
    out[k].Data.Info.Protocols = {p, p};
    // The file name marks an experiment as having concentrations. When it is empty, the PSR
    // windows are not compared.
    out[k].Data.PSR.ConcFileName = "conc.csv";
    out[k].Data.PSR.SteadyStateWindows = {intr::Window{"", 60, 85}, intr::Window{"", 60, 85}};
  }
  return out;
}

TEST(DiagnoseMetaProtocols, OneFindingPerExperimentThatDiffers) {
  using Edit = void (*)(std::vector<intr::MetaExperiment>&);
  struct Case {
    const char* name;
    Edit edit;
    std::vector<int64_t> want;  // experiments with a protocol_mismatch
  };
  // Experiments are compared with the first one, not with the majority: when the first is the odd
  // one out, the two others are reported. Numbers in `want` count from 0, so {1} is the second
  // experiment.
  const Case cases[] = {
      {"one protocol", [](auto&) {}, {}},
      {"a test of another duration on the back",
       [](auto& x) { x[1].Data.Info.Protocols.Back.Tests[1].Duration = 38; },
       {1}},
      {"a longer baseline", [](auto& x) { x[2].Data.Info.Protocols.Front.Baseline.Duration = 97; }, {2}},
      {"another number of tests",
       [](auto& x) { x[1].Data.Info.Protocols.Front.Tests.push_back({"FCCP", "FCCP", 20}); },
       {1}},
      {"another basis index", [](auto& x) { x[2].Data.Info.Protocols.Front.SteadyStateBasisIndex = 0; }, {2}},
      {"another PSR window", [](auto& x) { x[1].Data.PSR.SteadyStateWindows[1].End = 90; }, {1}},
      {"every experiment but the first differs",
       [](auto& x) {
         // Both later experiments agree with each other, and still each gets a finding of its own.
         for (std::size_t k : {1, 2}) x[k].Data.Info.Protocols.Front.Final.Duration = 33;
       },
       {1, 2}},
      {"the first differs from all others",
       [](auto& x) { x[0].Data.Info.Protocols.Front.Final.Duration = 33; },
       {1, 2}},
      {"names and labels of compounds may differ",
       [](auto& x) { x[1].Data.Info.Protocols.Front.Tests[0].Name = "16.7 mM glucose"; },
       {}},
      {"an experiment without concentrations has no PSR windows to compare",
       [](auto& x) {
         x[1].Data.PSR.ConcFileName.clear();
         // Empties the windows too, so they do differ from experiment 1's; the missing
         // concentration file has to be what keeps the comparison quiet.
         x[1].Data.PSR.SteadyStateWindows = {};
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto x = pooled();
    c.edit(x);
    const auto got = calc::DiagnoseMetaProtocols(x);
    std::vector<int64_t> experiments;
    for (const Finding& f : got) {
      EXPECT_EQ(f.Kind, FindingKind::ProtocolMismatch);
      EXPECT_EQ(f.Channel, std::nullopt);
      // A finding without an experiment turns into -1 and fails the comparison below with a
      // readable list, where reading the empty optional directly would be an error.
      experiments.push_back(f.Experiment.value_or(-1));
    }
    EXPECT_EQ(experiments, c.want) << texts(got);
  }
}

TEST(DiagnoseMetaProtocols, SentenceNamesWhatDiffers) {
  auto x = pooled();
  x[1].Data.Info.Protocols.Front.Tests[1].Duration = 38;
  x[1].Data.Info.Protocols.Front.SteadyStateBasisIndex = 2;
  x[1].Data.PSR.SteadyStateWindows[0] = {"", 55, 80};
  // Without a label the sentence falls back on the file name, "day2.xlsx", where the other
  // sentences have "Day 3".
  x[1].Label.clear();
  const auto got = calc::DiagnoseMetaProtocols(x);
  ASSERT_EQ(got.size(), 1u);
  // One finding collects all differences of an experiment, in the order durations, basis index,
  // PSR window, each with experiment 1's value beside it. The back side did not change and is not
  // mentioned.
  EXPECT_EQ(got[0].Text,
            "Experiment 2 (day2.xlsx): front durations (baseline, tests, final) 90, 90, 38, 30 (experiment 1: 90, 90, "
            "40, 30); front steady-state basis index 2 (experiment 1: 1); front PSR steady-state window 55 to 80 "
            "(experiment 1: 60 to 85); the meta tables and lines use experiment 1's protocol and windows for every "
            "experiment.");
  EXPECT_EQ(calc::FindingKindName(got[0].Kind), "protocol_mismatch");

  // Only the baseline and the final period differ: the tests line up on KCN,
  // and what is left to say concerns the PSR, pooled without alignment.
  x = pooled();
  // Both sides change alike. The tests keep 90 and 40, which is the condition for the sentence
  // about lining up on KCN.
  for (auto* side : {&x[2].Data.Info.Protocols.Front, &x[2].Data.Info.Protocols.Back}) {
    side->Baseline.Duration = 80;
    side->Final.Duration = 33;
  }
  const std::string durations =
      "Experiment 3 (Day 3): front durations (baseline, tests, final) 80, 90, 40, 33 (experiment 1: 90, 90, 40, 30); "
      "back durations (baseline, tests, final) 80, 90, 40, 33 (experiment 1: 90, 90, 40, 30); the meta OCR is "
      "aligned on KCN, where the test periods line up";
  // The 10 minutes are the difference of the baselines, 90 - 80: the tests start right after the
  // baseline, and collection times are not shifted to KCN.
  auto baseline = calc::DiagnoseMetaProtocols(x);
  ASSERT_EQ(baseline.size(), 1u);
  EXPECT_EQ(baseline[0].Text, durations +
                                  ", but the PSR is pooled on the collection times as they are, where this "
                                  "experiment's tests start 10 minutes earlier than experiment 1's (if both files "
                                  "count from the start of the recording).");
  // Without a concentration file there is no PSR to pool, so the warning about collection times
  // has to give way to the milder ending.
  x[2].Data.PSR.ConcFileName.clear();
  baseline = calc::DiagnoseMetaProtocols(x);
  ASSERT_EQ(baseline.size(), 1u);
  EXPECT_EQ(baseline[0].Text, durations + "; only the periods drawn before the first test or after KCN differ.");
}

// ------------------------------------------------------------ sample data

std::string example(const std::string& name) { return std::string(QDP_SOURCE_DIR) + "/examples/" + name; }

calc::LifetimeChannels readLifetime(const std::string& path) {
  auto f = io::File::OpenRead(path);
  EXPECT_TRUE(f) << f.error();
  auto r = calc::ReadLifetimeCSV(*f);
  EXPECT_TRUE(r) << r.error().text;
  // A file that does not parse is recorded as a test failure and gives empty channels, so that the
  // helper can still return a value.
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
prof::Experiment demoSettings() {
  prof::Experiment p;
  auto session = testing_support::readFile(example("demo_session.txt"));
  // The session file keeps one record per line, and the wanted one starts with the key 2 and a
  // JSON object. Searching for the line break as well keeps the match at the start of a line.
  const auto at = session.find("\n2 {\"info\"");
  const auto end = session.find('\n', at + 1);
  // Skips three characters, the line break, the 2 and the space, and stops before the next line
  // break, so that just the JSON object is decoded.
  auto r = json::Unmarshal(session.substr(at + 3, end - at - 3), p);
  EXPECT_TRUE(r) << r.error();
  return p;
}

prof::Experiment demoExperiment(const std::string& lifetimeFile, int64_t kcn, int64_t baseline = 90,
                                int64_t final = 30) {
  prof::Experiment p = demoSettings();
  for (prof::Protocol* side : {&p.Info.Protocols.Front, &p.Info.Protocols.Back}) {
    // Profile settings hold numbers as text, as typed in; they become numbers when the compute
    // functions turn them into the intr types.
    side->Baseline.Duration = std::to_string(baseline);
    side->Final.Duration = std::to_string(final);
  }
  // The collection times count from the start of day 1's recording, as the
  // demo session plots them.
  p.PSR.Plots.PSR.XShift = p.PSR.Plots.PSRAve.XShift = p.PSR.Plots.Conc.XShift = "-90";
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
  // The same windows on both sides, 60 to 85, so that experiments built here differ in their
  // protocols and recordings but not in their PSR windows.
  p.PSR.SteadyStateWindows = {prof::Window{"", "60", "85"}, prof::Window{"", "60", "85"}};
  return p;
}

struct Day {
  const char* file;
  int64_t kcn, baseline, final;
};
// KCN follows the baseline and the demo's tests of 90 and 40 minutes: 90 + 130 = 220, 80 + 130 =
// 210 and 107 + 130 = 237. Changing one number of a row without the other makes the protocol
// disagree with the recording, which a test for clean data cannot have.
constexpr Day kDays[] = {{"lifetime_export_sample.csv", 220, 90, 30},
                         {"lifetime_export_sample_2.csv", 210, 80, 30},
                         {"lifetime_export_sample_3.csv", 237, 107, 33}};

TEST(DiagnoseSampleData, CleanRecordingsGiveNoFindings) {
  for (const Day& d : kDays) {
    SCOPED_TRACE(d.file);
    const prof::Experiment p = demoExperiment(d.file, d.kcn, d.baseline, d.final);
    const auto lifetime = calc::DiagnoseLifetime(p.OCR.Lifetime);
    EXPECT_TRUE(lifetime.empty()) << texts(lifetime);

    // Every timing column of the export is read, and none shows a gap.
    const std::size_t rows = p.OCR.Lifetime[0].size();
    auto f = io::File::OpenRead(example(d.file));
    ASSERT_TRUE(f) << f.error();
    auto t = calc::ReadLifetimeTiming(*f, rows);
    ASSERT_TRUE(t) << t.error().text;
    // Equal sizes show that the columns were read to the end; a column with an unreadable value
    // would be empty and could then show no gap either.
    EXPECT_EQ(t->Index.size(), rows);
    EXPECT_EQ(t->Elapsed.size(), rows);
    EXPECT_EQ(t->ElapsedUnitSeconds, 60);
    EXPECT_EQ(t->IntervalSeconds, 60);
    EXPECT_TRUE(t->Unread.empty());
    const auto timing = calc::DiagnoseLifetimeTiming(*t);
    EXPECT_TRUE(timing.empty()) << texts(timing);

    // The stages fill this one object in turn: Info has to be in place before ComputeOCRAnalysis
    // runs, which leaves its result in e.OCR, and the PSR analysis comes last.
    intr::Experiment e;
    auto info = calc::ComputeExpInfo(p.Info);
    ASSERT_TRUE(info) << info.error().text;
    e.Info = *info;
    EXPECT_TRUE(calc::DiagnoseExpInfo(e.Info).empty());
    auto ocr = calc::ComputeOCRAnalysis(e, p);
    ASSERT_TRUE(ocr) << ocr.error().text;
    const auto analysis = calc::DiagnoseOCRAnalysis(e.OCR);
    EXPECT_TRUE(analysis.empty()) << texts(analysis);
    // Day 1's concentrations on day 1's clock.
    if (d.kcn == 220) {
      auto psr = calc::ComputePSRAnalysis(e, p);
      ASSERT_TRUE(psr) << psr.error().text;
      // The -90 is the x shift that demoExperiment sets for the plots; it relates the collection
      // times to the recording's clock.
      const auto clock = calc::DiagnoseConcentrationClock(e.PSR, -90, false);
      EXPECT_TRUE(clock.empty()) << texts(clock);
    }
  }
}

// The demo's settings on made-up lifetimes of 150 minutes with KCN at 110:
// every channel shares the inflow's slow wander and has noise of its own;
// a tissue channel's lifetime lies above the no-tissue channels' (1 and 5)
// by its respiration until KCN stops it over eight minutes.
prof::Experiment madeUpExperiment(uint32_t seed, const std::array<double, 8>& respiration) {
  prof::Experiment p = demoSettings();
  const int64_t n = 150, kcn = 110;
  // A protocol that fits: 50 minutes of baseline, tests of 40 and 20, 40 of KCN.
  for (prof::Protocol* side : {&p.Info.Protocols.Front, &p.Info.Protocols.Back}) {
    // The periods have to add up to the recording: 50 + 40 + 20 = 110 is the KCN minute, and the
    // final 40 reach the 150 readings. Change them together with `n` and `kcn`.
    side->Baseline.Duration = "50";
    side->Tests[0].Duration = "40";
    side->Tests[1].Duration = "20";
    side->Final.Duration = "40";
  }
  p.OCR.LifetimeFileName = "made-up.csv";
  p.OCR.Lifetime.resize(8);
  for (int c = 0; c < 8; ++c) {
    // Eight consecutive seeds per run, so no two channels of any run share one: seed 1 uses 8 to
    // 15, seed 2 uses 16 to 23.
    Noise noise{seed * 8 + static_cast<uint32_t>(c)};
    for (int64_t j = 0; j < n; ++j) {
      // Depends on the minute alone and is therefore the same in every channel; it swings by 0.02
      // with a period of about 94 minutes, and comparing a tissue channel with a no-tissue one
      // removes it.
      const double wander = 0.02 * std::sin(static_cast<double>(j) / 15);
      // The share of respiration left: 1 before KCN, 7/8 in minute 110, 0 from minute 117 on. The
      // maximum keeps it from going negative afterwards.
      const double kept = j < kcn ? 1 : std::max(0.0, 1 - static_cast<double>(j - kcn + 1) / 8);
      p.OCR.Lifetime[c].push_back(24.6 + 0.2 * c + wander + respiration[c] * kept + noise());
    }
  }
  p.OCR.KCN = {kcn, kcn};
  for (int c = 0; c < 8; ++c) p.OCR.InflowWindows.push_back(prof::Window{});
  p.OCR.O2ComputationMethod = "linear_relation";
  return p;
}

// A tissue channel without tissue reads OCR 0 with noise, whose mean before
// KCN falls above or below 0 by chance; it is told for every noise, while a
// channel with a twentieth of the others' respiration is never.
TEST(DiagnoseOCRAnalysis, EmptyTissueChannelEveryTimeWeakOneNever) {
  // Channel 3 empty, channel 7 weak; 1 and 5 are the no-tissue channels.
  const std::array<double, 8> respiration = {0, 0.9, 0, 0.8, 0, 0.85, 0.045, 0.9};
  // Repeats the check over forty noise sequences. Index 2 has no respiration at all and index 6
  // has 0.045, a twentieth of 0.9; a threshold that is too lax or too strict would fail for some
  // of the seeds.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    const prof::Experiment p = madeUpExperiment(seed, respiration);
    intr::Experiment e;
    auto info = calc::ComputeExpInfo(p.Info);
    ASSERT_TRUE(info) << info.error().text;
    e.Info = *info;
    auto ocr = calc::ComputeOCRAnalysis(e, p);
    ASSERT_TRUE(ocr) << ocr.error().text;
    const auto got = calc::DiagnoseOCRAnalysis(e.OCR);
    // Exactly one finding is accepted, so the weak channel and the two no-tissue channels are
    // checked too. The range starts seven minutes before KCN, 110 - 7 = 103, and ends with the
    // last reading, 149.
    EXPECT_EQ(seen(got), (std::vector<Seen>{{FindingKind::NoKCNResponse, 2, 103, 149}})) << texts(got);
  }
}

// The concentration sample has three missing values. Two sit inside a
// channel and are bridged over one collection interval each side; the third
// is the last value of channel 4, which interpolation can only extrapolate
// from the KCN period while the other channels rise again at that time.
TEST(DiagnoseSampleData, ConcentrationSampleShowsOnlyItsMissingLastValue) {
  const calc::ConcentrationFile conc = readConc(example("concentration_sample.csv"));
  const auto got = calc::DiagnoseConcentration(conc.Times, conc.Channels);
  // Index 3 is channel 4. Start and end are both 250, the one collection time that is missing; the
  // two gaps inside channels give no finding.
  EXPECT_EQ(seen(got), (std::vector<Seen>{{FindingKind::MissingRun, 3, 250, 250}})) << texts(got);
}

// ------------------------------------------------------------ the command

struct CommandRun {
  // Stays -1 when the program could not be started or did not exit by itself, so it cannot be
  // mistaken for an exit code.
  int status = -1;
  std::string out;
};

CommandRun diagnose(const std::string& args) {
  CommandRun r;
  // The string goes through the shell, so callers put paths in single quotes themselves. Error
  // output is merged into `out`, because the tests for failures compare the messages written
  // there.
  const std::string cmd = std::string(QDP_DIAGNOSE_PATH) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // Called after the output has been read to its end; a program still writing into a closed pipe
  // would be stopped and report a different status. The value is a wait status, which needs the
  // macros below to give the exit code.
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A lifetime export of eight channels: three lines before the header row,
// the lifetime of channel k in column 12 + 7 (k - 1).
std::string lifetimeCSV(const std::vector<std::vector<double>>& ch) {
  std::string s = "Quorvane P8 Perfusion System,Lifetime Export\nFirmware,4.12.1\n\nTime,Index";
  // Time and Index plus 59 fillers make 61 columns, enough for the last channel in column 61. No
  // elapsed time or interval line is written, so the Index is the only timing the program can
  // name.
  for (int i = 2; i < 61; ++i) s += ",c";
  s += "\n";
  for (std::size_t j = 0; j < ch[0].size(); ++j) {
    std::vector<std::string> f(61, "0");
    f[0] = std::to_string(j);
    f[1] = std::to_string(j + 1);
    // Expects eight channels at least as long as the first, which sets the number of rows. Four
    // decimals keep the noise; with fewer, neighbouring readings could round to equal values and
    // look like a stuck sensor.
    for (int k = 0; k < 8; ++k) f[11 + 7 * k] = fmt::format("{:.4f}", ch[k][j]);
    s += fmt::format("{}\n", fmt::join(f, ","));
  }
  return s;
}

TEST(DiagnoseCommand, ReportsFindingsOfACraftedRecording) {
  testing_support::TempDir dir;
  auto ch = recording(60, 30);
  // Minute 20 lies before the KCN rise at minute 30, so the single raised reading is all there is
  // to report.
  ch[1][20] += 0.5;
  const std::string path = dir.file("spiky.csv");
  testing_support::writeFile(path, lifetimeCSV(ch));

  CommandRun r = diagnose("'" + path + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  // Ends where the first measured number would follow. The numbers depend on the noise, so the
  // sentence is checked in three parts: its beginning, the place and the end.
  const std::string head = path + " (lifetime file)\n"
                                  "  lifetimes (spiky.csv: 8 channels with data, 60 readings; timing from "
                                  "Index): 1 finding\n"
                                  "    Ch 2\n"
                                  "      spike: Ch 2: a single reading of ";
  EXPECT_TRUE(r.out.starts_with(head)) << r.out;
  EXPECT_NE(r.out.find(" at minute 20 between "), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("times the channel's usual change: a glitch of the sensor.\n")) << r.out;
  // Four lines are the file, the section, the channel and the one finding; any further finding
  // would add a line.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;

  r = diagnose("--json '" + path + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with(fmt::format("{{\"file\":\"{}\",\"kind\":\"lifetime\",\"sections\":[{{\"name\":"
                                            "\"lifetimes\",",
                                            path)))
      << r.out;
  // JSON gives the channel counted from 0, so 1 here is the Ch 2 of the plain text.
  EXPECT_NE(r.out.find("\"findings\":[{\"kind\":\"spike\",\"channel\":1,\"start\":20,\"end\":20,"), std::string::npos)
      << r.out;
}

TEST(DiagnoseCommand, AnalysisFileOfTheSampleData) {
  testing_support::TempDir dir;
  const std::string path = dir.file("demo.json");
  const std::string text = calc::assembleIAF(demoExperiment("lifetime_export_sample.csv", 220)).value();
  ASSERT_TRUE(calc::saveProfileJSON(path, text));

  // Two files in one run: the analysis file, which carries its own copy of the concentrations, and
  // the concentration file itself. Reports come in the order of the arguments.
  const CommandRun r = diagnose("'" + path + "' '" + example("concentration_sample.csv") + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  // Expected twice, since both inputs hold the same concentrations and must lead to the same
  // sentence.
  const std::string missing =
      "    Ch 4\n"
      "      missing_run: Ch 4: the value at 250 is missing at the end of the recording; interpolation would "
      "extrapolate from the two nearest measurements, and removing rows drops the time for every channel.\n";
  EXPECT_EQ(r.out, path + " (analysis file)\n"
                          "  lifetimes (lifetime_export_sample.csv: 8 channels with data, 250 readings): no findings\n"
                          "  experiment information (flows of the channels): no findings\n"
                          "  OCR analysis (KCN, protocol, inflow windows, no-tissue channels, sensor drift, OCR and "
                          "oxygen ranges): no findings\n"
                          "  concentrations (concentration_sample.csv: 8 channels with data, 51 collection times, 3 "
                          "missing values; collection times against the protocol with x shift -90): 1 finding\n" +
                          missing + example("concentration_sample.csv") +
                          " (concentration file)\n"
                          "  concentrations (concentration_sample.csv: 8 channels with data, 51 collection times, 3 "
                          "missing values): 1 finding\n" +
                          missing);
}

TEST(DiagnoseCommand, TimingOfACraftedExport) {
  testing_support::TempDir dir;
  Export e(60);
  // Has to come before the elapsed times are rewritten below, since shiftAt reads whole numbers.
  // It leaves Index 30 in row 29 and 51 in row 30.
  shiftAt(e, 30, 20, true, true);
  e.interval = "Sample interval (s),30";
  // Half a minute per reading across the same gap: row 29 is at 14.5 min and row 30 at 25 min,
  // which is 21 steps of 30 s and so 20 missing readings.
  for (std::size_t j = 0; j < e.elapsed.size(); ++j)
    e.elapsed[j] = fmt::format("{}", 0.5 * double(j < 30 ? j : j + 20));
  const std::string path = dir.file("gap.csv");
  // Real-looking lifetimes replace the default 25.0, whose constant values would be reported as a
  // stuck sensor next to the two timing findings.
  testing_support::writeFile(path, e.csv(recording(60, 30)));

  const CommandRun r = diagnose("'" + path + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, path + " (lifetime file)\n"
                          "  lifetimes (gap.csv: 8 channels with data, 60 readings; timing from Index, \"Elapsed "
                          "(min)\", \"Sample interval (s)\"): 2 findings\n"
                          "    whole recording\n"
                          "      time_gap: Between minutes 29 and 30 the Index goes from 30 to 51 and the elapsed time "
                          "goes from 14.5 to 25 min: 20 readings are missing, so the engine places every later reading "
                          "20 minutes too early.\n"
                          "      sample_interval: The readings are 30 s apart (\"Sample interval (s)\" line: 30 s; "
                          "\"Elapsed (min)\" steps: 30 s), while the engine takes one every 60 s: every time it shows "
                          "(plots, KCN time, windows) is 2 times the real one.\n");
}

// The demo's three days pooled as the demo session pools them: the second
// day's protocol is shorter.
prof::MetaAnalysis demoMeta() {
  prof::MetaAnalysis meta;
  for (std::size_t d = 0; d < 3; ++d) {
    prof::MetaExperiment m;
    m.IAFFileName = fmt::format("demo-{}.xlsx", d + 1);
    m.Label = fmt::format("Day {}", d + 1);
    // Uses the default baseline and final period for every day, not those in kDays, so the three
    // protocols start out equal and the change below is the only difference.
    m.Data = demoExperiment(kDays[d].file, kDays[d].kcn);
    meta.Info.Experiments.push_back(std::move(m));
  }
  for (auto* side : {&meta.Info.Experiments[1].Data.Info.Protocols.Front,
                     &meta.Info.Experiments[1].Data.Info.Protocols.Back}) {
    // With the second test of 38 the periods add up to 86 + 86 + 38 = 210, the minute of KCN on
    // day 2.
    side->Baseline.Duration = side->Tests[0].Duration = "86";
    side->Tests[1].Duration = "38";
  }
  prof::MetaReplicate donor;
  donor.Name = "Donor A";
  // Experiments are numbered from 1 here, whereas the vector edited above is indexed from 0.
  donor.Experiments = {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}};
  meta.Info.Replicates = {donor};
  return meta;
}

TEST(DiagnoseCommand, MetaAnalysisFile) {
  testing_support::TempDir dir;
  const std::string path = dir.file("meta.json");
  ASSERT_TRUE(calc::saveProfileJSON(path, calc::assembleMAF(demoMeta()).value()));

  CommandRun r = diagnose("'" + path + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string mismatch =
      "Experiment 2 (Day 2): front durations (baseline, tests, final) 86, 86, 38, 30 (experiment 1: 90, 90, 40, 30); "
      "back durations (baseline, tests, final) 86, 86, 38, 30 (experiment 1: 90, 90, 40, 30); the meta tables and "
      "lines use experiment 1's protocol and windows for every experiment.";
  // Compares up to the start of the concentrations line; the comparison of experiments has to come
  // before the sections of the single experiments, which are indented one step further.
  EXPECT_TRUE(r.out.starts_with(path + " (meta analysis file)\n"
                                       "  meta analysis (3 experiments: protocols and PSR windows against experiment "
                                       "1's): 1 finding\n"
                                       "    experiment 2 (Day 2)\n"
                                       "      protocol_mismatch: " +
                                mismatch +
                                "\n"
                                "  experiment 1 (Day 1)\n"
                                "    lifetimes (lifetime_export_sample.csv: 8 channels with data, 250 readings): no "
                                "findings\n"
                                "    experiment information (flows of the channels): no findings\n"
                                "    OCR analysis (KCN, protocol, inflow windows, no-tissue channels, sensor drift, "
                                "OCR and oxygen ranges): no findings\n"
                                "    concentrations ("))
      << r.out;
  for (const char* day : {"  experiment 2 (Day 2)\n", "  experiment 3 (Day 3)\n"})
    EXPECT_NE(r.out.find(day), std::string::npos) << r.out;
  // One line for the file, three for the meta section with its one finding, and for each
  // experiment a heading, four sections and two lines for the missing value of channel 4.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 3 + 3 * (1 + 4 + 2)) << r.out;

  r = diagnose("--json '" + path + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("{\"name\":\"meta analysis\",\"experiment\":null,"), std::string::npos) << r.out;
  // The experiment counts from 0 in JSON, so 1 goes with "Experiment 2" in the text. A protocol
  // difference has no place in time, and start and end are both 0.
  EXPECT_NE(r.out.find("\"findings\":[{\"kind\":\"protocol_mismatch\",\"channel\":null,\"start\":0,\"end\":0,"
                       "\"text\":\"" + mismatch + "\",\"experiment\":1}]"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("{\"name\":\"lifetimes\",\"experiment\":2,"), std::string::npos) << r.out;

  // Without replicate groups the meta analysis cannot be computed, but its
  // experiments can be compared all the same.
  prof::MetaAnalysis ungrouped = demoMeta();
  ungrouped.Info.Replicates = {};
  ASSERT_TRUE(calc::saveProfileJSON(path, calc::assembleMAF(ungrouped).value()));
  r = diagnose("'" + path + "'");
  // The reason stands in the section's heading, and the finding is still counted: a failed
  // grouping must not suppress the comparison.
  EXPECT_NE(r.out.find("  meta analysis (3 experiments: protocols and PSR windows against experiment 1's; meta "
                       "analysis not computed (compute meta analysis groups: number of replicate groups (0) < 1)): 1 "
                       "finding\n"),
            std::string::npos)
      << r.out;

  // An experiment that cannot be computed leaves nothing to compare.
  prof::MetaAnalysis broken = demoMeta();
  // Lies far beyond the end of the recording, so computing the OCR analysis of this experiment
  // fails.
  broken.Info.Experiments[2].Data.OCR.KCN = {900, 900};
  ASSERT_TRUE(calc::saveProfileJSON(path, calc::assembleMAF(broken).value()));
  r = diagnose("'" + path + "'");
  // The file itself was readable, so a part that could not be checked is told in the report and
  // does not change the exit code.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("  meta analysis (3 experiments: protocols and PSR windows against experiment 1's): not "
                       "checked: experiment 3 (Day 3): compute ocr analysis: "),
            std::string::npos)
      << r.out;
}

TEST(DiagnoseCommand, UnreadableInputFailsWithTheEngineText) {
  testing_support::TempDir dir;
  const std::string bad = dir.file("bad.csv");
  // The row has twelve fields, and the word stands in column 12, where the first channel's
  // lifetime is expected. The header has an Index in column 2, which makes this a lifetime export
  // and leads to the reader's own message.
  testing_support::writeFile(bad, "x,Index\n0,1,2,3,4,5,6,7,8,9,10,abc\n");
  // Saved with semicolons: an export is still told from a concentration file.
  const std::string semicolonExport = dir.file("export_semicolons.csv"),
                    semicolonConc = dir.file("conc_semicolons.csv");
  testing_support::writeFile(semicolonExport, "Date;Index;Time\n1;1;0;0;0;0;0;0;0;0;0;25,1\n");
  // Split at commas, the data row falls into two fields, "0;1" and "5;2;2;2;2;2;2;2", because of
  // the decimal comma. That is where the "2 fields" in the expected message comes from.
  testing_support::writeFile(semicolonConc, "Time;C1;C2;C3;C4;C5;C6;C7;C8\n0;1,5;2;2;2;2;2;2;2\n");
  const std::string kExport = "export the file as CSV with commas between values and a point as decimal separator\n";
  struct Case {
    std::string args;
    // Only the beginning of the output, so a case can stop where the reason from the system or the
    // file reader follows.
    std::string want;
  };
  const Case cases[] = {
      {"'" + bad + "'", "qdp-diagnose: " + bad + ": row 2, column 12: value is not numeric\n"},
      {"--lifetime '" + dir.file("none.csv") + "'",
       "qdp-diagnose: " + dir.file("none.csv") + ": open file: "},
      {"'" + dir.file("none.xlsx") + "'", "qdp-diagnose: " + dir.file("none.xlsx") + ": "},
      {"'" + semicolonExport + "'", "qdp-diagnose: " + semicolonExport +
                                        ": no \"Index\" found in column 2; row 1 has \"Index\" in column 2, with "
                                        "semicolons between values: " + kExport},
      {"'" + semicolonConc + "'",
       "qdp-diagnose: " + semicolonConc +
           ": no data rows: in row 2, 2 fields, too few for a collection time and eight concentrations; expected "
           "whole-number collection times in column 1 and concentrations in columns 2 to 9, separated by commas; "
           "row 2 has semicolons between values and decimal commas: " + kExport},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandRun r = diagnose(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.starts_with(c.want)) << r.out;
  }
  // An unknown option gives 2, which sets wrong usage apart from an input that cannot be read,
  // where the code is 1.
  EXPECT_EQ(diagnose("--frobnicate x").status, 2);
}

}  // namespace
