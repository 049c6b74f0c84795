// The program's commands: decode, view, simulate, settings and info. Each returns the exit
// status or throws ProgramError (or CaptureFileError for a malformed capture).
#pragma once

#include <string>

#include "commands/settings_flags.h"
#include "sdk/types.h"

struct CommonOptions {
  std::string plugin_path;  // empty: the library beside the program
  bool force_progress = false;
  bool quiet = false;
};

struct CaptureOptions {
  std::string path;  // "-" for standard input (VCD)
  std::string format = "auto";
  U32 sample_rate = 0;  // 0: the rate that the file implies
};

struct DecodeOptions {
  CaptureOptions capture;
  SettingsFlags settings;
  std::string output;  // empty or "-": standard output
  bool frames = false;
  bool bubbles = false;
  bool trace = false;  // the radio trace in place of the listing
  bool json = false;   // JSON Lines: of the trace with --trace, else of the operations
  std::string base = "hex";
};

struct ViewOptions {
  CaptureOptions capture;
  SettingsFlags settings;
  std::string output;  // the page; empty or "-": standard output
};

struct SimulateOptions {
  SettingsFlags settings;
  U64 samples = 0;
  U32 rate = 0;
  std::string output;
};

struct SettingsCommandOptions {
  CaptureOptions capture;  // path empty: no capture
  SettingsFlags settings;
};

// The simulation rate when none is given: one sample per 100 ns, which a VCD holds exactly.
inline constexpr U32 DEFAULT_SIMULATION_RATE_HZ = 10000000;

int RunDecode(const CommonOptions& common, const DecodeOptions& options);
int RunView(const CommonOptions& common, const ViewOptions& options);
int RunSimulate(const CommonOptions& common, const SimulateOptions& options);
int RunSettings(const CommonOptions& common, const SettingsCommandOptions& options);
int RunInfo(const CommonOptions& common);
// The program's version and the name of the plug-in it loads.
int RunVersion(const CommonOptions& common);

// Ctrl-C: during an export it cancels the export; at any other time it ends the program with
// the status for a cancel, removing the output that was in progress.
void InstallInterruptHandler();
