// The chip's rules for a well-formed operation: a direct command has its two reserved bits clear
// and a documented code; a single access carries one data byte, a continuous one at least one
// and no more than the registers it runs through (or the run it stays on) hold.
#include "trf7970a/plausibility.h"

#include <string_view>

#include "trf7970a/command_names.h"
#include "trf7970a/register_map.h"

namespace {

// Address/command byte of a direct command: bits 6 and 5 are reserved, zero.
constexpr U32 COMMAND_RESERVED_BITS = READ_BIT | CONTINUOUS_BIT;
constexpr U32 LAST_REGISTER = REGISTER_COUNT - 1;
// A continuous access stays on these two; one access moves no more bytes than each holds.
constexpr U64 NFCID1_BYTES = 10;
constexpr U64 FIFO_BYTES = 127;

// The chip's words are bytes; with a longer word length set, the low byte is the chip's.
constexpr U64 CHIP_BYTE = 0xFF;

constexpr std::string_view UNDOCUMENTED_COMMAND = "UNKNOWN";

constexpr bool IsDocumentedCommand(U32 code) {
  return code <= LAST_NAMED_COMMAND && COMMAND_NAMES[code] != UNDOCUMENTED_COMMAND;
}

consteval U32 DocumentedCommandCount() {
  U32 count = 0;
  for (U32 code = 0; code <= CODE_MASK; ++code) count += IsDocumentedCommand(code) ? 1 : 0;
  return count;
}
// Idle, Software Initialization, the three collision avoidances, Reset and 0x10 to 0x1A.
static_assert(DocumentedCommandCount() == 17);

}  // namespace

bool ChipKnowsOperation(U64 first_word, U64 words) {
  const auto first = static_cast<U32>(first_word & CHIP_BYTE);
  const U32 code = first & CODE_MASK;
  if ((first & COMMAND_CONTROL_BIT) != 0) {
    return (first & COMMAND_RESERVED_BITS) == 0 && IsDocumentedCommand(code);
  }
  if (code == Trf7970a::RESERVED_REGISTER) return false;
  if ((first & CONTINUOUS_BIT) == 0) return words == 2;
  const U64 data_bytes = words - 1;
  if (code == NFCID1_REGISTER) return data_bytes >= 1 && data_bytes <= NFCID1_BYTES;
  if (code == FIFO_REGISTER) return data_bytes >= 1 && data_bytes <= FIFO_BYTES;
  return data_bytes >= 1 && code + data_bytes - 1 <= LAST_REGISTER;
}
