// The platform's side of the segmented storage's chunks: aligned heap memory with a huge-page
// hint on POSIX systems, pages reserved and committed with VirtualAlloc on Windows.
#include "sdk_internal/page_mapping.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

void* AllocateChunkMemory(std::size_t bytes) {
  if (bytes < HUGE_PAGE_BYTES) return std::malloc(bytes);
#if defined(_WIN32)
  // Committed pages are zero pages until first written, as a mapping's are.
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
  const std::size_t rounded = (bytes + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
  void* memory = std::aligned_alloc(HUGE_PAGE_BYTES, rounded);
#ifdef MADV_HUGEPAGE
  if (memory != nullptr) ::madvise(memory, rounded, MADV_HUGEPAGE);
#endif
  return memory;
#endif
}

void ReleaseChunkMemory(void* chunk, std::size_t bytes) {
  if (chunk == nullptr) return;
#if defined(_WIN32)
  if (bytes >= HUGE_PAGE_BYTES) {
    ::VirtualFree(chunk, 0, MEM_RELEASE);
    return;
  }
#else
  (void)bytes;
#endif
  std::free(chunk);
}
