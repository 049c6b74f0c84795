// The radio trace as a pcapng file for Wireshark: ISO/IEC 14443 frames and field events on an
// ISO 14443 interface (its 4-byte pseudo-header before each frame), every other entry on a
// USER0 interface, each packet with the entry's explanation and SPI operation as its comment.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "radio/radio_frame.h"
#include "radio/trace_format.h"

namespace KorvelRadio {

// The event byte of the ISO 14443 pseudo-header (version, event, 16-bit big-endian length).
enum class Iso14443Event : std::uint8_t {
  DATA_PICC_TO_PCD = 0xFF,
  DATA_PCD_TO_PICC = 0xFE,
  FIELD_OFF = 0xFD,
  FIELD_ON = 0xFC,
  // The frame's CRC is not in its bytes: the chip added it on sending, or checked and stripped
  // it on receiving.
  DATA_PICC_TO_PCD_CRC_DROPPED = 0xFB,
  DATA_PCD_TO_PICC_CRC_DROPPED = 0xFA,
};

inline constexpr std::uint32_t PCAPNG_ISO14443_INTERFACE = 0;
inline constexpr std::uint32_t PCAPNG_OTHER_INTERFACE = 1;
inline constexpr std::size_t ISO14443_PSEUDO_HEADER_SIZE = 4;
inline constexpr std::size_t ISO14443_MAX_FRAME = 0xFFFF;

// How sample times become pcapng timestamps: units of 10^-decimals seconds, counted from the
// trigger, plus `lead_seconds` whole seconds when entries come before the trigger (pcapng
// timestamps cannot be negative).
struct PcapngTimestamps {
  std::uint8_t decimals = 9;
  // Every sample time is a whole number of units (the sample rate divides 10^decimals); else
  // each is rounded to the nearest nanosecond.
  bool exact = true;
  std::uint64_t units_per_sample = 0;  // exact only
  std::uint64_t lead_seconds = 0;
};

PcapngTimestamps ChoosePcapngTimestamps(const TraceTimebase& timebase,
                                        std::uint64_t earliest_sample);
// Saturates at the largest timestamp (some centuries away at any sample rate).
std::uint64_t PcapngTimestamp(std::uint64_t sample, const TraceTimebase& timebase,
                              const PcapngTimestamps& timestamps);

// What one trace entry becomes.
struct PcapngPacket {
  std::uint32_t interface = PCAPNG_OTHER_INTERFACE;
  std::vector<std::uint8_t> data;  // with the pseudo-header on the ISO 14443 interface
  std::string comment;
  std::uint32_t flags = 0;  // epb_flags direction, 0 for none
  std::uint64_t sample = 0;
};

PcapngPacket PcapngPacketOf(const TraceEntry& entry);

// The whole file: a section, the two interfaces, one packet per entry in trace order.
std::vector<std::uint8_t> FormatPcapng(std::span<const TraceEntry> entries,
                                       const TraceTimebase& timebase);

}  // namespace KorvelRadio
