// Raw memory for the chunks of the segmented storage, from the platform: large chunks on huge
// page boundaries (offered to the kernel as huge pages where it takes them), small ones from the
// heap. Nothing touches a chunk's pages before its writer does.
#pragma once

#include <cstddef>

// Bytes from which a chunk gets pages of its own rather than heap memory.
constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

// A chunk of `bytes`, or nullptr when the platform has no memory for it. The writer's thread.
void* AllocateChunkMemory(std::size_t bytes);
// Gives back a chunk that AllocateChunkMemory returned for the same `bytes` (nullptr: nothing).
void ReleaseChunkMemory(void* chunk, std::size_t bytes);
