// The check of a VCD file's time stamps against the grid of its first changes: a scan for '#'
// tokens, far cheaper than the parse that follows.
#include "vcd_time_grid.h"

#include <cstring>
#include <string_view>

#include "file_descriptor.h"
#include "line_reader.h"

namespace CaptureReaders {

namespace {

// A time of more digits than this may not fit in 64 bits: the grid is not trusted for it.
constexpr int MAX_TIME_DIGITS = 19;

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

bool TimesFallOnGrid(const std::string& path, U64 first_time, U64 divisor,
                     std::size_t chunk_bytes) {
  if (divisor == 0) return false;
  const FileDescriptor file(OpenForReading(path));
  LineChunkReader reader(file.Get(), path, nullptr, chunk_bytes);
  // Each run ends in '\n' and begins a line, so a token never crosses from one run to the next.
  for (std::string_view lines = reader.Next(); !lines.empty(); lines = reader.Next()) {
    const char* const begin = lines.data();
    const char* const end = begin + lines.size();
    for (const char* at = begin; at < end;) {
      const void* found = std::memchr(at, '#', static_cast<std::size_t>(end - at));
      if (found == nullptr) break;
      const char* hash = static_cast<const char*>(found);
      at = hash + 1;
      if (hash != begin && !IsBlank(hash[-1])) continue;
      U64 time = 0;
      int digits = 0;
      for (; at < end && static_cast<unsigned>(*at - '0') <= 9; ++at, ++digits) {
        if (digits == MAX_TIME_DIGITS) return false;
        time = time * 10 + static_cast<unsigned>(*at - '0');
      }
      if (digits == 0 || (at < end && !IsBlank(*at))) continue;
      if (time < first_time || (time - first_time) % divisor != 0) return false;
    }
  }
  return true;
}

}  // namespace CaptureReaders
