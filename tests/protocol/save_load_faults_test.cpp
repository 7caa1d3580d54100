// Saves and loads through the real engine when the system fails under them:
// a file-size limit, a full file system, a folder without write permission,
// files that are cut short, corrupted, folders or pipes, and an engine killed
// in the middle of a large save.

#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "calc/analysis_file.hpp"
#include "support/engine_process.hpp"
#include "support/temp_dir.hpp"

using testing_support::EngineProcess;
using testing_support::listDir;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;

namespace {

std::string pathJSON(const std::string& path) { return R"({"path":")" + path + R"("})"; }

std::string call(EngineProcess& e, uint16_t index, const std::string& payload, uint16_t wantIndex) {
  auto r = e.call(index, payload);
  EXPECT_TRUE(r) << "no reply to request " << index;
  if (!r) return {};
  EXPECT_EQ(r->index, wantIndex) << r->payload;
  return r->payload;
}
std::string call(EngineProcess& e, uint16_t index, const std::string& payload) {
  return call(e, index, payload, index);
}

// A set request answers nothing; a probe (index 0) proves it was handled.
void set(EngineProcess& e, uint16_t index, const std::string& payload) {
  e.send(index, payload);
  EXPECT_EQ(call(e, 0, "{}", 1), R"({"err":"no message index (0) matched"})");
}

// Letters from a fixed sequence: text that deflate cannot shrink much, so the
// size of a saved file follows the size of the note.
std::string noisyText(std::size_t n, uint32_t seed = 1) {
  std::string s(n, 'a');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>('a' + (seed >> 16) % 26);
  }
  return s;
}

struct SaveTarget {
  uint16_t index;  // 36: experiment, 38: meta analysis
  const char* name;
};
constexpr SaveTarget kSaveTargets[] = {{36, "exp.xlsx"}, {36, "exp.json"}, {38, "meta.xlsx"}, {38, "meta.json"}};

bool isJSON(const std::string& name) { return name.ends_with(".json"); }

// The reply of a save that failed with the system's `reason`, at the stage
// where it happens (making the temporary file, or writing it).
std::string failedSave(const std::string& path, bool creating, const std::string& reason) {
  if (isJSON(path)) return R"({"err":")" + std::string(creating ? "create file: open " : "write JSON data: write ") + path + ": " + reason + R"("})";
  return R"({"err":"save workbook: )" + std::string(creating ? "open " : "write ") + path + ": " + reason + R"("})";
}

// Gives the engine an experiment and a meta analysis that each save to more
// than `bytes`, then tries every save into `dir` over an old file: each must
// answer `reason` and leave the folder exactly as it was.
void expectEverySaveFailsCleanly(EngineProcess& e, const fs::path& dir, std::size_t bytes, bool creating,
                                 const std::string& reason) {
  set(e, 2, R"({"info":{"title":"big","general_note":")" + noisyText(bytes, 1) + R"("}})");
  set(e, 28, R"({"general_note":")" + noisyText(bytes, 2) + R"("})");
  const auto before = listDir(dir);
  for (const SaveTarget& t : kSaveTargets) {
    const std::string path = (dir / t.name).string();
    const std::string old = readFile(path);
    ASSERT_FALSE(old.empty()) << path;
    EXPECT_EQ(call(e, t.index, pathJSON(path)), failedSave(path, creating, reason)) << t.name;
    EXPECT_TRUE(readFile(path) == old) << t.name << " no longer holds its old bytes";
    EXPECT_EQ(listDir(dir), before) << t.name;  // no temporary left behind
  }
}

void writeOldFiles(const fs::path& dir) {
  for (const SaveTarget& t : kSaveTargets) writeFile((dir / t.name).string(), std::string("old ") + t.name + "\n");
}

void limitFileSize() {
  signal(SIGXFSZ, SIG_IGN);  // write then fails with EFBIG instead of killing
  rlimit lim{64 * 1024, 64 * 1024};
  setrlimit(RLIMIT_FSIZE, &lim);
}

constexpr uid_t kNobody = 65534;
void dropToNobody() {
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
}

enum class AsNobody { Runs, CannotSwitch, CannotReach };

// Whether this process can run `program` as an unprivileged user: it must
// be allowed to switch, and every folder on the way must be open to others.
AsNobody canRunAsNobody(const std::string& program) {
  const pid_t pid = fork();
  if (pid == 0) {
    dropToNobody();
    _exit(access(program.c_str(), X_OK) == 0 ? 0 : 125);
  }
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return AsNobody::CannotSwitch;
  if (WEXITSTATUS(status) == 0) return AsNobody::Runs;
  return WEXITSTATUS(status) == 125 ? AsNobody::CannotReach : AsNobody::CannotSwitch;
}

// A small tmpfs mounted for the test, unmounted at the end.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const fs::path& at) : at_(at) {
    fs::create_directories(at_);
    if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") == 0)
      mounted_ = true;
    else
      error_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace

TEST(SaveFaults, FileSizeLimitKeepsTheOldFiles) {
  TempDir dir;
  writeOldFiles(dir.path());
  EngineProcess e(limitFileSize);
  expectEverySaveFailsCleanly(e, dir.path(), 300 * 1024, false, "File too large");
  // Within the limit the same engine saves.
  set(e, 2, R"({"info":{"title":"small","general_note":""}})");
  EXPECT_EQ(call(e, 36, pathJSON(dir.file("exp.xlsx"))), R"({"err":""})");
  EXPECT_EQ(e.closeAndWait(), 0);
}

TEST(SaveFaults, FullFileSystemKeepsTheOldFiles) {
  TempDir dir;
  SmallFileSystem small(dir.path() / "small");
  if (!small.mounted())
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << small.error()
                 << "); run the tests as root with mount permission to cover a full file system";
  const fs::path at = dir.path() / "small";
  writeOldFiles(at);
  EngineProcess e;
  expectEverySaveFailsCleanly(e, at, 1024 * 1024, false, "No space left on device");
  EXPECT_EQ(e.closeAndWait(), 0);
}

TEST(SaveFaults, WithoutWritePermissionTheOldFilesStay) {
  TempDir dir;
  const fs::path ro = dir.path() / "read-only";
  fs::create_directory(ro);
  writeOldFiles(ro);
  void (*inChild)() = nullptr;
  std::string engine = QDP_ENGINE_PATH;
  if (geteuid() == 0) {
    // Permissions do not bind root: the engine runs as nobody instead.
    // The build may sit in a folder closed to others (a home folder, a
    // mktemp -d folder), so nobody runs a copy of the engine from the
    // scratch folder; it links only system libraries.
    fs::permissions(dir.path(), fs::perms(0755));
    engine = (dir.path() / "qdp-engine").string();
    fs::copy_file(QDP_ENGINE_PATH, engine);
    fs::permissions(engine, fs::perms(0755));
    switch (canRunAsNobody(engine)) {
      case AsNobody::Runs:
        break;
      case AsNobody::CannotSwitch:
        GTEST_SKIP() << "running as root without the right to switch to an unprivileged user, so folder "
                        "permissions cannot be tested";
      case AsNobody::CannotReach:
        GTEST_SKIP() << "an unprivileged user cannot reach the scratch folder " << dir.path()
                     << " (a folder on its way is closed to others); set TMPDIR to a folder open to all, "
                        "such as /tmp, to test folder permissions";
    }
    inChild = dropToNobody;
  }
  fs::permissions(ro, fs::perms(0555));
  // Files made read-only in a folder open to everyone are refused too,
  // though renaming over them would succeed.
  const fs::path shared = dir.path() / "shared";
  fs::create_directory(shared);
  writeOldFiles(shared);
  fs::permissions(shared, fs::perms(0777));
  for (const SaveTarget& t : kSaveTargets) fs::permissions(shared / t.name, fs::perms(0444));

  EngineProcess e(engine, inChild);
  expectEverySaveFailsCleanly(e, ro, 1000, true, "Permission denied");
  expectEverySaveFailsCleanly(e, shared, 1000, true, "Permission denied");
  // A new file in the open folder saves.
  EXPECT_EQ(call(e, 36, pathJSON((shared / "new.xlsx").string())), R"({"err":""})");
  EXPECT_EQ(e.closeAndWait(), 0);
  fs::permissions(ro, fs::perms(0755));
}

namespace {

// What a failed load must leave alone: the experiment, its lifetimes and
// concentrations, and the meta analysis.
std::string engineState(EngineProcess& e) {
  return call(e, 3, "{}") + "\n" + call(e, 8, "{}") + "\n" + call(e, 14, "{}") + "\n" + call(e, 29, "{}");
}

std::string cutInHalf(const std::string& s) { return s.substr(0, s.size() / 2); }
// The export with the lifetime of channel 1 in the middle row unreadable.
std::string lifetimeNotNumeric(const std::string& csv, std::size_t* rowOut) {
  std::size_t at = csv.size() / 2;
  at = csv.find('\n', at) + 1;
  std::size_t field = at;
  for (int commas = 0; commas < 11; ++commas) field = csv.find(',', field) + 1;
  std::size_t row = 1;
  for (std::size_t i = 0; i < at; ++i) row += csv[i] == '\n' && i > 0 && csv[i - 1] != '\n';  // blank lines do not count
  *rowOut = row;
  return csv.substr(0, field) + "2x" + csv.substr(field);
}

// Bytes inverted three quarters into a saved workbook, inside its last sheet,
// "Profile", which is what a load reads.
std::string damagedProfile(std::string s) {
  const std::size_t at = s.size() / 4 * 3;
  for (std::size_t i = at; i < at + 64 && i < s.size(); ++i) s[i] = static_cast<char>(~s[i]);
  return s;
}

}  // namespace

TEST(LoadFaults, FailedReadsLeaveTheProfileAsItWas) {
  TempDir dir;
  const std::string examples = std::string(QDP_SOURCE_DIR) + "/examples/";
  EngineProcess e;
  // Files of the engine's own making, large enough that a cut or a damaged
  // byte lands inside the profile.
  set(e, 2, R"({"info":{"title":"saved","general_note":")" + noisyText(100000) + R"("}})");
  set(e, 28, R"({"general_note":")" + noisyText(100000, 3) + R"("})");
  for (const char* name : {"exp.xlsx", "exp.json"})
    ASSERT_EQ(call(e, 36, pathJSON(dir.file(name))), R"({"err":""})");
  for (const char* name : {"meta.xlsx", "meta.json"})
    ASSERT_EQ(call(e, 38, pathJSON(dir.file(name))), R"({"err":""})");

  // The state the failures must keep: other information, loaded data files.
  set(e, 2, R"({"info":{"title":"in memory","general_note":"kept"}})");
  set(e, 28, R"({"general_note":"kept too"})");
  ASSERT_TRUE(call(e, 7, pathJSON(examples + "lifetime_export_sample.csv")).starts_with(R"({"err":"",)"));
  ASSERT_TRUE(call(e, 13, pathJSON(examples + "concentration_sample.csv")).starts_with(R"({"err":"",)"));
  const std::string before = engineState(e);

  const std::string lifetime = readFile(examples + "lifetime_export_sample.csv");
  const std::string conc = readFile(examples + "concentration_sample.csv");
  std::size_t damagedRow = 0;
  struct Made {
    const char* name;
    std::string bytes;
  };
  const Made made[] = {
      {"cut.xlsx", cutInHalf(readFile(dir.file("exp.xlsx")))},
      {"damaged.xlsx", damagedProfile(readFile(dir.file("exp.xlsx")))},
      {"cut.json", cutInHalf(readFile(dir.file("exp.json")))},
      {"cut-meta.xlsx", cutInHalf(readFile(dir.file("meta.xlsx")))},
      {"damaged-meta.xlsx", damagedProfile(readFile(dir.file("meta.xlsx")))},
      {"cut-meta.json", cutInHalf(readFile(dir.file("meta.json")))},
      // A value no number can be read from, half-way down the data.
      {"damaged-lifetime.csv", lifetimeNotNumeric(lifetime, &damagedRow)},
      {"open-quote.csv", cutInHalf(lifetime) + "\"unterminated"},
      {"damaged-conc.csv", conc.substr(0, conc.size() / 2) + "\"x" + conc.substr(conc.size() / 2)},
  };
  for (const Made& m : made) writeFile(dir.file(m.name), m.bytes);
  for (const char* name : {"folder.xlsx", "folder.json", "folder.csv"}) fs::create_directory(dir.file(name));
  for (const char* name : {"pipe.xlsx", "pipe.json", "pipe.csv"}) ASSERT_EQ(mkfifo(dir.file(name).c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.file("zero.json"));  // endless, and no size to refuse it by

  struct Case {
    uint16_t index;
    std::string path;
    std::string err;  // the reply starts with {"err":" and this
  };
  const std::string d = dir.path().string() + "/";
  const std::string xlsxOpen = "extract profile from XLSX: failed to open XLSX file: open ";
  const Case cases[] = {
      {35, d + "cut.xlsx", xlsxOpen + d + "cut.xlsx: Not a zip archive\""},
      {35, d + "damaged.xlsx", "extract profile from XLSX: "},
      {35, d + "cut.json", "unmarshal JSON: "},
      {35, d + "folder.xlsx", xlsxOpen + d + "folder.xlsx: Is a directory\""},
      {35, d + "folder.json", "read file: read " + d + "folder.json: Is a directory\""},
      {35, d + "pipe.xlsx", xlsxOpen + d + "pipe.xlsx: not a regular file\""},
      {35, d + "pipe.json", "read file: open " + d + "pipe.json: not a regular file\""},
      {35, d + "zero.json", "read file: open " + d + "zero.json: not a regular file\""},
      {37, d + "cut-meta.xlsx", xlsxOpen + d + "cut-meta.xlsx: Not a zip archive\""},
      {37, d + "damaged-meta.xlsx", "extract profile from XLSX: "},
      {37, d + "cut-meta.json", "unmarshal JSON: "},
      {37, d + "pipe.json", "read file: open " + d + "pipe.json: not a regular file\""},
      {7, d + "damaged-lifetime.csv", "row " + std::to_string(damagedRow) + ", column 12: value is not numeric\""},
      {7, d + "open-quote.csv", ""},
      {7, d + "folder.csv", "read " + d + "folder.csv: Is a directory\""},
      {7, d + "pipe.csv", "open file: " + d + "pipe.csv: not a regular file\""},
      {7, "/dev/zero", "open file: /dev/zero: not a regular file\""},
      {13, d + "damaged-conc.csv", ""},
      {13, d + "folder.csv", "read " + d + "folder.csv: Is a directory\""},
      {13, d + "pipe.csv", "open file: " + d + "pipe.csv: not a regular file\""},
  };
  for (const Case& c : cases) {
    // A pipe without a writer or an endless device must not hold the engine
    // up: without a reply the call times out.
    auto r = e.call(c.index, pathJSON(c.path));
    ASSERT_TRUE(r) << "no reply to " << c.index << " " << c.path;
    EXPECT_EQ(r->index, c.index);
    EXPECT_TRUE(r->payload.starts_with(R"({"err":")" + c.err)) << c.path << ": " << r->payload;
    EXPECT_FALSE(r->payload.starts_with(R"({"err":"")")) << c.path << " loaded";
    EXPECT_EQ(engineState(e), before) << c.path;
  }
  EXPECT_EQ(e.closeAndWait(), 0);
}

namespace {

constexpr std::size_t kBigRows = 100000;

// A lifetime export of `rows` rows for eight channels, with no more columns
// than the reader looks at.
std::string bigLifetimeCSV(std::size_t rows) {
  std::string s = "Date/Time,Index\n";
  s.reserve(rows * 150);
  uint32_t seed = 7;
  char num[32];
  for (std::size_t i = 0; i < rows; ++i) {
    s += ",";
    s += std::to_string(i + 1);
    for (int k = 0; k < 8; ++k) {
      s += k == 0 ? ",,,,,,,,,," : ",,,,,,,";  // channel k's lifetime is field 11 + 7k
      seed = seed * 1103515245u + 12345u;
      const int n = std::snprintf(num, sizeof num, "%d.%06u", 20 + k, (seed >> 8) % 1000000);
      s.append(num, static_cast<std::size_t>(n));
    }
    s += ",,,,,,,\n";  // a row that reaches past the last lifetime column
  }
  return s;
}

void loadBig(EngineProcess& e, const std::string& csv, const std::string& title) {
  set(e, 2, R"({"info":{"title":")" + title + R"("}})");
  ASSERT_TRUE(call(e, 7, pathJSON(csv)).starts_with(R"({"err":"",)"));
}

}  // namespace

TEST(KilledSave, LeavesTheOldFileOrTheNewOneWhole) {
  TempDir dir;
  const std::string csv = dir.file("big.csv");
  writeFile(csv, bigLifetimeCSV(kBigRows));
  for (const std::string name : {"exp.xlsx", "exp.json"}) {
    const std::string path = dir.file(name);
    // The old file, and how long saving takes.
    std::chrono::steady_clock::duration took{};
    {
      EngineProcess e;
      loadBig(e, csv, "old");
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_EQ(call(e, 36, pathJSON(path)), R"({"err":""})");
      took = std::chrono::steady_clock::now() - t0;
      EXPECT_EQ(e.closeAndWait(), 0);
    }
    const std::string old = readFile(path);
    int oldKept = 0, newWhole = 0, leftovers = 0;
    for (double at : {0.0, 0.1, 0.3, 0.5, 0.7, 0.85, 0.95, 1.5}) {
      EngineProcess e;
      loadBig(e, csv, "new");
      e.send(36, pathJSON(path));
      std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(took * at));
      ::kill(e.pid(), SIGKILL);
      EXPECT_EQ(e.closeAndWait(), 128 + SIGKILL);
      if (readFile(path) == old) {
        ++oldKept;
      } else {
        prof::Experiment exp;
        auto r = calc::LoadIAF(path, exp);
        ASSERT_TRUE(r) << name << " torn by a kill at " << at << " of a save: " << r.error().text;
        EXPECT_EQ(exp.Info.Title, "new");
        ASSERT_EQ(exp.OCR.Lifetime.size(), 8u);
        EXPECT_EQ(exp.OCR.Lifetime[7].size(), kBigRows);
        ++newWhole;
        writeFile(path, old);
      }
      // A killed save may leave its temporary file, never anything else.
      for (const std::string& entry : listDir(dir.path())) {
        if (entry == "big.csv" || entry == "exp.xlsx" || entry == "exp.json") continue;
        EXPECT_TRUE(entry.starts_with(".qdp-save-")) << entry;
        ++leftovers;
        fs::remove(dir.path() / entry);
      }
    }
    std::cout << name << ": a save takes "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms; of 8 kills, "
              << oldKept << " left the old file, " << newWhole << " the new one whole, " << leftovers
              << " a temporary file\n";
    EXPECT_GT(oldKept, 0) << "no kill landed before the rename; the test does not exercise a torn save";
  }
}
