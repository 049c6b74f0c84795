// Whether every time stamp of a VCD file falls on a grid found from its first changes, so that
// a file without a stated rate may be read while it is used rather than whole.
#pragma once

#include <string>

#include "sdk/types.h"

namespace CaptureReaders {

// True when every '#' token of the file at `path` that is a time (a '#' beginning a token and
// followed by digits to the token's end) lies `first_time` plus a multiple of `divisor` ticks
// from the start. A token that only looks like a time (inside a comment, a vector's identifier)
// can only make the answer false, never true wrongly: a false answer, also for a file that
// cannot be read, sends the file to the whole read. Called on the opening thread before the
// reader's thread starts; stretches of the file are scanned on up to `threads` threads, each
// through a descriptor of its own.
bool TimesFallOnGrid(const std::string& path, U64 first_time, U64 divisor, unsigned threads);

}  // namespace CaptureReaders
