// The TRF7970A facts that only the radio model walks: the bits of the registers it follows and the
// protocols register 0x01 selects, each as the data sheet lists them. The register addresses and
// direct commands come from the chip's own tables (trf7970a/register_map.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "radio/radio_frame.h"
#include "trf7970a/register_map.h"

namespace KorvelRadio::Chip {

// The register addresses and direct command codes are the chip's tables' (trf7970a/).
using namespace ::Trf7970a;

/* Chip Status Control (0x00) bits */
inline constexpr std::uint8_t STATUS_RF_ON = 0x20;
inline constexpr std::uint8_t STATUS_HALF_POWER = 0x10;

/* ISO Control (0x01) bits */
inline constexpr std::uint8_t ISO_RX_CRC_NOT_PRESENT = 0x80;
inline constexpr std::uint8_t ISO_NFC_CE_MODE = 0x20;
inline constexpr std::uint8_t ISO_NFC_INITIATOR = 0x10;
inline constexpr std::uint8_t ISO_CARD_EMULATION = 0x04;
inline constexpr std::uint8_t ISO_RFID_CODE = 0x1F;
inline constexpr std::uint8_t ISO_NFC_RATE = 0x03;
// Bits 6..0 choose protocol, rate and role; bit 7 only whether received frames hold their CRC.
inline constexpr std::uint8_t ISO_MODE_BITS = 0x7F;

/* Special Function 1 (0x10) bits */
inline constexpr std::uint8_t SPECIAL_4_BIT_RX = 0x04;

/* IRQ Status (0x0C) bits; bits 4..0 mean other things in NFC and card-emulation modes */
inline constexpr std::uint8_t IRQ_TX = 0x80;
inline constexpr std::uint8_t IRQ_SRX = 0x40;
inline constexpr std::uint8_t IRQ_FIFO = 0x20;
inline constexpr std::uint8_t IRQ_CRC = 0x10;          // NFC / CE: protocol error
inline constexpr std::uint8_t IRQ_PARITY = 0x08;       // NFC / CE: SDD finished
inline constexpr std::uint8_t IRQ_FRAMING = 0x04;      // NFC / CE: RF field change
inline constexpr std::uint8_t IRQ_COLLISION = 0x02;    // NFC / CE: collision avoidance finished
inline constexpr std::uint8_t IRQ_NO_RESPONSE = 0x01;  // NFC / CE: collision avoidance failed

/* FIFO Status (0x1C) */
inline constexpr std::uint8_t FIFO_OVERFLOW = 0x80;
inline constexpr std::uint8_t FIFO_COUNT = 0x7F;

/* TX length (0x1D, 0x1E) */
inline constexpr std::uint8_t TX_BROKEN_BYTE = 0x01;
inline constexpr std::uint8_t TX_BROKEN_BITS_SHIFT = 1;
inline constexpr std::uint8_t TX_BROKEN_BITS_MASK = 0x07;

// ISO Control bits 4..0 in RFID reader mode (bit 5 clear).
struct RfidModeRow {
  std::uint8_t code;
  Protocol protocol;
  const char* mode;
};

// clang-format off
inline constexpr RfidModeRow RFID_MODES[] = {
    // code  protocol             mode
    {0x00, Protocol::ISO15693,  "ISO15693 6.62 kbps, 1 subcarrier, 1 of 4"},
    {0x01, Protocol::ISO15693,  "ISO15693 6.62 kbps, 1 subcarrier, 1 of 256"},
    {0x02, Protocol::ISO15693,  "ISO15693 26.48 kbps, 1 subcarrier, 1 of 4"},
    {0x03, Protocol::ISO15693,  "ISO15693 26.48 kbps, 1 subcarrier, 1 of 256"},
    {0x04, Protocol::ISO15693,  "ISO15693 6.67 kbps, 2 subcarriers, 1 of 4"},
    {0x05, Protocol::ISO15693,  "ISO15693 6.67 kbps, 2 subcarriers, 1 of 256"},
    {0x06, Protocol::ISO15693,  "ISO15693 26.69 kbps, 2 subcarriers, 1 of 4"},
    {0x07, Protocol::ISO15693,  "ISO15693 26.69 kbps, 2 subcarriers, 1 of 256"},
    {0x08, Protocol::ISO14443A, "ISO14443A, RX 106 kbps"},
    {0x09, Protocol::ISO14443A, "ISO14443A, RX 212 kbps"},
    {0x0A, Protocol::ISO14443A, "ISO14443A, RX 424 kbps"},
    {0x0B, Protocol::ISO14443A, "ISO14443A, RX 848 kbps"},
    {0x0C, Protocol::ISO14443B, "ISO14443B, RX 106 kbps"},
    {0x0D, Protocol::ISO14443B, "ISO14443B, RX 212 kbps"},
    {0x0E, Protocol::ISO14443B, "ISO14443B, RX 424 kbps"},
    {0x0F, Protocol::ISO14443B, "ISO14443B, RX 848 kbps"},
    {0x1A, Protocol::FELICA,    "FeliCa 212 kbps"},
    {0x1B, Protocol::FELICA,    "FeliCa 424 kbps"},
};

// ISO Control bits 1..0 in NFC peer-to-peer mode (bit 5 set, bit 2 clear): the bit rate, and
// with it the technology (NFC-A at 106 kbps, NFC-F above).
struct NfcModeRow {
  std::uint8_t code;
  Protocol protocol;
  const char* mode;
};
inline constexpr NfcModeRow NFC_MODES[] = {
    // code  protocol             mode
    {0x00, Protocol::UNKNOWN,   "NFC, no bit rate"},
    {0x01, Protocol::ISO14443A, "NFC 106 kbps (NFC-A)"},
    {0x02, Protocol::FELICA,    "NFC 212 kbps (NFC-F)"},
    {0x03, Protocol::FELICA,    "NFC 424 kbps (NFC-F)"},
};

// ISO Control bits 1..0 in card-emulation mode (bits 5 and 2 set).
inline constexpr NfcModeRow CARD_EMULATION_MODES[] = {
    // code  protocol             mode
    {0x00, Protocol::ISO14443A, "card emulation ISO14443A"},
    {0x01, Protocol::ISO14443B, "card emulation ISO14443B"},
    {0x02, Protocol::UNKNOWN,   "card emulation, undefined type 2"},
    {0x03, Protocol::UNKNOWN,   "card emulation, undefined type 3"},
};
// clang-format on

template <typename Row, std::size_t N>
consteval bool CodesAscending(const Row (&rows)[N]) {
  for (std::size_t i = 1; i < N; ++i) {
    if (rows[i - 1].code >= rows[i].code) return false;
  }
  return true;
}
static_assert(CodesAscending(RFID_MODES));
static_assert(CodesAscending(NFC_MODES) && std::size(NFC_MODES) == 4);
static_assert(CodesAscending(CARD_EMULATION_MODES) && std::size(CARD_EMULATION_MODES) == 4);

}  // namespace KorvelRadio::Chip
