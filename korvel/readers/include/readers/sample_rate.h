// Sample rates as people and tools write them: on the command line "24000000", "24m", "24M",
// "24MHz", "24 MHz", "24e6", "1.5k"; in sigrok's files "16 MHz", "2 mHz", "500 kHz".
#pragma once

#include <optional>
#include <string_view>

#include "sdk/types.h"

// Where a rate is written; each place keeps the spellings its users know. In both, "m" and "M"
// mean mega (a sample rate is never in millihertz; sigrok writes MHz as "mHz"), a decimal point
// may stand anywhere among the digits, and "Hz" may follow.
enum class RateSpelling {
  // No blanks before the number; an exponent ("24e6", "2.4E7", "24000e-3"); at most one space
  // before the unit; k, M or G alone ("24m") or with "Hz" in any case.
  COMMAND_LINE,
  // sigrok's session metadata and VCD header comment: spaces and tabs before the number and
  // before the unit; no exponent; k, M or G only with "Hz", "hz" or "HZ".
  SIGROK,
};

// The rate in Hz, or nothing when `text` is not a whole number of Hz from 1 up that fits 32 bits,
// spelled as `spelling` allows.
std::optional<U32> ParseSampleRate(std::string_view text, RateSpelling spelling);
