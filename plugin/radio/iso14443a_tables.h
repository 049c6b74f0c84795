// ISO/IEC 14443-A (and the NFC Forum Type 2 tag on it) as tables: the reader's commands by their
// first byte, cascade levels, SAK bits, ATQA UID sizes, frame sizes for FSDI/FSCI.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KorvelRadio::Iso14443A {

enum class Command : std::uint8_t {
  REQA,
  WUPA,
  ANTICOLLISION_OR_SELECT,
  HLTA,
  RATS,
  PPS,
  T2T_READ,
  T2T_WRITE,
  T2T_COMPATIBILITY_WRITE,
  T2T_SECTOR_SELECT,
  I_BLOCK,
  R_BLOCK,
  S_BLOCK,
  UNKNOWN,
};

struct CommandRow {
  std::uint8_t code;
  std::uint8_t mask;    // bits of the first byte that name the command
  std::uint8_t length;  // payload bytes without CRC, 0 for any
  Command command;
  const char* name;
};

// clang-format off
// In order of the first byte; a byte may start two commands of different lengths (A2 is a
// Type 2 WRITE with six bytes, an R(ACK) block alone).
inline constexpr CommandRow COMMANDS[] = {
    // code  mask  length  command                              name
    {0x02, 0xE2, 0, Command::I_BLOCK,                 "I-block"},
    {0x26, 0xFF, 1, Command::REQA,                    "REQA"},
    {0x30, 0xFF, 2, Command::T2T_READ,                "READ"},
    {0x50, 0xFF, 2, Command::HLTA,                    "HLTA"},
    {0x52, 0xFF, 1, Command::WUPA,                    "WUPA"},
    {0x93, 0xFF, 0, Command::ANTICOLLISION_OR_SELECT, "CL1"},
    {0x95, 0xFF, 0, Command::ANTICOLLISION_OR_SELECT, "CL2"},
    {0x97, 0xFF, 0, Command::ANTICOLLISION_OR_SELECT, "CL3"},
    {0xA0, 0xFF, 2, Command::T2T_COMPATIBILITY_WRITE, "COMPATIBILITY WRITE"},
    {0xA2, 0xFF, 6, Command::T2T_WRITE,               "WRITE"},
    {0xA2, 0xE6, 0, Command::R_BLOCK,                 "R-block"},
    {0xC2, 0xFF, 2, Command::T2T_SECTOR_SELECT,       "SECTOR SELECT"},
    {0xC2, 0xC7, 0, Command::S_BLOCK,                 "S-block"},
    {0xD0, 0xF0, 3, Command::PPS,                     "PPS"},
    {0xE0, 0xFF, 2, Command::RATS,                    "RATS"},
};

/* Anticollision and select */
inline constexpr std::uint8_t NVB_SELECT = 0x70;     // all 40 bits of the UID part known
inline constexpr std::uint8_t NVB_NONE_KNOWN = 0x20; // SEL and NVB only
// NVB bits 7..4 count the frame's whole bytes with SEL and NVB, bits 3..0 the bits after them.
inline constexpr unsigned NVB_HEADER_BYTES = 2;
inline constexpr std::uint8_t NVB_BITS_MASK = 0x0F;
inline constexpr std::uint8_t CASCADE_TAG = 0x88;
inline constexpr std::uint8_t SEL_CL1 = 0x93;        // 95 and 97 for levels 2 and 3
inline constexpr std::uint8_t SAK_UID_NOT_COMPLETE = 0x04;
inline constexpr std::size_t UID_PART_SIZE = 5;      // four bytes and the BCC

struct SakBitRow {
  std::uint8_t mask;
  const char* meaning;
};
inline constexpr SakBitRow SAK_BITS[] = {
    // mask  meaning
    {0x04, "UID not complete"},
    {0x20, "ISO14443-4"},
    {0x40, "NFC-DEP"},
};
// With bits 6 and 5 clear (and a complete UID) the tag is a Type 2 tag.
inline constexpr std::uint8_t SAK_LAYER_BITS = 0x60;

/* ATQA, first byte */
inline constexpr std::uint8_t ATQA_UID_SIZE_SHIFT = 6;
inline constexpr std::uint8_t ATQA_BIT_FRAME_MASK = 0x1F;
inline constexpr const char* ATQA_UID_SIZES[] = {"single", "double", "triple", "RFU"};

/* RATS and ATS */
inline constexpr unsigned FRAME_SIZES[] = {16, 24, 32, 40, 48, 64, 96, 128, 256};
inline constexpr std::uint8_t T0_TA = 0x10;
inline constexpr std::uint8_t T0_TB = 0x20;
inline constexpr std::uint8_t T0_TC = 0x40;

/* Type 2 tag 4-bit replies */
inline constexpr std::uint8_t ACK = 0x0A;
inline constexpr std::size_t T2T_READ_SIZE = 16;

/* ISO-DEP blocks (PCB) */
inline constexpr std::uint8_t PCB_BLOCK_NUMBER = 0x01;
inline constexpr std::uint8_t PCB_NAD = 0x04;       // I-block: a NAD byte follows (after CID)
inline constexpr std::uint8_t PCB_CID = 0x08;
inline constexpr std::uint8_t PCB_CHAINING = 0x10;  // I-block: more blocks of the chain follow
inline constexpr std::uint8_t PCB_R_NAK = 0x10;
inline constexpr std::uint8_t PCB_S_WTX = 0x30;
// clang-format on

consteval bool CommandsInOrder() {
  for (std::size_t i = 1; i < std::size(COMMANDS); ++i) {
    if (COMMANDS[i - 1].code > COMMANDS[i].code) return false;
  }
  return true;
}
static_assert(CommandsInOrder());
static_assert(std::size(FRAME_SIZES) == 9);

}  // namespace KorvelRadio::Iso14443A
