// The part of a trace that some of its SPI operations take part in. A host chooses operations
// (by register, kind, time, FIFO traffic); the chip model has still seen every one of them, and
// only the writing of the trace is narrowed: a frame is kept when a chosen operation lies within
// it (from the operation that began it to the one that completed it), an event when it is its
// operation's.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "radio/radio_frame.h"

namespace KorvelRadio {

// The samples of one SPI operation, from its first to its last.
struct SampleSpan {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// The entries that one of `chosen` (in capture order) lies within, in their order. An EOF event
// that names its frame names it by its place among the entries kept, or none when that frame is
// left out.
std::vector<TraceEntry> SelectEntries(std::span<const TraceEntry> entries,
                                      std::span<const SampleSpan> chosen);

}  // namespace KorvelRadio
