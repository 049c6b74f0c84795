// The pcapng blocks: each is its type, its total length, the body, the options and the total
// length again, so that a reader can walk the file forwards and backwards.
#include "radio/pcapng.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace KorvelRadio::Pcapng {
namespace {

// Serializes pcapng blocks by appending bytes to a buffer the caller owns. Each Append function
// lays out a body of fixed fields, then data and options, and hands it to PutBlock, which needs
// the finished body to compute the total length. The option builders produce values that
// PutOptions later frames and pads. A section header must come first, then the interface
// descriptions, then the packets that refer to them; nothing here checks that order.
constexpr std::size_t ALIGNMENT = 4;
// Block type and total length before the body, total length after it.
constexpr std::size_t BLOCK_FRAME_SIZE = 12;

// Rounds up to a multiple of four: 5 gives 8, while 0 and 8 stay as they are.
std::size_t Padded(std::size_t size) { return (size + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT; }

// Low byte first whatever the host's order: 0x1234 goes out as 34 12. The byte-order magic takes
// the same route, so readers can detect the order.
void Put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void Put64(Bytes& out, std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void PutPadded(Bytes& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
  out.resize(out.size() + Padded(bytes.size()) - bytes.size(), 0);
}

// The length field holds the unpadded size: a 5-byte value records 5 but occupies 8 bytes after
// its 4-byte header. Without options, no end marker is written either.
void PutOptions(Bytes& out, std::span<const Option> options) {
  if (options.empty()) return;
  for (const Option& option : options) {
    Put16(out, option.code);
    Put16(out, static_cast<std::uint16_t>(option.value.size()));
    PutPadded(out, option.value);
  }
  Put16(out, OPT_ENDOFOPT);
  Put16(out, 0);
}

// Writes the block's frame around `body`, which the caller has already laid out.
void PutBlock(Bytes& out, std::uint32_t type, const Bytes& body) {
  const std::size_t total = BLOCK_FRAME_SIZE + body.size();
  // Checked before the first write, so a refused block leaves `out` unchanged.
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("pcapng block of " + std::to_string(total) +
                            " bytes: a block holds at most 4 GiB");
  }
  Put32(out, type);
  Put32(out, static_cast<std::uint32_t>(total));
  out.insert(out.end(), body.begin(), body.end());
  Put32(out, static_cast<std::uint32_t>(total));
}

}  // namespace

Option TextOption(std::uint16_t code, std::string_view text) {
  // If the limit falls inside a two-byte character, the loop below steps back one byte and drops
  // that character whole.
  std::size_t size = std::min(text.size(), MAX_OPTION_SIZE);
  // Never end inside a UTF-8 sequence: back up over continuation bytes.
  if (size < text.size()) {
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  }
  Option option{code, Bytes(size)};
  std::memcpy(option.value.data(), text.data(), size);
  return option;
}

Option ByteOption(std::uint16_t code, std::uint8_t value) { return {code, {value}}; }

Option Uint32Option(std::uint16_t code, std::uint32_t value) {
  Option option{code, {}};
  Put32(option.value, value);
  return option;
}

void AppendSectionHeader(Bytes& out, std::span<const Option> options) {
  Bytes body;
  Put32(body, BYTE_ORDER_MAGIC);
  Put16(body, MAJOR_VERSION);
  Put16(body, MINOR_VERSION);
  Put64(body, static_cast<std::uint64_t>(SECTION_LENGTH_UNKNOWN));
  PutOptions(body, options);
  PutBlock(out, SECTION_HEADER_BLOCK, body);
}

void AppendInterfaceDescription(Bytes& out, std::uint16_t link_type, std::uint32_t snap_length,
                                std::span<const Option> options) {
  Bytes body;
  Put16(body, link_type);
  Put16(body, 0);  // reserved
  Put32(body, snap_length);
  PutOptions(body, options);
  PutBlock(out, INTERFACE_DESCRIPTION_BLOCK, body);
}

void AppendEnhancedPacket(Bytes& out, std::uint32_t interface, std::uint64_t timestamp,
                          std::span<const std::uint8_t> data, std::span<const Option> options) {
  // Refuses oversized data before it is copied; PutBlock checks the total again with fixed fields
  // and options included.
  if (data.size() > std::numeric_limits<std::uint32_t>::max() - BLOCK_FRAME_SIZE) {
    throw std::length_error("pcapng packet of " + std::to_string(data.size()) +
                            " bytes: a packet holds at most 4 GiB");
  }
  Bytes body;
  body.reserve(20 + Padded(data.size()));
  Put32(body, interface);
  // The high half goes first, though each half is little-endian: 0x100000002 becomes 01 00 00 00
  // 02 00 00 00.
  Put32(body, static_cast<std::uint32_t>(timestamp >> 32));
  Put32(body, static_cast<std::uint32_t>(timestamp));
  // Both lengths leave out the padding, which lets a reader discard it.
  Put32(body, static_cast<std::uint32_t>(data.size()));  // captured
  Put32(body, static_cast<std::uint32_t>(data.size()));  // original
  PutPadded(body, data);
  PutOptions(body, options);
  PutBlock(out, ENHANCED_PACKET_BLOCK, body);
}

}  // namespace KorvelRadio::Pcapng
