// The choice of a timed source's sample rate, and the note that explains it.
#include "timed_rate.h"

#include "reader_notes.h"
#include "ticks.h"

namespace CaptureReaders {

// A forced rate wins over a stated one, and either returns before any period is computed.
// Otherwise the tick, widened by the edge time divisor where it applies, goes through
// RateForPeriod, and a note is left for live input or a rate that had to be lowered.
TimedRate ChooseTimedRate(const TimedRateInputs& inputs) {
  TimedRate chosen;
  if (inputs.forced_rate) {
    chosen.rate_hz = *inputs.forced_rate;
    chosen.note = "sample rate " + RateText(chosen.rate_hz) + " as given";
    return chosen;
  }
  if (inputs.stated_rate) {
    chosen.rate_hz = *inputs.stated_rate;
    return chosen;
  }
  // A zero divisor must not be multiplied in, as RateForPeriod would take the zero period for 1
  // fs. Ticks of 1000000 fs with divisor 10 give 100 MHz.
  const U128 period = inputs.live || inputs.edge_time_divisor == 0
                          ? U128{inputs.tick_fs}
                          : U128{inputs.tick_fs} * inputs.edge_time_divisor;
  const RateFromPeriod rate = RateForPeriod(period);
  chosen.rate_hz = rate.rate_hz;
  if (inputs.live) {
    chosen.note = "sample rate " + RateText(rate.rate_hz) +
                  ": one sample per time unit of the live input (a file read takes the coarsest "
                  "grid of all change times; give --sample-rate for the same sample numbers)";
  }
  // This replaces the live note, so the live remark is appended again below.
  if (!rate.fits) {
    const std::string exact = std::to_string(static_cast<U64>(rate.exact_rate_hz));
    chosen.note = "sample rate " + RateText(rate.rate_hz) + ": the change times need " + exact +
                  " Hz, more than a 32-bit rate holds, so changes round to the nearest sample";
    if (inputs.live) chosen.note += " (live input: one sample per time unit would be finer)";
  }
  return chosen;
}

}  // namespace CaptureReaders
