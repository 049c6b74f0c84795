// The bit fields of the thirteen TRF7970A registers whose values are explained field by field:
// per field its position and a text for every field value, or a format for the value itself.
#pragma once

#include <array>

#include "trf7970a/register_map.h"

template <std::size_t N>
using ValueNames = std::array<const char*, N>;

// A field value that adds nothing to the explanation.
inline constexpr const char* NO_TEXT = nullptr;

// A field named value by value; its width follows from the number of names.
template <std::size_t N>
consteval BitFieldDescriptor NamedField(U32 shift, const ValueNames<N>& names) {
  static_assert(N >= 2 && N <= 256 && (N & (N - 1)) == 0, "one name for every field value");
  return {shift, static_cast<U32>(N - 1), names.data(), nullptr};
}

// A field whose value is printed with a format of one integer conversion.
consteval BitFieldDescriptor FormattedField(U32 shift, U32 mask, const char* format) {
  return {shift, mask, nullptr, format};
}

inline constexpr BitFieldDescriptor END_OF_FIELDS{0, 0, nullptr, nullptr};

// The tables keep one field or row a line, as the register map reads.
// clang-format off

/* 0x00 Chip Status Control */
inline constexpr ValueNames<2> CHIP_STATUS_SUPPLY = {"3V Oper", "5V Oper"};
inline constexpr ValueNames<2> CHIP_STATUS_RECEIVER = {"Receiv Auto-enable",
                                                       "Receiv activtd by field"};
inline constexpr ValueNames<2> CHIP_STATUS_AGC = {"AGC Off", "AGC On"};
inline constexpr ValueNames<2> CHIP_STATUS_RX_INPUT = {"Main RX Input", "Aux RX Input"};
inline constexpr ValueNames<2> CHIP_STATUS_RF_POWER = {"Full power", "Half power"};
inline constexpr ValueNames<2> CHIP_STATUS_RF_OUT = {"RF out Not active", "RF out Active"};
inline constexpr ValueNames<2> CHIP_STATUS_DIRECT_MODE = {"Direct mode 2", "Direct Mode 0|1"};
inline constexpr ValueNames<2> CHIP_STATUS_STANDBY = {"Active Mode", "Standby Mode"};

inline constexpr BitFieldDescriptor CHIP_STATUS_CONTROL_FIELDS[] = {
    // bit  values
    NamedField(0, CHIP_STATUS_SUPPLY),
    NamedField(1, CHIP_STATUS_RECEIVER),
    NamedField(2, CHIP_STATUS_AGC),
    NamedField(3, CHIP_STATUS_RX_INPUT),
    NamedField(4, CHIP_STATUS_RF_POWER),
    NamedField(5, CHIP_STATUS_RF_OUT),
    NamedField(6, CHIP_STATUS_DIRECT_MODE),
    NamedField(7, CHIP_STATUS_STANDBY),
    END_OF_FIELDS,
};

/* 0x01 ISO Control */
inline constexpr ValueNames<32> ISO_CONTROL_PROTOCOL = {
    /* 0x00 */ "ISO15693 low bit rate, 6.62 kbps, one subcarrier, 1 out of 4",
    /* 0x01 */ "ISO15693 low bit rate, 6.62 kbps, one subcarrier, 1 out of 256",
    /* 0x02 */ "ISO15693 high bit rate, 26.48 kbps, one subcarrier, 1 out of 4",
    /* 0x03 */ "ISO15693 high bit rate, 26.48 kbps, one subcarrier, 1 out of 256",
    /* 0x04 */ "ISO15693 low bit rate, 6.67 kbps, double subcarrier, 1 out of 4",
    /* 0x05 */ "ISO15693 low bit rate, 6.67 kbps, double subcarrier, 1 out of 256",
    /* 0x06 */ "ISO15693 high bit rate, 26.69 kbps, double subcarrier, 1 out of 4",
    /* 0x07 */ "ISO15693 high bit rate, 26.69 kbps, double subcarrier, 1 out of 256",
    /* 0x08 */ "ISO14443A RX bit rate, 106 kbps",
    /* 0x09 */ "ISO14443A RX high bit rate, 212 kbps",
    /* 0x0A */ "ISO14443A RX high bit rate, 424 kbps",
    /* 0x0B */ "ISO14443A RX high bit rate, 848 kbps",
    /* 0x0C */ "ISO14443B RX bit rate, 106 kbps",
    /* 0x0D */ "ISO14443B RX high bit rate, 212 kbps",
    /* 0x0E */ "ISO14443B RX high bit rate, 424 kbps",
    /* 0x0F */ "ISO14443B RX high bit rate, 848 kbps",
    /* 0x10 */ "RESERVED",
    /* 0x11 */ "RESERVED",
    /* 0x12 */ "RESERVED",
    /* 0x13 */ "RESERVED",
    /* 0x14 */ "RESERVED",
    /* 0x15 */ "RESERVED",
    /* 0x16 */ "RESERVED",
    /* 0x17 */ "RESERVED",
    /* 0x18 */ "RESERVED",
    /* 0x19 */ "RESERVED",
    /* 0x1A */ "FeliCa 212 kbps",
    /* 0x1B */ "FeliCa 424 kbps",
    /* 0x1C */ "RESERVED",
    /* 0x1D */ "RESERVED",
    /* 0x1E */ "RESERVED",
    /* 0x1F */ "RESERVED",
};
inline constexpr ValueNames<2> ISO_CONTROL_RFID = {"RFID Mode", "NFC or Card Emulation Mode"};
inline constexpr ValueNames<2> ISO_CONTROL_DIRECT_MODE = {"Direct Mode 0", "Direct Mode 1"};
inline constexpr ValueNames<2> ISO_CONTROL_RX_CRC = {
    "RX CRC (CRC is present in the response)", "No RX CRC (CRC is not present in the response)"};

inline constexpr BitFieldDescriptor ISO_CONTROL_FIELDS[] = {
    // bits  values
    NamedField(0, ISO_CONTROL_PROTOCOL),  // bits 0-4
    NamedField(5, ISO_CONTROL_RFID),
    NamedField(6, ISO_CONTROL_DIRECT_MODE),
    NamedField(7, ISO_CONTROL_RX_CRC),
    END_OF_FIELDS,
};

/* 0x02 ISO14443B TX options */
inline constexpr ValueNames<2> ISO14443B_LAYER4 = {"Not Layer 4 compliant",
                                                   "ISO14443A Layer 4 compliant"};
inline constexpr ValueNames<2> ISO14443B_EGT = {"EGT after last byte is omitted",
                                                "EGT after each byte"};
inline constexpr ValueNames<2> ISO14443B_SOF_LOW = {"SOF->0 length 10 etu", "SOF->0 length 11 etu"};
inline constexpr ValueNames<2> ISO14443B_SOF_HIGH = {"SOF->1 length 02 etu",
                                                     "SOF->1 length 03 etu"};
inline constexpr ValueNames<2> ISO14443B_EOF = {"EOF->0 length 10 etu", "EOF->0 length 11 etu"};
inline constexpr ValueNames<8> ISO14443B_TX_SPACE = {
    "ISO14443B TX space 0 etu", "ISO14443B TX space 1 etu", "ISO14443B TX space 2 etu",
    "ISO14443B TX space 3 etu", "ISO14443B TX space 4 etu", "ISO14443B TX space 5 etu",
    "ISO14443B TX space 6 etu", "ISO14443B TX space 7 etu"};

inline constexpr BitFieldDescriptor ISO14443B_TX_OPTIONS_FIELDS[] = {
    // bits  values
    NamedField(0, ISO14443B_LAYER4),
    NamedField(1, ISO14443B_EGT),
    NamedField(2, ISO14443B_SOF_LOW),
    NamedField(3, ISO14443B_SOF_HIGH),
    NamedField(4, ISO14443B_EOF),
    NamedField(5, ISO14443B_TX_SPACE),  // bits 5-7
    END_OF_FIELDS,
};

/* 0x03 ISO14443A high bit rate options (bits 0-2 not explained) */
inline constexpr ValueNames<2> ISO14443A_PARITY_RX = {
    NO_TEXT, "parity odd except last byte which is even for RX"};
inline constexpr ValueNames<2> ISO14443A_PARITY_TX = {
    NO_TEXT, "parity odd except last byte which is even for TX"};
inline constexpr ValueNames<4> ISO14443A_TX_BIT_RATE = {
    "TX bit rate 106kbps", "TX bit rate 106kbps", "TX bit rate 212kbps", "TX bit rate 424kbps"};
inline constexpr ValueNames<2> ISO14443A_RATES_DIFFER = {
    NO_TEXT, "TX bit rate different than RX bit rate enable"};

inline constexpr BitFieldDescriptor ISO14443A_OPTIONS_FIELDS[] = {
    // bits  values
    NamedField(3, ISO14443A_PARITY_RX),
    NamedField(4, ISO14443A_PARITY_TX),
    NamedField(5, ISO14443A_TX_BIT_RATE),  // bits 5-6
    NamedField(7, ISO14443A_RATES_DIFFER),
    END_OF_FIELDS,
};

/* 0x09 Modulator and SYS_CLK control */
inline constexpr ValueNames<8> MODULATOR_DEPTH = {"ASK 10%", "OOK 100%", "ASK 7%", "ASK 8.5%",
                                                  "ASK 13%", "ASK 16%", "ASK 22%", "ASK 30%"};
inline constexpr ValueNames<2> MODULATOR_ANALOG_OUT = {NO_TEXT,
                                                       "Pin 12 (ASK/OOK) as analog output"};
inline constexpr ValueNames<4> MODULATOR_SYS_CLK = {"SYS_CLK disabled", "SYS_CLK 3.39/6.78MHz",
                                                    "SYS_CLK 6.78/13.56MHz",
                                                    "SYS_CLK 13.56/27.12MHz"};
inline constexpr ValueNames<2> MODULATOR_EXTERNAL_SELECT = {
    NO_TEXT, "Enables external selection of ASK or OOK modulation"};
inline constexpr ValueNames<2> MODULATOR_CRYSTAL = {NO_TEXT, "Enables 27.12-MHz crystal"};

inline constexpr BitFieldDescriptor MODULATOR_CONTROL_FIELDS[] = {
    // bits  values
    NamedField(0, MODULATOR_DEPTH),  // bits 0-2
    NamedField(3, MODULATOR_ANALOG_OUT),
    NamedField(4, MODULATOR_SYS_CLK),  // bits 4-5
    NamedField(6, MODULATOR_EXTERNAL_SELECT),
    NamedField(7, MODULATOR_CRYSTAL),
    END_OF_FIELDS,
};

/* 0x0A RX Special Setting */
inline constexpr ValueNames<2> RX_SPECIAL_AGC_TIME = {"AGC 8 subcarrier pulses",
                                                      "AGC action is not limited in time"};
inline constexpr ValueNames<2> RX_SPECIAL_AGC_LEVEL = {"AGC activation level change:5x",
                                                       "AGC activation level change:3x"};
inline constexpr ValueNames<4> RX_SPECIAL_GAIN_REDUCTION = {
    "Gain reduction 0 dB", "Gain reduction for 5 dB", "Gain reduction for 10 dB",
    "Gain reduction for 15 dB"};
inline constexpr ValueNames<2> RX_SPECIAL_BANDPASS_100K = {
    NO_TEXT, "Bandpass 100 kHz to 1.5 MHz (Gain reduced for 18 dB)"};
inline constexpr ValueNames<2> RX_SPECIAL_BANDPASS_450K = {NO_TEXT, "Bandpass 450 kHz to 1.5 MHz"};
inline constexpr ValueNames<2> RX_SPECIAL_BANDPASS_200K = {NO_TEXT, "Bandpass 200 kHz to 900 kHz"};
inline constexpr ValueNames<2> RX_SPECIAL_BANDPASS_110K = {NO_TEXT, "Bandpass 110 kHz to 570 kHz"};

inline constexpr BitFieldDescriptor RX_SPECIAL_SETTING_FIELDS[] = {
    // bits  values
    NamedField(0, RX_SPECIAL_AGC_TIME),
    NamedField(1, RX_SPECIAL_AGC_LEVEL),
    NamedField(2, RX_SPECIAL_GAIN_REDUCTION),  // bits 2-3
    NamedField(4, RX_SPECIAL_BANDPASS_100K),
    NamedField(5, RX_SPECIAL_BANDPASS_450K),
    NamedField(6, RX_SPECIAL_BANDPASS_200K),
    NamedField(7, RX_SPECIAL_BANDPASS_110K),
    END_OF_FIELDS,
};

/* 0x0C IRQ status */
inline constexpr ValueNames<2> IRQ_NO_RESPONSE = {NO_TEXT,
                                                  "No Response/RF Coll. avoid. not fnshd"};
inline constexpr ValueNames<2> IRQ_COLLISION = {NO_TEXT, "Coll.Error/RF Coll. done"};
inline constexpr ValueNames<2> IRQ_FRAMING = {NO_TEXT, "Framing or EOF error/RF Field change"};
inline constexpr ValueNames<2> IRQ_PARITY = {NO_TEXT, "Parity Error/SDD Completed"};
inline constexpr ValueNames<2> IRQ_CRC = {NO_TEXT, "CRC Error/Protocol Error"};
inline constexpr ValueNames<2> IRQ_FIFO = {NO_TEXT, "FIFO Hi or Lo/"};
inline constexpr ValueNames<2> IRQ_RX_START = {NO_TEXT, "RX Start"};
inline constexpr ValueNames<2> IRQ_END_OF_TX = {NO_TEXT, "End of TX"};

inline constexpr BitFieldDescriptor IRQ_STATUS_FIELDS[] = {
    // bit  values
    NamedField(0, IRQ_NO_RESPONSE),
    NamedField(1, IRQ_COLLISION),
    NamedField(2, IRQ_FRAMING),
    NamedField(3, IRQ_PARITY),
    NamedField(4, IRQ_CRC),
    NamedField(5, IRQ_FIFO),
    NamedField(6, IRQ_RX_START),
    NamedField(7, IRQ_END_OF_TX),
    END_OF_FIELDS,
};

/* 0x0D Collision position and interrupt mask register */
inline constexpr ValueNames<2> IRQ_MASK_NO_RESPONSE = {NO_TEXT, "Enables no-response interrupt"};
inline constexpr ValueNames<2> IRQ_MASK_COLLISION = {NO_TEXT,
                                                     "Interrupt enable for collision error"};
inline constexpr ValueNames<2> IRQ_MASK_FRAMING = {NO_TEXT,
                                                   "Interrupt enable for Framing error or EOF"};
inline constexpr ValueNames<2> IRQ_MASK_PARITY = {NO_TEXT, "Interrupt enable for Parity"};
inline constexpr ValueNames<2> IRQ_MASK_CRC = {NO_TEXT, "Interrupt enable for CRC"};
inline constexpr ValueNames<2> IRQ_MASK_FIFO = {NO_TEXT, "Interrupt enable for FIFO"};
inline constexpr ValueNames<4> COLLISION_POSITION_BITS = {NO_TEXT, "CollisionBit 0",
                                                          "CollisionBit 1", "CollisionBit 2"};

inline constexpr BitFieldDescriptor IRQ_MASK_FIELDS[] = {
    // bits  values
    NamedField(0, IRQ_MASK_NO_RESPONSE),
    NamedField(1, IRQ_MASK_COLLISION),
    NamedField(2, IRQ_MASK_FRAMING),
    NamedField(3, IRQ_MASK_PARITY),
    NamedField(4, IRQ_MASK_CRC),
    NamedField(5, IRQ_MASK_FIFO),
    NamedField(6, COLLISION_POSITION_BITS),  // bits 6-7
    END_OF_FIELDS,
};

/* 0x10 Special Function Register, Preset 0x00 (bits 6-7 not explained) */
inline constexpr ValueNames<2> SPECIAL_SUBCARRIER_PULSES = {"7 subcarrier pulses",
                                                            "6 subcarrier pulses"};
inline constexpr ValueNames<2> SPECIAL_FRAMING = {"Anticollision framing (0x93, 0x95, 0x97)",
                                                  "normal framing (no broken bytes)"};
inline constexpr ValueNames<2> SPECIAL_4_BIT_RECEIVE = {"normal receive", "4-bit receive"};
inline constexpr ValueNames<2> SPECIAL_BIT_STREAM_TRANSMIT = {
    NO_TEXT, "Bit stream transmit for MIFARE at 106 kbps"};
inline constexpr ValueNames<2> SPECIAL_NEXT_SLOT = {"Next slot command in ISO15693: 18.88 us",
                                                    "Next slot command in ISO15693: 37.77 us"};
inline constexpr ValueNames<2> SPECIAL_PARITY_CHECK = {NO_TEXT,
                                                       "Disables parity checking for ISO14443A"};

inline constexpr BitFieldDescriptor SPECIAL_FUNCTION_FIELDS[] = {
    // bits  values
    NamedField(0, SPECIAL_SUBCARRIER_PULSES),
    NamedField(1, SPECIAL_FRAMING),
    NamedField(2, SPECIAL_4_BIT_RECEIVE),
    NamedField(3, SPECIAL_BIT_STREAM_TRANSMIT),
    NamedField(4, SPECIAL_NEXT_SLOT),
    NamedField(5, SPECIAL_PARITY_CHECK),
    END_OF_FIELDS,
};

/* 0x19 NFC Target Protocol (bits 3 and 5 not explained) */
inline constexpr ValueNames<4> TARGET_BIT_RATE = {"Bit rate: RESERVED", "Bit rate: 106kbps",
                                                  "Bit rate: 212 kbps", "Bit rate: 424 kbps"};
inline constexpr ValueNames<2> TARGET_ISO14443B = {NO_TEXT, "CE-ISO14443B"};
inline constexpr ValueNames<2> TARGET_ISO14443A_FELICA = {"CE-ISO14443A", "CE-FeliCa"};
inline constexpr ValueNames<2> TARGET_RF_COLLISION_LEVEL = {NO_TEXT,
                                                            "RF above collition avoidance level"};
inline constexpr ValueNames<2> TARGET_RF_WAKE_UP_LEVEL = {NO_TEXT, "RF above wake-up level"};

inline constexpr BitFieldDescriptor NFC_TARGET_PROTOCOL_FIELDS[] = {
    // bits  values
    NamedField(0, TARGET_BIT_RATE),  // bits 0-1
    NamedField(2, TARGET_ISO14443B),
    NamedField(4, TARGET_ISO14443A_FELICA),
    NamedField(6, TARGET_RF_COLLISION_LEVEL),
    NamedField(7, TARGET_RF_WAKE_UP_LEVEL),
    END_OF_FIELDS,
};

/* 0x1C FIFO status */
inline constexpr ValueNames<2> FIFO_STATUS_OVERFLOW = {NO_TEXT, "FIFO has more than 128 bytes"};

inline constexpr BitFieldDescriptor FIFO_STATUS_FIELDS[] = {
    // bits  mask  values or format
    FormattedField(0, 0x7F, "Bytes in the FIFO to read out: %d"),  // bits 0-6
    NamedField(7, FIFO_STATUS_OVERFLOW),
    END_OF_FIELDS,
};

/* 0x1D TX length byte1 */
inline constexpr BitFieldDescriptor TX_LENGTH_BYTE1_FIELDS[] = {
    // bits  mask  format
    FormattedField(0, 0xFF, "High/Middle Nibbles of Complete Bytes: %02X"),  // bits 0-7
    END_OF_FIELDS,
};

/* 0x1E TX length byte2 */
inline constexpr ValueNames<2> TX_LENGTH_INCOMPLETE = {NO_TEXT, "Last byte is incomplete"};

inline constexpr BitFieldDescriptor TX_LENGTH_BYTE2_FIELDS[] = {
    // bits  mask  values or format
    NamedField(0, TX_LENGTH_INCOMPLETE),
    FormattedField(1, 0x7, "Bits of the last broken byte: %d"),    // bits 1-3
    FormattedField(4, 0xF, "Low Nibble of Complete Bytes: %02X"),  // bits 4-7
    END_OF_FIELDS,
};

struct RegisterFieldsRow {
  U32 address;
  const BitFieldDescriptor* fields;
};

// The registers with a field list; every other register has none.
inline constexpr RegisterFieldsRow REGISTER_FIELDS_ROWS[] = {
    // address  fields
    {0x00, CHIP_STATUS_CONTROL_FIELDS},
    {0x01, ISO_CONTROL_FIELDS},
    {0x02, ISO14443B_TX_OPTIONS_FIELDS},
    {0x03, ISO14443A_OPTIONS_FIELDS},
    {0x09, MODULATOR_CONTROL_FIELDS},
    {0x0A, RX_SPECIAL_SETTING_FIELDS},
    {0x0C, IRQ_STATUS_FIELDS},
    {0x0D, IRQ_MASK_FIELDS},
    {0x10, SPECIAL_FUNCTION_FIELDS},
    {0x19, NFC_TARGET_PROTOCOL_FIELDS},
    {0x1C, FIFO_STATUS_FIELDS},
    {0x1D, TX_LENGTH_BYTE1_FIELDS},
    {0x1E, TX_LENGTH_BYTE2_FIELDS},
};

// clang-format on

static_assert(std::size(REGISTER_FIELDS_ROWS) == 13);

// A format takes the field value as an int: exactly one conversion of d, i, u, x, X or o, with
// flags, width and precision but no length modifier; "%%" is a plain percent sign.
consteval bool HasOneIntConversion(const char* format) {
  int conversions = 0;
  for (const char* c = format; *c != '\0'; ++c) {
    if (*c != '%') {
      continue;
    }
    ++c;
    if (*c == '%') {
      continue;
    }
    while (*c == '-' || *c == '+' || *c == ' ' || *c == '#' || *c == '0') ++c;
    while (*c >= '0' && *c <= '9') ++c;
    if (*c == '.') {
      ++c;
      while (*c >= '0' && *c <= '9') ++c;
    }
    if (*c != 'd' && *c != 'i' && *c != 'u' && *c != 'x' && *c != 'X' && *c != 'o') {
      return false;
    }
    ++conversions;
  }
  return conversions == 1;
}

// Fields within one byte, contiguous masks, in ascending bit order without overlap, formats of
// one int conversion, and the list closed by an all-zero terminator.
consteval bool IsSoundFieldList(const BitFieldDescriptor* field) {
  U32 covered = 0;
  for (; field->mask != 0; ++field) {
    const bool contiguous = (field->mask & (field->mask + 1)) == 0;
    if (!contiguous || field->shift > 7 || (field->mask << field->shift) > 0xFF ||
        (covered >> field->shift) != 0) {
      return false;
    }
    // NamedField and FormattedField each set exactly one of names and format. (The names'
    // address is not compared here: sanitized builds cannot do that at compile time.)
    if (field->format != nullptr && !HasOneIntConversion(field->format)) {
      return false;
    }
    covered |= field->mask << field->shift;
  }
  return field->shift == 0 && field->value_names == nullptr && field->format == nullptr;
}

consteval bool AreSoundFieldRows() {
  U32 previous_address = 0;
  for (std::size_t i = 0; i < std::size(REGISTER_FIELDS_ROWS); ++i) {
    const RegisterFieldsRow& row = REGISTER_FIELDS_ROWS[i];
    if (row.address >= REGISTER_COUNT || (i > 0 && row.address <= previous_address) ||
        !IsSoundFieldList(row.fields)) {
      return false;
    }
    previous_address = row.address;
  }
  return true;
}
static_assert(AreSoundFieldRows());

// Indexed by register address 0x00 to 0x1F: the register's field list, or null.
inline constexpr std::array<const BitFieldDescriptor*, REGISTER_COUNT> REGISTER_BIT_FIELDS = [] {
  std::array<const BitFieldDescriptor*, REGISTER_COUNT> lists{};
  for (const RegisterFieldsRow& row : REGISTER_FIELDS_ROWS) {
    lists[row.address] = row.fields;
  }
  return lists;
}();
