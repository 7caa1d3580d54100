// Whole sessions: the input is a stream of framed requests (two index bytes,
// a payload, a line feed) that the engine reads through its own framing and
// dispatches to every handler, one after the other on the same state.
//
// Requests that name files are rewritten before the engine sees them: the
// payload is decoded onto the request record, its path is replaced by one of
// a few files in the scratch folder (copies of the examples, or outputs of
// earlier requests of the same session), and the record is encoded again.
// A payload that does not decode is replaced by one that fails to parse,
// so no handler ever sees a path of the input. Loads pick among all scratch
// files, saves and exports only among the output names, so the copies of
// the examples stay as they are.
//
// A session is cut after kMaxFrames requests to keep each run short. Every
// reply must be framed and carry valid JSON.

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "core/engine.hpp"
#include "core/file_requests.hpp"
#include "core/meta_requests.hpp"
#include "core/ocr_requests.hpp"
#include "core/plot_export_requests.hpp"
#include "core/psr_requests.hpp"
#include "core/request_decode.hpp"
#include "fuzz_support.hpp"
#include "platform/json/encode.hpp"

namespace {

constexpr std::size_t kMaxFrames = 64;

constexpr std::array<std::string_view, 5> kExampleFiles = {
    "lifetime_export_sample.csv", "lifetime_export_sample_2.csv", "concentration_sample.csv",
    "legacy_profile.xlsx", "experiment_info.xlsx"};
// Names that saves and exports may write; "out.txt" is refused by every writer.
constexpr std::array<std::string_view, 7> kOutputFiles = {"demo.xlsx",      "demo.json", "demo-2.xlsx", "demo-3.xlsx",
                                                          "demo-meta.xlsx", "plot.xlsx", "out.txt"};
// A name that is not there and a folder.
constexpr std::array<std::string_view, 2> kOtherFiles = {"missing.csv", "folder"};

uint32_t hashOf(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

std::string mapPath(const std::string& path, bool output) {
  const std::string name = common::LastPathElement(path);
  auto known = [&](auto const& list) { return std::find(list.begin(), list.end(), name) != list.end(); };
  if (known(kOutputFiles) || (!output && (known(kExampleFiles) || known(kOtherFiles))))
    return fuzz::ScratchPath(name);
  const uint32_t h = hashOf(path);
  if (output) return fuzz::ScratchPath(kOutputFiles[h % kOutputFiles.size()]);
  const std::size_t n = kExampleFiles.size() + kOutputFiles.size() + kOtherFiles.size();
  std::size_t k = h % n;
  if (k < kExampleFiles.size()) return fuzz::ScratchPath(kExampleFiles[k]);
  k -= kExampleFiles.size();
  if (k < kOutputFiles.size()) return fuzz::ScratchPath(kOutputFiles[k]);
  return fuzz::ScratchPath(kOtherFiles[k - kOutputFiles.size()]);
}

template <class Request>
std::string withScratchPath(std::string_view payload, bool output) {
  Request req;
  if (!core::unmarshalRequest(payload, req)) return "[";
  // An empty path means "no file" to some loads; it names no file anywhere.
  if (!req.Path.empty()) req.Path = mapPath(req.Path, output);
  auto text = json::Marshal(req);
  return text ? *text : "[";
}

// The payload as the engine may see it; nullopt for requests without a path.
std::optional<std::string> rewrite(uint16_t index, std::string_view payload) {
  using namespace core;
  switch (index) {
    case 7: return withScratchPath<LoadLifetimeRequest>(payload, false);
    case 13: return withScratchPath<LoadConcentrationRequest>(payload, false);
    case 24: return withScratchPath<ExportPlotAsXLSXRequest>(payload, true);
    case 25: return withScratchPath<MetaLoadIAFRequest>(payload, false);
    case 27: return withScratchPath<MetaExportIAFRequest>(payload, true);
    case 33: return withScratchPath<LoadQVRKRequest>(payload, false);
    case 34: return withScratchPath<LoadEIFRequest>(payload, false);
    case 35: return withScratchPath<LoadIAFRequest>(payload, false);
    case 36: return withScratchPath<ExportIAFRequest>(payload, true);
    case 37: return withScratchPath<LoadMAFRequest>(payload, false);
    case 38: return withScratchPath<ExportMAFRequest>(payload, true);
    default: return std::nullopt;
  }
}

class MemorySource : public core::ByteSource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override {
    n = std::min(n, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buf);
    pos_ += n;
    return n;
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

class MemorySink : public core::ByteSink {
 public:
  std::expected<void, std::string> write(const char* buf, std::size_t n) override {
    out.append(buf, n);
    return {};
  }
  std::string out;
};

void checkReplies(std::string_view out) {
  static simdjson::dom::parser parser;
  std::size_t pos = 0;
  while (pos < out.size()) {
    const std::size_t nl = out.find('\n', pos + 2);
    if (pos + 2 > out.size() || nl == std::string_view::npos) {
      std::fprintf(stderr, "reply not framed at byte %zu\n", pos);
      std::abort();
    }
    const unsigned index = static_cast<unsigned char>(out[pos]) | static_cast<unsigned char>(out[pos + 1]) << 8;
    const std::string_view payload = out.substr(pos + 2, nl - pos - 2);
    if (index < 1 || index > 38 || parser.parse(simdjson::padded_string(payload)).error()) {
      std::fprintf(stderr, "bad reply with index %u: %.*s\n", index, static_cast<int>(payload.size()), payload.data());
      std::abort();
    }
    pos = nl + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (std::string_view name : kExampleFiles) {
    std::error_code ec;
    std::filesystem::copy_file(std::string(QDP_FUZZ_EXAMPLES_DIR) + "/" + std::string(name), fuzz::ScratchPath(name),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      std::fprintf(stderr, "session fuzz: copy %.*s: %s\n", static_cast<int>(name.size()), name.data(),
                   ec.message().c_str());
      std::abort();
    }
  }
  std::filesystem::create_directory(fuzz::ScratchPath("folder"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each session starts from the same files.
  for (std::string_view name : kOutputFiles) std::remove(fuzz::ScratchPath(name).c_str());

  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string stream;
  std::size_t pos = 0;
  for (std::size_t frames = 0; frames < kMaxFrames && pos < in.size(); ++frames) {
    if (in.size() - pos < 2) {
      stream.append(in.substr(pos));  // half an index: the framing breaks
      break;
    }
    const uint16_t index = static_cast<uint16_t>(data[pos] | data[pos + 1] << 8);
    stream.append(in.substr(pos, 2));
    pos += 2;
    const std::size_t nl = in.find('\n', pos);
    const std::string_view payload = in.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // A payload without its line feed is never dispatched; one of a file
    // request is dropped all the same.
    auto changed = nl == std::string_view::npos ? std::nullopt : rewrite(index, payload);
    if (changed)
      stream.append(*changed);
    else if (nl != std::string_view::npos || !rewrite(index, "{}"))
      stream.append(payload);
    if (nl == std::string_view::npos) break;
    stream.push_back('\n');
    pos = nl + 1;
  }

  MemorySource src(stream);
  MemorySink sink;
  core::Engine engine(src, sink);
  while (true) {
    core::ParseResult r = engine.ParseNextMsg();
    if (r.stop || r.err) break;
  }
  checkReplies(sink.out);
  return 0;
}
