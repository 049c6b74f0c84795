// How a source with times of its own (VCD, CSV with a time column) gets its sample rate: given,
// stated by the file, or the coarsest grid on which its change times fall.
#pragma once

#include <optional>
#include <string>

#include "sdk/types.h"

namespace CaptureReaders {

// How a timed source (VCD, CSV with a time column) gets its rate.
struct TimedRateInputs {
  U64 tick_fs = 0;                 // one tick of the source's times
  U64 edge_time_divisor = 0;       // 0 for a live source (not known yet)
  std::optional<U32> stated_rate;  // a rate that the file states (sigrok's header comment)
  std::optional<U32> forced_rate;  // --sample-rate
  bool live = false;
};
struct TimedRate {
  U32 rate_hz = 0;
  std::string note;  // empty when the rate needs no explanation
};
TimedRate ChooseTimedRate(const TimedRateInputs& inputs);

}  // namespace CaptureReaders
