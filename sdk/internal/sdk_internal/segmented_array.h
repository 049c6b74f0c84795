// Append-only storage in chunks of doubling size: growing never moves an element, so readers on
// other threads keep reading what was published while the single writer appends.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "sdk_internal/page_mapping.h"

// Chunk k holds 2^(k + FIRST_CHUNK_BITS) elements and starts at element
// 2^(k + FIRST_CHUNK_BITS) - 2^FIRST_CHUNK_BITS. The writer publishes a count of its own with a
// release store; a reader that acquired that count may read every element below it.
template <typename T, unsigned FIRST_CHUNK_BITS>
class SegmentedArray {
 public:
  static constexpr unsigned MAX_CHUNKS = 64 - FIRST_CHUNK_BITS;
  static constexpr std::uint64_t FIRST_CHUNK_SIZE = std::uint64_t{1} << FIRST_CHUNK_BITS;

  struct Location {
    unsigned chunk;
    std::uint64_t offset;
  };

  SegmentedArray() = default;
  ~SegmentedArray() {
    for (unsigned k = 0; k < MAX_CHUNKS; ++k)
      ReleaseChunkMemory(chunks[k].load(std::memory_order_relaxed), ChunkSize(k) * sizeof(T));
  }
  SegmentedArray(const SegmentedArray&) = delete;
  SegmentedArray& operator=(const SegmentedArray&) = delete;

  static Location Locate(std::uint64_t index) {
    const std::uint64_t biased = index + FIRST_CHUNK_SIZE;
    const unsigned top = 63 - static_cast<unsigned>(std::countl_zero(biased));
    return {top - FIRST_CHUNK_BITS, biased - (std::uint64_t{1} << top)};
  }
  static std::uint64_t ChunkBegin(unsigned chunk) {
    return (std::uint64_t{1} << (chunk + FIRST_CHUNK_BITS)) - FIRST_CHUNK_SIZE;
  }
  static std::uint64_t ChunkSize(unsigned chunk) {
    return std::uint64_t{1} << (chunk + FIRST_CHUNK_BITS);
  }

  // Writer only: the slot of `index`, allocating its chunk on first use.
  T& Slot(std::uint64_t index) {
    const Location at = Locate(index);
    T* chunk = chunks[at.chunk].load(std::memory_order_relaxed);
    if (chunk == nullptr) chunk = Allocate(at.chunk);
    return chunk[at.offset];
  }
  // Writer only: allocates every chunk that elements below `end` need.
  void Reserve(std::uint64_t end) {
    if (end == 0) return;
    const unsigned last = Locate(end - 1).chunk;
    for (unsigned k = 0; k <= last; ++k) {
      if (chunks[k].load(std::memory_order_relaxed) == nullptr) Allocate(k);
    }
  }

  // Any thread, below a published count.
  const T& Get(std::uint64_t index) const {
    const Location at = Locate(index);
    return chunks[at.chunk].load(std::memory_order_acquire)[at.offset];
  }
  const T* ChunkData(unsigned chunk) const { return chunks[chunk].load(std::memory_order_acquire); }

 private:
  // Elements are plain data that the writer assigns before anyone reads them, so a chunk is raw
  // memory: nothing touches its pages before the writer reaches them. Large chunks sit on huge
  // pages.
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  T* Allocate(unsigned k) {
    const std::size_t bytes = ChunkSize(k) * sizeof(T);
    void* memory = AllocateChunkMemory(bytes);
    if (memory == nullptr) throw std::bad_alloc();
    T* chunk = static_cast<T*>(memory);
    chunks[k].store(chunk, std::memory_order_release);
    return chunk;
  }

  std::atomic<T*> chunks[MAX_CHUNKS]{};
};
