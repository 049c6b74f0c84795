// What the capture readers share: error messages that name file and line, chunked reading of
// whole lines, the per-line level bookkeeping that turns value changes into edges, and the
// choice of a sample rate from the times of the changes.
#pragma once

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "host/capture.h"
#include "readers/capture_source.h"
#include "sdk/types.h"

namespace CaptureReaders {

__extension__ typedef unsigned __int128 U128;

inline constexpr U64 FEMTOSECONDS_PER_SECOND = 1000000000000000ull;
inline constexpr U32 MAX_SAMPLE_RATE_HZ = 0xFFFFFFFFu;

// Limits on what one read may hold, far above any real capture's and far below a machine's
// memory, so that hostile input (a device of zeros, a section that never ends) is refused
// instead of filling memory. Real captures: lines of a few hundred bytes (a CSV row of 256
// lines is 512), header sections ($comment, $var) and sigrok metadata of well under a kilobyte.
inline constexpr std::size_t MAX_LINE_BYTES = std::size_t{8} << 20;
inline constexpr std::size_t MAX_HEADER_SECTION_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t MAX_METADATA_BYTES = std::size_t{1} << 20;

// "8 MiB", for the messages that name a limit.
std::string SizeText(std::size_t bytes);

// What a text file may start with that is not its text.
inline constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// "FILE:LINE: what"
[[noreturn]] void ThrowAtLine(const std::string& file, U64 line, const std::string& what);
// "FILE: what"
[[noreturn]] void ThrowForFile(const std::string& file, const std::string& what);

// An open file descriptor, closed when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd; }

 private:
  int fd;
};

// Opens a file for reading; throws CaptureFileError naming it.
int OpenForReading(const std::string& path);

// Reads a file descriptor in large chunks and hands them out as runs of whole lines, so that a
// parser never sees a token cut in two. A last line without its newline gets one; a line longer
// than MAX_LINE_BYTES is refused (CaptureFileError).
class LineChunkReader {
 public:
  static constexpr std::size_t CHUNK_BYTES = std::size_t{1} << 20;

  // `progress` (may be null) counts the bytes read, against the size of a regular file.
  // `chunk_bytes` is how much one read asks for (a line longer than that is read whole).
  explicit LineChunkReader(int fd, std::string file_name, ReadProgress* progress = nullptr,
                           std::size_t chunk_bytes = CHUNK_BYTES);
  // From now on a stop request ends a blocking read of a pipe early (as the end of the input).
  void SetStopToken(std::stop_token token) { stop = std::move(token); }
  // The next run of lines, each ending in '\n'; empty at the end of the input (or on stop).
  std::string_view Next();
  bool SawAnyByte() const { return saw_any_byte; }

 private:
  // Reads more bytes behind `filled`; false at the end of the input.
  bool ReadMore();
  std::string_view NextLines();

  int fd;
  std::string file_name;
  std::stop_token stop;
  ReadProgress* progress;
  std::vector<char> buffer;
  std::size_t rest_begin = 0;  // bytes after the last whole line handed out
  std::size_t filled = 0;
  U64 handed_out = 0;  // bytes before `buffer`'s start, for the offset of an overlong line
  bool at_end = false;
  bool saw_any_byte = false;
  bool past_first_run = false;
};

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

// Parses "16 MHz", "2 mHz" (sigrok's spelling of MHz), "500 kHz", "1.5 GHz", "16000000"; the
// rate must be a whole number of Hz in 32 bits.
std::optional<U32> ParseRateText(std::string_view text);

std::string RateText(U32 rate_hz);

// Storage for the edge times of a whole file: blocks of a few megabytes and more sit on huge-page
// boundaries and are offered to the kernel as huge pages, since with 4 KiB pages a long capture
// spends a good part of its reading time in page faults.
template <typename T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    void* memory = nullptr;
    if (bytes >= HUGE_PAGE_BYTES) {
      const std::size_t rounded = (bytes + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
      memory = std::aligned_alloc(HUGE_PAGE_BYTES, rounded);
#ifdef MADV_HUGEPAGE
      if (memory != nullptr) ::madvise(memory, rounded, MADV_HUGEPAGE);
#endif
    } else {
      memory = std::malloc(bytes);
    }
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, std::size_t) { std::free(memory); }

  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }
};

// Storage that a reader holds only while it reads, filled on threads of its own: allocations
// of MAPPED_BYTES and more are pages mapped for them alone and given back to the system when
// freed, rather than memory that the threads' malloc arenas keep, which the rest of the program
// (the export, on the main thread) would not reuse.
template <typename T>
struct ReturnedPagesAllocator {
  using value_type = T;
  static constexpr std::size_t MAPPED_BYTES = std::size_t{64} << 10;

  ReturnedPagesAllocator() = default;
  template <typename U>
  ReturnedPagesAllocator(const ReturnedPagesAllocator<U>&) {}

  T* allocate(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    void* memory = nullptr;
    if (bytes >= MAPPED_BYTES) {
      memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (memory == MAP_FAILED) memory = nullptr;
    } else {
      memory = std::malloc(bytes);
    }
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    if (bytes >= MAPPED_BYTES) {
      ::munmap(memory, bytes);
    } else {
      std::free(memory);
    }
  }

  template <typename U>
  bool operator==(const ReturnedPagesAllocator<U>&) const {
    return true;
  }
};

// What one thread collects from a run of times on its own (a block of a file), in the form in
// which ChangeCollector::AddRun joins it to what came before: per line the level that the first
// time touching it leaves (an edge or not, depending on the level before the run), the edges
// after that as samples (before the rule that moves an edge off its predecessor's sample), and
// the changes at the run's last time, which changes at the same time in the next run may undo.
struct ChangeRun {
  struct Line {
    bool committed = false;  // a time before the last one changed it
    BitState first_level = BIT_LOW;
    U64 first_sample = 0;
    bool first_exact = true;
    BitState level = BIT_LOW;  // after its last committed change
    U64 rounded = 0;           // of its edges, the times that did not fall on a sample
    bool saw_unknown = false;
    U64 begin = 0;  // its edges after the first change: samples[begin, end)
    U64 end = 0;
  };
  struct Change {
    U32 line;
    BitState level;
  };

  // Empties the run for `line_count` lines, keeping the storage.
  void Reset(U32 line_count);

  bool started = false;
  U64 first_time = 0;
  U64 last_time = 0;
  std::vector<Line> lines;
  std::vector<Change> last_changes;  // at `last_time`, the last change of each line
  // Every line's edges, line by line. While the run is collected they are in time order, with
  // their lines in `edge_lines`.
  std::vector<U64, ReturnedPagesAllocator<U64>> samples;
  std::vector<U64, ReturnedPagesAllocator<U64>> in_time_order;
  std::vector<std::uint8_t, ReturnedPagesAllocator<std::uint8_t>> edge_lines;
};
static_assert(CaptureData::MAX_LINES <= 256, "a line index of ChangeRun::edge_lines is a byte");

// Fills a ChangeRun with ChangeCollector's rules: within one time the last change wins, and a
// change to the level that a line already has is no edge.
class RunCollector {
 public:
  // Times in ticks since `origin` (the collector's first time) give the samples at `scale`.
  RunCollector(const SampleScale& scale, U64 origin) : scale(scale), origin(origin) {}
  void Start(ChangeRun& target);
  // Moves to `time`; callers check that it does not go back.
  void AdvanceTo(U64 time) {
    if (!run->started) {
      run->started = true;
      run->first_time = time;
      run->last_time = time;
      return;
    }
    if (time == run->last_time) return;
    CommitCurrentTime();
    run->last_time = time;
  }
  void Change(U32 line, BitState level) {
    if (!touched_flags[line]) {
      touched_flags[line] = true;
      touched.push_back(line);
    }
    pending[line] = level;
  }
  void Unknown(U32 line) { run->lines[line].saw_unknown = true; }
  // Ends the run: the changes at its last time stay open, in `last_changes`.
  void Finish();

 private:
  void CommitCurrentTime();

  const SampleScale& scale;
  U64 origin;
  ChangeRun* run = nullptr;
  std::vector<U32> touched;
  std::vector<char> touched_flags;
  std::vector<BitState> pending;
};

// Per line: the level now, the level that the changes at the current time leave, and the times
// of the edges not yet handed to the capture. The changes at the first time give each line its
// initial level; within one time the last change wins, so a glitch that returns to the same
// level within a time step leaves no edge.
class ChangeCollector {
 public:
  U32 AddLine();
  U32 GetLineCount() const { return static_cast<U32>(lines.size()); }

  // Moves to `time` (in ticks; never below the current time: callers check it).
  void AdvanceTo(U64 time) {
    if (!started) {
      started = true;
      first_time = time;
      current_time = time;
      return;
    }
    if (time == current_time) return;
    CommitCurrentTime();
    current_time = time;
    initial_done = true;
  }
  void Change(U32 line, BitState level) {
    LineChanges& changes = lines[line];
    if (!changes.touched) {
      changes.touched = true;
      touched.push_back(line);
    }
    changes.pending = level;
  }
  // An x or z value: the line keeps its level.
  void Unknown(U32 line) { lines[line].saw_unknown = true; }

  bool HasStarted() const { return started; }
  bool IsInitialDone() const { return initial_done; }
  U64 GetFirstTime() const { return first_time; }
  U64 GetCurrentTime() const { return current_time; }
  BitState GetInitialLevel(U32 line) const { return lines[line].initial; }
  bool SawUnknown(U32 line) const { return lines[line].saw_unknown; }
  // Edges committed and not yet drained.
  U64 GetUndrainedCount() const { return undrained; }
  // The greatest common divisor of the edge times since the first time (0 when none).
  U64 GetEdgeTimeDivisor() const { return edge_time_divisor; }
  // A reader that knows its rate already needs no divisor (it costs a division per time).
  void StopTrackingDivisor() { track_divisor = false; }

  // Commits the changes at the current time (at the end of the input).
  void CommitCurrentTime();

  struct DrainCounts {
    U64 rounded = 0;  // edge times that did not fall on a sample
    U64 moved = 0;    // edges moved one sample later because an earlier one took their sample
  };
  // Hands the committed edges to `capture` (whose lines are this collector's, in order) and
  // forgets them. `release` frees their storage too (a file read drains once).
  void Drain(CaptureData& capture, const TickRatio& ratio, bool release);
  // The sample of the current time: everything below it has been committed.
  U64 GetCurrentSample(const TickRatio& ratio) const;
  // The end of the capture: past the current time's sample and past every line's last edge.
  U64 GetEndSample(const TickRatio& ratio) const;
  const DrainCounts& GetDrainCounts() const { return counts; }

  // Joins a run collected elsewhere that starts after the current time: commits the changes at
  // the current time, hands them and the run's edges to `capture` (as Drain does, so the edges
  // are the same as had the run's changes come here one by one), and leaves the changes at the
  // run's last time open. Its edge samples are moved where the rule says (hence not const).
  void AddRun(ChangeRun& run, CaptureData& capture, const TickRatio& ratio);

 private:
  struct LineChanges {
    BitState initial = BIT_LOW;
    BitState level = BIT_LOW;
    BitState pending = BIT_LOW;
    bool touched = false;
    bool saw_unknown = false;
    std::vector<U64, HugePageAllocator<U64>> times;  // edge times since the first time, in ticks
    U64 last_sample = 0;  // the last sample handed to the capture (0: none)
  };

  std::vector<LineChanges> lines;
  std::vector<U32> touched;
  bool started = false;
  bool initial_done = false;
  U64 first_time = 0;
  U64 current_time = 0;
  U64 undrained = 0;
  U64 edge_time_divisor = 0;
  bool track_divisor = true;
  DrainCounts counts;
};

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

// The notes about rounding that a drain left, in the user's terms.
void AddDrainNotes(const ChangeCollector::DrainCounts& counts, U32 rate_hz,
                   std::vector<std::string>& notes);

// The file readers, one per format.
// `left_out` receives the names of the lines past the capture's limit.
std::shared_ptr<CaptureData> ReadVcd(const std::string& path, const CaptureReadOptions& options,
                                     std::vector<std::string>& notes,
                                     std::vector<std::string>& left_out);
std::shared_ptr<CaptureData> ReadCsv(const std::string& path, const CaptureReadOptions& options,
                                     std::vector<std::string>& notes,
                                     std::vector<std::string>& left_out);
// The CSV reader on an open descriptor (not closed), named `name` in messages.
std::shared_ptr<CaptureData> ReadCsvFrom(int fd, const std::string& name,
                                         const CaptureReadOptions& options,
                                         std::vector<std::string>& notes,
                                         std::vector<std::string>& left_out);

// The note on lines left out past the capture's limit.
std::string LeftOutNote(const std::vector<std::string>& left_out);
std::shared_ptr<CaptureData> ReadSigrokSession(const std::string& path,
                                               const CaptureReadOptions& options,
                                               std::vector<std::string>& notes);

}  // namespace CaptureReaders
