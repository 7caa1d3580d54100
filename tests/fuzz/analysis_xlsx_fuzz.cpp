// Individual and meta analysis files in their workbook form (the envelope in
// the "Profile" sheet), through the loads the engine's requests use.

#include "calc/analysis_file.hpp"
#include "calc/meta_files.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteWorkbookInput(std::string_view(reinterpret_cast<const char*>(data), size));
  prof::Experiment exp;
  (void)calc::LoadIAF(path, exp);
  prof::MetaAnalysis meta;
  (void)calc::LoadMetaAnalysisFromFile(path, meta);
  prof::MetaInfo info;
  (void)calc::MetaLoadIAFFromFile(info, path);
  return 0;
}
