// The listing's time texts, which the listing, the radio trace and their JSON Lines all write:
// seconds from the trigger, and the distance to the previous row in its largest unit.
#include "listing_time/listing_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Returns the written text after checking the reported length, so each table row tests both. The
// later sample comes first here, the reverse of Elapsed.
std::string Time(std::uint64_t sample, std::uint64_t trigger_sample, std::uint32_t sample_rate) {
  char text[KorvelListingTime::TIME_TEXT_SIZE];
  const int length =
      KorvelListingTime::WriteTime(sample, trigger_sample, sample_rate, text, sizeof text);
  // The length must leave out the terminating null. EXPECT, not ASSERT, because a fatal check
  // cannot be used in a function that returns a value.
  EXPECT_EQ(std::string(text).size(), static_cast<std::size_t>(length));
  return text;
}

std::string Elapsed(std::uint64_t from_sample, std::uint64_t to_sample, std::uint32_t sample_rate) {
  // The longest text expected below, "+18446744073709551616.000s", has 26 characters, so with its
  // null it needs 27 bytes.
  char text[KorvelListingTime::TIME_TEXT_SIZE];
  const int length =
      KorvelListingTime::WriteElapsed(from_sample, to_sample, sample_rate, text, sizeof text);
  EXPECT_EQ(std::string(text).size(), static_cast<std::size_t>(length));
  return text;
}

struct TimeCase {
  const char* name;
  std::uint64_t sample;
  std::uint64_t trigger_sample;
  std::uint32_t sample_rate;
  const char* time;
};

// Samples are unsigned, so a sample before the trigger must give a minus sign and not a wrapped
// difference: 400 against 1000 at 24 MHz is -600 / 24000000 = -0.000025 s. A rate of 0 must give
// zero, not a division by it.
const TimeCase TIME_CASES[] = {
    // Exact in ten decimals: written from integers
    {"every sample at 25 MHz", 62198, 0, 25000000, "0.0024879200"},
    {"at the trigger", 500, 500, 24000000, "0.0000000000"},
    {"the last second of the exact range", 99999999, 0, 1000, "99999.9990000000"},
    {"before the trigger", 400, 1000, 24000000, "-0.0000250000"},
    // Rounded to ten decimals: written from the division in doubles
    {"a third of a second", 1, 0, 3, "0.3333333333"},
    {"two thirds, rounded up", 2, 0, 3, "0.6666666667"},
    {"one sample at 24 MHz", 1001, 0, 24000000, "0.0000417083"},
    {"one sample before the trigger at 24 MHz", 0, 1, 24000000, "-0.0000000417"},
    {"past the exact range", 100000000, 0, 1000, "100000.0000000000"},
    // No sample rate
    {"no sample rate", 12345, 0, 0, "0.0000000000"},
};

TEST(ListingTime, SecondsFromTheTrigger) {
  for (const TimeCase& c : TIME_CASES) {
    SCOPED_TRACE(c.name);
    // Time returns a std::string, so this compares characters, not pointers.
    EXPECT_EQ(Time(c.sample, c.trigger_sample, c.sample_rate), c.time);
  }
}

// The sign follows the direction from from_sample to to_sample, and a zero distance still carries
// a plus.
struct ElapsedCase {
  const char* name;
  std::uint64_t from_sample;
  std::uint64_t to_sample;
  std::uint32_t sample_rate;
  const char* elapsed;
};

// The unit is settled before the three decimals are rounded: 999999999 ns is still below a second,
// so it stays in ms and reads 1000.000. In the ns range the fraction is dropped: one sample at 24
// MHz is 41.67 ns and reads 41.000. The whole sample range at 1 Hz ends in 616, not 615, because a
// double rounds 2^64 - 1 up to 2^64.
const ElapsedCase ELAPSED_CASES[] = {
    // Units and their boundaries
    {"zero distance", 500, 500, 24000000, "+0.000ns"},
    {"one sample at 24 MHz, truncated", 1000, 1001, 24000000, "+41.000ns"},
    {"largest in ns", 0, 999, 1000000000, "+999.000ns"},
    {"smallest in us", 0, 1000, 1000000000, "+1.000us"},
    {"a microsecond and a half", 0, 1500, 1000000000, "+1.500us"},
    {"largest in us", 0, 999999, 1000000000, "+999.999us"},
    {"smallest in ms", 0, 1000000, 1000000000, "+1.000ms"},
    {"largest in ms rounds up", 0, 999999999, 1000000000, "+1000.000ms"},
    {"smallest in s", 0, 1000000000, 1000000000, "+1.000s"},
    {"a second and a half", 0, 37500000, 25000000, "+1.500s"},
    {"a third of a second, rounded", 0, 1, 3, "+333.333ms"},
    // Distances whose nanoseconds would overflow a 64-bit product
    {"three hours at 500 MHz", 0, 5400000000000, 500000000, "+10800.000s"},
    {"a week at the highest rate", 0, 2597596220016000, 4294967295u, "+604800.000s"},
    // Past 64 bits of nanoseconds: it used to stop at "+18446744073.710s".
    {"2^55 microseconds at 1 MHz", 0, std::uint64_t{1} << 55, 1000000, "+36028797018.964s"},
    {"the whole sample range at 1 Hz", 0, ~std::uint64_t{0}, 1, "+18446744073709551616.000s"},
    {"2^55 microseconds back", std::uint64_t{1} << 55, 0, 1000000, "-36028797018.964s"},
    // Backwards
    {"ten microseconds back", 250, 0, 25000000, "-10.000us"},
    {"three hours back", 5400000000000, 0, 500000000, "-10800.000s"},
    // No sample rate
    {"no sample rate", 0, 12345, 0, "+0.000ns"},
};

TEST(ListingTime, DistanceInItsLargestUnit) {
  for (const ElapsedCase& c : ELAPSED_CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Elapsed(c.from_sample, c.to_sample, c.sample_rate), c.elapsed);
  }
}

struct SecondsCase {
  const char* name;
  std::uint64_t sample;
  std::uint64_t from_sample;
  std::uint32_t sample_rate;
  double seconds;
};

// The sign must survive here too: 0 - 250 samples at 25 MHz is -0.00001 s.
const SecondsCase SECONDS_CASES[] = {
    {"after", 37500000, 0, 25000000, 1.5},
    {"before", 0, 250, 25000000, -0.00001},
    {"no sample rate", 12345, 0, 0, 0.0},
};

TEST(ListingTime, SecondsAsNumbers) {
  for (const SecondsCase& c : SECONDS_CASES) {
    SCOPED_TRACE(c.name);
    // Allows a few units in the last place, since a value such as -0.00001 has no exact binary
    // form.
    EXPECT_DOUBLE_EQ(KorvelListingTime::Seconds(c.sample, c.from_sample, c.sample_rate), c.seconds);
  }
}

}  // namespace
