// The TRF7970A's SPI layout: the fields of the address/command byte, the registers the decoder
// treats specially, and the record that describes one bit field of a register value.
#pragma once

#include <cstddef>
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

// A continuous access stops advancing at these two: both take a run of bytes at one address.
inline constexpr U32 NFCID1_REGISTER = 0x17;
inline constexpr U32 FIFO_REGISTER = 0x1F;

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
