// The TRF7970A's SPI layout: the fields of the address/command byte, the registers and commands
// that the code names, and the record that describes one bit field of a register value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/types.h"

// Address/command byte, the first word of every operation.
inline constexpr U32 COMMAND_CONTROL_BIT = 0x80;  // 1: direct command, 0: register access
inline constexpr U32 READ_BIT = 0x40;             // register access: 1 read, 0 write
inline constexpr U32 CONTINUOUS_BIT = 0x20;       // register access: 1 continuous, 0 single
inline constexpr U32 CODE_MASK = 0x1F;            // command code or register address

inline constexpr U32 LAST_NAMED_COMMAND = 0x1A;
inline constexpr std::size_t COMMAND_COUNT = LAST_NAMED_COMMAND + 1;
inline constexpr std::size_t REGISTER_COUNT = CODE_MASK + 1;

// The registers and direct commands that the decoder, the radio model and the firmware rules
// name, in the data sheet's order. Their names are the tables' (register_names.h, command_names.h),
// which check each of these against their own rows.
namespace Trf7970a {

/* Register addresses */
inline constexpr std::uint8_t CHIP_STATUS_CONTROL = 0x00;
inline constexpr std::uint8_t ISO_CONTROL = 0x01;
inline constexpr std::uint8_t RX_NO_RESPONSE_WAIT = 0x07;
inline constexpr std::uint8_t RX_WAIT_TIME = 0x08;
inline constexpr std::uint8_t MODULATOR_CONTROL = 0x09;
inline constexpr std::uint8_t IRQ_STATUS = 0x0C;
inline constexpr std::uint8_t COLLISION_POSITION = 0x0E;
inline constexpr std::uint8_t RSSI_LEVELS = 0x0F;
inline constexpr std::uint8_t SPECIAL_FUNCTION_1 = 0x10;
inline constexpr std::uint8_t SPECIAL_FUNCTION_2 = 0x11;
inline constexpr std::uint8_t FIFO_IRQ_LEVELS = 0x14;
inline constexpr std::uint8_t RESERVED_REGISTER = 0x15;  // the register map's one reserved address
inline constexpr std::uint8_t NFCID1 = 0x17;
inline constexpr std::uint8_t NFC_TARGET_DETECTION_LEVEL = 0x18;
inline constexpr std::uint8_t NFC_TARGET_PROTOCOL = 0x19;
inline constexpr std::uint8_t FIFO_STATUS = 0x1C;
inline constexpr std::uint8_t TX_LENGTH_1 = 0x1D;
inline constexpr std::uint8_t TX_LENGTH_2 = 0x1E;
inline constexpr std::uint8_t FIFO = 0x1F;

/* Direct commands */
inline constexpr std::uint8_t CMD_IDLE = 0x00;
inline constexpr std::uint8_t CMD_SOFTWARE_INIT = 0x03;
inline constexpr std::uint8_t CMD_RESET_FIFO = 0x0F;
inline constexpr std::uint8_t CMD_TRANSMIT_NO_CRC = 0x10;
inline constexpr std::uint8_t CMD_TRANSMIT_CRC = 0x11;
inline constexpr std::uint8_t CMD_DELAYED_TRANSMIT_NO_CRC = 0x12;
inline constexpr std::uint8_t CMD_DELAYED_TRANSMIT_CRC = 0x13;
inline constexpr std::uint8_t CMD_EOF = 0x14;
inline constexpr std::uint8_t CMD_BLOCK_RECEIVER = 0x16;
inline constexpr std::uint8_t CMD_ENABLE_RECEIVER = 0x17;

inline constexpr std::uint8_t NAMED_REGISTERS[] = {CHIP_STATUS_CONTROL,
                                                   ISO_CONTROL,
                                                   RX_NO_RESPONSE_WAIT,
                                                   RX_WAIT_TIME,
                                                   MODULATOR_CONTROL,
                                                   IRQ_STATUS,
                                                   COLLISION_POSITION,
                                                   RSSI_LEVELS,
                                                   SPECIAL_FUNCTION_1,
                                                   SPECIAL_FUNCTION_2,
                                                   FIFO_IRQ_LEVELS,
                                                   RESERVED_REGISTER,
                                                   NFCID1,
                                                   NFC_TARGET_DETECTION_LEVEL,
                                                   NFC_TARGET_PROTOCOL,
                                                   FIFO_STATUS,
                                                   TX_LENGTH_1,
                                                   TX_LENGTH_2,
                                                   FIFO};
inline constexpr std::uint8_t NAMED_COMMANDS[] = {
    CMD_IDLE,           CMD_SOFTWARE_INIT,           CMD_RESET_FIFO,           CMD_TRANSMIT_NO_CRC,
    CMD_TRANSMIT_CRC,   CMD_DELAYED_TRANSMIT_NO_CRC, CMD_DELAYED_TRANSMIT_CRC, CMD_EOF,
    CMD_BLOCK_RECEIVER, CMD_ENABLE_RECEIVER};

template <std::size_t N>
consteval bool Ascending(const std::uint8_t (&codes)[N]) {
  for (std::size_t i = 1; i < N; ++i) {
    if (codes[i - 1] >= codes[i]) return false;
  }
  return true;
}
static_assert(Ascending(NAMED_REGISTERS) &&
              NAMED_REGISTERS[std::size(NAMED_REGISTERS) - 1] <= CODE_MASK);
static_assert(Ascending(NAMED_COMMANDS) &&
              NAMED_COMMANDS[std::size(NAMED_COMMANDS) - 1] <= LAST_NAMED_COMMAND);

}  // namespace Trf7970a

// A continuous access stops advancing at these two: both take a run of bytes at one address.
inline constexpr U32 NFCID1_REGISTER = Trf7970a::NFCID1;
inline constexpr U32 FIFO_REGISTER = Trf7970a::FIFO;

// One bit field of a register value. Exactly one of value_names and format is set; a descriptor
// whose mask is 0 ends a list.
struct BitFieldDescriptor {
  U32 shift;                       // position of the field's lowest bit
  U32 mask;                        // the field's mask after shifting
  const char* const* value_names;  // mask + 1 entries, by field value; a null entry adds nothing
  const char* format;              // printf-style, one integer conversion of the field value
};

// Appends the field-by-field explanation of a register value (register 0x00 to 0x1F).
void AnnotateRegisterValue(U32 register_index, U32 value, std::string& text);
void AnnotateRegisterValue(U32 register_index, U32 value, std::ostream& text);
// The same explanation as separate texts, one per field ("Bits of the last broken byte: 0"):
// "??" alone for a register whose fields are not known, none for the FIFO's payload bytes.
std::vector<std::string> RegisterValueFieldTexts(U32 register_index, U32 value);
