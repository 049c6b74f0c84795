// The check of a VCD file's time stamps against the grid of its first changes: a scan for '#'
// tokens, far cheaper than the parse that follows, over stretches of the file on threads of
// their own.
#include "vcd_time_grid.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <thread>
#include <vector>

#include "file_descriptor.h"

namespace CaptureReaders {

namespace {

// A time of more digits than this may not fit in 64 bits: the grid is not trusted for it.
constexpr std::ptrdiff_t MAX_TIME_DIGITS = 19;
// One read of a stretch; past it, enough bytes to end any time that begins inside it.
constexpr std::size_t SCAN_READ_BYTES = std::size_t{1} << 20;
constexpr std::size_t LOOKAHEAD_BYTES = 32;
// A stretch smaller than this is not worth a thread of its own.
constexpr U64 MIN_STRETCH_BYTES = U64{1} << 20;

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Reads up to `size` bytes at `offset`; the count (short only at the file's end), or -1.
long long ReadAt(int fd, U64 offset, char* data, std::size_t size) {
  // A 32-bit off_t (Windows' C runtime) cannot seek past 2 GB: such a file is read whole.
  if (offset > static_cast<U64>(std::numeric_limits<off_t>::max())) return -1;
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return -1;
  std::size_t filled = 0;
  while (filled < size) {
    const auto count = ::read(fd, data + filled, static_cast<unsigned>(size - filled));
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    filled += static_cast<std::size_t>(count);
  }
  return static_cast<long long>(filled);
}

// The grid check of the '#' tokens that begin in [begin, end) of the file; false also when the
// file cannot be read (the whole read then says why) or `off_grid` is set by another stretch.
bool StretchOnGrid(const std::string& path, U64 begin, U64 end, U64 first_time, U64 divisor,
                   const std::atomic<bool>& off_grid) {
  const FileDescriptor file(::open(path.c_str(), READ_FLAGS));
  if (file.Get() < 0) return false;
  std::vector<char> buffer(1 + SCAN_READ_BYTES + LOOKAHEAD_BYTES);
  for (U64 at_offset = begin; at_offset < end; at_offset += SCAN_READ_BYTES) {
    if (off_grid.load(std::memory_order_relaxed)) return false;
    // The byte before the stretch tells whether a '#' at its start begins a token.
    const U64 from = at_offset == 0 ? 0 : at_offset - 1;
    const long long count = ReadAt(file.Get(), from, buffer.data(), buffer.size());
    if (count < 0) return false;
    const char* const data = buffer.data();
    const char* const data_end = data + count;
    const std::size_t own =
        static_cast<std::size_t>(std::min<U64>(SCAN_READ_BYTES, end - at_offset));
    const char* const scan_end =
        std::min(data_end, data + static_cast<std::size_t>(at_offset - from) + own);
    const bool at_file_end = static_cast<std::size_t>(count) < buffer.size();
    for (const char* at = data + (at_offset - from); at < scan_end;) {
      const void* found = std::memchr(at, '#', static_cast<std::size_t>(scan_end - at));
      if (found == nullptr) break;
      const char* hash = static_cast<const char*>(found);
      at = hash + 1;
      if (hash != data && !IsBlank(hash[-1])) continue;
      U64 time = 0;
      const char* digit = hash + 1;
      for (; digit < data_end && static_cast<unsigned>(*digit - '0') <= 9; ++digit) {
        time = time * 10 + static_cast<unsigned>(*digit - '0');
      }
      if (digit == hash + 1) continue;
      if (digit == data_end) {
        if (!at_file_end) return false;  // longer than any time that fits
      } else if (!IsBlank(*digit)) {
        continue;
      }
      if (digit - (hash + 1) > MAX_TIME_DIGITS || time < first_time) return false;
      const U64 since_first = time - first_time;
      // Nearly every step of a capture fits 32 bits, whose division is the cheaper.
      const bool on_grid = since_first <= UINT32_MAX && divisor <= UINT32_MAX
                               ? static_cast<U32>(since_first) % static_cast<U32>(divisor) == 0
                               : since_first % divisor == 0;
      if (!on_grid) return false;
    }
  }
  return true;
}

}  // namespace

bool TimesFallOnGrid(const std::string& path, U64 first_time, U64 divisor, unsigned threads) {
  if (divisor == 0) return false;
  struct stat status;
  {
    const FileDescriptor file(OpenForReading(path));
    if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  }
  const auto size = static_cast<U64>(status.st_size);
  const U64 stretches = std::clamp<U64>(size / MIN_STRETCH_BYTES, 1, std::max(threads, 1u));
  const U64 stretch_bytes = (size + stretches - 1) / stretches;
  std::atomic<bool> off_grid{false};
  {
    std::vector<std::jthread> scanners;
    for (U64 i = 0; i < stretches; ++i) {
      const U64 begin = i * stretch_bytes;
      const U64 end = std::min(size, begin + stretch_bytes);
      scanners.emplace_back([&, begin, end] {
        bool on_grid = false;
        try {
          on_grid = StretchOnGrid(path, begin, end, first_time, divisor, off_grid);
        } catch (const std::exception&) {
          on_grid = false;  // out of memory for the buffer: the whole read instead
        }
        if (!on_grid) off_grid.store(true, std::memory_order_relaxed);
      });
    }
  }
  return !off_grid.load();
}

}  // namespace CaptureReaders
