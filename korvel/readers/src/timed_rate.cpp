// The choice of a timed source's sample rate, and the note that explains it.
#include "timed_rate.h"

#include "reader_notes.h"
#include "ticks.h"

namespace CaptureReaders {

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
  if (!rate.fits) {
    const std::string exact = std::to_string(static_cast<U64>(rate.exact_rate_hz));
    chosen.note = "sample rate " + RateText(rate.rate_hz) + ": the change times need " + exact +
                  " Hz, more than a 32-bit rate holds, so changes round to the nearest sample";
    if (inputs.live) chosen.note += " (live input: one sample per time unit would be finer)";
  }
  return chosen;
}

std::optional<U32> ParseRateText(std::string_view text) {
  std::size_t at = 0;
  auto skip_spaces = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  };
  skip_spaces();
  U128 mantissa = 0;
  int digits = 0;
  int fraction_digits = 0;
  bool in_fraction = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c >= '0' && c <= '9') {
      if (++digits > 30) return std::nullopt;
      mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
      if (in_fraction) ++fraction_digits;
    } else if (c == '.' && !in_fraction) {
      in_fraction = true;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  skip_spaces();
  U128 multiplier = 1;
  if (at < text.size()) {
    switch (text[at]) {
      case 'k':
      case 'K':
        multiplier = 1000;
        ++at;
        break;
      // sigrok's session files spell MHz as "mHz"; nobody records at milli-hertz.
      case 'm':
      case 'M':
        multiplier = 1000000;
        ++at;
        break;
      case 'g':
      case 'G':
        multiplier = 1000000000;
        ++at;
        break;
      default:
        break;
    }
    const std::string_view rest = text.substr(at);
    if (!rest.empty() && rest != "Hz" && rest != "hz" && rest != "HZ") return std::nullopt;
    if (rest.empty() && multiplier != 1) return std::nullopt;
  }
  U128 divisor = 1;
  for (int i = 0; i < fraction_digits; ++i) divisor *= 10;
  const U128 scaled = mantissa * multiplier;
  if (scaled % divisor != 0) return std::nullopt;
  const U128 rate = scaled / divisor;
  if (rate == 0 || rate > MAX_SAMPLE_RATE_HZ) return std::nullopt;
  return static_cast<U32>(rate);
}

}  // namespace CaptureReaders
