// Helpers that the host offers to analyzers: number and time texts, export files, channel
// checks, fatal reports and simulation timing.
#pragma once

#include "sdk/types.h"

class KORVEL_SDK_API AnalyzerHelpers {
 public:
  // Hexadecimal: "0x" and upper-case digits padded to the bit count; decimal: plain; binary:
  // "0b" and every bit; ASCII: the character, or its hexadecimal value when not printable;
  // ASCII and hex: the character (when printable) followed by the hexadecimal value.
  static void GetNumberString(U64 number, DisplayBase display_base, U32 num_data_bits,
                              char* result_string, U32 result_string_max_length);
  // Seconds from the trigger, signed, with the precision that the sample rate supports.
  static void GetTimeString(U64 sample, U64 trigger_sample, U32 sample_rate_hz,
                            char* result_string, U32 result_string_max_length);

  // Export files. A write that fails is never silent: the host keeps the first error of the
  // calling thread (host/control.h) and reports it after the export.
  static void* StartFile(const char* file, bool append = false);
  static void AppendToFile(const U8* data, U32 data_length, void* file);
  static void EndFile(void* file);

  // True when two entries name the same channel; entries equal to NO_CHANNEL never collide.
  static bool DoChannelsOverlap(const Channel* channel_array, U32 num_channels);
  // Reports a fatal condition to the host; returns.
  static void Assert(const char* message);

  // The sample at the simulation's own rate that corresponds to `target_sample` at `sample_rate`.
  static U64 AdjustSimulationTargetSample(U64 target_sample, U32 sample_rate,
                                          U32 simulation_sample_rate);
};
