// What the readers tell the user about what they decided, in the user's terms.
#pragma once

#include <string>
#include <vector>

#include "edge_collector.h"
#include "sdk/types.h"

namespace CaptureReaders {

// "16 MHz", "500 kHz", "1234 Hz".
std::string RateText(U32 rate_hz);

// The notes about rounding that a drain left, in the user's terms.
void AddDrainNotes(const EdgeCollector::DrainCounts& counts, U32 rate_hz,
                   std::vector<std::string>& notes);

// The note on lines left out past the capture's limit.
std::string LeftOutNote(const std::vector<std::string>& left_out);

}  // namespace CaptureReaders
