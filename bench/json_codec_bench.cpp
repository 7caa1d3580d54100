// Encodes and decodes a profile whose lifetime data holds 8 channels of
// 100,000 values, reporting throughput and peak memory. Each direction runs in
// its own process so that the peak memory belongs to it alone:
//
//   json_codec_bench gen <file> [digits]   write the document
//   json_codec_bench encode <file> <reps>  decode once, then time encoding
//   json_codec_bench decode <file> <reps>  time decoding the file's text
//
// bench/run_json_bench.sh runs it side by side with the Python reference.

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "platform/json/decode.hpp"
#include "platform/json/encode.hpp"
#include "prof/profile.hpp"

namespace {

long peakRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

prof::Profile makeProfile(int digits) {
  prof::Profile p;
  p.Exp.Info.Title = "benchmark";
  p.Exp.Info.Channels = std::vector<prof::Channel>(8, prof::Channel{"0.1", "100_islets", "1"});
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> noise(-0.05, 0.05);
  const double scale = std::pow(10.0, digits);
  std::vector<json::List<double>> channels;
  for (int ch = 0; ch < 8; ++ch) {
    json::List<double> v;
    v.reserve(100000);
    double level = 20 + ch;
    for (int i = 0; i < 100000; ++i) {
      level += noise(rng) * 0.1;
      const double x = level + noise(rng);
      v.push_back(digits > 0 ? std::round(x * scale) / scale : x);
    }
    channels.push_back(std::move(v));
  }
  p.Exp.OCR.Lifetime = std::move(channels);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: json_codec_bench gen|encode|decode <file> [reps|digits]\n";
    return 2;
  }
  const std::string mode = argv[1], path = argv[2];
  if (mode == "gen") {
    const int digits = argc > 3 ? std::atoi(argv[3]) : 4;
    auto text = json::Marshal(makeProfile(digits));
    std::ofstream(path, std::ios::binary) << *text;
    std::cout << "wrote " << text->size() << " bytes\n";
    return 0;
  }
  const int reps = argc > 3 ? std::atoi(argv[3]) : 10;
  const std::string text = readFile(path);
  const double mb = static_cast<double>(text.size()) / 1e6;
  using clock = std::chrono::steady_clock;
  double best = 1e300;
  if (mode == "encode") {
    prof::Profile p;
    if (auto r = json::Unmarshal(text, p); !r) {
      std::cerr << r.error() << "\n";
      return 1;
    }
    for (int i = 0; i < reps; ++i) {
      json::Buffer out;  // a fresh buffer each time, as a reply gets
      auto t0 = clock::now();
      auto r = json::MarshalInto(out, p);
      auto t1 = clock::now();
      if (!r || out.size() != text.size()) {
        std::cerr << "encoding differs from the input\n";
        return 1;
      }
      best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
  } else {
    for (int i = 0; i < reps; ++i) {
      prof::Profile p;  // a fresh record each time, as a load does
      auto t0 = clock::now();
      auto r = json::Unmarshal(text, p);
      auto t1 = clock::now();
      if (!r) {
        std::cerr << r.error() << "\n";
        return 1;
      }
      best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
  }
  std::printf("qdp-engine %-6s %8.1f MB  best %8.2f ms  %8.1f MB/s  peak RSS %7.1f MiB\n", mode.c_str(), mb,
              best * 1e3, mb / best, static_cast<double>(peakRssKiB()) / 1024);
  return 0;
}
