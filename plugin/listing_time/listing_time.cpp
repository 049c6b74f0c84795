// The listing's time texts. Most times are written from integers, which gives the digits that
// the division in doubles gives for a fraction of its cost; the rest go through std::to_chars.
#include "listing_time/listing_time.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <string_view>
#include <system_error>

namespace KorvelListingTime {
namespace {

constexpr std::uint64_t NANOSECONDS_PER_MICROSECOND = 1000;
constexpr std::uint64_t NANOSECONDS_PER_MILLISECOND = 1000000;
constexpr std::uint64_t NANOSECONDS_PER_SECOND = 1000000000;
constexpr int TIME_DECIMALS = 10;
constexpr int ELAPSED_DECIMALS = 3;

// `value` as printf's "%.<decimals>f" writes it in the C locale, the same digits and rounding,
// followed by `suffix`; returns the length. std::to_chars costs a fraction of snprintf per line.
int WriteFixed(double value, int decimals, std::string_view suffix, char* text, std::size_t size) {
  const std::to_chars_result written =
      std::to_chars(text, text + size, value, std::chars_format::fixed, decimals);
  const auto length = static_cast<std::size_t>(written.ptr - text);
  if (written.ec != std::errc{} || length + suffix.size() >= size) {
    return std::snprintf(text, size, "%.*f%.*s", decimals, value, static_cast<int>(suffix.size()),
                         suffix.data());
  }
  suffix.copy(text + length, suffix.size());
  text[length + suffix.size()] = '\0';
  return static_cast<int>(length + suffix.size());
}

// `whole` and the `decimals`-digit `fraction` written as "[-]whole.fraction" followed by
// `suffix`; returns the length, or -1 when it does not fit.
int WriteDecimal(bool negative, std::uint64_t whole, std::uint64_t fraction, int decimals,
                 std::string_view suffix, char* text, std::size_t size) {
  char* at = text;
  char* const end = text + size;
  if (negative) *at++ = '-';
  const std::to_chars_result integer = std::to_chars(at, end, whole);
  if (integer.ec != std::errc{}) return -1;
  at = integer.ptr;
  if (static_cast<std::size_t>(end - at) <=
      1 + static_cast<std::size_t>(decimals) + suffix.size()) {
    return -1;
  }
  *at++ = '.';
  for (int digit = decimals; digit-- > 0; fraction /= 10)
    at[digit] = static_cast<char>('0' + fraction % 10);
  at += decimals;
  at = std::copy(suffix.begin(), suffix.end(), at);
  *at = '\0';
  return static_cast<int>(at - text);
}

// floor(samples * 1e9 / sample_rate), exact for every distance: the whole seconds and the
// remainder are scaled apart, so no intermediate product overflows. Saturates where the result
// itself would not fit (centuries of capture).
std::uint64_t SamplesToNanoseconds(std::uint64_t samples, std::uint32_t sample_rate) {
  if (sample_rate == 0) return 0;
  const std::uint64_t seconds = samples / sample_rate;
  const std::uint64_t remainder = samples % sample_rate;  // below 2^32: remainder * 1e9 < 2^62
  constexpr std::uint64_t MAX_U64 = std::numeric_limits<std::uint64_t>::max();
  if (seconds > (MAX_U64 - NANOSECONDS_PER_SECOND) / NANOSECONDS_PER_SECOND) return MAX_U64;
  return seconds * NANOSECONDS_PER_SECOND + remainder * NANOSECONDS_PER_SECOND / sample_rate;
}

}  // namespace

int WriteTime(std::uint64_t sample, std::uint64_t trigger_sample, std::uint32_t sample_rate,
              char* text, std::size_t size) {
  // A time whose ten decimals end it (every sample at 25 MHz, say) is written from integers: the
  // same digits as the division in doubles, whose error stays far below the last decimal at
  // such magnitudes.
  constexpr std::uint64_t HALF_DECIMALS = 100'000;  // 10^10 is its square
  constexpr std::uint64_t MAX_EXACT_SECONDS = 100'000;
  if (sample_rate != 0) {
    const bool negative = sample < trigger_sample;
    const std::uint64_t distance = negative ? trigger_sample - sample : sample - trigger_sample;
    const std::uint64_t whole = distance / sample_rate;
    // The remainder times 10^10 in two steps of 10^5, each below 2^49.
    const std::uint64_t first = distance % sample_rate * HALF_DECIMALS;
    const std::uint64_t second = first % sample_rate * HALF_DECIMALS;
    if (whole < MAX_EXACT_SECONDS && second % sample_rate == 0) {
      const std::uint64_t fraction = first / sample_rate * HALF_DECIMALS + second / sample_rate;
      const int length = WriteDecimal(negative, whole, fraction, TIME_DECIMALS, "", text, size);
      if (length >= 0) return length;
    }
  }
  return WriteFixed(Seconds(sample, trigger_sample, sample_rate), TIME_DECIMALS, "", text, size);
}

int WriteElapsed(std::uint64_t from_sample, std::uint64_t to_sample, std::uint32_t sample_rate,
                 char* text, std::size_t size) {
  const bool backwards = to_sample < from_sample;
  const char sign = backwards ? '-' : '+';
  const std::uint64_t distance = backwards ? from_sample - to_sample : to_sample - from_sample;
  const std::uint64_t nanoseconds = SamplesToNanoseconds(distance, sample_rate);
  if (size < 2) return std::snprintf(text, size, "%c", sign);
  text[0] = sign;
  // Past what 64 bits of nanoseconds hold (585 years) the seconds come from the samples
  // themselves, in doubles: the nanoseconds saturate there.
  if (nanoseconds == std::numeric_limits<std::uint64_t>::max()) {
    return 1 + WriteFixed(static_cast<double>(distance) / sample_rate, ELAPSED_DECIMALS, "s",
                          text + 1, size - 1);
  }
  double value = static_cast<double>(nanoseconds);
  std::string_view unit = "ns";
  if (nanoseconds >= NANOSECONDS_PER_SECOND) {
    value /= NANOSECONDS_PER_SECOND;
    unit = "s";
  } else if (nanoseconds >= NANOSECONDS_PER_MILLISECOND) {
    value /= NANOSECONDS_PER_MILLISECOND;
    unit = "ms";
  } else if (nanoseconds >= NANOSECONDS_PER_MICROSECOND) {
    value /= NANOSECONDS_PER_MICROSECOND;
    unit = "us";
  }
  // Below a millisecond the three decimals end the value: written from integers, the digits
  // the division in doubles gives.
  if (nanoseconds < NANOSECONDS_PER_MILLISECOND) {
    const bool nano = nanoseconds < NANOSECONDS_PER_MICROSECOND;
    const int length =
        WriteDecimal(false, nano ? nanoseconds : nanoseconds / NANOSECONDS_PER_MICROSECOND,
                     nano ? 0 : nanoseconds % NANOSECONDS_PER_MICROSECOND, ELAPSED_DECIMALS, unit,
                     text + 1, size - 1);
    if (length >= 0) return 1 + length;
  }
  // "%3.3f": three decimals always make at least five characters, so the width never pads.
  return 1 + WriteFixed(value, ELAPSED_DECIMALS, unit, text + 1, size - 1);
}

double Seconds(std::uint64_t sample, std::uint64_t from_sample, std::uint32_t sample_rate) {
  if (sample_rate == 0) return 0.0;
  const double distance = sample >= from_sample ? static_cast<double>(sample - from_sample)
                                                : -static_cast<double>(from_sample - sample);
  return distance / sample_rate;
}

}  // namespace KorvelListingTime
