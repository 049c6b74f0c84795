// Reading a capture's text in large chunks of whole lines, so that a parser never sees a token
// cut in two.
#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "readers/capture_source.h"
#include "sdk/types.h"

namespace CaptureReaders {

// What a text file may start with that is not its text.
inline constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Reads a file descriptor in large chunks and returns them as runs of whole lines, so that a
// parser never sees a token cut in two. A last line without its newline gets one; a line longer
// than MAX_LINE_BYTES is refused (CaptureFileError). Used by one thread at a time.
class LineChunkReader {
 public:
  static constexpr std::size_t CHUNK_BYTES = std::size_t{1} << 20;

  // `progress` (may be null) counts the bytes read, against the size of a regular file.
  // `chunk_bytes` is how much one read asks for (a line longer than that is read whole).
  explicit LineChunkReader(int fd, std::string file_name, ReadProgress* progress = nullptr,
                           std::size_t chunk_bytes = CHUNK_BYTES);
  // From now on a stop request (from any thread) ends a blocking read of a pipe early, as the
  // end of the input would.
  void SetStopToken(std::stop_token token) { stop = std::move(token); }
  // The next run of lines, each ending in '\n'; empty at the end of the input (or on stop).
  std::string_view Next();
  bool SawAnyByte() const { return saw_any_byte; }
  // The input ended inside a line: the last run returned ends in the newline added to it.
  bool EndedInsideALine() const { return ended_inside_a_line; }

 private:
  // Reads more bytes behind `filled`; false at the end of the input.
  bool ReadMore();
  std::string_view NextLines();

  int fd;
  std::string file_name;
  std::stop_token stop;
  ReadProgress* progress;
  std::vector<char> buffer;
  std::size_t rest_begin = 0;  // bytes after the last whole line returned
  std::size_t filled = 0;
  U64 returned_bytes = 0;  // bytes before `buffer`'s start, for the offset of an overlong line
  bool at_end = false;
  bool saw_any_byte = false;
  bool past_first_run = false;
  bool ended_inside_a_line = false;
};

}  // namespace CaptureReaders
