// One analysis as every command runs it: the plug-in loaded, the capture read, the settings
// applied and the analysis run over the whole capture; and the helpers the commands share.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/settings_flags.h"
#include "host/capture.h"
#include "plugin_loader.h"
#include "progress.h"
#include "readers/capture_source.h"
#include "sdk/analyzer.h"
#include "sdk/results.h"
#include "sdk/settings.h"

using NoteFunction = std::function<void(const std::string&)>;

// A file's own name, short enough for the progress bar's label.
std::string ShortName(const std::string& path);

// What every command starts with: the plug-in, one analyzer and its settings.
struct LoadedAnalyzer {
  explicit LoadedAnalyzer(const CommonOptions& common);

  PluginLibrary plugin;
  PluginLibrary::AnalyzerPointer analyzer;
  AnalyzerSettings* settings = nullptr;
};

// Whether a capture may arrive on standard input while it is being recorded.
enum class LiveInput { REFUSED, ALLOWED };
// Whether what the options leave open comes from the plug-in's defaults and the line names, or
// from the settings detected in the capture.
enum class SettingsSource { OPTIONS, DETECTED };

class BackgroundSummary;
class LiveRecording;

// What a command does with the results while the analysis runs: an export that follows it,
// told the frames by AnalyzerResults::GetNumFrames a closed packet at a time as they come.
class FollowingWork {
 public:
  virtual ~FollowingWork() = default;
  // Runs on the session's thread while the analysis runs on others. Returns false when it was
  // cancelled, which stops the analysis. What it throws is told once the analysis has ended,
  // after the analysis's own errors and notes.
  virtual bool Run(AnalyzerResults& results) = 0;
  // The progress bar's phase once the analysis has ended and the work goes on alone (asked on
  // the display's thread).
  virtual std::string PhaseLabel() const = 0;
  virtual ProgressDisplay::Fraction Progress() const = 0;
};

class AnalysisSession {
 public:
  // Loads the plug-in; the progress bar and the notes follow the common options.
  explicit AnalysisSession(const CommonOptions& common);
  ~AnalysisSession();
  AnalysisSession(const AnalysisSession&) = delete;
  AnalysisSession& operator=(const AnalysisSession&) = delete;

  // Reads the capture, applies the settings to it, and runs the analysis over all of it.
  // With LiveInput::ALLOWED, "-" is a VCD read from standard input while the analysis runs.
  // With `following`, that work runs beside the analysis; once it was cancelled, the results
  // are returned as far as the analysis got, without the notes of a finished one.
  AnalyzerResults& Run(const CaptureOptions& capture, const SettingsFlags& settings,
                       LiveInput live_input, SettingsSource source = SettingsSource::OPTIONS,
                       FollowingWork* following = nullptr);

  // The steps of Run, for the commands that need only some of them.
  void ReadCapture(const CaptureOptions& options);
  void ApplySettings(const SettingsFlags& flags, ChannelFallback fallback);
  // Tells the user what the plug-in reported since the last call.
  void NotePluginReports();
  // The summary of the run, counted beside what the command writes next (when it is to be told
  // or --fail-on-error asks for it) ...
  void BeginSummary(AnalyzerResults& results, bool fail_on_error);
  // ... and told as notes with the hints at the end; returns EXIT_CAPTURE_HOLDS_ERRORS when
  // `fail_on_error` and the capture holds errors, else EXIT_OK.
  int FinishRun();

  ProgressDisplay& Progress() { return progress; }
  const NoteFunction& Note() const { return note; }
  LoadedAnalyzer& Loaded() { return loaded; }
  Analyzer& GetAnalyzer() { return *loaded.analyzer; }
  AnalyzerSettings& Settings() { return *loaded.settings; }
  // Null before a capture was read.
  const std::shared_ptr<CaptureData>& Capture() const { return capture; }
  const std::string& CaptureName() const { return capture_name; }
  // The file's lines that the capture could not hold.
  const std::vector<std::string>& LeftOutLines() const { return left_out; }

 private:
  // Opens the capture, tells its reader's notes unless they wait for the file's end (see Run).
  void OpenCapture(const CaptureInput& input, const CaptureOptions& options,
                   CaptureReading reading);
  // How the capture arrives; READ before one was opened.
  CaptureArrival Arrival() const;
  // Returns false when `following` was cancelled; what it threw is left in `following_failure`.
  bool Analyse(FollowingWork* following, std::exception_ptr& following_failure);
  // Waits until the worker has consumed the whole capture, then ends the analysis.
  void FinishAnalysis(LiveRecording* recording);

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
