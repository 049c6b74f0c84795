// What each of the program's commands offers the command table in main.cpp: its options, added
// to its own part of the command line, and its run once the command line has been parsed.
#pragma once

#include "cli/program_options.h"

namespace CLI {
class App;
}  // namespace CLI

class Command {
 public:
  virtual ~Command() = default;
  // Adds the command's options to `command`, its subcommand of the program's command line, in
  // the order its help lists them. Called once, before the parse.
  virtual void AddOptions(CLI::App& command) = 0;
  // Runs the command with the options parsed; returns the exit status or throws ProgramError
  // (or CaptureFileError for a malformed capture). Called once, on the main thread.
  virtual int Run(const CommonOptions& common) = 0;
};

// The commands, one file each under commands/ (detect's is detect_command.cpp, apart by name
// from the detect/ library it prints).
Command& DecodeCommand();
Command& RegistersCommand();
Command& LintCommand();
Command& DiffCommand();
Command& DetectCommand();
Command& ViewCommand();
Command& SimulateCommand();
Command& SettingsCommand();
Command& InfoCommand();
Command& HelpCommand();
// --version: the program's version and the name of the plug-in it loads.
int RunVersion(const CommonOptions& common);
