// The program's one error type: a message for standard error and the exit status that goes with
// it, so that every failure ends the program the same way.
#pragma once

#include <stdexcept>
#include <string>

// Exit statuses, as the README documents them; a signal ends the program with 128 + its number.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_RUNTIME_FAILURE = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_BAD_CAPTURE = 3;
// --fail-on-error: the capture holds error frames, cut-short operations or dropped words.
inline constexpr int EXIT_CAPTURE_HOLDS_ERRORS = 4;
// korvel detect: what the waveform alone cannot settle (the bit order, the word length, which
// data line is MOSI) stays open, the traffic not the chip's to settle it.
inline constexpr int EXIT_SETTINGS_UNSETTLED = 5;

class ProgramError : public std::runtime_error {
 public:
  ProgramError(int exit_status, const std::string& message)
      : std::runtime_error(message), exit_status(exit_status) {}

  int exit_status;
};
