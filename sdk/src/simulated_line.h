// The state behind a SimulationChannelDescriptor: known only to the host library, so that the
// descriptor's layout stays one pointer whatever the host keeps about a line.
#pragma once

#include <vector>

#include "sdk/types.h"

struct SimulatedLine {
  Channel channel;
  U32 sample_rate = 0;
  BitState initial_bit_state = BIT_LOW;
  BitState current_bit_state = BIT_LOW;
  U64 current_sample = 0;
  std::vector<U64> transitions;  // strictly ascending
};
