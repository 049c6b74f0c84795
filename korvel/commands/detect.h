// The settings that a capture's own edges and the plug-in's decoding of them suggest: what
// `korvel detect` prints and what `decode --detect` and `view --detect` apply.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands/settings_flags.h"

namespace CLI {
class App;
}  // namespace CLI

class AnalysisSession;

// Settings given as the options' own words, parsed as the command line would parse them.
class OptionSettings {
 public:
  explicit OptionSettings(const std::vector<std::string>& arguments);
  ~OptionSettings();
  OptionSettings(const OptionSettings&) = delete;
  OptionSettings& operator=(const OptionSettings&) = delete;

  const SettingsFlags& Flags() const { return flags; }

 private:
  std::unique_ptr<CLI::App> app;
  SettingsFlags flags;
};

struct DetectedSettings {
  std::vector<std::string> options;  // as `korvel decode` takes them
  bool confident = false;
  std::string summary;  // the options and why, in one line
};

// Detects the settings of the capture that the session has read. Throws ProgramError with
// EXIT_BAD_CAPTURE when the capture holds no SPI-like traffic.
DetectedSettings DetectSettings(AnalysisSession& session);

// The options that the user gave, and the detected ones for everything else. Line options of
// the user's replace all detected lines.
std::unique_ptr<OptionSettings> CombineWithDetected(const SettingsFlags& given,
                                                    const DetectedSettings& detected);
