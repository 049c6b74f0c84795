// The options that every command shares (the plug-in, progress, quiet) and those that name the
// capture a command reads: plain values, filled in by the command line.
#pragma once

#include <string>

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
