// Writes digital lines as a Value Change Dump, the text format that logic-analyzer tools and
// waveform viewers exchange.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sdk/types.h"

struct VcdLine {
  std::string name;
  BitState initial_level;
  const std::vector<U64>* transitions;  // ascending samples
};

// The lines one file holds: each has a one-character identifier, '!' to '~'.
inline constexpr std::size_t VCD_MAX_LINES = '~' - '!' + 1;

// A VCD time unit ("100 ps") and how many of them one sample lasts.
struct VcdTimescale {
  std::string text;
  U64 units_per_sample;
};

// The coarsest VCD unit in which one sample at this rate lasts a whole number of units; none
// when the sample period is no whole number of femtoseconds.
std::optional<VcdTimescale> ExactTimescale(U32 sample_rate_hz);

// Writes the lines' transitions below `end_sample`, then a last time stamp at `end_sample`
// so that a reader knows how long the recording is. Throws ProgramError.
void WriteVcd(std::FILE* file, const std::vector<VcdLine>& lines, U32 sample_rate_hz,
              U64 end_sample, const std::string& comment);
