// korvel decode: one of the plug-in's exports of a capture (the listing, the radio trace, JSON
// Lines), or its frame table or bubble texts.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "analysis/cancellable_work.h"
#include "analysis/session.h"
#include "cli/export_choice.h"
#include "cli/operation_filter.h"
#include "cli/shared_options.h"
#include "commands/command.h"
#include "host/control.h"
#include "output/output_file.h"
#include "program_error.h"
#include "sdk/helpers.h"
#include "sdk/records.h"
#include "sdk/setting_interfaces.h"

namespace {

struct DecodeOptions {
  CaptureOptions capture;
  SettingsFlags settings;
  std::string output;  // empty or "-": standard output
  bool frames = false;
  bool bubbles = false;
  bool trace = false;  // the radio trace in place of the listing
  bool json = false;   // JSON Lines: of the trace with --trace, else of the operations
  bool tags = false;   // with --trace: after it, each tag's memory and NDEF message
  std::string pcap;    // the radio trace as pcapng, into this file ("-": standard output)
  std::string base = "hex";
  FilterOptions filters;
  bool fail_on_error = false;
  bool detect = false;  // the detected settings for what the options leave open
};

constexpr std::size_t TEXT_BUFFER_SIZE = 128;

DisplayBase ParseBase(const std::string& base) {
  static const std::map<std::string, DisplayBase> BASES = {
      {"hex", DISPLAY_HEXADECIMAL}, {"dec", DISPLAY_DECIMAL},        {"bin", DISPLAY_BINARY},
      {"ascii", DISPLAY_ASCII},     {"asciihex", DISPLAY_ASCII_HEX},
  };
  return BASES.at(base);
}

// Whether the plug-in's picker of a line (by its role) has a line.
bool LineAssigned(const AnalyzerSettings& settings, const char* picker_role) {
  for (const AnalyzerSettingInterface* control : settings.GetInterfaces()) {
    if (control->GetType() == AnalyzerSettingInterface::INTERFACE_CHANNEL &&
        std::string(control->GetRole()) == picker_role) {
      return static_cast<const AnalyzerSettingInterfaceChannel&>(*control).GetChannel() !=
             NO_CHANNEL;
    }
  }
  return true;  // a plug-in without such a picker says for itself what it needs
}

// The plug-in's export option `option` into the output, with its progress and cancellation.
class ExportWriter {
 public:
  ExportWriter(const AnalyzerSettings::ExportOption& option, const OutputFile& output,
               DisplayBase base)
      : option(option), output(output), base(base) {}

  // Returns true when it was cancelled; throws ProgramError when the output cannot be written.
  bool Write(AnalyzerResults& results) {
    bool cancelled = false;
    exported.store(&results, std::memory_order_release);
    HostControl::SetExportProgressHandler(results, [&](U64 now_done, U64 now_total) {
      done.store(now_done, std::memory_order_relaxed);
      total.store(now_total, std::memory_order_relaxed);
      if (CancelRequested()) cancelled = true;
      return cancelled;
    });
    HostControl::TakeFileError();
    {
      CancellableWork work;
      results.GenerateExportFile(output.GetWritePath().c_str(), base, option.id);
    }
    HostControl::SetExportProgressHandler(results, nullptr);
    const std::string error = HostControl::TakeFileError();
    // A signal while the file was opened (a FIFO waits for its reader) interrupts the opening.
    if (!error.empty() && CancelRequested() &&
        error.find(std::strerror(EINTR)) != std::string::npos) {
      return true;
    }
    if (!error.empty()) throw ProgramError(EXIT_RUNTIME_FAILURE, output.InUserTerms(error));
    return cancelled;
  }

  // Called on any thread. An export beside the analysis reports the frame count at its start as
  // its total, which the analysis outgrows: the total shown is at least what it has committed.
  ProgressDisplay::Fraction Progress() const {
    U64 of = total.load(std::memory_order_relaxed);
    if (AnalyzerResults* results = exported.load(std::memory_order_acquire)) {
      of = std::max(of, HostControl::GetCommittedFrameCount(*results));
    }
    return ProgressDisplay::Fraction{done.load(std::memory_order_relaxed), of};
  }

 private:
  const AnalyzerSettings::ExportOption& option;
  const OutputFile& output;
  const DisplayBase base;
  std::atomic<U64> done{0};
  std::atomic<U64> total{0};
  std::atomic<AnalyzerResults*> exported{nullptr};
};

// The export written while the analysis runs: `prepare` first (the checks that need the
// settings applied), then the export, which follows the analysis frame by frame.
class ExportBesideAnalysis : public WorkBesideAnalysis {
 public:
  ExportBesideAnalysis(ExportWriter& writer, std::function<void(AnalyzerResults&)> prepare)
      : writer(writer), prepare(std::move(prepare)) {}

  bool Run(AnalyzerResults& results) override {
    prepare(results);
    cancelled = writer.Write(results);
    return !cancelled;
  }
  std::string PhaseLabel() const override { return "exporting"; }
  ProgressDisplay::Fraction Progress() const override { return writer.Progress(); }

  bool Cancelled() const { return cancelled; }

 private:
  ExportWriter& writer;
  std::function<void(AnalyzerResults&)> prepare;
  bool cancelled = false;
};

// Whether the export runs beside the analysis. KORVEL_EXPORT_AFTER_ANALYSIS=1 has it wait for
// the analysis's end instead, the way to compare the two.
bool ExportFollowsAnalysis() {
  const char* after = std::getenv("KORVEL_EXPORT_AFTER_ANALYSIS");
  return after == nullptr || std::string(after) != "1";
}

// A text file that the program writes itself (frame table, bubbles).
class TextFile {
 public:
  // A signal that interrupts the opening (a FIFO waits for its reader) cancels the listing:
  // the file stays closed and nothing is written.
  explicit TextFile(const OutputFile& output) : output(output) {
    file = std::fopen(output.GetWritePath().c_str(), "wb");
    if (file == nullptr && !(errno == EINTR && CancelRequested())) Fail();
  }
  ~TextFile() {
    if (file != nullptr) std::fclose(file);
  }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  void Write(const std::string& text) {
    if (file == nullptr) return;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) Fail();
  }
  void Close() {
    if (file == nullptr) return;
    std::FILE* closing = std::exchange(file, nullptr);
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

std::string Joined(const std::vector<std::string>& texts, const char* separator) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) joined += (i == 0 ? "" : separator) + texts[i];
  return joined;
}

// One line per frame: index, first and last sample, time, flags, the plug-in's frame text.
// Returns true when cancelled.
bool WriteFrameTable(AnalyzerResults& results, const CaptureData& capture, const OutputFile& output,
                     DisplayBase base, ProgressDisplay& progress) {
  const U64 count = results.GetNumFrames();
  std::atomic<U64> done{0};
  progress.StartPhase("listing frames", [&] {
    return ProgressDisplay::Fraction{done.load(std::memory_order_relaxed), count};
  });
  CancellableWork work;
  TextFile file(output);
  file.Write("frame\tfirst sample\tlast sample\ttime [s]\tflags\ttext\n");
  bool cancelled = false;
  for (U64 i = 0; i < count && !(cancelled = CancelRequested()); ++i) {
    const Frame frame = results.GetFrame(i);
    results.GenerateFrameTabularText(i, base);
    const std::vector<std::string> texts = HostControl::GetResultStrings(results);
    char time[TEXT_BUFFER_SIZE];
    AnalyzerHelpers::GetTimeString(frame.first_sample, capture.GetTriggerSample(),
                                   capture.GetSampleRate(), time, sizeof time);
    char flags[8];
    std::snprintf(flags, sizeof flags, "0x%02X", frame.flags);
    file.Write(std::to_string(i) + '\t' + std::to_string(frame.first_sample) + '\t' +
               std::to_string(frame.last_sample) + '\t' + time + '\t' + flags + '\t' +
               (texts.empty() ? std::string() : texts.back()) + '\n');
    done.store(i + 1, std::memory_order_relaxed);
  }
  file.Close();
  progress.EndPhase();
  return cancelled;
}

// Per frame, one line for each data line that carries bubbles: its strings, shortest first.
// Returns true when cancelled.
bool WriteBubbles(AnalyzerResults& results, const CaptureData& capture, const OutputFile& output,
                  DisplayBase base, ProgressDisplay& progress) {
  const U64 count = results.GetNumFrames();
  std::vector<Channel> channels = HostControl::GetBubbleChannels(results);
  std::atomic<U64> done{0};
  progress.StartPhase("listing bubbles", [&] {
    return ProgressDisplay::Fraction{done.load(std::memory_order_relaxed), count};
  });
  CancellableWork work;
  TextFile file(output);
  file.Write("frame\tline\tbubble\n");
  bool cancelled = false;
  for (U64 i = 0; i < count && !(cancelled = CancelRequested()); ++i) {
    for (Channel& channel : channels) {
      results.GenerateBubbleText(i, channel, base);
      const std::string line_name = channel.channel_index < capture.GetLineCount()
                                        ? capture.GetLineName(channel.channel_index)
                                        : std::to_string(channel.channel_index);
      file.Write(std::to_string(i) + '\t' + line_name + '\t' +
                 Joined(HostControl::GetResultStrings(results), "\t") + '\n');
    }
    done.store(i + 1, std::memory_order_relaxed);
  }
  file.Close();
  progress.EndPhase();
  return cancelled;
}

// After the trace in `output`: the plug-in's "tag" records, each tag's text block (under a line
// that says what follows) or its JSON line.
void AppendTags(AnalyzerResults& results, const OutputFile& output, bool json) {
  std::string text;
  std::size_t count = 0;
  RecordQuery query;
  query.kind = "tag";
  results.VisitRecords(query, [&](const Record& record) {
    text += (json || count == 0 ? "" : "\n") + record.Text(json ? "json" : "text");
    ++count;
    return true;
  });
  if (!json) {
    text = count == 0 ? "\nTags: the trace read no tag memory\n"
                      : "\nTags: the memory the trace read, and its NDEF\n" + text;
  }
  std::FILE* file = std::fopen(output.GetWritePath().c_str(), "ab");
  const bool written =
      file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (file == nullptr || std::fclose(file) != 0 || !written) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       "cannot write " + output.GetDisplayName() + ": " + std::strerror(errno));
  }
}

int RunDecode(const CommonOptions& common, const DecodeOptions& options) {
  const bool filtered = options.filters.AnyGiven();
  if (filtered && (options.frames || options.bubbles)) {
    throw ProgramError(EXIT_USAGE, std::string("the filters choose operations, and ") +
                                       (options.frames ? "--frames" : "--bubbles") +
                                       " writes frames; leave one or the other out");
  }
  AnalysisSession session(common);
  CheckFilterOptions(session.Loaded().plugin, options.filters);
  // The plug-in says which of its exports is which; asking for one it lacks fails before the
  // capture is read.
  const bool pcap = !options.pcap.empty();
  const ExportChoice& choice = ChooseExport(options.trace, options.json, pcap);
  const AnalyzerSettings::ExportOption& export_option =
      FindExportOption(session.Settings(), choice);
  if (pcap && options.pcap == "-" && isatty(STDOUT_FILENO)) {
    throw ProgramError(EXIT_USAGE,
                       "--pcap - writes binary pcapng to standard output, which is a terminal; "
                       "name a file or pipe it (| tshark -r -)");
  }
  OutputFile output(pcap ? options.pcap : options.output, options.capture.path);
  const DisplayBase base = ParseBase(options.base);
  std::optional<OperationFilter> filter;
  std::optional<ScopedExportFilter> export_filter;
  // What the settings must be applied for: the checks that need them, the filter, the summary.
  const auto prepare = [&](AnalyzerResults& results) {
    const CaptureData& capture = *session.Capture();
    if (filtered && !DataLinesAssigned(session.Settings())) {
      throw ProgramError(EXIT_USAGE,
                         "the filters choose operations, which the plug-in lists only "
                         "with both data lines; without one it writes the frame list");
    }
    filter.emplace(options.filters, results,
                   Timebase{capture.GetTriggerSample(), capture.GetSampleRate()});
    if (filtered) export_filter.emplace(results, *filter);
    if (choice.needs_data_lines) {
      for (const char* line : {"mosi", "miso"}) {
        if (!LineAssigned(session.Settings(), line)) {
          throw ProgramError(EXIT_USAGE, std::string(choice.flags) +
                                             " needs both data lines, and --" + line + " is none");
        }
      }
    }
    session.BeginSummary(results, options.fail_on_error);
    // Without a data line the listing is the frame list, which counts the frames once: it is
    // written once the analysis has ended.
    if (!DataLinesAssigned(session.Settings())) HostControl::AwaitFinalFrames(results);
  };
  const SettingsSource settings_source =
      options.detect ? SettingsSource::DETECTED : SettingsSource::OPTIONS;
  ExportWriter writer(export_option, output, base);
  bool cancelled = false;
  // The tags are read from the whole trace: the analysis ends first.
  if (!options.frames && !options.bubbles && !options.tags && ExportFollowsAnalysis()) {
    ExportBesideAnalysis beside(writer, prepare);
    session.Run(options.capture, options.settings.Request(), LiveInput::ALLOWED, settings_source,
                &beside);
    cancelled = beside.Cancelled();
  } else {
    // The frame table and the bubbles read the frames counted once: the analysis ends first.
    AnalyzerResults& results = session.Run(options.capture, options.settings.Request(),
                                           LiveInput::ALLOWED, settings_source);
    prepare(results);
    const CaptureData& capture = *session.Capture();
    ProgressDisplay& progress = session.Progress();
    if (options.frames) {
      cancelled = WriteFrameTable(results, capture, output, base, progress);
    } else if (options.bubbles) {
      cancelled = WriteBubbles(results, capture, output, base, progress);
    } else {
      ProgressPhase phase(progress, "exporting", [&writer] { return writer.Progress(); });
      cancelled = writer.Write(results);
      if (!cancelled && options.tags) AppendTags(results, output, options.json);
    }
  }
  session.NotePluginReports();
  // The radio trace and its pcapng are written once the analysis has ended: cancelled before
  // that, they hold nothing, and a file the user had is not replaced by an empty one. A pcapng
  // cut short is not kept at all: no tool reads a file whose last block is cut.
  if (cancelled && (pcap || output.NothingWritten())) {
    session.Note("cancelled before the output was complete; " + output.GetDisplayName() +
                 " is as it was");
    return CancelledExitStatus();
  }
  output.Keep();
  if (cancelled) {
    session.Note("cancelled; " + output.GetDisplayName() + " holds what was written until then");
    return CancelledExitStatus();
  }
  if (filter) {
    const std::string outside = filter->WindowOutsideCapture(session.Capture()->GetEndSample());
    if (!outside.empty()) session.Note(outside);
  }
  return session.FinishRun();
}

class Decode : public Command {
 public:
  void AddOptions(CLI::App& command) override {
    command
        .add_option("CAPTURE", options.capture.path,
                    "The capture file (VCD, CSV or sigrok .sr), or - for a VCD on standard input "
                    "(a CSV with --format csv)")
        ->required();
    AddCaptureOptions(command, options.capture);
    AddSettingsOptions(command, options.settings);
    auto* output_option =
        command
            .add_option("-o,--output", options.output,
                        "Write to FILE instead of standard output (default: standard output)")
            ->type_name("FILE");
    auto* frames_flag =
        command.add_flag("--frames", options.frames, "Write the frame table instead of the export");
    auto* bubbles_flag =
        command.add_flag("--bubbles", options.bubbles, "Write every frame's bubble texts instead")
            ->excludes(frames_flag);
    auto* trace_flag =
        command
            .add_flag("--trace", options.trace,
                      "Write the NFC radio trace instead: the frames between reader and tag")
            ->excludes(frames_flag)
            ->excludes(bubbles_flag);
    auto* json_flag =
        command
            .add_flag("--json", options.json,
                      "Write JSON Lines: of the radio trace with --trace, else of the operations")
            ->excludes(frames_flag)
            ->excludes(bubbles_flag);
    command
        .add_flag(
            "--tags", options.tags,
            "With --trace: after the trace, each tag's memory as the trace read it and the "
            "NDEF records in it (with --json, one {\"kind\":\"tag\"} line each; default: off)")
        ->needs(trace_flag);
    command
        .add_option("--pcap", options.pcap,
                    "Write the NFC radio trace as pcapng to FILE (- for a pipe) instead, for "
                    "Wireshark: ISO14443 frames as LINKTYPE_ISO_14443, the rest as USER0")
        ->type_name("FILE")
        ->excludes(frames_flag)
        ->excludes(bubbles_flag)
        ->excludes(trace_flag)
        ->excludes(json_flag)
        ->excludes(output_option);
    command.add_option("--base", options.base, "How numbers are shown (default hex)")
        ->check(CLI::IsMember({"hex", "dec", "bin", "ascii", "asciihex"}))
        ->type_name("BASE");
    AddFailOnError(command, options.fail_on_error);
    AddFilterOptions(
        command, options.filters,
        "Filters (which operations are written; with --trace, the radio frames they take part in)");

    AddDetectFlag(command, options.detect, options.settings);
  }
  int Run(const CommonOptions& common) override { return RunDecode(common, options); }

 private:
  DecodeOptions options;
};

}  // namespace

Command& DecodeCommand() {
  static Decode command;
  return command;
}
