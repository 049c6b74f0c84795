// The end of a run: what the analysis found (transactions, operations, error frames, dropped
// words, the first error), counted from the plug-in's results, and hints when the settings look
// wrong for the capture.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/capture.h"
#include "records/operations.h"
#include "sdk/results.h"
#include "sdk/types.h"
#include "settings/plugin_settings.h"

// One setting that the capture's lines contradict, with the choice that fits them.
struct SettingHint {
  std::string option;  // "--cpol"
  std::string value;   // "1"
  std::string reason;  // "the clock was high at 24 of 24 chip selects, ..."
};

// Another reading of the capture, measured by decoding with it: the options that give it and how
// much of it the chip knows.
struct ReadingHint {
  std::vector<std::string> options;  // {"--bit-order", "msb"}
  TrafficPlausibility traffic;
};

// A clock faster than the sample rate resolves: pulses of one sample beside ones a sample longer,
// varying across the capture (an ideal clock of one-sample pulses, as a simulation writes it,
// varies not at all).
struct ClockSampling {
  static constexpr U64 MIN_INTERVALS = 8;  // fewer short intervals are no evidence

  U64 shortest = 0;       // samples between two edges of the clock, the least seen
  U64 at_shortest = 0;    // intervals of that length
  U64 one_longer = 0;     // intervals one sample longer
  U64 short_samples = 0;  // samples in the intervals of those two lengths
  bool TooCoarse() const {
    return shortest <= 1 && at_shortest > 0 && one_longer > 0 &&
           at_shortest + one_longer >= MIN_INTERVALS;
  }
  // The clock's frequency from its short intervals (half periods), in Hz.
  double ClockHz(U32 sample_rate) const;
};

// MISO during the words that open transactions (the address or command byte): words that are
// neither all zeros nor all ones carry data, which the chip does not send there.
struct MisoAtAddress {
  U64 words = 0;
  U64 carrying_data = 0;
};

struct RunSummary {
  U64 transactions = 0;  // word transactions and error frames
  U64 words = 0;         // word frames
  bool operations_listed = false;
  U64 operations = 0;
  U64 cut_short_operations = 0;
  U64 error_frames = 0;
  // Dropped words, by why they were dropped.
  U64 words_in_error_frames = 0;     // the transactions that error frames skipped
  U64 partial_words = 0;             // the enable line released mid-word
  U64 words_at_capture_end = 0;      // the capture ended inside a transaction, mid-word
  U64 words_before_first_start = 0;  // a transaction already running when the capture began
  // Not errors: words clocked while the enable line was inactive (another device on the bus).
  U64 words_outside_enable = 0;
  U64 first_error_sample = NO_INDEX;
  std::string first_error;  // what it was
  std::vector<SettingHint> hints;
  // What korvel lint would report: the firmware rules' findings, by severity.
  U64 lint_errors = 0;
  U64 lint_warnings = 0;
  // The operations whose words tell anything, and of those the ones the chip knows.
  TrafficPlausibility traffic;
  MisoAtAddress miso_at_address;
  // Where the capture ended inside a transaction (NO_INDEX when it did not).
  U64 capture_end_in_transaction = NO_INDEX;
  ClockSampling clock_sampling;
  // Filled by the session once the traffic does not look like the chip's: the settings that
  // read it as the chip's traffic.
  std::vector<ReadingHint> readings;

  U64 DroppedWords() const {
    return words_in_error_frames + partial_words + words_at_capture_end + words_before_first_start;
  }
  // Operations listed, and too few of them the chip knows, or MISO busy while the chip takes
  // the address byte: either says the traffic is not the chip's as these settings read it.
  bool FewOperationsKnown() const;
  bool MisoBusyAtAddress() const;
  bool NotChipTraffic() const { return FewOperationsKnown() || MisoBusyAtAddress(); }
  // What --fail-on-error fails on: error frames, cut-short operations, dropped words, settings
  // that the capture contradicts, traffic that is not the chip's, too low a sample rate.
  bool HoldsErrors() const {
    return error_frames > 0 || cut_short_operations > 0 || DroppedWords() > 0 || !hints.empty() ||
           NotChipTraffic() || clock_sampling.TooCoarse();
  }
};

// Counts the finished analysis: frames and their flags and the operations from the results,
// the lines' edges from the capture, the mode from the settings. Ends early (with a partial
// count) once `stop` is set. May start while the analysis runs with its results followed
// (HostControl::FollowAnalysis): the frames and the operations are counted as they are
// committed, the capture's lines only once the last frame is.
RunSummary SummariseRun(AnalyzerResults& results, const CaptureData& capture, const SpiMode& mode,
                        const std::atomic<bool>& stop);

// SummariseRun on a thread of its own, beside the export or the page that reads the same
// results (the plug-in's texts of one thread never touch another's), so that the summary of a
// long capture adds no waiting. Stopped and joined when dropped untaken.
class BackgroundSummary {
 public:
  BackgroundSummary(AnalyzerResults& results, const CaptureData& capture, const SpiMode& mode);
  ~BackgroundSummary();
  BackgroundSummary(const BackgroundSummary&) = delete;
  BackgroundSummary& operator=(const BackgroundSummary&) = delete;

  // Waits for the count; rethrows what it failed with.
  RunSummary Take();

 private:
  std::atomic<bool> stop{false};
  RunSummary summary;
  std::exception_ptr failure;
  std::thread thread;
};

// The intervals between the edges of `clock`: the shortest and those one sample longer.
ClockSampling SurveyClockSampling(const CaptureData& capture, const Channel& clock);
// The line that names a clock too fast for `sample_rate`, with the rate to record at.
std::string SampleRateNote(const ClockSampling& sampling, U32 sample_rate);

// What says the capture is not what the settings assume: a clock too fast for the sample rate,
// traffic that does not look like the chip's, and the readings that make it the chip's.
std::vector<std::string> PlausibilityLines(const RunSummary& summary, const CaptureData& capture);

// The summary's lines, then one line per hint and the command line that follows them all.
std::vector<std::string> SummaryLines(const RunSummary& summary, const CaptureData& capture);
// "summary: korvel lint would report 2 findings (1 error, 1 warning): korvel lint CAPTURE", or
// "" when the rules found nothing.
std::string LintFindingsLine(const RunSummary& summary, const std::string& capture_name);
