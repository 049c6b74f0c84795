// ISO/IEC 15693-3 as tables: request flags (two readings of bits 5 to 8), the commands 0x01 to
// 0x2C and the extended ones 0x30 to 0x3C, custom commands by manufacturer, response flags,
// error codes, IC manufacturer codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KorvelRadio::Iso15693 {

/* Request flags: bits 1-4 always mean the same; bits 5-8 depend on the inventory flag */
inline constexpr std::uint8_t FLAG_TWO_SUBCARRIERS = 0x01;
inline constexpr std::uint8_t FLAG_HIGH_RATE = 0x02;
inline constexpr std::uint8_t FLAG_INVENTORY = 0x04;
inline constexpr std::uint8_t FLAG_SELECT_OR_AFI = 0x10;
inline constexpr std::uint8_t FLAG_ADDRESS_OR_ONE_SLOT = 0x20;
inline constexpr std::uint8_t FLAG_OPTION = 0x40;

struct RequestFlagRow {
  std::uint8_t mask;
  const char* set;  // without the inventory flag (and bits 1-4 always)
  const char* clear;
  const char* inventory_set;  // with the inventory flag
  const char* inventory_clear;
};

// clang-format off
inline constexpr RequestFlagRow REQUEST_FLAGS[] = {
    // mask  set                   clear              inventory set      inventory clear
    {0x01, "two subcarriers",    "one subcarrier",  "two subcarriers", "one subcarrier"},
    {0x02, "high data rate",     "low data rate",   "high data rate",  "low data rate"},
    {0x04, "inventory",          nullptr,           "inventory",       nullptr},
    {0x08, "protocol extension", nullptr,           "protocol extension", nullptr},
    {0x10, "select",             nullptr,           "AFI",             nullptr},
    {0x20, "addressed",          nullptr,           "1 slot",          "16 slots"},
    {0x40, "option",             nullptr,           "option",          nullptr},
    {0x80, "RFU",                nullptr,           "RFU",             nullptr},
};

// What follows the command code (and the UID, when addressed).
// The EXTENDED_ kinds number blocks with two bytes (LSB first); EXTENDED_INFO_REQUEST is the
// parameter byte that comes before the UID of an extended get system information.
enum class Parameters : std::uint8_t {
  NONE, INVENTORY, BLOCK, BLOCK_DATA, BLOCKS, BLOCKS_DATA, AFI, DSFID,
  EXTENDED_BLOCK, EXTENDED_BLOCK_DATA, EXTENDED_BLOCKS, EXTENDED_BLOCKS_DATA,
  EXTENDED_INFO_REQUEST,
};
// What the answer holds after its flags.
enum class Answer : std::uint8_t {
  FLAGS, NONE, INVENTORY, SINGLE_BLOCK, MULTIPLE_BLOCKS, SYSTEM_INFO, SECURITY_STATUS,
  EXTENDED_SYSTEM_INFO,
};

struct CommandRow {
  std::uint8_t code;
  const char* name;
  Parameters parameters;
  Answer answer;
};

inline constexpr CommandRow COMMANDS[] = {
    // code  name                                  parameters              answer
    {0x01, "Inventory",                          Parameters::INVENTORY,  Answer::INVENTORY},
    {0x02, "Stay quiet",                         Parameters::NONE,       Answer::NONE},
    {0x03, "RFU command 03",                     Parameters::NONE,       Answer::FLAGS},
    {0x04, "RFU command 04",                     Parameters::NONE,       Answer::FLAGS},
    {0x05, "RFU command 05",                     Parameters::NONE,       Answer::FLAGS},
    {0x06, "RFU command 06",                     Parameters::NONE,       Answer::FLAGS},
    {0x07, "RFU command 07",                     Parameters::NONE,       Answer::FLAGS},
    {0x08, "RFU command 08",                     Parameters::NONE,       Answer::FLAGS},
    {0x09, "RFU command 09",                     Parameters::NONE,       Answer::FLAGS},
    {0x0A, "RFU command 0A",                     Parameters::NONE,       Answer::FLAGS},
    {0x0B, "RFU command 0B",                     Parameters::NONE,       Answer::FLAGS},
    {0x0C, "RFU command 0C",                     Parameters::NONE,       Answer::FLAGS},
    {0x0D, "RFU command 0D",                     Parameters::NONE,       Answer::FLAGS},
    {0x0E, "RFU command 0E",                     Parameters::NONE,       Answer::FLAGS},
    {0x0F, "RFU command 0F",                     Parameters::NONE,       Answer::FLAGS},
    {0x10, "RFU command 10",                     Parameters::NONE,       Answer::FLAGS},
    {0x11, "RFU command 11",                     Parameters::NONE,       Answer::FLAGS},
    {0x12, "RFU command 12",                     Parameters::NONE,       Answer::FLAGS},
    {0x13, "RFU command 13",                     Parameters::NONE,       Answer::FLAGS},
    {0x14, "RFU command 14",                     Parameters::NONE,       Answer::FLAGS},
    {0x15, "RFU command 15",                     Parameters::NONE,       Answer::FLAGS},
    {0x16, "RFU command 16",                     Parameters::NONE,       Answer::FLAGS},
    {0x17, "RFU command 17",                     Parameters::NONE,       Answer::FLAGS},
    {0x18, "RFU command 18",                     Parameters::NONE,       Answer::FLAGS},
    {0x19, "RFU command 19",                     Parameters::NONE,       Answer::FLAGS},
    {0x1A, "RFU command 1A",                     Parameters::NONE,       Answer::FLAGS},
    {0x1B, "RFU command 1B",                     Parameters::NONE,       Answer::FLAGS},
    {0x1C, "RFU command 1C",                     Parameters::NONE,       Answer::FLAGS},
    {0x1D, "RFU command 1D",                     Parameters::NONE,       Answer::FLAGS},
    {0x1E, "RFU command 1E",                     Parameters::NONE,       Answer::FLAGS},
    {0x1F, "RFU command 1F",                     Parameters::NONE,       Answer::FLAGS},
    {0x20, "Read single block",                  Parameters::BLOCK,      Answer::SINGLE_BLOCK},
    {0x21, "Write single block",                 Parameters::BLOCK_DATA, Answer::FLAGS},
    {0x22, "Lock block",                         Parameters::BLOCK,      Answer::FLAGS},
    {0x23, "Read multiple blocks",               Parameters::BLOCKS,     Answer::MULTIPLE_BLOCKS},
    {0x24, "Write multiple blocks",              Parameters::BLOCKS_DATA, Answer::FLAGS},
    {0x25, "Select",                             Parameters::NONE,       Answer::FLAGS},
    {0x26, "Reset to ready",                     Parameters::NONE,       Answer::FLAGS},
    {0x27, "Write AFI",                          Parameters::AFI,        Answer::FLAGS},
    {0x28, "Lock AFI",                           Parameters::NONE,       Answer::FLAGS},
    {0x29, "Write DSFID",                        Parameters::DSFID,      Answer::FLAGS},
    {0x2A, "Lock DSFID",                         Parameters::NONE,       Answer::FLAGS},
    {0x2B, "Get system information",             Parameters::NONE,       Answer::SYSTEM_INFO},
    {0x2C, "Get multiple block security status", Parameters::BLOCKS,     Answer::SECURITY_STATUS},
};

// ISO/IEC 15693-3:2019 (and the NFC Forum Type 5 tag): commands for memories past 256 blocks,
// and the security commands. Their parameters past the UID are shown as bytes.
inline constexpr CommandRow EXTENDED_COMMANDS[] = {
    // code  name
    //       parameters, answer
    {0x30, "Extended read single block",
           Parameters::EXTENDED_BLOCK, Answer::SINGLE_BLOCK},
    {0x31, "Extended write single block",
           Parameters::EXTENDED_BLOCK_DATA, Answer::FLAGS},
    {0x32, "Extended lock single block",
           Parameters::EXTENDED_BLOCK, Answer::FLAGS},
    {0x33, "Extended read multiple blocks",
           Parameters::EXTENDED_BLOCKS, Answer::MULTIPLE_BLOCKS},
    {0x34, "Extended write multiple blocks",
           Parameters::EXTENDED_BLOCKS_DATA, Answer::FLAGS},
    {0x35, "Authenticate",
           Parameters::NONE, Answer::FLAGS},
    {0x36, "Key update",
           Parameters::NONE, Answer::FLAGS},
    {0x37, "AuthComm crypto format indicator",
           Parameters::NONE, Answer::FLAGS},
    {0x38, "SecureComm crypto format indicator",
           Parameters::NONE, Answer::FLAGS},
    {0x39, "Challenge",
           Parameters::NONE, Answer::NONE},
    {0x3A, "Read buffer",
           Parameters::NONE, Answer::FLAGS},
    {0x3B, "Extended get system information",
           Parameters::EXTENDED_INFO_REQUEST, Answer::EXTENDED_SYSTEM_INFO},
    {0x3C, "Extended get multiple block security status",
           Parameters::EXTENDED_BLOCKS, Answer::SECURITY_STATUS},
};
inline constexpr std::uint8_t EXTENDED_FIRST = 0x30;

// Custom commands (A0 to DF) carry the IC manufacturer code after the command code.
inline constexpr std::uint8_t CUSTOM_FIRST = 0xA0;
inline constexpr std::uint8_t CUSTOM_LAST = 0xDF;
inline constexpr std::uint8_t PROPRIETARY_FIRST = 0xE0;

struct CustomCommandRow {
  std::uint8_t manufacturer;
  std::uint8_t code;
  const char* name;
};
inline constexpr CustomCommandRow CUSTOM_COMMANDS[] = {
    // manufacturer  code  name
    {0x07, 0xA2, "Write two blocks"},
    {0x07, 0xA3, "Lock two blocks"},
    {0x07, 0xA4, "Kill"},
    {0x07, 0xA5, "Write single block with password"},
};

struct ManufacturerRow {
  std::uint8_t code;
  const char* name;
};
inline constexpr ManufacturerRow MANUFACTURERS[] = {
    // code  name
    {0x02, "STMicroelectronics"},
    {0x04, "NXP"},
    {0x05, "Infineon"},
    {0x07, "Texas Instruments"},
    {0x08, "Fujitsu"},
    {0x16, "EM Microelectronic"},
    {0x17, "KSW Microtec"},
};

/* Response flags */
inline constexpr std::uint8_t RESPONSE_ERROR = 0x01;
inline constexpr std::uint8_t RESPONSE_EXTENSION = 0x08;

struct ErrorCodeRow {
  std::uint8_t code;
  const char* name;
};
inline constexpr ErrorCodeRow ERROR_CODES[] = {
    // code  name
    {0x01, "command not supported"},
    {0x02, "command not recognized"},
    {0x03, "option not supported"},
    {0x0F, "unknown error"},
    {0x10, "block not available"},
    {0x11, "block already locked"},
    {0x12, "block locked, its content cannot be changed"},
    {0x13, "block programming failed"},
    {0x14, "block lock failed"},
};
inline constexpr std::uint8_t CUSTOM_ERROR_FIRST = 0xA0;
inline constexpr std::uint8_t CUSTOM_ERROR_LAST = 0xDF;

/* Get system information: info flags */
// In this order the fields follow the UID; the memory size takes two bytes, the others one.
struct InfoFlagRow {
  std::uint8_t mask;
  const char* name;
  const char* field;
  std::uint8_t size;
};
inline constexpr InfoFlagRow INFO_FLAGS[] = {
    // mask  name           field            size
    {0x01, "DSFID",        "dsfid",         1},
    {0x02, "AFI",          "afi",           1},
    {0x04, "memory size",  "memory_size",   2},
    {0x08, "IC reference", "ic_reference",  1},
};
/* Extended get system information: info flags of the answer */
// In this order the fields follow the UID: the memory size takes three bytes (block count less
// one, two bytes LSB first; block size less one), the command list four. Bit 8 says more info
// flag bytes follow.
inline constexpr InfoFlagRow EXTENDED_INFO_FLAGS[] = {
    // mask  name           field            size
    {0x01, "DSFID",        "dsfid",         1},
    {0x02, "AFI",          "afi",           1},
    {0x04, "memory size",  "memory_size",   3},
    {0x08, "IC reference", "ic_reference",  1},
    {0x20, "command list", "command_list",  4},
    {0x40, "CSI",          "csi",           1},
};
inline constexpr std::uint8_t EXTENDED_INFO_MORE_FLAGS = 0x80;
// clang-format on

inline constexpr std::size_t UID_SIZE = 8;
// The UID's second byte from the top (sent seventh) names its IC manufacturer.
inline constexpr std::size_t UID_MANUFACTURER_INDEX = 6;

template <typename Row, std::size_t N>
consteval bool InCodeOrder(const Row (&rows)[N]) {
  for (std::size_t i = 1; i < N; ++i) {
    if (rows[i - 1].code >= rows[i].code) return false;
  }
  return true;
}
consteval bool FlagsInOrder() {
  for (std::size_t i = 0; i < std::size(REQUEST_FLAGS); ++i) {
    if (REQUEST_FLAGS[i].mask != (1u << i)) return false;
  }
  return true;
}
consteval bool CommandsComplete() {
  for (std::size_t i = 0; i < std::size(COMMANDS); ++i) {
    if (COMMANDS[i].code != i + 1) return false;
  }
  return std::size(COMMANDS) == 0x2C;
}
static_assert(FlagsInOrder());
static_assert(CommandsComplete(), "one row for every command 0x01 to 0x2C");
consteval bool ExtendedCommandsComplete() {
  for (std::size_t i = 0; i < std::size(EXTENDED_COMMANDS); ++i) {
    if (EXTENDED_COMMANDS[i].code != EXTENDED_FIRST + i) return false;
  }
  return std::size(EXTENDED_COMMANDS) == 0x0D;
}
static_assert(ExtendedCommandsComplete(), "one row for every command 0x30 to 0x3C");
static_assert(InCodeOrder(MANUFACTURERS));
static_assert(InCodeOrder(ERROR_CODES));
static_assert(InCodeOrder(CUSTOM_COMMANDS));

}  // namespace KorvelRadio::Iso15693
