// korvel settings: the plug-in's settings string for the settings given.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "analysis/session.h"
#include "cli/shared_options.h"
#include "commands/command.h"
#include "program_error.h"

namespace {

// Turns the settings flags into the plug-in's own settings string and prints it, without running
// an analysis. CLI11 fills the options kept in the command object; Run passes them to RunSettings,
// which reads the capture if one is named, applies the flags and then saves the result.
struct SettingsCommandOptions {
  CaptureOptions capture;  // path empty: no capture
  SettingsFlags settings;
};

int RunSettings(const CommonOptions& common, const SettingsCommandOptions& options) {
  AnalysisSession session(common);
  if (!options.capture.path.empty()) session.ReadCapture(options.capture);
  const CaptureData* capture = session.Capture().get();
  // The plug-in's defaults name no line: a string of them would be refused when used.
  if (capture == nullptr) RefuseWithoutLines(options.settings.Request());
  session.ApplySettings(options.settings.Request(),
                        capture != nullptr ? ChannelFallback::BY_NAME : ChannelFallback::KEEP);
  // Comes after ApplySettings because it tests the channels the settings now hold; without a
  // capture there are no lines to test against.
  if (capture != nullptr) {
    CheckChannelsExist(session.Settings(), *capture, options.capture.path, session.LeftOutLines());
  }
  const char* saved = session.Settings().SaveSettings();
  // A null string prints as an empty line, since %s must not be given null.
  std::printf("%s\n", saved != nullptr ? saved : "");
  session.NotePluginReports();
  // Buffered output may fail only here, for example on a full disk; unchecked, the command would
  // return EXIT_OK with its output lost.
  if (std::fflush(stdout) != 0) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       std::string("cannot write to standard output: ") + std::strerror(errno));
  }
  return EXIT_OK;
}

class Settings : public Command {
 public:
  void AddOptions(CLI::App& command) override {
    command.add_option(
        "CAPTURE", options.capture.path,
        "A capture whose line names the channel options may use (indices work without)");
    AddCaptureOptions(command, options.capture);
    AddSettingsOptions(command, options.settings);
  }
  int Run(const CommonOptions& common) override { return RunSettings(common, options); }

 private:
  // AddOptions binds the parser to these fields by reference, so they must outlive parsing.
  SettingsCommandOptions options;
};

}  // namespace

Command& SettingsCommand() {
  static Settings command;
  return command;
}
