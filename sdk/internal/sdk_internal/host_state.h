// The host's private side of an analyzer: its registered objects, the attached capture, the
// worker thread and the cursors of the current analysis.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/analyzer.h"
#include "sdk/channel_data.h"
#include "sdk_internal/capture_state.h"

// Thrown inside the worker once the host has ended the analysis, and caught where the worker
// thread starts: it unwinds the analyzer's WorkerThread from wherever it stands.
struct AnalysisEnded {};

struct AnalysisRun;
struct ResultsStore;

// What a cursor reads, and where it stands. Every edge at or before `sample` has been passed,
// except that a new cursor stands before an edge at sample 0: the initial level comes first and
// the first AdvanceToNextEdge lands on that edge. `next_index` is the first edge not passed.
struct CursorState : CursorPosition {
  std::shared_ptr<CaptureState> owner;  // keeps the capture alive while the cursor lives
  CaptureState* capture = nullptr;
  const LineState* line = nullptr;
  AnalysisRun* run = nullptr;

  // The published state last seen. Once `final_count` is set the count never changes again.
  U64 visible_count = 0;
  U64 visible_runs = 0;  // the line's high runs, at least those of the visible edges
  U64 known_until = 0;
  bool final_count = false;
};

struct CursorHolder {
  explicit CursorHolder(CursorState initial) : state(std::move(initial)), cursor(&state) {}
  CursorState state;
  AnalyzerChannelData cursor;
};

// One analysis: from StartAnalysis to the start of the next one (or the analyzer's end).
struct AnalysisRun {
  std::atomic<bool> stop_requested{false};

  std::mutex mutex;
  std::condition_variable changed;
  bool consumed = false;     // the worker waits at the end of a finished capture
  bool worker_done = false;  // the worker has left WorkerThread
  bool failed = false;       // ... with an unexpected exception
  // The analyzer's results when the run started: their readers are woken before the worker
  // waits for data (null when none were registered).
  ResultsStore* results = nullptr;
  std::vector<std::unique_ptr<CursorHolder>> cursors;

  std::thread worker;
};

struct AnalyzerHostState {
  static constexpr U32 DEFAULT_SIMULATION_SAMPLE_RATE = 10'000'000;

  std::atomic<AnalyzerSettings*> settings{nullptr};
  std::atomic<AnalyzerResults*> results{nullptr};

  std::mutex capture_mutex;
  // Shares ownership with the host's CaptureData that holds it.
  std::shared_ptr<CaptureState> capture;

  std::atomic<U32> simulation_sample_rate{DEFAULT_SIMULATION_SAMPLE_RATE};

  std::atomic<U64> progress{0};
  std::atomic<bool> has_progress_handler{false};
  std::mutex progress_mutex;
  std::function<void(U64)> progress_handler;

  // Serialises starting and stopping; `run` changes only under it, and only while no worker runs.
  std::mutex control_mutex;
  std::shared_ptr<AnalysisRun> run = std::make_shared<AnalysisRun>();
  bool started = false;  // StartAnalysis has been called
  std::atomic<AnalysisRun*> active_run{run.get()};
};

// Ends the current analysis and joins its worker; safe with no worker and when repeated.
KORVEL_SDK_API void StopWorker(AnalyzerHostState& host);

// Ends any running analysis, releases its cursors and runs the analyzer's worker anew.
KORVEL_SDK_API void StartWorker(Analyzer& analyzer);
