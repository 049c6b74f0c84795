// korvel: decodes logic-analyzer captures of a TRF7970A's SPI bus from the command line, by
// loading the analyzer plug-in as a host application does.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "analysis/cancellable_work.h"
#include "cli/completions.h"
#include "cli/program_options.h"
#include "cli/suggest.h"
#include "commands/command.h"
#include "host/control.h"
#include "program_error.h"
#include "progress.h"
#include "readers/capture_source.h"

namespace {

// One row per command, in the order of the program's help: its name, its line in the help,
// whether it runs before the program sets up its handlers (help prints and returns), and the
// command itself.
struct CommandEntry {
  const char* name;
  const char* description;
  bool before_handlers;
  Command& (*command)();
};

const CommandEntry COMMANDS[] = {
    {"decode", "Decode a capture and write the plug-in's export (or its frames or bubbles)", false,
     DecodeCommand},
    {"registers",
     "Show every register's history of writes and reads, or all registers at one moment (--at)",
     false, RegistersCommand},
    {"lint",
     "Find the firmware's mistakes by the chip's own rules; exit 4 on an error-level finding",
     false, LintCommand},
    {"diff",
     "Compare two captures, or a capture and a saved listing or JSON Lines, operation by "
     "operation; exit 0 when they are the same, 1 when they differ, 2 on trouble",
     false, DiffCommand},
    {"detect", "Find the lines and the SPI mode from the capture itself", false, DetectCommand},
    {"view", "Write a self-contained HTML page with the lines, markers, bubbles and operations",
     false, ViewCommand},
    {"simulate", "Write the plug-in's simulated SPI traffic as a VCD file", false, SimulateCommand},
    {"settings", "Print the plug-in's settings string for the given settings", false,
     SettingsCommand},
    {"info", "Show the plug-in's name, minimum sample rate, controls and export options", false,
     InfoCommand},
    {"help", "Show the help of korvel, or of one of its commands", true, HelpCommand},
};

// Runs a command, telling its error in one line with the exit status that fits it.
int RunCommand(const std::function<int()>& run) {
  try {
    return run();
  } catch (const ProgramError& error) {
    std::fprintf(stderr, "korvel: %s\n", error.what());
    return error.exit_status;
  } catch (const CaptureFileError& error) {
    std::fprintf(stderr, "korvel: %s\n", error.what());
    return EXIT_BAD_CAPTURE;
  } catch (const std::bad_alloc&) {
    const std::string phase = ProgressDisplay::LastPhase();
    std::fprintf(stderr, "korvel: out of memory while %s\n",
                 phase.empty() ? "setting up" : phase.c_str());
    return EXIT_RUNTIME_FAILURE;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "korvel: %s\n", error.what());
    return EXIT_RUNTIME_FAILURE;
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "korvel decodes logic-analyzer captures of the SPI bus between a microcontroller and a "
      "TRF7970A NFC/RFID transceiver into the chip's own terms.",
      "korvel"};
  // One command, or --version alone.
  app.require_subcommand(0, 1);
  app.footer(
      "Exit status: 0 success, 1 an I/O or runtime failure, 2 a usage error or refused settings,\n"
      "3 a bad capture file, 4 the capture holds errors (with --fail-on-error), 128+N ended by\n"
      "signal N (130 Ctrl-C, 129 SIGHUP, 141 SIGPIPE, 143 SIGTERM). korvel diff: 0 the same,\n"
      "1 different, 2 a usage error or any other trouble, 3 a bad capture, listing or JSON Lines.");
  // A usage error is one line on standard error, like every other error.
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return "korvel: " + std::string(error.what()) + " (see --help)\n";
  });
  app.fallthrough();

  CommonOptions common;
  bool version = false;
  app.add_flag("-V,--version", version, "Print korvel's version and its plug-in's name, and exit");
  app.add_option("--plugin", common.plugin_path,
                 "The analyzer plug-in library (default: libKorvelAnalyzer.so beside korvel, or in "
                 "../lib/korvel/ from it)")
      ->type_name("PATH");
  auto* progress_flag =
      app.add_flag("--progress", common.force_progress,
                   "Show progress on standard error even when it is not a terminal");
  app.add_flag("-q,--quiet", common.quiet,
               "No progress, notes or summary on standard error, only errors")
      ->excludes(progress_flag);

  std::vector<std::pair<const CommandEntry*, CLI::App*>> parsers;
  for (const CommandEntry& entry : COMMANDS) {
    CLI::App* parser = app.add_subcommand(entry.name, entry.description);
    entry.command().AddOptions(*parser);
    parsers.emplace_back(&entry, parser);
  }

  // Hidden (no group): the build writes the installed shell completions with it.
  std::string shell;
  CLI::App* completions =
      app.add_subcommand("completions", "Write korvel's completions for bash, zsh or fish");
  completions->add_option("SHELL", shell, "bash, zsh or fish")
      ->required()
      ->check(CLI::IsMember(CompletionShells()));
  completions->group("");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ExtrasError&) {
    // An unknown command or option, answered with the names nearest to it.
    std::fprintf(stderr, "korvel: %s\n",
                 ExplainUnexpectedArguments(app, app.remaining(true)).c_str());
    return EXIT_USAGE;
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? EXIT_OK : EXIT_USAGE;
  }
  for (const auto& [entry, parser] : parsers) {
    if (entry->before_handlers && parser->parsed()) return entry->command().Run(common);
  }
  if (completions->parsed()) {
    std::fputs(CompletionScript(app, shell).c_str(), stdout);
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_RUNTIME_FAILURE;
  }

  // The plug-in's reports are printed by the commands, as notes or as refusals.
  HostControl::SetAssertHandler([](const std::string&) {});
  InstallInterruptHandler();
  for (const auto& [entry, parser] : parsers) {
    Command& command = entry->command();
    if (parser->parsed()) return RunCommand([&] { return command.Run(common); });
  }
  if (version) return RunCommand([&] { return RunVersion(common); });
  std::string list;
  for (const std::string& name : CommandNames(app)) list += (list.empty() ? "" : ", ") + name;
  std::fprintf(stderr, "korvel: give a command: %s (see korvel help)\n", list.c_str());
  return EXIT_USAGE;
}
