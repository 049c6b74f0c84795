// What a host program does with an analyzer: attach a capture, run and stop the worker, and read
// what the analyzer registered and committed.
#include "host/control.h"

#include "sdk_internal/capture_state.h"
#include "sdk_internal/host_report.h"
#include "sdk_internal/sdk_access.h"

// The capture's inside, for attaching it to an analyzer.
struct CaptureAccess {
  // Lends the state without passing on ownership, so the reference is good only while the capture
  // lives.
  static CaptureState& State(CaptureData& capture) { return *capture.state; }
};

namespace HostControl {

void AttachCapture(Analyzer& analyzer, std::shared_ptr<CaptureData> capture) {
  AnalyzerHostState& host = SdkAccess::HostState(analyzer);
  // A worker must not see its capture change under it: attaching ends the current analysis.
  std::lock_guard<std::mutex> control(host.control_mutex);
  // The control mutex is held from here until the new capture is in place, so the functions here
  // that take it cannot see the step between. It is locked before the capture mutex.
  StopWorker(host);
  std::lock_guard<std::mutex> lock(host.capture_mutex);
  // The SDK's cursors read the capture's state; sharing ownership keeps the capture alive.
  if (capture == nullptr) {
    host.capture = nullptr;
  } else {
    // Taken before the next statement, which may empty the capture pointer by moving from it.
    CaptureState& state = CaptureAccess::State(*capture);
    // The aliasing constructor points at the state but shares the count of the whole CaptureData.
    // A separate shared_ptr to the state would delete it a second time, since the capture already
    // owns it.
    host.capture = std::shared_ptr<CaptureState>(std::move(capture), &state);
  }
}

void SetSimulationSampleRate(Analyzer& analyzer, U32 sample_rate_hz) {
  SdkAccess::HostState(analyzer).simulation_sample_rate.store(sample_rate_hz,
                                                              std::memory_order_relaxed);
}

void StartAnalysis(Analyzer& analyzer) { StartWorker(analyzer); }

// Waits on the run that is current at the time of the call. An analyzer that was never started
// gives false at once, as a failed worker does.
bool WaitUntilCaptureConsumed(Analyzer& analyzer) {
  AnalyzerHostState& host = SdkAccess::HostState(analyzer);
  std::shared_ptr<AnalysisRun> run;
  {
    std::lock_guard<std::mutex> control(host.control_mutex);
    if (!host.started) return false;
    // The run is copied so that the control mutex can be released before the wait; held through
    // it, it would block AttachCapture. The shared pointer keeps the run alive if the host moves
    // on to another.
    run = host.run;
  }
  std::unique_lock<std::mutex> lock(run->mutex);
  // The condition is tested before sleeping and after each wake-up, so a worker that is already
  // done is not waited for, and a spurious wake-up does not end the wait.
  run->changed.wait(lock, [&] { return run->consumed || run->worker_done; });
  return !run->failed;
}

void StopAnalysis(Analyzer& analyzer) { analyzer.KillThread(); }

bool IsAnalysisRunning(Analyzer& analyzer) {
  AnalyzerHostState& host = SdkAccess::HostState(analyzer);
  std::lock_guard<std::mutex> control(host.control_mutex);
  std::lock_guard<std::mutex> lock(host.run->mutex);
  // A thread that has returned stays joinable until it is joined, so joinable alone would still
  // call a finished worker running.
  return host.run->worker.joinable() && !host.run->worker_done;
}

U64 GetReportedProgress(Analyzer& analyzer) {
  return SdkAccess::HostState(analyzer).progress.load(std::memory_order_relaxed);
}

void SetProgressHandler(Analyzer& analyzer, std::function<void(U64 sample)> handler) {
  AnalyzerHostState& host = SdkAccess::HostState(analyzer);
  std::lock_guard<std::mutex> lock(host.progress_mutex);
  // The flag is computed before the handler is moved away, because a moved-from function has no
  // specified content. Both change under the one mutex.
  host.has_progress_handler.store(static_cast<bool>(handler), std::memory_order_release);
  host.progress_handler = std::move(handler);
}

AnalyzerResults* GetResults(Analyzer& analyzer) {
  return SdkAccess::HostState(analyzer).results.load(std::memory_order_acquire);
}

AnalyzerSettings* GetSettings(Analyzer& analyzer) {
  return SdkAccess::HostState(analyzer).settings.load(std::memory_order_acquire);
}

// Rebuilds absolute samples and types from the compact form in the store. The mutex guards the
// list of lines during the walk, and the order of the result is that of the markers in their line.
std::vector<Marker> GetMarkers(AnalyzerResults& results, const Channel& channel) {
  ResultsStore& store = SdkAccess::Store(results);
  std::vector<Marker> markers;
  std::lock_guard<std::mutex> lock(store.marker_lines_mutex);
  for (const auto& line : store.marker_lines) {
    if (line->channel != channel) continue;
    // Read once, so markers committed during the walk are left out and the loop stays within what
    // was complete here.
    const U64 count = line->committed.load(std::memory_order_acquire);
    const U64 runs = line->runs_committed.load(std::memory_order_acquire);
    markers.reserve(count);
    U64 next_run = 0;
    U64 next_far = 0;
    U64 sample = 0;
    AnalyzerResults::MarkerType type{};
    for (U64 i = 0; i < count; ++i) {
      // Types are stored as runs: with runs that start at markers 0 and 3, markers 0 to 2 get the
      // first type and marker 3 onwards the second.
      while (next_run < runs && line->type_runs.Get(next_run).first_marker <= i) {
        type = line->type_runs.Get(next_run).type;
        ++next_run;
      }
      const ChannelMarkers::Step step = line->steps.Get(i);
      // A step is the distance from the marker before, and ESCAPE says that the full sample is in
      // far_samples instead. An escape with far sample 1000 followed by steps 5 and 7 gives 1000,
      // 1005 and 1012. The far index moves only on an escape, so every marker must be decoded in
      // order.
      sample = step != ChannelMarkers::ESCAPE ? sample + step : line->far_samples.Get(next_far++);
      markers.push_back(Marker{sample, type});
    }
  }
  return markers;
}

std::vector<PacketRange> GetPackets(AnalyzerResults& results) {
  ResultsStore& store = SdkAccess::Store(results);
  // The acquire load fixes how many packets are read, and the spans below that count are read
  // without a lock.
  const U64 count = store.packets_committed.load(std::memory_order_acquire);
  std::vector<PacketRange> packets;
  packets.reserve(count);
  for (U64 i = 0; i < count; ++i) {
    const PacketSpan& span = store.packets.Get(i);
    packets.push_back(PacketRange{span.first_frame, span.last_frame});
  }
  return packets;
}

std::vector<Channel> GetBubbleChannels(AnalyzerResults& results) {
  ResultsStore& store = SdkAccess::Store(results);
  std::lock_guard<std::mutex> lock(store.bubble_mutex);
  // The return value is copied while the lock is still held, so the caller's list is its own.
  return store.bubble_channels;
}

const std::vector<std::string>& GetResultStrings(AnalyzerResults& results) {
  return ResultStringsOfThisThread(SdkAccess::Store(results));
}

U64 GetFrameReadCount(AnalyzerResults& results) {
  return FrameReadsOfThisThread(SdkAccess::Store(results));
}

void FollowAnalysis(AnalyzerResults& results, bool following) {
  ResultsStore& store = SdkAccess::Store(results);
  {
    // Changing the flag under the waiters' mutex closes the gap between a waiter's test and its
    // sleep. Without the lock the notification could fall into that gap and the waiter would sleep
    // on.
    std::lock_guard<std::mutex> lock(store.frame_wait_mutex);
    store.followed.store(following, std::memory_order_release);
  }
  // Sent after the unlock, so woken threads need not queue behind this one, and to all, since
  // several threads may wait.
  store.frame_wait.notify_all();
}

void AwaitFinalFrames(AnalyzerResults& results) {
  ResultsStore& store = SdkAccess::Store(results);
  std::unique_lock<std::mutex> lock(store.frame_wait_mutex);
  store.frame_wait.wait(lock, [&store] { return !store.followed.load(std::memory_order_acquire); });
}

U64 GetCommittedFrameCount(AnalyzerResults& results) {
  return SdkAccess::Store(results).frames_committed.load(std::memory_order_acquire);
}

void SetExportProgressHandler(AnalyzerResults& results,
                              std::function<bool(U64 done, U64 total)> handler) {
  ResultsStore& store = SdkAccess::Store(results);
  std::lock_guard<std::mutex> lock(store.export_mutex);
  // An empty handler becomes a null pointer, so a set pointer always leads to a function that can
  // be called. A thread that holds a copy of the pointer keeps the old handler alive when it is
  // replaced here.
  store.export_progress_handler =
      handler ? std::make_shared<const std::function<bool(U64, U64)>>(std::move(handler)) : nullptr;
  store.export_version.fetch_add(1, std::memory_order_release);
}

void SetExportFilter(AnalyzerResults& results, std::function<bool(const Record& record)> filter) {
  ResultsStore& store = SdkAccess::Store(results);
  std::lock_guard<std::mutex> lock(store.export_mutex);
  store.export_filter =
      filter ? std::make_shared<const std::function<bool(const Record&)>>(std::move(filter))
             : nullptr;
  // Raised after the filter is in place, so that a thread which sees the new version finds the new
  // filter. SetExportProgressHandler raises the same counter.
  store.export_version.fetch_add(1, std::memory_order_release);
}

std::string TakeFileError() { return SdkHost::TakeFileError(); }

void SetAssertHandler(std::function<void(const std::string& message)> handler) {
  SdkHost::SetAssertHandler(std::move(handler));
}

std::vector<std::string> TakeAssertReports() { return SdkHost::TakeAssertReports(); }

void SetDiagnosticHandler(std::function<void(const std::string& message)> handler) {
  SdkHost::SetDiagnosticHandler(std::move(handler));
}

}  // namespace HostControl
