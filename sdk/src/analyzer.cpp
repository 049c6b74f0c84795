// The analyzer's services: its registered objects, its cursors, its progress and the worker
// thread that the host starts and ends.
#include "sdk/analyzer.h"

#include <exception>
#include <string>

#include "sdk/helpers.h"
#include "sdk_internal/host_report.h"
#include "sdk_internal/host_state.h"
#include "sdk_internal/sdk_access.h"

namespace {

// The analyzer whose worker runs on this thread, so that a KillThread from inside the worker
// does not wait for itself.
thread_local const AnalyzerHostState* worker_of_thread = nullptr;

// What a cursor reads when the capture lacks the channel asked for: a line without edges.
const LineState& EmptyLine() {
  static const LineState line;
  return line;
}

std::shared_ptr<CaptureState> EmptyFinishedCapture() {
  static const std::shared_ptr<CaptureState> capture = [] {
    auto empty = std::make_shared<CaptureState>(0, 0);
    empty->finished.store(true, std::memory_order_release);
    return empty;
  }();
  return capture;
}

void EndRun(AnalysisRun& run, bool failed) {
  std::lock_guard<std::mutex> lock(run.mutex);
  run.worker_done = true;
  run.failed = failed;
  run.changed.notify_all();
}

void RunWorker(Analyzer* analyzer, AnalysisRun* run) {
  worker_of_thread = &SdkAccess::HostState(*analyzer);
  bool failed = false;
  try {
    analyzer->WorkerThread();
  } catch (const AnalysisEnded&) {
  } catch (const std::exception& error) {
    ReportHostDiagnostic(std::string("the analyzer's worker ended with an exception: ") +
                         error.what());
    failed = true;
  } catch (...) {
    ReportHostDiagnostic("the analyzer's worker ended with an unknown exception");
    failed = true;
  }
  EndRun(*run, failed);
}

}  // namespace

void StopWorker(AnalyzerHostState& host) {
  AnalysisRun& run = *host.run;
  // Without a worker there is nothing to end; cursors that a host program uses on its own
  // threads keep working.
  if (!run.worker.joinable()) return;
  run.stop_requested.store(true, std::memory_order_release);
  std::vector<CaptureState*> captures;
  {
    std::lock_guard<std::mutex> lock(run.mutex);
    for (const auto& holder : run.cursors) captures.push_back(holder->state.capture);
  }
  // Wake the worker wherever it waits: for data of a capture, or at the end of data.
  for (CaptureState* capture : captures) capture->NotifyReaders();
  { std::lock_guard<std::mutex> lock(run.mutex); }
  run.changed.notify_all();
  if (run.worker.joinable()) run.worker.join();
}

void StartWorker(Analyzer& analyzer) {
  AnalyzerHostState& host = SdkAccess::HostState(analyzer);
  std::lock_guard<std::mutex> control(host.control_mutex);
  StopWorker(host);
  // The previous analysis's cursors go with it.
  host.run = std::make_shared<AnalysisRun>();
  if (AnalyzerResults* results = host.results.load(std::memory_order_acquire)) {
    host.run->results = &SdkAccess::Store(*results);
  }
  host.active_run.store(host.run.get(), std::memory_order_release);
  host.started = true;
  host.progress.store(0, std::memory_order_relaxed);
  bool has_capture = false;
  {
    std::lock_guard<std::mutex> lock(host.capture_mutex);
    has_capture = host.capture != nullptr;
  }
  if (!has_capture) {
    ReportHostDiagnostic("an analysis was started without a capture attached");
    EndRun(*host.run, true);
    return;
  }
  host.run->worker = std::thread(RunWorker, &analyzer, host.run.get());
}

Analyzer::Analyzer() : host_state(std::make_unique<AnalyzerHostState>()) {}

Analyzer::~Analyzer() { KillThread(); }

void Analyzer::SetAnalyzerSettings(AnalyzerSettings* settings) {
  host_state->settings.store(settings, std::memory_order_release);
}

void Analyzer::SetAnalyzerResults(AnalyzerResults* results) {
  host_state->results.store(results, std::memory_order_release);
}

AnalyzerChannelData* Analyzer::GetAnalyzerChannelData(Channel& channel) {
  std::shared_ptr<CaptureState> capture;
  {
    std::lock_guard<std::mutex> lock(host_state->capture_mutex);
    capture = host_state->capture;
  }
  if (capture == nullptr) {
    AnalyzerHelpers::Assert(
        "GetAnalyzerChannelData: no capture is attached; the line reads low with no transitions");
    capture = EmptyFinishedCapture();
  }
  CaptureState* capture_state = capture.get();
  const LineState* line = nullptr;
  if (channel.device_id == CaptureState::DEVICE_ID && channel.data_type == DIGITAL_CHANNEL &&
      channel.channel_index < capture->line_count.load(std::memory_order_acquire)) {
    line = capture_state->lines[channel.channel_index].get();
  } else {
    const std::string message = "GetAnalyzerChannelData: the capture has no digital channel " +
                                std::to_string(channel.channel_index) + " of device " +
                                std::to_string(channel.device_id) +
                                "; the line reads low with no transitions";
    AnalyzerHelpers::Assert(message.c_str());
    line = &EmptyLine();
  }

  CursorState initial;
  initial.owner = capture;
  initial.capture = capture_state;
  initial.line = line;
  initial.level = line->initial_level;
  AnalysisRun* run = host_state->active_run.load(std::memory_order_acquire);
  initial.run = run;
  auto holder = std::make_unique<CursorHolder>(std::move(initial));
  AnalyzerChannelData* cursor = &holder->cursor;
  std::lock_guard<std::mutex> lock(run->mutex);
  run->cursors.push_back(std::move(holder));
  return cursor;
}

void Analyzer::ReportProgress(U64 sample_number) {
  host_state->progress.store(sample_number, std::memory_order_relaxed);
  if (host_state->has_progress_handler.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(host_state->progress_mutex);
    if (host_state->progress_handler) host_state->progress_handler(sample_number);
  }
}

void Analyzer::CheckIfThreadShouldExit() {
  const AnalysisRun* run = host_state->active_run.load(std::memory_order_acquire);
  if (run->stop_requested.load(std::memory_order_acquire)) throw AnalysisEnded{};
}

void Analyzer::KillThread() {
  if (worker_of_thread == host_state.get()) {
    // Called by the worker itself: it cannot wait for its own end, so it ends at its next
    // CheckIfThreadShouldExit or wait for data.
    host_state->active_run.load(std::memory_order_acquire)
        ->stop_requested.store(true, std::memory_order_release);
    return;
  }
  std::lock_guard<std::mutex> control(host_state->control_mutex);
  StopWorker(*host_state);
}

U32 Analyzer::GetSampleRate() {
  std::lock_guard<std::mutex> lock(host_state->capture_mutex);
  return host_state->capture != nullptr
             ? host_state->capture->sample_rate.load(std::memory_order_relaxed)
             : 0;
}

U64 Analyzer::GetTriggerSample() {
  std::lock_guard<std::mutex> lock(host_state->capture_mutex);
  return host_state->capture != nullptr ? host_state->capture->trigger_sample : 0;
}

U32 Analyzer::GetSimulationSampleRate() {
  return host_state->simulation_sample_rate.load(std::memory_order_relaxed);
}

Analyzer2::Analyzer2() = default;

Analyzer2::~Analyzer2() = default;

void Analyzer2::SetupResults() {}
