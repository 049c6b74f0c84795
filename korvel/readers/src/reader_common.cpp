// The pieces that every capture reader shares: errors, chunked line reading, edge bookkeeping
// and the choice of a sample rate.
#include "reader_common.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <numeric>

namespace CaptureReaders {

namespace {

// Turns input bytes into runs of whole lines, and timed level changes into edges at sample
// numbers. A parser pulls text from LineChunkReader and feeds times and levels either to one
// ChangeCollector or, block by block, to RunCollectors whose ChangeRuns are joined to that
// collector in time order by AddRun. The time grid of the edges, or a given or stated rate, picks
// the sample rate, and a TickRatio made from it converts ticks to samples. That ratio has to be
// settled before edges are drained or runs collected, because samples already handed out are not
// converted again.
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

void ThrowAtLine(const std::string& file, U64 line, const std::string& what) {
  throw CaptureFileError(file + ":" + std::to_string(line) + ": " + what);
}

void ThrowForFile(const std::string& file, const std::string& what) {
  throw CaptureFileError(file + ": " + what);
}

FileDescriptor::~FileDescriptor() { ::close(fd); }

int OpenForReading(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of programs that this process may start. The caller owns
  // what is returned.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowForFile(path, std::string("cannot open: ") + std::strerror(errno));
  return fd;
}

// The extra byte keeps the buffer from being empty, which the doubling in ReadMore could never
// grow. Only a regular file has a size to measure progress against, so for a pipe the total is
// left alone.
LineChunkReader::LineChunkReader(int fd, std::string file_name, ReadProgress* progress,
                                 std::size_t chunk_bytes)
    : fd(fd), file_name(std::move(file_name)), progress(progress), buffer(chunk_bytes + 1) {
  struct stat status {};
  if (progress != nullptr && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    progress->total.store(static_cast<U64>(status.st_size), std::memory_order_relaxed);
  }
}

bool LineChunkReader::ReadMore() {
  // NextLines has already moved the kept bytes to the front, so a full buffer means one unfinished
  // line fills it.
  if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
  if (stop.stop_possible()) {
    // Waits in short steps so that the owner can end a read of a quiet pipe.
    for (;;) {
      if (stop.stop_requested()) return false;
      pollfd wanted{fd, POLLIN, 0};
      // A timeout or an interrupted wait goes round to look at the stop token again, so a stop is
      // noticed within about 100 ms. On another poll error the loop ends and the read below
      // reports what is wrong.
      const int ready = ::poll(&wanted, 1, 100);
      if (ready > 0 || (ready < 0 && errno != EINTR)) break;
    }
  }
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (count > 0) {
      filled += static_cast<std::size_t>(count);
      saw_any_byte = true;
      if (progress != nullptr)
        progress->done.fetch_add(static_cast<U64>(count), std::memory_order_relaxed);
      return true;
    }
    if (count == 0) return false;
    // An interrupted read has transferred nothing and is simply repeated.
    if (errno != EINTR) ThrowForFile(file_name, std::string("read error: ") + std::strerror(errno));
  }
}

std::string_view LineChunkReader::Next() {
  std::string_view lines = NextLines();
  // Editors on Windows start a UTF-8 text with a byte-order mark; it is no part of the capture.
  if (!past_first_run) {
    // Set before the test, so that the mark is looked for at the very start of the input only; the
    // same bytes further on are text.
    past_first_run = true;
    if (lines.substr(0, UTF8_BYTE_ORDER_MARK.size()) == UTF8_BYTE_ORDER_MARK) {
      lines.remove_prefix(UTF8_BYTE_ORDER_MARK.size());
      if (lines.empty()) lines = NextLines();
    }
  }
  return lines;
}

std::string SizeText(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % (std::size_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// The returned view points into the buffer, and the next call moves or overwrites those bytes, so
// a caller must be done with one run before asking for the next.
std::string_view LineChunkReader::NextLines() {
  if (rest_begin > 0) {
    std::memmove(buffer.data(), buffer.data() + rest_begin, filled - rest_begin);
    filled -= rest_begin;
    handed_out += rest_begin;
    rest_begin = 0;
  }
  // The kept bytes are a partial line: no newline in them.
  std::size_t scanned = filled;
  for (;;) {
    if (!at_end && ReadMore()) {
      // Searching backwards from the end finds the last newline, and everything up to it is whole
      // lines. Only the new bytes are searched, so a long line read in many pieces is not scanned
      // again each time.
      const void* newline = ::memrchr(buffer.data() + scanned, '\n', filled - scanned);
      scanned = filled;
      if (newline != nullptr) {
        rest_begin =
            static_cast<std::size_t>(static_cast<const char*>(newline) - buffer.data()) + 1;
        return {buffer.data(), rest_begin};
      }
      // The buffer holds nothing but the unfinished line here, so `filled` is its length so far
      // and `handed_out` the offset at which it starts.
      if (filled > MAX_LINE_BYTES) {
        ThrowForFile(file_name, "byte offset " + std::to_string(handed_out) +
                                    ": a line longer than " + SizeText(MAX_LINE_BYTES) +
                                    ", more than any capture's");
      }
      continue;
    }
    // Remembered, so that the call after the last run does not read again: it drops that run,
    // finds nothing left and returns the empty view.
    at_end = true;
    if (filled == 0) return {};
    // The last line may fill the buffer exactly, and the newline added to it needs a place.
    if (filled == buffer.size()) buffer.resize(buffer.size() + 1);
    buffer[filled++] = '\n';
    rest_begin = filled;
    return {buffer.data(), filled};
  }
}

// Ticks of 1 ns (1000000 fs) at 16 MHz give 16000000000000 / 1000000000000000, reduced to 2/125:
// 125 ticks are 2 samples. The reduction also lets SampleScale use 64-bit numbers more often.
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
  // Checked by division, since the product itself would wrap. A numerator of 0 cannot overflow and
  // must not be divided by.
  if (ratio.numerator != 0 && U128{ticks} > MAX_U128 / ratio.numerator) {
    exact = false;
    return MAX_SAMPLE;
  }
  const U128 product = U128{ticks} * ratio.numerator;
  exact = product % ratio.denominator == 0;
  // Adding half the denominator rounds to the nearest sample: at 2/125, 31 ticks give (62 + 62) /
  // 125 = 0 and 32 ticks give (64 + 62) / 125 = 1.
  const U128 sample = (product + ratio.denominator / 2) / ratio.denominator;
  return sample > MAX_SAMPLE ? MAX_SAMPLE : static_cast<U64>(sample);
}

SampleScale::SampleScale(const TickRatio& ratio)
    : ratio(ratio), narrow(ratio.numerator <= MAX_U64 && ratio.denominator <= MAX_U64) {
  numerator = narrow ? static_cast<U64>(ratio.numerator) : 0;
  denominator = narrow ? static_cast<U64>(ratio.denominator) : 1;
  // The largest tick count whose product still fits 64 bits; ToSample sends anything above it, and
  // every time of a ratio that is not narrow, to TicksToSample.
  narrow_limit = !narrow ? 0 : numerator == 0 ? MAX_U64 : MAX_U64 / numerator;
  // Must round as TicksToSample does. For a denominator of 125 this is 63, the first remainder
  // that adding 62 carries to the next sample; for 1 it is 1, which no remainder reaches.
  half_up = denominator - denominator / 2;
  power_of_two = std::has_single_bit(denominator);
  shift = std::countr_zero(denominator);
}

RateFromPeriod RateForPeriod(U128 period_fs) {
  // A period that does not divide a second is refined until it does: 3 ns gives a gcd of 1 ns and
  // so 1 GHz. A period of 0 counts as 1 fs.
  const U128 period = Gcd(period_fs == 0 ? 1 : period_fs, FEMTOSECONDS_PER_SECOND);
  RateFromPeriod result;
  result.exact_rate_hz = FEMTOSECONDS_PER_SECOND / period;
  if (result.exact_rate_hz <= MAX_SAMPLE_RATE_HZ) {
    result.rate_hz = static_cast<U32>(result.exact_rate_hz);
    return result;
  }
  // The exact rate is 2^a * 5^b Hz, so a whole divisor lies close below the 32-bit limit.
  result.fits = false;
  // Starts at the smallest step that can bring the rate into 32 bits. For a period of 100 ps the
  // exact rate is 10000000000 Hz: step 3 leaves a remainder, step 4 gives 2.5 GHz. The loop ends
  // at the latest when the step equals the rate.
  for (U128 step = (result.exact_rate_hz + MAX_SAMPLE_RATE_HZ - 1) / MAX_SAMPLE_RATE_HZ;; ++step) {
    if (result.exact_rate_hz % step == 0) {
      result.rate_hz = static_cast<U32>(result.exact_rate_hz / step);
      return result;
    }
  }
}

std::optional<U32> ParseRateText(std::string_view text) {
  std::size_t at = 0;
  auto skip_spaces = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  };
  skip_spaces();
  // The digits are gathered without the point, so that no floating-point rounding comes in: "1.5
  // GHz" is 15 with one fraction digit, then 15 * 1000000000 / 10 = 1500000000.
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
    // A prefix needs its unit: "16M" is refused, while a bare "16000000" is taken as Hz.
    if (rest.empty() && multiplier != 1) return std::nullopt;
  }
  U128 divisor = 1;
  for (int i = 0; i < fraction_digits; ++i) divisor *= 10;
  const U128 scaled = mantissa * multiplier;
  // Refuses a rate that is no whole number of Hz, such as "0.5 Hz", rather than rounding it.
  if (scaled % divisor != 0) return std::nullopt;
  const U128 rate = scaled / divisor;
  if (rate == 0 || rate > MAX_SAMPLE_RATE_HZ) return std::nullopt;
  return static_cast<U32>(rate);
}

// Takes the largest unit that needs no fraction, so the text is exact: 1500000000 becomes "1500
// MHz".
std::string RateText(U32 rate_hz) {
  if (rate_hz % 1000000000 == 0) return std::to_string(rate_hz / 1000000000) + " GHz";
  if (rate_hz % 1000000 == 0) return std::to_string(rate_hz / 1000000) + " MHz";
  if (rate_hz % 1000 == 0) return std::to_string(rate_hz / 1000) + " kHz";
  return std::to_string(rate_hz) + " Hz";
}

void ChangeRun::Reset(U32 line_count) {
  started = false;
  first_time = last_time = 0;
  lines.assign(line_count, Line{});
  last_changes.clear();
  samples.clear();
  in_time_order.clear();
  edge_lines.clear();
}

// The run must have been Reset to its line count before, and must stay in place until Finish. Old
// values in `pending` do no harm, because only touched lines are read from it.
void RunCollector::Start(ChangeRun& target) {
  run = &target;
  touched.clear();
  touched_flags.assign(run->lines.size(), false);
  pending.resize(run->lines.size());
}

void RunCollector::CommitCurrentTime() {
  bool have_sample = false;
  bool exact = true;
  U64 sample = 0;
  for (const U32 index : touched) {
    touched_flags[index] = false;
    ChangeRun::Line& line = run->lines[index];
    const BitState level = pending[index];
    // A line's first change is recorded even if it may be no edge: the level before the run is
    // unknown here, and AddRun compares the two later.
    if (!line.committed || level != line.level) {
      if (!have_sample) {
        // The time is converted at most once, and not at all when no line really changed.
        sample = scale.ToSample(run->last_time - origin, exact);
        have_sample = true;
      }
      if (!line.committed) {
        line.committed = true;
        line.first_level = level;
        line.first_sample = sample;
        line.first_exact = exact;
      } else {
        run->in_time_order.push_back(sample);
        run->edge_lines.push_back(static_cast<std::uint8_t>(index));
        // While the run is collected, `end` is only a count of the line's edges; Finish turns it
        // into a position.
        ++line.end;
        if (!exact) ++line.rounded;
      }
      line.level = level;
    }
  }
  touched.clear();
}

void RunCollector::Finish() {
  // Left uncommitted, since the next run may begin at this same time and its changes would then
  // win.
  for (const U32 index : touched) {
    touched_flags[index] = false;
    run->last_changes.push_back({index, pending[index]});
  }
  touched.clear();
  // The edges line by line: each line's count (in `end`) gives where its edges begin.
  U64 at = 0;
  for (ChangeRun::Line& line : run->lines) {
    line.begin = at;
    at += line.end;
    // From here `end` is the place for the line's next edge. With counts 2, 0 and 3 the lines
    // begin at 0, 2 and 2, and the loop below moves each `end` to the end of its range, keeping
    // the line's edges in time order.
    line.end = line.begin;
  }
  run->samples.resize(run->in_time_order.size());
  for (std::size_t i = 0; i < run->in_time_order.size(); ++i) {
    run->samples[run->lines[run->edge_lines[i]].end++] = run->in_time_order[i];
  }
}

U32 ChangeCollector::AddLine() {
  lines.emplace_back();
  return static_cast<U32>(lines.size() - 1);
}

void ChangeCollector::CommitCurrentTime() {
  const U64 since_first = current_time - first_time;
  bool any_edge = false;
  for (const U32 index : touched) {
    LineChanges& line = lines[index];
    line.touched = false;
    // AdvanceTo sets `initial_done` only after this call, so the changes at the first time become
    // initial levels and leave no edge.
    if (!initial_done) {
      line.initial = line.level = line.pending;
    } else if (line.pending != line.level) {
      line.level = line.pending;
      line.times.push_back(since_first);
      ++undrained;
      any_edge = true;
    }
  }
  touched.clear();
  // A divisor of 1 cannot get finer, so the work stops there. Otherwise edges at 300 and then 450
  // ticks give 300, then gcd(300, 450) = 150.
  if (any_edge && track_divisor && edge_time_divisor != 1) {
    if (edge_time_divisor == 0) {
      edge_time_divisor = since_first;
    } else if (since_first % edge_time_divisor != 0) {
      edge_time_divisor = std::gcd(edge_time_divisor, since_first);
    }
  }
}

void ChangeCollector::Drain(CaptureData& capture, const TickRatio& ratio, bool release) {
  const SampleScale scale(ratio);
  // The samples go to the capture a batch at a time rather than one call an edge.
  constexpr std::size_t BATCH_EDGES = 1024;
  U64 batch[BATCH_EDGES];
  for (U32 index = 0; index < lines.size(); ++index) {
    LineChanges& line = lines[index];
    if (line.times.empty()) continue;
    capture.ReserveEdges(index, line.times.size());
    std::size_t batched = 0;
    for (const U64 time : line.times) {
      bool exact = true;
      U64 sample = scale.ToSample(time, exact);
      if (!exact) ++counts.rounded;
      // Keeps each line's samples strictly rising, across drains and runs too. Edges that convert
      // to 5, 5 and 6 become 5, 6 and 7, with two counted as moved. Since `last_sample` starts at
      // 0, an edge is never put on sample 0, which holds the initial level.
      if (sample <= line.last_sample) {
        sample = line.last_sample + 1;
        ++counts.moved;
      }
      batch[batched++] = sample;
      if (batched == BATCH_EDGES) {
        capture.AddEdges(index, batch, batched);
        batched = 0;
      }
      line.last_sample = sample;
    }
    capture.AddEdges(index, batch, batched);
    // Clearing keeps the storage for the next drain; only `release` asks for it to be given back.
    line.times.clear();
    if (release) line.times.shrink_to_fit();
  }
  undrained = 0;
}

// The run's samples were computed while it was collected, so `ratio` must be the one behind its
// RunCollector's scale, and that collector's origin must be this one's first time. The run's edges
// do not enter the edge time divisor.
void ChangeCollector::AddRun(ChangeRun& run, CaptureData& capture, const TickRatio& ratio) {
  AdvanceTo(run.first_time);
  // The changes that the previous run left open have just been committed by AdvanceTo, and their
  // edges must reach the capture before this run's later ones.
  if (undrained > 0) Drain(capture, ratio, false);
  for (U32 index = 0; index < lines.size(); ++index) {
    ChangeRun::Line& from = run.lines[index];
    LineChanges& line = lines[index];
    if (from.saw_unknown) line.saw_unknown = true;
    if (!from.committed) continue;
    // With the earlier level known, the first change can be judged: if it leaves the same level it
    // is no edge, and its rounding is not counted either.
    if (from.first_level != line.level) {
      U64 sample = from.first_sample;
      if (!from.first_exact) ++counts.rounded;
      if (sample <= line.last_sample) {
        sample = line.last_sample + 1;
        ++counts.moved;
      }
      capture.AddEdge(index, sample);
      line.last_sample = sample;
    }
    counts.rounded += from.rounded;
    U64* const edges = run.samples.data() + from.begin;
    const U64 count = from.end - from.begin;
    for (U64 i = 0; i < count; ++i) {
      if (edges[i] <= line.last_sample) {
        edges[i] = line.last_sample + 1;
        ++counts.moved;
      }
      line.last_sample = edges[i];
    }
    capture.AddEdges(index, edges, count);
    line.level = from.level;
  }
  AdvanceTo(run.last_time);
  // They become pending again, and are committed by the next AdvanceTo to a later time or by
  // CommitCurrentTime at the end of the input.
  for (const ChangeRun::Change& change : run.last_changes) Change(change.line, change.level);
}

U64 ChangeCollector::GetCurrentSample(const TickRatio& ratio) const {
  bool exact = true;
  return started ? TicksToSample(current_time - first_time, ratio, exact) : 0;
}

U64 ChangeCollector::GetEndSample(const TickRatio& ratio) const {
  // A capture always holds sample 0, the initial levels.
  U64 end = std::max<U64>(GetCurrentSample(ratio), 1);
  // A moved edge can lie at or past the current time's sample: with both at 7 the end is 8. Edges
  // not yet drained are not in `last_sample`, so drain before relying on this end.
  for (const LineChanges& line : lines) end = std::max(end, line.last_sample + 1);
  return end;
}

// A given rate wins over a stated one, and both win over the time grid.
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
  // A live source does not know its later edges, and a divisor of 0 means that there were none;
  // both use one tick. Otherwise 1 ns ticks with a divisor of 125 give a period of 125 ns, hence 8
  // MHz.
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

// The counts add up over all drains and runs of a collector, so notes made before the last one
// would give too small a number.
void AddDrainNotes(const ChangeCollector::DrainCounts& counts, U32 rate_hz,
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

// Expects at least one name, as the range's end is computed from the count. Ten names give a range
// of ten line numbers, the first eight names and then ", ...".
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
  if (left_out.size() > MAX_NAMES) text += ", ...";
  return text;
}

}  // namespace CaptureReaders
