// The radio trace: decoded SPI operations in, frames and events out. The Linux driver's real
// sequences (examples/trf7970a_driver_sequences.json), the bundled sample's listing, and small
// built exchanges for each protocol and each way a frame can go wrong; the CRCs against the
// standards' check values; the text and JSON Lines traces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "radio/chip_state.h"
#include "radio/crc.h"
#include "radio/explain.h"
#include "radio/radio_tracer.h"
#include "radio/tag_memory.h"
#include "radio/trace_format.h"
#include "radio/trace_pcapng.h"
#include "radio/trace_selection.h"
#include "support/paths.h"
#include "support/radio_operations.h"

namespace {

using namespace KorvelRadio;
using namespace TestRadio;
using Bytes = std::vector<std::uint8_t>;

// ---- Builders (and tests/support/radio_operations.h) ----------------------------------------

Bytes Concat(Bytes a, const Bytes& b) {
  // The first argument is taken by value, so the caller's vector stays as it was and a temporary
  // or a braced list can be passed. That is what lets calls nest, as in Concat(Concat({0x12,
  // 0x06}, idm), ...), where the result of one call becomes the first argument of the next.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Keeps trace order but drops the events, so an index into the result counts frames alone. This
// differs from RadioEvent::frame_entry, which counts all entries: in the EOF trace of event,
// frame, event, frame the answer is frame 1 here but entry 3 there.
std::vector<RadioFrame> Frames(const std::vector<TraceEntry>& entries) {
  std::vector<RadioFrame> frames;
  for (const TraceEntry& entry : entries) {
    if (entry.kind == TraceEntry::Kind::FRAME) frames.push_back(entry.frame);
  }
  return frames;
}

// The counterpart of Frames: just the kinds of the events, in trace order. Comparing the whole
// vector therefore checks the number and the order of events as well as their kinds.
std::vector<EventKind> Events(const std::vector<TraceEntry>& entries) {
  std::vector<EventKind> events;
  for (const TraceEntry& entry : entries) {
    if (entry.kind == TraceEntry::Kind::EVENT) events.push_back(entry.event.kind);
  }
  return events;
}

// Joins the names in the order the frame holds them, so an expected text with two errors would pin
// their order too. A frame without errors gives the empty text, which is what
// ExpectedFrame::errors defaults to.
std::string ErrorList(const RadioFrame& frame) {
  std::string text;
  for (const FrameError error : frame.errors) {
    // The separator goes in ahead of an entry that has something before it, so a single error
    // comes out bare, without a trailing comma.
    if (!text.empty()) text += ", ";
    text += FrameErrorName(error);
  }
  return text;
}

// The first field of that name wins. A missing field gives "(none)", and tables use that text on
// purpose to demand absence: a SAK that leaves the cascade incomplete is expected to have "uid"
// equal to "(none)". Numbers are compared as text as well, such as "1" for the slots.
std::string Field(const RadioFrame& frame, const std::string& name) {
  for (const ExplainedField& field : frame.explanation.fields) {
    if (field.name == name) return field.value;
  }
  return "(none)";
}

// What a frame must show; an empty `field` is not checked.
struct ExpectedFrame {
  // Rows are built by position, so the order of these members is part of every table below. To
  // give a field and its value, a row must also spell out the errors and the partial state before
  // them, which is why many rows carry "" and Partial::NONE.
  Direction direction;
  Protocol protocol;
  // Compared with the output of HexBytes, so it must be written the same way: two upper-case
  // digits a byte, with single spaces. For a chip-checked answer it holds no CRC bytes; with the
  // check off they are part of it.
  std::string data;
  // Bits rather than bytes, since ISO14443A has frames that do not end on a byte boundary: REQA is
  // the one byte 26 but 7 bits, and an anticollision request with four known UID bits is three
  // bytes but 20 bits.
  std::uint32_t bits;
  CrcStatus crc;
  std::string summary;
  // Unlike an empty field name, an empty text here is checked: it demands a frame without errors.
  // A row that leaves it out therefore fails as soon as the tracer reports an error on that frame.
  std::string errors = "";
  Partial partial = Partial::NONE;
  std::string field = "";
  std::string field_value = "";
};

// The common comparison for the scenario tables. The assertion on the count leaves this function
// but not the calling test, so a caller that goes on to index frames has to check the count
// itself.
void ExpectFrames(const std::vector<TraceEntry>& entries,
                  const std::vector<ExpectedFrame>& expected) {
  const std::vector<RadioFrame> frames = Frames(entries);
  // The count must agree before the loop, which indexes both vectors with the same i. On a
  // mismatch the whole text trace is printed, which shows at once which frame was missed or added.
  ASSERT_EQ(frames.size(), expected.size()) << FormatTextTrace(entries, {});
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i) + ": " + frames[i].explanation.text);
    const RadioFrame& frame = frames[i];
    const ExpectedFrame& want = expected[i];
    EXPECT_EQ(frame.direction, want.direction);
    // Protocol and CRC status are compared by name, so a failure prints two readable words instead
    // of two enumerator values.
    EXPECT_STREQ(ProtocolName(frame.protocol), ProtocolName(want.protocol));
    EXPECT_EQ(HexBytes(frame.data), want.data);
    EXPECT_EQ(frame.bits, want.bits);
    EXPECT_STREQ(CrcStatusName(frame.crc), CrcStatusName(want.crc));
    EXPECT_EQ(frame.explanation.summary, want.summary);
    EXPECT_EQ(ErrorList(frame), want.errors);
    EXPECT_EQ(frame.partial, want.partial);
    // The name decides whether there is a check at all; the value alone has no effect. A row with
    // a value but no name would pass unchecked.
    if (!want.field.empty()) {
      EXPECT_EQ(Field(frame, want.field), want.field_value);
    }
  }
}

constexpr auto RDR = Direction::READER_TO_TAG;
constexpr auto TAG = Direction::TAG_TO_READER;
constexpr auto P15693 = Protocol::ISO15693;
constexpr auto P14A = Protocol::ISO14443A;
constexpr auto P14B = Protocol::ISO14443B;
constexpr auto PFELICA = Protocol::FELICA;
constexpr auto PUNKNOWN = Protocol::UNKNOWN;

// An ISO15693 inventory answer as the FIFO holds it with the chip's CRC check on: the flags 00,
// the DSFID 00, then the eight UID bytes with the lowest first. That makes 10 bytes, the 80 bits
// the tables expect.
const std::string INVENTORY_ANSWER = "00 00 3A 9B 2F 66 08 01 04 E0";
// The same UID as the last eight bytes of INVENTORY_ANSWER, turned round: on air 3A comes first
// and E0 last, while the explanation prints E0 first. Change the two constants together.
const std::string UID = "E0:04:01:08:66:2F:9B:3A";

// ---- CRCs ------------------------------------------------------------------------------------

struct CrcCase {
  const char* name;
  CrcKind kind;
  std::string data;  // hex, or "123456789" for the check string
  std::string crc;   // the two bytes on air
};

// Check values of the CRC catalogues and frames computed from the protocols' parameters.
const CrcCase CRC_CASES[] = {
    {"CRC_A check string", CrcKind::CRC_A, "123456789", "05 BF"},
    {"CRC_B check string", CrcKind::CRC_B, "123456789", "6E 90"},
    {"CRC_F check string (high byte first)", CrcKind::CRC_F, "123456789", "31 C3"},
    {"HLTA", CrcKind::CRC_A, "50 00", "57 CD"},
    {"RATS", CrcKind::CRC_A, "E0 80", "31 73"},
    {"Type 2 READ page 4", CrcKind::CRC_A, "30 04", "26 EE"},
    {"SELECT CL1", CrcKind::CRC_A, "93 70 CD 81 5F 76 65", "D1 86"},
    {"SAK 08", CrcKind::CRC_A, "08", "B6 DD"},
    {"REQB", CrcKind::CRC_B, "05 00 00", "71 FF"},
    {"WUPB", CrcKind::CRC_B, "05 00 08", "39 73"},
    {"ISO15693 inventory request", CrcKind::CRC_B, "26 01 00", "F6 0A"},
    // Recomputed apart from this code (a plain bitwise CRC-16/X-25 in a script): DD F0.
    {"ISO15693 inventory answer", CrcKind::CRC_B, "00 00 3A 9B 2F 66 08 01 04 E0", "DD F0"},
    {"ISO15693 write single block", CrcKind::CRC_B, "62 21 3A 9B 2F 66 08 01 04 E0 05 DE AD BE EF",
     "34 99"},
    {"ISO15693 write answer", CrcKind::CRC_B, "00", "78 F0"},
    {"FeliCa polling", CrcKind::CRC_F, "06 00 FF FF 00 00", "09 21"},
    {"FeliCa polling with system code", CrcKind::CRC_F, "06 00 FF FF 01 00", "3A 10"},
};

// Three properties for each row: the CRC computed from the data equals the table's bytes, data
// followed by that CRC is accepted, and the same frame with one bit changed is refused. The last
// guards against a check that accepts everything.
TEST(RadioCrc, MatchesCheckValues) {
  for (const CrcCase& c : CRC_CASES) {
    SCOPED_TRACE(c.name);
    // The check string stands for its nine characters, the bytes 31 to 39, so it is copied
    // character by character. The other rows are hex text and go through Hex.
    const Bytes data =
        std::string(c.data) == "123456789" ? Bytes(c.data.begin(), c.data.end()) : Hex(c.data);
    // CrcBytes returns the bytes in the order they go on air, which is not the same for all kinds.
    // For the check string the CRC_A value BF05 is sent low byte first as 05 BF, while the CRC_F
    // value 31C3 is sent high byte first as 31 C3.
    EXPECT_EQ(HexBytes(CrcBytes(c.kind, data)), c.crc);
    const Bytes framed = Concat(data, Hex(c.crc));
    EXPECT_TRUE(EndsInValidCrc(c.kind, framed));
    Bytes corrupted = framed;
    // Flips the lowest bit of the last CRC byte: HLTA's 50 00 57 CD becomes 50 00 57 CC. A CRC
    // detects every single-bit change, so no row can pass this by chance.
    corrupted.back() ^= 0x01;
    EXPECT_FALSE(EndsInValidCrc(c.kind, corrupted));
  }
}

// The residues: CRC_A over data and CRC is 0000, CRC_B's register before its final inversion
// is F0B8.
TEST(RadioCrc, Residues) {
  // HLTA followed by its own CRC_A. Running the CRC over both leaves zero, so a receiver can check
  // a frame without cutting the last two bytes off first.
  const Bytes hlta = Hex("50 00 57 CD");
  EXPECT_EQ(CrcValue(CrcKind::CRC_A, hlta), 0x0000);
  const Bytes reqb = Hex("05 00 00 71 FF");
  // CrcValue returns the CRC_B after its final inversion, 0F47 here. The XOR with FFFF undoes that
  // step to get back to the register, whose residue is the constant F0B8.
  EXPECT_EQ(CrcValue(CrcKind::CRC_B, reqb) ^ 0xFFFF, 0xF0B8);
}

// ---- Chip model ------------------------------------------------------------------------------

struct IsoControlCase {
  const char* name;
  // The byte as it would be written to register 0x01. With bit 5 clear the low five bits are the
  // RFID code: 88 and 08 are both code 08, ISO14443A. With bit 5 set the low bits select an NFC or
  // card-emulation mode instead.
  std::uint8_t value;
  Protocol protocol;
  Role role;
  // Follows bit 7 of the value, inverted: 88 and A4 have it set and expect false, 08 and 24 have
  // it clear and expect true. When it is false, received frames reach the FIFO with their CRC
  // bytes still on them.
  bool rx_crc_checked;
  const char* mode;
};

// The bit-5 rows in binary: 21 is 10 0001, a passive target at the first NFC rate; 33 is 11 0011,
// where bit 4 makes it the initiator and the low bits 3 give 424 kbps; 24 and 25 have bit 2 set,
// which means card emulation, with the low bit choosing A or B.
const IsoControlCase ISO_CONTROL_CASES[] = {
    {"ISO15693 high rate", 0x02, P15693, Role::READER, true,
     "ISO15693 26.48 kbps, 1 subcarrier, 1 of 4"},
    {"ISO15693 low rate, two subcarriers, 1 of 256", 0x05, P15693, Role::READER, true,
     "ISO15693 6.67 kbps, 2 subcarriers, 1 of 256"},
    {"ISO14443A without RX CRC", 0x88, P14A, Role::READER, false, "ISO14443A, RX 106 kbps"},
    {"ISO14443A 848 kbps", 0x0B, P14A, Role::READER, true, "ISO14443A, RX 848 kbps"},
    {"ISO14443B", 0x0C, P14B, Role::READER, true, "ISO14443B, RX 106 kbps"},
    {"FeliCa 424", 0x1B, PFELICA, Role::READER, true, "FeliCa 424 kbps"},
    {"undefined RFID code 13", 0x13, PUNKNOWN, Role::READER, true, "undefined RFID mode"},
    // With bit 5 set the low bits are NFC / card-emulation bits, not an RFID code.
    {"NFC passive target 106 (after software init)", 0x21, P14A, Role::NFC_TARGET, true,
     "NFC 106 kbps (NFC-A)"},
    {"NFC target 212", 0x22, PFELICA, Role::NFC_TARGET, true, "NFC 212 kbps (NFC-F)"},
    {"NFC initiator 424", 0x33, PFELICA, Role::NFC_INITIATOR, true, "NFC 424 kbps (NFC-F)"},
    {"card emulation A with RX CRC", 0x24, P14A, Role::CARD_EMULATION, true,
     "card emulation ISO14443A"},
    {"card emulation A listening for REQA", 0xA4, P14A, Role::CARD_EMULATION, false,
     "card emulation ISO14443A"},
    {"card emulation B", 0x25, P14B, Role::CARD_EMULATION, true, "card emulation ISO14443B"},
};

// Decodes single bytes without a ChipState, so what is checked here does not depend on which
// registers were written earlier or on their order.
TEST(RadioChipState, DecodesIsoControl) {
  for (const IsoControlCase& c : ISO_CONTROL_CASES) {
    SCOPED_TRACE(c.name);
    const ProtocolSetting setting = DecodeIsoControl(c.value);
    EXPECT_STREQ(ProtocolName(setting.protocol), ProtocolName(c.protocol));
    EXPECT_EQ(setting.role, c.role);
    EXPECT_EQ(setting.rx_crc_checked, c.rx_crc_checked);
    EXPECT_STREQ(setting.mode, c.mode);
  }
}

struct TxLengthCase {
  const char* name;
  // Register 0x1D, the upper eight bits of a twelve-bit count of whole bytes. With 0C here and 80
  // in the next register the count is 0C8, which is 200.
  std::uint8_t length_1;
  // Register 0x1E holds two things: its upper half is the low four bits of the byte count, and its
  // lower half describes a broken last byte. In the lower half bit 0 says there is one and bits 3
  // to 1 give its number of bits.
  std::uint8_t length_2;
  std::uint32_t bytes;
  // Zero when the frame ends on a byte boundary. For 2B the lower half is B, binary 1011: bit 0 is
  // set and the three bits above it are 101, so five bits follow the two whole bytes.
  std::uint32_t broken_bits;
};

// The REQA row shows that whole bytes and broken bits are counted apart: 00 0F gives no whole
// byte, and F, binary 1111, gives 7 bits. The last row is the largest count twelve bits can hold,
// FFF or 4095.
const TxLengthCase TX_LENGTH_CASES[] = {
    {"REQA: 7 bits", 0x00, 0x0F, 0, 7},
    {"anticollision NVB 25: 2 bytes + 5 bits", 0x00, 0x2B, 2, 5},
    {"inventory: 3 bytes", 0x00, 0x30, 3, 0},
    {"200-byte frame", 0x0C, 0x80, 200, 0},
    {"16-byte FeliCa read", 0x01, 0x00, 16, 0},
    {"4095 bytes", 0xFF, 0xF0, 4095, 0},
};

TEST(RadioChipState, TxLengthFromTheWrites) {
  for (const TxLengthCase& c : TX_LENGTH_CASES) {
    SCOPED_TRACE(c.name);
    ChipState chip;
    std::vector<ChipStep> steps;
    Ops ops;
    // The write is followed by a read of the same two registers that returns zeros. A model that
    // stored whatever it saw on the bus would replace the length with 0, and the frame that
    // follows would lose its size.
    ops.WriteCont(0x1D, {c.length_1, c.length_2}).ReadCont(0x1D, {0x00, 0x00});
    for (const SpiOperation& operation : ops.operations) chip.Apply(operation, steps);
    // 0x1E reads back 00: the length stays what was written.
    EXPECT_EQ(chip.TxCompleteBytes(), c.bytes);
    EXPECT_EQ(chip.TxBrokenBits(), c.broken_bits);
  }
}

TEST(RadioChipState, ContinuousAccessWalksTheRegisters) {
  ChipState chip;
  std::vector<ChipStep> steps;
  Ops ops;
  // Five bytes written from 0x1D on: the address goes up after 00 and after 30, then stays at
  // 0x1F, so 26 01 00 all land in the FIFO.
  ops.WriteCont(0x1D, {0x00, 0x30, 0x26, 0x01, 0x00})  // length, then the FIFO holds its address
      .ReadCont(0x0C, {0x42, 0x00, 0x25})              // IRQ, interrupt mask, collision position
      .WriteCont(0x16, {0x03, 1, 2, 3, 4})             // 0x16, then NFCID1 holds its address
      .ReadCont(0x1F, {9, 8, 7});
  for (const SpiOperation& operation : ops.operations) chip.Apply(operation, steps);
  std::vector<ChipAction> actions;
  for (const ChipStep& step : steps) actions.push_back(step.action);
  // Each length register gives a step of its own, while the run of FIFO bytes gives a single one.
  // Registers without a meaning for the trace, such as 0x0D in the middle of the read or the block
  // from 0x16 on, produce no step.
  const std::vector<ChipAction> expected = {
      ChipAction::TX_LENGTH_WRITTEN, ChipAction::TX_LENGTH_WRITTEN,       ChipAction::FIFO_WRITTEN,
      ChipAction::IRQ_STATUS_READ,   ChipAction::COLLISION_POSITION_READ, ChipAction::FIFO_READ};
  EXPECT_EQ(actions, expected);
  // The FIFO step refers back to the operation's data by offset and count: after the two length
  // bytes the run starts at index 2 and is 3 bytes long.
  EXPECT_EQ(steps[2].first, 2u);
  EXPECT_EQ(steps[2].count, 3u);
  EXPECT_EQ(steps.back().count, 3u);
  EXPECT_EQ(chip.FifoBytesWritten(), 3u);
  EXPECT_EQ(chip.FifoBytesRead(), 3u);
  EXPECT_EQ(chip.LastIrqStatus(), 0x42);
  EXPECT_EQ(chip.CollisionPosition(), 0x25);
  EXPECT_EQ(chip.Register(0x16), 0x03);
  // Four values were written once the address had reached 0x17, and it stays there, so the last
  // one, 4, is what remains.
  EXPECT_EQ(chip.Register(0x17), 4);
  // If the address had gone on past 0x17, the second of the four values would have landed in 0x18.
  // Not known is the proof that it did not.
  EXPECT_FALSE(chip.IsKnown(0x18));
}

TEST(RadioChipState, SoftwareInitializationForgetsAndFifoResetClears) {
  ChipState chip;
  std::vector<ChipStep> steps;
  Ops ops;
  // 30 in register 0x00 sets both the field bit 20 and the half-power bit 10. The FIFO reset,
  // command 0F, comes last because its effect on the collision position is checked next.
  ops.Write(0x01, {0x02}).Write(0x00, {0x30}).Command(0x0F);
  for (const SpiOperation& operation : ops.operations) chip.Apply(operation, steps);
  EXPECT_TRUE(chip.RfOn());
  EXPECT_TRUE(chip.HalfPower());
  EXPECT_TRUE(chip.Setting().known);
  // Nothing has read register 0x0E, yet its value is known: the FIFO reset clears it to 0. That is
  // why the two checks go together, a 0 alone could just be the model's starting value.
  EXPECT_EQ(chip.CollisionPosition(), 0);
  EXPECT_TRUE(chip.CollisionPositionKnown());
  Ops init;
  // Software initialization, command 03, makes the earlier writes meaningless. The model is
  // expected to say that field and protocol are not known, which is a different answer from field
  // off or a default protocol.
  init.Command(0x03);
  chip.Apply(init.operations[0], steps);
  EXPECT_FALSE(chip.RfKnown());
  EXPECT_FALSE(chip.Setting().known);
  EXPECT_FALSE(chip.IsKnown(0x01));
}

// ---- The driver's sequences ------------------------------------------------------------------

struct GroupCase {
  const char* name;
  std::string group;
  Ops setup;  // configuration that a capture of the group alone would not show
  std::vector<ExpectedFrame> frames;
  // Compared for every row, with no switch to leave it out as ScenarioCase has. An empty list
  // therefore means that the group must produce no event.
  std::vector<EventKind> events;
};

// Pairs the driver's recorded groups with what the trace must show. The write with option flag
// appears twice, with and without its ISO Control write: the bytes and bits stay the same, while
// the protocol, the explanation and the answer's CRC status are lost.
std::vector<GroupCase> GroupCases() {
  const Bytes long_frame = [] {
    Bytes bytes;
    // The pattern has to equal the bytes the recorded group loads, as the whole frame is compared.
    // It starts with 03, which is also the I-block's PCB expected below, and wraps at a byte: i =
    // 36 gives FF and i = 37 gives 262, kept as 06.
    for (int i = 0; i < 200; ++i) bytes.push_back(static_cast<std::uint8_t>((i * 7 + 3) & 0xFF));
    return bytes;
  }();
  Ops iso15693;
  // This one write also accounts for the PROTOCOL_CHANGED event that opens the row using it.
  iso15693.Write(0x01, {0x02});
  Ops iso14443a;
  // The value 08 keeps the chip's CRC check on, so the answer 02 90 00 is expected as CHIP_OK and
  // without CRC bytes.
  iso14443a.Write(0x01, {0x08});
  return {
      {"inventory: request, answer with UID",
       "linux:iso15693-inventory",
       {},
       {{RDR, P15693, "26 01 00", 24, CrcStatus::CHIP_ADDED, "Inventory", "", Partial::NONE,
         "slots", "1"},
        {TAG, P15693, INVENTORY_ANSWER, 80, CrcStatus::CHIP_OK, "Inventory response", "",
         Partial::NONE, "uid", UID}},
       {EventKind::SOFTWARE_INITIALIZATION, EventKind::PROTOCOL_CHANGED, EventKind::RF_FIELD_ON,
        EventKind::RF_FIELD_OFF}},
      {"IRQ read without the quirk: no frame", "linux:irq-no-quirk", {}, {}, {}},
      {"noise while idle: no frame", "linux:noise-block-rx", {}, {}, {}},
      {"write with option flag, EOF, answer",
       "linux:iso15693-write-option-eof",
       iso15693,
       {{RDR, P15693, "62 21 3A 9B 2F 66 08 01 04 E0 05 DE AD BE EF", 120, CrcStatus::CHIP_ADDED,
         "Write single block", "", Partial::NONE, "data", "DE AD BE EF"},
        {TAG, P15693, "00", 8, CrcStatus::CHIP_OK, "Write single block response"}},
       {EventKind::PROTOCOL_CHANGED, EventKind::EOF_SENT}},
      // Without register 0x01 in the capture the protocol is not known, and nothing is made up.
      {"write with option flag, protocol not in the capture",
       "linux:iso15693-write-option-eof",
       {},
       {{RDR, PUNKNOWN, "62 21 3A 9B 2F 66 08 01 04 E0 05 DE AD BE EF", 120, CrcStatus::CHIP_ADDED,
         "not explained"},
        {TAG, PUNKNOWN, "00", 8, CrcStatus::NONE, "not explained"}},
       {EventKind::EOF_SENT}},
      {"200-byte frame over two FIFO fills",
       "linux:long-frame-fifo-refill",
       iso14443a,
       {{RDR, P14A, HexBytes(long_frame), 1600, CrcStatus::CHIP_ADDED, "I-block", "", Partial::NONE,
         "pcb", "03"},
        {TAG, P14A, "02 90 00", 24, CrcStatus::CHIP_OK, "I-block", "", Partial::NONE, "sw",
         "90 00"}},
       {EventKind::PROTOCOL_CHANGED}},
      {"card emulation: the reader's REQA arrives",
       "linux:target-listen-md",
       {},
       {{RDR, P14A, "26", 7, CrcStatus::NONE, "REQA"}},
       {EventKind::SOFTWARE_INITIALIZATION, EventKind::PROTOCOL_CHANGED, EventKind::RF_FIELD_ON}},
  };
}

TEST(RadioTrace, DriverSequences) {
  for (const GroupCase& c : GroupCases()) {
    SCOPED_TRACE(c.name);
    // Copies the setup first and appends the group after it. The order matters, as a frame is read
    // with the protocol in force when it passes, so an ISO Control write placed later would leave
    // the frames unknown.
    std::vector<SpiOperation> operations = c.setup.operations;
    const std::vector<SpiOperation> group = SequenceGroup(c.group);
    // Some rows expect neither frames nor events. With an empty group they would pass without
    // having tested anything, so a group that yields no operations has to stop the test here.
    ASSERT_FALSE(group.empty());
    operations.insert(operations.end(), group.begin(), group.end());
    const std::vector<TraceEntry> entries = TraceOperations(operations);
    ExpectFrames(entries, c.frames);
    EXPECT_EQ(Events(entries), c.events);
  }
}

TEST(RadioTrace, EofIsAnEventOnThePrecedingFrame) {
  Ops setup;
  setup.Write(0x01, {0x02});
  std::vector<SpiOperation> operations = setup.operations;
  const auto group = SequenceGroup("linux:iso15693-write-option-eof");
  operations.insert(operations.end(), group.begin(), group.end());
  const std::vector<TraceEntry> entries = TraceOperations(operations);
  // The four entries are the protocol change, the request, the EOF event and the answer. The count
  // is asserted because the lines below index them directly.
  ASSERT_EQ(entries.size(), 4u);
  // The EOF shows up in two places: as a count on the request it belongs to, and as an event of
  // its own between request and answer.
  EXPECT_EQ(entries[1].frame.eof_count, 1u);
  EXPECT_EQ(entries[2].event.kind, EventKind::EOF_SENT);
  // An index among all entries, events included. The request is the first frame but the second
  // entry, so the value is 1.
  EXPECT_EQ(entries[2].event.frame_entry, 1u);
  // The labels come from the recorded sequence and tie an entry to the operation it was made from:
  // the EOF command is L-30, and L-33 is the operation named by the answer.
  EXPECT_EQ(entries[2].event.operation, "L-30");
  EXPECT_EQ(entries[3].frame.operation, "L-33");
}

// ---- Part of a trace: the entries that chosen operations take part in -----------------------

// "event Protocol changed", "frame Write single block", "event EOF sent -> 1": what a selection
// keeps, and which kept entry an EOF names.
std::vector<std::string> Described(const std::vector<TraceEntry>& entries) {
  std::vector<std::string> described;
  for (const TraceEntry& entry : entries) {
    if (entry.kind == TraceEntry::Kind::FRAME) {
      described.push_back("frame " + entry.frame.explanation.summary);
      continue;
    }
    std::string text = std::string("event ") + EventKindName(entry.event.kind);
    if (entry.event.kind == EventKind::EOF_SENT) {
      // The marker for no frame has to be tested before the number is turned into text, otherwise
      // the marker's own value would be printed as if it were an index. The number printed is a
      // position in the vector passed in, so for a selection it is the new one.
      text += entry.event.frame_entry == RadioEvent::NO_FRAME
                  ? " -> none"
                  : " -> " + std::to_string(entry.event.frame_entry);
    }
    described.push_back(text);
  }
  return described;
}

TEST(RadioTraceSelection, KeepsTheEntriesChosenOperationsTakePartIn) {
  // ISO Control, then a write with the option flag: the request, the EOF that asks for the
  // answer, the answer.
  Ops setup;
  setup.Write(0x01, {0x02});
  std::vector<SpiOperation> operations = setup.operations;
  // Takes each operation as a copy, since its samples are changed below before it is added.
  for (SpiOperation operation : SequenceGroup("linux:iso15693-write-option-eof")) {
    operation.start_sample += 10000;  // after the setup's write, one sample each
    // Selection works on sample spans, so two operations sharing samples could not be chosen
    // apart. Cutting each one to a single sample keeps its span from running into that of the
    // next.
    operation.end_sample = operation.start_sample;
    operations.push_back(std::move(operation));
  }
  const std::vector<TraceEntry> trace = TraceOperations(operations);
  // The full trace is pinned first; the rows below are subsets of these four texts, and a change
  // in the tracer then fails here instead of looking like a fault in the selection.
  ASSERT_EQ(Described(trace),
            (std::vector<std::string>{"event Protocol changed", "frame Write single block",
                                      "event EOF sent -> 1", "frame Write single block response"}));
  // For a direct command the code is the command number, so 14 is the EOF here. The kind has to be
  // tested as well, because for register operations the same member holds an address.
  const auto is_eof = [](const SpiOperation& operation) {
    return operation.kind == OperationKind::DIRECT_COMMAND && operation.code == 0x14;
  };
  // The FIFO is reached in two ways: by an access to 0x1F itself, or by a continuous access that
  // starts at a TX length register and walks on into it, as WriteCont from 0x1D does with a
  // frame's length and bytes. Direct commands are left out because their code is no address.
  const auto is_fifo = [](const SpiOperation& operation) {
    return operation.kind != OperationKind::DIRECT_COMMAND &&
           (operation.code == 0x1F || (operation.continuous && operation.code >= 0x1D));
  };
  // The predicates are held in std::function because each lambda has its own type and the last one
  // captures the two helpers above, so a plain function pointer would not take it.
  const struct {
    const char* name;
    std::function<bool(const SpiOperation&)> chosen;
    std::vector<std::string> kept;
  } cases[] = {
      {"every operation",
       [](const SpiOperation&) { return true; },
       {"event Protocol changed", "frame Write single block", "event EOF sent -> 1",
        "frame Write single block response"}},
      {"none", [](const SpiOperation&) { return false; }, {}},
      {"the ISO Control write",
       [](const SpiOperation& operation) {
         return operation.kind == OperationKind::REGISTER_WRITE && operation.code == 0x01;
       },
       {"event Protocol changed"}},
      {"the EOF alone: its frame is left out", is_eof, {"event EOF sent -> none"}},
      {"the FIFO traffic and the EOF: its frame is renumbered",
       [&](const SpiOperation& operation) { return is_fifo(operation) || is_eof(operation); },
       {"frame Write single block", "event EOF sent -> 0", "frame Write single block response"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SampleSpan> chosen;
    for (const SpiOperation& operation : operations) {
      // The spans are gathered in operation order, so they come out sorted by sample. A span
      // includes its end sample here: start and end are equal, and the operation still counts.
      if (c.chosen(operation)) chosen.push_back({operation.start_sample, operation.end_sample});
    }
    // Two rows show what happens to the EOF's reference. With the EOF alone its frame is gone and
    // the reference becomes none; with the FIFO traffic kept as well, the protocol event before
    // the frame is dropped, so the frame moves from position 1 to 0 and the reference follows it.
    EXPECT_EQ(Described(SelectEntries(trace, chosen)), c.kept);
  }
}

// ---- The bundled sample ----------------------------------------------------------------------

struct ListingRow {
  std::string label;
  // Time and elapsed time are kept as the listing prints them, so the formatting test can compare
  // text with text, down to the number of digits.
  std::string time;
  std::string elapsed;
  SpiOperation operation;
};

// The operation rows of the listing, as the export wrote them: label, time, elapsed, bytes and
// the operation ("WriteCont( 0x1D ..., [00 30 26 01 00] )").
std::vector<ListingRow> ReadListing(std::uint32_t sample_rate) {
  // A file that cannot be opened gives no lines and so an empty result, without an error here. The
  // tests that use the rows therefore check how many there are, or how many lines come out of
  // them.
  std::ifstream file(TestPaths::SourceDir() + "/examples/trf7970a_iso15693_inventory.txt");
  // Read by hand: std::regex trips a false uninitialised warning of GCC 12 in sanitized builds.
  constexpr const char* KINDS[] = {"Command( 0x", "ReadCont( 0x", "WriteCont( 0x", "Read( 0x",
                                   "Write( 0x"};
  // The bytes between `open` and the next ']' from `from` on, or "" if there is no `open`.
  const auto bracketed = [](const std::string& line, std::size_t from, const std::string& open) {
    // The search starts at `from`, the position of the operation, so the brackets round the label
    // at the start of the line cannot be taken for data.
    const std::size_t start = line.find(open, from);
    if (start == std::string::npos) return std::string();
    const std::size_t first = start + open.size();
    // If the closing bracket is missing, find returns npos; npos less `first` is still a huge
    // count, and substr then stops at the end of the line.
    return line.substr(first, line.find(']', first) - first);
  };
  std::vector<ListingRow> rows;
  std::string line;
  while (std::getline(file, line)) {
    // An operation row starts with a four-character label in brackets, so the closing one is at
    // index 5. The length test comes first because it is what makes reading line[5] valid.
    // Headings and other lines are passed over.
    if (line.size() < 6 || line[0] != '[' || line[5] != ']') continue;
    std::string kind;
    std::size_t at = std::string::npos;
    for (const char* candidate : KINDS) {
      const std::size_t found = line.find(candidate);
      // The leftmost match wins, so a name that turns up later in the row cannot replace the
      // operation itself. npos is the largest value of its type, which makes one comparison do for
      // both cases: the first match beats it, and a name that was not found never does.
      if (found < at) {
        at = found;
        kind = candidate;
      }
    }
    // A bracketed row that holds none of the five operations is not an operation row and is left
    // out, so it does not count towards the number of rows the tests expect.
    if (at == std::string::npos) continue;
    ListingRow listing;
    // Four blanks between the brackets mean a row without a label of its own. It is stored as an
    // empty text.
    listing.label = line.substr(1, 4) == "    " ? "" : line.substr(1, 4);
    std::istringstream columns(line.substr(6));
    // Reading with >> splits at white space, so the padding between the columns may vary without
    // harm.
    columns >> listing.time >> listing.elapsed;
    SpiOperation& operation = listing.operation;
    // The prefix test takes Read and ReadCont together, and the last branch is left with the two
    // writes. Whether the access was continuous is settled separately from the letters Cont.
    operation.kind = kind.rfind("Command", 0) == 0 ? OperationKind::DIRECT_COMMAND
                     : kind.rfind("Read", 0) == 0  ? OperationKind::REGISTER_READ
                                                   : OperationKind::REGISTER_WRITE;
    operation.continuous = kind.find("Cont") != std::string::npos;
    // Each candidate text ends in 0x, so the two hex digits of the address or command follow
    // directly after it.
    const std::size_t code_at = at + kind.size();
    operation.code = static_cast<std::uint8_t>(std::stoul(line.substr(code_at, 2), nullptr, 16));
    const std::size_t result_at = line.find(" => [", code_at);
    // A read's data is its result, after the arrow. A write's data is in its argument list, so the
    // row is cut at the arrow first and a result cannot be mistaken for it. Without an arrow
    // result_at is npos and the whole row is searched; a row without brackets yields no bytes.
    operation.data = Hex(operation.kind == OperationKind::REGISTER_READ
                             ? bracketed(line, code_at, " => [")
                             : bracketed(line.substr(0, result_at), code_at, "["));
    // Turns the printed seconds back into a sample number: 0.0024879200 s at 25 MHz is sample
    // 62198. The product of two doubles may fall just short of the whole number, and a plain cast
    // would then lose one sample, hence the rounding.
    operation.start_sample =
        static_cast<std::uint64_t>(std::llround(std::stod(listing.time) * sample_rate));
    // The tracer puts this label into the entries it makes, which is how the tests below can ask
    // for operations 0010 and 0015.
    operation.label = listing.label;
    rows.push_back(listing);
  }
  return rows;
}

constexpr std::uint32_t SAMPLE_RATE = 25'000'000;  // examples/make_sample_capture.py

TEST(RadioTrace, BundledSampleInventory) {
  const std::vector<ListingRow> rows = ReadListing(SAMPLE_RATE);
  // Asserts the number of rows because ReadListing skips what it does not recognise: a change in
  // the listing's layout would otherwise show up as missing frames, far from its cause.
  ASSERT_EQ(rows.size(), 26u);
  std::vector<SpiOperation> operations;
  for (const ListingRow& row : rows) operations.push_back(row.operation);
  const std::vector<TraceEntry> entries = TraceOperations(operations);
  ExpectFrames(entries, {{RDR, P15693, "26 01 00", 24, CrcStatus::CHIP_ADDED, "Inventory"},
                         {TAG, P15693, INVENTORY_ANSWER, 80, CrcStatus::CHIP_OK,
                          "Inventory response", "", Partial::NONE, "uid", UID}});
  const std::vector<RadioFrame> frames = Frames(entries);
  const TraceTimebase timebase{0, SAMPLE_RATE};
  // The request starts as its bytes reach the FIFO (the WriteCont row); the answer shows with
  // the IRQ status that reported it; each names the transaction whose operation completed it.
  EXPECT_EQ(FormatTraceTime(frames[0].start_sample, timebase), "0.0024879200");
  EXPECT_EQ(frames[0].operation, "0010");
  EXPECT_EQ(FormatTraceTime(frames[1].start_sample, timebase), "0.0050596000");
  EXPECT_EQ(frames[1].operation, "0015");
  // The flags byte 26 in words: the high data rate, the inventory flag and the single-slot flag
  // are set, the two-subcarrier flag is not. The zero mask length is the third byte of the
  // request.
  EXPECT_EQ(frames[0].explanation.text,
            "Inventory (1 slot), flags 26 (one subcarrier, high data rate, inventory, 1 slot), "
            "mask length 0");
  EXPECT_EQ(frames[1].explanation.text, "Inventory response, no error, UID " + UID + " DSFID 00");
  // The manufacturer is read from the UID byte that follows E0, which is 04 here. The field exists
  // although the one-line text above does not mention it.
  EXPECT_EQ(Field(frames[1], "manufacturer"), "NXP");
}

// Every row's time and elapsed time, formatted by the trace, read as the listing prints them.
TEST(RadioTraceFormat, TimesAsTheListingPrintsThem) {
  const std::vector<ListingRow> rows = ReadListing(SAMPLE_RATE);
  ASSERT_FALSE(rows.empty());
  // The first row's elapsed time is measured from sample 0, so the running value starts there.
  // After that each row is compared with the one before it, whatever operation it was.
  std::uint64_t previous = 0;
  for (const ListingRow& row : rows) {
    SCOPED_TRACE(row.time);
    const std::uint64_t sample = row.operation.start_sample;
    EXPECT_EQ(FormatTraceTime(sample, {0, SAMPLE_RATE}), row.time);
    EXPECT_EQ(FormatTraceElapsed(previous, sample, SAMPLE_RATE), row.elapsed);
    previous = sample;
  }
  // With the trigger at sample 250, sample 0 lies 250 / 25,000,000 s or 10 us before it, so the
  // time has to come out negative although both numbers are unsigned.
  EXPECT_EQ(FormatTraceTime(0, {250, SAMPLE_RATE}), "-0.0000100000");
  // The same distance as an elapsed time, with the later sample given first: the difference must
  // keep its sign and not wrap round to a huge positive one.
  EXPECT_EQ(FormatTraceElapsed(250, 0, SAMPLE_RATE), "-10.000us");
  // 3 * 25,000,000 / 2 is 37,500,000 samples, or 1.5 s. It checks the change of unit to seconds;
  // the product 75,000,000 still fits into 32 bits.
  EXPECT_EQ(FormatTraceElapsed(0, 3 * SAMPLE_RATE / 2, SAMPLE_RATE), "+1.500s");
  // A sample rate of 0 means that no time is known. The result is zero whatever the sample, and
  // there must be no division by the rate.
  EXPECT_EQ(FormatTraceTime(12345, {0, 0}), "0.0000000000");
}

// ---- Built exchanges -------------------------------------------------------------------------

struct ScenarioCase {
  const char* name;
  Ops ops;
  std::vector<ExpectedFrame> frames;
  std::vector<EventKind> events = {};
  // Events are compared just for the rows that set this. Without it an empty list would be
  // ambiguous: no events expected, or not looked at.
  bool check_events = false;
};

// Builds the exchanges afresh for each call. Every case sits in a block of its own, so that the
// name c can be used again, and is moved into the list as the last step of the block.
std::vector<ScenarioCase> ScenarioCases() {
  // A cascade level 1 answer: the cascade tag 88, three UID bytes and the BCC, which is the XOR of
  // the four bytes before it. Here 88 ^ 04 ^ A1 ^ B2 is 9F.
  const Bytes uid_cl1 = {0x88, 0x04, 0xA1, 0xB2,
                         static_cast<std::uint8_t>(0x88 ^ 0x04 ^ 0xA1 ^ 0xB2)};
  Bytes bad_bcc = uid_cl1;
  // Inverts the BCC from 9F to 60, while the four bytes it covers stay as they are.
  bad_bcc.back() ^= 0xFF;
  const Bytes pages = Hex("04 A1 B2 C3 D4 E5 F6 07 18 29 3A 4B 5C 6D 7E 8F");
  // Sixteen data bytes and two CRC bytes make the 18 bytes, or 144 bits, that the two READ cases
  // expect. The explained data must still be the sixteen bytes alone.
  const Bytes read_answer = WithCrc(CrcKind::CRC_A, pages);
  Bytes read_answer_bad = read_answer;
  read_answer_bad.back() ^= 0x55;
  Bytes big_answer;
  // Counts 00, 01, 02 and so on, so that a lost, doubled or swapped byte between the two drains
  // shows in the comparison. The leading 00 also serves as the answer's flags byte, without the
  // error flag.
  for (int i = 0; i < 150; ++i) big_answer.push_back(static_cast<std::uint8_t>(i));
  // Splits the 150 bytes at 96, the count the FIFO status read reports in the case that uses them.
  // The remaining 54 come with the second drain.
  const Bytes first_drain(big_answer.begin(), big_answer.begin() + 96);
  const Bytes second_drain(big_answer.begin() + 96, big_answer.end());
  // The first load of a frame announced as 200 bytes, TX length 0C 80. It leaves 73 bytes still to
  // come, and three cases differ in what happens next.
  const Bytes fill_127(127, 0x5A);
  const Bytes atqb = Hex("50 11 22 33 44 00 00 00 00 00 81 71");
  // The length byte 14 counts all 20 bytes, itself included: the length, the response code 01,
  // eight bytes of IDm, eight of PMm and two that follow them.
  const Bytes polling_answer = Hex("14 01 01 2E 3C 4D 5E 6F 70 81 00 F1 00 00 00 01 43 00 12 FC");

  std::vector<ScenarioCase> cases;
  {
    ScenarioCase c{"ISO14443A REQA (7 bits) and ATQA", {}, {}};
    c.ops.Write(0x01, {0x88}).Write(0x00, {0x20});
    // The pattern most cases follow. The transmit command comes first, 10 without the chip's CRC
    // or 11 with it, then the two TX length bytes and the data; IRQ 80 ends the sending, command
    // 0F empties the FIFO, IRQ 40 says a frame has arrived, and the drain reads it.
    c.ops.Transmit(0x10, 0x00, 0x0F, {0x26}).Irq(0x80).Command(0x0F).Irq(0x40).Drain({0x44, 0x00});
    // The uid_size field comes from the top two bits of the ATQA's first byte: 44 is 0100 0100,
    // and 01 there means a double-size UID. Neither frame carries a CRC, so both statuses are
    // NONE.
    c.frames = {
        {RDR, P14A, "26", 7, CrcStatus::NONE, "REQA"},
        {TAG, P14A, "44 00", 16, CrcStatus::NONE, "ATQA", "", Partial::NONE, "uid_size", "double"}};
    c.events = {EventKind::PROTOCOL_CHANGED, EventKind::RF_FIELD_ON};
    c.check_events = true;
    cases.push_back(std::move(c));
  }
  {
    // The length written before the command is in the registers when the frame goes out: the
    // chip sends 7 bits, as `registers --at` shows 0x1E = 0F then.
    ScenarioCase c{"ISO14443A REQA, its length written before the command", {}, {}};
    c.ops.Write(0x01, {0x88}).Write(0x00, {0x20}).Command(0x0F);
    // Length, command and FIFO byte come in three separate operations here. The transmit command
    // must take over the length already in the registers and not start from an empty one.
    c.ops.WriteCont(0x1D, {0x00, 0x0F}).Command(0x10).Write(0x1F, {0x26});
    c.ops.Irq(0x80).Command(0x0F).Irq(0x40).Drain({0x44, 0x00});
    c.frames = {
        {RDR, P14A, "26", 7, CrcStatus::NONE, "REQA"},
        {TAG, P14A, "44 00", 16, CrcStatus::NONE, "ATQA", "", Partial::NONE, "uid_size", "double"}};
    cases.push_back(std::move(c));
  }
  {
    // A length is used up by the frame it went out with: the next frame, its length not
    // written, has none.
    ScenarioCase c{"a length written before one command is not the next frame's", {}, {}};
    c.ops.Write(0x01, {0x88}).Write(0x00, {0x20}).Command(0x0F);
    c.ops.WriteCont(0x1D, {0x00, 0x0F}).Command(0x10).Write(0x1F, {0x26});
    c.ops.Irq(0x80).Command(0x0F).Irq(0x40).Drain({0x44, 0x00});
    // The second frame starts without a write to 0x1D or 0x1E. If the old 0F were still in force
    // it would come out as a 7-bit frame; with no length known, its size is that of the two bytes
    // loaded, 16 bits.
    c.ops.Command(0x0F).Command(0x10).Write(0x1F, {0x93, 0x20}).Irq(0x80);
    c.frames = {
        {RDR, P14A, "26", 7, CrcStatus::NONE, "REQA"},
        {TAG, P14A, "44 00", 16, CrcStatus::NONE, "ATQA", "", Partial::NONE, "uid_size", "double"},
        {RDR, P14A, "93 20", 16, CrcStatus::NONE, "Anticollision CL1"}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"ISO14443A anticollision CL1: cascade tag, BCC ok", {}, {}};
    c.ops.Write(0x01, {0x88});
    c.ops.Transmit(0x10, 0x00, 0x20, {0x93, 0x20}).Irq(0x80).Command(0x0F).Irq(0x40).Drain(uid_cl1);
    // NVB 20 says that two whole bytes, SEL and NVB, are sent and no UID bit is known, so the tag
    // answers with all 40 bits.
    c.frames = {{RDR, P14A, "93 20", 16, CrcStatus::NONE, "Anticollision CL1", "", Partial::NONE,
                 "nvb", "20"},
                {TAG, P14A, HexBytes(uid_cl1), 40, CrcStatus::NONE, "UID CL1", "", Partial::NONE,
                 "bcc", "ok"}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"ISO14443A anticollision answer with a wrong BCC", {}, {}};
    c.ops.Write(0x01, {0x88});
    c.ops.Transmit(0x10, 0x00, 0x20, {0x93, 0x20}).Irq(0x80).Command(0x0F).Irq(0x40).Drain(bad_bcc);
    // The wrong BCC is reported in the explanation's bcc field and not in the error list, which
    // stays empty: the frame itself was received without a reported fault.
    c.frames = {{RDR, P14A, "93 20", 16, CrcStatus::NONE, "Anticollision CL1"},
                {TAG, P14A, HexBytes(bad_bcc), 40, CrcStatus::NONE, "UID CL1", "", Partial::NONE,
                 "bcc", "bad"}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"ISO14443A collision with its position", {}, {}};
    c.ops.Write(0x01, {0x88});
    c.ops.Transmit(0x10, 0x00, 0x20, {0x93, 0x20}).Irq(0x80).Command(0x0F);
    // One continuous read covers three registers: the IRQ status 42, which is a reception (40)
    // with the collision bit (02), the interrupt mask, and the collision position 25.
    c.ops.ReadCont(0x0C, {0x42, 0x00, 0x25}).Drain({0x88, 0x04, 0x01});
    c.frames = {{RDR, P14A, "93 20", 16, CrcStatus::NONE, "Anticollision CL1"},
                {TAG, P14A, "88 04 01", 24, CrcStatus::NONE, "UID CL1", "collision"}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"ISO14443A select with the chip's CRC, SAK checked by the chip", {}, {}};
    // ISO Control 08 keeps the receive CRC check on. The chip then takes the SAK's CRC off, so the
    // FIFO holds the single byte 00 and the status is CHIP_OK rather than OK.
    c.ops.Write(0x01, {0x08});
    c.ops.Transmit(0x11, 0x00, 0x70, Hex("93 70 CD 81 5F 76 65")).Irq(0x80).Command(0x0F);
    c.ops.Irq(0x40).Drain({0x00});
    c.frames = {{RDR, P14A, "93 70 CD 81 5F 76 65", 56, CrcStatus::CHIP_ADDED, "Select CL1", "",
                 Partial::NONE, "bcc", "ok"},
                {TAG, P14A, "00", 8, CrcStatus::CHIP_OK, "SAK", "", Partial::NONE, "sak_meaning",
                 "Type 2 tag"}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"Type 2 READ, answer with its CRC in the FIFO (RX CRC off)", {}, {}};
    c.ops.Write(0x01, {0x88});
    c.ops.Transmit(0x11, 0x00, 0x20, {0x30, 0x04}).Irq(0x80).Command(0x0F).Irq(0x40);
    c.ops.Drain(read_answer);
    c.frames = {
        {RDR, P14A, "30 04", 16, CrcStatus::CHIP_ADDED, "READ", "", Partial::NONE, "page", "4"},
        {TAG, P14A, HexBytes(read_answer), 144, CrcStatus::OK, "READ response", "", Partial::NONE,
         "data", HexBytes(pages)}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"Type 2 READ, answer with a wrong CRC in the FIFO", {}, {}};
    c.ops.Write(0x01, {0x88});
    c.ops.Transmit(0x11, 0x00, 0x20, {0x30, 0x04}).Irq(0x80).Command(0x0F).Irq(0x40);
    c.ops.Drain(read_answer_bad);
    c.frames = {
        {RDR, P14A, "30 04", 16, CrcStatus::CHIP_ADDED, "READ"},
        {TAG, P14A, HexBytes(read_answer_bad), 144, CrcStatus::BAD, "READ response", "CRC error"}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"HLTA sent without the chip's CRC, its CRC in the data", {}, {}};
    c.ops.Write(0x01, {0x88});
    c.ops.Transmit(0x10, 0x00, 0x40, Hex("50 00 57 CD")).Irq(0x80).Command(0x0F);
    // Command 10 adds no CRC, but the last two bytes are a valid CRC_A over the first two, so the
    // frame counts as carrying one. HLTA has no answer, so no missing response follows it.
    c.frames = {{RDR, P14A, "50 00 57 CD", 32, CrcStatus::OK, "HLTA"}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"Type 2 WRITE answered by a 4-bit ACK", {}, {}};
    c.ops.Write(0x01, {0x88}).Write(0x10, {0x04});
    c.ops.Transmit(0x11, 0x00, 0x60, Hex("A2 05 01 02 03 04")).Irq(0x80).Command(0x0F);
    // The four-bit answer stands in the upper half of the FIFO byte, A0. The frame is expected as
    // 0A with 4 bits: the nibble is moved down to where an ACK is usually written.
    c.ops.Irq(0x40).Drain({0xA0});
    c.frames = {{RDR, P14A, "A2 05 01 02 03 04", 48, CrcStatus::CHIP_ADDED, "WRITE"},
                {TAG, P14A, "0A", 4, CrcStatus::NONE, "ACK"}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"card emulation: REQA in, ATQA out", {}, {}};
    // In card emulation the directions turn round: what the chip receives is the reader's frame,
    // and what it transmits is the tag's. The status 84 after the ATQA still counts as the end of
    // the chip's own frame.
    c.ops.Write(0x01, {0xA4})
        .Write(0x00, {0x20})
        .Command(0x17)
        .Irq(0x40)
        .ReadCont(0x19, {0xC9, 0x00});
    c.ops.Drain({0x26}).Transmit(0x10, 0x00, 0x20, {0x44, 0x00}).Irq(0x84);
    c.frames = {{RDR, P14A, "26", 7, CrcStatus::NONE, "REQA"},
                {TAG, P14A, "44 00", 16, CrcStatus::NONE, "ATQA"}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"ISO15693 inventory without an answer (no-response IRQ)", {}, {}};
    c.ops.Write(0x01, {0x02}).Transmit(0x11, 0x00, 0x30, {0x26, 0x01, 0x00}).Irq(0x80);
    // IRQ 01 is the chip's no-response signal. It becomes a tag frame of its own, without bytes
    // and with 0 bits, so that every request in the trace has its outcome next to it.
    c.ops.Command(0x0F).Irq(0x01);
    c.frames = {{RDR, P15693, "26 01 00", 24, CrcStatus::CHIP_ADDED, "Inventory"},
                {TAG, P15693, "", 0, CrcStatus::NONE, "No response", "no response"}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"a request without an answer before the next request", {}, {}};
    c.ops.Write(0x01, {0x02});
    c.ops.Transmit(0x11, 0x00, 0x30, {0x26, 0x01, 0x00}).Irq(0x80).Command(0x0F);
    // The second request is what proves that the first got no answer. The missing answer is
    // therefore placed between the two requests, and the real answer at the end belongs to the
    // second one alone.
    c.ops.Transmit(0x11, 0x00, 0x30, {0x26, 0x01, 0x00}).Irq(0x80).Command(0x0F);
    c.ops.Irq(0x40).Drain(Hex(INVENTORY_ANSWER));
    c.frames = {{RDR, P15693, "26 01 00", 24, CrcStatus::CHIP_ADDED, "Inventory"},
                {TAG, P15693, "", 0, CrcStatus::NONE, "No response", "no response"},
                {RDR, P15693, "26 01 00", 24, CrcStatus::CHIP_ADDED, "Inventory"},
                {TAG, P15693, INVENTORY_ANSWER, 80, CrcStatus::CHIP_OK, "Inventory response"}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"answer with the chip's CRC error", {}, {}};
    c.ops.Write(0x01, {0x02}).Transmit(0x11, 0x00, 0x30, {0x26, 0x01, 0x00}).Irq(0x80);
    // 50 is a reception (40) together with bit 4 (10), which in reader mode is the chip's CRC
    // error. The bytes are kept and explained all the same; status and error list say that they
    // are not to be relied on.
    c.ops.Command(0x0F).Irq(0x50).Drain(Hex(INVENTORY_ANSWER));
    c.frames = {{RDR, P15693, "26 01 00", 24, CrcStatus::CHIP_ADDED, "Inventory"},
                {TAG, P15693, INVENTORY_ANSWER, 80, CrcStatus::CHIP_ERROR, "Inventory response",
                 "CRC error"}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"answer over two drains is one frame", {}, {}};
    c.ops.Write(0x01, {0x02}).Transmit(0x11, 0x00, 0x30, Hex("02 20 05")).Irq(0x80);
    // 60 is 40 with the FIFO level bit 20: bytes are there, but the frame is still arriving. The
    // drain that follows must not close the frame, which ends with the plain 40 below; 96 and 54
    // bytes then give one frame of 1200 bits.
    c.ops.Command(0x0F).Irq(0x60).Read(0x1C, 96).ReadCont(0x1F, first_drain);
    c.ops.Irq(0x40).Drain(second_drain);
    c.frames = {{RDR, P15693, "02 20 05", 24, CrcStatus::CHIP_ADDED, "Read single block", "",
                 Partial::NONE, "block", "5"},
                {TAG, P15693, HexBytes(big_answer), 1200, CrcStatus::CHIP_OK,
                 "Read single block response"}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"ISO15693 error answer", {}, {}};
    c.ops.Write(0x01, {0x02}).Transmit(0x11, 0x00, 0x30, Hex("02 20 40")).Irq(0x80);
    // The flags byte 01 marks an error answer, so the second byte is an error code and not block
    // data. Code 10 is the one for a block that is not available.
    c.ops.Command(0x0F).Irq(0x40).Drain({0x01, 0x10});
    c.frames = {{RDR, P15693, "02 20 40", 24, CrcStatus::CHIP_ADDED, "Read single block"},
                {TAG, P15693, "01 10", 16, CrcStatus::CHIP_OK, "Read single block response", "",
                 Partial::NONE, "error_name", "block not available"}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"ISO15693 custom command with manufacturer code", {}, {}};
    // In a custom command the manufacturer code, 07 here, stands between the command and the UID.
    // The UID therefore starts at the fourth byte, and a decoder that took it from the third would
    // shift it by one. D0 announces the 13 bytes.
    c.ops.Write(0x01, {0x02})
        .Transmit(0x11, 0x00, 0xD0, Hex("22 A4 07 3A 9B 2F 66 08 01 04 E0 00 00"));
    c.ops.Irq(0x80);
    c.frames = {{RDR, P15693, "22 A4 07 3A 9B 2F 66 08 01 04 E0 00 00", 104, CrcStatus::CHIP_ADDED,
                 "Kill", "", Partial::NONE, "uid", UID}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"ISO14443B REQB and ATQB", {}, {}};
    c.ops.Write(0x01, {0x0C}).Transmit(0x11, 0x00, 0x30, Hex("05 00 00")).Irq(0x80);
    c.ops.Command(0x0F).Irq(0x40).Drain(atqb);
    c.frames = {
        {RDR, P14B, "05 00 00", 24, CrcStatus::CHIP_ADDED, "REQB", "", Partial::NONE, "slots", "1"},
        {TAG, P14B, HexBytes(atqb), 96, CrcStatus::CHIP_OK, "ATQB", "", Partial::NONE, "pupi",
         "11 22 33 44"}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"FeliCa polling and its answer", {}, {}};
    c.ops.Write(0x01, {0x1A}).Transmit(0x11, 0x00, 0x60, Hex("06 00 FF FF 01 00")).Irq(0x80);
    c.ops.Command(0x0F).Irq(0x40).Drain(polling_answer);
    c.frames = {{RDR, PFELICA, "06 00 FF FF 01 00", 48, CrcStatus::CHIP_ADDED, "Polling", "",
                 Partial::NONE, "system_code", "FF FF"},
                {TAG, PFELICA, HexBytes(polling_answer), 160, CrcStatus::CHIP_OK,
                 "Polling response", "", Partial::NONE, "idm", "01:2E:3C:4D:5E:6F:70:81"}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"an undefined protocol code", {}, {}};
    c.ops.Write(0x01, {0x13}).Transmit(0x11, 0x00, 0x20, {0x12, 0x34}).Irq(0x80);
    // The bytes are traced even though no protocol can be named, and they are marked as not
    // explained instead of being read by the rules of some other protocol. The write itself still
    // counts as a protocol change.
    c.frames = {{RDR, PUNKNOWN, "12 34", 16, CrcStatus::CHIP_ADDED, "not explained"}};
    c.events = {EventKind::PROTOCOL_CHANGED};
    c.check_events = true;
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"capture starts inside an answer's drain", {}, {}};
    // The first operation is a FIFO read with no IRQ before it, so the beginning of the frame is
    // not in the capture. Its direction follows from the read; the protocol stays unknown because
    // register 0x01 was never written.
    c.ops.ReadCont(0x1F, {0x01, 0x02, 0x03}).Read(0x1C, 0x00);
    c.frames = {{TAG, PUNKNOWN, "01 02 03", 24, CrcStatus::NONE, "Partial frame", "",
                 Partial::STARTS_BEFORE_CAPTURE}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"capture starts with a FIFO refill", {}, {}};
    c.ops.WriteCont(0x1F, {0x10, 0x11}).Irq(0x80);
    // No transmit command was seen, so it cannot be told whether the chip adds a CRC. The status
    // stays NONE instead of CHIP_ADDED.
    c.frames = {{RDR, PUNKNOWN, "10 11", 16, CrcStatus::NONE, "Partial frame", "",
                 Partial::STARTS_BEFORE_CAPTURE}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"capture ends while a long frame is being sent", {}, {}};
    // A0 contains the end-of-transmission bit 80 together with the level bit 20, and 73 of the 200
    // bytes are still missing. It is a request to refill, so the frame must stay open and end as
    // cut off by the capture.
    c.ops.Write(0x01, {0x08}).Transmit(0x11, 0x0C, 0x80, fill_127).Irq(0xA0).Read(0x1C, 0x1F);
    c.frames = {{RDR, P14A, HexBytes(fill_127), 1016, CrcStatus::CHIP_ADDED, "Command 5A", "",
                 Partial::ENDS_AFTER_CAPTURE}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"capture ends while an answer is arriving", {}, {}};
    c.ops.Write(0x01, {0x02}).Transmit(0x11, 0x00, 0x30, Hex("02 20 05")).Irq(0x80);
    c.ops.Command(0x0F).Irq(0x60).Read(0x1C, 96).ReadCont(0x1F, first_drain);
    // The answer's CRC status is NONE although the check is on: the chip gives its verdict with
    // the end of the frame, and that end is not in the capture. The 96 bytes so far make 768 bits.
    c.frames = {{RDR, P15693, "02 20 05", 24, CrcStatus::CHIP_ADDED, "Read single block"},
                {TAG, P15693, HexBytes(first_drain), 768, CrcStatus::NONE,
                 "Read single block response", "", Partial::ENDS_AFTER_CAPTURE}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"FIFO reset before a long frame was wholly loaded", {}, {}};
    // The same start as the case of the capture that ends early, but here the FIFO is reset
    // instead of refilled. The frame can no longer be completed, so this is an error with an event
    // and not a partial frame.
    c.ops.Write(0x01, {0x08}).Transmit(0x11, 0x0C, 0x80, fill_127).Irq(0xA0).Command(0x0F);
    c.frames = {{RDR, P14A, HexBytes(fill_127), 1016, CrcStatus::CHIP_ADDED, "Command 5A",
                 "FIFO reset mid-frame"}};
    c.events = {EventKind::PROTOCOL_CHANGED, EventKind::FIFO_RESET_MID_FRAME};
    c.check_events = true;
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"FIFO overflow while receiving", {}, {}};
    c.ops.Write(0x01, {0x02}).Transmit(0x11, 0x00, 0x30, Hex("02 20 05")).Irq(0x80);
    // The FIFO status FF reports the overflow. The two bytes read are kept, but with bytes lost
    // the chip's CRC verdict is not passed on, so the status is NONE.
    c.ops.Command(0x0F).Irq(0x40).Read(0x1C, 0xFF).ReadCont(0x1F, {0x00, 0x11}).Read(0x1C, 0x00);
    c.frames = {
        {RDR, P15693, "02 20 05", 24, CrcStatus::CHIP_ADDED, "Read single block"},
        {TAG, P15693, "00 11", 16, CrcStatus::NONE, "Read single block response", "FIFO overflow"}};
    cases.push_back(std::move(c));
  }
  {
    ScenarioCase c{"field off while the reader waits: no response", {}, {}};
    c.ops.Write(0x01, {0x02}).Write(0x00, {0x20});
    // Turning the field off ends the wait for an answer, as no tag has power any more. The
    // no-response frame must come from this write alone; no IRQ says so.
    c.ops.Transmit(0x11, 0x00, 0x30, {0x26, 0x01, 0x00}).Irq(0x80).Write(0x00, {0x00});
    c.frames = {{RDR, P15693, "26 01 00", 24, CrcStatus::CHIP_ADDED, "Inventory"},
                {TAG, P15693, "", 0, CrcStatus::NONE, "No response", "no response"}};
    c.events = {EventKind::PROTOCOL_CHANGED, EventKind::RF_FIELD_ON, EventKind::RF_FIELD_OFF};
    c.check_events = true;
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(RadioTrace, Exchanges) {
  for (const ScenarioCase& c : ScenarioCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<TraceEntry> entries = TraceOperations(c.ops.operations);
    ExpectFrames(entries, c.frames);
    // The frames are checked for every case, the events just where the case asks for it.
    if (c.check_events) {
      EXPECT_EQ(Events(entries), c.events);
    }
  }
}

TEST(RadioTrace, CollisionPositionIsKept) {
  Ops ops;
  ops.Write(0x01, {0x88}).Transmit(0x10, 0x00, 0x20, {0x93, 0x20}).Irq(0x80).Command(0x0F);
  ops.ReadCont(0x0C, {0x42, 0x00, 0x25}).Drain({0x88, 0x04, 0x01});
  const std::vector<RadioFrame> frames = Frames(TraceOperations(ops.operations));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[1].collision_position_known);
  EXPECT_EQ(frames[1].collision_position, 0x25);
  // CollisionText given the register value alone counts from the start of the exchange: 25 is byte
  // 2, bit 5. In a trace line the position is given in UID terms instead, which for the same value
  // would be byte 0.
  EXPECT_EQ(CollisionText(0x25), "collision at byte 2 bit 5");
}

// ---- Trace texts -----------------------------------------------------------------------------

std::vector<TraceEntry> InventoryTrace() {
  // Reads and traces the listing on each call, so a test gets its own copy. It does not check that
  // rows were found; the tests that use it do so through the number of lines or records.
  const std::vector<ListingRow> rows = ReadListing(SAMPLE_RATE);
  std::vector<SpiOperation> operations;
  for (const ListingRow& row : rows) operations.push_back(row.operation);
  return TraceOperations(operations);
}

TEST(RadioTraceFormat, TextLines) {
  const std::string text = FormatTextTrace(InventoryTrace(), {0, SAMPLE_RATE});
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 7u) << text;
  // rfind with position 0 can match at the start alone, so comparing its result with 0 tests that
  // the line begins with this text.
  EXPECT_EQ(lines[0].rfind("      Time [s]   Since frame  Dir  Protocol   Data", 0), 0u)
      << lines[0];
  const std::string request = lines[4];
  // The first frame has no frame before it, so its distance is counted from the start of the
  // trace: 2.48792 ms, shown as 2.488.
  EXPECT_EQ(request.rfind("  0.0024879200      +2.488ms  RDR  ISO15693   26 01 00", 0), 0u)
      << request;
  EXPECT_NE(request.find("chip-added  Inventory (1 slot)"), std::string::npos) << request;
  const std::string answer = lines[5];
  // The distance is to the frame before, not to the start: 5.0596 ms less 2.48792 ms is 2.57168
  // ms, shown as 2.572.
  EXPECT_EQ(answer.rfind("  0.0050596000      +2.572ms  TAG  ISO15693   " + INVENTORY_ANSWER, 0),
            0u)
      << answer;
  EXPECT_NE(answer.find("UID " + UID + " DSFID 00"), std::string::npos) << answer;
  // Every column starts where the header's does.
  const std::size_t data_column = lines[0].find("Data");
  const std::size_t crc_column = lines[0].find("CRC");
  EXPECT_EQ(request.substr(data_column, 8), "26 01 00");
  EXPECT_EQ(request.substr(crc_column, 10), "chip-added");
  EXPECT_EQ(answer.substr(crc_column, 7), "chip-ok");
  // Events have no direction, which the dashes show. This one comes before the ISO Control write,
  // so its protocol column says unknown.
  EXPECT_NE(lines[1].find("---  unknown"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("Software initialization"), std::string::npos);
}

TEST(RadioTraceFormat, JsonLinesParseAndCarryTheFields) {
  const std::string text = FormatJsonLines(InventoryTrace(), {0, SAMPLE_RATE});
  std::vector<nlohmann::json> records;
  std::istringstream in(text);
  // Each line is parsed by itself: a line break inside a record or a malformed record makes parse
  // throw, and the test fails.
  for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(records.size(), 6u);
  for (const nlohmann::json& record : records) {
    // Frames and events share these keys, with null or empty values where one has nothing to say.
    // A consumer can then read each line without asking first what kind it is.
    for (const char* key : {"time", "kind", "direction", "protocol", "data", "bits", "crc",
                            "summary", "fields", "errors", "operation"}) {
      EXPECT_TRUE(record.contains(key)) << key << " in " << record.dump();
    }
    EXPECT_TRUE(record["time"].is_number());
    EXPECT_TRUE(record["errors"].is_array());
    EXPECT_TRUE(record["fields"].is_object());
  }
  const nlohmann::json& event = records[0];
  EXPECT_EQ(event["kind"], "event");
  EXPECT_EQ(event["summary"], "Software initialization");
  EXPECT_TRUE(event["direction"].is_null());
  const nlohmann::json& request = records[3];
  EXPECT_EQ(request["kind"], "frame");
  EXPECT_EQ(request["direction"], "reader-to-tag");
  EXPECT_EQ(request["protocol"], "ISO15693");
  EXPECT_EQ(request["data"], "26 01 00");
  EXPECT_EQ(request["bits"], 24);
  EXPECT_EQ(request["crc"], "chip-added");
  EXPECT_EQ(request["summary"], "Inventory");
  // The slots field is expected as a JSON number, while uid and dsfid below are strings. The
  // difference comes from ExplainedField::number.
  EXPECT_EQ(request["fields"]["slots"], 1);
  EXPECT_EQ(request["operation"], "0010");
  // 62198 samples at 25 MHz. The comparison allows a few units in the last place, as the value has
  // been through text and back.
  EXPECT_DOUBLE_EQ(request["time"].get<double>(), 62198.0 / SAMPLE_RATE);
  EXPECT_EQ(request["sample"], 62198u);
  EXPECT_EQ(request["end_sample"], InventoryTrace()[3].frame.end_sample);
  // An event happens at one sample and so has no end. The key is missing rather than null, which
  // sets it apart from the keys every record has.
  EXPECT_FALSE(event.contains("end_sample"));
  const nlohmann::json& answer = records[4];
  EXPECT_EQ(answer["direction"], "tag-to-reader");
  EXPECT_EQ(answer["data"], INVENTORY_ANSWER);
  EXPECT_EQ(answer["crc"], "chip-ok");
  EXPECT_EQ(answer["summary"], "Inventory response");
  EXPECT_EQ(answer["fields"]["uid"], UID);
  EXPECT_EQ(answer["fields"]["dsfid"], "00");
  EXPECT_EQ(answer["errors"].size(), 0u);
  EXPECT_EQ(answer["operation"], "0015");
}

// A trace line as a JSON document built member by member and dumped whole would be: the form
// the JSON Lines keep, whatever the texts hold.
std::string DumpedWhole(const TraceEntry& entry, const TraceTimebase& timebase) {
  // The ordered kind of object keeps the members in the order they are first assigned, and the
  // result is compared as text. The order of the statements below is therefore part of what is
  // expected.
  nlohmann::ordered_json line;
  const bool is_frame = entry.kind == TraceEntry::Kind::FRAME;
  const std::uint64_t sample = is_frame ? entry.frame.start_sample : entry.event.sample;
  // Each sample is turned into a double before the subtraction. Subtracting the unsigned values
  // would wrap for an entry ahead of the trigger. Without a sample rate the time is 0.0.
  line["time"] =
      timebase.sample_rate == 0
          ? 0.0
          : (static_cast<double>(sample) - static_cast<double>(timebase.trigger_sample)) /
                timebase.sample_rate;
  line["sample"] = sample;
  line["kind"] = is_frame ? "frame" : "event";
  if (!is_frame) {
    const RadioEvent& event = entry.event;
    line["event"] = EventKindName(event.kind);
    line["direction"] = nullptr;
    line["protocol"] = ProtocolName(event.protocol);
    line["data"] = "";
    line["bits"] = 0;
    line["crc"] = "none";
    line["summary"] = EventKindName(event.kind);
    line["text"] =
        std::string(EventKindName(event.kind)) + (event.text.empty() ? "" : ": " + event.text);
    line["fields"] = nlohmann::ordered_json::object();
    // The index of the frame is written as a number and just when there is one. An event without a
    // frame keeps its fields object, empty.
    if (event.frame_entry != RadioEvent::NO_FRAME) line["fields"]["frame"] = event.frame_entry;
    line["errors"] = nlohmann::ordered_json::array();
    line["operation"] = event.operation;
  } else {
    const RadioFrame& frame = entry.frame;
    line["end_sample"] = frame.end_sample;
    line["direction"] = DirectionName(frame.direction);
    line["protocol"] = ProtocolName(frame.protocol);
    // Always empty, so this stands for the real record just as long as the frames built in the
    // test have no bytes. A case with data would need HexBytes(frame.data) here.
    line["data"] = "";
    line["bits"] = frame.bits;
    line["crc"] = CrcStatusName(frame.crc);
    line["summary"] = frame.explanation.summary;
    line["text"] = frame.explanation.text;
    line["fields"] = nlohmann::ordered_json::object();
    for (const ExplainedField& field : frame.explanation.fields) {
      // Assigning by name gives a repeated field its first place and its last value. A number
      // field has to hold decimal digits, since stoull throws when it finds none.
      line["fields"][field.name] = field.number ? nlohmann::ordered_json(std::stoull(field.value))
                                                : nlohmann::ordered_json(field.value);
    }
    line["errors"] = nlohmann::ordered_json::array();
    for (const FrameError error : frame.errors) line["errors"].push_back(FrameErrorName(error));
    // Collision position and EOF count are left out when there is nothing to report, whereas
    // partial is always present and null for a whole frame. Just ENDS_AFTER_CAPTURE has a text
    // here; the cases below use no other partial value.
    if (frame.collision_position_known) line["collision_position"] = frame.collision_position;
    line["partial"] = frame.partial == Partial::ENDS_AFTER_CAPTURE
                          ? nlohmann::ordered_json("ends-after-capture")
                          : nlohmann::ordered_json(nullptr);
    if (frame.eof_count != 0) line["eof_sent"] = frame.eof_count;
    line["operation"] = frame.operation;
  }
  // The arguments ask for one line without indentation, for characters beyond ASCII to stay as
  // they are, and for bytes that are not valid UTF-8 to be replaced. With the library's default
  // error handling such bytes would make dump throw.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

TEST(RadioTraceFormat, JsonLinesAreWhatTheWholeDocumentDumps) {
  const auto frame = [](std::string summary, std::string text, std::vector<ExplainedField> fields) {
    // The kind is not set, so these cases count on a new TraceEntry being a frame. The data stays
    // empty as well, as DumpedWhole requires.
    TraceEntry entry;
    entry.frame.start_sample = 1234567;
    entry.frame.end_sample = 1234999;
    entry.frame.direction = Direction::TAG_TO_READER;
    entry.frame.protocol = Protocol::ISO14443A;
    entry.frame.bits = 7;
    entry.frame.crc = CrcStatus::BAD;
    entry.frame.operation = "00A1";
    entry.frame.explanation = {std::move(summary), std::move(text), std::move(fields)};
    return entry;
  };
  struct Case {
    std::string name;
    TraceEntry entry;
    TraceTimebase timebase;
  };
  // The timebases are part of the test. A rate of 3 gives a time with endless decimals, which
  // checks how numbers are printed; a rate of 0 must give 0.0; a trigger at 99,000,000 lies after
  // the frame's sample 1234567 and makes the time negative.
  std::vector<Case> cases = {
      {"plain texts and a number field",
       frame("ATQA", "ATQA 0x0044", {{"atqa", "0044"}, {"bits", "16", true}}),
       {0, 25'000'000}},
      {"quotes, backslashes and control characters",
       frame("say \"hi\"", "a\\b\tc\nd\x01e\x7F", {{"k\"ey", "v\\al"}}),
       {1000, 1'000'000}},
      {"UTF-8 and bytes that are not UTF-8",
       frame("\xC2\xB5s", "bad \xFF\xFE byte, cut \xE2\x82", {{"name", "\xF0\x9F\x93\xA1"}}),
       {0, 3}},
      {"a field named twice keeps its first place and its last value",
       frame("x", "y", {{"a", "1", true}, {"b", "two"}, {"a", "three"}}),
       {0, 0}},
      {"before the trigger", frame("s", "t", {}), {99'000'000, 7}},
  };
  // Sets each optional member together, so their places relative to one another in the line are
  // checked and not just that they appear.
  TraceEntry full = frame("Collision", "two tags", {});
  full.frame.errors = {FrameError::COLLISION, FrameError::CRC};
  full.frame.collision_position = 0x24;
  full.frame.collision_position_known = true;
  full.frame.partial = Partial::ENDS_AFTER_CAPTURE;
  full.frame.eof_count = 2;
  cases.push_back({"errors, collision, partial and EOFs", full, {0, 13'560'000}});
  TraceEntry event;
  event.kind = TraceEntry::Kind::EVENT;
  // Given by position: the sample, the kind, the protocol, the text, the operation's label and the
  // index of its frame. The quotes in the text check that events are escaped just as frames are.
  event.event = {42, EventKind::EOF_SENT, Protocol::ISO15693, "EOF \"next slot\"", "0007", 3};
  cases.push_back({"an event with its frame", event, {0, 25'000'000}});
  // The case above holds its own copy of the event, so changing it here leaves that one as it was.
  event.event.frame_entry = RadioEvent::NO_FRAME;
  event.event.kind = EventKind::RF_FIELD_ON;
  cases.push_back({"an event without one", event, {0, 25'000'000}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line;
    // The function adds to the string it is given, so the string must start empty for each case.
    // The comparison covers the line break at the end too.
    AppendJsonLine(c.entry, c.timebase, line);
    EXPECT_EQ(line, DumpedWhole(c.entry, c.timebase));
  }
}

TEST(RadioTraceFormat, JsonErrorsAndPartialFrames) {
  Ops ops;
  ops.Write(0x01, {0x02}).Transmit(0x11, 0x00, 0x30, {0x26, 0x01, 0x00}).Irq(0x80);
  // The last request announces 3 bytes, loads 2 and has no IRQ after it, so the capture ends in
  // the middle of it. The no-response IRQ before it gives the record with the error.
  ops.Command(0x0F).Irq(0x01).Transmit(0x11, 0x00, 0x30, {0x26, 0x01});
  const std::string text = FormatJsonLines(TraceOperations(ops.operations), {0, 1000});
  std::vector<nlohmann::json> records;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
  // The records are the protocol change, the inventory, its missing answer and the cut-off
  // request, hence the indices 2 and 3 below.
  ASSERT_EQ(records.size(), 4u) << text;
  EXPECT_EQ(records[2]["errors"], nlohmann::json::array({"no response"}));
  EXPECT_EQ(records[2]["summary"], "No response");
  EXPECT_EQ(records[3]["partial"], "ends-after-capture");
  EXPECT_EQ(records[3]["data"], "26 01");
}

// ---- Hand-made exchanges built from the chip's and the standards' rules ----------------------
// Each capture below is made by hand from the data sheet's transmit and receive procedure; each
// shows one rule the trace must follow on traffic it has not seen.

struct TextCheck {
  std::size_t frame;  // index among the frames
  std::string holds;  // the frame's text-trace line holds this
};

struct JsonCheck {
  std::size_t frame;
  std::string pointer;  // "/fields/uid", "/errors"
  std::string value;    // a string member's text, else the member as JSON
};

// The frame's pcapng packet: its bytes (with the ISO 14443 pseudo-header) and its comment.
struct PcapCheck {
  std::size_t frame;
  // The text form of the packet's bytes, the four-byte pseudo-header included where the protocol
  // has one. FeliCa packets are expected to hold the frame alone.
  std::string data;  // not checked when empty
  std::string comment_holds;
};

// Some event's text-trace line names this protocol and holds this text.
struct EventCheck {
  std::string protocol;
  std::string holds;
};

struct RuleCase {
  const char* name;
  Ops ops;
  // Compared for every case. A case that leaves it empty, as two of those about the chip's own
  // anticollision do, demands that the trace has no frame.
  std::vector<ExpectedFrame> frames;
  std::vector<TextCheck> texts = {};
  std::vector<JsonCheck> json = {};
  std::vector<EventKind> events = {};
  // Governs the list of kinds above and nothing else. The event_texts below are checked in any
  // case, and in no particular order.
  bool check_events = false;
  std::vector<EventCheck> event_texts = {};
  std::vector<PcapCheck> pcap = {};
};

// Each case gives the bus traffic and then looks at the same frame from up to four sides: its
// members, its text line, its JSON record and its pcapng packet. The indices in those checks count
// frames without the events.
std::vector<RuleCase> RuleCases() {
  std::vector<RuleCase> cases;
  {
    // NVB 24: SEL, NVB and 4 UID bits (TX length 2 bytes + 4 bits). The tag sends the other 36
    // bits; the chip puts them in the FIFO from bit 4 of the first byte on.
    RuleCase c{"bit-oriented anticollision: UID part joined with the reader's known bits", {}, {}};
    c.ops.Write(0x01, {0x88}).Write(0x00, {0x20});
    // The TX length 29 is two whole bytes and, with the lower half 9 or 1001, four bits. Of the
    // third byte 0D just the low four bits, D, go on air, which makes the frame 20 bits.
    c.ops.Transmit(0x10, 0x00, 0x29, Hex("93 24 0D")).Irq(0x80).Command(0x0F).Irq(0x40);
    // The first byte holds the tag's bits in its upper half, 30. Joined with the reader's D it
    // becomes 3D, and the BCC then fits: 3D ^ 81 ^ 5F ^ 76 is 95. Taken over the raw bytes it
    // would not.
    c.ops.Drain(Hex("30 81 5F 76 95"));
    c.frames = {{RDR, P14A, "93 24 0D", 20, CrcStatus::NONE, "Anticollision CL1", "", Partial::NONE,
                 "known_bits", "4"},
                {TAG, P14A, "30 81 5F 76 95", 36, CrcStatus::NONE, "UID CL1", "", Partial::NONE,
                 "bcc", "ok"}};
    c.texts = {{1, "30 81 5F 76 95 (36 bits)"},
               {1,
                "UID part 3D:81:5F:76, BCC 95 ok, the reader's 4 known bits joined with the "
                "36 the tag sent"}};
    // The joined UID part appears in the fields alone. The frame's data and its 36 bits stay what
    // the tag really sent.
    c.json = {{1, "/fields/uid_part", "3D:81:5F:76"},
              {1, "/fields/received_bits", "36"},
              {1, "/bits", "36"}};
    cases.push_back(std::move(c));
  }
  {
    RuleCase c{"anticollision with two whole UID bytes known", {}, {}};
    c.ops.Write(0x01, {0x88});
    c.ops.Transmit(0x10, 0x00, 0x40, Hex("93 40 3D 81")).Irq(0x80).Command(0x0F).Irq(0x40);
    c.ops.Drain(Hex("5F 76 95"));
    // The reader has sent 3D 81, so the tag sends the two remaining UID bytes and the BCC: 16
    // known bits and 24 received ones make the full 40. Here the join falls on a byte boundary.
    c.frames = {{RDR, P14A, "93 40 3D 81", 32, CrcStatus::NONE, "Anticollision CL1"},
                {TAG, P14A, "5F 76 95", 24, CrcStatus::NONE, "UID CL1", "", Partial::NONE,
                 "uid_part", "3D:81:5F:76"}};
    c.texts = {{1, "BCC 95 ok, the reader's 16 known bits joined with the 24 the tag sent"}};
    cases.push_back(std::move(c));
  }
  {
    // The Linux driver's listen with mode detection (card emulation A, no RX CRC), then a
    // reader's FeliCa polling at 212 kbps: 0x19 reads D2, the FIFO holds the frame and CRC_F.
    RuleCase c{"listen with mode detection: 0x19 says NFC-F, the frame is FeliCa", {}, {}};
    c.ops.Command(0x03).Command(0x00).Write(0x01, {0xA4}).Write(0x09, {0x01});
    c.ops.Write(0x00, {0x20}).Write(0x0A, {0xF0}).Write(0x0B, {0x01}).Write(0x16, {0x03});
    // The read of 0x19 comes after the IRQ and before the drain, and it changes how this frame is
    // read: ISO Control still says card emulation A, but the trace has to go by what the chip
    // detected.
    c.ops.Write(0x18, {0x07}).Command(0x17).Irq(0x40).ReadCont(0x19, {0xD2, 0x00});
    c.ops.Drain(Hex("06 00 FF FF 01 00 3A 10"));
    // A4 has the receive CRC check off, so the two CRC_F bytes 3A 10 arrive in the FIFO. The
    // tracer checks them itself and reports OK, with 64 bits for all eight bytes.
    c.frames = {{RDR, PFELICA, "06 00 FF FF 01 00 3A 10", 64, CrcStatus::OK, "Polling", "",
                 Partial::NONE, "system_code", "FF FF"}};
    c.json = {{0, "/protocol", "FeliCa"}, {0, "/crc", "ok"}, {0, "/fields/slots", "1"}};
    c.pcap = {{0, "06 00 FF FF 01 00 3A 10", "FeliCa reader-to-tag, CRC ok: Polling"}};
    // Two protocol changes: the first comes from the ISO Control write, the second from the
    // detection, without a write to register 0x01 in between.
    c.events = {EventKind::SOFTWARE_INITIALIZATION, EventKind::PROTOCOL_CHANGED,
                EventKind::RF_FIELD_ON, EventKind::PROTOCOL_CHANGED};
    c.check_events = true;
    c.event_texts = {
        {"FeliCa", "Protocol changed: NFC-F 212 kbps, detected by the chip (register 0x19 D2)"}};
    cases.push_back(std::move(c));
  }
  {
    // TX length 2 bytes, four loaded: only E0 80 (RATS) goes on air, the ATS answers it.
    RuleCase c{"bytes loaded beyond the TX length are not sent", {}, {}};
    c.ops.Write(0x01, {0x08}).Write(0x00, {0x20});
    c.ops.Transmit(0x11, 0x00, 0x20, Hex("E0 80 AA BB")).Irq(0x80).Command(0x0F).Irq(0x40);
    c.ops.Drain(Hex("05 78 80 70 02"));
    // The frame ends after the two bytes the length covers. The others are kept in a field of
    // their own, so that nothing loaded disappears from the trace.
    c.frames = {{RDR, P14A, "E0 80", 16, CrcStatus::CHIP_ADDED, "RATS",
                 "FIFO bytes beyond the TX length", Partial::NONE, "unsent_fifo_bytes", "AA BB"},
                {TAG, P14A, "05 78 80 70 02", 40, CrcStatus::CHIP_OK, "ATS", "", Partial::NONE,
                 "fsc", "256 bytes"}};
    c.texts = {{0,
                "RATS, FSD 256 bytes, CID 0, the FIFO also held AA BB beyond the TX length, "
                "not sent [FIFO bytes beyond the TX length]"}};
    c.json = {{0, "/data", "E0 80"}, {0, "/errors", R"(["FIFO bytes beyond the TX length"])"}};
    // The packet leaves the unsent bytes out as well: after the pseudo-header, whose last two
    // bytes 00 02 are the length, just E0 80 follows.
    c.pcap = {{0, "00 FA 00 02 E0 80", "[FIFO bytes beyond the TX length]"}};
    cases.push_back(std::move(c));
  }
  {
    // Card emulation A with the RX CRC check on (ISO Control 24): REQA and an anticollision
    // frame arrive; neither carries a CRC, so the chip checked none.
    RuleCase c{"short and anticollision frames received with the CRC check on", {}, {}};
    c.ops.Write(0x01, {0x24}).Command(0x17).Irq(0x40).Drain({0x26});
    c.ops.Transmit(0x10, 0x00, 0x20, {0x44, 0x00}).Irq(0x80);
    c.ops.Irq(0x40).Drain({0x93, 0x20});
    // A CHIP_OK here would claim a check that did not take place. The status is NONE, and the text
    // explains why it is so with the check turned on.
    c.frames = {{RDR, P14A, "26", 7, CrcStatus::NONE, "REQA"},
                {TAG, P14A, "44 00", 16, CrcStatus::NONE, "ATQA"},
                {RDR, P14A, "93 20", 16, CrcStatus::NONE, "Anticollision CL1"}};
    c.texts = {{0, "none        REQA, carries no CRC, so the chip's CRC check had none to check"},
               {2, "carries no CRC, so the chip's CRC check had none to check"}};
    c.json = {{0, "/crc", "none"}, {0, "/bits", "7"}, {2, "/crc", "none"}};
    cases.push_back(std::move(c));
  }
  {
    // Reader with the RX CRC check on (ISO Control 08) for an anticollision: the answer has no
    // CRC to check either.
    RuleCase c{"an anticollision answer received with the CRC check on", {}, {}};
    c.ops.Write(0x01, {0x08});
    c.ops.Transmit(0x10, 0x00, 0x20, {0x93, 0x20}).Irq(0x80).Command(0x0F).Irq(0x40);
    c.ops.Drain(Hex("CD 81 5F 76 65"));
    c.frames = {{RDR, P14A, "93 20", 16, CrcStatus::NONE, "Anticollision CL1"},
                {TAG, P14A, "CD 81 5F 76 65", 40, CrcStatus::NONE, "UID CL1", "", Partial::NONE,
                 "bcc", "ok"}};
    c.texts = {{1, "carries no CRC, so the chip's CRC check had none to check"}};
    cases.push_back(std::move(c));
  }
  {
    // FeliCa with the chip's CRC check off (ISO Control 9A): the polling answer's length byte
    // says 18, so its last two of 20 bytes are CRC_F, here a wrong one.
    RuleCase c{"FeliCa answer with a wrong CRC_F in the FIFO", {}, {}};
    const Bytes answer = Hex("12 01 01 2E 3C 4D 5E 6F 70 81 00 F1 00 00 00 01 43 00");
    // WithCrc adds two bytes to the 18, the number the length byte 12 gives in hex. The 20 bytes
    // are the 160 bits expected, so the length byte is what tells the CRC apart from the data.
    Bytes bad = WithCrc(CrcKind::CRC_F, answer);
    bad.back() ^= 0x01;
    c.ops.Write(0x01, {0x9A}).Transmit(0x11, 0x00, 0x60, Hex("06 00 FF FF 00 00")).Irq(0x80);
    c.ops.Command(0x0F).Irq(0x40).Drain(bad);
    // The same exchange again with the right CRC, so the two answers differ in one bit and the
    // error can be put down to it alone.
    c.ops.Transmit(0x11, 0x00, 0x60, Hex("06 00 FF FF 00 00")).Irq(0x80);
    c.ops.Command(0x0F).Irq(0x40).Drain(WithCrc(CrcKind::CRC_F, answer));
    c.frames = {{RDR, PFELICA, "06 00 FF FF 00 00", 48, CrcStatus::CHIP_ADDED, "Polling"},
                {TAG, PFELICA, HexBytes(bad), 160, CrcStatus::BAD, "Polling response", "CRC error",
                 Partial::NONE, "idm", "01:2E:3C:4D:5E:6F:70:81"},
                {RDR, PFELICA, "06 00 FF FF 00 00", 48, CrcStatus::CHIP_ADDED, "Polling"},
                {TAG, PFELICA, HexBytes(WithCrc(CrcKind::CRC_F, answer)), 160, CrcStatus::OK,
                 "Polling response"}};
    c.texts = {{1,
                "bad         Polling response, IDm 01:2E:3C:4D:5E:6F:70:81, PMm "
                "00 F1 00 00 00 01 43 00 [CRC error]"}};
    c.json = {{1, "/crc", "bad"}, {1, "/errors", R"(["CRC error"])"}, {3, "/crc", "ok"}};
    c.pcap = {{1, "", "FeliCa tag-to-reader, CRC bad: Polling response"}};
    cases.push_back(std::move(c));
  }
  {
    // The firmware turns the field off (Chip Status Control 00), then sends an inventory and
    // drains what it takes for an answer.
    RuleCase c{"frames while the RF field is off", {}, {}};
    c.ops.Write(0x01, {0x02}).Write(0x00, {0x20}).Write(0x00, {0x00});
    c.ops.Transmit(0x11, 0x00, 0x30, {0x26, 0x01, 0x00}).Irq(0x80).Command(0x0F).Irq(0x40);
    c.ops.Drain(Hex(INVENTORY_ANSWER));
    // The answer's status is NONE although the check is on and IRQ 40 reports no error: without a
    // field there was no reception the chip could have confirmed. Both frames are kept and marked
    // instead of dropped.
    c.frames = {
        {RDR, P15693, "26 01 00", 24, CrcStatus::CHIP_ADDED, "Inventory", "RF field off"},
        {TAG, P15693, INVENTORY_ANSWER, 80, CrcStatus::NONE, "Inventory response", "RF field off"}};
    c.texts = {{0, "sent with the RF field off, no tag heard it [RF field off]"},
               {1, "read with the RF field off, no tag could have sent it [RF field off]"}};
    c.json = {{0, "/errors", R"(["RF field off"])"}};
    c.pcap = {{0, "", "[RF field off]"}};
    c.events = {EventKind::PROTOCOL_CHANGED, EventKind::RF_FIELD_ON, EventKind::RF_FIELD_OFF};
    c.check_events = true;
    cases.push_back(std::move(c));
  }
  {
    // Register 0x00 never written: the field is not known, and no frame is called off.
    RuleCase c{"field not known: no field error", {}, {}};
    c.ops.Write(0x01, {0x02}).Transmit(0x11, 0x00, 0x30, {0x26, 0x01, 0x00}).Irq(0x80);
    c.frames = {{RDR, P15693, "26 01 00", 24, CrcStatus::CHIP_ADDED, "Inventory"}};
    cases.push_back(std::move(c));
  }
  {
    // Two tags answer 93 20; the chip reports the collision with 0x0E = 23, counted from the
    // reader's SEL: UID byte 0, bit 3. Only the three bits before it are the same in both.
    RuleCase c{"collision position in UID terms", {}, {}};
    c.ops.Write(0x01, {0x88});
    c.ops.Transmit(0x10, 0x00, 0x20, {0x93, 0x20}).Irq(0x80).Command(0x0F);
    // The position 23 lies three bits after 20, where the UID starts. 3D is 0011 1101, and its
    // lowest three bits 101 are what is left as valid: 05.
    c.ops.ReadCont(0x0C, {0x42, 0x00, 0x23}).Drain(Hex("3D 81 5F 76 95"));
    c.frames = {{RDR, P14A, "93 20", 16, CrcStatus::NONE, "Anticollision CL1"},
                {TAG, P14A, "3D 81 5F 76 95", 40, CrcStatus::NONE, "UID CL1", "collision",
                 Partial::NONE, "valid_uid", "05"}};
    c.texts = {{1,
                "UID CL1, collision at UID byte 0 bit 3, only the 3 UID bits before it are "
                "valid (05) [collision at UID byte 0 bit 3]"}};
    // The JSON holds the register value unchanged, in decimal: 23 hex is 35. The position in UID
    // terms is in the text.
    c.json = {{1, "/fields/valid_bits", "3"},
              {1, "/collision_position", "35"},
              {1, "/errors", R"(["collision"])"}};
    c.pcap = {{1, "", "[collision at UID byte 0 bit 3]"}};
    cases.push_back(std::move(c));
  }
  {
    // After NVB 24 (4 bits known), the answer collides at 0x0E = 2B: UID bit 11, the tag's
    // first byte completing the reader's.
    RuleCase c{"collision in a bit-oriented anticollision's answer", {}, {}};
    c.ops.Write(0x01, {0x88});
    c.ops.Transmit(0x10, 0x00, 0x29, Hex("93 24 0D")).Irq(0x80).Command(0x0F);
    // 2B less 20 is 11, so eleven UID bits are valid. After the join the bytes are 3D 81: the
    // first counts in full and of the second the lowest three bits, 001, which gives 3D 01.
    c.ops.ReadCont(0x0C, {0x42, 0x00, 0x2B}).Drain(Hex("30 81"));
    c.frames = {{RDR, P14A, "93 24 0D", 20, CrcStatus::NONE, "Anticollision CL1"},
                {TAG, P14A, "30 81", 12, CrcStatus::NONE, "UID CL1", "collision", Partial::NONE,
                 "valid_uid", "3D 01"}};
    c.texts = {{1,
                "only the 11 UID bits before it are valid (3D 01), the reader's 4 known bits "
                "joined with the 12 the tag sent [collision at UID byte 1 bit 3]"}};
    cases.push_back(std::move(c));
  }
  {
    // The answer has ended (IRQ 40) and FIFO status says 3; the firmware clocks 6 bytes out.
    RuleCase c{"bytes read past the FIFO count are not received", {}, {}};
    c.ops.Write(0x01, {0x02}).Transmit(0x11, 0x00, 0x30, Hex("02 20 05")).Irq(0x80);
    // The count is read after the end of the frame was signalled, so it is final and bounds the
    // answer at 3 bytes. The three zeros behind them come from clocking an empty FIFO and go into
    // a field of their own.
    c.ops.Command(0x0F).Irq(0x40).Read(0x1C, 0x03).ReadCont(0x1F, Hex("00 11 22 00 00 00"));
    c.ops.Read(0x1C, 0x00);
    c.frames = {{RDR, P15693, "02 20 05", 24, CrcStatus::CHIP_ADDED, "Read single block"},
                {TAG, P15693, "00 11 22", 24, CrcStatus::CHIP_OK, "Read single block response",
                 "read past the FIFO count", Partial::NONE, "over_read_bytes", "00 00 00"}};
    c.texts = {{1,
                "3 more bytes read past the FIFO count (00 00 00), not received "
                "[read past the FIFO count]"}};
    c.json = {{1, "/data", "00 11 22"}, {1, "/errors", R"(["read past the FIFO count"])"}};
    c.pcap = {{1, "", "[read past the FIFO count]"}};
    cases.push_back(std::move(c));
  }
  {
    // A drain before the chip signals the end may be followed by more bytes: no bound there.
    RuleCase c{"FIFO count read while the frame still arrives bounds nothing", {}, {}};
    c.ops.Write(0x01, {0x02}).Transmit(0x11, 0x00, 0x30, Hex("02 20 05")).Irq(0x80);
    // The status says 2 and three bytes are read, with the frame still arriving at IRQ 60. The
    // third byte is real, as it came in between the two reads, so all of them count.
    c.ops.Command(0x0F).Irq(0x60).Read(0x1C, 0x02).ReadCont(0x1F, Hex("00 11 22"));
    c.ops.Irq(0x40).Drain(Hex("33"));
    c.frames = {{RDR, P15693, "02 20 05", 24, CrcStatus::CHIP_ADDED, "Read single block"},
                {TAG, P15693, "00 11 22 33", 32, CrcStatus::CHIP_OK, "Read single block response"}};
    cases.push_back(std::move(c));
  }
  {
    // Command 90 sends the FIFO bytes alone. A SELECT and a RATS need a CRC_A; an anticollision
    // frame has none; a SELECT whose CRC the firmware put in the FIFO carries it.
    RuleCase c{"frames sent without the chip's CRC", {}, {}};
    c.ops.Write(0x01, {0x88});
    c.ops.Transmit(0x10, 0x00, 0x20, {0x93, 0x20}).Irq(0x80).Command(0x0F);
    c.ops.Irq(0x40).Drain(Hex("CD 81 5F 76 65"));
    // This SELECT has no CRC, and the next transmission follows with no reception in between. The
    // trace shows both: the error on the request and the missing answer after it.
    c.ops.Transmit(0x10, 0x00, 0x70, Hex("93 70 CD 81 5F 76 65")).Irq(0x80).Command(0x0F);
    // The same SELECT with D1 86, its CRC_A, loaded behind it: nine bytes, so the length is 90.
    // The frame is then complete without the chip's help.
    c.ops.Transmit(0x10, 0x00, 0x90, Hex("93 70 CD 81 5F 76 65 D1 86")).Irq(0x80);
    c.ops.Command(0x0F).Irq(0x40).Drain(WithCrc(CrcKind::CRC_A, {0x20}));
    c.ops.Transmit(0x10, 0x00, 0x20, Hex("E0 80")).Irq(0x80).Command(0x0F);
    // The last request has no answer in the capture and yet no missing answer after it. A wait
    // counts as over when a later operation shows it, such as the next request, a no-response IRQ
    // or the field going off, and not just because the capture stops.
    c.frames = {{RDR, P14A, "93 20", 16, CrcStatus::NONE, "Anticollision CL1"},
                {TAG, P14A, "CD 81 5F 76 65", 40, CrcStatus::NONE, "UID CL1"},
                {RDR, P14A, "93 70 CD 81 5F 76 65", 56, CrcStatus::NONE, "Select CL1",
                 "sent without the CRC the standard requires", Partial::NONE, "bcc", "ok"},
                {TAG, P14A, "", 0, CrcStatus::NONE, "No response", "no response"},
                {RDR, P14A, "93 70 CD 81 5F 76 65 D1 86", 72, CrcStatus::OK, "Select CL1"},
                {TAG, P14A, "20 FC 70", 24, CrcStatus::OK, "SAK"},
                {RDR, P14A, "E0 80", 16, CrcStatus::NONE, "RATS",
                 "sent without the CRC the standard requires"}};
    c.texts = {{2,
                "Select CL1, UID part CD:81:5F:76, BCC 65 ok [sent without the CRC the "
                "standard requires]"}};
    c.json = {{2, "/crc", "none"},
              {2, "/errors", R"(["sent without the CRC the standard requires"])"}};
    cases.push_back(std::move(c));
  }
  {
    // ISO14443B through ATTRIB, then an ISO14443-4 exchange: I-blocks as on A.
    RuleCase c{"ISO14443B I-blocks after ATTRIB", {}, {}};
    c.ops.Write(0x01, {0x0C}).Transmit(0x11, 0x00, 0x30, Hex("05 00 00")).Irq(0x80);
    c.ops.Command(0x0F).Irq(0x40).Drain(Hex("50 11 22 33 44 00 00 00 00 00 81 71"));
    c.ops.Transmit(0x11, 0x00, 0x90, Hex("1D 11 22 33 44 00 08 01 00")).Irq(0x80);
    c.ops.Command(0x0F).Irq(0x40).Drain({0x00});
    c.ops.Transmit(0x11, 0x00, 0x60, Hex("02 00 84 00 00 08")).Irq(0x80);
    c.ops.Command(0x0F).Irq(0x40).Drain(Hex("02 01 02 03 04 05 06 07 08 90 00"));
    c.ops.Transmit(0x11, 0x00, 0x10, Hex("B3")).Irq(0x80);
    // A single byte 00 means nothing by itself; it is the answer to ATTRIB because of the request
    // before it. The I-blocks that follow are split as on ISO14443A, with the PCB first and the
    // status word at the end of the answer.
    c.frames = {{RDR, P14B, "05 00 00", 24, CrcStatus::CHIP_ADDED, "REQB"},
                {TAG, P14B, "50 11 22 33 44 00 00 00 00 00 81 71", 96, CrcStatus::CHIP_OK, "ATQB"},
                {RDR, P14B, "1D 11 22 33 44 00 08 01 00", 72, CrcStatus::CHIP_ADDED, "ATTRIB"},
                {TAG, P14B, "00", 8, CrcStatus::CHIP_OK, "Answer to ATTRIB"},
                {RDR, P14B, "02 00 84 00 00 08", 48, CrcStatus::CHIP_ADDED, "I-block", "",
                 Partial::NONE, "inf", "00 84 00 00 08"},
                {TAG, P14B, "02 01 02 03 04 05 06 07 08 90 00", 88, CrcStatus::CHIP_OK, "I-block",
                 "", Partial::NONE, "sw", "90 00"},
                {RDR, P14B, "B3", 8, CrcStatus::CHIP_ADDED, "R(NAK)"}};
    c.texts = {{4, "I-block, block 0, INF 00 84 00 00 08"}};
    c.json = {{4, "/fields/pcb", "02"}};
    cases.push_back(std::move(c));
  }
  {
    // A double-size UID 04:5E:21:A2:3B:6C:80: cascade level 1 selects 88 04 5E 21 (SAK 04, not
    // complete), level 2 selects A2 3B 6C 80 (SAK 00, complete).
    RuleCase c{"a double-size UID assembled when the cascade completes", {}, {}};
    // Both levels end in a BCC that must fit: 88 ^ 04 ^ 5E ^ 21 is F3 and A2 ^ 3B ^ 6C ^ 80 is 75.
    const Bytes cl1 = Hex("88 04 5E 21 F3");
    const Bytes cl2 = Hex("A2 3B 6C 80 75");
    c.ops.Write(0x01, {0x08});
    c.ops.Transmit(0x10, 0x00, 0x0F, {0x26}).Irq(0x80).Command(0x0F).Irq(0x40).Drain({0x44, 0x00});
    c.ops.Transmit(0x11, 0x00, 0x70, Concat({0x93, 0x70}, cl1)).Irq(0x80).Command(0x0F);
    c.ops.Irq(0x40).Drain({0x04});
    c.ops.Transmit(0x11, 0x00, 0x70, Concat({0x95, 0x70}, cl2)).Irq(0x80).Command(0x0F);
    c.ops.Irq(0x40).Drain({0x00});
    // The UID appears on the second SAK alone. The first SAK, 04, has the cascade bit set, so its
    // part is kept back; when the SAK 00 completes the cascade, the tag byte 88 is dropped and 04
    // 5E 21 is joined with A2 3B 6C 80.
    c.frames = {{RDR, P14A, "26", 7, CrcStatus::NONE, "REQA"},
                {TAG, P14A, "44 00", 16, CrcStatus::NONE, "ATQA"},
                {RDR, P14A, "93 70 88 04 5E 21 F3", 56, CrcStatus::CHIP_ADDED, "Select CL1", "",
                 Partial::NONE, "bcc", "ok"},
                {TAG, P14A, "04", 8, CrcStatus::CHIP_OK, "SAK", "", Partial::NONE, "uid", "(none)"},
                {RDR, P14A, "95 70 A2 3B 6C 80 75", 56, CrcStatus::CHIP_ADDED, "Select CL2", "",
                 Partial::NONE, "bcc", "ok"},
                {TAG, P14A, "00", 8, CrcStatus::CHIP_OK, "SAK", "", Partial::NONE, "uid",
                 "04:5E:21:A2:3B:6C:80"}};
    c.texts = {{5, "SAK, 00 (Type 2 tag), UID 04:5E:21:A2:3B:6C:80"}};
    c.json = {{5, "/fields/uid", "04:5E:21:A2:3B:6C:80"}};
    cases.push_back(std::move(c));
  }
  {
    // Triple size: 88 u0 u1 u2, 88 u3 u4 u5, u6..u9; a new REQA forgets the parts before.
    RuleCase c{"a triple-size UID, and a REQA starting afresh", {}, {}};
    const Bytes cl1 = Hex("88 04 11 22 BF");
    const Bytes cl2 = Hex("88 33 44 55 AA");
    const Bytes cl3 = Hex("66 77 88 99 00");
    c.ops.Write(0x01, {0x08});
    c.ops.Transmit(0x11, 0x00, 0x70, Concat({0x93, 0x70}, cl1)).Irq(0x80).Command(0x0F);
    c.ops.Irq(0x40).Drain({0x04});
    c.ops.Transmit(0x11, 0x00, 0x70, Concat({0x95, 0x70}, cl2)).Irq(0x80).Command(0x0F);
    c.ops.Irq(0x40).Drain({0x04});
    c.ops.Transmit(0x11, 0x00, 0x70, Concat({0x97, 0x70}, cl3)).Irq(0x80).Command(0x0F);
    c.ops.Irq(0x40).Drain({0x20});
    // WUPA starts a new selection just as REQA does. From here on the parts gathered above must
    // not be used any more.
    c.ops.Transmit(0x10, 0x00, 0x0F, {0x52}).Irq(0x80).Command(0x0F).Irq(0x40).Drain({0x44, 0x00});
    // Level 2 is selected without a level 1 since the WUPA, so the SAK 00 completes a UID whose
    // start is missing. The uid field must then be absent, and not be built from the old level 1
    // part.
    c.ops.Transmit(0x11, 0x00, 0x70, Concat({0x95, 0x70}, cl2)).Irq(0x80).Command(0x0F);
    c.ops.Irq(0x40).Drain({0x00});
    c.frames = {
        {RDR, P14A, "93 70 88 04 11 22 BF", 56, CrcStatus::CHIP_ADDED, "Select CL1"},
        {TAG, P14A, "04", 8, CrcStatus::CHIP_OK, "SAK"},
        {RDR, P14A, "95 70 88 33 44 55 AA", 56, CrcStatus::CHIP_ADDED, "Select CL2"},
        {TAG, P14A, "04", 8, CrcStatus::CHIP_OK, "SAK"},
        {RDR, P14A, "97 70 66 77 88 99 00", 56, CrcStatus::CHIP_ADDED, "Select CL3"},
        {TAG, P14A, "20", 8, CrcStatus::CHIP_OK, "SAK", "", Partial::NONE, "uid",
         "04:11:22:33:44:55:66:77:88:99"},
        {RDR, P14A, "52", 7, CrcStatus::NONE, "WUPA"},
        {TAG, P14A, "44 00", 16, CrcStatus::NONE, "ATQA"},
        {RDR, P14A, "95 70 88 33 44 55 AA", 56, CrcStatus::CHIP_ADDED, "Select CL2"},
        {TAG, P14A, "00", 8, CrcStatus::CHIP_OK, "SAK", "", Partial::NONE, "uid", "(none)"}};
    cases.push_back(std::move(c));
  }
  {
    // Card emulation A with auto-SDD (0x18 = 27: wake-up level 7, SDD on, 4-byte NFCID1 written
    // to 0x17): IRQ 08 says the chip did the anticollision; the RATS then arrives with its CRC_A
    // in the FIFO, and the firmware answers with the ATS.
    RuleCase c{"card emulation with the chip's anticollision", {}, {}};
    c.ops.Command(0x03).Command(0x00).Command(0x0F).Write(0x01, {0x24}).Write(0x0A, {0x3C});
    c.ops.Write(0x14, {0x0F}).Write(0x18, {0x27}).Write(0x00, {0x21});
    // Ten bytes are written to 0x17, but how many belong to the UID is decided by register 0x18,
    // written before it. With 27 it is the first four.
    c.ops.WriteCont(0x17, Hex("04 5E 21 A2 00 00 00 00 00 00")).Irq(0x00);
    // The RATS arrives with its CRC 31 73 in the FIFO even though ISO Control 24 has the check on.
    // The bytes are taken as they are, and the status is the tracer's own OK.
    c.ops.Command(0x0F).Command(0x16).Command(0x17).Irq(0x08).Irq(0x40).Drain(Hex("E0 80 31 73"));
    c.ops.Transmit(0x11, 0x00, 0x50, Hex("05 78 80 70 02")).Irq(0x80);
    c.frames = {{RDR, P14A, "E0 80 31 73", 32, CrcStatus::OK, "RATS", "", Partial::NONE, "fsd",
                 "256 bytes"},
                {TAG, P14A, "05 78 80 70 02", 40, CrcStatus::CHIP_ADDED, "ATS"}};
    c.events = {EventKind::SOFTWARE_INITIALIZATION, EventKind::PROTOCOL_CHANGED,
                EventKind::RF_FIELD_ON, EventKind::CHIP_ANTICOLLISION};
    c.check_events = true;
    // The label 0008 is the place of the write to 0x17 among the operations, counted from 0: it is
    // the ninth. An operation added ahead of it changes this text.
    c.event_texts = {
        {"ISO14443A",
         "Anticollision by the chip: the chip answered REQA, "
         "anticollision and select itself"},
        {"ISO14443A", "with the 4-byte UID 04:5E:21:A2 (0x17 written at 0008, size from 0x18)"},
        {"ISO14443A",
         "RF field on: as the tag, the chip's RF front end for load modulation (full "
         "power); it emits no field of its own"}};
    c.json = {{0, "/crc", "ok"}};
    cases.push_back(std::move(c));
  }
  {
    // As above with 0x18 = 67: a 7-byte NFCID1, the first seven of the ten bytes written.
    RuleCase c{"the chip's anticollision names a 7-byte UID from 0x17", {}, {}};
    c.ops.Command(0x03).Command(0x00).Command(0x0F).Write(0x01, {0x24}).Write(0x18, {0x67});
    c.ops.WriteCont(0x17, Hex("04 5E 21 A2 3B 6C 80 00 00 00")).Write(0x00, {0x21});
    c.ops.Command(0x0F).Command(0x16).Command(0x17).Irq(0x08);
    c.ops.Write(0x00, {0x00});
    // Here the write to 0x17 is the sixth operation, so its label is 0005. The second text shows
    // that field off, too, is worded for a chip that acts as the tag.
    c.event_texts = {
        {"ISO14443A", "with the 7-byte UID 04:5E:21:A2:3B:6C:80 (0x17 written at 0005"},
        {"ISO14443A", "RF field off: as the tag, the chip's RF front end off"}};
    cases.push_back(std::move(c));
  }
  {
    // Auto-SDD with no write of 0x17 in the capture: the UID is not invented.
    RuleCase c{"the chip's anticollision with an NFCID1 the capture does not show", {}, {}};
    c.ops.Write(0x01, {0x24}).Write(0x18, {0x27}).Write(0x00, {0x21});
    // IRQ 08 still gives the event and the size, 4 bytes from 0x18 = 27, but the bytes themselves
    // were never seen, and the text has to say so.
    c.ops.Command(0x17).Irq(0x08);
    c.event_texts = {{"ISO14443A", "with a 4-byte UID the capture never shows written"}};
    cases.push_back(std::move(c));
  }
  {
    // Hand-made NFC-DEP at 106 kbps after SAK 40: ATR_REQ with LLCP's general bytes (magic
    // 46 66 6D, VERSION 1.1, MIUX 07FF, WKS 0003, LTO 100 x 10 ms), ATR_RES with TO and LLCP.
    RuleCase c{"NFC-DEP at 106 kbps: the ATR with LLCP's parameters", {}, {}};
    c.ops.Write(0x01, {0x08});
    // At 106 kbps an NFC-DEP frame starts with F0, and the length byte 22 counts the 34 bytes from
    // itself on. With the F0 that makes 35, or 0x023, which is why the TX length is given as 02
    // 30.
    const Bytes atr_req = Hex(
        "F0 22 D4 00 01 02 03 04 05 06 07 08 09 0A 00 00 00 32 46 66 6D 01 01 11 02 02 07 FF 03 "
        "02 00 03 04 01 64");
    // The TO byte 0E gives the WT of 14. The version byte 10 stands for 1.0, against 11 for 1.1 in
    // the request, so the two sides can be told apart in the texts.
    const Bytes atr_res =
        Hex("F0 18 D5 01 11 12 13 14 15 16 17 18 19 1A 00 00 00 0E 32 46 66 6D 01 01 10");
    c.ops.Transmit(0x11, 0x02, 0x30, atr_req).Irq(0x80).Command(0x0F).Irq(0x40).Drain(atr_res);
    c.frames = {{RDR, P14A, HexBytes(atr_req), 280, CrcStatus::CHIP_ADDED, "ATR_REQ", "",
                 Partial::NONE, "llcp_version", "1.1"},
                {TAG, P14A, HexBytes(atr_res), 200, CrcStatus::CHIP_OK, "ATR_RES", "",
                 Partial::NONE, "wt", "14"}};
    // Derived values: the MIU is 128 more than the MIUX, so 2047 gives 2175 bytes, and the LTO
    // byte 64 is 100 units of 10 ms, or 1000 ms.
    c.texts = {{0,
                "ATR_REQ, NFC-DEP, NFCID3 01 02 03 04 05 06 07 08 09 0A, DID 0, BS 00, BR 00, "
                "PP 32 (up to 254 bytes, general bytes), LLCP, version 1.1, MIUX 2047 (MIU 2175 "
                "bytes), WKS 00 03, LTO 1000 ms"},
               {1, "TO 0E (WT 14), PP 32 (up to 254 bytes, general bytes), LLCP, version 1.0"}};
    c.json = {{0, "/fields/nfcid3", "01 02 03 04 05 06 07 08 09 0A"},
              {0, "/fields/llcp_miu", "2175"},
              {1, "/fields/command", "ATR_RES"}};
    cases.push_back(std::move(c));
  }
  {
    // Hand-made NFC-DEP at 106 kbps: PSL to 424 kbps, DEP information answered by a timeout
    // extension, ATN, a NACK, DSL and RLS, each answered by the target.
    RuleCase c{"NFC-DEP at 106 kbps: PSL, DEP PDUs, DSL and RLS", {}, {}};
    c.ops.Write(0x01, {0x08});
    // Shifting the size by four puts it into the upper half of the second length register, so this
    // works up to 15 bytes; the longest request here has 7. The lambda refers to c and must be
    // used before c is moved into the list.
    const auto exchange = [&c](const Bytes& request, const Bytes& answer) {
      c.ops.Transmit(0x11, 0x00, static_cast<std::uint8_t>(request.size() << 4), request);
      c.ops.Irq(0x80).Command(0x0F).Irq(0x40).Drain(answer);
    };
    // The byte 12 holds both rates, 010 for DSI and 010 for DRI, each 424 kbps, and 03 stands for
    // the largest payload, 254 bytes.
    exchange(Hex("F0 06 D4 04 00 12 03"), Hex("F0 04 D5 05 00"));
    // The PFB says what kind of PDU follows: 00 is information with number 0, 90 a timeout
    // extension whose next byte 0A is 10. In the two exchanges after this one 80 is the attention
    // PDU, 51 a NACK with number 1 and 01 information with number 1.
    exchange(Hex("F0 06 D4 06 00 11 22"), Hex("F0 05 D5 07 90 0A"));
    exchange(Hex("F0 04 D4 06 80"), Hex("F0 04 D5 07 80"));
    exchange(Hex("F0 04 D4 06 51"), Hex("F0 06 D5 07 01 33 44"));
    exchange(Hex("F0 03 D4 08"), Hex("F0 03 D5 09"));
    exchange(Hex("F0 03 D4 0A"), Hex("F0 03 D5 0B"));
    c.frames = {{RDR, P14A, "F0 06 D4 04 00 12 03", 56, CrcStatus::CHIP_ADDED, "PSL_REQ", "",
                 Partial::NONE, "dsi", "424 kbps"},
                {TAG, P14A, "F0 04 D5 05 00", 40, CrcStatus::CHIP_OK, "PSL_RES"},
                {RDR, P14A, "F0 06 D4 06 00 11 22", 56, CrcStatus::CHIP_ADDED, "DEP_REQ", "",
                 Partial::NONE, "data", "11 22"},
                {TAG, P14A, "F0 05 D5 07 90 0A", 48, CrcStatus::CHIP_OK, "DEP_RES", "",
                 Partial::NONE, "rtox", "10"},
                {RDR, P14A, "F0 04 D4 06 80", 40, CrcStatus::CHIP_ADDED, "DEP_REQ", "",
                 Partial::NONE, "pdu", "attention (ATN)"},
                {TAG, P14A, "F0 04 D5 07 80", 40, CrcStatus::CHIP_OK, "DEP_RES"},
                {RDR, P14A, "F0 04 D4 06 51", 40, CrcStatus::CHIP_ADDED, "DEP_REQ", "",
                 Partial::NONE, "pdu", "NACK, PNI 1"},
                {TAG, P14A, "F0 06 D5 07 01 33 44", 56, CrcStatus::CHIP_OK, "DEP_RES", "",
                 Partial::NONE, "pdu", "information, PNI 1"},
                {RDR, P14A, "F0 03 D4 08", 32, CrcStatus::CHIP_ADDED, "DSL_REQ"},
                {TAG, P14A, "F0 03 D5 09", 32, CrcStatus::CHIP_OK, "DSL_RES"},
                {RDR, P14A, "F0 03 D4 0A", 32, CrcStatus::CHIP_ADDED, "RLS_REQ"},
                {TAG, P14A, "F0 03 D5 0B", 32, CrcStatus::CHIP_OK, "RLS_RES"}};
    c.texts = {{0, "PSL_REQ, NFC-DEP, DID 0, DSI 424 kbps, DRI 424 kbps, up to 254 bytes"},
               {3, "DEP_RES, NFC-DEP, PFB 90 (timeout extension), RTOX 10"},
               {2, "PFB 00 (information, PNI 0), data 11 22"}};
    cases.push_back(std::move(c));
  }
  {
    // Hand-made NFC-DEP at 212 kbps on the FeliCa framing (0x01 = 1A): LEN, then the command,
    // no start byte; a length byte that does not fit is said so.
    RuleCase c{"NFC-DEP at 212 kbps on the FeliCa framing", {}, {}};
    c.ops.Write(0x01, {0x1A});
    const Bytes atr_req = Hex("11 D4 00 01 02 03 04 05 06 07 08 09 0A 00 00 00 00");
    const Bytes atr_res = Hex("12 D5 01 11 12 13 14 15 16 17 18 19 1A 00 00 00 0E 00");
    // On this framing the length byte comes first, without F0, and counts itself: 11 is 17 bytes.
    // The TX length for them is 01 10, as 17 does not fit into the four bits of the second
    // register.
    c.ops.Transmit(0x11, 0x01, 0x10, atr_req).Irq(0x80).Command(0x0F).Irq(0x40).Drain(atr_res);
    c.ops.Transmit(0x11, 0x00, 0x60, Hex("09 D4 06 00 AA BB"))
        .Irq(0x80)
        .Command(0x0F)
        .Irq(0x40)
        .Drain(Hex("04 D5 07 00"));
    // The DEP_REQ whose length byte says 9 for 6 bytes is expected without an entry in the error
    // list. The mismatch is stated in the text, and the rest is still decoded.
    c.frames = {{RDR, PFELICA, HexBytes(atr_req), 136, CrcStatus::CHIP_ADDED, "ATR_REQ", "",
                 Partial::NONE, "pp", "00"},
                {TAG, PFELICA, HexBytes(atr_res), 144, CrcStatus::CHIP_OK, "ATR_RES"},
                {RDR, PFELICA, "09 D4 06 00 AA BB", 48, CrcStatus::CHIP_ADDED, "DEP_REQ"},
                {TAG, PFELICA, "04 D5 07 00", 32, CrcStatus::CHIP_OK, "DEP_RES"}};
    c.texts = {{0,
                "ATR_REQ, NFC-DEP, NFCID3 01 02 03 04 05 06 07 08 09 0A, DID 0, BS 00, BR 00, "
                "PP 00 (up to 64 bytes)"},
               {2, "DEP_REQ, NFC-DEP, length byte 9 but 6 bytes, PFB 00 (information, PNI 0)"}};
    c.pcap = {{0, "", "FeliCa reader-to-tag, CRC chip-added: ATR_REQ, NFC-DEP, NFCID3"}};
    cases.push_back(std::move(c));
  }
  {
    // ISO14443-4 chaining (PCB bit 4) and NAD (PCB bit 2): a chained block holds no status
    // word, a NAD byte is not INF.
    RuleCase c{"chained I-blocks and a NAD", {}, {}};
    c.ops.Write(0x01, {0x08});
    const auto exchange = [&c](const Bytes& request, const Bytes& answer) {
      c.ops.Transmit(0x11, 0x00, static_cast<std::uint8_t>(request.size() << 4), request);
      c.ops.Irq(0x80).Command(0x0F).Irq(0x40).Drain(answer);
    };
    // The PCB 1A has the chaining bit 10 and the CID bit 08 set, so the byte after it is the CID
    // and the INF starts with the third byte. The answer AA 00 is an R(ACK) that carries a CID as
    // well.
    exchange(Hex("1A 00 00 A4 04 00"), Hex("AA 00"));
    // The answer's PCB 12 has the chaining bit set, so its closing 90 00 is just the middle of a
    // longer response and must not be read as a status word.
    exchange(Hex("0B 00 07 A0 00 00 00 03 10 10"), Hex("12 6F 10 90 00"));
    exchange(Hex("A3"), Hex("02 84 08 90 00"));
    // The PCB 06 has the NAD bit set: 12 is the address byte, and the INF is 00 B0 00 00 00. Taken
    // as part of the INF it would shift the whole command by one byte.
    exchange(Hex("06 12 00 B0 00 00 00"), Hex("02 6A 82"));
    c.frames = {{RDR, P14A, "1A 00 00 A4 04 00", 48, CrcStatus::CHIP_ADDED, "I-block", "",
                 Partial::NONE, "chaining", "yes"},
                {TAG, P14A, "AA 00", 16, CrcStatus::CHIP_OK, "R(ACK)"},
                {RDR, P14A, "0B 00 07 A0 00 00 00 03 10 10", 80, CrcStatus::CHIP_ADDED, "I-block"},
                {TAG, P14A, "12 6F 10 90 00", 40, CrcStatus::CHIP_OK, "I-block", "", Partial::NONE,
                 "sw", "(none)"},
                {RDR, P14A, "A3", 8, CrcStatus::CHIP_ADDED, "R(ACK)"},
                {TAG, P14A, "02 84 08 90 00", 40, CrcStatus::CHIP_OK, "I-block", "", Partial::NONE,
                 "sw", "90 00"},
                {RDR, P14A, "06 12 00 B0 00 00 00", 56, CrcStatus::CHIP_ADDED, "I-block", "",
                 Partial::NONE, "inf", "00 B0 00 00 00"},
                {TAG, P14A, "02 6A 82", 24, CrcStatus::CHIP_OK, "I-block", "", Partial::NONE, "sw",
                 "6A 82"}};
    c.texts = {{0, "I-block, block 0, CID 0, chaining, more follows, INF 00 A4 04 00"},
               {3, "I-block, block 0, chaining, more follows, INF 6F 10 90 00"},
               {6, "I-block, block 0, NAD 12, INF 00 B0 00 00 00"}};
    c.json = {{6, "/fields/nad", "12"}};
    cases.push_back(std::move(c));
  }
  {
    // HLTA is never answered; a REQA left unanswered is missed in ISO14443A, not in the
    // protocol the firmware turns to next.
    RuleCase c{"no answer after HLTA, a missing answer in its request's protocol", {}, {}};
    c.ops.Write(0x01, {0x08}).Transmit(0x11, 0x00, 0x20, Hex("50 00")).Irq(0x80).Command(0x0F);
    c.ops.Transmit(0x10, 0x00, 0x0F, {0x26}).Irq(0x80).Command(0x0F);
    // The switch to ISO15693 comes while the REQA is still without its answer. The missing answer
    // is noticed after that write, yet it has to carry the protocol its request was sent in.
    c.ops.Write(0x01, {0x02}).Transmit(0x11, 0x00, 0x30, {0x26, 0x01, 0x00}).Irq(0x80);
    c.ops.Command(0x0F).Irq(0x40).Drain(Hex(INVENTORY_ANSWER));
    // No missing answer stands between HLTA and REQA: a tag that obeys HLTA stays silent, so there
    // is nothing to miss.
    c.frames = {{RDR, P14A, "50 00", 16, CrcStatus::CHIP_ADDED, "HLTA"},
                {RDR, P14A, "26", 7, CrcStatus::NONE, "REQA"},
                {TAG, P14A, "", 0, CrcStatus::NONE, "No response", "no response"},
                {RDR, P15693, "26 01 00", 24, CrcStatus::CHIP_ADDED, "Inventory"},
                {TAG, P15693, INVENTORY_ANSWER, 80, CrcStatus::CHIP_OK, "Inventory response"}};
    cases.push_back(std::move(c));
  }
  {
    // Card emulation: IRQ 50 is a reception with a protocol error (bit 4 in this mode), not a
    // CRC error; IRQ 04 alone is the reader's field coming or going, 84 the end of the chip's
    // own frame.
    RuleCase c{"card emulation: protocol error and field change", {}, {}};
    // The value 50 that stands for a CRC error in the reader cases is expected as a protocol error
    // here. What bit 4 means has to be decided by the mode set in register 0x01.
    c.ops.Write(0x01, {0x24}).Command(0x17).Irq(0x04).Irq(0x50).Drain(Hex("E0 80"));
    c.ops.Transmit(0x11, 0x00, 0x10, {0x05}).Irq(0x84);
    c.frames = {{RDR, P14A, "E0 80", 16, CrcStatus::NONE, "RATS", "protocol error"},
                {TAG, P14A, "05", 8, CrcStatus::CHIP_ADDED, "ATS"}};
    c.json = {{0, "/errors", R"(["protocol error"])"}};
    c.events = {EventKind::PROTOCOL_CHANGED, EventKind::EXTERNAL_FIELD_CHANGED};
    c.check_events = true;
    c.event_texts = {
        {"ISO14443A", "External RF field changed: the reader's field appeared or went"}};
    cases.push_back(std::move(c));
  }
  {
    // TX length 4 bytes, two loaded, then the TX-end IRQ.
    RuleCase c{"a frame loaded short of its TX length", {}, {}};
    c.ops.Write(0x01, {0x08}).Transmit(0x11, 0x00, 0x40, Hex("30 04")).Irq(0x80);
    // The frame counts as the two bytes that were there, 16 bits, and not as the 32 the length
    // announces. IRQ 80 has ended it, so this is an error and not a frame cut off by the capture.
    c.frames = {{RDR, P14A, "30 04", 16, CrcStatus::CHIP_ADDED, "READ",
                 "FIFO loaded short of the TX length"}};
    c.texts = {{0, "[FIFO loaded short of the TX length]"}};
    cases.push_back(std::move(c));
  }
  {
    // A Type 4 tag's NDEF application read through ISO14443-4: the APDUs in the I-blocks and
    // the status words of the answers.
    RuleCase c{"APDUs in ISO14443A I-blocks", {}, {}};
    c.ops.Write(0x01, {0x08});
    const auto exchange = [&c](const Bytes& request, const Bytes& answer) {
      c.ops.Transmit(0x11, 0x00, static_cast<std::uint8_t>(request.size() << 4), request);
      c.ops.Irq(0x80).Command(0x0F).Irq(0x40).Drain(answer);
    };
    // After the PCB 02 comes the APDU: 00 A4 04 00, the length 07, seven bytes of AID and the Le
    // byte 00, which stands for 256. The PCBs then alternate between 02 and 03, the block number.
    exchange(Hex("02 00 A4 04 00 07 D2 76 00 00 85 01 01 00"), Hex("02 90 00"));
    exchange(Hex("03 00 A4 00 0C 02 E1 03"), Hex("03 6A 82"));
    exchange(Hex("02 00 B0 00 00 0F"), Hex("02 00 0F 90 00"));
    // The two status words with a count in them: 6C 10 and, in the last exchange, 61 10 both carry
    // 10 hex, 16 bytes, but mean a wrong Le field and a response still to be fetched.
    exchange(Hex("03 00 B0 00 02 20"), Hex("03 6C 10"));
    exchange(Hex("02 00 D6 00 00 02 00 00"), Hex("02 90 00"));
    exchange(Hex("03 00 C0 00 00 10"), Hex("03 61 10"));
    c.frames = {{RDR, P14A, "02 00 A4 04 00 07 D2 76 00 00 85 01 01 00", 112, CrcStatus::CHIP_ADDED,
                 "I-block", "", Partial::NONE, "aid", "D2 76 00 00 85 01 01"},
                {TAG, P14A, "02 90 00", 24, CrcStatus::CHIP_OK, "I-block", "", Partial::NONE,
                 "sw_meaning", "ok"},
                {RDR, P14A, "03 00 A4 00 0C 02 E1 03", 64, CrcStatus::CHIP_ADDED, "I-block", "",
                 Partial::NONE, "file_id", "E1 03"},
                {TAG, P14A, "03 6A 82", 24, CrcStatus::CHIP_OK, "I-block", "", Partial::NONE,
                 "sw_meaning", "file or application not found"},
                {RDR, P14A, "02 00 B0 00 00 0F", 48, CrcStatus::CHIP_ADDED, "I-block", "",
                 Partial::NONE, "length", "15"},
                {TAG, P14A, "02 00 0F 90 00", 40, CrcStatus::CHIP_OK, "I-block", "", Partial::NONE,
                 "response_data", "00 0F"},
                {RDR, P14A, "03 00 B0 00 02 20", 48, CrcStatus::CHIP_ADDED, "I-block", "",
                 Partial::NONE, "offset", "2"},
                {TAG, P14A, "03 6C 10", 24, CrcStatus::CHIP_OK, "I-block", "", Partial::NONE,
                 "sw_meaning", "wrong Le field, 16 bytes available"},
                {RDR, P14A, "02 00 D6 00 00 02 00 00", 64, CrcStatus::CHIP_ADDED, "I-block", "",
                 Partial::NONE, "apdu", "UPDATE BINARY"},
                {TAG, P14A, "02 90 00", 24, CrcStatus::CHIP_OK, "I-block"},
                {RDR, P14A, "03 00 C0 00 00 10", 48, CrcStatus::CHIP_ADDED, "I-block", "",
                 Partial::NONE, "apdu", "GET RESPONSE"},
                {TAG, P14A, "03 61 10", 24, CrcStatus::CHIP_OK, "I-block", "", Partial::NONE,
                 "sw_meaning", "16 response bytes still available (GET RESPONSE)"}};
    c.texts = {{0, "SELECT by name, AID D2 76 00 00 85 01 01, length 256"},
               {1, "SW 90 00 (ok)"},
               {2, "SELECT by file id, file E1 03"},
               {4, "READ BINARY, offset 0, length 15"},
               {8, "UPDATE BINARY, offset 0, data 00 00"},
               {10, "GET RESPONSE, length 16"}};
    c.json = {{0, "/fields/apdu", "SELECT"}, {4, "/fields/offset", "0"}};
    cases.push_back(std::move(c));
  }
  {
    // The same on ISO14443B; a request's last two bytes are no status word.
    RuleCase c{"APDUs in ISO14443B I-blocks", {}, {}};
    c.ops.Write(0x01, {0x0C});
    c.ops.Transmit(0x11, 0x00, 0xB0, Hex("02 00 A4 04 00 05 A0 00 00 02 47")).Irq(0x80);
    c.ops.Command(0x0F).Irq(0x40).Drain(Hex("02 6A 82"));
    // The request ends in 02 47, the tail of the AID. The direction of the block decides that
    // these two bytes belong to the command and that no sw field may appear.
    c.frames = {{RDR, P14B, "02 00 A4 04 00 05 A0 00 00 02 47", 88, CrcStatus::CHIP_ADDED,
                 "I-block", "", Partial::NONE, "sw", "(none)"},
                {TAG, P14B, "02 6A 82", 24, CrcStatus::CHIP_OK, "I-block", "", Partial::NONE, "sw",
                 "6A 82"}};
    c.texts = {{0, "SELECT by name, AID A0 00 00 02 47"},
               {1, "SW 6A 82 (file or application not found)"}};
    cases.push_back(std::move(c));
  }
  {
    // ISO15693 extended commands: two-byte block numbers (LSB first), and the extended get
    // system information whose parameter byte precedes the UID and whose memory size takes
    // three bytes.
    RuleCase c{"ISO15693 extended commands", {}, {}};
    c.ops.Write(0x01, {0x02});
    // The block number 05 01 is sent low byte first: 0105 hex is 261. Read the other way round it
    // would be 1281.
    c.ops.Transmit(0x11, 0x00, 0xC0, Hex("22 30 3A 9B 2F 66 08 01 04 E0 05 01")).Irq(0x80);
    c.ops.Command(0x0F).Irq(0x40).Drain(Hex("00 11 22 33 44"));
    c.ops.Transmit(0x11, 0x00, 0x30, Hex("02 3B 0F")).Irq(0x80);
    // The memory size is FF 07 03: the number of blocks less one, low byte first, so 07FF and one
    // more is 2048, and the block size less one, so 03 means 4 bytes. The last byte, 24, is the IC
    // reference.
    c.ops.Command(0x0F).Irq(0x40).Drain(Hex("00 0F 3A 9B 2F 66 08 01 04 E0 00 00 FF 07 03 24"));
    // The first block is 00 01, which is 256, and the count 03 00 is one less than the number
    // asked for. That gives the four blocks 256 to 259 and four status bytes in the answer.
    c.ops.Transmit(0x11, 0x00, 0x60, Hex("02 3C 00 01 03 00")).Irq(0x80);
    c.ops.Command(0x0F).Irq(0x40).Drain(Hex("00 00 01 00 00"));
    c.frames = {
        {RDR, P15693, "22 30 3A 9B 2F 66 08 01 04 E0 05 01", 96, CrcStatus::CHIP_ADDED,
         "Extended read single block", "", Partial::NONE, "block", "261"},
        {TAG, P15693, "00 11 22 33 44", 40, CrcStatus::CHIP_OK,
         "Extended read single block response", "", Partial::NONE, "data", "11 22 33 44"},
        {RDR, P15693, "02 3B 0F", 24, CrcStatus::CHIP_ADDED, "Extended get system information", "",
         Partial::NONE, "info_request", "0F"},
        {TAG, P15693, "00 0F 3A 9B 2F 66 08 01 04 E0 00 00 FF 07 03 24", 128, CrcStatus::CHIP_OK,
         "Extended get system information response", "", Partial::NONE, "block_count", "2048"},
        {RDR, P15693, "02 3C 00 01 03 00", 48, CrcStatus::CHIP_ADDED,
         "Extended get multiple block security status", "", Partial::NONE, "blocks", "4"},
        {TAG, P15693, "00 00 01 00 00", 40, CrcStatus::CHIP_OK,
         "Extended get multiple block security status response", "", Partial::NONE,
         "security_status", "00 01 00 00"}};
    c.texts = {{0, "UID " + UID + ", block 261"},
               {3, "UID " + UID + ", DSFID 00, AFI 00, 2048 blocks of 4 bytes, IC reference 24"},
               {4, "blocks 256 to 259"}};
    c.json = {{2, "/fields/command", "3B"}, {3, "/fields/block_size", "4"}};
    cases.push_back(std::move(c));
  }
  return cases;
}

// Lets the tables write all values as plain text: a string is returned without its quotes, and a
// number, list or boolean as its JSON form. The price is that the number 36 and the string "36"
// look the same to a check.
std::string JsonValue(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

TEST(RadioTrace, HandMadeExchanges) {
  for (const RuleCase& c : RuleCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<TraceEntry> entries = TraceOperations(c.ops.operations);
    // Runs for every case. It returns on a wrong frame count without stopping this test, so the
    // loops below guard their indices themselves.
    ExpectFrames(entries, c.frames);
    std::vector<std::string> frame_lines;
    std::vector<nlohmann::json> frame_records;
    std::vector<PcapngPacket> frame_packets;
    std::vector<std::string> event_lines;
    // Handed from line to line so that a frame's distance can be counted from the one before it.
    // It starts at 0 for each case, as the trace of one case must not depend on another.
    std::uint64_t previous = 0;
    for (const TraceEntry& entry : entries) {
      std::string line;
      AppendTextLine(entry, {}, previous, line);
      if (entry.kind == TraceEntry::Kind::EVENT) {
        event_lines.push_back(line);
        continue;
      }
      // Lines, records and packets are added together for each frame, so one frame index fits all
      // three. Events went to their own list above.
      frame_lines.push_back(line);
      std::string json;
      AppendJsonLine(entry, {}, json);
      frame_records.push_back(nlohmann::json::parse(json));
      frame_packets.push_back(PcapngPacketOf(entry));
    }
    for (const TextCheck& check : c.texts) {
      ASSERT_LT(check.frame, frame_lines.size());
      EXPECT_NE(frame_lines[check.frame].find(check.holds), std::string::npos)
          << frame_lines[check.frame] << "\nshould hold: " << check.holds;
    }
    for (const JsonCheck& check : c.json) {
      ASSERT_LT(check.frame, frame_records.size());
      const nlohmann::json::json_pointer pointer(check.pointer);
      // The member has to be there before it is read: on an object that is not const, operator[]
      // with a pointer adds a missing member as null, and the failure would then show a null
      // instead of the missing path.
      ASSERT_TRUE(frame_records[check.frame].contains(pointer))
          << check.pointer << " in " << frame_records[check.frame].dump();
      EXPECT_EQ(JsonValue(frame_records[check.frame][pointer]), check.value) << check.pointer;
    }
    if (c.check_events) {
      EXPECT_EQ(Events(entries), c.events);
    }
    for (const PcapCheck& check : c.pcap) {
      ASSERT_LT(check.frame, frame_packets.size());
      if (!check.data.empty()) {
        EXPECT_EQ(HexBytes(frame_packets[check.frame].data), check.data);
      }
      EXPECT_NE(frame_packets[check.frame].comment.find(check.comment_holds), std::string::npos)
          << frame_packets[check.frame].comment;
    }
    for (const EventCheck& check : c.event_texts) {
      // Both conditions have to hold for the same line. The dashes mark the empty direction
      // column, so the protocol's name is looked for in its own column and not somewhere in the
      // text.
      const bool found = std::any_of(event_lines.begin(), event_lines.end(), [&](const auto& line) {
        return line.find("---  " + check.protocol + " ") != std::string::npos &&
               line.find(check.holds) != std::string::npos;
      });
      EXPECT_TRUE(found) << check.protocol << ": " << check.holds << "\n"
                         << FormatTextTrace(entries, {});
    }
  }
}

// ---- Hand-made tag reads: the memory rebuilt and the NDEF message decoded ----------------------
// Each capture is made by hand: the reader's read commands and the tag's answers as the standards
// lay them out, with an NDEF message written for the case.

struct TagCheck {
  std::size_t tag;
  std::string holds;  // the tag's text block holds this
};

struct TagJsonCheck {
  std::size_t tag;
  std::string pointer;
  std::string value;
};

struct TagCase {
  const char* name;
  Ops ops;
  // How many tags the trace must yield. Zero is a real expectation: a tag that was selected but
  // refused the read has shown no memory.
  std::size_t tags;
  std::vector<TagCheck> texts;
  std::vector<TagJsonCheck> json = {};
};

// ISO14443A, single-size UID 04:A1:B2:C3 selected (SAK 00: a Type 2 tag).
Ops Type2Selected() {
  Ops ops;
  ops.Write(0x01, {0x08});
  ops.Transmit(0x10, 0x00, 0x0F, {0x26}).Irq(0x80).Command(0x0F).Irq(0x40).Drain({0x44, 0x00});
  // The SELECT carries the UID and its BCC: 04 ^ A1 ^ B2 ^ C3 is D4. The UID the tag reports below
  // come from is taken from this request, completed by the SAK 00.
  ops.Transmit(0x11, 0x00, 0x70, Hex("93 70 04 A1 B2 C3 D4")).Irq(0x80).Command(0x0F);
  ops.Irq(0x40).Drain({0x00});
  return ops;
}

// Type 2 pages 3 on: the CC E1 10 06 00, then the NDEF TLV 03 10 holding one URI record
// (https://example.com), then the terminator TLV FE.
const Bytes TYPE2_PAGES_3_TO_10 = Hex(
    "E1 10 06 00 03 10 D1 01 0C 55 04 65 78 61 6D 70 6C 65 2E 63 6F 6D FE 00 00 00 00 00 00 00 00 "
    "00");

Ops Type2Read(std::uint8_t page, const Bytes& answer) {
  Ops ops;
  // Holds one READ and no setup, so it has to be appended to operations that have set the protocol
  // and selected a tag. The answer is four pages, 16 bytes, given without CRC because the receive
  // check is on there.
  ops.Transmit(0x11, 0x00, 0x20, {0x30, page}).Irq(0x80).Command(0x0F).Irq(0x40).Drain(answer);
  return ops;
}

// An ISO15693 tag E0:04:01:08:66:2F:9B:3A found by inventory, then blocks 0 to 4 read (4 bytes
// each): the CC E1 40 08 01, the NDEF TLV 03 0A with a Text record "Hi!" in "en", FE.
Ops Type5Read(bool option_flag) {
  Ops ops;
  ops.Write(0x01, {0x02});
  ops.Transmit(0x11, 0x00, 0x30, {0x26, 0x01, 0x00}).Irq(0x80).Command(0x0F).Irq(0x40);
  ops.Drain(Hex("00 00 3A 9B 2F 66 08 01 04 E0"));
  // The two flag bytes differ in bit 40, the Option flag. After the UID come the first block 00
  // and the number of blocks less one, 04, so five blocks are read. The request is 12 bytes long,
  // hence the length C0.
  const Bytes request = Concat({static_cast<std::uint8_t>(option_flag ? 0x62 : 0x22), 0x23},
                               Hex("3A 9B 2F 66 08 01 04 E0 00 04"));
  ops.Transmit(0x11, 0x00, 0xC0, request).Irq(0x80).Command(0x0F).Irq(0x40);
  const Bytes blocks[] = {Hex("E1 40 08 01"), Hex("03 0A D1 01"), Hex("06 54 02 65"),
                          Hex("6E 48 69 21"), Hex("FE 00 00 00")};
  // The answer starts with its flags byte, once for the whole answer. It is not memory and has to
  // be left out when the blocks are put together.
  Bytes answer = {0x00};
  for (const Bytes& block : blocks) {
    // With the Option flag each block is preceded by its security status byte. The blocks
    // themselves are the same in both forms, so both cases expect the same memory.
    if (option_flag) answer.push_back(0x00);
    answer.insert(answer.end(), block.begin(), block.end());
  }
  ops.Drain(answer);
  return ops;
}

// An ISO14443-4 exchange: the I-block's request and the tag's answer.
Ops IBlock(const Bytes& request, const Bytes& answer) {
  Ops ops;
  // Like the lambdas above, this fits requests of up to 15 bytes, as the count goes into four
  // bits. The longest one passed below is the 14-byte SELECT by name.
  const auto length = static_cast<std::uint8_t>(request.size() << 4);
  ops.Transmit(0x11, 0x00, length, request).Irq(0x80).Command(0x0F).Irq(0x40).Drain(answer);
  return ops;
}

// Type 4: the NDEF application selected, its CC file read (NDEF file E104 of up to 255 bytes),
// then the NDEF file: NLEN 00 0C and a URI record http://www.nfc.org.
Ops Type4Read(bool whole_file) {
  // Starts from the same selection as the Type 2 cases, SAK 00 included. That the tag is reported
  // as Type 4 must therefore follow from the exchange itself.
  Ops ops = Type2Selected();
  ops.Append(IBlock(Hex("02 00 A4 04 00 07 D2 76 00 00 85 01 01 00"), Hex("02 90 00")));
  ops.Append(IBlock(Hex("03 00 A4 00 0C 02 E1 03"), Hex("03 90 00")));
  // Fifteen bytes of CC file: the length 000F, the version 20, MLe 003B or 59, MLc 0034 or 52,
  // then the TLV 04 06 that names the file E104, its size 00FF and the two access bytes. The
  // closing 90 00 is the status word and not part of the file.
  ops.Append(IBlock(Hex("02 00 B0 00 00 0F"),
                    Hex("02 00 0F 20 00 3B 00 34 04 06 E1 04 00 FF 00 00 90 00")));
  ops.Append(IBlock(Hex("03 00 A4 00 0C 02 E1 04"), Hex("03 90 00")));
  // The whole file read asks for 0E, 14 bytes: the two of NLEN and the 12 of the message. The
  // short one asks for 8, which leaves 6 of the 12.
  if (whole_file) {
    ops.Append(IBlock(Hex("02 00 B0 00 00 0E"),
                      Hex("02 00 0C D1 01 08 55 01 6E 66 63 2E 6F 72 67 90 00")));
  } else {
    ops.Append(IBlock(Hex("02 00 B0 00 00 08"), Hex("02 00 0C D1 01 08 55 01 6E 90 00")));
  }
  return ops;
}

// FeliCa Read Without Encryption of service 000B, blocks 0 and 1: the attribute block (NDEF
// 9 bytes) and a URI record http://a.io.
Ops Type3Read() {
  Ops ops;
  ops.Write(0x01, {0x1A});
  const Bytes idm = Hex("01 FE 01 02 03 04 05 06");
  // The request is 18 bytes, 12 hex, which is also the first byte and the TX length 01 20. Behind
  // the IDm come one service, 0B 00 with the low byte first, and two block list entries, 80 00 and
  // 80 01.
  ops.Transmit(0x11, 0x01, 0x20, Concat(Concat({0x12, 0x06}, idm), Hex("01 0B 00 02 80 00 80 01")))
      .Irq(0x80)
      .Command(0x0F)
      .Irq(0x40);
  // The values the attribute text shows: version 10 is 1.0, 04 the blocks per read, 00 0D or 13
  // the blocks for NDEF, and 00 00 09 the length of the message, which decides how much of the
  // next block belongs to it.
  const Bytes attribute = Hex("10 04 01 00 0D 00 00 00 00 00 01 00 00 09 00 2F");
  const Bytes data = Hex("D1 01 05 55 03 61 2E 69 6F 00 00 00 00 00 00 00");
  // The length 2D is 45: two bytes for length and response code, eight of IDm, the two status
  // bytes, the number of blocks, and twice 16 bytes of data.
  ops.Drain(Concat(Concat(Concat(Concat({0x2D, 0x07}, idm), {0x00, 0x00, 0x02}), attribute), data));
  return ops;
}

std::vector<TagCase> TagCases() {
  std::vector<TagCase> cases;
  {
    TagCase c{"Type 2: two READs give the CC and a whole URI record", Type2Selected(), 1, {}};
    // A READ of page 3 returns pages 3 to 6 and the next one, of page 7, returns pages 7 to 10.
    // The message crosses the border between the two, so the answers have to be joined by address.
    c.ops.Append(
        Type2Read(0x03, Bytes(TYPE2_PAGES_3_TO_10.begin(), TYPE2_PAGES_3_TO_10.begin() + 16)));
    c.ops.Append(
        Type2Read(0x07, Bytes(TYPE2_PAGES_3_TO_10.begin() + 16, TYPE2_PAGES_3_TO_10.end())));
    // Addresses are page times four, so page 3 is 0x000C. The CC takes four bytes and the TLV
    // header 03 10 two more, which puts the message at 0x0012. The CC's size byte 06 counts units
    // of 8 bytes, 48 in all.
    c.texts = {{0, "Tag ISO14443A 04:A1:B2:C3, NFC Forum Type 2"},
               {0, "0x000C  E1 10 06 00 03 10 D1 01 0C 55 04 65 78 61 6D 70"},
               {0,
                "capability container E1 10 06 00: NDEF version 1.0, data area 48 bytes, "
                "read/write"},
               {0, "NDEF message at 0x0012, 16 bytes"},
               {0, "record 1: TNF 1 NFC Forum well-known type, type \"U\" (URI), payload 12 bytes"},
               {0, "URI https://example.com"}};
    // The second memory row starts at 28, or 0x1C, which is page 7. Boolean and number members are
    // written as text here, as JsonValue turns them into it.
    c.json = {{0, "/kind", "tag"},
              {0, "/uid", "04:A1:B2:C3"},
              {0, "/memory/1/address", "28"},
              {0, "/ndef/0/read", "16"},
              {0, "/ndef/0/records/0/meaning", "URI https://example.com"},
              {0, "/ndef/0/records/0/cut_off", "false"}};
    cases.push_back(std::move(c));
  }
  {
    TagCase c{"Type 2: one READ, the message and its record cut off", Type2Selected(), 1, {}};
    c.ops.Append(
        Type2Read(0x03, Bytes(TYPE2_PAGES_3_TO_10.begin(), TYPE2_PAGES_3_TO_10.begin() + 16)));
    // The memory ends at 0x001C, so 10 of the 16 message bytes from 0x0012 on are there. Four of
    // them are the record's header and type; the other 6 are the prefix code 04 and the letters
    // examp, which is why the address stops there.
    c.texts = {{0, "the message is 16 bytes; the trace read 10 of them, up to 0x001C"},
               {0, "payload 12 bytes, cut off after 6"},
               {0, "URI https://examp (cut off: 6 of 12 payload bytes read)"}};
    c.json = {{0, "/ndef/0/records/0/cut_off", "true"}, {0, "/ndef/0/read", "10"}};
    cases.push_back(std::move(c));
  }
  {
    TagCase c{"Type 2: a NAK to a READ is no memory", Type2Selected(), 0, {}};
    c.ops.Write(0x10, {0x01});  // the 4-bit answer
    // The READ is answered by a single FIFO byte taken as four bits. It must be recognised as a
    // refusal and not be stored as the contents of page 3.
    c.ops.Transmit(0x11, 0x00, 0x20, {0x30, 0x03}).Irq(0x80).Command(0x0F).Irq(0x40);
    c.ops.Drain({0x00});
    cases.push_back(std::move(c));
  }
  {
    TagCase c{
        "Type 5: read multiple blocks after inventory, a Text record", Type5Read(false), 1, {}};
    // The message starts at address 6, behind the four bytes of the CC and the TLV header 03 0A.
    // The CC's size byte 08 stands for 64 bytes, again in units of 8.
    c.texts = {{0, "Tag ISO15693 E0:04:01:08:66:2F:9B:3A, NFC Forum Type 5"},
               {0, "0x0000  E1 40 08 01 03 0A D1 01 06 54 02 65 6E 48 69 21"},
               {0, "capability container E1 40 08 01: NDEF version 1.0, data area 64 bytes"},
               {0, "Text (en): Hi!"}};
    c.json = {{0, "/ndef/0/records/0/type_name", "Text"}, {0, "/ndef/0/address", "6"}};
    cases.push_back(std::move(c));
  }
  {
    TagCase c{"Type 5: with the Option flag each block's security byte is left out",
              Type5Read(true),
              1,
              {}};
    // The memory row is the same as without the flag. Had the security bytes been left in, there
    // would be a 00 ahead of each block, and neither the CC nor the TLV would be found in its
    // place.
    c.texts = {{0, "0x0000  E1 40 08 01 03 0A D1 01 06 54 02 65 6E 48 69 21"},
               {0, "Text (en): Hi!"}};
    cases.push_back(std::move(c));
  }
  {
    TagCase c{
        "Type 4: the CC file names the NDEF file, READ BINARY gives it", Type4Read(true), 1, {}};
    // The addresses are offsets in the file the last SELECT chose, so each memory row names its
    // file. The message starts at 0x0002, behind the two bytes of NLEN, and its 12 bytes come from
    // there.
    c.texts = {{0, "Tag ISO14443A 04:A1:B2:C3, NFC Forum Type 4"},
               {0, "file E103 0x0000  00 0F 20 00 3B 00 34 04 06 E1 04 00 FF 00 00"},
               {0,
                "CC file: mapping version 2.0, MLe 59, MLc 52, NDEF file E104 of up to 255 "
                "bytes, read access 00, write access 00"},
               {0, "NDEF message at file E104 0x0002, 12 bytes"},
               {0, "URI http://www.nfc.org"}};
    c.json = {{0, "/ndef/0/area", "file E104"}};
    cases.push_back(std::move(c));
  }
  {
    TagCase c{
        "Type 4: an NDEF file read in part says how much is missing", Type4Read(false), 1, {}};
    // Eight bytes were read from the file, so the contents end at 0x0008 and 6 message bytes are
    // there. The record promises 8 payload bytes; the prefix code 01 and the letter n are the 2
    // that were read.
    c.texts = {{0, "the message is 12 bytes; the trace read 6 of them, up to 0x0008"},
               {0, "URI http://www.n (cut off: 2 of 8 payload bytes read)"}};
    cases.push_back(std::move(c));
  }
  {
    TagCase c{"Type 3: Read Without Encryption of service 000B", Type3Read(), 1, {}};
    // Addresses count bytes, 16 for each block, so block 1 is at 0x0010. The row stops after 9
    // bytes of text in this check, where the message ends and the padding begins.
    c.texts = {{0, "Tag FeliCa 01:FE:01:02:03:04:05:06, NFC Forum Type 3"},
               {0, "service 000B 0x0010  D1 01 05 55 03 61 2E 69 6F"},
               {0,
                "attribute information: version 1.0, 4 blocks per read, 13 blocks for NDEF, "
                "read/write, NDEF 9 bytes"},
               {0, "URI http://a.io"}};
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(TagMemory, HandMadeTags) {
  for (const TagCase& c : TagCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<TraceEntry> entries = TraceOperations(c.ops.operations);
    const std::vector<TagContent> tags = CollectTags(entries);
    // The count is asserted before the tags are indexed. In the case without tags the two loops
    // below have nothing to do, and this line is the whole test.
    ASSERT_EQ(tags.size(), c.tags) << FormatTextTrace(entries, {});
    for (const TagCheck& check : c.texts) {
      // The text is searched and not compared as a whole, so a case lists just the lines it is
      // about and other lines of the block may change freely.
      const std::string text = FormatTagText(tags[check.tag]);
      EXPECT_NE(text.find(check.holds), std::string::npos)
          << text << "\nshould hold: " << check.holds << "\n"
          << FormatTextTrace(entries, {});
    }
    for (const TagJsonCheck& check : c.json) {
      const nlohmann::json json = nlohmann::json::parse(FormatTagJson(tags[check.tag]));
      const nlohmann::json::json_pointer pointer(check.pointer);
      // Checked before the member is read, so that a wrong path is reported together with the
      // whole document.
      ASSERT_TRUE(json.contains(pointer)) << check.pointer << " in " << json.dump();
      EXPECT_EQ(JsonValue(json[pointer]), check.value) << check.pointer;
    }
  }
}

// NDEF records decoded from bytes alone: what each TNF and well-known type says, and a record
// whose lengths run past the bytes.
struct NdefCase {
  const char* name;
  std::string bytes;
  // The number of records expected, the cut-off one included. No row has zero, so the last record
  // can be read once the count agrees.
  std::size_t records;
  std::string meaning;  // of the last record
  // Belongs to the last record, like the meaning. A header that is cut off gives a record with
  // this set and an empty meaning; a payload that is cut off still gets the meaning of the part
  // that is there.
  bool cut_off;
};

// Rows that turn on the header byte: D9 has the ID bit set, so a length for the ID follows the
// payload length and the ID 07 stands ahead of the payload; C1 lacks the short-record bit, so the
// payload length takes four bytes, 00 00 00 03. In the Smart Poster the payload of 13 bytes is
// itself a message of two records.
const NdefCase NDEF_CASES[] = {
    {"URI with the tel: prefix", "D1 01 05 55 05 31 32 33 34", 1, "URI tel:1234", false},
    {"URI with an undefined prefix code", "D1 01 02 55 24 61", 1,
     "URI with prefix code 24 (not defined): a", false},
    {"Text in UTF-16", "D1 01 07 54 82 64 65 00 48 00 69", 1, "Text (de, UTF-16): Hi", false},
    {"media type text/plain", "D2 0A 02 74 65 78 74 2F 70 6C 61 69 6E 6F 6B", 1,
     "media type text/plain: ok", false},
    {"two records, the last external",
     "91 01 01 55 00 54 0F 01 61 6E 64 72 6F 69 64 2E 63 6F 6D 3A "
     "70 6B 67 78",
     2, "external type android.com:pkg: x", false},
    {"a long record's four length bytes", "C1 01 00 00 00 03 55 03 61 62", 1, "URI http://ab",
     false},
    {"a record with an ID", "D9 01 02 01 55 07 04 61", 1, "URI https://a", false},
    {"a header cut off", "D1 01", 1, "", true},
    {"a payload past the bytes", "D1 01 09 55 04 61 62", 1,
     "URI https://ab (cut off: 3 of 9 payload bytes read)", true},
    {"a Smart Poster's nested URI and title",
     "D1 02 0D 53 70 91 01 02 55 03 61 51 01 03 54 00 "
     "68 69",
     1, "Smart Poster: URI http://a; Text (): hi", false},
};

TEST(TagMemory, NdefRecords) {
  for (const NdefCase& c : NDEF_CASES) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = Hex(c.bytes);
    const std::vector<NdefRecord> records = DecodeNdefRecords(bytes);
    ASSERT_EQ(records.size(), c.records);
    EXPECT_EQ(records.back().meaning, c.meaning);
    EXPECT_EQ(records.back().cut_off, c.cut_off);
  }
}

}  // namespace
