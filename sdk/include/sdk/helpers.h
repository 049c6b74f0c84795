// Helpers that the host offers to analyzers: number and time texts, export files, channel
// checks, fatal reports and simulation timing.
#pragma once

#include "sdk/types.h"

class KORVEL_SDK_API AnalyzerHelpers {
 public:
  // Hexadecimal: "0x" and upper-case digits padded to the bit count; decimal: plain; binary:
  // "0b" and every bit; ASCII: the character ('!' to '~'), otherwise the hexadecimal text, so
  // that a blank or a control character is never invisible; ASCII and hex: "A (0x41)" for such
  // a character, the hexadecimal text otherwise. Bits above the count are shown, never
  // dropped; a count of 0 pads nothing, one above 64 counts as 64. The text is cut to fit the
  // buffer and always NUL-terminated; a length of 0 writes nothing.
  static void GetNumberString(U64 number, DisplayBase display_base, U32 num_data_bits,
                              char* result_string, U32 result_string_max_length);
  // Seconds from the trigger, signed, with the precision that the sample rate supports: as
  // many decimals as make 10^decimals at least the rate (truncated, exact for any sample).
  // With a rate of 0 the text is the distance in samples, e.g. "-5 samples".
  static void GetTimeString(U64 sample, U64 trigger_sample, U32 sample_rate_hz, char* result_string,
                            U32 result_string_max_length);

  // Export files. A write that fails is never silent: the host keeps the first error of the
  // calling thread (host/control.h) and reports it after the export. StartFile returns null
  // when the file cannot be opened; AppendToFile and EndFile accept null and do nothing.
  static void* StartFile(const char* file, bool append = false);
  static void AppendToFile(const U8* data, U32 data_length, void* file);
  static void EndFile(void* file);

  // True when two entries name the same channel; entries equal to NO_CHANNEL never collide.
  static bool DoChannelsOverlap(const Channel* channel_array, U32 num_channels);
  // Reports a fatal condition to the host; returns.
  static void Assert(const char* message);

  // The sample at the simulation's own rate that corresponds to `target_sample` at `sample_rate`,
  // rounded up; `target_sample` itself when `sample_rate` is 0.
  static U64 AdjustSimulationTargetSample(U64 target_sample, U32 sample_rate,
                                          U32 simulation_sample_rate);
};
