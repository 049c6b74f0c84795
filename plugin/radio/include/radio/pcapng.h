// A small pcapng writer: Section Header, Interface Description and Enhanced Packet blocks with
// their options, little-endian, every block and option value padded to 32 bits.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace KorvelRadio::Pcapng {

using Bytes = std::vector<std::uint8_t>;

/* Block types */
inline constexpr std::uint32_t SECTION_HEADER_BLOCK = 0x0A0D0D0A;
inline constexpr std::uint32_t INTERFACE_DESCRIPTION_BLOCK = 0x00000001;
inline constexpr std::uint32_t ENHANCED_PACKET_BLOCK = 0x00000006;
inline constexpr std::uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4D;
inline constexpr std::uint16_t MAJOR_VERSION = 1;
inline constexpr std::uint16_t MINOR_VERSION = 0;
// Section length: not given (the reader walks the blocks).
inline constexpr std::int64_t SECTION_LENGTH_UNKNOWN = -1;
// Snap length: no limit.
inline constexpr std::uint32_t SNAP_LENGTH_UNLIMITED = 0;

/* Option codes: common, Section Header, Interface Description, Enhanced Packet */
inline constexpr std::uint16_t OPT_ENDOFOPT = 0;
inline constexpr std::uint16_t OPT_COMMENT = 1;
inline constexpr std::uint16_t SHB_USERAPPL = 4;
inline constexpr std::uint16_t IF_NAME = 2;
inline constexpr std::uint16_t IF_DESCRIPTION = 3;
inline constexpr std::uint16_t IF_TSRESOL = 9;
inline constexpr std::uint16_t EPB_FLAGS = 2;

/* Enhanced Packet flags, bits 1..0: the packet's direction */
inline constexpr std::uint32_t FLAG_INBOUND = 0x1;
inline constexpr std::uint32_t FLAG_OUTBOUND = 0x2;

/* Link types */
inline constexpr std::uint16_t LINKTYPE_USER0 = 147;
inline constexpr std::uint16_t LINKTYPE_ISO_14443 = 264;

// An option value holds at most this many bytes (its length field has 16 bits).
inline constexpr std::size_t MAX_OPTION_SIZE = 0xFFFF;

struct Option {
  std::uint16_t code = OPT_ENDOFOPT;
  Bytes value;
};

// A UTF-8 text option; a text longer than an option holds is cut at a character boundary.
Option TextOption(std::uint16_t code, std::string_view text);
Option ByteOption(std::uint16_t code, std::uint8_t value);
Option Uint32Option(std::uint16_t code, std::uint32_t value);

// Each appends one whole block; the options, when there are any, end with opt_endofopt.
void AppendSectionHeader(Bytes& out, std::span<const Option> options);
void AppendInterfaceDescription(Bytes& out, std::uint16_t link_type, std::uint32_t snap_length,
                                std::span<const Option> options);
// `timestamp` counts units of the interface's if_tsresol since 1970-01-01 00:00:00 UTC.
void AppendEnhancedPacket(Bytes& out, std::uint32_t interface, std::uint64_t timestamp,
                          std::span<const std::uint8_t> data, std::span<const Option> options);

}  // namespace KorvelRadio::Pcapng
