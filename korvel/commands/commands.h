// The program's commands: decode, detect, view, simulate, settings and info. Each returns the exit
// status or throws ProgramError (or CaptureFileError for a malformed capture).
#pragma once

#include <string>

#include "commands/operation_filter.h"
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
  std::string pcap;    // the radio trace as pcapng, into this file ("-": standard output)
  std::string base = "hex";
  FilterOptions filters;
  bool fail_on_error = false;
  bool detect = false;  // the detected settings for what the options leave open
};

struct DetectOptions {
  CaptureOptions capture;
};

struct ViewOptions {
  CaptureOptions capture;
  SettingsFlags settings;
  std::string output;  // the page; empty: CAPTURE.html beside the capture; "-": standard output
  bool fail_on_error = false;
  bool detect = false;
};

struct RegistersOptions {
  CaptureOptions capture;
  SettingsFlags settings;
  FilterOptions filters;
  std::string at;      // a time: the state of every register then; empty: the history
  std::string output;  // empty or "-": standard output
};

struct DiffOptions {
  CaptureOptions capture;  // the format and rate of both, when they are captures
  std::string first, second;
  SettingsFlags settings;
  bool timing = false;
  std::string tolerance = "10%";  // a time, or a percentage of the first file's gap
  unsigned context = 3;           // operations shown around each difference
  unsigned max_hunks = 10;
  std::string output;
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
// Exit 0 when the settings are clear, 1 when two candidates are too close to call, 3 when the
// capture holds no SPI-like traffic.
int RunDetect(const CommonOptions& common, const DetectOptions& options);
int RunView(const CommonOptions& common, const ViewOptions& options);
int RunRegisters(const CommonOptions& common, const RegistersOptions& options);
// Exit status 0 when the two are the same, 1 when they differ.
int RunDiff(const CommonOptions& common, const DiffOptions& options);
int RunSimulate(const CommonOptions& common, const SimulateOptions& options);
int RunSettings(const CommonOptions& common, const SettingsCommandOptions& options);
int RunInfo(const CommonOptions& common);
// The program's version and the name of the plug-in it loads.
int RunVersion(const CommonOptions& common);

// Ctrl-C, SIGTERM and SIGHUP: during an export they cancel the export; at any other time they
// end the program with 128 + the signal, removing the output that was in progress. SIGPIPE ends
// it at once the same way.
void InstallInterruptHandler();
