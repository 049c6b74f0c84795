// Memory for large arrays of plain data on huge-page boundaries: with 4 KiB pages, a capture of
// millions of edges and frames spends a large part of its time in page faults.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace HugePages {

inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

// `bytes` of memory that nothing has touched yet, to be freed with std::free. A block of a huge
// page or more starts on a huge-page boundary, is rounded up to whole huge pages and is offered
// to the kernel as huge pages; a smaller one comes from malloc. Throws std::bad_alloc.
inline void* Allocate(std::size_t bytes) {
  void* memory = nullptr;
  if (bytes >= HUGE_PAGE_BYTES) {
    const std::size_t rounded = (bytes + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
    memory = std::aligned_alloc(HUGE_PAGE_BYTES, rounded);
#ifdef MADV_HUGEPAGE
    if (memory != nullptr) ::madvise(memory, rounded, MADV_HUGEPAGE);
#endif
  } else {
    memory = std::malloc(bytes);
  }
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace HugePages
