// Counts what an analysis found and reads the capture's lines for signs of wrong settings: the
// clock's level when the enable line becomes active (CPOL), the enable's level while the clock
// runs (its active level), and the clock edges the data lines change on (CPHA).
#include "analysis/summary.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>

#include "detect/edge_evidence.h"
#include "detect/other_readings.h"
#include "host/control.h"
#include "records/operations.h"
#include "sdk/frame.h"

namespace {

// Below this much evidence the lines say nothing either way.
constexpr U64 MIN_EVIDENCE = 8;

U64 CeilDiv(U64 a, U64 b) { return b == 0 ? 0 : (a + b - 1) / b; }

// How many of the indices [first, last) have the parity `odd`.
U64 CountOfParity(U64 first, U64 last, bool odd) {
  const U64 shift = odd ? 0 : 1;
  return (last + shift) / 2 - (first + shift) / 2;
}

// A stretch of the capture where the enable line stands at a level, with the clock edges inside
// it: those numbered [first_clock, last_clock).
struct Period {
  U64 start;
  U64 end;  // exclusive: the edge that ends it, or the capture's end
  bool at_capture_start;
  BitState level;
  U64 first_clock;
  U64 last_clock;
};

// Every period of the enable line in order, at both levels, walked from its edges as they are
// asked for: a capture holds hundreds of thousands of them, which a list would hold while the
// summary runs. The clock is searched once per enable edge, since one period's end is the
// next one's start.
class EnablePeriods {
 public:
  EnablePeriods(const CaptureData& capture, const Channel& enable, const Channel& clock)
      : capture(capture), enable(enable), clock(clock) {}

  template <typename Visit>
  void ForEach(Visit visit) const {
    LineEdges edges(capture, enable);
    LineEdges clock_edges(capture, clock);
    const U64 end = capture.GetEndSample();
    U64 start = 0;
    U64 first_clock = 0;
    BitState level = edges.Initial();
    for (U64 i = 0; i <= edges.Count(); ++i) {
      const bool last = i == edges.Count();
      const U64 period_end = last ? end : edges.Edge(i);
      const U64 last_clock = clock_edges.CountBefore(period_end);
      visit(Period{start, period_end, i == 0, level, first_clock, last_clock});
      start = period_end;
      first_clock = last_clock;
      level = Invert(level);
    }
  }

 private:
  const CaptureData& capture;
  Channel enable;
  Channel clock;
};

// The clock during the periods at one level: edges inside them, the periods holding any, and
// how many of those began with the clock high.
struct ClockInPeriods {
  U64 edges_inside = 0;
  U64 periods_with_clock = 0;
  U64 started_high = 0;

  void Add(const Period& period, BitState clock_initial) {
    if (period.last_clock == period.first_clock) return;
    edges_inside += period.last_clock - period.first_clock;
    ++periods_with_clock;
    // The level the clock held as the period began: after the edge before its first.
    const bool odd_edges_before = period.first_clock % 2 == 1;
    if ((odd_edges_before ? Invert(clock_initial) : clock_initial) == BIT_HIGH) ++started_high;
  }
};

std::string Percent(U64 part, U64 whole) {
  return std::to_string(part) + " of " + std::to_string(whole);
}

const char* LevelWord(BitState level) { return level == BIT_HIGH ? "high" : "low"; }

// Frame by frame in order, asking for more at the end of what it was told: while an analysis
// that a host follows runs, the count grows until the analysis has ended.
void CountFrames(AnalyzerResults& results, RunSummary& summary) {
  for (U64 i = 0, count = results.GetNumFrames(); i < count; ++i) {
    const Frame frame = results.GetFrame(i);
    if (i + 1 == count) count = results.GetNumFrames();
    if ((frame.flags & DISPLAY_AS_ERROR_FLAG) != 0) {
      if (summary.error_frames == 0) {
        summary.first_error_sample = frame.first_sample;
        summary.first_error = "an error frame";
      }
      ++summary.error_frames;
      continue;
    }
    ++summary.words;
  }
  // The transactions as the plug-in framed them, error frames included; read in order as the
  // frames are, so that this too may run beside a followed analysis.
  RecordQuery query;
  query.kind = "transaction";
  results.VisitRecords(query, [&summary](const Record&) {
    ++summary.transactions;
    return true;
  });
}

void NoteError(RunSummary& summary, U64 sample, const std::string& what) {
  if (summary.first_error_sample == NO_INDEX || sample < summary.first_error_sample) {
    summary.first_error_sample = sample;
    summary.first_error = what;
  }
}

struct OperationCount {
  U64 operations = 0;
  U64 cut_short = 0;
  U64 first_cut_short_sample = NO_INDEX;
  TrafficPlausibility traffic;
  MisoAtAddress miso_at_address;
};

OperationCount CountOperations(AnalyzerResults& results, const std::atomic<bool>& stop, U64 bits) {
  OperationCount count;
  const U64 all_ones = bits >= 64 ? ~U64{0} : (U64{1} << bits) - 1;
  VisitOperations(results, OperationDetails::LEFT_OUT, [&](const DecodedOperation& operation) {
    ++count.operations;
    // The chip drives nothing of its own on MISO while it takes the address byte.
    if (operation.transaction_start &&
        operation.first_frame < HostControl::GetCommittedFrameCount(results)) {
      const U64 miso = results.GetFrame(operation.first_frame).second_data;
      ++count.miso_at_address.words;
      if (miso != 0 && miso != all_ones) ++count.miso_at_address.carrying_data;
    }
    if (operation.evidence) {
      ++count.traffic.operations;
      if (operation.chip_knows) ++count.traffic.known;
    }
    if (!operation.cut_short) return !stop.load(std::memory_order_relaxed);
    ++count.cut_short;
    if (count.first_cut_short_sample == NO_INDEX &&
        operation.first_frame < HostControl::GetCommittedFrameCount(results)) {
      count.first_cut_short_sample = results.GetFrame(operation.first_frame).first_sample;
    }
    return !stop.load(std::memory_order_relaxed);
  });
  return count;
}

// Words that the enable line's active periods held but no frame shows: skipped with an error
// frame, already running when the capture began, or cut off mid-word. Told the periods in order.
class DroppedWords {
 public:
  DroppedWords(AnalyzerResults& results, const CaptureData& capture, const SpiMode& mode)
      : results(results),
        capture(capture),
        mode(mode),
        sample_on_rising(mode.cpol == mode.cpha),
        rising_odd(capture.GetInitialLevel(mode.clock.channel_index) == BIT_HIGH),
        bits(std::max<U64>(mode.bits, 1)),
        frame_count(results.GetNumFrames()) {}

  void Add(const Period& period, RunSummary& summary) {
    // The frames that begin in the period: its words, or the error frame that skipped it.
    U64 frames = 0;
    bool skipped = false;
    for (; next_frame < frame_count; ++next_frame) {
      const Frame frame = results.GetFrame(next_frame);
      if (frame.first_sample >= period.end) break;
      if (frame.first_sample < period.start) continue;
      if ((frame.flags & DISPLAY_AS_ERROR_FLAG) != 0) {
        skipped = true;
      } else {
        ++frames;
      }
    }
    const U64 first = period.first_clock;
    const U64 last = period.last_clock;
    const U64 cycle_words = CeilDiv(CeilDiv(last - first, 2), bits);
    if (skipped) {
      summary.words_in_error_frames += cycle_words;
      return;
    }
    if (period.at_capture_start) {
      summary.words_before_first_start += cycle_words;
      if (cycle_words > 0) NoteError(summary, 0, "a transaction already running at the start");
      return;
    }
    // Rising edges are the odd-numbered ones after a low start, the even-numbered otherwise.
    const U64 sampling = CountOfParity(first, last, sample_on_rising ? rising_odd : !rising_odd);
    if (sampling <= frames * bits) return;
    const U64 cut = CeilDiv(sampling - frames * bits, bits);
    // The last period still active when the capture ends: the recording stopped, not the bus.
    if (period.end == capture.GetEndSample()) {
      summary.words_at_capture_end += cut;
      summary.capture_end_in_transaction = period.end;
      NoteError(summary, capture.GetEdge(mode.clock.channel_index, last - 1),
                "a word cut off by the capture's end");
      return;
    }
    summary.partial_words += cut;
    NoteError(summary, capture.GetEdge(mode.clock.channel_index, last - 1),
              "a word cut off by the enable line's release");
  }

 private:
  AnalyzerResults& results;
  const CaptureData& capture;
  const SpiMode& mode;
  const bool sample_on_rising;
  const bool rising_odd;
  const U64 bits;
  const U64 frame_count;
  U64 next_frame = 0;
};

// The clock in the enable line's periods, at the level the settings call active and at the
// other.
struct ClockAgainstEnable {
  ClockInPeriods active;
  ClockInPeriods inactive;
  U64 active_periods = 0;
};

void AddSettingsHints(const CaptureData& capture, const SpiMode& mode,
                      const std::optional<ClockAgainstEnable>& enable, RunSummary& summary) {
  BitState active = mode.enable_active;
  U32 cpol = mode.cpol;
  if (enable) {
    const ClockInPeriods& given = enable->active;
    const ClockInPeriods& other = enable->inactive;
    // The clock runs while the enable line stands at what the settings call inactive, and
    // most "active" periods see no clock at all.
    if (other.edges_inside >= 2 * MIN_EVIDENCE && other.edges_inside > given.edges_inside &&
        2 * given.periods_with_clock < enable->active_periods) {
      active = Invert(active);
      summary.hints.push_back(
          {"--enable-active", LevelWord(active),
           Percent(other.edges_inside, other.edges_inside + given.edges_inside) +
               " clock edges came while the enable line was " + LevelWord(active) +
               ", its inactive level with --enable-active " + LevelWord(mode.enable_active)});
    }
    const bool most_are_errors = 2 * summary.error_frames > summary.transactions;
    const ClockInPeriods& bursts = active == mode.enable_active ? given : other;
    if ((most_are_errors || active != mode.enable_active) && bursts.periods_with_clock >= 1) {
      const U64 high = bursts.started_high;
      const U64 low = bursts.periods_with_clock - high;
      const U32 fits = high > low ? 1 : 0;
      if (fits != cpol && std::max(high, low) * 4 >= bursts.periods_with_clock * 3) {
        summary.hints.push_back({"--cpol", std::to_string(fits),
                                 "the clock was " + std::string(fits == 1 ? "high" : "low") +
                                     " at " +
                                     Percent(std::max(high, low), bursts.periods_with_clock) +
                                     " chip selects, where --cpol " + std::to_string(cpol) +
                                     " has it idle " + (cpol == 1 ? "high" : "low")});
        cpol = fits;
      }
    }
  }
  const DataChanges changes = DataChangesAfterClockEdges(capture, mode, cpol, active);
  if (changes.after_sampling_edge >= MIN_EVIDENCE &&
      changes.after_sampling_edge > 3 * changes.after_other_edge) {
    const U32 other_phase = mode.cpha == 0 ? 1 : 0;
    const bool rising = cpol == mode.cpha;
    summary.hints.push_back({"--cpha", std::to_string(other_phase),
                             "the data lines changed at " +
                                 Percent(changes.after_sampling_edge,
                                         changes.after_sampling_edge + changes.after_other_edge) +
                                 " clock edges where --cpha " + std::to_string(mode.cpha) +
                                 " reads them (the " + (rising ? "rising" : "falling") +
                                 " edges), where data must hold still"});
  }
}

// At least this many samples per clock period resolve its edges.
constexpr double SAMPLES_PER_CLOCK_PERIOD = 8;

// A frequency in words, to three digits: "16 MHz", "2.5 kHz".
std::string InWords(double hz) {
  const char* unit = "Hz";
  for (const auto& [scale, name] : {std::pair{1e9, "GHz"}, {1e6, "MHz"}, {1e3, "kHz"}}) {
    if (hz >= scale) {
      hz /= scale;
      unit = name;
      break;
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3g %s", hz, unit);
  return text;
}

// The least rate of 1, 2 or 5 times a power of ten at or above `hz`.
double RoundRateUp(double hz) {
  double decade = 1;
  while (decade * 10 <= hz) decade *= 10;
  for (const double step : {1.0, 2.0, 5.0}) {
    if (step * decade >= hz) return step * decade;
  }
  return 10 * decade;
}

// A count with its thousands set apart: 4,210.
std::string Grouped(U64 count) {
  std::string digits = std::to_string(count);
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

std::string Plural(U64 count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

RunSummary SummariseRun(AnalyzerResults& results, const CaptureData& capture, const SpiMode& mode,
                        const std::atomic<bool>& stop) {
  RunSummary summary;
  // The frames and the operations are each read in order, on threads of their own, so both
  // counts may run beside a followed analysis; the capture's lines are read once it has ended,
  // when the capture is whole.
  summary.operations_listed = mode.mosi != NO_CHANNEL && mode.miso != NO_CHANNEL;
  std::future<OperationCount> operations =
      std::async(std::launch::async, CountOperations, std::ref(results), std::cref(stop),
                 std::max<U64>(mode.bits, 1));
  CountFrames(results, summary);
  const OperationCount counted = operations.get();
  summary.operations = counted.operations;
  summary.cut_short_operations = counted.cut_short;
  if (counted.first_cut_short_sample != NO_INDEX) {
    NoteError(summary, counted.first_cut_short_sample, "an operation cut short");
  }
  if (stop.load(std::memory_order_relaxed)) return summary;
  HostControl::AwaitFinalFrames(results);

  std::optional<ClockAgainstEnable> enable;
  if (mode.enable != NO_CHANNEL) {
    enable.emplace();
    const EnablePeriods periods(capture, mode.enable, mode.clock);
    DroppedWords dropped(results, capture, mode);
    const BitState clock_initial = capture.GetInitialLevel(mode.clock.channel_index);
    periods.ForEach([&](const Period& period) {
      if (period.level != mode.enable_active) {
        enable->inactive.Add(period, clock_initial);
        return;
      }
      ++enable->active_periods;
      enable->active.Add(period, clock_initial);
      dropped.Add(period, summary);
    });
    const U64 outside =
        capture.GetEdgeCount(mode.clock.channel_index) - enable->active.edges_inside;
    summary.words_outside_enable = CeilDiv(CeilDiv(outside, 2), std::max<U64>(mode.bits, 1));
  }
  AddSettingsHints(capture, mode, enable, summary);
  if (summary.operations_listed && !stop.load(std::memory_order_relaxed)) {
    for (const LintFindingEntry& finding : ReadLintFindings(results)) {
      ++(finding.severity == "error" ? summary.lint_errors : summary.lint_warnings);
    }
  }
  summary.traffic = counted.traffic;
  summary.miso_at_address = counted.miso_at_address;
  summary.clock_sampling = SurveyClockSampling(capture, mode.clock);
  return summary;
}

// The intervals between the clock's edges: the shortest, and how many are that long or one
// sample longer.
ClockSampling SurveyClockSampling(const CaptureData& capture, const Channel& clock) {
  ClockSampling sampling;
  LineEdges edges(capture, clock);
  if (edges.Count() < 2) return sampling;
  U64 shortest = NO_INDEX;
  for (U64 i = 1; i < edges.Count(); ++i)
    shortest = std::min(shortest, edges.Edge(i) - edges.Edge(i - 1));
  sampling.shortest = shortest;
  for (U64 i = 1; i < edges.Count(); ++i) {
    const U64 interval = edges.Edge(i) - edges.Edge(i - 1);
    if (interval == shortest) ++sampling.at_shortest;
    if (interval == shortest + 1) ++sampling.one_longer;
    if (interval <= shortest + 1) sampling.short_samples += interval;
  }
  return sampling;
}

std::string SampleRateNote(const ClockSampling& sampling, U32 sample_rate) {
  const double rate = static_cast<double>(std::max<U32>(sample_rate, 1));
  const double clock = sampling.ClockHz(sample_rate);
  return "the sample rate is too low for the clock: " +
         (sampling.shortest <= 1
              ? Plural(sampling.at_shortest, "clock pulse", "clock pulses") + " of one sample"
              : "clock pulses of " + std::to_string(sampling.shortest) + " and " +
                    std::to_string(sampling.shortest + 1) + " samples") +
         " at " + InWords(rate) + " (a clock near " + InWords(clock) + "); record at " +
         InWords(RoundRateUp(clock * SAMPLES_PER_CLOCK_PERIOD)) + " or more";
}

double ClockSampling::ClockHz(U32 sample_rate) const {
  const U64 intervals = at_shortest + one_longer;
  if (intervals == 0 || short_samples == 0) return 0;
  // Two intervals a period.
  return static_cast<double>(sample_rate) * static_cast<double>(intervals) /
         (2 * static_cast<double>(short_samples));
}

bool RunSummary::FewOperationsKnown() const {
  return operations_listed && traffic.operations >= CHIP_TRAFFIC_MIN_OPERATIONS &&
         !LooksLikeChipTraffic(traffic);
}

bool RunSummary::MisoBusyAtAddress() const {
  return operations_listed && miso_at_address.words >= CHIP_TRAFFIC_MIN_OPERATIONS &&
         2 * miso_at_address.carrying_data > miso_at_address.words;
}

namespace {

std::string TrafficShare(const TrafficPlausibility& traffic) {
  return std::to_string(static_cast<int>(100 * traffic.KnownShare())) + " % of " +
         Grouped(traffic.operations) + (traffic.operations == 1 ? " operation" : " operations");
}

}  // namespace

BackgroundSummary::BackgroundSummary(AnalyzerResults& results, const CaptureData& capture,
                                     const SpiMode& mode)
    : thread([this, &results, &capture, mode] {
        try {
          summary = SummariseRun(results, capture, mode, stop);
        } catch (...) {
          failure = std::current_exception();
        }
      }) {}

BackgroundSummary::~BackgroundSummary() {
  stop.store(true, std::memory_order_relaxed);
  if (thread.joinable()) thread.join();
}

RunSummary BackgroundSummary::Take() {
  thread.join();
  if (failure) std::rethrow_exception(failure);
  return summary;
}

std::string LintFindingsLine(const RunSummary& summary, const std::string& capture_name) {
  const U64 findings = summary.lint_errors + summary.lint_warnings;
  if (findings == 0) return "";
  const bool file = capture_name != "standard input" && capture_name != "-";
  const bool quoted = capture_name.find_first_of(" '\"$") != std::string::npos;
  const std::string name = !file ? "CAPTURE" : quoted ? "'" + capture_name + "'" : capture_name;
  return "summary: korvel lint would report " + Plural(findings, "finding", "findings") + " (" +
         Plural(summary.lint_errors, "error", "errors") + ", " +
         Plural(summary.lint_warnings, "warning", "warnings") + "): korvel lint " + name;
}

std::vector<std::string> PlausibilityLines(const RunSummary& summary, const CaptureData& capture) {
  std::vector<std::string> lines;
  if (summary.clock_sampling.TooCoarse()) {
    lines.push_back(SampleRateNote(summary.clock_sampling, capture.GetSampleRate()));
  }
  if (summary.NotChipTraffic()) {
    std::string evidence;
    if (summary.FewOperationsKnown()) {
      evidence = TrafficShare(summary.traffic) + " are ones the chip knows";
    }
    if (summary.MisoBusyAtAddress()) {
      evidence += (evidence.empty() ? "" : ", ") + std::string("MISO carries data during ") +
                  Grouped(summary.miso_at_address.carrying_data) + " of " +
                  Grouped(summary.miso_at_address.words) +
                  " address bytes, where the chip sends none";
    }
    lines.push_back("this does not look like TRF7970A traffic: " + evidence +
                    "; check the lines and the mode, or `korvel detect`");
  }
  for (const ReadingHint& reading : summary.readings) {
    std::string options;
    for (const std::string& word : reading.options) options += (options.empty() ? "" : " ") + word;
    lines.push_back("hint: decoded with " + options + ", " + TrafficShare(reading.traffic) +
                    " are ones the chip knows; try " + options);
  }
  return lines;
}

std::vector<std::string> SummaryLines(const RunSummary& summary, const CaptureData& capture) {
  std::vector<std::string> lines;
  std::string counts = "summary: " + Plural(summary.transactions, "transaction", "transactions") +
                       ", " + Plural(summary.words, "word", "words") + ", ";
  counts += summary.operations_listed ? Plural(summary.operations, "operation", "operations")
                                      : std::string("no operations (they need both data lines)");
  lines.push_back(counts);
  if (summary.error_frames == 0 && summary.cut_short_operations == 0 &&
      summary.DroppedWords() == 0) {
    lines.push_back("summary: no error frames, no operation cut short, no word dropped");
  }
  if (summary.error_frames > 0) {
    lines.push_back("summary: " + Plural(summary.error_frames, "error frame", "error frames") +
                    ": transactions skipped because the clock was not at its idle level when "
                    "the enable line became active");
  }
  if (summary.cut_short_operations > 0) {
    lines.push_back(
        "summary: " + Plural(summary.cut_short_operations, "operation", "operations") +
        " cut short: a single read or write whose transaction ended before its data word");
  }
  if (summary.DroppedWords() > 0) {
    std::string why;
    const auto add = [&](U64 count, const std::string& reason) {
      if (count > 0) why += (why.empty() ? "" : ", ") + std::to_string(count) + " " + reason;
    };
    add(summary.words_in_error_frames, "in the error frames' transactions");
    add(summary.partial_words, "cut off by the enable line's release mid-word");
    add(summary.words_at_capture_end, "cut off by the capture's end");
    add(summary.words_before_first_start, "in a transaction already running at the start");
    lines.push_back("summary: " + Plural(summary.DroppedWords(), "word", "words") +
                    " dropped: " + why);
  }
  if (summary.words_outside_enable > 0) {
    lines.push_back("summary: " + Plural(summary.words_outside_enable, "word was", "words were") +
                    " clocked while the enable line was inactive (not decoded)");
  }
  if (summary.first_error_sample != NO_INDEX) {
    // Seconds from the trigger with the listing's ten decimals, to be found in it.
    const double seconds = (static_cast<double>(summary.first_error_sample) -
                            static_cast<double>(capture.GetTriggerSample())) /
                           static_cast<double>(std::max<U32>(capture.GetSampleRate(), 1));
    char time[64];
    std::snprintf(time, sizeof time, "%.10f", seconds);
    lines.push_back("summary: the first error at " + std::string(time) + " s (" +
                    summary.first_error + ")");
  }
  const double rate = static_cast<double>(std::max<U32>(capture.GetSampleRate(), 1));
  if (summary.capture_end_in_transaction != NO_INDEX) {
    char time[64];
    std::snprintf(time, sizeof time, "%.6f",
                  (static_cast<double>(summary.capture_end_in_transaction) -
                   static_cast<double>(capture.GetTriggerSample())) /
                      rate);
    lines.push_back("summary: the capture ends inside a transaction at " + std::string(time) +
                    " s; its last word is incomplete");
  }
  for (std::string& line : PlausibilityLines(summary, capture)) lines.push_back(std::move(line));
  for (const SettingHint& hint : summary.hints) {
    lines.push_back("hint: " + hint.reason + "; try " + hint.option + " " + hint.value);
  }
  if (summary.hints.size() > 1) {
    std::string all;
    for (const SettingHint& hint : summary.hints) {
      all += (all.empty() ? "" : " ") + hint.option + " " + hint.value;
    }
    lines.push_back("hint: together: " + all);
  }
  return lines;
}
