// korvel view: the capture's lines and the plug-in's decoding as a page for the browser.
#include <stdlib.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "analysis/session.h"
#include "cli/settings_flags.h"
#include "cli/shared_options.h"
#include "commands/command.h"
#include "host/control.h"
#include "output/output_file.h"
#include "output/view_writer.h"
#include "program_error.h"

namespace {

struct ViewOptions {
  CaptureOptions capture;
  SettingsFlags settings;
  std::string output;  // the page; empty: CAPTURE.html beside the capture; "-": standard output
  bool fail_on_error = false;
  bool detect = false;
};

// Without -o the page goes beside the capture, as CAPTURE.html: a page of HTML in a terminal
// helps no one. "-o -" still writes it to standard output.
std::string PagePath(const ViewOptions& options) {
  if (!options.output.empty()) return options.output;
  const std::string& capture = options.capture.path;
  if (capture == "-") {
    throw ProgramError(EXIT_USAGE,
                       "a capture on standard input has no name to give its page; "
                       "name the page with -o FILE.html (or -o - for standard "
                       "output)");
  }
  const std::size_t slash = capture.rfind('/');
  const std::size_t dot = capture.rfind('.');
  const bool has_extension =
      dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
  const std::string page = (has_extension ? capture.substr(0, dot) : capture) + ".html";
  return page == capture ? capture + ".html" : page;
}

// A file of our own in the temporary folder, removed whichever way we leave.
class TemporaryFile {
 public:
  TemporaryFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvel-view-XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
      throw ProgramError(
          EXIT_RUNTIME_FAILURE,
          "cannot make a temporary file for the radio trace: " + std::string(std::strerror(errno)));
    }
    close(fd);
    path = pattern;
  }
  ~TemporaryFile() { std::remove(path.c_str()); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& Path() const { return path; }

 private:
  std::string path;
};

// The plug-in's radio trace as JSON Lines (its export, the same one `decode --trace --json`
// writes), read back from a temporary file. Empty when the plug-in offers no such export or a
// data line is unassigned, so that the page simply has no trace. Runs beside the page's bubbles:
// the export decodes with a decoder of its own, and the file error it leaves is the calling
// thread's.
std::string RadioTraceJsonLines(AnalysisSession& session, AnalyzerResults& results) {
  const AnalyzerSettings::ExportOption* option = nullptr;
  for (const AnalyzerSettings::ExportOption& candidate : session.Settings().GetExportOptions()) {
    if (candidate.role == "radio-trace-json") option = &candidate;
  }
  if (option == nullptr || !DataLinesAssigned(session.Settings())) return {};
  const TemporaryFile file;
  HostControl::TakeFileError();
  results.GenerateExportFile(file.Path().c_str(), DISPLAY_HEXADECIMAL, option->id);
  const std::string error = HostControl::TakeFileError();
  if (!error.empty()) {
    throw ProgramError(EXIT_RUNTIME_FAILURE, "cannot make the radio trace: " + error);
  }
  std::ifstream in(file.Path(), std::ios::binary | std::ios::ate);
  if (!in.is_open()) throw ProgramError(EXIT_RUNTIME_FAILURE, "cannot read back the radio trace");
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    throw ProgramError(EXIT_RUNTIME_FAILURE, "cannot read back the radio trace");
  }
  return text;
}

// The parts of the page that read the results in order, begun as the analysis starts: they
// keep pace with it while it runs and go on beside the rest of the page once it has ended.
class PageBesideAnalysis : public WorkBesideAnalysis {
 public:
  explicit PageBesideAnalysis(AnalysisSession& session) : session(session) {}

  bool Run(AnalyzerResults& results) override {
    Begin(results);
    return true;
  }
  std::string PhaseLabel() const override { return "drawing"; }
  ProgressDisplay::Fraction Progress() const override { return {0, 0}; }

  // The parts, begun now when the analysis did not begin them.
  ViewPageParts& Parts(AnalyzerResults& results) {
    if (!parts) Begin(results);
    return *parts;
  }

 private:
  void Begin(AnalyzerResults& results) {
    parts.emplace(*session.Capture(), session.GetAnalyzer(),
                  [this, &results] { return RadioTraceJsonLines(session, results); });
  }

  AnalysisSession& session;
  std::optional<ViewPageParts> parts;
};

int RunView(const CommonOptions& common, const ViewOptions& options) {
  AnalysisSession session(common);
  const std::string page = PagePath(options);
  OutputFile output(page, options.capture.path);
  PageBesideAnalysis beside(session);
  AnalyzerResults& results =
      session.Run(options.capture, options.settings.Request(), LiveInput::REFUSED,
                  options.detect ? SettingsSource::DETECTED : SettingsSource::OPTIONS, &beside);
  session.BeginSummary(results, options.fail_on_error);
  ProgressDisplay& progress = session.Progress();
  ProgressPhase phase(progress, "drawing " + BaseName(options.capture.path), [] {
    return ProgressDisplay::Fraction{0, 0};
  });
  try {
    WriteViewPage(output.GetWritePath(), *session.Capture(), session.GetAnalyzer(),
                  BaseName(options.capture.path), beside.Parts(results));
  } catch (const ProgramError&) {
    throw;
  } catch (const std::runtime_error& error) {
    throw ProgramError(EXIT_RUNTIME_FAILURE, output.InUserTerms(error.what()));
  }
  phase.End();
  session.NotePluginReports();
  output.Keep();
  if (options.output.empty()) session.Note("wrote the page to " + page);
  return session.FinishRun();
}

class View : public Command {
 public:
  void AddOptions(CLI::App& command) override {
    command
        .add_option("CAPTURE", options.capture.path, "The capture file (VCD, CSV or sigrok .sr)")
        ->required();
    AddCaptureOptions(command, options.capture);
    AddSettingsOptions(command, options.settings);
    command
        .add_option("-o,--output", options.output,
                    "Write the page to FILE, - for standard output (default: CAPTURE.html beside "
                    "the capture, its extension replaced)")
        ->type_name("FILE.html");
    AddDetectFlag(command, options.detect, options.settings);
    AddFailOnError(command, options.fail_on_error);
  }
  int Run(const CommonOptions& common) override { return RunView(common, options); }

 private:
  ViewOptions options;
};

}  // namespace

Command& ViewCommand() {
  static View command;
  return command;
}
