// The SDK's chunk memory (huge pages for large blocks), offered to the host's own code, which does
// not see the SDK's internals.
#include "host/huge_pages.h"

#include <new>

#include "sdk_internal/page_mapping.h"

namespace HostMemory {

void* AllocateOnHugePages(std::size_t bytes) {
  void* memory = AllocateChunkMemory(bytes);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void ReleaseHugePages(void* memory, std::size_t bytes) { ReleaseChunkMemory(memory, bytes); }

}  // namespace HostMemory
