// korvel view: the capture's lines and the plug-in's decoding as a page for the browser.
#include <stdexcept>

#include "commands/commands.h"
#include "commands/session.h"
#include "output/output_file.h"
#include "output/view_writer.h"
#include "program_error.h"

namespace {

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

}  // namespace

int RunView(const CommonOptions& common, const ViewOptions& options) {
  AnalysisSession session(common);
  const std::string page = PagePath(options);
  OutputFile output(page, options.capture.path);
  AnalyzerResults& results =
      session.Run(options.capture, options.settings, LiveInput::REFUSED,
                  options.detect ? SettingsSource::DETECTED : SettingsSource::OPTIONS);
  session.BeginSummary(results, options.fail_on_error);
  ProgressDisplay& progress = session.Progress();
  progress.StartPhase("drawing " + ShortName(options.capture.path), [] {
    return ProgressDisplay::Fraction{0, 0};
  });
  try {
    WriteViewPage(output.GetWritePath(), *session.Capture(), session.GetAnalyzer(),
                  ShortName(options.capture.path));
  } catch (const std::runtime_error& error) {
    progress.EndPhase();
    throw ProgramError(EXIT_RUNTIME_FAILURE, output.InUserTerms(error.what()));
  }
  progress.EndPhase();
  session.NotePluginReports();
  output.Keep();
  if (options.output.empty()) session.Note()("wrote the page to " + page);
  return session.FinishRun();
}
