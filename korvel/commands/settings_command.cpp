// korvel settings: the plug-in's settings string for the settings given.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands/commands.h"
#include "commands/session.h"
#include "program_error.h"

int RunSettings(const CommonOptions& common, const SettingsCommandOptions& options) {
  AnalysisSession session(common);
  if (!options.capture.path.empty()) session.ReadCapture(options.capture);
  const CaptureData* capture = session.Capture().get();
  // The plug-in's defaults name no line: a string of them would be refused when used.
  if (capture == nullptr) RefuseWithoutLines(options.settings);
  session.ApplySettings(options.settings,
                        capture != nullptr ? ChannelFallback::BY_NAME : ChannelFallback::KEEP);
  if (capture != nullptr) {
    CheckChannelsExist(session.Settings(), *capture, options.capture.path, session.LeftOutLines());
  }
  const char* saved = session.Settings().SaveSettings();
  std::printf("%s\n", saved != nullptr ? saved : "");
  session.NotePluginReports();
  if (std::fflush(stdout) != 0) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       std::string("cannot write to standard output: ") + std::strerror(errno));
  }
  return EXIT_OK;
}
