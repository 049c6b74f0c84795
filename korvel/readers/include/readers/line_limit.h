// The longest line a text input may hold: a capture's (VCD, CSV) and a saved listing's or JSON
// Lines file that `korvel diff` reads back. Far above any real line, far below a machine's memory.
#pragma once

#include <cstddef>

namespace CaptureReaders {

// Real lines: a few hundred bytes (a CSV row of 256 lines is 512; a listing's operation of a
// full FIFO about 2 KB with its annotations on lines of their own).
inline constexpr std::size_t MAX_LINE_BYTES = std::size_t{8} << 20;

}  // namespace CaptureReaders
