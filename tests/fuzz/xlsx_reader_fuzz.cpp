// The workbook reader: open, list the sheets, read every sheet by rows and
// by columns. The limits are lowered so that an input that inflates or pads
// far beyond its size is refused early; what is left must stay bounded.

#include "fuzz_support.hpp"
#include "platform/xlsx/xlsx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteWorkbookInput(std::string_view(reinterpret_cast<const char*>(data), size));
  xlsx::ReadLimits limits;
  limits.maxEntryBytes = uint64_t{16} << 20;
  auto book = xlsx::Reader::Open(path, limits);
  if (!book) return 0;
  for (const std::string& name : book->SheetNames()) {
    (void)book->SheetIndex(name);
    (void)book->GetRows(name);
    (void)book->GetCols(name);
  }
  (void)book->GetRows("no such sheet");
  return 0;
}
