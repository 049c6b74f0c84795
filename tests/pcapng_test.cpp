// The pcapng writer and the trace's packets: block and option layout (lengths, padding, byte
// order) read back by a small reader of the test's own; which interface, pseudo-header and
// comment each kind of trace entry gets; timestamps for sample rates with and without an exact
// decimal resolution, and for entries before the trigger.
#include "radio/pcapng.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "radio/explain.h"
#include "radio/radio_tracer.h"
#include "radio/trace_pcapng.h"
#include "support/radio_operations.h"

namespace {

using namespace KorvelRadio;
using namespace TestRadio;

// ---- A reader of the test's own --------------------------------------------------------------

std::uint32_t Le32(const Bytes& bytes, std::size_t at) {
  // Each byte is widened to 32 bits before its shift: a byte would otherwise become a signed int,
  // and a value of 0x80 or more moved up by 24 would land in the sign bit. at() throws past the
  // end, so a field cut short by the file's end stops the test instead of giving a made-up number.
  return static_cast<std::uint32_t>(bytes.at(at)) |
         static_cast<std::uint32_t>(bytes.at(at + 1)) << 8 |
         static_cast<std::uint32_t>(bytes.at(at + 2)) << 16 |
         static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

std::uint16_t Le16(const Bytes& bytes, std::size_t at) {
  // The shift binds tighter than the |, so the second byte is the high one: 05 00 reads as 5.
  return static_cast<std::uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

// One option as read back; value has the length that the option states, without the padding that
// follows it in the file.
struct ReadOption {
  std::uint16_t code;
  Bytes value;
};

// One block of the file. Offsets into body are 8 less than offsets into the block, because the
// type and the leading length are left out: an enhanced packet's captured length is at 12 in body
// and at 20 in the block.
struct ReadBlock {
  std::uint32_t type = 0;
  std::uint32_t length = 0;
  Bytes body;  // between the two length fields
  std::vector<ReadOption> options;
};

// Splits a file into blocks, checking each one's frame; `fixed` gives the size of a block
// type's fixed part, after which its options follow (for an EPB, after the padded data).
std::vector<ReadBlock> ReadBlocks(const Bytes& file) {
  std::vector<ReadBlock> blocks;
  std::size_t at = 0;
  while (at < file.size()) {
    ReadBlock block;
    block.type = Le32(file, at);
    block.length = Le32(file, at + 4);
    EXPECT_EQ(block.length % 4, 0u) << "block at " << at;
    EXPECT_GE(block.length, 12u);
    // The expectations above only record a failure and go on, so the loop has to be left here. A
    // length of 0 would keep it at the same place for good, and one below 12 would make the body's
    // end come before its start.
    if (block.length < 12 || at + block.length > file.size()) {
      ADD_FAILURE() << "block at " << at << " runs past the file";
      break;
    }
    EXPECT_EQ(Le32(file, at + block.length - 4), block.length) << "trailing length at " << at;
    // Leaves out 8 bytes in front and 4 behind: a block of 64 bytes has a body of 52.
    block.body.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      file.begin() + static_cast<std::ptrdiff_t>(at + block.length - 4));
    // Stays 0 for a block type not listed below, whose whole body is then read as options.
    std::size_t fixed = 0;
    // Byte-order magic (4), version (4) and section length (8).
    if (block.type == Pcapng::SECTION_HEADER_BLOCK) fixed = 16;
    // Link type (2), reserved (2) and snap length (4).
    if (block.type == Pcapng::INTERFACE_DESCRIPTION_BLOCK) fixed = 8;
    // The captured length at offset 12 counts the data without its padding, so it is rounded up to
    // a multiple of 4 here: 5 bytes of data put the first option at 20 + 8 = 28.
    if (block.type == Pcapng::ENHANCED_PACKET_BLOCK)
      fixed = 20 + (Le32(block.body, 12) + 3) / 4 * 4;
    std::size_t option = fixed;
    // A block whose body stops right after the fixed part has no options and needs no end marker,
    // so it counts as ended from the start.
    bool ended = option == block.body.size();
    // An option's code and size take 4 bytes. If fewer are left, or the fixed part already reaches
    // past the body, the loop stops with ended still false and the check after it reports the
    // block.
    while (option + 4 <= block.body.size()) {
      const std::uint16_t code = Le16(block.body, option);
      const std::uint16_t size = Le16(block.body, option + 2);
      if (code == Pcapng::OPT_ENDOFOPT) {
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(option + 4, block.body.size()) << "bytes after opt_endofopt";
        ended = true;
        break;
      }
      // Kept wider than the 16-bit size, because rounding up can leave that range: an option of
      // 65534 bytes takes 65536 with its padding.
      const std::size_t padded = (size + 3u) / 4 * 4;
      EXPECT_LE(option + 4 + padded, block.body.size());
      ReadOption read{code,
                      Bytes(block.body.begin() + static_cast<std::ptrdiff_t>(option + 4),
                            block.body.begin() + static_cast<std::ptrdiff_t>(option + 4 + size))};
      // Runs only over the bytes between the stated size and the next multiple of 4; for a size of
      // 5 these are the bytes 5, 6 and 7.
      for (std::size_t pad = size; pad < padded; ++pad) {
        EXPECT_EQ(block.body.at(option + 4 + pad), 0) << "padding of option " << code;
      }
      block.options.push_back(std::move(read));
      option += 4 + padded;
    }
    EXPECT_TRUE(ended) << "options of block at " << at << " do not end in opt_endofopt";
    blocks.push_back(std::move(block));
    // The block has just been moved from, so its length is taken from the copy in the list.
    at += blocks.back().length;
  }
  return blocks;
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Gives the first option with this code, or nullptr if there is none, which is why callers assert
// the result before they use it. The pointer leads into the block's own list and holds only as
// long as that block does.
const ReadOption* FindOption(const ReadBlock& block, std::uint16_t code) {
  for (const ReadOption& option : block.options) {
    if (option.code == code) return &option;
  }
  return nullptr;
}

// ---- Blocks ----------------------------------------------------------------------------------

TEST(Pcapng, SectionHeaderBytes) {
  Bytes out;
  Pcapng::AppendSectionHeader(out, {});
  // 0x1C is 28 bytes: 12 for the frame and 16 for the fixed part. With an empty option list there
  // is no opt_endofopt either. The eight FF bytes are the section length -1, which means "not
  // stated" in pcapng.
  const Bytes expected =
      Hex("0A 0D 0D 0A 1C 00 00 00 4D 3C 2B 1A 01 00 00 00 FF FF FF FF FF FF FF FF 1C 00 00 00");
  EXPECT_EQ(out, expected);
}

TEST(Pcapng, EnhancedPacketBytes) {
  Bytes out;
  // The time's two halves differ (5 and 7), so that the expected bytes show their order: the high
  // word comes first, though each word is little-endian in itself. The total of 64 is 12 frame +
  // 20 fixed + 8 data + 12 comment + 8 flags + 4 end.
  const Pcapng::Option options[] = {Pcapng::TextOption(Pcapng::OPT_COMMENT, "REQA!"),
                                    Pcapng::Uint32Option(Pcapng::EPB_FLAGS, 2)};
  Pcapng::AppendEnhancedPacket(out, 1, 0x0000000500000007ull, Hex("00 FE 00 01 26"), options);
  const Bytes expected = Hex(
      "06 00 00 00 40 00 00 00 "                                      // type, 64 bytes
      "01 00 00 00 05 00 00 00 07 00 00 00 05 00 00 00 05 00 00 00 "  // interface, time, lengths
      "00 FE 00 01 26 00 00 00 "                                      // data, padded
      "01 00 05 00 52 45 51 41 21 00 00 00 "                          // opt_comment
      "02 00 04 00 02 00 00 00 "                                      // epb_flags
      "00 00 00 00 "                                                  // opt_endofopt
      "40 00 00 00");
  EXPECT_EQ(out, expected);
}

struct LayoutCase {
  const char* name;
  std::size_t data_size;
  std::string comment;  // empty: no options at all
  // The whole block, both length fields included. For the comment of seven bytes: 12 + 20 + 8 data
  // + 4 option header + 8 padded text + 4 end = 56.
  std::uint32_t length;
};

TEST(Pcapng, PacketLengthsAndPadding) {
  const LayoutCase cases[] = {
      // 12 frame + 20 fixed + padded data (+ 4 + padded comment + 4 end)
      {"no data, no options", 0, "", 32},
      {"one byte", 1, "", 36},
      {"four bytes, no padding", 4, "", 36},
      {"five bytes", 5, "", 40},
      {"comment of one byte", 0, "a", 32 + 4 + 4 + 4},
      {"comment of four bytes", 3, "abcd", 36 + 4 + 4 + 4},
      {"comment of seven bytes", 7, "abcdefg", 40 + 4 + 8 + 4},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    std::vector<Pcapng::Option> options;
    // An empty list must leave out the end marker as well: the packet with neither data nor
    // options is 32 bytes, not 36.
    if (!c.comment.empty()) options.push_back(Pcapng::TextOption(Pcapng::OPT_COMMENT, c.comment));
    // The fill is not zero, so that data written where padding belongs would show in the check for
    // zeros below.
    const Bytes data(c.data_size, 0xAB);
    Pcapng::AppendEnhancedPacket(out, 0, 0, data, options);
    ASSERT_EQ(out.size(), c.length);
    const std::vector<ReadBlock> blocks = ReadBlocks(out);
    ASSERT_EQ(blocks.size(), 1u);
    // Both length fields must hold the size before padding; a reader has no other way to tell data
    // from padding.
    EXPECT_EQ(Le32(blocks[0].body, 12), c.data_size);  // captured
    EXPECT_EQ(Le32(blocks[0].body, 16), c.data_size);  // original
    for (std::size_t pad = c.data_size; pad < (c.data_size + 3) / 4 * 4; ++pad) {
      EXPECT_EQ(blocks[0].body.at(20 + pad), 0);
    }
    if (!c.comment.empty()) {
      ASSERT_EQ(blocks[0].options.size(), 1u);
      EXPECT_EQ(Text(blocks[0].options[0].value), c.comment);
    }
  }
}

TEST(Pcapng, LongTextIsCutAtACharacterBoundary) {
  // The text grows by two bytes at a time and so ends at 65546 bytes, the first even size that is
  // not below 65535 + 10.
  std::string text;
  while (text.size() < Pcapng::MAX_OPTION_SIZE + 10) text += "\xC3\xAF";  // ï
  const Pcapng::Option option = Pcapng::TextOption(Pcapng::OPT_COMMENT, text);
  EXPECT_EQ(option.value.size(), Pcapng::MAX_OPTION_SIZE - 1);  // 65535 is odd: one ï short
  // The second byte of the two-byte character. A last byte of 0xC3 would mean that the cut had
  // split one.
  EXPECT_EQ(option.value.back(), 0xAF);
  // The longest option must also survive in a block: its size still fits the 16-bit field, and two
  // bytes of padding follow it.
  Bytes out;
  const Pcapng::Option options[] = {option};
  Pcapng::AppendEnhancedPacket(out, 0, 0, {}, options);
  const std::vector<ReadBlock> blocks = ReadBlocks(out);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].options.at(0).value.size(), Pcapng::MAX_OPTION_SIZE - 1);
}

// ---- Packets of trace entries ----------------------------------------------------------------

TraceEntry Frame(Protocol protocol, Direction direction, const std::string& data, CrcStatus crc,
                 const std::string& text) {
  TraceEntry entry;
  entry.kind = TraceEntry::Kind::FRAME;
  entry.frame.protocol = protocol;
  entry.frame.direction = direction;
  entry.frame.data = Hex(data);
  // Counts whole bytes; a test of a short frame, such as the 7 bits of REQA, sets the number
  // afterwards.
  entry.frame.bits = static_cast<std::uint32_t>(entry.frame.data.size() * 8);
  entry.frame.crc = crc;
  // OK and BAD are verdicts on CRC bytes that are part of data. With NONE and the chip's own
  // states, data holds no CRC.
  entry.frame.crc_in_data = crc == CrcStatus::OK || crc == CrcStatus::BAD;
  entry.frame.explanation.text = text;
  // The cases below expect this number at the end of the packet comment, as "SPI operation 0012";
  // events carry 0003 instead.
  entry.frame.operation = "0012";
  entry.frame.start_sample = 4000;
  return entry;
}

// An event has no direction, so the cases expect flags of 0 for it. With an empty text the comment
// must drop the colon too: "RF field off; SPI operation 0003".
TraceEntry Event(EventKind kind, Protocol protocol, const std::string& text) {
  TraceEntry entry;
  entry.kind = TraceEntry::Kind::EVENT;
  entry.event.kind = kind;
  entry.event.protocol = protocol;
  entry.event.text = text;
  entry.event.operation = "0003";
  entry.event.sample = 2000;
  return entry;
}

// What PcapngPacketOf must make of one entry. Interface 0 is the ISO 14443 one and 1 is USER0;
// data is the packet's bytes as HexBytes prints them, pseudo-header included where there is one.
struct PacketCase {
  const char* name;
  TraceEntry entry;
  std::uint32_t interface;
  std::string data;
  std::string comment;
  std::uint32_t flags;
};

std::vector<PacketCase> PacketCases() {
  constexpr auto RDR = Direction::READER_TO_TAG;
  constexpr auto TAG = Direction::TAG_TO_READER;
  constexpr auto A = Protocol::ISO14443A;
  constexpr auto OUT = Pcapng::FLAG_OUTBOUND;
  constexpr auto IN = Pcapng::FLAG_INBOUND;
  TraceEntry reqa = Frame(A, RDR, "26", CrcStatus::NONE, "REQA");
  reqa.frame.bits = 7;
  TraceEntry collision = Frame(A, TAG, "88 04 01", CrcStatus::NONE, "UID CL1");
  collision.frame.errors = {FrameError::COLLISION};
  // The two hex digits are read apart: 2 is the byte and 5 the bit, so the comment must say "byte
  // 2 bit 5".
  collision.frame.collision_position = 0x25;
  collision.frame.collision_position_known = true;
  // The protocol is ISO14443A, yet an entry without data must go to USER0: the protocol alone does
  // not choose the interface.
  TraceEntry no_response = Frame(A, TAG, "", CrcStatus::NONE, "No response");
  no_response.frame.errors = {FrameError::NO_RESPONSE};
  TraceEntry emulated = Frame(A, RDR, "26", CrcStatus::NONE, "REQA");
  emulated.frame.bits = 7;
  // The direction stays reader to tag, and so does the FE in the pseudo-header; only the packet's
  // inbound or outbound flag turns round.
  emulated.frame.iso_control = 0xA4;  // card emulation ISO14443A: the reader's frame comes in
  emulated.frame.iso_control_known = true;
  TraceEntry partial = Frame(A, RDR, "5A 5A", CrcStatus::CHIP_ADDED, "Command 5A");
  partial.frame.partial = Partial::ENDS_AFTER_CAPTURE;
  // On interface 0 the data starts with 00, an event byte and the frame's length in two bytes,
  // high byte first. The event is FE (reader to tag) or FF (tag to reader) for plain frames and
  // those with a CRC in the data, FA or FB where the chip handled the CRC, and FC or FD for field
  // on or off. "00 FA 00 07 93 ..." is thus a reader's frame of 7 bytes whose CRC was dropped.
  // USER0 packets have no such header, so protocol, direction and CRC state go into their comment.
  return {
      {"REQA: PCD to PICC, no CRC, 7 bits", reqa, 0, "00 FE 00 01 26",
       "REQA (7 bits); SPI operation 0012", OUT},
      {"ATQA: PICC to PCD", Frame(A, TAG, "44 00", CrcStatus::NONE, "ATQA"), 0, "00 FF 00 02 44 00",
       "ATQA; SPI operation 0012", IN},
      {"SELECT with the chip's CRC: dropped",
       Frame(A, RDR, "93 70 CD 81 5F 76 65", CrcStatus::CHIP_ADDED, "Select CL1"), 0,
       "00 FA 00 07 93 70 CD 81 5F 76 65", "Select CL1; SPI operation 0012", OUT},
      {"SAK checked by the chip: dropped", Frame(A, TAG, "00", CrcStatus::CHIP_OK, "SAK"), 0,
       "00 FB 00 01 00", "SAK; SPI operation 0012", IN},
      {"the chip's CRC error: dropped too", Frame(A, TAG, "00", CrcStatus::CHIP_ERROR, "SAK"), 0,
       "00 FB 00 01 00", "SAK; SPI operation 0012", IN},
      {"CRC in the data, right", Frame(A, RDR, "50 00 57 CD", CrcStatus::OK, "HLTA"), 0,
       "00 FE 00 04 50 00 57 CD", "HLTA; SPI operation 0012", OUT},
      {"CRC in the data, wrong", Frame(A, TAG, "04 A1 57 CE", CrcStatus::BAD, "READ response"), 0,
       "00 FF 00 04 04 A1 57 CE", "READ response; SPI operation 0012", IN},
      {"collision with its position", collision, 0, "00 FF 00 03 88 04 01",
       "UID CL1 [collision at byte 2 bit 5]; SPI operation 0012", IN},
      {"ISO14443B goes to the ISO 14443 interface",
       Frame(Protocol::ISO14443B, RDR, "05 00 00", CrcStatus::CHIP_ADDED, "REQB"), 0,
       "00 FA 00 03 05 00 00", "REQB; SPI operation 0012", OUT},
      {"card emulation: the reader's frame is inbound", emulated, 0, "00 FE 00 01 26",
       "REQA (7 bits); SPI operation 0012", IN},
      {"a frame cut by the capture's end", partial, 0, "00 FA 00 02 5A 5A",
       "Command 5A (ends after the capture); SPI operation 0012", OUT},
      {"ISO15693: USER0 with the context in the comment",
       Frame(Protocol::ISO15693, RDR, "26 01 00", CrcStatus::CHIP_ADDED, "Inventory (1 slot)"), 1,
       "26 01 00", "ISO15693 reader-to-tag, CRC chip-added: Inventory (1 slot); SPI operation 0012",
       OUT},
      {"FeliCa: USER0",
       Frame(Protocol::FELICA, RDR, "06 00 FF FF 01 00", CrcStatus::CHIP_ADDED, "Polling"), 1,
       "06 00 FF FF 01 00", "FeliCa reader-to-tag, CRC chip-added: Polling; SPI operation 0012",
       OUT},
      {"unknown protocol: USER0",
       Frame(Protocol::UNKNOWN, TAG, "01 02 03", CrcStatus::NONE, "Partial frame"), 1, "01 02 03",
       "unknown tag-to-reader, CRC none: Partial frame; SPI operation 0012", IN},
      {"no response: nothing for the dissector, USER0", no_response, 1, "",
       "ISO14443A tag-to-reader, CRC none: No response; SPI operation 0012", IN},
      {"RF field on under ISO14443A: a field-on packet",
       Event(EventKind::RF_FIELD_ON, A, "full power"), 0, "00 FC 00 00",
       "RF field on: full power; SPI operation 0003", 0},
      {"RF field off under ISO14443B: a field-off packet",
       Event(EventKind::RF_FIELD_OFF, Protocol::ISO14443B, ""), 0, "00 FD 00 00",
       "RF field off; SPI operation 0003", 0},
      {"RF field on under ISO15693: USER0, empty",
       Event(EventKind::RF_FIELD_ON, Protocol::ISO15693, "full power"), 1, "",
       "RF field on: full power; SPI operation 0003", 0},
      {"protocol change: USER0, empty",
       Event(EventKind::PROTOCOL_CHANGED, A, "ISO14443A, RX 106 kbps"), 1, "",
       "Protocol changed: ISO14443A, RX 106 kbps; SPI operation 0003", 0},
  };
}

TEST(PcapngPackets, EachKindOfEntry) {
  for (const PacketCase& c : PacketCases()) {
    SCOPED_TRACE(c.name);
    const PcapngPacket packet = PcapngPacketOf(c.entry);
    EXPECT_EQ(packet.interface, c.interface);
    // Compared as hex text, so that a failure shows the bytes in the form used in the table.
    EXPECT_EQ(HexBytes(packet.data), c.data);
    EXPECT_EQ(packet.comment, c.comment);
    EXPECT_EQ(packet.flags, c.flags);
  }
}

// Longer than the pseudo-header's 16-bit length: whole, on USER0, rather than cut.
TEST(PcapngPackets, FrameTooLongForThePseudoHeader) {
  TraceEntry huge =
      Frame(Protocol::ISO14443A, Direction::TAG_TO_READER, "", CrcStatus::CHIP_OK, "I-block");
  huge.frame.data.assign(ISO14443_MAX_FRAME + 1, 0x11);
  huge.frame.bits = static_cast<std::uint32_t>(huge.frame.data.size() * 8);
  const PcapngPacket packet = PcapngPacketOf(huge);
  EXPECT_EQ(packet.interface, PCAPNG_OTHER_INTERFACE);
  // The data must be the frame alone, with no pseudo-header in front.
  EXPECT_EQ(packet.data, huge.frame.data);
  // One byte and its 8 bits fewer, all else equal, so that only the size can change the interface.
  // This is the largest frame the length field can state.
  TraceEntry largest = huge;
  largest.frame.data.pop_back();
  largest.frame.bits -= 8;
  const PcapngPacket fits = PcapngPacketOf(largest);
  EXPECT_EQ(fits.interface, PCAPNG_ISO14443_INTERFACE);
  // FB because the chip checked the CRC of a tag's frame, then the length 0xFFFF.
  EXPECT_EQ(HexBytes(std::span(fits.data).first(4)), "00 FB FF FF");
  EXPECT_EQ(fits.data.size(), ISO14443_PSEUDO_HEADER_SIZE + ISO14443_MAX_FRAME);
}

// ---- Timestamps ------------------------------------------------------------------------------

struct TimestampCase {
  const char* name;
  // The trigger's sample, then the sample rate in hertz; a rate of 0 means unknown.
  TraceTimebase timebase;
  // The first sample that needs a timestamp. If it lies before the trigger, the times have to be
  // moved forward.
  std::uint64_t earliest;
  // One unit of a timestamp is 10 to the power of minus this many seconds.
  std::uint8_t decimals;
  bool exact;
  // Whole seconds added to the times, because a timestamp is unsigned and an entry before the
  // trigger would need a negative one.
  std::uint64_t lead_seconds;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> samples;  // sample, timestamp
};

TEST(PcapngTimestamps, ResolutionAndValues) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  // The decimals are the fewest that make a sample a whole number of units: at 25 MHz a sample is
  // 40 ns, 0.4 units with 7 decimals but 4 with 8. Where that fails within 12 decimals the unit is
  // a nanosecond and each time is rounded: 41.67 ns gives 42 and 83.33 gives 83. A trigger 1.5 s
  // after the earliest entry gives a lead of 2 s, so at 1000 Hz sample 0 gets 2000 - 1500 = 500. A
  // product too large for 64 bits must stop at the maximum and not wrap round.
  const TimestampCase cases[] = {
      {"25 MHz: 10 ns exactly",
       {0, 25'000'000},
       0,
       8,
       true,
       0,
       {{0, 0}, {1, 4}, {62198, 248792}, {25'000'000, 100'000'000}}},
      {"1 MHz: microseconds", {0, 1'000'000}, 0, 6, true, 0, {{7, 7}}},
      {"16 MHz: 62.5 ns needs 10 decimals", {0, 16'000'000}, 0, 10, true, 0, {{1, 625}, {3, 1875}}},
      {"4096 Hz: 12 decimals", {0, 4096}, 0, 12, true, 0, {{1, 244'140'625}}},
      {"1 Hz: seconds", {0, 1}, 0, 0, true, 0, {{5, 5}}},
      {"24 MHz: no exact decimal, nearest nanosecond",
       {0, 24'000'000},
       0,
       9,
       false,
       0,
       {{1, 42}, {2, 83}, {3, 125}, {24'000'000, 1'000'000'000}, {24'000'001, 1'000'000'042}}},
      {"32768 Hz would need 15 decimals: nearest nanosecond",
       {0, 32768},
       0,
       9,
       false,
       0,
       {{1, 30518}}},
      {"unknown rate: every time is the trigger's", {100, 0}, 0, 9, true, 0, {{0, 0}, {500, 0}}},
      {"trigger later, nothing before it",
       {1000, 1000},
       1000,
       3,
       true,
       0,
       {{1000, 0}, {1500, 500}}},
      {"entries before the trigger: whole seconds ahead",
       {1500, 1000},
       0,
       3,
       true,
       2,
       {{0, 500}, {1500, 2000}, {1501, 2001}}},
      {"exactly one second before", {1000, 1000}, 0, 3, true, 1, {{0, 0}, {1000, 1000}}},
      {"rounded, before the trigger",
       {3, 24'000'000},
       0,
       9,
       false,
       1,
       {{0, 1'000'000'000 - 125}, {3, 1'000'000'000}}},
      {"saturates far away", {0, 4096}, 0, 12, true, 0, {{MAX / 2, MAX}}},
  };
  for (const TimestampCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PcapngTimestamps timestamps = ChoosePcapngTimestamps(c.timebase, c.earliest);
    EXPECT_EQ(timestamps.decimals, c.decimals);
    EXPECT_EQ(timestamps.exact, c.exact);
    EXPECT_EQ(timestamps.lead_seconds, c.lead_seconds);
    // One choice of resolution and lead serves all the samples of a case, as it must for the
    // packets of one file.
    for (const auto& [sample, expected] : c.samples) {
      EXPECT_EQ(PcapngTimestamp(sample, c.timebase, timestamps), expected) << "sample " << sample;
    }
  }
}

// ---- The whole file --------------------------------------------------------------------------

// REQA, ATQA, select and SAK, with the field switched on under ISO14443A.
std::vector<TraceEntry> SelectExchange() {
  Ops ops;
  // The protocol is written before the field is switched on: only under an ISO 14443 protocol does
  // the field-on entry become an FC packet instead of an empty one on USER0.
  ops.Write(0x01, {0x88}).Write(0x00, {0x20});
  ops.Transmit(0x10, 0x00, 0x0F, {0x26}).Irq(0x80).Command(0x0F).Irq(0x40).Drain({0x44, 0x00});
  // Changes how the answers' CRC is treated: the ATQA before this write comes out as FF, the SAK
  // after it as FB.
  ops.Write(0x01, {0x08});
  ops.Transmit(0x11, 0x00, 0x70, Hex("93 70 CD 81 5F 76 65")).Irq(0x80).Command(0x0F);
  ops.Irq(0x40).Drain({0x00});
  return TraceOperations(ops.operations);
}

TEST(PcapngFile, SectionInterfacesAndOnePacketPerEntry) {
  const std::vector<TraceEntry> entries = SelectExchange();
  const TraceTimebase timebase{0, 25'000'000};
  const std::vector<ReadBlock> blocks = ReadBlocks(FormatPcapng(entries, timebase));
  // One section header, two interface descriptions, then a packet for each entry in the trace's
  // order.
  ASSERT_EQ(blocks.size(), 3 + entries.size());
  EXPECT_EQ(blocks[0].type, Pcapng::SECTION_HEADER_BLOCK);
  ASSERT_NE(FindOption(blocks[0], Pcapng::SHB_USERAPPL), nullptr);
  EXPECT_EQ(Text(FindOption(blocks[0], Pcapng::SHB_USERAPPL)->value), "Korvel");
  struct InterfaceCase {
    std::uint16_t link_type;
    const char* name;
  };
  const InterfaceCase interfaces[] = {{Pcapng::LINKTYPE_ISO_14443, "iso14443"},
                                      {Pcapng::LINKTYPE_USER0, "other"}};
  // Packets name their interface by its place in the file, so the order counts: blocks[1] is
  // interface 0 and blocks[2] is interface 1.
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(interfaces[i].name);
    const ReadBlock& block = blocks[1 + i];
    EXPECT_EQ(block.type, Pcapng::INTERFACE_DESCRIPTION_BLOCK);
    EXPECT_EQ(Le16(block.body, 0), interfaces[i].link_type);
    ASSERT_NE(FindOption(block, Pcapng::IF_TSRESOL), nullptr);
    // 8 stands for units of 10 ns, the choice for 25 MHz. Each interface needs the option, since a
    // reader takes microseconds where it is missing.
    EXPECT_EQ(FindOption(block, Pcapng::IF_TSRESOL)->value, Bytes{8});
    ASSERT_NE(FindOption(block, Pcapng::IF_NAME), nullptr);
    EXPECT_EQ(Text(FindOption(block, Pcapng::IF_NAME)->value), interfaces[i].name);
  }
  std::vector<std::string> events;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const ReadBlock& block = blocks[3 + i];
    ASSERT_EQ(block.type, Pcapng::ENHANCED_PACKET_BLOCK);
    // Serves as the expected value: the conversion itself is checked by EachKindOfEntry, and here
    // only its way into the file.
    const PcapngPacket packet = PcapngPacketOf(entries[i]);
    EXPECT_EQ(Le32(block.body, 0), packet.interface);
    // The high word comes first in the block and is widened before the shift, which would be
    // undefined on 32 bits.
    const std::uint64_t timestamp =
        static_cast<std::uint64_t>(Le32(block.body, 4)) << 32 | Le32(block.body, 8);
    EXPECT_EQ(timestamp, packet.sample * 4);  // 10 ns units at 25 MHz
    // The data follows the 20 fixed bytes; the captured length then leaves out the padding.
    const auto data = block.body.begin() + 20;
    EXPECT_EQ(Bytes(data, data + Le32(block.body, 12)), packet.data);
    ASSERT_NE(FindOption(block, Pcapng::OPT_COMMENT), nullptr);
    EXPECT_EQ(Text(FindOption(block, Pcapng::OPT_COMMENT)->value), packet.comment);
    // USER0 packets have no pseudo-header and are passed over, so other entries of the trace do
    // not disturb the list of events.
    if (packet.interface == PCAPNG_ISO14443_INTERFACE) {
      events.push_back(HexBytes(std::span(packet.data).first(2)));
    }
  }
  // The field came on under ISO14443A; REQA, ATQA, select and SAK follow it.
  EXPECT_EQ(events, (std::vector<std::string>{"00 FC", "00 FE", "00 FF", "00 FA", "00 FB"}));
}

TEST(PcapngFile, SectionCommentSaysWhereTheTriggerIs) {
  TraceEntry early =
      Frame(Protocol::ISO14443A, Direction::READER_TO_TAG, "26", CrcStatus::NONE, "REQA");
  // Frame sets 4000; 0 puts the packet before the trigger in the second case and at the trigger in
  // the others.
  early.frame.start_sample = 0;
  const std::vector<TraceEntry> entries = {early};
  struct CommentCase {
    const char* name;
    TraceTimebase timebase;
    // Only a piece of the section comment, so that its other wording may change without breaking
    // the test.
    std::string part;
  };
  // In the second case the trigger is 30,000,000 / 25,000,000 = 1.2 s after the packet, which is
  // rounded up to 2 whole seconds.
  const CommentCase cases[] = {
      {"trigger at the epoch", {0, 25'000'000}, "Time 0 is the trigger, 1970-01-01 00:00:00 UTC"},
      {"a packet before the trigger",
       {30'000'000, 25'000'000},
       "the trigger at 2 s after 1970-01-01 00:00:00 UTC (1 packets come before it)"},
      {"rounded times", {0, 24'000'000}, "times are rounded to the nearest nanosecond"},
      {"no sample rate", {0, 0}, "The sample rate is not known"},
  };
  for (const CommentCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ReadBlock> blocks = ReadBlocks(FormatPcapng(entries, c.timebase));
    ASSERT_FALSE(blocks.empty());
    const ReadOption* comment = FindOption(blocks[0], Pcapng::OPT_COMMENT);
    ASSERT_NE(comment, nullptr);
    EXPECT_NE(Text(comment->value).find(c.part), std::string::npos) << Text(comment->value);
  }
}

}  // namespace
