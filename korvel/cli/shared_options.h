// The option helpers that several commands share: the checks of counts and rates, the capture
// options, --fail-on-error and --detect.
#pragma once

#include <string>

#include "cli/program_options.h"
#include "cli/settings_flags.h"
#include "sdk/types.h"

namespace CLI {
class App;
class Validator;
}  // namespace CLI

// Counts and rates: a whole number from 1 up to `maximum`, refused in plain words otherwise,
// before any work starts (a count past what the program can hold must not be tried).
CLI::Validator WholeNumberFromOne(U64 maximum, const std::string& what);

// Rates: Hz as a number, or as sigrok spells them (24m, 24MHz, 24e6); rewritten to the number.
const CLI::Validator& FrequencyValidator();

// --format and --sample-rate, in a group of their own.
void AddCaptureOptions(CLI::App& command, CaptureOptions& capture);
// The command's one capture file, a required CAPTURE, then its --format and --sample-rate: what
// every command that reads a capture file (not standard input) takes first.
void AddCaptureFile(CLI::App& command, CaptureOptions& capture);
void AddFailOnError(CLI::App& command, bool& fail_on_error);
// --detect, which the settings string options exclude (a string leaves nothing open).
void AddDetectFlag(CLI::App& command, bool& detect, const SettingsFlags& settings);
