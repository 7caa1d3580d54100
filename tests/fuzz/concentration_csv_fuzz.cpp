// The concentration file reader on arbitrary bytes, read whole and in uneven
// pieces (both must agree), then both ways of handling missing values on
// what it read.

#include <cstdio>
#include <cstdlib>

#include "calc/load_concentration.hpp"
#include "fuzz_support.hpp"
#include "platform/json/encode.hpp"

namespace {

std::string summary(const common::Result<calc::ConcentrationFile>& r) {
  if (!r) return "error: " + r.error().text;
  auto times = json::Marshal(r->Times);
  auto channels = json::Marshal(r->Channels);
  if (!times || !channels) return "unencodable";
  return *times + " " + *channels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  io::StringSource whole(input);
  auto file = calc::ReadConcentrationCSV(whole);
  fuzz::PieceSource pieces(input);
  const std::string a = summary(file);
  const std::string b = summary(calc::ReadConcentrationCSV(pieces));
  if (a != b) {
    std::fprintf(stderr, "whole read:  %s\npiecewise:   %s\n", a.c_str(), b.c_str());
    std::abort();
  }
  if (!file) return 0;

  const std::vector<int64_t> times(file->Times.begin(), file->Times.end());
  const calc::OptionalChannels conc(file->Channels.begin(), file->Channels.end());
  (void)calc::removeRowWithMissingDataInConc(times, conc);
  (void)calc::interpolateUsingSlopeMissingDataInConc(times, conc);
  return 0;
}
