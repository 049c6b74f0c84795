// The VCD writer: one header, the initial levels at time 0, then one time stamp per sample at
// which some line changes, with every change at that sample on the same line of text.
#include "output/vcd_writer.h"

#include <charconv>
#include <limits>

#include "program_error.h"

namespace {

// Counting in femtoseconds, the finest unit named below, keeps the timescale arithmetic in whole
// numbers.
constexpr U64 FEMTOSECONDS_PER_SECOND = 1000000000000000ull;
constexpr int LARGEST_EXPONENT = 15;  // 1 s in femtoseconds
// Indexed by a power of ten divided by 3, each name being 1000 times the one before; the remainder
// gives the factor 1, 10 or 100.
constexpr const char* UNIT_NAMES[] = {"fs", "ps", "ns", "us", "ms", "s"};
constexpr char FIRST_IDENTIFIER = '!';

U64 PowerOfTen(int exponent) {
  U64 value = 1;
  for (int i = 0; i < exponent; ++i) value *= 10;
  return value;
}

// A failed write sets `failed`, which stays set while later writes go on, so one check after the
// last write covers them all. The FILE is borrowed and is not closed here.
class TextOut {
 public:
  explicit TextOut(std::FILE* file) : file(file) {}

  TextOut& operator<<(const std::string& text) {
    if (std::fputs(text.c_str(), file) == EOF) failed = true;
    return *this;
  }
  TextOut& operator<<(char c) {
    if (std::fputc(c, file) == EOF) failed = true;
    return *this;
  }
  TextOut& operator<<(U64 number) {
    // The largest 64-bit number has 20 digits. std::to_chars adds no terminating zero, so the
    // length comes from the end pointer.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    if (std::fwrite(digits, 1, static_cast<std::size_t>(end - digits), file) !=
        static_cast<std::size_t>(end - digits)) {
      failed = true;
    }
    return *this;
  }

  bool failed = false;

 private:
  std::FILE* file;
};

// Picks the largest unit that divides the rate evenly, so no fraction is needed: 2500000 gives
// "2500 kHz", not 2.5 MHz.
std::string RateText(U32 rate_hz) {
  if (rate_hz % 1000000000 == 0) return std::to_string(rate_hz / 1000000000) + " GHz";
  if (rate_hz % 1000000 == 0) return std::to_string(rate_hz / 1000000) + " MHz";
  if (rate_hz % 1000 == 0) return std::to_string(rate_hz / 1000) + " kHz";
  return std::to_string(rate_hz) + " Hz";
}

}  // namespace

std::optional<VcdTimescale> ExactTimescale(U32 sample_rate_hz) {
  // The test for zero comes first because the remainder would divide by it. 24000000 is refused:
  // its factor 3 does not divide a power of ten.
  if (sample_rate_hz == 0 || FEMTOSECONDS_PER_SECOND % sample_rate_hz != 0) return std::nullopt;
  const U64 period_fs = FEMTOSECONDS_PER_SECOND / sample_rate_hz;
  // Tries the coarsest unit first. At 16 MHz a sample lasts 62500000 fs, which 10^6 does not
  // divide but 10^5 does: 5 % 3 gives 100, 5 / 3 gives "ps", so the result is "100 ps" with 625
  // units per sample.
  for (int exponent = LARGEST_EXPONENT; exponent >= 0; --exponent) {
    const U64 unit = PowerOfTen(exponent);
    if (period_fs % unit != 0) continue;
    return VcdTimescale{std::to_string(PowerOfTen(exponent % 3)) + " " + UNIT_NAMES[exponent / 3],
                        period_fs / unit};
  }
  return std::nullopt;
}

void WriteVcd(std::FILE* file, const std::vector<VcdLine>& lines, U32 sample_rate_hz,
              U64 end_sample, const std::string& comment) {
  const std::optional<VcdTimescale> timescale = ExactTimescale(sample_rate_hz);
  if (!timescale) {
    throw ProgramError(EXIT_USAGE, "a VCD file cannot hold the sample rate " +
                                       std::to_string(sample_rate_hz) +
                                       " Hz exactly: its sample period is no whole number of "
                                       "femtoseconds (try 10000000, 16000000 or 25000000)");
  }
  if (lines.size() > VCD_MAX_LINES) {
    throw ProgramError(EXIT_RUNTIME_FAILURE, "too many lines for one VCD file");
  }
  // Dividing the limit avoids the overflow being tested for. The change times written below are
  // smaller than `end_sample`, so this one test covers their products too.
  if (end_sample > std::numeric_limits<U64>::max() / timescale->units_per_sample) {
    throw ProgramError(EXIT_USAGE, "the recording is too long for a VCD file at this rate");
  }

  TextOut out(file);
  // The first comment states the rate in the words that sigrok's VCD files use, which readers
  // take over the grid of the change times.
  out << "$comment\n  Acquisition with " << static_cast<U64>(lines.size()) << '/'
      << static_cast<U64>(lines.size()) << " channels at " << RateText(sample_rate_hz)
      << "\n$end\n";
  out << "$comment " << comment << " $end\n";
  out << "$timescale " << timescale->text << " $end\n";
  out << "$scope module korvel $end\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Without the cast the sum would be an integer, not the identifier character.
    out << "$var wire 1 " << static_cast<char>(FIRST_IDENTIFIER + i) << ' ' << lines[i].name
        << " $end\n";
  }
  out << "$upscope $end\n$enddefinitions $end\n";

  out << "#0";
  std::vector<BitState> levels;
  // Per line, the index of its first transition not yet written; `levels` holds the level after
  // those before it.
  std::vector<std::size_t> next(lines.size(), 0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    levels.push_back(lines[i].initial_level);
    // A transition at sample 0 changes the level the line starts with.
    while (next[i] < lines[i].transitions->size() && (*lines[i].transitions)[next[i]] == 0) {
      levels[i] = Invert(levels[i]);
      ++next[i];
    }
    out << ' ' << (levels[i] == BIT_HIGH ? '1' : '0') << static_cast<char>(FIRST_IDENTIFIER + i);
  }
  out << '\n';

  // Merges the lines' ascending transitions: each pass finds the earliest pending sample and
  // advances every line that changes there. With {3, 8} and {3, 5} and an end of 10, the stamps
  // are for samples 3, 5 and 8, the first with two changes.
  for (;;) {
    U64 sample = end_sample;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (next[i] < lines[i].transitions->size()) {
        sample = std::min(sample, (*lines[i].transitions)[next[i]]);
      }
    }
    // `sample` is still `end_sample` when no line has an earlier transition left; those at or
    // after the end are dropped.
    if (sample >= end_sample) break;
    out << '#' << sample * timescale->units_per_sample;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (next[i] < lines[i].transitions->size() && (*lines[i].transitions)[next[i]] == sample) {
        levels[i] = Invert(levels[i]);
        ++next[i];
        out << ' ' << (levels[i] == BIT_HIGH ? '1' : '0')
            << static_cast<char>(FIRST_IDENTIFIER + i);
      }
    }
    out << '\n';
  }
  out << '#' << end_sample * timescale->units_per_sample << '\n';
  // Buffered text may fail to reach the file only when flushed, so the flush belongs to the check.
  if (out.failed || std::fflush(file) != 0) {
    throw ProgramError(EXIT_RUNTIME_FAILURE, "cannot write the VCD file");
  }
}
