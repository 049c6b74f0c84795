// korvel info: the plug-in's name, minimum sample rate, controls and export options.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "analysis/session.h"
#include "cli/export_choice.h"
#include "commands/command.h"
#include "program_error.h"
#include "sdk/setting_interfaces.h"

namespace {

// Loads the plug-in without reading a capture and describes what it offers, pairing its controls,
// list entries and export options with the command-line words that select them. Run builds the
// whole report in memory and prints it in one go at the end, so an exception on the way leaves no
// half-written output.
class Info : public Command {
 public:
  // The command takes no options of its own.
  void AddOptions(CLI::App&) override {}
  int Run(const CommonOptions& common) override;
};

int Info::Run(const CommonOptions& common) {
  // Owns the plug-in's objects, so it has to outlive the settings reference and the controls
  // reached through it.
  LoadedAnalyzer loaded(common);
  const AnalyzerSettings& settings = *loaded.settings;
  std::ostringstream text;
  text << loaded.plugin.GetAnalyzerName() << '\n';
  text << "plug-in library: " << loaded.plugin.GetPath() << '\n';
  text << "minimum sample rate: " << loaded.analyzer->GetMinimumSampleRateHz() << " Hz\n";
  text << "\ncontrols:\n";
  for (const AnalyzerSettingInterface* control : settings.GetInterfaces()) {
    const std::string option = OptionForControl(settings, *control);
    const std::string title = control->GetTitle();
    const std::string tooltip = control->GetTooltip();
    // The type is checked before the cast, since only a channel control has the question of
    // whether it may be left without a line.
    if (control->GetType() == AnalyzerSettingInterface::INTERFACE_CHANNEL) {
      const auto& picker = static_cast<const AnalyzerSettingInterfaceChannel&>(*control);
      text << "  channel \"" << title << "\"";
      if (!tooltip.empty()) text << ", tooltip \"" << tooltip << "\"";
      text << (picker.GetSelectionOfNoneIsAllowed() ? ", may be none" : ", needs a line");
      if (!option.empty()) text << "  (" << option << ")";
      text << '\n';
      continue;
    }
    const auto& list = static_cast<const AnalyzerSettingInterfaceNumberList&>(*control);
    text << "  list";
    if (!title.empty()) text << " \"" << title << "\"";
    if (!tooltip.empty()) text << ", tooltip \"" << tooltip << "\"";
    if (!option.empty()) text << "  (" << option << ")";
    text << '\n';
    for (const auto& entry : list.GetEntries()) {
      char value[32];
      // %g drops needless zeros, so 8.0 shows as "8". The same text is compared with the option's
      // word below, which is why a choice spelled "8" is not repeated.
      std::snprintf(value, sizeof value, "%g", entry.value);
      text << "    " << value << "  \"" << entry.label << "\"";
      if (!entry.tooltip.empty()) text << ", tooltip \"" << entry.tooltip << "\"";
      const std::string choice = ChoiceForEntry(option, entry.value);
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
    const std::string flags = FlagsForExportOption(export_option);
    // An export option for which no decode flags are found is still listed, just without the hint.
    if (!flags.empty()) text << "  (decode " << flags << ")";
    text << '\n';
  }
  std::fputs(text.str().c_str(), stdout);
  // stdout is buffered, so a full disk or a closed pipe may show up only at the flush. Without
  // this check the command would report success for output that was lost.
  if (std::fflush(stdout) != 0) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       std::string("cannot write to standard output: ") + std::strerror(errno));
  }
  return EXIT_OK;
}

}  // namespace

Command& InfoCommand() {
  static Info command;
  return command;
}
