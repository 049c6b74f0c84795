// The commands: load the plug-in, read the capture, apply the settings, run the analysis as a
// host would, and write what the plug-in makes of it.
#include "commands/commands.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <sstream>

#include "host/capture.h"
#include "host/control.h"
#include "readers/capture_readers.h"
#include "output/output_file.h"
#include "plugin_loader.h"
#include "program_error.h"
#include "progress.h"
#include "output/vcd_writer.h"
#include "output/view_writer.h"
#include "sdk/helpers.h"
#include "sdk/setting_interfaces.h"
#include "sdk/simulation.h"

namespace {

// Set while an export or a frame listing runs: Ctrl-C then asks it to stop instead of ending
// the program. Both are lock-free, so the interrupt handler may use them.
std::atomic<bool> cancellable_work_running{false};
// Set by the interrupt handler, cleared when a CancellableWork begins, and polled by the listing
// loops and the export's progress handler.
std::atomic<bool> cancel_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr std::size_t TEXT_BUFFER_SIZE = 128;
// Simulated samples generated per call, so that the progress bar moves.
constexpr U64 SIMULATION_STEP_SAMPLES = 1 << 20;

// Runs in signal context, so it must keep to calls that are allowed there, such as unlink, write
// and _exit. Anything that allocates or takes a lock could hang if the signal arrived in the
// middle of the same work.
void OnInterrupt(int) {
  if (cancellable_work_running.load()) {
    cancel_requested.store(true);
    return;
  }
  // An empty path means that no output is pending. Otherwise the half-written file is removed
  // here, because _exit runs no destructors that could do it.
  const char* pending = PendingOutputPath();
  if (pending[0] != '\0') unlink(pending);
  // The size passed to write is one less than the array's, which leaves out the closing zero byte.
  constexpr char MESSAGE[] = "\nkorvel: interrupted\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, MESSAGE, sizeof MESSAGE - 1);
  // No clean-up: a reader thread may be blocked on input that never comes.
  _exit(EXIT_CANCELLED);
}

// A file's own name, short enough for the progress bar's label.
std::string ShortName(const std::string& path) {
  // "runs/a.vcd" gives "a.vcd", and a path without a slash is returned as it is.
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Quiet is tested first and so wins over a forced progress bar. Without either, the bar appears
// only when standard error is a terminal.
bool ShowProgress(const CommonOptions& common) {
  if (common.quiet) return false;
  return common.force_progress || isatty(STDERR_FILENO) == 1;
}

// What every command starts with: the plug-in, one analyzer and its settings.
struct LoadedAnalyzer {
  explicit LoadedAnalyzer(const CommonOptions& common)
      : plugin(common.plugin_path.empty() ? PluginLibrary::DefaultPath() : common.plugin_path),
        analyzer(plugin.CreateAnalyzer()) {
    // Throwing here is enough to clean up: the plugin and analyzer members are already built and
    // are destroyed in turn. The functions that take a LoadedAnalyzer can therefore use settings
    // without a null check.
    settings = HostControl::GetSettings(*analyzer);
    if (settings == nullptr) {
      throw ProgramError(EXIT_RUNTIME_FAILURE, "the plug-in's analyzer registered no settings");
    }
  }

  // Must stay declared before analyzer. Members are built in this order and destroyed in reverse,
  // so the library outlives the analyzer whose code comes from it.
  PluginLibrary plugin;
  PluginLibrary::AnalyzerPointer analyzer;
  // A plain pointer that this struct never deletes.
  AnalyzerSettings* settings = nullptr;
};

// The format must be one of the four words in the table, as at() throws std::out_of_range for any
// other. A sample rate of 0 counts as not given and leaves the reader's own default in place.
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

// Passes a text of several lines on as one note per line, so that each gets its own prefix. Empty
// lines are dropped, and an empty text gives no note.
void NoteLines(const std::string& text, const std::function<void(const std::string&)>& note) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) note(line);
  }
}

std::shared_ptr<CaptureData> ReadCapture(const CaptureOptions& options, ProgressDisplay& progress,
                                         const std::function<void(const std::string&)>& note) {
  // The progress callback below refers to this local, so the phase has to be ended on every way
  // out of the function, the exception path included.
  ReadProgress read_progress;
  progress.StartPhase("reading " + ShortName(options.path), [&read_progress] {
    return ProgressDisplay::Fraction{read_progress.done.load(std::memory_order_relaxed),
                                     read_progress.total.load(std::memory_order_relaxed)};
  });
  CaptureReadReport report;
  CaptureReadOptions read_options = ReadOptions(options);
  read_options.progress = &read_progress;
  std::shared_ptr<CaptureData> capture;
  try {
    capture = ReadCaptureFile(options.path, read_options, &report);
  } catch (...) {
    progress.EndPhase();
    throw;
  }
  progress.EndPhase();
  // Told after the phase has ended and only when the reading succeeded.
  NoteLines(report.notes, note);
  return capture;
}

// A rate equal to the minimum is accepted. It runs after the capture is known and before the
// analysis starts, so that a capture that is too slow is refused instead of being decoded.
void CheckSampleRate(Analyzer& analyzer, const CaptureData& capture, const std::string& name) {
  const U32 minimum = analyzer.GetMinimumSampleRateHz();
  if (capture.GetSampleRate() < minimum) {
    throw ProgramError(EXIT_BAD_CAPTURE,
                       name + ": the sample rate " + std::to_string(capture.GetSampleRate()) +
                           " Hz is below the plug-in's minimum of " + std::to_string(minimum) +
                           " Hz (give the true rate with --sample-rate)");
  }
}

void NotePluginReports(const std::function<void(const std::string&)>& note) {
  for (const std::string& report : HostControl::TakeAssertReports()) {
    note("the plug-in reported: " + report);
  }
}

// Like the format table, this accepts exactly the words listed; at() throws std::out_of_range for
// any other.
DisplayBase ParseBase(const std::string& base) {
  static const std::map<std::string, DisplayBase> BASES = {
      {"hex", DISPLAY_HEXADECIMAL}, {"dec", DISPLAY_DECIMAL},     {"bin", DISPLAY_BINARY},
      {"ascii", DISPLAY_ASCII},     {"asciihex", DISPLAY_ASCII_HEX},
  };
  return BASES.at(base);
}

// Runs the worker over the whole capture and ends the analysis. A live capture is still
// growing: its reader is finished only once the worker runs, so that decoding keeps pace.
void Analyse(LoadedAnalyzer& loaded, const std::shared_ptr<CaptureData>& capture,
             LiveVcdReader* live, const std::string& capture_name, ProgressDisplay& progress) {
  Analyzer& analyzer = *loaded.analyzer;
  // SetupResults is reached through Analyzer2, so an analyzer that does not derive from it is
  // refused before anything is attached or started.
  auto* analyzer2 = dynamic_cast<Analyzer2*>(&analyzer);
  if (analyzer2 == nullptr) {
    throw ProgramError(EXIT_RUNTIME_FAILURE, "the plug-in's analyzer does not set up results");
  }
  // The order matters: the capture is attached and the results are set up before the worker
  // starts, since the worker may use both at once.
  HostControl::AttachCapture(analyzer, capture);
  analyzer2->SetupResults();
  HostControl::StartAnalysis(analyzer);
  // The callback holds its own shared pointer to the capture but only a reference to the analyzer,
  // so the phase must end before the analyzer goes away.
  progress.StartPhase("decoding " + ShortName(capture_name), [&analyzer, capture] {
    return ProgressDisplay::Fraction{HostControl::GetReportedProgress(analyzer),
                                     capture->GetEndSample()};
  });
  // Null for a capture that was read whole. For a live one, Finish runs on this thread while the
  // worker decodes what has arrived so far.
  if (live != nullptr) {
    try {
      live->Finish();
    } catch (...) {
      // The worker is already running at this point, so it is stopped before the reader's error
      // travels on to the caller, which will destroy the capture and the analyzer.
      HostControl::StopAnalysis(analyzer);
      progress.EndPhase();
      throw;
    }
  }
  // The outcome is kept in a variable so that the worker is stopped and the phase ended in both
  // cases, and only then is a failure thrown.
  const bool consumed = HostControl::WaitUntilCaptureConsumed(analyzer);
  HostControl::StopAnalysis(analyzer);
  progress.EndPhase();
  if (!consumed) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       "the plug-in's analysis of " + capture_name + " ended with an error");
  }
}

// Brackets work that Ctrl-C cancels instead of ending the program.
class CancellableWork {
 public:
  // The old request is cleared before the flag goes up. The other way round, a Ctrl-C between the
  // two lines would be recorded and then wiped out.
  CancellableWork() {
    cancel_requested.store(false);
    cancellable_work_running.store(true);
  }
  // From here on Ctrl-C ends the program again. As a destructor it also runs when the work throws,
  // so the handler is not left in its cancelling mode.
  ~CancellableWork() { cancellable_work_running.store(false); }
  CancellableWork(const CancellableWork&) = delete;
  CancellableWork& operator=(const CancellableWork&) = delete;
};

// The plug-in's export. Returns true when it was cancelled.
bool WriteExport(LoadedAnalyzer& loaded, AnalyzerResults& results, const OutputFile& output,
                 DisplayBase base, ProgressDisplay& progress) {
  // Only the first of the plug-in's export options is used below, which is why an empty list has
  // to be refused here.
  const auto& export_options = loaded.settings->GetExportOptions();
  if (export_options.empty()) {
    throw ProgramError(EXIT_RUNTIME_FAILURE, "the plug-in offers no export");
  }
  // Written by the export's progress handler and read by the progress callback. They are atomic so
  // that the two may run on different threads; relaxed order is enough for figures that are only
  // displayed.
  std::atomic<U64> done{0};
  std::atomic<U64> total{0};
  bool cancelled = false;
  HostControl::SetExportProgressHandler(results, [&](U64 now_done, U64 now_total) {
    done.store(now_done, std::memory_order_relaxed);
    total.store(now_total, std::memory_order_relaxed);
    // Once set, this stays set, and the return value passes the request on to the export. A Ctrl-C
    // that arrives after the last progress report is not seen, and the export then counts as
    // complete.
    if (cancel_requested.load()) cancelled = true;
    return cancelled;
  });
  progress.StartPhase("exporting", [&] {
    return ProgressDisplay::Fraction{done.load(std::memory_order_relaxed),
                                     total.load(std::memory_order_relaxed)};
  });
  // The result is dropped on purpose: an error left from earlier file work must not be taken for
  // one of this export when the same call is made after it.
  HostControl::TakeFileError();
  {
    // The inner block limits the time in which Ctrl-C only cancels to the export itself.
    CancellableWork work;
    results.GenerateExportFile(output.GetWritePath().c_str(), base, export_options.front().id);
  }
  progress.EndPhase();
  // The handler refers to locals of this function, so it is removed before they go out of scope.
  HostControl::SetExportProgressHandler(results, nullptr);
  const std::string error = HostControl::TakeFileError();
  // A file error outranks a cancellation: it is thrown even when the export was also cancelled.
  if (!error.empty()) throw ProgramError(EXIT_RUNTIME_FAILURE, output.InUserTerms(error));
  return cancelled;
}

// A text file that the program writes itself (frame table, bubbles).
class TextFile {
 public:
  // Opened in binary mode, so line ends are written exactly as given. The object keeps a reference
  // to the OutputFile, which must therefore outlive it.
  explicit TextFile(const OutputFile& output) : output(output) {
    file = std::fopen(output.GetWritePath().c_str(), "wb");
    if (file == nullptr) Fail();
  }
  // Closes the file when an exception cuts the writing short. A failure to close goes unnoticed
  // here, so a normal finish has to go through Close.
  ~TextFile() {
    if (file != nullptr) std::fclose(file);
  }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  void Write(const std::string& text) {
    // A short count means that not everything was taken, and it is raised at once instead of at
    // the end of the listing.
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) Fail();
  }
  void Close() {
    // The member is cleared before fclose is called. If closing fails and Fail throws, the
    // destructor then finds null and does not close the same file twice. Close is for one call
    // only, with no Write after it.
    std::FILE* closing = std::exchange(file, nullptr);
    // Buffered text may reach the disk only now, so a full disk can show up here although every
    // Write succeeded.
    if (std::fclose(closing) != 0) Fail();
  }

 private:
  [[noreturn]] void Fail() const {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       "cannot write " + output.GetDisplayName() + ": " + std::strerror(errno));
  }

  const OutputFile& output;
  std::FILE* file = nullptr;
};

// The separator goes between the texts only: "a" and "b" joined with a tab have one tab, a single
// text has none, and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& texts, const char* separator) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) joined += (i == 0 ? "" : separator) + texts[i];
  return joined;
}

// One line per frame: index, first and last sample, time, flags, the plug-in's frame text.
// Returns true when cancelled.
bool WriteFrameTable(AnalyzerResults& results, const CaptureData& capture,
                     const OutputFile& output, DisplayBase base, ProgressDisplay& progress) {
  const U64 count = results.GetNumFrames();
  std::atomic<U64> done{0};
  progress.StartPhase("listing frames", [&] {
    return ProgressDisplay::Fraction{done.load(std::memory_order_relaxed), count};
  });
  // Declared before the file, so the file is closed first on the way out, while Ctrl-C still only
  // cancels.
  CancellableWork work;
  TextFile file(output);
  file.Write("frame\tfirst sample\tlast sample\ttime [s]\tflags\ttext\n");
  bool cancelled = false;
  // The request is checked before each frame, so a cancelled table ends with a complete row. The
  // count is compared first: a Ctrl-C during the last frame leaves cancelled false, and the table
  // counts as complete.
  for (U64 i = 0; i < count && !(cancelled = cancel_requested.load()); ++i) {
    const Frame frame = results.GetFrame(i);
    // Has to come before GetResultStrings, which then fetches the strings made for this frame. Of
    // these the row shows only the last, or an empty column when there are none.
    results.GenerateFrameTabularText(i, base);
    const std::vector<std::string> texts = HostControl::GetResultStrings(results);
    char time[TEXT_BUFFER_SIZE];
    // The time is counted from the trigger sample, while the two sample columns hold the numbers
    // as the frame has them.
    AnalyzerHelpers::GetTimeString(frame.first_sample, capture.GetTriggerSample(),
                                   capture.GetSampleRate(), time, sizeof time);
    char flags[8];
    std::snprintf(flags, sizeof flags, "0x%02X", frame.flags);
    file.Write(std::to_string(i) + '\t' + std::to_string(frame.first_sample) + '\t' +
               std::to_string(frame.last_sample) + '\t' + time + '\t' + flags + '\t' +
               (texts.empty() ? std::string() : texts.back()) + '\n');
    done.store(i + 1, std::memory_order_relaxed);
  }
  // Also reached after a cancellation, so the rows written until then are flushed and a failure to
  // do so is still reported.
  file.Close();
  progress.EndPhase();
  return cancelled;
}

// Per frame, one line for each data line that carries bubbles: its strings, shortest first.
// Returns true when cancelled.
bool WriteBubbles(AnalyzerResults& results, const CaptureData& capture, const OutputFile& output,
                  DisplayBase base, ProgressDisplay& progress) {
  const U64 count = results.GetNumFrames();
  // Fetched once and used for every frame. The copies are not const because GenerateBubbleText is
  // given each one as a modifiable Channel.
  std::vector<Channel> channels = HostControl::GetBubbleChannels(results);
  std::atomic<U64> done{0};
  progress.StartPhase("listing bubbles", [&] {
    return ProgressDisplay::Fraction{done.load(std::memory_order_relaxed), count};
  });
  CancellableWork work;
  TextFile file(output);
  file.Write("frame\tline\tbubble\n");
  bool cancelled = false;
  for (U64 i = 0; i < count && !(cancelled = cancel_requested.load()); ++i) {
    for (Channel& channel : channels) {
      results.GenerateBubbleText(i, channel, base);
      // A channel index beyond the capture's lines has no name to look up, so its number stands in
      // for the name.
      const std::string line_name = channel.channel_index < capture.GetLineCount()
                                        ? capture.GetLineName(channel.channel_index)
                                        : std::to_string(channel.channel_index);
      // The strings are separated by tabs too, so a row has as many columns after the line name as
      // there are strings: three strings on MOSI make a row of five columns.
      file.Write(std::to_string(i) + '\t' + line_name + '\t' +
                 Joined(HostControl::GetResultStrings(results), "\t") + '\n');
    }
    done.store(i + 1, std::memory_order_relaxed);
  }
  file.Close();
  progress.EndPhase();
  return cancelled;
}

// The returned function copies the quiet flag but holds the display by reference, so it must not
// be used after that display is gone. When quiet is set, it swallows every line.
std::function<void(const std::string&)> NoteTo(ProgressDisplay& progress,
                                               const CommonOptions& common) {
  return [&progress, quiet = common.quiet](const std::string& line) {
    if (!quiet) progress.Note("korvel: " + line);
  };
}

}  // namespace

void InstallInterruptHandler() {
  // The braces zero the structure, so no flags are set. SA_RESTART is among those left out, so a
  // blocking call that the signal interrupts may return with EINTR once the handler has returned.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

int RunDecode(const CommonOptions& common, const DecodeOptions& options) {
  // Declared first so that it is destroyed last: the note function and the callbacks of the phases
  // below refer to it.
  ProgressDisplay progress(ShowProgress(common));
  const auto note = NoteTo(progress, common);
  LoadedAnalyzer loaded(common);
  // Created before the capture is read, so a problem that it raises with the output path comes
  // before the long work.
  OutputFile output(options.output);

  std::unique_ptr<LiveVcdReader> live;
  std::shared_ptr<CaptureData> capture;
  const bool from_standard_input = options.capture.path == "-";
  const std::string capture_name = from_standard_input ? "standard input" : options.capture.path;
  if (from_standard_input) {
    // Nothing is known about the length of standard input, so the fraction is 0 of 0.
    progress.StartPhase("reading standard input", [] { return ProgressDisplay::Fraction{0, 0}; });
    // Only the reader's construction happens in this phase. It provides a capture whose rate and
    // lines can be checked below, and the rest of the input is read by Finish once the worker is
    // running.
    live = std::make_unique<LiveVcdReader>(stdin, capture_name, ReadOptions(options.capture));
    progress.EndPhase();
    capture = live->GetCapture();
  } else {
    capture = ReadCapture(options.capture, progress, note);
  }
  CheckSampleRate(*loaded.analyzer, *capture, capture_name);
  // Settings come after the capture because its line names help to choose the channels, and before
  // the check that the chosen channels exist.
  ApplySettings(*loaded.settings, options.settings, capture.get(), ChannelFallback::BY_NAME, note);
  CheckChannelsExist(*loaded.settings, *capture, capture_name);

  Analyse(loaded, capture, live.get(), capture_name, progress);
  // Asked for only after Analyse, since SetupResults, which Analyse calls, is the step in which
  // the analyzer sets up its results.
  AnalyzerResults* results = HostControl::GetResults(*loaded.analyzer);
  if (results == nullptr) {
    throw ProgramError(EXIT_RUNTIME_FAILURE, "the plug-in's analyzer registered no results");
  }
  NotePluginReports(note);

  const DisplayBase base = ParseBase(options.base);
  bool cancelled = false;
  // If both flags are set, the frame table wins. With neither, the plug-in's own export is
  // written.
  if (options.frames) {
    cancelled = WriteFrameTable(*results, *capture, output, base, progress);
  } else if (options.bubbles) {
    cancelled = WriteBubbles(*results, *capture, output, base, progress);
  } else {
    cancelled = WriteExport(loaded, *results, output, base, progress);
  }
  // A second round, because producing the output runs plug-in code again and may have led to new
  // reports.
  NotePluginReports(note);
  // Called before cancelled is looked at: a cancelled run keeps its partial output and differs
  // only in the note and the exit code.
  output.Keep();
  if (cancelled) {
    note("cancelled; " + output.GetDisplayName() + " holds what was written until then");
    return EXIT_CANCELLED;
  }
  return EXIT_OK;
}

// Takes the same path as RunDecode up to the end of the analysis, but always reads the capture
// whole, so Analyse gets no live reader. The page is then drawn from the capture and the analyzer
// together.
int RunView(const CommonOptions& common, const ViewOptions& options) {
  ProgressDisplay progress(ShowProgress(common));
  const auto note = NoteTo(progress, common);
  LoadedAnalyzer loaded(common);
  OutputFile output(options.output);
  std::shared_ptr<CaptureData> capture = ReadCapture(options.capture, progress, note);
  CheckSampleRate(*loaded.analyzer, *capture, options.capture.path);
  ApplySettings(*loaded.settings, options.settings, capture.get(), ChannelFallback::BY_NAME, note);
  CheckChannelsExist(*loaded.settings, *capture, options.capture.path);
  Analyse(loaded, capture, nullptr, options.capture.path, progress);
  // Only the presence of results is checked here, since WriteViewPage is handed the analyzer and
  // not the results.
  if (HostControl::GetResults(*loaded.analyzer) == nullptr) {
    throw ProgramError(EXIT_RUNTIME_FAILURE, "the plug-in's analyzer registered no results");
  }
  NotePluginReports(note);
  progress.StartPhase("drawing " + ShortName(options.capture.path),
                      [] { return ProgressDisplay::Fraction{0, 0}; });
  try {
    WriteViewPage(output.GetWritePath(), *capture, *loaded.analyzer,
                  ShortName(options.capture.path));
  } catch (const std::runtime_error& error) {
    progress.EndPhase();
    // The message goes through InUserTerms because the page was written to GetWritePath, which
    // need not be the name the user gave.
    throw ProgramError(EXIT_RUNTIME_FAILURE, output.InUserTerms(error.what()));
  }
  progress.EndPhase();
  NotePluginReports(note);
  output.Keep();
  return EXIT_OK;
}

int RunSimulate(const CommonOptions& common, const SimulateOptions& options) {
  ProgressDisplay progress(ShowProgress(common));
  const auto note = NoteTo(progress, common);
  LoadedAnalyzer loaded(common);
  // A rate of 0 means that none was given. The checks below apply to the default rate as well.
  const U32 rate = options.rate != 0 ? options.rate : DEFAULT_SIMULATION_RATE_HZ;
  const U32 minimum = loaded.analyzer->GetMinimumSampleRateHz();
  if (rate < minimum) {
    throw ProgramError(EXIT_USAGE, "--rate " + std::to_string(rate) +
                                       " is below the plug-in's minimum sample rate of " +
                                       std::to_string(minimum) + " Hz");
  }
  // The period is 1e15 femtoseconds divided by the rate. 16 MHz gives 62500000 exactly, while 3
  // MHz gives 333333333.33 and is refused.
  if (!ExactTimescale(rate)) {
    throw ProgramError(EXIT_USAGE, "--rate " + std::to_string(rate) +
                                       ": a VCD file cannot hold this sample rate exactly (its "
                                       "period is no whole number of femtoseconds); try "
                                       "10000000, 16000000 or 25000000");
  }
  // There is no capture and so there are no line names to match, which is why channels not given
  // fall back to default indices. This must come before the simulation, which works from these
  // settings.
  ApplySettings(*loaded.settings, options.settings, nullptr, ChannelFallback::DEFAULT_INDICES,
                note);
  OutputFile output(options.output);

  Analyzer& analyzer = *loaded.analyzer;
  HostControl::SetSimulationSampleRate(analyzer, rate);
  std::atomic<U64> generated{0};
  progress.StartPhase("simulating", [&] {
    return ProgressDisplay::Fraction{generated.load(std::memory_order_relaxed), options.samples};
  });
  SimulationChannelDescriptor* simulated = nullptr;
  U32 count = 0;
  for (U64 target = 0; target < options.samples;) {
    // The target is a running total, not the size of one step. For 2500000 samples the calls ask
    // for 1048576, 2097152 and finally 2500000.
    target = std::min(options.samples, target + SIMULATION_STEP_SAMPLES);
    // Each call replaces count and simulated, and only the values of the last one are used. With 0
    // samples the loop does not run, count stays 0 and the file gets no lines.
    count = analyzer.GenerateSimulationData(target, rate, &simulated);
    generated.store(target, std::memory_order_relaxed);
  }
  progress.EndPhase();

  // The lines keep their channel indices in the file, so that one settings string fits both the
  // simulation and the decoding of its file; an index that no line uses gets a quiet line.
  std::map<std::string, std::string> role_names = {
      {"CLOCK", "CLK"}, {"ENABLE", "CS"}, {"MOSI", "MOSI"}, {"MISO", "MISO"}};
  // Sorted by index, so that the last key is the highest index in use. If two descriptors had the
  // same index, the later one would replace the earlier.
  std::map<U32, VcdLine> by_index;
  // Static because the quiet lines store a pointer to it, as the others do to their own
  // transitions.
  static const std::vector<U64> NO_TRANSITIONS;
  for (U32 i = 0; i < count; ++i) {
    const Channel channel = simulated[i].GetChannel();
    // The index serves as the name unless a setting for this channel has one of the four labels
    // above.
    std::string name = std::to_string(channel.channel_index);
    for (const auto& entry : loaded.settings->GetChannels()) {
      if (*entry.channel == channel && role_names.count(entry.label) > 0) {
        name = role_names[entry.label];
      }
    }
    // Stores a pointer into the simulation's own data, not a copy, so no more data may be
    // generated until WriteVcd has finished.
    by_index[channel.channel_index] =
        VcdLine{name, simulated[i].GetInitialBitState(), &simulated[i].GetTransitions()};
  }
  std::vector<VcdLine> lines;
  if (!by_index.empty()) {
    // Goes through every index up to the highest. Channels 0 and 3 give four lines, of which 1 and
    // 2 stay low and are named by their numbers. The check for an empty map is needed because
    // rbegin() has no element to refer to there.
    for (U32 index = 0; index <= by_index.rbegin()->first; ++index) {
      const auto found = by_index.find(index);
      lines.push_back(found != by_index.end()
                          ? found->second
                          : VcdLine{std::to_string(index), BIT_LOW, &NO_TRANSITIONS});
    }
  }

  std::FILE* file = std::fopen(output.GetWritePath().c_str(), "wb");
  if (file == nullptr) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       "cannot write " + output.GetDisplayName() + ": " + std::strerror(errno));
  }
  try {
    WriteVcd(file, lines, rate, options.samples,
             std::string("simulated by korvel with ") + loaded.plugin.GetAnalyzerName() + ": " +
                 std::to_string(options.samples) + " samples at " + std::to_string(rate) + " Hz");
  } catch (const ProgramError&) {
    // A refused write (a full disk, /dev/full) is told with the file's name and the reason.
    const int write_error = errno;
    // The stream has to be asked before fclose, after which it may no longer be used. The errno
    // value is saved even earlier, because fclose can change it. If the stream shows no error, the
    // exception had another cause and is passed on unchanged.
    const bool write_failed = std::ferror(file) != 0;
    std::fclose(file);
    if (write_failed) {
      throw ProgramError(EXIT_RUNTIME_FAILURE, "cannot write " + output.GetDisplayName() + ": " +
                                                   std::strerror(write_error));
    }
    throw;
  }
  // The last buffered part is written here, so a full disk may be noticed only now. Keep is not
  // reached in that case.
  if (std::fclose(file) != 0) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       "cannot write " + output.GetDisplayName() + ": " + std::strerror(errno));
  }
  NotePluginReports(note);
  output.Keep();
  return EXIT_OK;
}

int RunSettings(const CommonOptions& common, const SettingsCommandOptions& options) {
  ProgressDisplay progress(ShowProgress(common));
  const auto note = NoteTo(progress, common);
  LoadedAnalyzer loaded(common);
  std::shared_ptr<CaptureData> capture;
  // The capture is optional for this command: without a path the pointer stays null, and the steps
  // below that need a capture are skipped.
  if (!options.capture.path.empty()) capture = ReadCapture(options.capture, progress, note);
  // With neither a capture nor a setting given, nothing is applied and the string printed is that
  // of the plug-in's initial settings.
  if (capture != nullptr || options.settings.AnyGiven()) {
    ApplySettings(*loaded.settings, options.settings, capture.get(),
                  capture != nullptr ? ChannelFallback::BY_NAME : ChannelFallback::KEEP, note);
  }
  if (capture != nullptr) CheckChannelsExist(*loaded.settings, *capture, options.capture.path);
  // A null result is printed as an empty line.
  const char* saved = loaded.settings->SaveSettings();
  std::printf("%s\n", saved != nullptr ? saved : "");
  NotePluginReports(note);
  // Output to a pipe or file sits in a buffer, so a failed write may not show until this flush.
  // Without it the command could report success for text that was never written.
  if (std::fflush(stdout) != 0) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       std::string("cannot write to standard output: ") + std::strerror(errno));
  }
  return EXIT_OK;
}

int RunInfo(const CommonOptions& common) {
  LoadedAnalyzer loaded(common);
  const AnalyzerSettings& settings = *loaded.settings;
  // The whole text is collected first and written in one go, so an exception on the way leaves no
  // half-printed description.
  std::ostringstream text;
  text << loaded.plugin.GetAnalyzerName() << '\n';
  text << "plug-in library: " << loaded.plugin.GetPath() << '\n';
  text << "minimum sample rate: " << loaded.analyzer->GetMinimumSampleRateHz() << " Hz\n";
  text << "\ncontrols:\n";
  for (const AnalyzerSettingInterface* control : settings.GetInterfaces()) {
    const std::string option = OptionForControl(settings, *control);
    const std::string title = control->GetTitle();
    const std::string tooltip = control->GetTooltip();
    if (control->GetType() == AnalyzerSettingInterface::INTERFACE_CHANNEL) {
      // The cast is unchecked and relies on the type tested just above.
      const auto& picker = static_cast<const AnalyzerSettingInterfaceChannel&>(*control);
      text << "  channel \"" << title << "\"";
      if (!tooltip.empty()) text << ", tooltip \"" << tooltip << "\"";
      text << (picker.GetSelectionOfNoneIsAllowed() ? ", may be none" : ", needs a line");
      if (!option.empty()) text << "  (" << option << ")";
      text << '\n';
      continue;
    }
    // Whatever is not a channel is taken for a number list, again without a check. A further kind
    // of control needs its own branch before this line.
    const auto& list = static_cast<const AnalyzerSettingInterfaceNumberList&>(*control);
    text << "  list";
    if (!title.empty()) text << " \"" << title << "\"";
    if (!tooltip.empty()) text << ", tooltip \"" << tooltip << "\"";
    if (!option.empty()) text << "  (" << option << ")";
    text << '\n';
    for (const auto& entry : list.GetEntries()) {
      char value[32];
      // The %g format drops needless zeros, so 8.0 is shown as "8" and 0.5 as "0.5". The same text
      // is compared with the option's word below.
      std::snprintf(value, sizeof value, "%g", entry.value);
      text << "    " << value << "  \"" << entry.label << "\"";
      if (!entry.tooltip.empty()) text << ", tooltip \"" << entry.tooltip << "\"";
      // May be empty, in which case the entry is listed without a word for the command line.
      const std::string choice = ChoiceForEntry(option, entry.label);
      // Only a word that differs from the value needs showing ("msb" for 0).
      if (!choice.empty() && choice != value) text << "  (" << option << ' ' << choice << ")";
      text << '\n';
    }
  }
  text << "\nexport options:\n";
  for (const auto& export_option : settings.GetExportOptions()) {
    text << "  " << export_option.id << "  \"" << export_option.text << "\"";
    for (const auto& extension : export_option.extensions) {
      text << ", " << extension.description << " (." << extension.extension << ")";
    }
    text << '\n';
  }
  std::fputs(text.str().c_str(), stdout);
  if (std::fflush(stdout) != 0) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       std::string("cannot write to standard output: ") + std::strerror(errno));
  }
  return EXIT_OK;
}
