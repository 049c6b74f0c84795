// What every fuzz target shares: a reader of the fuzzer's bytes, the check that aborts with a
// clear message when an invariant fails, and a scratch file per process.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sdk/types.h"

namespace KorvelFuzz {

// An invariant that failed is a finding: the message says which, the abort makes libFuzzer keep
// the input.
inline void Require(bool holds, const std::string& what) {
  if (!holds) {
    std::fprintf(stderr, "\nkorvel fuzz: invariant violated: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
  }
}

// Takes values from the front of the input; past its end every value reads 0.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

  bool Empty() const { return position >= size; }
  std::size_t Remaining() const { return size - position; }

  U8 Byte() { return position < size ? data[position++] : 0; }

  // The next `count` bytes, least significant first.
  U64 Bytes(unsigned count) {
    U64 value = 0;
    for (unsigned i = 0; i < count; ++i) value |= U64{Byte()} << (8 * i);
    return value;
  }

  U32 Word32() { return static_cast<U32>(Bytes(4)); }
  U64 Word64() { return Bytes(8); }

  // One of `count` choices.
  U32 Choice(U32 count) { return Byte() % count; }

 private:
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position = 0;
};

// A file of this process for inputs and exports, in the system's temporary directory.
inline std::string ScratchPath(const std::string& name) {
  static const std::filesystem::path directory = std::filesystem::temp_directory_path();
  return (directory / ("korvel-fuzz-" + std::to_string(getpid()) + "-" + name)).string();
}

}  // namespace KorvelFuzz
