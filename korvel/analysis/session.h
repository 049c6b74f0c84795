// One analysis as every command runs it: the plug-in loaded, the capture read, the settings
// applied and the analysis run over the whole capture; and the helpers the commands share.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/program_options.h"
#include "host/capture.h"
#include "plugin_loader.h"
#include "progress.h"
#include "readers/capture_source.h"
#include "sdk/analyzer.h"
#include "sdk/results.h"
#include "sdk/settings.h"
#include "settings/plugin_settings.h"
#include "settings/settings_request.h"

using NoteFunction = std::function<void(const std::string&)>;

// A path's last part, the file's own name: short enough for the progress bar's label.
std::string BaseName(const std::string& path);

// What every command starts with: the plug-in, one analyzer and its settings.
struct LoadedAnalyzer {
  explicit LoadedAnalyzer(const CommonOptions& common);

  PluginLibrary plugin;
  PluginLibrary::AnalyzerPointer analyzer;
  AnalyzerSettings* settings = nullptr;
};

// Whether a capture may arrive on standard input while it is being recorded.
enum class LiveInput { REFUSED, ALLOWED };
// Whether what the request leaves open comes from the plug-in's defaults and the line names, or
// from the settings detected in the capture.
enum class SettingsSource { OPTIONS, DETECTED };

class BackgroundSummary;
struct RunSummary;
class LiveRecording;

// What a command does with the results while the analysis runs, such as an export: work that
// reads the frames as the analysis commits them (AnalyzerResults::GetNumFrames grows a closed
// packet at a time) until the analysis has ended.
class WorkBesideAnalysis {
 public:
  virtual ~WorkBesideAnalysis() = default;
  // Called once, on the session's thread, while the analysis runs on the plug-in's worker and
  // a thread of the session's own waits for it to end. Returns false when the work was
  // cancelled, which stops the analysis. An exception it throws is kept and rethrown by
  // AnalysisSession::Run once the analysis has ended, after the analysis's own errors and notes.
  virtual bool Run(AnalyzerResults& results) = 0;
  // The progress bar's phase once the analysis has ended and the work goes on alone: its label,
  // asked once on the thread that waited for the analysis's end, and its progress, asked on the
  // progress display's thread from then on. Both are asked while Run still runs, so they read
  // only what Run shares safely (atomics).
  virtual std::string PhaseLabel() const = 0;
  virtual ProgressDisplay::Fraction Progress() const = 0;
};

// Created, used and destroyed on the main thread, which is the only one to call its members.
// Beside it run the plug-in's worker (started and stopped by Run), the progress display's own
// thread, a thread of Run's that waits for the analysis to end while work runs beside it
// (joined before Run returns), and the summary's thread (joined by FinishRun or the destructor).
class AnalysisSession {
 public:
  // Loads the plug-in; the progress bar and the notes follow the common options.
  explicit AnalysisSession(const CommonOptions& common);
  ~AnalysisSession();
  AnalysisSession(const AnalysisSession&) = delete;
  AnalysisSession& operator=(const AnalysisSession&) = delete;

  // Reads the capture, applies the settings to it, and runs the analysis over all of it.
  // With LiveInput::ALLOWED, "-" is a VCD read from standard input while the analysis runs.
  // With `work`, that work runs beside the analysis; once it was cancelled, the results are
  // returned as far as the analysis got, without the notes of a finished one.
  AnalyzerResults& Run(const CaptureOptions& capture, const SettingsRequest& request,
                       LiveInput live_input, SettingsSource source = SettingsSource::OPTIONS,
                       WorkBesideAnalysis* work = nullptr);

  // The steps of Run, for the commands that need only some of them.
  void ReadCapture(const CaptureOptions& options);
  void ApplySettings(const SettingsRequest& request, ChannelFallback fallback);
  // Tells the user what the plug-in reported since the last call.
  void NotePluginReports();
  // Starts counting the run's summary on a thread of its own, beside what the command writes
  // next, when the user is to see the summary (no --quiet) or `fail_on_error` asks for it ...
  void BeginSummary(AnalyzerResults& results, bool fail_on_error);
  // ... and waits for it, tells it as notes with the hints at the end, and returns
  // EXIT_CAPTURE_HOLDS_ERRORS when `fail_on_error` and the capture holds errors, else EXIT_OK.
  int FinishRun();

  // For the commands that write no summary (registers, diff, lint): counts the run as the
  // summary would and tells only what says the capture is not what the settings assume, each
  // line after `prefix`; nothing with --quiet. Returns whether it found such a thing (also with
  // --quiet when `judge_when_quiet`, for a command whose exit status says so). Main thread, once
  // the analysis has ended.
  bool NotePlausibility(AnalyzerResults& results, const std::string& prefix = "",
                        bool judge_when_quiet = false);

  // Tells the user `line` on standard error ("korvel: LINE"), unless --quiet. Main thread.
  void Note(const std::string& line) const { note(line); }
  ProgressDisplay& Progress() { return progress; }
  LoadedAnalyzer& Loaded() { return loaded; }
  Analyzer& GetAnalyzer() { return *loaded.analyzer; }
  AnalyzerSettings& Settings() { return *loaded.settings; }
  // Null before a capture was read.
  const std::shared_ptr<CaptureData>& Capture() const { return capture; }
  const std::string& CaptureName() const { return capture_name; }
  // The file's lines that the capture could not hold.
  const std::vector<std::string>& LeftOutLines() const { return left_out; }

 private:
  // Opens the capture that `options` name: read while the analysis runs where its source can
  // (a recording on standard input, a VCD file whose header gives the rate), else whole first.
  void OpenCapture(const CaptureOptions& options, LiveInput live_input, SettingsSource source);
  // Opens `input` as `reading` asks; tells the reader's notes unless they wait for the file's
  // end (WithReaderNotesFirst).
  void OpenSource(const CaptureInput& input, const CaptureOptions& options, CaptureReading reading);
  // How the capture arrives; READ before one was opened.
  CaptureArrival Arrival() const;
  // Applies the request, or the request combined with the settings detected in the capture.
  void SettleSettings(const SettingsRequest& request, SettingsSource source);
  // Runs `steps` (the settings and the analysis) with the notes of a file read beside the
  // analysis told first, as a whole read would tell them; returns what `steps` returns.
  bool WithReaderNotesFirst(const std::function<bool()>& steps);
  // Returns false when `work` was cancelled; what it threw is left in `work_failure`.
  bool Analyse(WorkBesideAnalysis* work, std::exception_ptr& work_failure);
  // Waits until the worker has consumed the whole capture, then ends the analysis.
  void FinishAnalysis(LiveRecording* recording);
  // The readings with one setting changed that make traffic that is not the chip's the chip's.
  void AddBetterReadings(RunSummary& counted);
  // The notes of a finished analysis: the plug-in's reports refused, the rest of a recording's
  // notes, what the decoding could not show.
  AnalyzerResults& NoteFinishedAnalysis();

  ProgressDisplay progress;
  bool quiet;
  NoteFunction note;
  LoadedAnalyzer loaded;
  std::unique_ptr<CaptureSource> capture_source;  // null before a capture was read
  std::shared_ptr<CaptureData> capture;
  std::string capture_name;
  std::vector<std::string> left_out;
  std::unique_ptr<BackgroundSummary> summary;  // declared last: stopped before the rest goes
  bool fail_on_error = false;
};
