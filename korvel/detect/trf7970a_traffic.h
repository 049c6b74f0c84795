// How much a decoded SPI conversation looks like a microcontroller talking to a TRF7970A: the
// share of its operations that are known commands or accesses that fit the register map.
#pragma once

#include <vector>

#include "sdk/frame.h"
#include "sdk/results.h"
#include "sdk/types.h"

struct TrafficPlausibility {
  U64 operations = 0;
  U64 known = 0;  // known command codes, register accesses that fit the map
  double KnownShare() const {
    return operations == 0 ? 0 : static_cast<double>(known) / static_cast<double>(operations);
  }
};

// `frames` are the analysis's frames, `operations` what the plug-in listed for them.
TrafficPlausibility JudgeTrf7970aTraffic(const std::vector<Frame>& frames,
                                         const std::vector<AnalyzerResults::Operation>& operations);
