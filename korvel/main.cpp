// korvel: decodes logic-analyzer captures of a TRF7970A's SPI bus from the command line, by
// loading the analyzer plug-in as a host application does.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "commands/commands.h"
#include "commands/frequency.h"
#include "commands/suggest.h"
#include "host/control.h"
#include "program_error.h"
#include "progress.h"
#include "readers/capture_source.h"

namespace {

// Counts and rates: a whole number from 1 up to `maximum`, refused in plain words otherwise,
// before any work starts (a count past what the program can hold must not be tried).
CLI::Validator WholeNumberFromOne(U64 maximum, const std::string& what) {
  return CLI::Validator(
      [maximum, what](std::string& input) -> std::string {
        const bool digits =
            !input.empty() && input.find_first_not_of("0123456789") == std::string::npos;
        const std::size_t first = input.find_first_not_of('0');
        if (!digits || first == std::string::npos)
          return input + " is not a whole number from 1 up";
        const std::string significant = input.substr(first);
        const std::string largest = std::to_string(maximum);
        if (significant.size() > largest.size() ||
            (significant.size() == largest.size() && significant > largest)) {
          return input + " is more than " + largest + ", " + what;
        }
        return "";
      },
      "", "WHOLE_NUMBER_FROM_ONE");
}

// The most samples one simulation writes: 100 s at the default rate, a few GB of memory.
constexpr U64 MAX_SIMULATED_SAMPLES = 1000000000;
const std::string LARGEST_RATE = "the largest sample rate korvel handles";

// Rates: Hz as a number, or as sigrok spells them (24m, 24MHz, 24e6); rewritten to the number.
const CLI::Validator FREQUENCY(
    [](std::string& input) -> std::string {
      const std::optional<U32> rate = ParseFrequency(input);
      if (!rate) {
        return input + " is not a rate in Hz from 1 up (24000000, 24m, 24MHz and 24e6 all work)";
      }
      input = std::to_string(*rate);
      return "";
    },
    "", "FREQUENCY");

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
      ->transform(FREQUENCY)
      ->type_name("HZ")
      ->group(group);
}

void AddFailOnError(CLI::App& command, bool& fail_on_error) {
  command.add_flag("--fail-on-error", fail_on_error,
                   "Exit with status 4 when the capture holds error frames, operations cut short "
                   "or dropped words, or its lines contradict the settings (default: off)");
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
  app.add_flag("--version", version, "Print korvel's version and its plug-in's name, and exit");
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

  DecodeOptions decode;
  CLI::App* decode_command = app.add_subcommand(
      "decode", "Decode a capture and write the plug-in's export (or its frames or bubbles)");
  decode_command
      ->add_option("CAPTURE", decode.capture.path,
                   "The capture file (VCD, CSV or sigrok .sr), or - for a VCD on standard input "
                   "(a CSV with --format csv)")
      ->required();
  AddCaptureOptions(*decode_command, decode.capture);
  AddSettingsOptions(*decode_command, decode.settings);
  auto* output_option =
      decode_command
          ->add_option("-o,--output", decode.output,
                       "Write to FILE instead of standard output (default: standard output)")
          ->type_name("FILE");
  auto* frames_flag = decode_command->add_flag("--frames", decode.frames,
                                               "Write the frame table instead of the export");
  auto* bubbles_flag =
      decode_command
          ->add_flag("--bubbles", decode.bubbles, "Write every frame's bubble texts instead")
          ->excludes(frames_flag);
  auto* trace_flag =
      decode_command
          ->add_flag("--trace", decode.trace,
                     "Write the NFC radio trace instead: the frames between reader and tag")
          ->excludes(frames_flag)
          ->excludes(bubbles_flag);
  auto* json_flag =
      decode_command
          ->add_flag("--json", decode.json,
                     "Write JSON Lines: of the radio trace with --trace, else of the operations")
          ->excludes(frames_flag)
          ->excludes(bubbles_flag);
  decode_command
      ->add_option("--pcap", decode.pcap,
                   "Write the NFC radio trace as pcapng to FILE (- for a pipe) instead, for "
                   "Wireshark: ISO14443 frames as LINKTYPE_ISO_14443, the rest as USER0")
      ->type_name("FILE")
      ->excludes(frames_flag)
      ->excludes(bubbles_flag)
      ->excludes(trace_flag)
      ->excludes(json_flag)
      ->excludes(output_option);
  decode_command->add_option("--base", decode.base, "How numbers are shown (default hex)")
      ->check(CLI::IsMember({"hex", "dec", "bin", "ascii", "asciihex"}))
      ->type_name("BASE");
  AddFailOnError(*decode_command, decode.fail_on_error);
  AddFilterOptions(
      *decode_command, decode.filters,
      "Filters (which operations are written; with --trace, the radio frames they take part in)");

  RegistersOptions registers;
  CLI::App* registers_command =
      app.add_subcommand("registers",
                         "Show every register's history of writes and reads, or all registers at "
                         "one moment (--at)");
  registers_command
      ->add_option("CAPTURE", registers.capture.path, "The capture file (VCD, CSV or sigrok .sr)")
      ->required();
  AddCaptureOptions(*registers_command, registers.capture);
  AddSettingsOptions(*registers_command, registers.settings);
  AddFilterOptions(*registers_command, registers.filters);
  registers_command
      ->add_option("--at", registers.at,
                   "Show every register's value at TIME (seconds from the trigger, 1.5ms, "
                   "20us, ...; or end) as the chip model holds it; unknown where no operation "
                   "set it")
      ->type_name("TIME");
  registers_command
      ->add_option("-o,--output", registers.output, "Write to FILE instead of standard output")
      ->type_name("FILE");

  DiffOptions diff;
  CLI::App* diff_command = app.add_subcommand(
      "diff",
      "Compare two captures, or a capture and a saved listing or JSON Lines, operation by "
      "operation; "
      "exit 0 when they are the same, 1 when they differ, 2 on trouble");
  diff_command
      ->add_option("FIRST", diff.first,
                   "A capture, or a listing (.txt) or the operations' JSON Lines (--json: .json, "
                   ".jsonl) that korvel decode wrote")
      ->required();
  diff_command
      ->add_option("SECOND", diff.second,
                   "A capture, or a listing (.txt) or the operations' JSON Lines (--json: .json, "
                   ".jsonl) that korvel decode wrote")
      ->required();
  AddCaptureOptions(*diff_command, diff.capture);
  AddSettingsOptions(*diff_command, diff.settings);
  diff_command->add_flag("--timing", diff.timing,
                         "Compare the gaps between operations too, within --tolerance");
  diff_command
      ->add_option("--tolerance", diff.tolerance,
                   "How far two gaps may differ: a percentage of the first file's gap, or a "
                   "time (2us) (default 10%)")
      ->type_name("TOL");
  diff_command
      ->add_option("-U,--context", diff.context,
                   "Operations shown around each difference (default 3)")
      ->type_name("N");
  diff_command
      ->add_option("--max-hunks", diff.max_hunks, "Show at most N places that differ (default 10)")
      ->check(WholeNumberFromOne(1000000, "more places than anyone reads"))
      ->type_name("N");
  diff_command->add_option("-o,--output", diff.output, "Write to FILE instead of standard output")
      ->type_name("FILE");

  auto add_detect_flag = [](CLI::App& command, bool& detect, const SettingsFlags& settings) {
    command
        .add_flag("--detect", detect,
                  "Detect the lines and the SPI mode from the capture for what the settings "
                  "options leave open (a note tells which were chosen)")
        ->excludes(settings.settings_string_option)
        ->excludes(settings.settings_file_option);
  };
  add_detect_flag(*decode_command, decode.detect, decode.settings);

  DetectOptions detect;
  CLI::App* detect_command =
      app.add_subcommand("detect", "Find the lines and the SPI mode from the capture itself");
  detect_command
      ->add_option("CAPTURE", detect.capture.path, "The capture file (VCD, CSV or sigrok .sr)")
      ->required();
  AddCaptureOptions(*detect_command, detect.capture);
  detect_command->footer(
      "Exit status: 0 the settings are clear, 1 two candidates are too close to call (they are\n"
      "listed), 3 no SPI-like traffic or a bad capture file.");

  ViewOptions view;
  CLI::App* view_command = app.add_subcommand(
      "view", "Write a self-contained HTML page with the lines, markers, bubbles and operations");
  view_command
      ->add_option("CAPTURE", view.capture.path, "The capture file (VCD, CSV or sigrok .sr)")
      ->required();
  AddCaptureOptions(*view_command, view.capture);
  AddSettingsOptions(*view_command, view.settings);
  view_command
      ->add_option("-o,--output", view.output,
                   "Write the page to FILE, - for standard output (default: CAPTURE.html beside "
                   "the capture, its extension replaced)")
      ->type_name("FILE.html");
  add_detect_flag(*view_command, view.detect, view.settings);
  AddFailOnError(*view_command, view.fail_on_error);

  SimulateOptions simulate;
  CLI::App* simulate_command =
      app.add_subcommand("simulate", "Write the plug-in's simulated SPI traffic as a VCD file");
  AddSettingsOptions(*simulate_command, simulate.settings);
  simulate_command->add_option("--samples", simulate.samples, "How many samples to simulate")
      ->required()
      ->check(WholeNumberFromOne(MAX_SIMULATED_SAMPLES, "the most samples one simulation writes"))
      ->type_name("N");
  simulate_command
      ->add_option("--rate", simulate.rate,
                   "Sample rate in Hz, as for --sample-rate (default " +
                       std::to_string(DEFAULT_SIMULATION_RATE_HZ) + ")")
      ->transform(FREQUENCY)
      ->type_name("HZ");
  simulate_command
      ->add_option("-o,--output", simulate.output,
                   "Write to FILE instead of standard output (default: standard output)")
      ->type_name("FILE.vcd");

  SettingsCommandOptions settings;
  CLI::App* settings_command =
      app.add_subcommand("settings", "Print the plug-in's settings string for the given settings");
  settings_command->add_option(
      "CAPTURE", settings.capture.path,
      "A capture whose line names the channel options may use (indices work without)");
  AddCaptureOptions(*settings_command, settings.capture);
  AddSettingsOptions(*settings_command, settings.settings);

  CLI::App* info_command = app.add_subcommand(
      "info", "Show the plug-in's name, minimum sample rate, controls and export options");

  std::string help_topic;
  CLI::App* help_command =
      app.add_subcommand("help", "Show the help of korvel, or of one of its commands");
  help_command->add_option("COMMAND", help_topic, "The command to show the help of");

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
  if (help_command->parsed()) {
    if (help_topic.empty()) {
      // app.help() would show the help of the command parsed, which is help itself.
      std::fputs(app.get_formatter()->make_help(&app, "korvel", CLI::AppFormatMode::Normal).c_str(),
                 stdout);
      return EXIT_OK;
    }
    for (const CLI::App* command : app.get_subcommands({})) {
      if (command->get_name() == help_topic) {
        std::fputs(
            command->get_formatter()
                ->make_help(command, "korvel " + command->get_name(), CLI::AppFormatMode::Normal)
                .c_str(),
            stdout);
        return EXIT_OK;
      }
    }
    const std::vector<std::string> commands = CommandNames(app);
    std::string list;
    for (const std::string& name : commands) list += (list.empty() ? "" : ", ") + name;
    const std::string suggestion = DidYouMean(help_topic, commands);
    std::fprintf(stderr, "korvel: help %s: no such command%s\n", help_topic.c_str(),
                 (suggestion.empty() ? "; the commands: " + list : suggestion).c_str());
    return EXIT_USAGE;
  }

  // The plug-in's reports are printed by the commands, as notes or as refusals.
  HostControl::SetAssertHandler([](const std::string&) {});
  InstallInterruptHandler();
  try {
    if (decode_command->parsed()) return RunDecode(common, decode);
    if (detect_command->parsed()) return RunDetect(common, detect);
    if (registers_command->parsed()) return RunRegisters(common, registers);
    if (diff_command->parsed()) return RunDiff(common, diff);
    if (view_command->parsed()) return RunView(common, view);
    if (simulate_command->parsed()) return RunSimulate(common, simulate);
    if (settings_command->parsed()) return RunSettings(common, settings);
    if (info_command->parsed()) return RunInfo(common);
    if (version) return RunVersion(common);
    std::string list;
    for (const std::string& name : CommandNames(app)) list += (list.empty() ? "" : ", ") + name;
    std::fprintf(stderr, "korvel: give a command: %s (see korvel help)\n", list.c_str());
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
  return EXIT_USAGE;
}
