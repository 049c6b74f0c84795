// The CRCs of the air protocols: CRC_A (ISO14443A), CRC_B (ISO14443B and ISO15693), CRC_F
// (FeliCa), each as the two bytes that follow the frame on air.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "radio/radio_frame.h"

namespace KorvelRadio {

enum class CrcKind : std::uint8_t { NONE, CRC_A, CRC_B, CRC_F };

// The 16-bit register value after the data ("123456789" gives BF05, 906E, 31C3).
std::uint16_t CrcValue(CrcKind kind, std::span<const std::uint8_t> data);
// The two CRC bytes in the order they go on air: low byte first for A and B, high first for F.
std::array<std::uint8_t, 2> CrcBytes(CrcKind kind, std::span<const std::uint8_t> data);
// Whether `frame` ends in the right CRC over the bytes before it (false below three bytes).
bool EndsInValidCrc(CrcKind kind, std::span<const std::uint8_t> frame);
// The CRC a protocol's frames carry.
CrcKind ProtocolCrc(Protocol protocol);

}  // namespace KorvelRadio
