// The readers' notes on rates, rounding and lines left out.
#include "reader_notes.h"

namespace CaptureReaders {

// Tries the units from largest to smallest and takes the first that divides the rate exactly, so
// no digit is lost: 24576000 gives "24576 kHz", not a rounded MHz figure. Testing kHz first would
// turn 16 MHz into "16000 kHz".
std::string RateText(U32 rate_hz) {
  if (rate_hz % 1000000000 == 0) return std::to_string(rate_hz / 1000000000) + " GHz";
  if (rate_hz % 1000000 == 0) return std::to_string(rate_hz / 1000000) + " MHz";
  if (rate_hz % 1000 == 0) return std::to_string(rate_hz / 1000) + " kHz";
  return std::to_string(rate_hz) + " Hz";
}

// Appends to notes and keeps what is there; a count of zero adds nothing.
void AddDrainNotes(const EdgeCollector::DrainCounts& counts, U32 rate_hz,
                   std::vector<std::string>& notes) {
  if (counts.rounded > 0) {
    notes.push_back(std::to_string(counts.rounded) + " change times do not fall on a sample at " +
                    RateText(rate_hz) + " and were rounded to the nearest sample");
  }
  if (counts.moved > 0) {
    notes.push_back(std::to_string(counts.moved) +
                    " edges fell on the sample of their line's previous edge and were moved one "
                    "sample later");
  }
}

// Expects at least one name, since the range's end is taken from size() - 1. Lines count from 0,
// so three left out are MAX_LINES to MAX_LINES + 2.
std::string LeftOutNote(const std::vector<std::string>& left_out) {
  constexpr std::size_t MAX_NAMES = 8;
  std::string text = std::to_string(left_out.size()) + " lines past the " +
                     std::to_string(CaptureData::MAX_LINES) +
                     " that a capture holds were left out (lines " +
                     std::to_string(CaptureData::MAX_LINES) + " to " +
                     std::to_string(CaptureData::MAX_LINES + left_out.size() - 1) + "): ";
  for (std::size_t i = 0; i < left_out.size() && i < MAX_NAMES; ++i) {
    text += (i == 0 ? "" : ", ") + left_out[i];
  }
  // Eight names are listed in full; a ninth adds only the dots.
  if (left_out.size() > MAX_NAMES) text += ", ...";
  return text;
}

}  // namespace CaptureReaders
