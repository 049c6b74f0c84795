// ISO/IEC 14443-B as tables: the reader's commands by their first byte, REQB/WUPB parameter
// bits, the ATQB layout, ATTRIB parameters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KorvelRadio::Iso14443B {

// clang-format off
/* First bytes */
inline constexpr std::uint8_t APF = 0x05;            // REQB/WUPB; slot markers 15, 25, ... F5
inline constexpr std::uint8_t APF_MASK = 0x0F;
inline constexpr std::uint8_t ATTRIB = 0x1D;
inline constexpr std::uint8_t ATQB_OR_HLTB = 0x50;  // ATQB from the tag, HLTB from the reader

/* REQB/WUPB PARAM */
inline constexpr std::uint8_t PARAM_WUPB = 0x08;
inline constexpr std::uint8_t PARAM_SLOTS = 0x07;    // 2^N slots
inline constexpr std::uint8_t PARAM_EXTENDED_ATQB = 0x10;
inline constexpr std::uint8_t PARAM_ADVANCED = 0x20;

/* ATQB: 50, PUPI, application data, protocol info */
inline constexpr std::size_t PUPI_SIZE = 4;
inline constexpr std::size_t APPLICATION_DATA_SIZE = 4;
inline constexpr std::size_t PROTOCOL_INFO_SIZE = 3;
inline constexpr std::uint8_t PROTOCOL_TYPE_ISO14443_4 = 0x01;

/* ATTRIB parameters */
inline constexpr std::size_t ATTRIB_PARAMETERS = 4;

inline constexpr unsigned FRAME_SIZES[] = {16, 24, 32, 40, 48, 64, 96, 128, 256};
// clang-format on

static_assert(std::size(FRAME_SIZES) == 9);

}  // namespace KorvelRadio::Iso14443B
