// Trace entries to pcapng packets: which interface, which pseudo-header event, which comment,
// and timestamps that keep every sample time the capture's rate allows to keep exactly.
#include "radio/trace_pcapng.h"

#include <algorithm>
#include <limits>

#include "radio/chip_state.h"
#include "radio/explain.h"
#include "radio/pcapng.h"

namespace KorvelRadio {
namespace {

// Turns trace entries into a pcapng capture with two interfaces: one for ISO14443 frames and field
// changes, whose packets start with a pseudo-header, and one for everything else, explained by
// packet comments. FormatPcapng first builds all packets with PcapngPacketOf, because the time
// resolution and the section comment depend on the earliest sample. ChoosePcapngTimestamps then
// settles the resolution and how far the trigger is moved from zero, and PcapngTimestamp applies
// that one choice to every packet. Arithmetic that could exceed 64 bits stops at the largest value
// instead of wrapping.
constexpr std::uint64_t MAX_TIMESTAMP = std::numeric_limits<std::uint64_t>::max();
// Beyond 10^-12 s a timestamp of 64 bits spans too little; Wireshark keeps nanoseconds anyway.
constexpr std::uint8_t MAX_EXACT_DECIMALS = 12;
// Used when the sample rate has a prime factor other than 2 and 5, or would need more than the
// twelve decimals above.
constexpr std::uint8_t ROUNDED_DECIMALS = 9;
constexpr std::uint8_t PSEUDO_HEADER_VERSION = 0;

// The event byte of a data packet: by direction, and by whether the CRC is left out of the bytes.
struct DataEventRow {
  Direction direction;
  bool crc_dropped;
  Iso14443Event event;
};
// clang-format off
constexpr DataEventRow DATA_EVENTS[] = {
    // direction                 crc dropped  event
    {Direction::READER_TO_TAG, false, Iso14443Event::DATA_PCD_TO_PICC},
    {Direction::READER_TO_TAG, true,  Iso14443Event::DATA_PCD_TO_PICC_CRC_DROPPED},
    {Direction::TAG_TO_READER, false, Iso14443Event::DATA_PICC_TO_PCD},
    {Direction::TAG_TO_READER, true,  Iso14443Event::DATA_PICC_TO_PCD_CRC_DROPPED},
};

// Whether a frame's CRC went on air without being in its bytes.
struct CrcDroppedRow {
  CrcStatus crc;
  bool dropped;
};
constexpr CrcDroppedRow CRC_DROPPED[] = {
    // crc                    dropped
    {CrcStatus::NONE,       false},  // none on air, or none we could find: the bytes are all
    {CrcStatus::CHIP_ADDED, true},
    {CrcStatus::CHIP_OK,    true},
    {CrcStatus::CHIP_ERROR, true},
    {CrcStatus::OK,         false},  // the last two bytes are the CRC
    {CrcStatus::BAD,        false},
};
// clang-format on

bool IsIso14443(Protocol protocol) {
  return protocol == Protocol::ISO14443A || protocol == Protocol::ISO14443B;
}

// A status missing from the table counts as not dropped, so the bytes are taken as all there is.
bool CrcDropped(CrcStatus crc) {
  for (const CrcDroppedRow& row : CRC_DROPPED) {
    if (row.crc == crc) return row.dropped;
  }
  return false;
}

Iso14443Event DataEvent(const RadioFrame& frame) {
  const bool dropped = CrcDropped(frame.crc);
  for (const DataEventRow& row : DATA_EVENTS) {
    if (row.direction == frame.direction && row.crc_dropped == dropped) return row.event;
  }
  // The table covers both directions with and without a CRC, so only a direction missing from it
  // gets here.
  return Iso14443Event::DATA_PCD_TO_PICC;
}

// Four bytes: version, event, then the length with its high byte first. 300 bytes are 0x012C,
// written 0x01 0x2C. The length counts the frame's bytes without this header and has just 16 bits,
// which is why PcapngPacketOf checks the frame's size first.
std::vector<std::uint8_t> PseudoHeader(Iso14443Event event, std::size_t length) {
  return {PSEUDO_HEADER_VERSION, static_cast<std::uint8_t>(event),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// The direction as the chip sees it: it sends what it plays the reader for, unless register
// 0x01 made it the tag.
std::uint32_t DirectionFlags(const RadioFrame& frame) {
  // With ISO Control unknown, the chip is taken to be the reader.
  bool chip_is_tag = false;
  if (frame.iso_control_known) {
    const Role role = DecodeIsoControl(frame.iso_control).role;
    chip_is_tag = role == Role::CARD_EMULATION || role == Role::NFC_TARGET;
  }
  // Outbound means the chip sent it. As the reader it sends reader-to-tag frames (true != false);
  // as the tag it sends the tag-to-reader ones (false != true), and a reader-to-tag frame is then
  // inbound (true != true).
  const bool sent = (frame.direction == Direction::READER_TO_TAG) != chip_is_tag;
  return sent ? Pcapng::FLAG_OUTBOUND : Pcapng::FLAG_INBOUND;
}

const char* PartialText(Partial partial) {
  switch (partial) {
    case Partial::STARTS_BEFORE_CAPTURE:
      return "starts before the capture";
    case Partial::ENDS_AFTER_CAPTURE:
      return "ends after the capture";
    case Partial::NONE:
      break;
  }
  return nullptr;
}

// Appends nothing for an empty label, so callers need no check. It comes last in both kinds of
// comment.
void AppendOperation(std::string& comment, const std::string& label) {
  if (label.empty()) return;
  comment += "; SPI operation ";
  comment += label;
}

// "Select CL1, ... [CRC error] (7 bits); SPI operation 0012", with the protocol, direction and
// CRC in front when the packet's link type does not carry them.
std::string FrameComment(const RadioFrame& frame, bool with_context) {
  std::string comment;
  if (with_context) {
    comment += ProtocolName(frame.protocol);
    comment += ' ';
    comment += DirectionName(frame.direction);
    comment += ", CRC ";
    comment += CrcStatusName(frame.crc);
    comment += ": ";
  }
  comment += frame.explanation.text;
  std::string errors;
  for (const FrameError error : frame.errors) {
    if (error == FrameError::NO_RESPONSE && frame.data.empty()) continue;  // said by the text
    if (!errors.empty()) errors += ", ";
    errors += error == FrameError::COLLISION && frame.collision_position_known
                  ? CollisionText(frame)
                  : FrameErrorName(error);
  }
  if (!errors.empty()) comment += " [" + errors + "]";
  // A 7-bit frame is stored in one byte, and the packet's length alone would suggest 8 bits.
  if (frame.bits != frame.data.size() * 8) comment += " (" + std::to_string(frame.bits) + " bits)";
  if (const char* partial = PartialText(frame.partial))
    comment += std::string(" (") + partial + ")";
  AppendOperation(comment, frame.operation);
  return comment;
}

std::string EventComment(const RadioEvent& event) {
  std::string comment = EventKindName(event.kind);
  if (!event.text.empty()) comment += ": " + event.text;
  AppendOperation(comment, event.operation);
  return comment;
}

std::uint64_t MultiplySaturated(std::uint64_t a, std::uint64_t b) {
  // Dividing tests for overflow without causing it, and the zero test keeps the division legal.
  // With a = 10, any b above 1844674407370955161 gives the maximum.
  if (a != 0 && b > MAX_TIMESTAMP / a) return MAX_TIMESTAMP;
  return a * b;
}

std::uint64_t AddSaturated(std::uint64_t a, std::uint64_t b) {
  return b > MAX_TIMESTAMP - a ? MAX_TIMESTAMP : a + b;
}

// The exponents chosen below are at most 12. 10^19 is the last power that fits in 64 bits.
std::uint64_t PowerOfTen(std::uint8_t exponent) {
  std::uint64_t value = 1;
  for (std::uint8_t i = 0; i < exponent; ++i) value *= 10;
  return value;
}

// Units of the resolution in `samples` samples.
std::uint64_t Units(std::uint64_t samples, std::uint32_t sample_rate,
                    const PcapngTimestamps& timestamps) {
  if (timestamps.exact) return MultiplySaturated(samples, timestamps.units_per_sample);
  const std::uint64_t per_second = PowerOfTen(timestamps.decimals);
  // Whole seconds and the rest are scaled separately, because samples times 10^9 would soon
  // overflow. At 3 samples per second, 5 samples are 1 s and 2 samples: 1000000000 + (2000000000 +
  // 1) / 3 = 1666666667. Adding half the rate rounds to the nearest unit. The rate must not be 0;
  // PcapngTimestamp returns before that.
  const std::uint64_t whole = MultiplySaturated(samples / sample_rate, per_second);
  // remainder < 2^32 and per_second = 10^9 < 2^30: no overflow.
  const std::uint64_t part = (samples % sample_rate * per_second + sample_rate / 2) / sample_rate;
  return AddSaturated(whole, part);
}

}  // namespace

PcapngTimestamps ChoosePcapngTimestamps(const TraceTimebase& timebase,
                                        std::uint64_t earliest_sample) {
  PcapngTimestamps timestamps;
  const std::uint32_t rate = timebase.sample_rate;
  // This must come before the factor loops: 0 is divisible by 2 and stays 0, so the first loop
  // would never end.
  if (rate == 0) return timestamps;  // every time is the trigger's
  // 10^-n seconds holds every sample time exactly when the rate is 2^a * 5^b, with n = max(a, b).
  std::uint32_t rest = rate;
  std::uint8_t twos = 0;
  std::uint8_t fives = 0;
  for (; rest % 2 == 0; rest /= 2) ++twos;
  for (; rest % 5 == 0; rest /= 5) ++fives;
  const std::uint8_t decimals = std::max(twos, fives);
  // A rest of 1 means that no other prime factor is left. 16000000 = 2^10 * 5^6 needs 10 decimals
  // and is exact; 24000000 = 2^9 * 3 * 5^6 leaves 3 and is rounded.
  if (rest == 1 && decimals <= MAX_EXACT_DECIMALS) {
    timestamps.decimals = decimals;
    // Divides without remainder, because 10^n contains all the twos and fives of the rate. At 16
    // MHz one sample is 10^10 / 16000000 = 625 units, that is 62.5 ns.
    timestamps.units_per_sample = PowerOfTen(decimals) / rate;
  } else {
    timestamps.decimals = ROUNDED_DECIMALS;
    timestamps.exact = false;
  }
  // Timestamps are unsigned, so packets before the trigger need it moved to a later second.
  // Rounding up to whole seconds leaves room for the earliest one: at 1000 samples per second,
  // 2500 samples ahead give a lead of 3 s, and that packet lands at 0.5 s.
  if (earliest_sample < timebase.trigger_sample) {
    const std::uint64_t before = timebase.trigger_sample - earliest_sample;
    timestamps.lead_seconds = before / rate + (before % rate != 0 ? 1 : 0);
  }
  return timestamps;
}

std::uint64_t PcapngTimestamp(std::uint64_t sample, const TraceTimebase& timebase,
                              const PcapngTimestamps& timestamps) {
  const std::uint64_t trigger =
      MultiplySaturated(timestamps.lead_seconds, PowerOfTen(timestamps.decimals));
  if (timebase.sample_rate == 0) return trigger;
  // The two sides are computed apart, since an unsigned difference below the trigger would wrap.
  if (sample >= timebase.trigger_sample) {
    return AddSaturated(trigger,
                        Units(sample - timebase.trigger_sample, timebase.sample_rate, timestamps));
  }
  const std::uint64_t before =
      Units(timebase.trigger_sample - sample, timebase.sample_rate, timestamps);
  // Holds at 0 a sample earlier than the lead allows for, which takes an earliest_sample that was
  // not the earliest, or a saturated product.
  return before > trigger ? 0 : trigger - before;
}

PcapngPacket PcapngPacketOf(const TraceEntry& entry) {
  PcapngPacket packet;
  if (entry.kind == TraceEntry::Kind::EVENT) {
    const RadioEvent& event = entry.event;
    packet.sample = event.sample;
    packet.comment = EventComment(event);
    const bool field =
        event.kind == EventKind::RF_FIELD_ON || event.kind == EventKind::RF_FIELD_OFF;
    // Of the events, only field changes of ISO14443 have a pseudo-header event. Any other keeps
    // the packet's default interface and carries its message in the comment, without data.
    if (field && IsIso14443(event.protocol)) {
      packet.interface = PCAPNG_ISO14443_INTERFACE;
      packet.data = PseudoHeader(
          event.kind == EventKind::RF_FIELD_ON ? Iso14443Event::FIELD_ON : Iso14443Event::FIELD_OFF,
          0);
    }
    return packet;
  }
  const RadioFrame& frame = entry.frame;
  packet.sample = frame.start_sample;
  packet.flags = DirectionFlags(frame);
  // A "no response" holds no bytes, and Wireshark's dissector has nothing to read in it.
  const bool iso14443 =
      IsIso14443(frame.protocol) && !frame.data.empty() && frame.data.size() <= ISO14443_MAX_FRAME;
  // The comment repeats protocol, direction and CRC only for packets without a pseudo-header, so
  // the interface has to be decided first.
  packet.comment = FrameComment(frame, !iso14443) + LintMarker(entry);
  if (iso14443) {
    packet.interface = PCAPNG_ISO14443_INTERFACE;
    packet.data = PseudoHeader(DataEvent(frame), frame.data.size());
  }
  // Added after the pseudo-header if there is one. On the other interface the bytes stand alone,
  // also for an ISO14443 frame too long for its own.
  packet.data.insert(packet.data.end(), frame.data.begin(), frame.data.end());
  return packet;
}

std::vector<std::uint8_t> FormatPcapng(std::span<const TraceEntry> entries,
                                       const TraceTimebase& timebase) {
  std::vector<PcapngPacket> packets;
  packets.reserve(entries.size());
  // Starting at the trigger means that a trace lying wholly after it gets no lead.
  std::uint64_t earliest = timebase.trigger_sample;
  std::size_t before_trigger = 0;
  for (const TraceEntry& entry : entries) {
    packets.push_back(PcapngPacketOf(entry));
    earliest = std::min(earliest, packets.back().sample);
    if (packets.back().sample < timebase.trigger_sample) ++before_trigger;
  }
  const PcapngTimestamps timestamps = ChoosePcapngTimestamps(timebase, earliest);

  std::string section = "Radio trace of a TRF7970A's SPI traffic, by Korvel. ";
  if (timebase.sample_rate == 0) {
    section += "The sample rate is not known: every timestamp is the trigger's.";
  } else {
    section += "Time 0 is the trigger";
    if (timestamps.lead_seconds != 0) {
      section += " at " + std::to_string(timestamps.lead_seconds) +
                 " s after 1970-01-01 00:00:00 UTC (" + std::to_string(before_trigger) +
                 " packets come before it)";
    } else {
      section += ", 1970-01-01 00:00:00 UTC";
    }
    if (timestamps.exact) {
      section += "; every sample time is exact.";
    } else {
      section += "; at " + std::to_string(timebase.sample_rate) +
                 " samples per second, times are rounded to the nearest nanosecond.";
    }
  }
  std::vector<std::uint8_t> out;
  const Pcapng::Option section_options[] = {Pcapng::TextOption(Pcapng::SHB_USERAPPL, "Korvel"),
                                            Pcapng::TextOption(Pcapng::OPT_COMMENT, section)};
  Pcapng::AppendSectionHeader(out, section_options);
  // pcapng numbers interfaces by the order of their descriptions: this one is 0 and "other" is 1.
  // The interface constants the packets use must match that order.
  const Pcapng::Option iso14443_options[] = {
      Pcapng::TextOption(Pcapng::IF_NAME, "iso14443"),
      Pcapng::TextOption(Pcapng::IF_DESCRIPTION,
                         "ISO/IEC 14443 frames and RF field changes between reader and tag"),
      Pcapng::ByteOption(Pcapng::IF_TSRESOL, timestamps.decimals)};
  Pcapng::AppendInterfaceDescription(out, Pcapng::LINKTYPE_ISO_14443, Pcapng::SNAP_LENGTH_UNLIMITED,
                                     iso14443_options);
  // Both interfaces state the same resolution, because all timestamps below are computed with one
  // set of units.
  const Pcapng::Option other_options[] = {
      Pcapng::TextOption(Pcapng::IF_NAME, "other"),
      Pcapng::TextOption(Pcapng::IF_DESCRIPTION,
                         "Frames of other protocols (ISO/IEC 15693, FeliCa, unknown), frames "
                         "without bytes and trace events; each packet's comment explains it"),
      Pcapng::ByteOption(Pcapng::IF_TSRESOL, timestamps.decimals)};
  Pcapng::AppendInterfaceDescription(out, Pcapng::LINKTYPE_USER0, Pcapng::SNAP_LENGTH_UNLIMITED,
                                     other_options);
  // Packets keep the order of the entries; nothing is sorted by time.
  for (const PcapngPacket& packet : packets) {
    std::vector<Pcapng::Option> options = {Pcapng::TextOption(Pcapng::OPT_COMMENT, packet.comment)};
    // Event packets get no direction from PcapngPacketOf, so the option is left out when no flag
    // is set.
    if (packet.flags != 0) options.push_back(Pcapng::Uint32Option(Pcapng::EPB_FLAGS, packet.flags));
    Pcapng::AppendEnhancedPacket(out, packet.interface,
                                 PcapngTimestamp(packet.sample, timebase, timestamps), packet.data,
                                 options);
  }
  return out;
}

}  // namespace KorvelRadio
