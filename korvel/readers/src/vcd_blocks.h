// The VCD body read in blocks that threads of their own tokenize while the reading thread joins
// them in file order.
#pragma once

#include <cstddef>
#include <functional>

#include "host/capture.h"
#include "line_reader.h"
#include "readers/capture_source.h"
#include "ticks.h"
#include "vcd_parser.h"

namespace CaptureReaders {

// How the body of a VCD file is read once its first time is known.
struct VcdBlockReading {
  unsigned threads = 1;  // tokenizing blocks; 1: none, the body is read in order
  std::size_t block_bytes = 0;
};
VcdBlockReading BlockReadingFor(const CaptureReadOptions& options);
// How much a read of the file asks for: blocks smaller than the usual chunk are read in chunks
// of a block, so that even a small file is cut into them.
std::size_t ChunkBytesFor(const CaptureReadOptions& options);

// Reads the rest of a body from `reader` (the parser past its header, its collector past the
// first time) in blocks that end before a time stamp line: tokenized on `how.threads` threads,
// joined in file order into `capture`, whose lines are the parser's. `joined` runs after every
// block that has reached the capture. A fault throws what the reading in order would (the
// threads are stopped first); the caller ends the parser as after Parse.
void ReadBodyInBlocks(LineChunkReader& reader, VcdParser& parser, CaptureData& capture,
                      const TickRatio& ratio, const VcdBlockReading& how,
                      const std::function<void()>& joined);

}  // namespace CaptureReaders
