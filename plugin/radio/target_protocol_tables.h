// The TRF7970A's NFC and card-emulation facts the radio model needs beyond the register tables:
// the NFC Target Protocol register (0x19), what the chip found the first received command to be
// when it listens with mode detection; auto-SDD in 0x18; IRQ bits 3 and 2 in these modes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "radio/radio_frame.h"
#include "trf7970a/register_map.h"

namespace KorvelRadio::TargetProtocol {

// clang-format off
/* NFC Target Protocol (0x19) bits */
inline constexpr std::uint8_t BIT_RATE = 0x03;       // of the first command: 01, 10, 11
inline constexpr std::uint8_t ISO14443B = 0x04;      // the first command was ISO14443B
inline constexpr std::uint8_t SENS_REQ = 0x08;       // SENS_REQ/ALL_REQ: passive 106, 14443A
inline constexpr std::uint8_t FELICA = 0x10;         // FeliCa coding (clear: ISO14443A)
inline constexpr std::uint8_t FIELD_ABOVE_COLLISION_LEVEL = 0x40;
inline constexpr std::uint8_t FIELD_ABOVE_WAKE_UP_LEVEL = 0x80;

/* NFC Target Detection Level (0x18) */
inline constexpr std::uint8_t TARGET_DETECTION_LEVEL = Trf7970a::NFC_TARGET_DETECTION_LEVEL;
inline constexpr std::uint8_t SDD_ENABLE = 0x20;     // the chip answers 14443A anticollision
inline constexpr std::uint8_t NFCID1_SIZE_SHIFT = 6;  // bits 7..6: the NFCID1's size
// NFCID1 size code to bytes (code 11 is not defined: 0).
inline constexpr std::uint8_t NFCID1_SIZES[4] = {4, 7, 10, 0};

/* NFCID1 (0x17): the UID auto-SDD answers with, written in one run of up to 10 bytes */
inline constexpr std::uint8_t NFCID1 = 0x17;

/* ISO Control (0x01) in NFC and card-emulation modes */
inline constexpr std::uint8_t ISO_CONTROL_ACTIVE = 0x08;  // active (own field) rather than passive

/* IRQ Status (0x0C) bits in NFC and card-emulation modes */
inline constexpr std::uint8_t IRQ_SDD_DONE = 0x08;   // auto-SDD finished (passive 106)
inline constexpr std::uint8_t IRQ_RF_FIELD = 0x04;   // the reader's field appeared or went

struct BitRateRow {
  std::uint8_t code;
  const char* rate;
};
inline constexpr BitRateRow BIT_RATES[] = {
    // code  rate
    {0x00, nullptr},
    {0x01, "106 kbps"},
    {0x02, "212 kbps"},
    {0x03, "424 kbps"},
};
// clang-format on
static_assert(std::size(BIT_RATES) == 4);

struct Detected {
  Protocol protocol = Protocol::UNKNOWN;
  const char* technology = "";  // "NFC-A", "NFC-B", "NFC-F"
  const char* rate = nullptr;
};

// FeliCa coding names NFC-F, the 14443B bit NFC-B; otherwise a rate means ISO14443A coding. No
// rate: nothing was detected.
constexpr Detected Decode(std::uint8_t value) {
  const char* rate = BIT_RATES[value & BIT_RATE].rate;
  if (rate == nullptr) return {};
  if ((value & FELICA) != 0) return {Protocol::FELICA, "NFC-F", rate};
  if ((value & ISO14443B) != 0) return {Protocol::ISO14443B, "NFC-B", rate};
  return {Protocol::ISO14443A, "NFC-A", rate};
}
static_assert(Decode(0xC9).protocol == Protocol::ISO14443A);
static_assert(Decode(0xC5).protocol == Protocol::ISO14443B);
static_assert(Decode(0xD2).protocol == Protocol::FELICA);
static_assert(Decode(0xD3).protocol == Protocol::FELICA);
static_assert(Decode(0xC0).protocol == Protocol::UNKNOWN);

}  // namespace KorvelRadio::TargetProtocol
