// Basic types shared by the host and its plug-ins: integer widths, line levels, bit order,
// display bases and channels.
#pragma once

#include <cstdint>

#include "sdk/export_macros.h"

using U8 = std::uint8_t;
using S8 = std::int8_t;
using U16 = std::uint16_t;
using S16 = std::int16_t;
using U32 = std::uint32_t;
using S32 = std::int32_t;
using U64 = std::uint64_t;
using S64 = std::int64_t;

// A digital line's level; the numeric values are part of the interface (low 0, high 1).
enum BitState : S32 { BIT_LOW = 0, BIT_HIGH = 1 };

inline BitState Invert(BitState level) { return level == BIT_LOW ? BIT_HIGH : BIT_LOW; }

namespace AnalyzerEnums {
// Order in which DataBuilder places and BitExtractor yields bits (most significant first 0).
enum ShiftOrder : S32 { MSB_FIRST = 0, LSB_FIRST = 1 };
}  // namespace AnalyzerEnums

// How the host spells a number for the user (AnalyzerHelpers::GetNumberString).
enum DisplayBase : S32 {
  DISPLAY_BINARY = 0,
  DISPLAY_DECIMAL = 1,
  DISPLAY_HEXADECIMAL = 2,
  DISPLAY_ASCII = 3,
  DISPLAY_ASCII_HEX = 4,
};

enum ChannelDataType : S32 { ANALOG_CHANNEL = 0, DIGITAL_CHANNEL = 1 };

// One capture channel: the device that recorded it and its index on that device.
class KORVEL_SDK_API Channel {
 public:
  Channel() = default;
  Channel(U64 device_id, U32 channel_index, ChannelDataType data_type = DIGITAL_CHANNEL)
      : device_id(device_id), channel_index(channel_index), data_type(data_type) {}

  bool operator==(const Channel& other) const {
    return device_id == other.device_id && channel_index == other.channel_index &&
           data_type == other.data_type;
  }
  bool operator!=(const Channel& other) const { return !(*this == other); }

  U64 device_id = 0;
  U32 channel_index = 0;
  ChannelDataType data_type = DIGITAL_CHANNEL;
};

// What a channel picker yields when the user chose no channel.
inline const Channel NO_CHANNEL{0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFu, DIGITAL_CHANNEL};
