// Chunked reading of whole lines from a file or a pipe.
#include "line_reader.h"

#if !defined(_WIN32)
#include <poll.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "read_errors.h"

namespace CaptureReaders {

namespace {

// The last newline of `bytes`, or null: memrchr where the C library has it (glibc), a backward
// scan elsewhere.
const void* LastNewline(const char* bytes, std::size_t count) {
#if defined(__GLIBC__)
  return ::memrchr(bytes, '\n', count);
#else
  for (std::size_t i = count; i > 0; --i) {
    if (bytes[i - 1] == '\n') return bytes + i - 1;
  }
  return nullptr;
#endif
}

}  // namespace

LineChunkReader::LineChunkReader(int fd, std::string file_name, ReadProgress* progress,
                                 std::size_t chunk_bytes)
    : fd(fd), file_name(std::move(file_name)), progress(progress), buffer(chunk_bytes + 1) {
  struct stat status {};
  if (progress != nullptr && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    progress->total.store(static_cast<U64>(status.st_size), std::memory_order_relaxed);
  }
}

bool LineChunkReader::ReadMore() {
  if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
#if !defined(_WIN32)
  // Windows has no poll of a pipe's descriptor: there a read waits until bytes come (its build
  // reads files, which never wait).
  if (stop.stop_possible()) {
    // Waits in short steps so that the owner can end a read of a quiet pipe.
    for (;;) {
      if (stop.stop_requested()) return false;
      pollfd wanted{fd, POLLIN, 0};
      const int ready = ::poll(&wanted, 1, 100);
      if (ready > 0 || (ready < 0 && errno != EINTR)) break;
    }
  }
#endif
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (count > 0) {
      filled += static_cast<std::size_t>(count);
      saw_any_byte = true;
      if (progress != nullptr)
        progress->done.fetch_add(static_cast<U64>(count), std::memory_order_relaxed);
      return true;
    }
    if (count == 0) return false;
    if (errno != EINTR) ThrowForFile(file_name, std::string("read error: ") + std::strerror(errno));
  }
}

std::string_view LineChunkReader::Next() {
  std::string_view lines = NextLines();
  // Editors on Windows start a UTF-8 text with a byte-order mark; it is no part of the capture.
  if (!past_first_run) {
    past_first_run = true;
    if (lines.substr(0, UTF8_BYTE_ORDER_MARK.size()) == UTF8_BYTE_ORDER_MARK) {
      lines.remove_prefix(UTF8_BYTE_ORDER_MARK.size());
      if (lines.empty()) lines = NextLines();
    }
  }
  return lines;
}

std::string_view LineChunkReader::NextLines() {
  if (rest_begin > 0) {
    std::memmove(buffer.data(), buffer.data() + rest_begin, filled - rest_begin);
    filled -= rest_begin;
    returned_bytes += rest_begin;
    rest_begin = 0;
  }
  // The bytes left over from the last call are a partial line: no newline in them.
  std::size_t scanned = filled;
  for (;;) {
    if (!at_end && ReadMore()) {
      const void* newline = LastNewline(buffer.data() + scanned, filled - scanned);
      scanned = filled;
      if (newline != nullptr) {
        rest_begin =
            static_cast<std::size_t>(static_cast<const char*>(newline) - buffer.data()) + 1;
        return {buffer.data(), rest_begin};
      }
      if (filled > MAX_LINE_BYTES) {
        ThrowForFile(file_name, "byte offset " + std::to_string(returned_bytes) +
                                    ": a line longer than " + SizeText(MAX_LINE_BYTES) +
                                    ", more than any capture's");
      }
      continue;
    }
    at_end = true;
    if (filled == 0) return {};
    if (filled == buffer.size()) buffer.resize(buffer.size() + 1);
    buffer[filled++] = '\n';
    ended_inside_a_line = true;
    rest_begin = filled;
    return {buffer.data(), filled};
  }
}

}  // namespace CaptureReaders
