// The little the detector knows of the TRF7970A's SPI protocol: the first byte of an operation
// is a direct command (bit 7) or a register address with read (bit 6) and continuous (bit 5)
// marks; a single access carries one data byte, a continuous one any number.
#include "detect/trf7970a_traffic.h"

#include <array>

namespace {

constexpr U8 COMMAND_BIT = 0x80;
constexpr U8 COMMAND_RESERVED_BITS = 0x60;
constexpr U8 CONTINUOUS_BIT = 0x20;
constexpr U8 CODE_BITS = 0x1F;
constexpr U8 LAST_REGISTER = 0x1F;

// The direct commands that the chip documents, by code.
constexpr std::array<U8, 17> KNOWN_COMMANDS = {0x00, 0x03, 0x04, 0x05, 0x06, 0x0F, 0x10, 0x11, 0x12,
                                               0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A};
// The one reserved register address.
constexpr U8 RESERVED_REGISTER = 0x15;
// Continuous accesses to these stay on them (NFCID1 and the FIFO) instead of advancing; one
// access moves no more than the register holds.
struct StayingRegister {
  U8 address;
  U64 size;
};
constexpr std::array<StayingRegister, 2> STAYING_REGISTERS = {{{0x17, 10}, {0x1F, 127}}};

// Frame flags as the plug-in documents them.
constexpr U8 ERROR_FLAG = DISPLAY_AS_ERROR_FLAG;
constexpr U8 TRANSACTION_END_FLAG = 0x04;

template <std::size_t N>
constexpr bool Contains(const std::array<U8, N>& table, U8 value) {
  for (const U8 entry : table) {
    if (entry == value) return true;
  }
  return false;
}

bool Plausible(U8 first, U64 frame_count) {
  const U8 code = first & CODE_BITS;
  if ((first & COMMAND_BIT) != 0) {
    return (first & COMMAND_RESERVED_BITS) == 0 && Contains(KNOWN_COMMANDS, code);
  }
  if (code == RESERVED_REGISTER) return false;
  if ((first & CONTINUOUS_BIT) == 0) return frame_count == 2;
  const U64 data_bytes = frame_count - 1;
  for (const StayingRegister& staying : STAYING_REGISTERS) {
    if (code == staying.address) return data_bytes >= 1 && data_bytes <= staying.size;
  }
  return data_bytes >= 1 && code + data_bytes - 1 <= LAST_REGISTER;
}

}  // namespace

TrafficPlausibility JudgeTrf7970aTraffic(
    const std::vector<Frame>& frames, const std::vector<AnalyzerResults::Operation>& operations) {
  TrafficPlausibility judged;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const U64 first = operations[i].first_frame;
    if (first >= frames.size() || (frames[first].flags & ERROR_FLAG) != 0) continue;
    // The operation runs to the next one or to its transaction's last word.
    U64 end = first;
    while (end + 1 < frames.size() && (frames[end].flags & TRANSACTION_END_FLAG) == 0 &&
           (i + 1 >= operations.size() || end + 1 < operations[i + 1].first_frame)) {
      ++end;
    }
    const U64 frame_count = end - first + 1;
    // Zeros alone are what an idle data line reads: no evidence either way.
    bool all_zero = true;
    for (U64 k = first; k <= end; ++k) all_zero = all_zero && frames[k].first_data == 0;
    if (all_zero) continue;
    ++judged.operations;
    if (Plausible(static_cast<U8>(frames[first].first_data), frame_count)) ++judged.known;
  }
  return judged;
}
