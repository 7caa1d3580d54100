#pragma once
// Shared by the fuzz targets: a private scratch folder for inputs that the
// engine only takes as files, a byte source that hands out data in uneven
// pieces, and the packing of workbook inputs.

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/source.hpp"

namespace fuzz {

// Everything a target reads or writes lies in this folder, made once per
// process under $TMPDIR and removed when the process ends normally.
inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/qdp-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      std::perror("qdp fuzz: mkdtemp");
      std::abort();
    }
    static std::string keep = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(keep, ec);
    });
    return tmpl;
  }();
  return dir;
}

inline std::string ScratchPath(std::string_view name) { return ScratchDir() + "/" + std::string(name); }

// Writes the bytes as the whole content of a scratch file and returns its path.
inline std::string WriteScratchFile(std::string_view name, std::string_view data) {
  const std::string path = ScratchPath(name);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
    std::perror("qdp fuzz: write scratch file");
    std::abort();
  }
  return path;
}

// Hands out its data in pieces of varying small sizes, so that a streaming
// reader meets every way a record can straddle two reads.
class PieceSource : public io::Source {
 public:
  explicit PieceSource(std::string_view data) : data_(data) {}
  std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override {
    static constexpr std::size_t kSizes[] = {1, 7, 64, 4093, 2, 513, 31};
    std::size_t want = kSizes[step_++ % std::size(kSizes)];
    want = std::min({want, n, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, want);
    pos_ += want;
    return want;
  }
  std::size_t sizeHint() const override { return data_.size(); }

 private:
  std::string_view data_;
  std::size_t pos_ = 0, step_ = 0;
};

// A workbook input is either a zip file as it is (it starts with "PK") or a
// list of parts, each introduced by a line "==> name <==", that is packed
// into a zip here. The packed form lets the fuzzer change the XML of a part
// without breaking the checksums of the container. Returns the path of the
// workbook in the scratch folder.
inline std::string WriteWorkbookInput(std::string_view data, std::string_view name = "in.xlsx") {
  if (data.size() < 2 || data.substr(0, 2) == "PK") return WriteScratchFile(name, data);

  struct Part {
    std::string name;
    std::string_view body;
  };
  std::vector<Part> parts;
  constexpr std::string_view kOpen = "==> ", kClose = " <==\n";
  std::size_t pos = data.find(kOpen);
  while (pos != std::string_view::npos) {
    const std::size_t nameStart = pos + kOpen.size();
    const std::size_t nameEnd = data.find(kClose, nameStart);
    if (nameEnd == std::string_view::npos) break;
    const std::size_t bodyStart = nameEnd + kClose.size();
    std::size_t next = data.find(std::string("\n") + std::string(kOpen), bodyStart);
    const std::size_t bodyEnd = next == std::string_view::npos ? data.size() : next;
    parts.push_back({std::string(data.substr(nameStart, nameEnd - nameStart)), data.substr(bodyStart, bodyEnd - bodyStart)});
    pos = next == std::string_view::npos ? next : next + 1;
  }

  const std::string path = ScratchPath(name);
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) {
    std::fprintf(stderr, "qdp fuzz: zip_open %s failed (%d)\n", path.c_str(), err);
    std::abort();
  }
  for (const Part& p : parts) {
    zip_source_t* src = zip_source_buffer(za, p.body.data(), p.body.size(), 0);
    // A duplicate or unusable name is the fuzzer's doing: leave that part out.
    if (!src) continue;
    if (zip_file_add(za, p.name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) zip_source_free(src);
  }
  if (zip_close(za) != 0) {
    zip_discard(za);
    // Nothing could be written (no parts): an empty file still exercises the open.
    return WriteScratchFile(name, "");
  }
  if (parts.empty()) return WriteScratchFile(name, "");
  return path;
}

}  // namespace fuzz
