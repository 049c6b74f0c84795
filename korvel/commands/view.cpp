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
#include <string>

#include "analysis/session.h"
#include "cli/settings_flags.h"
#include "cli/shared_options.h"
#include "commands/command.h"
#include "host/control.h"
#include "output/output_file.h"
#include "output/view_writer.h"
#include "program_error.h"

namespace {

// The largest sample number the page holds exactly: its numbers are JavaScript's doubles.
constexpr U64 MAX_PAGE_SAMPLE = U64{1} << 53;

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

// The plug-in's radio trace, as its "radio-entry" records (the trace that `decode --trace`
// writes). None when a data line is unassigned, so that the page simply has no trace. Runs
// beside the page's bubbles: the plug-in makes its records with a decoder of its own.
void VisitRadioTrace(AnalysisSession& session, AnalyzerResults& results,
                     const std::function<bool(const Record&)>& visit) {
  if (!DataLinesAssigned(session.Settings())) return;
  RecordQuery query;
  query.kind = "radio-entry";
  results.VisitRecords(query, visit);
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
                  [this, &results](const std::function<bool(const Record&)>& visit) {
                    VisitRadioTrace(session, results, visit);
                  });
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
  // The page's numbers are doubles, exact up to 2^53: past that, edges a sample apart would
  // fall onto one value and the page would draw them wrong.
  if (session.Capture()->GetEndSample() > MAX_PAGE_SAMPLE) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       "cannot draw " + options.capture.path + ": its samples run to " +
                           std::to_string(session.Capture()->GetEndSample()) +
                           ", past the 2^53 a page holds exactly; korvel decode reads it whole");
  }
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
    AddCaptureFile(command, options.capture);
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
