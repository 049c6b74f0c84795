// The settings options shared by the commands (--clock, --bits, --settings, ...): bound to the
// command line by CLI11, and turned into the plain request that the analysis takes.
#pragma once

#include <string>
#include <vector>

#include "settings/settings_request.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

struct SettingsFlags {
  // Channels: a line's name in the capture, its index, or "none".
  std::string clock, mosi, miso, enable;
  // Word framing, each matched against the entries that the plug-in's lists offer.
  std::string bit_order, bits, cpol, cpha, enable_active;
  // A settings string, given inline or in a file.
  std::string settings_string, settings_file;

  // The options that AddSettingsOptions made, which tell whether the user gave each one.
  std::vector<CLI::Option*> channel_options;
  std::vector<CLI::Option*> number_options;
  CLI::Option* settings_string_option = nullptr;
  CLI::Option* settings_file_option = nullptr;

  // What the user gave, once the command line has been parsed.
  SettingsRequest Request() const;
};

void AddSettingsOptions(CLI::App& command, SettingsFlags& flags);
