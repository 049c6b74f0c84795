// The three CRC-16 variants of the air protocols, all on the polynomial x^16 + x^12 + x^5 + 1.
#include "radio/crc.h"

namespace KorvelRadio {
namespace {

// Parameters that let one bitwise loop in CrcValue serve every variant: init seeds the register
// before the first byte, and final_xor is applied once after the last.
struct CrcParameters {
  std::uint16_t init;
  std::uint16_t final_xor;
  bool reflected;        // bits enter least significant first
  bool high_byte_first;  // order of the two bytes on air
};

// clang-format off
constexpr std::uint16_t POLYNOMIAL = 0x1021;
// POLYNOMIAL with its 16 bits in reverse order, as needed when the register shifts right.
constexpr std::uint16_t POLYNOMIAL_REFLECTED = 0x8408;
constexpr CrcParameters CRC_A_PARAMETERS = {0x6363, 0x0000, true,  false};
constexpr CrcParameters CRC_B_PARAMETERS = {0xFFFF, 0xFFFF, true,  false};
constexpr CrcParameters CRC_F_PARAMETERS = {0x0000, 0x0000, false, true};
// clang-format on

constexpr std::size_t CRC_SIZE = 2;

// NONE shares the CRC_F row, so a caller that must tell them apart tests for NONE first, as
// EndsInValidCrc does.
CrcParameters ParametersOf(CrcKind kind) {
  switch (kind) {
    case CrcKind::CRC_A:
      return CRC_A_PARAMETERS;
    case CrcKind::CRC_B:
      return CRC_B_PARAMETERS;
    case CrcKind::CRC_F:
    case CrcKind::NONE:
      break;
  }
  return CRC_F_PARAMETERS;
}

}  // namespace

// Empty data skips the loop and gives init ^ final_xor: 0x6363 for CRC_A, 0 for CRC_B and CRC_F.
std::uint16_t CrcValue(CrcKind kind, std::span<const std::uint8_t> data) {
  const CrcParameters parameters = ParametersOf(kind);
  std::uint16_t crc = parameters.init;
  for (const std::uint8_t byte : data) {
    if (parameters.reflected) {
      crc ^= byte;
      for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ POLYNOMIAL_REFLECTED)
                             : static_cast<std::uint16_t>(crc >> 1);
      }
    } else {
      // Bits leave at bit 15 here, so the byte enters the upper half. For CRC_F over the single
      // byte 0x01, 0x0100 shifts to 0x8000 in seven steps and the eighth gives 0x1021, which
      // CrcBytes returns as 0x10, 0x21.
      crc ^= static_cast<std::uint16_t>(byte << 8);
      for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ POLYNOMIAL)
                                  : static_cast<std::uint16_t>(crc << 1);
      }
    }
  }
  return static_cast<std::uint16_t>(crc ^ parameters.final_xor);
}

std::array<std::uint8_t, 2> CrcBytes(CrcKind kind, std::span<const std::uint8_t> data) {
  const std::uint16_t crc = CrcValue(kind, data);
  const auto low = static_cast<std::uint8_t>(crc & 0xFF);
  const auto high = static_cast<std::uint8_t>(crc >> 8);
  if (ParametersOf(kind).high_byte_first) return {high, low};
  return {low, high};
}

bool EndsInValidCrc(CrcKind kind, std::span<const std::uint8_t> frame) {
  // The size test keeps the subtraction below from wrapping and demands at least one payload byte;
  // otherwise a bare 00 00 would pass as the CRC_B of nothing.
  if (kind == CrcKind::NONE || frame.size() <= CRC_SIZE) return false;
  const auto payload = frame.first(frame.size() - CRC_SIZE);
  const std::array<std::uint8_t, 2> expected = CrcBytes(kind, payload);
  return frame[frame.size() - 2] == expected[0] && frame[frame.size() - 1] == expected[1];
}

// An UNKNOWN protocol yields NONE, for which EndsInValidCrc returns false whatever the bytes.
CrcKind ProtocolCrc(Protocol protocol) {
  switch (protocol) {
    case Protocol::ISO14443A:
      return CrcKind::CRC_A;
    case Protocol::ISO14443B:
    case Protocol::ISO15693:
      return CrcKind::CRC_B;  // ISO15693 uses the same CRC as ISO14443B
    case Protocol::FELICA:
      return CrcKind::CRC_F;
    case Protocol::UNKNOWN:
      break;
  }
  return CrcKind::NONE;
}

}  // namespace KorvelRadio
