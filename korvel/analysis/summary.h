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
#include "sdk/results.h"
#include "sdk/types.h"
#include "settings/plugin_settings.h"

// One setting that the capture's lines contradict, with the choice that fits them.
struct SettingHint {
  std::string option;  // "--cpol"
  std::string value;   // "1"
  std::string reason;  // "the clock was high at 24 of 24 chip selects, ..."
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
  U64 partial_words = 0;             // the enable line released (or the capture ended) mid-word
  U64 words_before_first_start = 0;  // a transaction already running when the capture began
  // Not errors: words clocked while the enable line was inactive (another device on the bus).
  U64 words_outside_enable = 0;
  U64 first_error_sample = NO_INDEX;
  std::string first_error;  // what it was
  std::vector<SettingHint> hints;
  // What korvel lint would report: the firmware rules' findings, by severity.
  U64 lint_errors = 0;
  U64 lint_warnings = 0;

  U64 DroppedWords() const {
    return words_in_error_frames + partial_words + words_before_first_start;
  }
  // What --fail-on-error fails on: error frames, cut-short operations, dropped words, or
  // settings that the capture contradicts.
  bool HoldsErrors() const {
    return error_frames > 0 || cut_short_operations > 0 || DroppedWords() > 0 || !hints.empty();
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

// The summary's lines, then one line per hint and the command line that follows them all.
std::vector<std::string> SummaryLines(const RunSummary& summary, const CaptureData& capture);
// "summary: korvel lint would report 2 findings (1 error, 1 warning): korvel lint CAPTURE", or
// "" when the rules found nothing.
std::string LintFindingsLine(const RunSummary& summary, const std::string& capture_name);
