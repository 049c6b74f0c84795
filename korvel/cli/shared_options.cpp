// The option helpers that several commands share, with their help texts.
#include "cli/shared_options.h"

#include <CLI/CLI.hpp>
#include <optional>

#include "cli/frequency.h"

// Builds the validators and option groups that commands add to their CLI11 apps. A validator
// returns an empty string to accept and a message to refuse, and may rewrite its input before
// CLI11 converts it. The options are bound to the caller's structs by reference, so those must
// outlive the parsing.
CLI::Validator WholeNumberFromOne(U64 maximum, const std::string& what) {
  return CLI::Validator(
      [maximum, what](std::string& input) -> std::string {
        const bool digits =
            !input.empty() && input.find_first_not_of("0123456789") == std::string::npos;
        const std::size_t first = input.find_first_not_of('0');
        // Text of zeros alone has no first significant digit, so "000" is refused like "0".
        if (!digits || first == std::string::npos)
          return input + " is not a whole number from 1 up";
        const std::string significant = input.substr(first);
        const std::string largest = std::to_string(maximum);
        // Compares as text, so a count of whatever length cannot overflow. Without leading zeros
        // the longer number is larger, and at equal length text order is numeric order: with a
        // maximum of 256, "0300" becomes "300" and is refused.
        if (significant.size() > largest.size() ||
            (significant.size() == largest.size() && significant > largest)) {
          return input + " is more than " + largest + ", " + what;
        }
        return "";
      },
      "", "WHOLE_NUMBER_FROM_ONE");
}

const CLI::Validator& FrequencyValidator() {
  static const CLI::Validator FREQUENCY(
      [](std::string& input) -> std::string {
        const std::optional<U32> rate = ParseFrequency(input);
        if (!rate) {
          return input + " is not a rate in Hz from 1 up (24000000, 24m, 24MHz and 24e6 all work)";
        }
        // The rewriting lets CLI11 convert the value to the U32 field: "24m" becomes "24000000".
        input = std::to_string(*rate);
        return "";
      },
      "", "FREQUENCY");
  return FREQUENCY;
}

void AddCaptureFile(CLI::App& command, CaptureOptions& capture) {
  command.add_option("CAPTURE", capture.path, "The capture file (VCD, CSV or sigrok .sr)")
      ->required();
  AddCaptureOptions(command, capture);
}

void AddCaptureOptions(CLI::App& command, CaptureOptions& capture) {
  const std::string group = "Capture file";
  command
      .add_option("--format", capture.format,
                  "File format; auto decides by name, then content (default auto)")
      ->check(CLI::IsMember({"auto", "vcd", "csv", "sr"}))
      ->type_name("FORMAT")
      ->group(group);
  command
      .add_option("--sample-rate", capture.sample_rate,
                  "Sample rate in Hz (24000000, 24m, 24MHz, 24e6), in place of the one the file "
                  "implies (default: the file's)")
      ->transform(FrequencyValidator())
      ->type_name("HZ")
      ->group(group);
}

void AddFailOnError(CLI::App& command, bool& fail_on_error) {
  command.add_flag("--fail-on-error", fail_on_error,
                   "Exit with status 4 when the capture holds error frames, operations cut short "
                   "or dropped words, or its lines contradict the settings (default: off)");
}

// AddSettingsOptions must have run on `settings` first, as the two option pointers are null until
// then.
void AddDetectFlag(CLI::App& command, bool& detect, const SettingsFlags& settings) {
  command
      .add_flag("--detect", detect,
                "Detect the lines and the SPI mode from the capture for what the settings "
                "options leave open (a note tells which were chosen)")
      ->excludes(settings.settings_string_option)
      ->excludes(settings.settings_file_option);
}
