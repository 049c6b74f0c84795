// ISO/IEC 7816-4 as tables: the command APDU's instructions by INS, SELECT's selection by P1,
// and the status words with their meanings (an exact SW1 SW2, or SW1 with any SW2; '%' in a
// meaning stands for SW2 as a count).
#pragma once

#include <cstddef>
#include <cstdint>

namespace KorvelRadio::Apdu {

// clang-format off
/* Instructions (INS) */
inline constexpr std::uint8_t ERASE_BINARY = 0x0E;
inline constexpr std::uint8_t VERIFY = 0x20;
inline constexpr std::uint8_t MANAGE_CHANNEL = 0x70;
inline constexpr std::uint8_t EXTERNAL_AUTHENTICATE = 0x82;
inline constexpr std::uint8_t GET_CHALLENGE = 0x84;
inline constexpr std::uint8_t INTERNAL_AUTHENTICATE = 0x88;
inline constexpr std::uint8_t SELECT = 0xA4;
inline constexpr std::uint8_t READ_BINARY = 0xB0;
inline constexpr std::uint8_t READ_RECORD = 0xB2;
inline constexpr std::uint8_t GET_RESPONSE = 0xC0;
inline constexpr std::uint8_t ENVELOPE = 0xC2;
inline constexpr std::uint8_t GET_DATA = 0xCA;
inline constexpr std::uint8_t UPDATE_BINARY = 0xD6;
inline constexpr std::uint8_t PUT_DATA = 0xDA;
inline constexpr std::uint8_t UPDATE_RECORD = 0xDC;
inline constexpr std::uint8_t APPEND_RECORD = 0xE2;

struct InstructionRow {
  std::uint8_t ins;
  const char* name;
};
inline constexpr InstructionRow INSTRUCTIONS[] = {
    // ins  name
    {ERASE_BINARY,          "ERASE BINARY"},
    {VERIFY,                "VERIFY"},
    {MANAGE_CHANNEL,        "MANAGE CHANNEL"},
    {EXTERNAL_AUTHENTICATE, "EXTERNAL AUTHENTICATE"},
    {GET_CHALLENGE,         "GET CHALLENGE"},
    {INTERNAL_AUTHENTICATE, "INTERNAL AUTHENTICATE"},
    {SELECT,                "SELECT"},
    {READ_BINARY,           "READ BINARY"},
    {READ_RECORD,           "READ RECORD"},
    {GET_RESPONSE,          "GET RESPONSE"},
    {ENVELOPE,              "ENVELOPE"},
    {GET_DATA,              "GET DATA"},
    {UPDATE_BINARY,         "UPDATE BINARY"},
    {PUT_DATA,              "PUT DATA"},
    {UPDATE_RECORD,         "UPDATE RECORD"},
    {APPEND_RECORD,         "APPEND RECORD"},
};

/* SELECT, P1 */
struct SelectionRow {
  std::uint8_t p1;
  const char* selection;
};
inline constexpr SelectionRow SELECTIONS[] = {
    // p1   selection
    {0x00, "by file id"},
    {0x01, "DF under the current DF"},
    {0x02, "EF under the current DF"},
    {0x03, "parent DF"},
    {0x04, "by name"},
    {0x08, "by path from the MF"},
    {0x09, "by path from the current DF"},
};
inline constexpr std::uint8_t SELECT_BY_NAME = 0x04;

/* READ/UPDATE BINARY, P1 */
inline constexpr std::uint8_t P1_SHORT_EF = 0x80;    // P1 bits 5..1 a short EF id, P2 the offset
inline constexpr std::uint8_t SHORT_EF_ID = 0x1F;

/* Status words */
struct StatusRow {
  std::uint8_t sw1;
  std::uint8_t sw2;
  bool any_sw2;        // SW2 is a count or a qualifier, not part of the code
  const char* meaning;
};
inline constexpr StatusRow STATUS_WORDS[] = {
    // sw1  sw2   any    meaning
    {0x61, 0x00, true,  "% response bytes still available (GET RESPONSE)"},
    {0x62, 0x81, false, "warning: part of returned data may be corrupted"},
    {0x62, 0x82, false, "warning: end of file reached before Le bytes"},
    {0x62, 0x83, false, "warning: selected file deactivated"},
    {0x62, 0x00, true,  "warning: state of non-volatile memory unchanged"},
    {0x63, 0x00, true,  "warning: state of non-volatile memory changed (verification failed)"},
    {0x64, 0x00, true,  "execution error: memory unchanged"},
    {0x65, 0x81, false, "execution error: memory failure"},
    {0x65, 0x00, true,  "execution error: memory changed"},
    {0x67, 0x00, false, "wrong length"},
    {0x68, 0x81, false, "logical channel not supported"},
    {0x68, 0x82, false, "secure messaging not supported"},
    {0x68, 0x00, true,  "functions in CLA not supported"},
    {0x69, 0x81, false, "command incompatible with file structure"},
    {0x69, 0x82, false, "security status not satisfied"},
    {0x69, 0x83, false, "authentication method blocked"},
    {0x69, 0x84, false, "reference data not usable"},
    {0x69, 0x85, false, "conditions of use not satisfied"},
    {0x69, 0x86, false, "command not allowed (no current EF)"},
    {0x69, 0x00, true,  "command not allowed"},
    {0x6A, 0x80, false, "incorrect parameters in the data field"},
    {0x6A, 0x81, false, "function not supported"},
    {0x6A, 0x82, false, "file or application not found"},
    {0x6A, 0x83, false, "record not found"},
    {0x6A, 0x84, false, "not enough memory space in the file"},
    {0x6A, 0x86, false, "incorrect parameters P1-P2"},
    {0x6A, 0x87, false, "Nc inconsistent with P1-P2"},
    {0x6A, 0x88, false, "referenced data not found"},
    {0x6A, 0x00, true,  "wrong parameters P1-P2"},
    {0x6B, 0x00, false, "wrong parameters P1-P2"},
    {0x6C, 0x00, true,  "wrong Le field, % bytes available"},
    {0x6D, 0x00, false, "instruction not supported"},
    {0x6E, 0x00, false, "class not supported"},
    {0x6F, 0x00, false, "no precise diagnosis"},
    {0x90, 0x00, false, "ok"},
};
// clang-format on

consteval bool InstructionsInOrder() {
  for (std::size_t i = 1; i < std::size(INSTRUCTIONS); ++i) {
    if (INSTRUCTIONS[i - 1].ins >= INSTRUCTIONS[i].ins) return false;
  }
  return true;
}
static_assert(InstructionsInOrder());

// Within one SW1 the exact codes come before the row that takes any SW2.
consteval bool StatusWordsInOrder() {
  for (std::size_t i = 1; i < std::size(STATUS_WORDS); ++i) {
    const StatusRow& a = STATUS_WORDS[i - 1];
    const StatusRow& b = STATUS_WORDS[i];
    if (a.sw1 > b.sw1 || (a.sw1 == b.sw1 && a.any_sw2)) return false;
  }
  return true;
}
static_assert(StatusWordsInOrder());

}  // namespace KorvelRadio::Apdu
