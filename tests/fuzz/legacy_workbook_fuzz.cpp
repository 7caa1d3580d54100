// The two legacy workbook formats: profile workbooks of the earlier software
// generation and experiment-information workbooks. Both loaders see every
// input; each refuses the other's files with an error.

#include "fuzz_support.hpp"
#include "oldformats/eif/read_ief.hpp"
#include "oldformats/qvrk/read_qvrk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteWorkbookInput(std::string_view(reinterpret_cast<const char*>(data), size));
  prof::Profile a;
  (void)qvrk::LoadProfileFromQVRK(a, path);
  prof::Profile b;
  (void)eif::LoadProfileFromEIF(b, path);
  return 0;
}
