// Names of the TRF7970A's direct commands, by command code.
#pragma once

#include <array>
#include <string_view>

#include "trf7970a/register_map.h"

// Gives the direct commands their names by code, with everything checked and built at compile
// time. The rows are the single source: assertions first prove that a row's position equals its
// code, then the lookup array is filled from them. The last assertions tie the command constants
// used elsewhere to the rows' texts.
struct CommandNameRow {
  U32 code;
  const char* name;
};

// The text "UNKNOWN" is compared by content in plausibility.cpp, where it marks a code as
// undocumented, so rewording it changes which commands ChipKnowsOperation accepts.
inline constexpr CommandNameRow COMMAND_NAME_ROWS[] = {
    // code  name
    {0x00, "Idle"},
    {0x01, "UNKNOWN"},
    {0x02, "UNKNOWN"},
    {0x03, "Software Initialization"},
    {0x04, "Perform RF Collision Avoidance"},
    {0x05, "Perform response RF Collision Avoidance"},
    {0x06, "Perform response RF Collision Avoidance (n = 0)"},
    {0x07, "UNKNOWN"},
    {0x08, "UNKNOWN"},
    {0x09, "UNKNOWN"},
    {0x0A, "UNKNOWN"},
    {0x0B, "UNKNOWN"},
    {0x0C, "UNKNOWN"},
    {0x0D, "UNKNOWN"},
    {0x0E, "UNKNOWN"},
    {0x0F, "Reset"},
    {0x10, "Transmission without CRC"},
    {0x11, "Transmission with CRC"},
    {0x12, "Delayed Transmission without CRC"},
    {0x13, "Delayed Transmission with CRC"},
    {0x14, "End of Frame/Transmit Next Time Slot"},
    {0x15, "Close Slot Sequence"},
    {0x16, "Block Receiver"},
    {0x17, "Enable Receiver"},
    {0x18, "Test internal RF (RSSI at RX input with TX off)"},
    {0x19, "Test external RF (RSSI at RX input with TX on)"},
    {0x1A, "Receiver Gain Adjust"},
};

// The order check below visits only rows that exist; without this one, a missing last row would
// leave a null name in COMMAND_NAMES.
static_assert(std::size(COMMAND_NAME_ROWS) == COMMAND_COUNT);

// Gaps, duplicates and swaps all show up as a code that differs from its index: with the 0x07 row
// removed, index 7 would hold 0x08.
consteval bool CommandRowsInCodeOrder() {
  for (std::size_t i = 0; i < std::size(COMMAND_NAME_ROWS); ++i) {
    if (COMMAND_NAME_ROWS[i].code != i || COMMAND_NAME_ROWS[i].name == nullptr) {
      return false;
    }
  }
  return true;
}
static_assert(CommandRowsInCodeOrder());

// Indexed by command code 0x00 to 0x1A; codes 0x1B to 0x1F have no name.
inline constexpr std::array<const char*, COMMAND_COUNT> COMMAND_NAMES = [] {
  std::array<const char*, COMMAND_COUNT> names{};
  for (const CommandNameRow& row : COMMAND_NAME_ROWS) {
    names[row.code] = row.name;
  }
  return names;
}();

// Each command the code names is the row of that name.
consteval bool NamedCommand(std::uint8_t code, std::string_view name) {
  // The range test comes first so that a code past the table yields false instead of an
  // out-of-bounds read; string_view compares characters, not pointers.
  return code < COMMAND_COUNT && std::string_view(COMMAND_NAME_ROWS[code].name) == name;
}
static_assert(NamedCommand(Trf7970a::CMD_IDLE, "Idle"));
static_assert(NamedCommand(Trf7970a::CMD_SOFTWARE_INIT, "Software Initialization"));
static_assert(NamedCommand(Trf7970a::CMD_RESET_FIFO, "Reset"));
static_assert(NamedCommand(Trf7970a::CMD_TRANSMIT_NO_CRC, "Transmission without CRC"));
static_assert(NamedCommand(Trf7970a::CMD_TRANSMIT_CRC, "Transmission with CRC"));
static_assert(NamedCommand(Trf7970a::CMD_DELAYED_TRANSMIT_NO_CRC,
                           "Delayed Transmission without CRC"));
static_assert(NamedCommand(Trf7970a::CMD_DELAYED_TRANSMIT_CRC, "Delayed Transmission with CRC"));
static_assert(NamedCommand(Trf7970a::CMD_EOF, "End of Frame/Transmit Next Time Slot"));
static_assert(NamedCommand(Trf7970a::CMD_BLOCK_RECEIVER, "Block Receiver"));
static_assert(NamedCommand(Trf7970a::CMD_ENABLE_RECEIVER, "Enable Receiver"));
