// The settings options on the command line, in the order of the plug-in's settings dialog: the
// lines, the word framing, then a settings string to start from.
#include "cli/settings_flags.h"

#include <CLI/CLI.hpp>
#include <array>
#include <optional>

namespace {

// One option, the flag's field that CLI11 fills and the request's field it becomes.
struct SettingsOption {
  // The spelling on the command line, handed to CLI11 as the option's name.
  const char* option;
  // A pointer to member, so one table serves whichever SettingsFlags object it is applied to.
  std::string SettingsFlags::*flag;
  // Optional, unlike the flag's plain string, so that the request can tell an option left out from
  // one given with some value.
  std::optional<std::string> SettingsRequest::*request;
};

// clang-format off
const std::array<SettingsOption, 4> LINE_OPTIONS = {{
    // option      flag                    request
    {"--clock",    &SettingsFlags::clock,  &SettingsRequest::clock},
    {"--mosi",     &SettingsFlags::mosi,   &SettingsRequest::mosi},
    {"--miso",     &SettingsFlags::miso,   &SettingsRequest::miso},
    {"--enable",   &SettingsFlags::enable, &SettingsRequest::enable},
}};
// The lines as the help names them, in the order above.
const std::array<const char*, 4> LINE_NAMES = {"clock", "MOSI", "MISO", "enable"};

// AddSettingsOptions pairs these rows by position with its descriptions and type names, and
// Request pairs them with number_options; a row added or moved here must be matched in both of
// those lists.
const std::array<SettingsOption, 5> NUMBER_OPTIONS = {{
    // option            flag                           request
    {"--bit-order",      &SettingsFlags::bit_order,     &SettingsRequest::bit_order},
    {"--bits",           &SettingsFlags::bits,          &SettingsRequest::bits},
    {"--cpol",           &SettingsFlags::cpol,          &SettingsRequest::cpol},
    {"--cpha",           &SettingsFlags::cpha,          &SettingsRequest::cpha},
    {"--enable-active",  &SettingsFlags::enable_active, &SettingsRequest::enable_active},
}};
// clang-format on

bool Given(const CLI::Option* option) { return option != nullptr && option->count() > 0; }

}  // namespace

// Copies only the options that the user gave, and leaves the other fields of the request as
// SettingsRequest sets them up. Call it after parsing, since the counts that Given reads are zero
// before.
SettingsRequest SettingsFlags::Request() const {
  SettingsRequest request;
  // The second bound covers flags that AddSettingsOptions has not filled: the list is then empty
  // and no line is requested.
  for (std::size_t i = 0; i < LINE_OPTIONS.size() && i < channel_options.size(); ++i) {
    // Row i and channel_options[i] are the same option, because AddSettingsOptions walks the table
    // in this order. For `--mosi 2`, row 1 copies "2" into request.mosi.
    if (Given(channel_options[i])) request.*LINE_OPTIONS[i].request = this->*LINE_OPTIONS[i].flag;
  }
  for (std::size_t i = 0; i < NUMBER_OPTIONS.size() && i < number_options.size(); ++i) {
    if (Given(number_options[i])) {
      request.*NUMBER_OPTIONS[i].request = this->*NUMBER_OPTIONS[i].flag;
    }
  }
  if (Given(settings_string_option)) request.settings_string = settings_string;
  if (Given(settings_file_option)) request.settings_file = settings_file;
  return request;
}

// CLI11 keeps references to the strings in `flags`, and `flags` keeps pointers to options that
// `command` owns. Both must therefore stay in place until parsing and Request are done.
void AddSettingsOptions(CLI::App& command, SettingsFlags& flags) {
  const std::string group = "Settings (as the plug-in's settings dialog offers them)";
  // Request pairs options with table rows by index, so leftovers from an earlier call would shift
  // the new ones out of step.
  flags.channel_options.clear();
  flags.number_options.clear();
  for (std::size_t i = 0; i < LINE_OPTIONS.size(); ++i) {
    flags.channel_options.push_back(
        command
            .add_option(LINE_OPTIONS[i].option, flags.*LINE_OPTIONS[i].flag,
                        std::string("The ") + LINE_NAMES[i] +
                            " line: its name in the capture, its index, or none (default: "
                            "found by its name)")
            ->type_name("LINE")
            ->group(group));
  }
  // The defaults are the plug-in's (a test holds them to what it does).
  const std::array<const char*, 5> descriptions = {
      "Bit order: msb or lsb (default msb)", "Bits per word: 1 to 64 (default 8)",
      "Clock polarity (idle level): 0 or 1 (default 0)",
      "Clock phase: 0 samples on the leading edge, 1 on the trailing edge (default 1)",
      "Active level of the enable line: low or high (default low)"};
  // Shown in the help only; these names do not restrict the values.
  const std::array<const char*, 5> type_names = {"msb|lsb", "N", "0|1", "0|1", "low|high"};
  for (std::size_t i = 0; i < NUMBER_OPTIONS.size(); ++i) {
    flags.number_options.push_back(
        command
            .add_option(NUMBER_OPTIONS[i].option, flags.*NUMBER_OPTIONS[i].flag, descriptions[i])
            ->type_name(type_names[i])
            ->group(group));
  }
  // Made before --settings-file, whose excludes call below needs this pointer.
  flags.settings_string_option =
      command
          .add_option("--settings", flags.settings_string,
                      "A settings string (as `korvel settings` prints it) to start from")
          ->type_name("STRING")
          ->group(group);
  // The exclusion makes CLI11 refuse the two together, so a parsed command line gives the request
  // a string or a file, not both.
  flags.settings_file_option = command
                                   .add_option("--settings-file", flags.settings_file,
                                               "A file holding a settings string to start from")
                                   ->type_name("FILE")
                                   ->group(group)
                                   ->excludes(flags.settings_string_option);
}
