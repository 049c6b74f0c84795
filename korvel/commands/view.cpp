// korvel view: the capture's lines and the plug-in's decoding as a page for the browser.
#include <stdexcept>

#include "commands/commands.h"
#include "commands/session.h"
#include "output/output_file.h"
#include "output/view_writer.h"
#include "program_error.h"

int RunView(const CommonOptions& common, const ViewOptions& options) {
  AnalysisSession session(common);
  OutputFile output(options.output, options.capture.path);
  session.Run(options.capture, options.settings, LiveInput::REFUSED,
              options.detect ? SettingsSource::DETECTED : SettingsSource::OPTIONS);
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
  return EXIT_OK;
}
