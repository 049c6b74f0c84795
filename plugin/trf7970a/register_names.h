// Names of the TRF7970A's registers, by 5-bit register address, in the chip's own spelling.
#pragma once

#include <array>
#include <string_view>

#include "trf7970a/register_map.h"

// Holds the register names as address and text rows, proves them complete and in order while
// compiling, and copies them into REGISTER_NAMES, which the transaction decoder indexes directly
// by register address. RegisterTitle puts a few overriding titles in front of those names, so that
// a title identifies one register. The checks at the end tie the address constants of
// register_map.h to the rows' texts. All of it is constant data, so a mismatch stops the build
// instead of showing up in decoded text.
struct RegisterNameRow {
  U32 address;
  const char* name;
};

inline constexpr RegisterNameRow REGISTER_NAME_ROWS[] = {
    // address  name
    {0x00, "Chip Status Control"},
    {0x01, "ISO Control"},
    {0x02, "ISO14443B TX options"},
    {0x03, "ISO14443A high bit rate options"},
    {0x04, "TX timer setting, H-byte"},
    {0x05, "TX timer setting, L-byte"},
    {0x06, "TX pulse-length control"},
    {0x07, "RX no response wait"},
    {0x08, "RX wait time"},
    {0x09, "Modulator and SYS_CLK control"},
    {0x0A, "RX Special Setting"},
    {0x0B, "Regulator and I/O control"},
    {0x0C, "IRQ status"},
    {0x0D, "Collision position and interrupt mask register"},
    {0x0E, "Collision position"},
    {0x0F, "RSSI levels and oscillator status"},
    {0x10, "Special Function Register, Preset 0x00"},
    {0x11, "Special Function Register, Preset 0x00"},
    {0x12, "RAM_12"},
    {0x13, "RAM_13"},
    {0x14, "Adjustable FIFO IRQ Levels Register"},
    {0x15, "RESERVED"},
    {0x16, "NFC Low Field Detection Level"},
    {0x17, "NFCID1 Number (up to 10 bytes wide)"},
    {0x18, "NFC Target Detection Level"},
    {0x19, "NFC Target Protocol"},
    {0x1A, "Test Register_1A. Preset 0x00"},
    {0x1B, "Test Register_1B. Preset 0x00"},
    {0x1C, "FIFO status"},
    {0x1D, "TX length byte1"},
    {0x1E, "TX length byte2"},
    {0x1F, "FIFO I/O register"},
};

// The order check below walks only the rows that exist, so a missing last row would pass it and
// leave a null name at 0x1F; the count rules that out.
static_assert(std::size(REGISTER_NAME_ROWS) == REGISTER_COUNT);

// Row i must carry address i, so a gap, swap or duplicate fails: a second 0x10 row at index 17
// gives 16 != 17.
consteval bool RegisterRowsInAddressOrder() {
  for (std::size_t i = 0; i < std::size(REGISTER_NAME_ROWS); ++i) {
    if (REGISTER_NAME_ROWS[i].address != i || REGISTER_NAME_ROWS[i].name == nullptr) {
      return false;
    }
  }
  return true;
}
static_assert(RegisterRowsInAddressOrder());

// Indexed by register address 0x00 to 0x1F.
inline constexpr std::array<const char*, REGISTER_COUNT> REGISTER_NAMES = [] {
  std::array<const char*, REGISTER_COUNT> names{};
  for (const RegisterNameRow& row : REGISTER_NAME_ROWS) {
    // The address serves as the index without a test here, relying on the assertions above to keep
    // it below 32.
    names[row.address] = row.name;
  }
  return names;
}();

// Registers whose names above are alike, told apart as the data sheet's register descriptions
// number them; every other register's title is its name.
struct RegisterTitleRow {
  U32 address;
  const char* title;
};

inline constexpr RegisterTitleRow REGISTER_TITLE_ROWS[] = {
    // address  title
    {0x10, "Special Function Register 1"},
    {0x11, "Special Function Register 2"},
};

// The overriding rows are searched first: 0x11 gives "Special Function Register 2", while 0x0C
// falls through to "IRQ status". An address of 0x20 or more gives null, which callers must handle.
constexpr const char* RegisterTitle(U32 address) {
  for (const RegisterTitleRow& row : REGISTER_TITLE_ROWS) {
    if (row.address == address) return row.title;
  }
  return address < REGISTER_COUNT ? REGISTER_NAMES[address] : nullptr;
}

// No two registers share a title.
consteval bool TitlesTellRegistersApart() {
  for (U32 first = 0; first < REGISTER_COUNT; ++first) {
    // Starting after first compares each pair once and no register with itself.
    for (U32 second = first + 1; second < REGISTER_COUNT; ++second) {
      // The string_view makes this compare characters; two bare pointers would compare addresses.
      if (std::string_view(RegisterTitle(first)) == RegisterTitle(second)) return false;
    }
  }
  return true;
}
static_assert(TitlesTellRegistersApart());

// Each register the code names is the row of that name.
consteval bool NamedRegister(std::uint8_t address, std::string_view name) {
  // The range test must come first, since it guards the row lookup.
  return address < REGISTER_COUNT && std::string_view(REGISTER_NAME_ROWS[address].name) == name;
}
static_assert(NamedRegister(Trf7970a::CHIP_STATUS_CONTROL, "Chip Status Control"));
static_assert(NamedRegister(Trf7970a::ISO_CONTROL, "ISO Control"));
static_assert(NamedRegister(Trf7970a::RX_NO_RESPONSE_WAIT, "RX no response wait"));
static_assert(NamedRegister(Trf7970a::RX_WAIT_TIME, "RX wait time"));
static_assert(NamedRegister(Trf7970a::MODULATOR_CONTROL, "Modulator and SYS_CLK control"));
static_assert(NamedRegister(Trf7970a::IRQ_STATUS, "IRQ status"));
// The whole text must match, so the longer name at 0x0D that begins alike is not accepted.
static_assert(NamedRegister(Trf7970a::COLLISION_POSITION, "Collision position"));
static_assert(NamedRegister(Trf7970a::RSSI_LEVELS, "RSSI levels and oscillator status"));
// Rows 0x10 and 0x11 share this text, so only the ascending order asserted in register_map.h tells
// these two constants apart.
static_assert(NamedRegister(Trf7970a::SPECIAL_FUNCTION_1,
                            "Special Function Register, Preset 0x00"));
static_assert(NamedRegister(Trf7970a::SPECIAL_FUNCTION_2,
                            "Special Function Register, Preset 0x00"));
static_assert(NamedRegister(Trf7970a::FIFO_IRQ_LEVELS, "Adjustable FIFO IRQ Levels Register"));
static_assert(NamedRegister(Trf7970a::RESERVED_REGISTER, "RESERVED"));
static_assert(NamedRegister(Trf7970a::NFCID1, "NFCID1 Number (up to 10 bytes wide)"));
static_assert(NamedRegister(Trf7970a::NFC_TARGET_DETECTION_LEVEL, "NFC Target Detection Level"));
static_assert(NamedRegister(Trf7970a::NFC_TARGET_PROTOCOL, "NFC Target Protocol"));
static_assert(NamedRegister(Trf7970a::FIFO_STATUS, "FIFO status"));
static_assert(NamedRegister(Trf7970a::TX_LENGTH_1, "TX length byte1"));
static_assert(NamedRegister(Trf7970a::TX_LENGTH_2, "TX length byte2"));
// The decoder clamps data registers to this address, which keeps its name lookup inside the array.
static_assert(NamedRegister(Trf7970a::FIFO, "FIFO I/O register"));
