// The errors of a capture reader, one line naming the file and the line or byte offset, and the
// limits past which a reader refuses its input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "readers/capture_source.h"
#include "readers/line_limit.h"
#include "sdk/types.h"

namespace CaptureReaders {

// Limits on what one read may hold, far above any real capture's and far below a machine's
// memory, so that hostile input (a device of zeros, a section that never ends) is refused
// instead of filling memory. Real captures: lines of a few hundred bytes (a CSV row of 256
// lines is 512), header sections ($comment, $var) and sigrok metadata of well under a kilobyte.
inline constexpr std::size_t MAX_HEADER_SECTION_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t MAX_METADATA_BYTES = std::size_t{1} << 20;

// "8 MiB", for the messages that name a limit.
std::string SizeText(std::size_t bytes);

// "8 MiB", for the messages that name a limit.
std::string SizeText(std::size_t bytes);

// The input's own text as a message or a line name quotes it: control characters (an escape
// sequence in a probe name) as "\x1b", so that they never reach the terminal.
std::string Escaped(std::string_view text);

// "FILE:LINE: what"
[[noreturn]] void ThrowAtLine(const std::string& file, U64 line, const std::string& what);
// "FILE: what"
[[noreturn]] void ThrowForFile(const std::string& file, const std::string& what);

}  // namespace CaptureReaders
