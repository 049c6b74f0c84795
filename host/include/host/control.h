// What a host program does with a loaded analyzer: attach a capture, run the worker, read the
// results, drive the settings, and collect the plug-in's reports.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/capture.h"
#include "host/export_macros.h"
#include "sdk/analyzer.h"
#include "sdk/results.h"
#include "sdk/settings.h"
#include "sdk/types.h"

namespace HostControl {

// Analysis of one capture.
KORVEL_HOST_API void AttachCapture(Analyzer& analyzer, std::shared_ptr<CaptureData> capture);
KORVEL_HOST_API void SetSimulationSampleRate(Analyzer& analyzer, U32 sample_rate_hz);
// Runs the analyzer's WorkerThread on a thread of its own (SetupResults must have run).
KORVEL_HOST_API void StartAnalysis(Analyzer& analyzer);
// Blocks until the worker waits at the end of a finished capture (it has consumed all of it)
// or has left WorkerThread. Returns false if the worker ended with an unexpected exception.
KORVEL_HOST_API bool WaitUntilCaptureConsumed(Analyzer& analyzer);
// Same as the analyzer's KillThread: ends the analysis and joins the worker.
KORVEL_HOST_API void StopAnalysis(Analyzer& analyzer);
KORVEL_HOST_API bool IsAnalysisRunning(Analyzer& analyzer);
// The last sample that the worker reported with ReportProgress (0 before any).
KORVEL_HOST_API U64 GetReportedProgress(Analyzer& analyzer);
KORVEL_HOST_API void SetProgressHandler(Analyzer& analyzer,
                                        std::function<void(U64 sample)> handler);

// What the analyzer registered.
KORVEL_HOST_API AnalyzerResults* GetResults(Analyzer& analyzer);
KORVEL_HOST_API AnalyzerSettings* GetSettings(Analyzer& analyzer);

// The results store.
struct Marker {
  U64 sample;
  AnalyzerResults::MarkerType type;
};
KORVEL_HOST_API std::vector<Marker> GetMarkers(AnalyzerResults& results, const Channel& channel);
// Closed packets holding at least one frame: [first frame, last frame] of each, by packet id.
struct PacketRange {
  U64 first_frame;
  U64 last_frame;
};
KORVEL_HOST_API std::vector<PacketRange> GetPackets(AnalyzerResults& results);
KORVEL_HOST_API std::vector<Channel> GetBubbleChannels(AnalyzerResults& results);
// The calling thread's result strings of this results object, valid until the thread asks for
// texts again.
KORVEL_HOST_API const std::vector<std::string>& GetResultStrings(AnalyzerResults& results);
// How many frames GetFrame has served the calling thread (to observe how much a text request
// reads).
KORVEL_HOST_API U64 GetFrameReadCount(AnalyzerResults& results);
// Whether readers follow the running analysis: while on, GetNumFrames answers at closed packets
// and waits for more, so that an export can run beside the analysis. A host turns it on once
// the analysis has started and off once the analysis has consumed its capture or was stopped,
// on every way out (an error, a cancel): turning it off wakes every waiter, and answers from
// then on count every committed frame.
KORVEL_HOST_API void FollowAnalysis(AnalyzerResults& results, bool following);
// Returns once the results are final: at once unless a host follows the analysis.
KORVEL_HOST_API void AwaitFinalFrames(AnalyzerResults& results);
// The frames committed so far, without waiting (GetNumFrames waits while the analysis is
// followed).
KORVEL_HOST_API U64 GetCommittedFrameCount(AnalyzerResults& results);
// Called by UpdateExportProgressAndCheckForCancel; returns true to cancel the export.
KORVEL_HOST_API void SetExportProgressHandler(AnalyzerResults& results,
                                              std::function<bool(U64 done, U64 total)> handler);
// Consulted by ShouldExportRecord, once per record an export would write, on the exporting
// thread; a thread takes the filter set here at its first ask after the call, so an export
// already running may finish with the one before. An empty filter writes every record.
KORVEL_HOST_API void SetExportFilter(AnalyzerResults& results,
                                     std::function<bool(const Record& record)> filter);

// Export files: the first write error of the calling thread since the last call, or empty.
KORVEL_HOST_API std::string TakeFileError();

// Reports from AnalyzerHelpers::Assert. The handler runs on the reporting thread; the default
// (also what an empty handler restores) writes the message to standard error. Every report is
// also kept until taken.
KORVEL_HOST_API void SetAssertHandler(std::function<void(const std::string& message)> handler);
KORVEL_HOST_API std::vector<std::string> TakeAssertReports();
// Diagnostics of the host library itself (misuse of its interface, a failed worker). The
// default (also what an empty handler restores) writes "korvel host: " and the message to
// standard error.
KORVEL_HOST_API void SetDiagnosticHandler(std::function<void(const std::string& message)> handler);

}  // namespace HostControl
