/*
 * Narrows a byte range to its whole pages and hands those to madvise, ignoring the result, so a
 * refused hint leaves the buffer usable.
 */
#include "platform/mem/pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace mem {

namespace {

// The whole pages inside [p, p + bytes), or an empty range.
bool innerPages(void* p, std::size_t bytes, uintptr_t& begin, uintptr_t& end) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Start rounds up and end down, keeping neighbours' pages out: with 4096-byte pages, 5000 plus
  // 10000 bytes gives 8192 to 12288.
  begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
  return end > begin;
}

}  // namespace

void PreferHugePages(void* p, std::size_t bytes) {
  uintptr_t begin = 0, end = 0;
  if (bytes >= kLargeBuffer && innerPages(p, bytes, begin, end))
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void MapForWriting(void* p, std::size_t bytes) {
  uintptr_t begin = 0, end = 0;
  if (innerPages(p, bytes, begin, end)) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

}  // namespace mem
