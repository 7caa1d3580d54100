#pragma once
// Hints for the pages of large buffers that are filled once, front to back
// (inflated workbook parts, whole texts, long number lists).
//
// On the virtual machines the engine runs on, every page fault is a trip
// through the hypervisor and costs more than filling the page: a 100 MiB
// buffer faulted 4 KiB at a time spends most of its fill time there. Both
// hints are best effort; a kernel that refuses them just faults as usual.

#include <cstddef>

namespace mem {

// Buffers from this size on are worth a hint.
inline constexpr std::size_t kLargeBuffer = std::size_t{4} << 20;

// Asks for huge pages under [p, p + bytes): one fault maps 2 MiB.
void PreferHugePages(void* p, std::size_t bytes);

// Maps [p, p + bytes) for writing now, in one call instead of a fault per page.
void MapForWriting(void* p, std::size_t bytes);

}  // namespace mem
