// What a capture's edges say about its SPI bus before any decoding: which line is the clock, the
// enable and the data lines, the clock's idle level, the enable's active level, the likely word
// lengths, and on which clock edges the data lines change.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "detect/edge_evidence.h"
#include "host/capture.h"
#include "sdk/types.h"

// The lines that the capture's names suggest, by role: clock, MOSI, MISO, enable.
using NamedLines = std::array<std::optional<U32>, 4>;

struct LineSurvey {
  U32 clock = 0;
  std::optional<U32> enable, mosi, miso;
  // True when no name told MOSI from MISO: the detector tries both ways.
  bool data_lines_guessed = false;

  BitState clock_idle = BIT_LOW;
  double clock_idle_share = 1;  // of the clock's quiet stretches spent at that level
  BitState enable_active = BIT_LOW;
  double enable_active_share = 1;  // of the clock's edges that happen at that level

  // Clock pulses per enable-active period (or per burst): their common divisor, and the word
  // lengths it allows, the most likely first. With gaps between the words of a period the
  // bursts are the words and only their length is proposed.
  U32 pulse_unit = 0;
  bool periods_framed_by_enable = false;
  bool words_split_by_gaps = false;
  std::vector<U32> word_lengths;
  // Pulse counts of the complete periods (or bursts), for counting partial words.
  std::vector<U64> period_pulses;

  PhaseEvidence phase;
  // The analysed first part of the capture ends here (exclusive).
  U64 window_end = 0;
  // Where the names and the edges disagree, in words for the user.
  std::vector<std::string> notes;
};

// Where the first part of a long capture that detection reads ends (exclusive): in the first
// quiet stretch after the busiest line's first 65,536 edges; the capture's end for a short one.
U64 WindowEnd(const CaptureData& capture);

// Returns nullopt, with the reason in `why_not`, when no line behaves like an SPI clock.
std::optional<LineSurvey> SurveyLines(const CaptureData& capture, const NamedLines& named,
                                      std::string& why_not);
