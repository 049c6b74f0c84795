// An allocator for storage that a reader's threads fill and free while the file is read: large
// blocks are pages of their own, given back to the system when freed.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <cstddef>
#include <cstdlib>
#include <new>

namespace CaptureReaders {

// Storage that a reader holds only while it reads, filled on threads of its own: allocations
// of MAPPED_BYTES and more are pages mapped for them alone and given back to the system when
// freed, rather than memory that the threads' malloc arenas keep, which the rest of the program
// (the export, on the main thread) would not reuse.
template <typename T>
struct ReturnedPagesAllocator {
  using value_type = T;
  static constexpr std::size_t MAPPED_BYTES = std::size_t{64} << 10;

  ReturnedPagesAllocator() = default;
  template <typename U>
  ReturnedPagesAllocator(const ReturnedPagesAllocator<U>&) {}

  T* allocate(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    void* memory = nullptr;
    if (bytes >= MAPPED_BYTES) {
#if defined(_WIN32)
      memory = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
      memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (memory == MAP_FAILED) memory = nullptr;
#endif
    } else {
      memory = std::malloc(bytes);
    }
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    if (bytes >= MAPPED_BYTES) {
#if defined(_WIN32)
      ::VirtualFree(memory, 0, MEM_RELEASE);
#else
      ::munmap(memory, bytes);
#endif
    } else {
      std::free(memory);
    }
  }

  template <typename U>
  bool operator==(const ReturnedPagesAllocator<U>&) const {
    return true;
  }
};

}  // namespace CaptureReaders
