// FeliCa (NFC-F) as tables: command codes with their names, polling request codes and slots.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KorvelRadio::FeliCa {

struct CommandRow {
  std::uint8_t code;
  const char* name;
};

// clang-format off
inline constexpr CommandRow COMMANDS[] = {
    // code  name
    {0x00, "Polling"},
    {0x01, "Polling response"},
    {0x06, "Read without encryption"},
    {0x07, "Read without encryption response"},
    {0x08, "Write without encryption"},
    {0x09, "Write without encryption response"},
};
inline constexpr std::uint8_t POLLING = 0x00;
inline constexpr std::uint8_t POLLING_RESPONSE = 0x01;

inline constexpr const char* REQUEST_CODES[] = {"no request", "system code",
                                                "communication performance"};
inline constexpr std::size_t IDM_SIZE = 8;
inline constexpr std::size_t PMM_SIZE = 8;
inline constexpr std::size_t REQUEST_DATA_SIZE = 2;
// An IDm starting 01 FE belongs to an NFC-DEP capable device.
inline constexpr std::uint8_t NFC_DEP_IDM_0 = 0x01;
inline constexpr std::uint8_t NFC_DEP_IDM_1 = 0xFE;
// clang-format on

consteval bool CommandsInOrder() {
  for (std::size_t i = 1; i < std::size(COMMANDS); ++i) {
    if (COMMANDS[i - 1].code >= COMMANDS[i].code) return false;
  }
  return true;
}
static_assert(CommandsInOrder());

}  // namespace KorvelRadio::FeliCa
