// The TRF7970A's vocabulary: direct-command names, register names and the bit fields of the
// registers whose values are explained field by field.
#pragma once

#include <array>
#include <sstream>

#include "sdk/types.h"

// Address/command byte, the first word of every operation.
inline constexpr U32 COMMAND_CONTROL_BIT = 0x80;  // 1: direct command, 0: register access
inline constexpr U32 READ_BIT = 0x40;             // register access: 1 read, 0 write
inline constexpr U32 CONTINUOUS_BIT = 0x20;       // register access: 1 continuous, 0 single
inline constexpr U32 CODE_MASK = 0x1F;            // command code or register address

inline constexpr U32 LAST_NAMED_COMMAND = 0x1A;
inline constexpr U32 NFCID1_REGISTER = 0x17;
inline constexpr U32 FIFO_REGISTER = 0x1F;

extern const std::array<const char*, LAST_NAMED_COMMAND + 1> COMMAND_NAMES;
extern const std::array<const char*, 32> REGISTER_NAMES;

// One bit field of a register value. Exactly one of value_names and format is set; a descriptor
// whose mask is 0 ends a list.
struct BitFieldDescriptor {
  U32 shift;                       // position of the field's lowest bit
  U32 mask;                        // the field's mask after shifting
  const char* const* value_names;  // mask + 1 entries; a null entry adds nothing
  const char* format;              // printf-style, one integer conversion
};

// Per register address, the list of its fields in ascending bit order, or null.
extern const std::array<const BitFieldDescriptor*, 32> REGISTER_BIT_FIELDS;

// Appends the field-by-field explanation of a register value.
void AnnotateRegisterValue(U32 register_index, U32 value, std::ostringstream& text);
