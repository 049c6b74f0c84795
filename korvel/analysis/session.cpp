// One analysis as every command runs it: load the plug-in, read the capture, apply the
// settings and run the worker over the whole capture, as a host would.
#include "analysis/session.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "analysis/cancellable_work.h"
#include "analysis/summary.h"
#include "detect/other_readings.h"
#include "detect/plugin_analysis.h"
#include "detect/settings_detector.h"
#include "host/control.h"
#include "program_error.h"

namespace {

bool ShowProgress(const CommonOptions& common) {
  if (common.quiet) return false;
  return common.force_progress || isatty(STDERR_FILENO) == 1;
}

CaptureReadOptions ReadOptions(const CaptureOptions& options) {
  static const std::map<std::string, CaptureFormat> FORMATS = {
      {"auto", CaptureFormat::AUTO},
      {"vcd", CaptureFormat::VCD},
      {"csv", CaptureFormat::CSV},
      {"sr", CaptureFormat::SIGROK},
  };
  CaptureReadOptions read_options;
  read_options.format = FORMATS.at(options.format);
  if (options.sample_rate != 0) read_options.sample_rate = options.sample_rate;
  return read_options;
}

void NoteAll(const std::vector<std::string>& lines, const NoteFunction& note) {
  for (const std::string& line : lines) note(line);
}

// A rate that the user gave is refused as a usage error, before the capture is read.
void CheckGivenSampleRate(Analyzer& analyzer, const CaptureOptions& options) {
  const U32 minimum = analyzer.GetMinimumSampleRateHz();
  if (options.sample_rate != 0 && options.sample_rate < minimum) {
    const std::string rate = std::to_string(options.sample_rate);
    throw ProgramError(EXIT_USAGE, "--sample-rate " + rate + ": " + rate +
                                       " Hz is below the plug-in's minimum sample rate of " +
                                       std::to_string(minimum) + " Hz");
  }
}

void CheckSampleRate(Analyzer& analyzer, const CaptureData& capture, const std::string& name) {
  const U32 minimum = analyzer.GetMinimumSampleRateHz();
  if (capture.GetSampleRate() < minimum) {
    throw ProgramError(EXIT_BAD_CAPTURE,
                       name + ": the sample rate " + std::to_string(capture.GetSampleRate()) +
                           " Hz is below the plug-in's minimum of " + std::to_string(minimum) +
                           " Hz (give the true rate with --sample-rate)");
  }
}

// Tells what the decoding could not show, rather than leave it to a listing that looks complete.
void NoteWhatWasNotDecoded(const AnalyzerSettings& settings, const CaptureData& capture,
                           AnalyzerResults& results, const NoteFunction& note) {
  if (results.GetNumFrames() == 0) {
    note(
        "no frame found: no SPI word was clocked on the chosen lines (check the lines, --cpol "
        "and --cpha)");
  }
  // The words of a transaction already running at the first sample cannot be framed: the
  // decoding starts at the enable line's first release.
  const Channel enable = ChosenLine(settings, "enable");
  const Channel clock = ChosenLine(settings, "clock");
  if (enable == NO_CHANNEL || clock == NO_CHANNEL ||
      enable.channel_index >= capture.GetLineCount() ||
      clock.channel_index >= capture.GetLineCount()) {
    return;
  }
  const auto active = static_cast<BitState>(ChosenNumber(settings, "enable-active"));
  if (capture.GetInitialLevel(enable.channel_index) != active) return;
  const U64 released = capture.GetEdgeCount(enable.channel_index) > 0
                           ? capture.GetEdge(enable.channel_index, 0)
                           : capture.GetEndSample();
  if (capture.GetEdgeCount(clock.channel_index) == 0 ||
      capture.GetEdge(clock.channel_index, 0) >= released) {
    return;
  }
  note(
      "the capture starts inside a transaction (the enable line is active at sample 0): its "
      "words before sample " +
      std::to_string(released) + ", where the enable line is released, are not decoded");
}

// While this lives, or until End(), a reader of the results that reaches the last frame
// committed waits for the analysis to commit more (or to end) instead of taking it as the last.
class ResultsFollowAnalysis {
 public:
  explicit ResultsFollowAnalysis(AnalyzerResults& results) : results(results) {
    HostControl::FollowAnalysis(results, true);
  }
  ~ResultsFollowAnalysis() { End(); }
  ResultsFollowAnalysis(const ResultsFollowAnalysis&) = delete;
  ResultsFollowAnalysis& operator=(const ResultsFollowAnalysis&) = delete;

  void End() { HostControl::FollowAnalysis(results, false); }

 private:
  AnalyzerResults& results;
};

}  // namespace

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

LoadedAnalyzer::LoadedAnalyzer(const CommonOptions& common)
    : plugin(common.plugin_path.empty() ? PluginLibrary::DefaultPath() : common.plugin_path),
      analyzer(plugin.CreateAnalyzer()) {
  settings = HostControl::GetSettings(*analyzer);
  if (settings == nullptr) {
    throw ProgramError(EXIT_RUNTIME_FAILURE, "the plug-in's analyzer registered no settings");
  }
}

AnalysisSession::AnalysisSession(const CommonOptions& common)
    : progress(ShowProgress(common)),
      quiet(common.quiet),
      note([this, quiet = common.quiet](const std::string& line) {
        if (!quiet) progress.Note("korvel: " + line);
      }),
      loaded(common) {}

void AnalysisSession::ReadCapture(const CaptureOptions& options) {
  OpenSource(CaptureInput::File(options.path), options, CaptureReading::WHOLE);
}

void AnalysisSession::OpenSource(const CaptureInput& input, const CaptureOptions& options,
                                 CaptureReading reading) {
  capture_name = input.name;
  ReadProgress read_progress;
  ProgressPhase phase(progress, "reading " + BaseName(input.name),
                      [&read_progress] {
                        return ProgressDisplay::Fraction{
                            read_progress.done.load(std::memory_order_relaxed),
                            read_progress.total.load(std::memory_order_relaxed)};
                      },
                      {ProgressStage::READING, ProgressStage::READING});
  CaptureReadOptions read_options = ReadOptions(options);
  read_options.reading = reading;
  read_options.progress = &read_progress;
  capture_source = CaptureSource::Open(input, read_options);
  phase.End();
  capture = capture_source->GetCapture();
  left_out = capture_source->GetLeftOutLines();
  // A file read during the analysis tells its notes once it has been read (WithReaderNotesFirst).
  if (capture_source->GetArrival() != CaptureArrival::FILE_GROWING) {
    NoteAll(capture_source->TakeNotes(), note);
  }
}

CaptureArrival AnalysisSession::Arrival() const {
  return capture_source == nullptr ? CaptureArrival::READ : capture_source->GetArrival();
}

void AnalysisSession::ApplySettings(const SettingsRequest& request, ChannelFallback fallback) {
  ::ApplySettings(*loaded.settings, request, capture.get(), fallback, note, left_out);
}

void AnalysisSession::NotePluginReports() {
  for (const std::string& report : HostControl::TakeAssertReports()) {
    note("the plug-in reported: " + report);
  }
}

AnalysisSession::~AnalysisSession() = default;

void AnalysisSession::BeginSummary(AnalyzerResults& results, bool fail) {
  fail_on_error = fail;
  if (quiet && !fail_on_error) return;
  summary = std::make_unique<BackgroundSummary>(results, *capture, ReadSpiMode(*loaded.settings));
}

void AnalysisSession::AddBetterReadings(RunSummary& counted) {
  // Traffic the chip does not know: the readings with one setting changed, decoded to measure.
  if (!counted.NotChipTraffic()) return;
  for (OtherReading& reading : BetterReadings(loaded.plugin, capture, *loaded.settings)) {
    counted.readings.push_back({std::move(reading.options), reading.traffic});
  }
}

bool AnalysisSession::NotePlausibility(AnalyzerResults& results, const std::string& prefix,
                                       bool judge_when_quiet) {
  if (quiet && !judge_when_quiet) return false;
  const std::atomic<bool> stop{false};
  RunSummary counted = SummariseRun(results, *capture, ReadSpiMode(*loaded.settings), stop);
  if (!quiet) AddBetterReadings(counted);
  for (const std::string& line : PlausibilityLines(counted, *capture)) note(prefix + line);
  return counted.NotChipTraffic() || counted.clock_sampling.TooCoarse();
}

int AnalysisSession::FinishRun() {
  if (summary == nullptr) return EXIT_OK;
  ProgressPhase phase(progress, "summing up",
                      [] {
                        return ProgressDisplay::Fraction{0, 0};
                      },
                      {ProgressStage::SUMMING_UP, ProgressStage::SUMMING_UP});
  RunSummary counted = summary->Take();
  summary.reset();
  // The readings feed notes only: --quiet (with --fail-on-error) needs none of them.
  if (!quiet) AddBetterReadings(counted);
  phase.End();
  std::vector<std::string> lines = SummaryLines(counted, *capture);
  // The firmware's findings close the summary's own lines, before the hints.
  const std::string lint = LintFindingsLine(counted, capture_name);
  if (!lint.empty()) {
    const auto hints = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("hint: ");
    });
    lines.insert(hints, lint);
  }
  for (const std::string& line : lines) note(line);
  // The hints name one setting each; korvel detect proposes them all from the lines' edges.
  if (!counted.hints.empty() && Arrival() != CaptureArrival::STREAM_GROWING &&
      capture_name != "standard input") {
    note("hint: korvel detect " + capture_name +
         " proposes all the settings from the capture's lines (--detect applies them)");
  }
  if (!fail_on_error || !counted.HoldsErrors()) return EXIT_OK;
  std::string errors;
  const auto add = [&errors](bool holds, const char* what) {
    if (holds) errors += (errors.empty() ? "" : ", ") + std::string(what);
  };
  add(counted.error_frames > 0, "error frames");
  add(counted.cut_short_operations > 0, "operations cut short");
  add(counted.DroppedWords() > 0, "dropped words");
  add(!counted.hints.empty(), "signs of wrong settings");
  add(counted.NotChipTraffic(), "traffic that does not look like the chip's");
  add(counted.clock_sampling.TooCoarse(), "a clock too fast for the sample rate");
  // This note is told even with --quiet: it explains the exit status.
  progress.Note("korvel: --fail-on-error: " + capture_name + " holds " + errors);
  return EXIT_CAPTURE_HOLDS_ERRORS;
}

AnalyzerResults& AnalysisSession::Run(const CaptureOptions& options, const SettingsRequest& request,
                                      LiveInput live_input, SettingsSource source,
                                      WorkBesideAnalysis* work) {
  CheckGivenSampleRate(*loaded.analyzer, options);
  if (source == SettingsSource::DETECTED && options.path == "-" && options.format != "csv") {
    throw ProgramError(EXIT_USAGE,
                       "--detect reads the capture before decoding it: give a file, not a "
                       "recording on standard input");
  }
  OpenCapture(options, live_input, source);
  std::exception_ptr work_failure;
  const bool completed = WithReaderNotesFirst([&] {
    CheckSampleRate(*loaded.analyzer, *capture, capture_name);
    SettleSettings(request, source);
    NotePluginReports();
    return Analyse(work, work_failure);
  });
  // A cancelled analysis found only part of the capture: the session tells nothing of the whole.
  if (!completed) return *HostControl::GetResults(*loaded.analyzer);
  AnalyzerResults& results = NoteFinishedAnalysis();
  // The work beside the analysis failed: its error comes after the notes of the analysis.
  if (work_failure) std::rethrow_exception(work_failure);
  return results;
}

void AnalysisSession::OpenCapture(const CaptureOptions& options, LiveInput live_input,
                                  SettingsSource source) {
  if (live_input == LiveInput::ALLOWED && options.path == "-") {
    try {
      OpenSource(CaptureInput::StandardInput(), options, CaptureReading::WHILE_USED);
    } catch (const CaptureSourceError& error) {
      throw ProgramError(EXIT_USAGE, error.what());
    }
    return;
  }
  // A VCD file whose rate the header gives is read while the analysis runs; any other capture,
  // and one whose settings are detected from it, is read whole first.
  OpenSource(
      CaptureInput::File(options.path), options,
      source == SettingsSource::DETECTED ? CaptureReading::WHOLE : CaptureReading::WHILE_USED);
}

void AnalysisSession::SettleSettings(const SettingsRequest& request, SettingsSource source) {
  if (source == SettingsSource::DETECTED) {
    const SettingsDetection detection = DetectSettings(loaded.plugin, capture, capture_name);
    note(std::string(detection.confident ? "detected settings: " : "detected settings, unsure: ") +
         detection.Summary());
    ApplySettings(request.CombinedWith(detection.Best().request), ChannelFallback::BY_NAME);
  } else {
    ApplySettings(request, ChannelFallback::BY_NAME);
  }
  CheckChannelsExist(*loaded.settings, *capture, capture_name, left_out);
}

// A file read during the analysis tells what a whole read would, in the same order: the
// reader's notes come first, so the session keeps the others back until the file has been
// read; an error of the file comes before any other.
bool AnalysisSession::WithReaderNotesFirst(const std::function<bool()>& steps) {
  if (Arrival() != CaptureArrival::FILE_GROWING) return steps();
  std::vector<std::string> kept_back;
  const NoteFunction tell = note;
  note = [&kept_back](const std::string& line) { kept_back.push_back(line); };
  const auto tell_reader_notes_then_kept_back = [&] {
    note = tell;
    NoteAll(capture_source->TakeNotes(), note);
    for (const std::string& line : std::exchange(kept_back, {})) note(line);
  };
  bool completed = false;
  try {
    completed = steps();
  } catch (...) {
    note = tell;
    capture_source->Finish();
    tell_reader_notes_then_kept_back();
    throw;
  }
  tell_reader_notes_then_kept_back();
  return completed;
}

AnalyzerResults& AnalysisSession::NoteFinishedAnalysis() {
  // A report during the analysis means the plug-in could not read what it needed (a line the
  // capture lacks reads as a quiet one): its decoding is not the capture's.
  const std::vector<std::string> reports = HostControl::TakeAssertReports();
  if (!reports.empty()) {
    throw ProgramError(EXIT_RUNTIME_FAILURE, "the plug-in could not decode " + capture_name +
                                                 ": it reported: " + reports.front());
  }
  // The rest of a recording's notes come from its body, known once the input has ended.
  if (Arrival() == CaptureArrival::STREAM_GROWING) NoteAll(capture_source->TakeNotes(), note);
  AnalyzerResults* results = HostControl::GetResults(*loaded.analyzer);
  if (results == nullptr) {
    throw ProgramError(EXIT_RUNTIME_FAILURE, "the plug-in's analyzer registered no results");
  }
  NoteWhatWasNotDecoded(*loaded.settings, *capture, *results, note);
  return *results;
}

// Runs the worker over the whole capture and ends the analysis. A live capture is still
// growing: its reader is finished only once the worker runs, so that decoding keeps pace.
//
// With `work`, the work runs on this thread while another finishes the analysis and then ends
// the results' following of it, however the analysis ended; an error of the analysis (the
// capture's own, found late in a file) comes first. The work's cancel stops the reader and the
// analysis.
bool AnalysisSession::Analyse(WorkBesideAnalysis* work, std::exception_ptr& work_failure) {
  Analyzer& analyzer = *loaded.analyzer;
  auto* analyzer2 = dynamic_cast<Analyzer2*>(&analyzer);
  if (analyzer2 == nullptr) {
    throw ProgramError(EXIT_RUNTIME_FAILURE, "the plug-in's analyzer does not set up results");
  }
  StartPluginAnalysis(*analyzer2, capture);
  // A capture still arriving is read while it is analysed: the phase covers both stages, and
  // its end is not known until the reader has finished (the samples published so far are not
  // the capture's end, so a part of them would claim the run nearly done).
  const bool arriving = Arrival() != CaptureArrival::READ;
  ProgressPhase phase(
      progress, "decoding " + BaseName(capture_name),
      [&analyzer, arriving, this] {
        return ProgressDisplay::Fraction{HostControl::GetReportedProgress(analyzer),
                                         arriving ? 0 : capture->GetEndSample()};
      },
      {arriving ? ProgressStage::READING : ProgressStage::ANALYSING, ProgressStage::ANALYSING});
  AnalyzerResults* results = HostControl::GetResults(analyzer);
  if (work == nullptr || results == nullptr) {
    FinishAnalysis(nullptr);
    return true;
  }

  // A recording on standard input is interrupted by a signal until it has ended, export or not.
  std::optional<LiveRecording> recording;
  if (Arrival() == CaptureArrival::STREAM_GROWING) recording.emplace();
  ResultsFollowAnalysis followed(*results);
  std::exception_ptr analysis_failure;
  std::jthread finisher([&] {
    try {
      FinishAnalysis(recording ? &*recording : nullptr);
    } catch (...) {
      analysis_failure = std::current_exception();
    }
    followed.End();
    progress.StartPhase(work->PhaseLabel(), [work] { return work->Progress(); });
  });
  bool completed = true;
  try {
    completed = work->Run(*results);
  } catch (...) {
    work_failure = std::current_exception();
  }
  if (!completed) {
    if (capture_source != nullptr) capture_source->Stop();
    HostControl::StopAnalysis(analyzer);
  }
  finisher.join();
  if (!completed) return false;
  if (analysis_failure) std::rethrow_exception(analysis_failure);
  return true;
}

void AnalysisSession::FinishAnalysis(LiveRecording* recording) {
  Analyzer& analyzer = *loaded.analyzer;
  if (capture_source != nullptr) {
    try {
      capture_source->Finish();
    } catch (...) {
      HostControl::StopAnalysis(analyzer);
      throw;
    }
  }
  if (recording != nullptr) recording->End();
  if (!EndPluginAnalysis(analyzer)) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       "the plug-in's analysis of " + capture_name + " ended with an error");
  }
}
