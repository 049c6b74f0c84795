// How a settings request reaches the plug-in: through its own controls, as its settings dialog
// would set them; and what the settings chosen hold, read back from those controls.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/capture.h"
#include "sdk/setting_interfaces.h"
#include "sdk/settings.h"
#include "settings/settings_request.h"

// Where lines come from when no channel option names them.
enum class ChannelFallback {
  KEEP,            // leave them as the settings have them
  BY_NAME,         // match the capture's line names against the conventional SPI names
  DEFAULT_INDICES  // no capture: clock 0, MOSI 1, MISO 2, enable 3 (or the next free index)
};

// Loads the settings string if one was given, sets the controls from the request, fills the
// lines that the request leaves open, and has the plug-in accept the result
// (SetSettingsFromInterfaces). `capture` may be null. `note` receives lines worth telling the user
// (the line mapping). Throws ProgramError with EXIT_USAGE for anything the user has to change.
// `left_out` names the file's lines past those the capture holds (which follow the capture's last
// line): choosing one of them, by name, index or conventional name, is refused with
// EXIT_BAD_CAPTURE.
void ApplySettings(AnalyzerSettings& settings, const SettingsRequest& request,
                   const CaptureData* capture, ChannelFallback fallback,
                   const std::function<void(const std::string&)>& note,
                   const std::vector<std::string>& left_out = {});

// The option that sets a control ("--bits"), empty for none; and the word that the option takes
// for the value of one of a list's entries ("msb" for 0), for `korvel info`.
std::string OptionForControl(const AnalyzerSettings& settings,
                             const AnalyzerSettingInterface& control);
std::string ChoiceForEntry(const std::string& option, double value);

// The line that the settings choose for a role ("clock", "enable", ...), NO_CHANNEL for none;
// and the number that a list ("enable-active", ...) holds.
Channel ChosenLine(const AnalyzerSettings& settings, const std::string& role);
double ChosenNumber(const AnalyzerSettings& settings, const std::string& list_role);

// Without a capture to find lines in, the lines come from the request or a settings string:
// refuses (EXIT_USAGE) when neither gives the clock, naming the lines that the request leaves
// open.
void RefuseWithoutLines(const SettingsRequest& request);

// The lines and word framing that the settings hold, read back from the plug-in's controls
// (by the roles it declares), with the option word of each choice ("1" for --cpol, "high" for
// --enable-active) for messages that name a setting.
struct SpiMode {
  Channel clock, mosi, miso, enable;
  U32 bits = 8;
  U32 cpol = 0;
  U32 cpha = 1;
  BitState enable_active = BIT_LOW;
};
SpiMode ReadSpiMode(const AnalyzerSettings& settings);

// Refuses settings whose channels the capture does not have: EXIT_BAD_CAPTURE for a line of the
// file that was left out of the capture (`left_out`, as for ApplySettings), else EXIT_USAGE.
void CheckChannelsExist(const AnalyzerSettings& settings, const CaptureData& capture,
                        const std::string& capture_name,
                        const std::vector<std::string>& left_out = {});

// Whether both data lines are assigned: the plug-in lists operations only then.
bool DataLinesAssigned(const AnalyzerSettings& settings);

// The lines that the capture's names suggest for the clock, MOSI, MISO and enable (in that
// order), as the name fallback would choose them; none where no name fits or two do.
std::array<std::optional<U32>, 4> LinesByName(const CaptureData& capture);
