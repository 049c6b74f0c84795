// The listing's times, written once for every text that shows them: the listing, the radio
// trace and the JSON Lines of both. Each writer takes a sample rate of 0 as "every time is 0".
#pragma once

#include <cstddef>
#include <cstdint>

namespace KorvelListingTime {

// Room for any time or distance these write, terminator included.
inline constexpr std::size_t TIME_TEXT_SIZE = 64;

// "0.0050596000": seconds from the trigger with ten decimals, negative before it, as printf's
// "%.10f" writes them in the C locale. Writes a terminated text into `text` and returns its
// length.
int WriteTime(std::uint64_t sample, std::uint64_t trigger_sample, std::uint32_t sample_rate,
              char* text, std::size_t size);

// "+2.005ms": the distance from `from_sample` to `to_sample` with three decimals in the largest
// of ns, us, ms and s that it reaches, a minus sign when it goes backwards. Writes a terminated
// text into `text` and returns its length.
int WriteElapsed(std::uint64_t from_sample, std::uint64_t to_sample, std::uint32_t sample_rate,
                 char* text, std::size_t size);

// The seconds from `from_sample` to `sample` as a double, negative backwards: the number the
// JSON Lines write.
double Seconds(std::uint64_t sample, std::uint64_t from_sample, std::uint32_t sample_rate);

}  // namespace KorvelListingTime
