// Times the plot requests end to end inside one engine: decode of request
// 20, validation of the stored settings, the render and the encoding of the
// reply, as the front end meets them.
//
//   plot_bench SESSION REPEATS ID... [--dump DIR]
//
// SESSION holds the set-up requests, one per line ("index payload"); every
// reply must carry an empty "err". Then each plot id is requested REPEATS
// times, interleaved (request 23 for the combined ids 16 to 19, else 20), and its median and 99th percentile are printed as
// "id median_us p99_us reply_bytes". With --dump the analysis arrays and one
// reply per id are written to DIR for an independent check.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/engine.hpp"
#include "platform/json/encode.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The requests of one exchange: appended before each message is handled.
class QueueSource : public core::ByteSource {
 public:
  void push(uint16_t index, std::string_view payload) {
    data_.push_back(static_cast<char>(index & 0xff));
    data_.push_back(static_cast<char>(index >> 8));
    data_.append(payload);
    data_.push_back('\n');
  }
  std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override {
    const std::size_t take = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, take);
    pos_ += take;
    if (pos_ == data_.size()) data_.clear(), pos_ = 0;
    return take;
  }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

class StringSink : public core::ByteSink {
 public:
  std::expected<void, std::string> write(const char* buf, std::size_t n) override {
    data.append(buf, n);
    return {};
  }
  std::string data;
};

struct Bench {
  QueueSource in;
  StringSink out;
  std::unique_ptr<core::Engine> engine = core::NewEngine(in, out);

  // One request; the reply text without its index and line feed.
  std::string exchange(uint16_t index, std::string_view payload) {
    out.data.clear();
    in.push(index, payload);
    auto r = engine->ParseNextMsg();
    if (r.err) {
      std::fprintf(stderr, "engine stopped: %s\n", r.err->text.c_str());
      std::exit(1);
    }
    if (out.data.size() < 3) return "";
    return out.data.substr(2, out.data.size() - 3);
  }
};

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

template <class T>
void dumpJSON(const std::string& path, const T& value) {
  auto text = json::Marshal(value);
  std::ofstream(path, std::ios::binary) << (text ? *text : "null");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: plot_bench SESSION REPEATS ID... [--dump DIR]\n");
    return 2;
  }
  const int repeats = std::atoi(argv[2]);
  std::vector<int> ids;
  std::string dumpDir;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc)
      dumpDir = argv[++i];
    else
      ids.push_back(std::atoi(argv[i]));
  }

  Bench b;
  std::ifstream session(argv[1]);
  for (std::string line; std::getline(session, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto sp = line.find(' ');
    const auto index = static_cast<uint16_t>(std::stoi(line.substr(0, sp)));
    const std::string reply = b.exchange(index, sp == std::string::npos ? "{}" : line.substr(sp + 1));
    if (!reply.empty() && reply.find("\"err\":\"\"") == std::string::npos) {
      std::fprintf(stderr, "set-up request %d failed: %.300s\n", index, reply.c_str());
      return 1;
    }
  }

  auto indexOf = [](int id) -> uint16_t { return id >= 16 && id <= 19 ? 23 : 20; };
  std::map<int, std::vector<double>> micros;
  std::map<int, std::size_t> bytes;
  for (int id : ids) {
    const std::string reply = b.exchange(indexOf(id), "{\"id\":" + std::to_string(id) + "}");
    if (reply.find("\"err\":\"\"") == std::string::npos) {
      std::fprintf(stderr, "plot %d failed: %.300s\n", id, reply.c_str());
      return 1;
    }
    bytes[id] = reply.size();
    if (!dumpDir.empty()) std::ofstream(dumpDir + "/render_" + std::to_string(id) + ".json", std::ios::binary) << reply;
  }
  for (int r = 0; r < repeats; ++r)
    for (int id : ids) {
      const std::string payload = "{\"id\":" + std::to_string(id) + "}";
      const auto t0 = Clock::now();
      b.exchange(indexOf(id), payload);
      const auto t1 = Clock::now();
      micros[id].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
  for (int id : ids)
    std::printf("%d %.1f %.1f %zu\n", id, percentile(micros[id], 0.5), percentile(micros[id], 0.99), bytes[id]);

  if (!dumpDir.empty()) {
    const auto& e = b.engine->ir.Exp;
    dumpJSON(dumpDir + "/lifetime.json", e.OCR.Lifetime);
    dumpJSON(dumpDir + "/delta_lifetime.json", e.OCR.DeltaLifetime);
    dumpJSON(dumpDir + "/o2.json", e.OCR.O2);
    dumpJSON(dumpDir + "/ocr.json", e.OCR.OCR);
    dumpJSON(dumpDir + "/conc.json", e.PSR.Conc);
    dumpJSON(dumpDir + "/psr.json", e.PSR.PSR);
    dumpJSON(dumpDir + "/conc_times.json", e.PSR.ConcTimes);
  }
  return 0;
}
