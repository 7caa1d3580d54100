// The lifetime export reader on arbitrary bytes. The input is read twice,
// once whole and once in uneven pieces: a streaming reader must give the
// same channels or the same error either way.

#include <cstdio>
#include <cstdlib>

#include "calc/load_lifetime.hpp"
#include "fuzz_support.hpp"
#include "platform/json/encode.hpp"

namespace {

std::string summary(const common::Result<calc::LifetimeChannels>& r) {
  if (!r) return "error: " + r.error().text;
  auto text = json::Marshal(*r);
  // Values are parsed as finite numbers only, so the encoding cannot fail.
  if (!text) {
    std::fprintf(stderr, "lifetime channels do not encode: %s\n", text.error().c_str());
    std::abort();
  }
  return *text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  io::StringSource whole(input);
  const std::string a = summary(calc::ReadLifetimeCSV(whole));
  fuzz::PieceSource pieces(input);
  const std::string b = summary(calc::ReadLifetimeCSV(pieces));
  if (a != b) {
    std::fprintf(stderr, "whole read:  %s\npiecewise:   %s\n", a.c_str(), b.c_str());
    std::abort();
  }
  return 0;
}
