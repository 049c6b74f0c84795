// Huge-page memory for a host's own large arrays (the capture readers' edge times), placed as
// the SDK places its capture and result stores.
#pragma once

#include <cstddef>

#include "host/export_macros.h"

namespace HostMemory {

// `bytes` of untouched memory, to be given back with ReleaseHugePages with the same `bytes`: from
// a huge page up, on huge-page boundaries and offered to the kernel as huge pages. Throws
// std::bad_alloc. Any thread.
KORVEL_HOST_API void* AllocateOnHugePages(std::size_t bytes);
KORVEL_HOST_API void ReleaseHugePages(void* memory, std::size_t bytes);

}  // namespace HostMemory

// A standard allocator over HostMemory::AllocateOnHugePages, for vectors that grow large.
template <typename T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(std::size_t count) {
    return static_cast<T*>(HostMemory::AllocateOnHugePages(count * sizeof(T)));
  }
  void deallocate(T* memory, std::size_t count) {
    HostMemory::ReleaseHugePages(memory, count * sizeof(T));
  }

  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }
};
