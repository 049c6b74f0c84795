// The TRF7970A vocabulary: every command and register name against a list typed apart from the
// tables, and register values explained field by field.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "trf7970a/command_names.h"
#include "trf7970a/register_bit_fields.h"
#include "trf7970a/register_map.h"
#include "trf7970a/register_names.h"

namespace {

// Starts from an empty stream on every call, so the returned string holds only what
// AnnotateRegisterValue wrote and no formatting flags carry over from one case to the next.
std::string Annotated(U32 register_index, U32 value) {
  std::ostringstream text;
  AnnotateRegisterValue(register_index, value, text);
  return text.str();
}

struct CommandCase {
  U32 code;
  const char* name;
};

// The rows run without a gap from 0x00 to 0x1A, and codes without a command are listed as UNKNOWN.
// Keep it that way when adding a row: the test below compares only the number of rows with the
// table's size, so a repeated code could hide an unchecked one.
const CommandCase COMMAND_CASES[] = {
    {0x00, "Idle"},
    {0x01, "UNKNOWN"},
    {0x02, "UNKNOWN"},
    {0x03, "Software Initialization"},
    {0x04, "Perform RF Collision Avoidance"},
    {0x05, "Perform response RF Collision Avoidance"},
    {0x06, "Perform response RF Collision Avoidance (n = 0)"},
    {0x07, "UNKNOWN"},
    {0x08, "UNKNOWN"},
    {0x09, "UNKNOWN"},
    {0x0A, "UNKNOWN"},
    {0x0B, "UNKNOWN"},
    {0x0C, "UNKNOWN"},
    {0x0D, "UNKNOWN"},
    {0x0E, "UNKNOWN"},
    {0x0F, "Reset"},
    {0x10, "Transmission without CRC"},
    {0x11, "Transmission with CRC"},
    {0x12, "Delayed Transmission without CRC"},
    {0x13, "Delayed Transmission with CRC"},
    {0x14, "End of Frame/Transmit Next Time Slot"},
    {0x15, "Close Slot Sequence"},
    {0x16, "Block Receiver"},
    {0x17, "Enable Receiver"},
    {0x18, "Test internal RF (RSSI at RX input with TX off)"},
    {0x19, "Test external RF (RSSI at RX input with TX on)"},
    {0x1A, "Receiver Gain Adjust"},
};

TEST(CommandNames, EveryCodeHasTheChipsName) {
  // ASSERT ends the test here on a mismatch, before the loop uses the codes as indices. With 27
  // rows and 27 names, the highest code 0x1A is index 26, the last valid one.
  ASSERT_EQ(std::size(COMMAND_CASES), COMMAND_NAMES.size());
  for (const CommandCase& c : COMMAND_CASES) {
    SCOPED_TRACE(c.name);
    // The name alone does not identify a failing row, because UNKNOWN appears many times; the code
    // does.
    SCOPED_TRACE(c.code);
    // Compares the characters and not the pointers. As an EXPECT it lets the loop go on, so one
    // run reports all the wrong names.
    EXPECT_STREQ(COMMAND_NAMES[c.code], c.name);
  }
}

struct RegisterCase {
  U32 address;
  const char* name;
  // Whether the register has a list of bit fields. The names test checks it against the table, and
  // the test of registers without a list uses it to choose its rows.
  bool has_fields;
};

// One row for each five-bit address, 0x00 to 0x1F, in order. Addresses 0x10 and 0x11 have the same
// name but differ in the last column, so a name does not identify a register here.
const RegisterCase REGISTER_CASES[] = {
    {0x00, "Chip Status Control", true},
    {0x01, "ISO Control", true},
    {0x02, "ISO14443B TX options", true},
    {0x03, "ISO14443A high bit rate options", true},
    {0x04, "TX timer setting, H-byte", false},
    {0x05, "TX timer setting, L-byte", false},
    {0x06, "TX pulse-length control", false},
    {0x07, "RX no response wait", false},
    {0x08, "RX wait time", false},
    {0x09, "Modulator and SYS_CLK control", true},
    {0x0A, "RX Special Setting", true},
    {0x0B, "Regulator and I/O control", false},
    {0x0C, "IRQ status", true},
    {0x0D, "Collision position and interrupt mask register", true},
    {0x0E, "Collision position", false},
    {0x0F, "RSSI levels and oscillator status", false},
    {0x10, "Special Function Register, Preset 0x00", true},
    {0x11, "Special Function Register, Preset 0x00", false},
    {0x12, "RAM_12", false},
    {0x13, "RAM_13", false},
    {0x14, "Adjustable FIFO IRQ Levels Register", false},
    {0x15, "RESERVED", false},
    {0x16, "NFC Low Field Detection Level", false},
    {0x17, "NFCID1 Number (up to 10 bytes wide)", false},
    {0x18, "NFC Target Detection Level", false},
    {0x19, "NFC Target Protocol", true},
    {0x1A, "Test Register_1A. Preset 0x00", false},
    {0x1B, "Test Register_1B. Preset 0x00", false},
    {0x1C, "FIFO status", true},
    {0x1D, "TX length byte1", true},
    {0x1E, "TX length byte2", true},
    {0x1F, "FIFO I/O register", false},
};

TEST(RegisterNames, EveryAddressHasTheChipsNameAndItsFieldList) {
  // Guards the indexing below: with 32 rows and 32 names, the highest address 0x1F is the last
  // valid index. A table of another size ends the test here.
  ASSERT_EQ(std::size(REGISTER_CASES), REGISTER_NAMES.size());
  for (const RegisterCase& c : REGISTER_CASES) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(c.address);
    EXPECT_STREQ(REGISTER_NAMES[c.address], c.name);
    // A null entry means that the register has no field list, so both directions are checked: a
    // list that is missing and one that was added without updating the rows above.
    // REGISTER_BIT_FIELDS is indexed by the same addresses and must cover them too.
    EXPECT_EQ(REGISTER_BIT_FIELDS[c.address] != nullptr, c.has_fields);
  }
}

// Every register without a field list but the FIFO register is marked unexplained, whatever
// its value; the FIFO register carries payload and gets nothing.
TEST(AnnotateRegisterValue, RegistersWithoutFieldList) {
  for (const RegisterCase& c : REGISTER_CASES) {
    if (c.has_fields) {
      continue;
    }
    SCOPED_TRACE(c.name);
    // The two kinds of register without a list differ in more than the marker: the FIFO register
    // gets an empty string, without even the arrow that opens other explanations.
    const std::string expected = c.address == FIFO_REGISTER ? "" : " => [??] ";
    EXPECT_EQ(Annotated(c.address, 0x00), expected);
    // A second value with bits set in both nibbles shows that the text does not depend on the
    // value being zero.
    EXPECT_EQ(Annotated(c.address, 0xA5), expected);
  }
}

struct AnnotationCase {
  // Says what the row is about and serves only as the trace of a failure; it is not compared with
  // anything.
  const char* name;
  U32 register_index;
  U32 value;
  // The complete output, including the space before the arrow and the one after the last closing
  // bracket. Leaving out either space makes the row fail.
  const char* expected;
};

// An explanation is " => " followed by "[text] " for each field that has something to say. For
// 0x1E with 0x35, binary 0011 0101, bit 0 reports the incomplete last byte, bits 1 to 3 give 2
// broken bits, and bits 4 to 7 give the nibble printed as 03. For 0x1C with 0xABC05 only the low
// byte 0x05 counts: bits 0 to 6 give 5, and bit 7 is clear, so the note about 128 bytes is absent.
const AnnotationCase ANNOTATION_CASES[] = {
    // The examples as the chip's users see them.
    {"chip status 0x21", 0x00, 0x21,
     " => [5V Oper] [Receiv Auto-enable] [AGC Off] [Main RX Input] [Full power] [RF out Active] "
     "[Direct mode 2] [Active Mode] "},
    {"IRQ end of TX", 0x0C, 0x80, " => [End of TX] "},
    {"IRQ none", 0x0C, 0x00, " => "},
    {"FIFO status 5 and more than 128", 0x1C, 0x85,
     " => [Bytes in the FIFO to read out: 5] [FIFO has more than 128 bytes] "},
    {"TX length byte2 0x35", 0x1E, 0x35,
     " => [Last byte is incomplete] [Bits of the last broken byte: 2] "
     "[Low Nibble of Complete Bytes: 03] "},
    {"no field list", 0x05, 0x5A, " => [??] "},
    {"FIFO register", 0x1F, 0x5A, ""},

    // A list that yields no text still opens the explanation.
    {"IRQ mask none", 0x0D, 0x00, " => "},
    {"ISO14443A options only the bit rate speaks for 0", 0x03, 0x00, " => [TX bit rate 106kbps] "},
    {"ISO Control FeliCa 212", 0x01, 0x1A,
     " => [FeliCa 212 kbps] [RFID Mode] [Direct Mode 0] [RX CRC (CRC is present in the "
     "response)] "},
    {"format gets the masked field", 0x1D, 0x0A,
     " => [High/Middle Nibbles of Complete Bytes: 0A] "},

    // Values wider than a byte: only shift and mask decide.
    {"wide IRQ value", 0x0C, 0x180, " => [End of TX] "},
    {"wide TX length byte1", 0x1D, 0xFFFFFF3C, " => [High/Middle Nibbles of Complete Bytes: 3C] "},
    {"wide FIFO status", 0x1C, 0xABC05, " => [Bytes in the FIFO to read out: 5] "},
    {"wide unexplained register", 0x0B, 0x12345, " => [??] "},

    // Every field's texts, all bits clear and all bits set.
    {"chip status 0x00", 0x00, 0x00,
     " => [3V Oper] [Receiv Auto-enable] [AGC Off] [Main RX Input] [Full power] "
     "[RF out Not active] [Direct mode 2] [Active Mode] "},
    {"chip status 0xFF", 0x00, 0xFF,
     " => [5V Oper] [Receiv activtd by field] [AGC On] [Aux RX Input] [Half power] "
     "[RF out Active] [Direct Mode 0|1] [Standby Mode] "},
    {"ISO Control 0xFF", 0x01, 0xFF,
     " => [RESERVED] [NFC or Card Emulation Mode] [Direct Mode 1] "
     "[No RX CRC (CRC is not present in the response)] "},
    {"ISO14443B options 0x00", 0x02, 0x00,
     " => [Not Layer 4 compliant] [EGT after last byte is omitted] [SOF->0 length 10 etu] "
     "[SOF->1 length 02 etu] [EOF->0 length 10 etu] [ISO14443B TX space 0 etu] "},
    {"ISO14443B options 0xFF", 0x02, 0xFF,
     " => [ISO14443A Layer 4 compliant] [EGT after each byte] [SOF->0 length 11 etu] "
     "[SOF->1 length 03 etu] [EOF->0 length 11 etu] [ISO14443B TX space 7 etu] "},
    {"ISO14443B options: bit 3 is the SOF's logic-1 length", 0x02, 0x08,
     " => [Not Layer 4 compliant] [EGT after last byte is omitted] [SOF->0 length 10 etu] "
     "[SOF->1 length 03 etu] [EOF->0 length 10 etu] [ISO14443B TX space 0 etu] "},
    {"ISO14443A options 0xFF", 0x03, 0xFF,
     " => [parity odd except last byte which is even for RX] "
     "[parity odd except last byte which is even for TX] [TX bit rate 424kbps] "
     "[TX bit rate different than RX bit rate enable] "},
    {"modulator 0x00", 0x09, 0x00, " => [ASK 10%] [SYS_CLK disabled] "},
    {"modulator 0xFF", 0x09, 0xFF,
     " => [ASK 30%] [Pin 12 (ASK/OOK) as analog output] [SYS_CLK 13.56/27.12MHz] "
     "[Enables external selection of ASK or OOK modulation] [Enables 27.12-MHz crystal] "},
    {"modulator: depth 4 is bit 2 of the depth", 0x09, 0x04, " => [ASK 13%] [SYS_CLK disabled] "},
    {"RX special 0x00", 0x0A, 0x00,
     " => [AGC 8 subcarrier pulses] [AGC activation level change:5x] [Gain reduction 0 dB] "},
    {"RX special 0xFF", 0x0A, 0xFF,
     " => [AGC action is not limited in time] [AGC activation level change:3x] "
     "[Gain reduction for 15 dB] [Bandpass 100 kHz to 1.5 MHz (Gain reduced for 18 dB)] "
     "[Bandpass 450 kHz to 1.5 MHz] [Bandpass 200 kHz to 900 kHz] "
     "[Bandpass 110 kHz to 570 kHz] "},
    {"IRQ 0xFF", 0x0C, 0xFF,
     " => [No Response/RF Coll. avoid. not fnshd] [Coll.Error/RF Coll. done] "
     "[Framing or EOF error/RF Field change] [Parity Error/SDD Completed] "
     "[CRC Error/Protocol Error] [FIFO Hi or Lo/] [RX Start] [End of TX] "},
    {"IRQ mask 0xFF", 0x0D, 0xFF,
     " => [Enables no-response interrupt] [Interrupt enable for collision error] "
     "[Interrupt enable for Framing error or EOF] [Interrupt enable for Parity] "
     "[Interrupt enable for CRC] [Interrupt enable for FIFO] [CollisionBit 2] "},
    {"IRQ mask framing alone", 0x0D, 0x04, " => [Interrupt enable for Framing error or EOF] "},
    {"IRQ mask parity alone", 0x0D, 0x08, " => [Interrupt enable for Parity] "},
    {"IRQ mask 0x3E, as firmware writes it", 0x0D, 0x3E,
     " => [Interrupt enable for collision error] [Interrupt enable for Framing error or EOF] "
     "[Interrupt enable for Parity] [Interrupt enable for CRC] [Interrupt enable for FIFO] "},
    {"special function 0x00", 0x10, 0x00,
     " => [7 subcarrier pulses] [Anticollision framing (0x93, 0x95, 0x97)] [normal receive] "
     "[Next slot command in ISO15693: 18.88 us] "},
    {"special function 0xFF", 0x10, 0xFF,
     " => [6 subcarrier pulses] [normal framing (no broken bytes)] [4-bit receive] "
     "[Bit stream transmit for MIFARE at 106 kbps] [Next slot command in ISO15693: 37.77 us] "
     "[Disables parity checking for ISO14443A] "},
    {"special function 4-bit receive alone", 0x10, 0x04,
     " => [7 subcarrier pulses] [Anticollision framing (0x93, 0x95, 0x97)] [4-bit receive] "
     "[Next slot command in ISO15693: 18.88 us] "},
    {"special function bit stream transmit alone", 0x10, 0x08,
     " => [7 subcarrier pulses] [Anticollision framing (0x93, 0x95, 0x97)] [normal receive] "
     "[Bit stream transmit for MIFARE at 106 kbps] [Next slot command in ISO15693: 18.88 us] "},
    {"NFC target 0x00", 0x19, 0x00, " => [Bit rate: RESERVED] [CE-ISO14443A] "},
    {"NFC target 0xFF", 0x19, 0xFF,
     " => [Bit rate: 424 kbps] [CE-ISO14443B] [CE-FeliCa] [RF above collition avoidance level] "
     "[RF above wake-up level] "},
    {"FIFO status 0x00", 0x1C, 0x00, " => [Bytes in the FIFO to read out: 0] "},
    {"FIFO status 0xFF", 0x1C, 0xFF,
     " => [Bytes in the FIFO to read out: 127] [FIFO has more than 128 bytes] "},
    {"TX length byte1 0xFF", 0x1D, 0xFF, " => [High/Middle Nibbles of Complete Bytes: FF] "},
    {"TX length byte2 0x00", 0x1E, 0x00,
     " => [Bits of the last broken byte: 0] [Low Nibble of Complete Bytes: 00] "},
    {"TX length byte2 0xFF", 0x1E, 0xFF,
     " => [Last byte is incomplete] [Bits of the last broken byte: 7] "
     "[Low Nibble of Complete Bytes: 0F] "},
};

TEST(AnnotateRegisterValue, ExplainsValuesFieldByField) {
  for (const AnnotationCase& c : ANNOTATION_CASES) {
    SCOPED_TRACE(c.name);
    // The whole string is compared, so a field that is missing, added or out of order fails the
    // row, not only a wrong text. The left side is a std::string, which makes this a comparison of
    // contents and not of pointers.
    EXPECT_EQ(Annotated(c.register_index, c.value), c.expected);
  }
}

// Appends to what the stream already holds, as the decoder writes the name and value first.
TEST(AnnotateRegisterValue, AppendsAfterExistingText) {
  std::ostringstream text;
  // Ends without a space on purpose of the check: the single space before the arrow in the
  // expected text has to come from AnnotateRegisterValue itself.
  text << "IRQ status=0x80";
  AnnotateRegisterValue(0x0C, 0x80, text);
  EXPECT_EQ(text.str(), "IRQ status=0x80 => [End of TX] ");
}

// The fields of more than two values, every value in turn: the value's own text must appear.
struct FieldValuesCase {
  const char* name;
  U32 register_index;
  // Position of the field's lowest bit; a field value is moved up by this amount to form the
  // register value.
  U32 shift;
  // The length is also the number of values tried, so a field of n bits needs 2^n entries, with
  // null holding the place of a silent value. Leaving a value out would shift the texts after it
  // to the wrong values.
  std::vector<const char*> texts;  // by field value; null for a value without text
};

// The lengths follow the widths: 32 texts for the five-bit protocol field, 8 for three bits and 4
// for two. In the protocol list the index is the value itself, so FeliCa 212 kbps stands at 26,
// the 0x1A used in the cases above. Texts may repeat within a field, as 106kbps does for values 0
// and 1 of the ISO14443A TX bit rate, and such values are not told apart by this test.
const FieldValuesCase FIELD_VALUES_CASES[] = {
    {"ISO Control protocol",
     0x01,
     0,
     {"ISO15693 low bit rate, 6.62 kbps, one subcarrier, 1 out of 4",
      "ISO15693 low bit rate, 6.62 kbps, one subcarrier, 1 out of 256",
      "ISO15693 high bit rate, 26.48 kbps, one subcarrier, 1 out of 4",
      "ISO15693 high bit rate, 26.48 kbps, one subcarrier, 1 out of 256",
      "ISO15693 low bit rate, 6.67 kbps, double subcarrier, 1 out of 4",
      "ISO15693 low bit rate, 6.67 kbps, double subcarrier, 1 out of 256",
      "ISO15693 high bit rate, 26.69 kbps, double subcarrier, 1 out of 4",
      "ISO15693 high bit rate, 26.69 kbps, double subcarrier, 1 out of 256",
      "ISO14443A RX bit rate, 106 kbps",
      "ISO14443A RX high bit rate, 212 kbps",
      "ISO14443A RX high bit rate, 424 kbps",
      "ISO14443A RX high bit rate, 848 kbps",
      "ISO14443B RX bit rate, 106 kbps",
      "ISO14443B RX high bit rate, 212 kbps",
      "ISO14443B RX high bit rate, 424 kbps",
      "ISO14443B RX high bit rate, 848 kbps",
      "RESERVED",
      "RESERVED",
      "RESERVED",
      "RESERVED",
      "RESERVED",
      "RESERVED",
      "RESERVED",
      "RESERVED",
      "RESERVED",
      "RESERVED",
      "FeliCa 212 kbps",
      "FeliCa 424 kbps",
      "RESERVED",
      "RESERVED",
      "RESERVED",
      "RESERVED"}},
    {"ISO14443B TX space",
     0x02,
     5,
     {"ISO14443B TX space 0 etu", "ISO14443B TX space 1 etu", "ISO14443B TX space 2 etu",
      "ISO14443B TX space 3 etu", "ISO14443B TX space 4 etu", "ISO14443B TX space 5 etu",
      "ISO14443B TX space 6 etu", "ISO14443B TX space 7 etu"}},
    {"ISO14443A TX bit rate",
     0x03,
     5,
     {"TX bit rate 106kbps", "TX bit rate 106kbps", "TX bit rate 212kbps", "TX bit rate 424kbps"}},
    {"modulation depth",
     0x09,
     0,
     {"ASK 10%", "OOK 100%", "ASK 7%", "ASK 8.5%", "ASK 13%", "ASK 16%", "ASK 22%", "ASK 30%"}},
    {"SYS_CLK",
     0x09,
     4,
     {"SYS_CLK disabled", "SYS_CLK 3.39/6.78MHz", "SYS_CLK 6.78/13.56MHz",
      "SYS_CLK 13.56/27.12MHz"}},
    {"gain reduction",
     0x0A,
     2,
     {"Gain reduction 0 dB", "Gain reduction for 5 dB", "Gain reduction for 10 dB",
      "Gain reduction for 15 dB"}},
    {"collision bits", 0x0D, 6, {nullptr, "CollisionBit 0", "CollisionBit 1", "CollisionBit 2"}},
    {"NFC target bit rate",
     0x19,
     0,
     {"Bit rate: RESERVED", "Bit rate: 106kbps", "Bit rate: 212 kbps", "Bit rate: 424 kbps"}},
};

TEST(AnnotateRegisterValue, EveryValueOfWideFields) {
  for (const FieldValuesCase& c : FIELD_VALUES_CASES) {
    for (U32 field_value = 0; field_value < c.texts.size(); ++field_value) {
      // A null entry must be skipped before the text is built, since appending a null pointer to a
      // std::string is undefined. The silent value itself is covered elsewhere: the "IRQ mask
      // none" case expects nothing after the arrow for 0x0D with 0x00.
      if (c.texts[field_value] == nullptr) {
        continue;
      }
      // Joins the field and the value, for example "SYS_CLK value 3", because the row's name alone
      // covers several values.
      SCOPED_TRACE(std::string(c.name) + " value " + std::to_string(field_value));
      // Only the field under test is nonzero. Collision bits with value 2 give 2 << 6 = 0x80,
      // which must produce "[CollisionBit 1] "; SYS_CLK with value 3 gives 3 << 4 = 0x30.
      const std::string text = Annotated(c.register_index, field_value << c.shift);
      // A search is used because other fields of the same register can add their own text even
      // when their bits are zero: 0x09 with 0x30 also reports the modulation depth for 0. The
      // brackets and the trailing space make the field's whole text match, not just a part of a
      // longer one. On failure the full explanation is printed.
      EXPECT_NE(text.find(std::string("[") + c.texts[field_value] + "] "), std::string::npos)
          << text;
    }
  }
}

}  // namespace
