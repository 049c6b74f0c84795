// Tick arithmetic on 128-bit numbers, and its 64-bit short cut for many times at one ratio.
#include "ticks.h"

#include <bit>

namespace CaptureReaders {

namespace {

// Ratios are reduced by their greatest common divisor, then applied to tick counts with 128-bit
// rounding. SampleScale prepares the 64-bit values for its inline conversion, which falls back to
// TicksToSample when a product could exceed 64 bits. RateForPeriod goes from a period to a rate.
U128 Gcd(U128 a, U128 b) {
  while (b != 0) {
    const U128 r = a % b;
    a = b;
    b = r;
  }
  return a;
}

constexpr U128 MAX_U128 = ~U128{0};
constexpr U64 MAX_U64 = ~U64{0};

}  // namespace

TickRatio RatioForTicks(U64 tick_fs, U32 sample_rate_hz) {
  TickRatio ratio{U128{tick_fs} * sample_rate_hz, FEMTOSECONDS_PER_SECOND};
  const U128 divisor = Gcd(ratio.numerator, ratio.denominator);
  if (divisor > 1) {
    ratio.numerator /= divisor;
    ratio.denominator /= divisor;
  }
  return ratio;
}

U64 TicksToSample(U64 ticks, const TickRatio& ratio, bool& exact) {
  // Dividing the limit finds an overflow before the product can wrap; a zero numerator must skip
  // that division.
  if (ratio.numerator != 0 && U128{ticks} > MAX_U128 / ratio.numerator) {
    exact = false;
    return MAX_SAMPLE;
  }
  const U128 product = U128{ticks} * ratio.numerator;
  exact = product % ratio.denominator == 0;
  const U128 sample = (product + ratio.denominator / 2) / ratio.denominator;
  return sample > MAX_SAMPLE ? MAX_SAMPLE : static_cast<U64>(sample);
}

SampleScale::SampleScale(const TickRatio& ratio)
    : ratio(ratio), narrow(ratio.numerator <= MAX_U64 && ratio.denominator <= MAX_U64) {
  numerator = narrow ? static_cast<U64>(ratio.numerator) : 0;
  denominator = narrow ? static_cast<U64>(ratio.denominator) : 1;
  // A zero numerator never overflows, and must not be divided by.
  narrow_limit = !narrow ? 0 : numerator == 0 ? MAX_U64 : MAX_U64 / numerator;
  // The smallest remainder that rounds up as in TicksToSample: 3 for denominator 5, 2 for 4.
  half_up = denominator - denominator / 2;
  power_of_two = std::has_single_bit(denominator);
  shift = std::countr_zero(denominator);
}

RateFromPeriod RateForPeriod(U128 period_fs) {
  // Zero counts as 1 fs. A period of 3000000 fs shares 1000000 with one second, giving 1 GHz.
  const U128 period = Gcd(period_fs == 0 ? 1 : period_fs, FEMTOSECONDS_PER_SECOND);
  RateFromPeriod result;
  result.exact_rate_hz = FEMTOSECONDS_PER_SECOND / period;
  if (result.exact_rate_hz <= MAX_SAMPLE_RATE_HZ) {
    result.rate_hz = static_cast<U32>(result.exact_rate_hz);
    return result;
  }
  // The exact rate is 2^a * 5^b Hz, so a whole divisor lies close below the 32-bit limit.
  result.fits = false;
  // Smaller steps would leave more than 32 bits. 10 GHz starts at 3, which does not divide it, and
  // ends at 4 with 2.5 GHz.
  for (U128 step = (result.exact_rate_hz + MAX_SAMPLE_RATE_HZ - 1) / MAX_SAMPLE_RATE_HZ;; ++step) {
    if (result.exact_rate_hz % step == 0) {
      result.rate_hz = static_cast<U32>(result.exact_rate_hz / step);
      return result;
    }
  }
}

}  // namespace CaptureReaders
