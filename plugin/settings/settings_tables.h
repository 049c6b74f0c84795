// What the settings declare to the host, as data: the four lines with their pickers and channel
// labels, and the entries of the five number lists. Walked by the settings' own code only.
#pragma once

#include <array>
#include <cstddef>

#include "settings/korvel_analyzer_settings.h"

namespace KorvelSettingsTables {

using Settings = KorvelAnalyzerSettings;

// One SPI line: its field, the label it is registered with, its picker and how a message names it.
// The role tells hosts which line a picker sets, whatever its title says.
struct Line {
  Channel KorvelAnalyzerSettings::*field;
  const char* channel_label;
  const char* picker_title;
  const char* picker_tooltip;
  bool none_allowed;  // the clock is the one line that must always be assigned
  const char* name;
  const char* role;
};

// clang-format off
// field                   label     title     tooltip
//                         none   name              role
inline constexpr std::array<Line, 4> LINES = {{
  {&Settings::mosi_line,   "MOSI",   "MOSI",   "Master Out, Slave In",
                           true,  "MOSI channel",   "mosi"},
  {&Settings::miso_line,   "MISO",   "MISO",   "Master In, Slave Out",
                           true,  "MISO channel",   "miso"},
  {&Settings::clock_line,  "CLOCK",  "Clock",  "Clock (CLK)",
                           false, "clock channel",  "clock"},
  {&Settings::enable_line, "ENABLE", "Enable", "Enable (SS, Slave Select)",
                           true,  "enable channel", "enable"},
}};
// clang-format on

// One entry of a drop-down number list.
struct ListEntry {
  S32 value;
  const char* label;
  const char* tooltip;
};

// clang-format off
inline constexpr std::array<ListEntry, 2> BIT_ORDER_ENTRIES = {{
  // value  label                                              tooltip
  {0,       "Most Significant Bit First (Standard)",           ""},
  {1,       "Least Significant Bit First",                     ""},
}};

inline constexpr std::array<ListEntry, 2> CLOCK_POLARITY_ENTRIES = {{
  {0,       "Clock is Low when inactive (CPOL = 0)",           "CPOL = 0 (Clock Polarity)"},
  {1,       "Clock is High when inactive (CPOL = 1)",          "CPOL = 1 (Clock Polarity)"},
}};

inline constexpr std::array<ListEntry, 2> CLOCK_PHASE_ENTRIES = {{
  {0,       "Data is Valid on Clock Leading Edge (CPHA = 0)",  "CPHA = 0 (Clock Phase)"},
  {1,       "Data is Valid on Clock Trailing Edge (CPHA = 1)", "CPHA = 1 (Clock Phase)"},
}};

inline constexpr std::array<ListEntry, 2> ENABLE_LEVEL_ENTRIES = {{
  {0,       "Enable line is Active Low (Standard)",            ""},
  {1,       "Enable line is Active High",                      ""},
}};
// clang-format on

// The roles of the number lists: what each sets, for hosts. Their entries' values are the
// settings' own values: the bit order as AnalyzerEnums::ShiftOrder, the enable level as a
// BitState, CPOL and CPHA as 0 or 1, the word length in bits.
inline constexpr const char* BIT_ORDER_ROLE = "bit-order";
inline constexpr const char* BITS_PER_TRANSFER_ROLE = "bits";
inline constexpr const char* CLOCK_POLARITY_ROLE = "cpol";
inline constexpr const char* CLOCK_PHASE_ROLE = "cpha";
inline constexpr const char* ENABLE_LEVEL_ROLE = "enable-active";

// The word-length list is generated: one entry per length, this one marked as the standard.
inline constexpr U32 STANDARD_BITS_PER_TRANSFER = 8;
inline constexpr const char* WORD_LENGTH_SUFFIX = " Bits per Transfer";
inline constexpr const char* STANDARD_WORD_LENGTH_SUFFIX = " Bits per Transfer (Standard)";

// A loaded value is accepted only if its list offers it; these lists run 0, 1, 2, ... so a
// value is offered exactly when it is below the list's size.
template <std::size_t COUNT>
constexpr bool ValuesCountFromZero(const std::array<ListEntry, COUNT>& entries) {
  for (std::size_t index = 0; index < COUNT; ++index) {
    if (entries[index].value != static_cast<S32>(index)) return false;
  }
  return true;
}
static_assert(ValuesCountFromZero(BIT_ORDER_ENTRIES));
static_assert(ValuesCountFromZero(CLOCK_POLARITY_ENTRIES));
static_assert(ValuesCountFromZero(CLOCK_PHASE_ENTRIES));
static_assert(ValuesCountFromZero(ENABLE_LEVEL_ENTRIES));
static_assert(MIN_BITS_PER_TRANSFER <= STANDARD_BITS_PER_TRANSFER &&
              STANDARD_BITS_PER_TRANSFER <= MAX_BITS_PER_TRANSFER);

}  // namespace KorvelSettingsTables
