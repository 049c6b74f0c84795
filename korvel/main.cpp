// korvel: decodes logic-analyzer captures of a TRF7970A's SPI bus from the command line, by
// loading the analyzer plug-in as a host application does.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <new>

#include "commands/commands.h"
#include "host/control.h"
#include "program_error.h"
#include "progress.h"
#include "readers/capture_readers.h"

namespace {

// Counts and rates: a whole number from 1 up, refused in plain words otherwise.
const CLI::Validator WHOLE_NUMBER_FROM_ONE(
    [](std::string& input) -> std::string {
      const bool digits =
          !input.empty() && input.find_first_not_of("0123456789") == std::string::npos;
      if (digits && input.find_first_not_of('0') != std::string::npos) return "";
      return input + " is not a whole number from 1 up";
    },
    "", "WHOLE_NUMBER_FROM_ONE");

void AddCaptureOptions(CLI::App& command, CaptureOptions& capture) {
  const std::string group = "Capture file";
  command.add_option("--format", capture.format, "File format; auto decides by name, then content")
      ->check(CLI::IsMember({"auto", "vcd", "csv", "sr"}))
      ->type_name("FORMAT")
      ->group(group);
  command
      .add_option("--sample-rate", capture.sample_rate,
                  "Sample rate in Hz, in place of the one the file implies")
      ->check(WHOLE_NUMBER_FROM_ONE)
      ->type_name("HZ")
      ->group(group);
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
      "3 a bad capture file, 130 cancelled with Ctrl-C.");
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
               "No progress and no notes on standard error, only errors")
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
  decode_command
      ->add_option("-o,--output", decode.output, "Write to FILE instead of standard output")
      ->type_name("FILE");
  auto* frames_flag = decode_command->add_flag("--frames", decode.frames,
                                               "Write the frame table instead of the export");
  auto* bubbles_flag =
      decode_command
          ->add_flag("--bubbles", decode.bubbles, "Write every frame's bubble texts instead")
          ->excludes(frames_flag);
  decode_command
      ->add_flag("--trace", decode.trace,
                 "Write the NFC radio trace instead: the frames between reader and tag")
      ->excludes(frames_flag)
      ->excludes(bubbles_flag);
  decode_command
      ->add_flag("--json", decode.json,
                 "Write JSON Lines: of the radio trace with --trace, else of the operations")
      ->excludes(frames_flag)
      ->excludes(bubbles_flag);
  decode_command->add_option("--base", decode.base, "How numbers are shown (default hex)")
      ->check(CLI::IsMember({"hex", "dec", "bin", "ascii", "asciihex"}))
      ->type_name("BASE");

  ViewOptions view;
  CLI::App* view_command = app.add_subcommand(
      "view", "Write a self-contained HTML page with the lines, markers, bubbles and operations");
  view_command
      ->add_option("CAPTURE", view.capture.path, "The capture file (VCD, CSV or sigrok .sr)")
      ->required();
  AddCaptureOptions(*view_command, view.capture);
  AddSettingsOptions(*view_command, view.settings);
  view_command->add_option("-o,--output", view.output, "Write the page to FILE")
      ->type_name("FILE.html");

  SimulateOptions simulate;
  CLI::App* simulate_command =
      app.add_subcommand("simulate", "Write the plug-in's simulated SPI traffic as a VCD file");
  AddSettingsOptions(*simulate_command, simulate.settings);
  simulate_command->add_option("--samples", simulate.samples, "How many samples to simulate")
      ->required()
      ->check(WHOLE_NUMBER_FROM_ONE)
      ->type_name("N");
  simulate_command
      ->add_option("--rate", simulate.rate,
                   "Sample rate in Hz (default " + std::to_string(DEFAULT_SIMULATION_RATE_HZ) + ")")
      ->check(WHOLE_NUMBER_FROM_ONE)
      ->type_name("HZ");
  simulate_command
      ->add_option("-o,--output", simulate.output, "Write to FILE instead of standard output")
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

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? EXIT_OK : EXIT_USAGE;
  }

  // The plug-in's reports are printed by the commands, as notes or as refusals.
  HostControl::SetAssertHandler([](const std::string&) {});
  InstallInterruptHandler();
  try {
    if (decode_command->parsed()) return RunDecode(common, decode);
    if (view_command->parsed()) return RunView(common, view);
    if (simulate_command->parsed()) return RunSimulate(common, simulate);
    if (settings_command->parsed()) return RunSettings(common, settings);
    if (info_command->parsed()) return RunInfo(common);
    if (version) return RunVersion(common);
    std::fprintf(stderr, "korvel: A subcommand is required (see --help)\n");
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
