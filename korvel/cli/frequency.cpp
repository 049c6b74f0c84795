// Reads a frequency as the command line spells it, through the readers' rate parser.
#include "cli/frequency.h"

#include "readers/sample_rate.h"

std::optional<U32> ParseFrequency(const std::string& text) {
  return ParseSampleRate(text, RateSpelling::COMMAND_LINE);
}
