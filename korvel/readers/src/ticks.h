// Times in the ticks of a source (timescale units, femtoseconds, samples) turned into samples at
// a chosen rate, and the finest rate on which a period's times fall.
#pragma once

#include "sdk/types.h"

namespace CaptureReaders {

__extension__ typedef unsigned __int128 U128;

inline constexpr U64 FEMTOSECONDS_PER_SECOND = 1000000000000000ull;
inline constexpr U32 MAX_SAMPLE_RATE_HZ = 0xFFFFFFFFu;

// Time in the ticks of a source (timescale units, femtoseconds, samples) to samples at the
// chosen rate: sample = round(ticks * numerator / denominator).
struct TickRatio {
  U128 numerator = 1;
  U128 denominator = 1;
};
// The ratio for ticks of `tick_fs` femtoseconds at `sample_rate_hz`.
TickRatio RatioForTicks(U64 tick_fs, U32 sample_rate_hz);

// Samples stay well below the all-ones value that stands for "none".
inline constexpr U64 MAX_SAMPLE = ~U64{0} >> 1;

// round(ticks * numerator / denominator) on 128-bit numbers, capped at MAX_SAMPLE; `exact` says
// whether the time fell on a sample.
U64 TicksToSample(U64 ticks, const TickRatio& ratio, bool& exact);

// The same conversion for many times at one ratio: times whose product fits 64 bits take one
// 64-bit division (a shift at a power-of-two denominator, none at whole samples per tick)
// instead of three on 128-bit numbers, with the same result.
class SampleScale {
 public:
  explicit SampleScale(const TickRatio& ratio);
  U64 ToSample(U64 ticks, bool& exact) const {
    if (!narrow || ticks > narrow_limit) return TicksToSample(ticks, ratio, exact);
    const U64 product = ticks * numerator;
    U64 sample;
    if (power_of_two) {
      const U64 remainder = product & (denominator - 1);
      exact = remainder == 0;
      sample = (product >> shift) + (remainder >= half_up ? 1 : 0);
    } else {
      const U64 remainder = product % denominator;
      exact = remainder == 0;
      sample = product / denominator + (remainder >= half_up ? 1 : 0);
    }
    return sample < MAX_SAMPLE ? sample : MAX_SAMPLE;
  }

 private:
  TickRatio ratio;
  bool narrow;
  U64 numerator;
  U64 denominator;
  U64 narrow_limit;
  U64 half_up;  // a remainder from here on rounds up
  bool power_of_two;
  int shift;
};

// The finest period (in femtoseconds) that divides both `period_fs` and one second, as a rate
// in Hz, brought into 32 bits: if it is larger, the largest whole divisor of it that fits
// (so every sample of the chosen grid still lies on the exact one). `fits` says which.
struct RateFromPeriod {
  U32 rate_hz = 0;
  bool fits = true;
  U128 exact_rate_hz = 0;
};
RateFromPeriod RateForPeriod(U128 period_fs);

}  // namespace CaptureReaders
