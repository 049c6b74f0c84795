// The NDEF facts the tag reader needs: record header bits, TNF names, the well-known types, the
// URI record's prefix codes, and the Type 2/3/4/5 tags' NDEF containers.
#pragma once

#include <cstdint>

namespace KorvelRadio::Ndef {

// Record header (first byte of a record).
inline constexpr std::uint8_t MB = 0x80;  // message begin
inline constexpr std::uint8_t ME = 0x40;  // message end
inline constexpr std::uint8_t CF = 0x20;  // chunk flag
inline constexpr std::uint8_t SR = 0x10;  // short record: one payload-length byte, not four
inline constexpr std::uint8_t IL = 0x08;  // an ID length byte and an ID follow
inline constexpr std::uint8_t TNF_MASK = 0x07;

// clang-format off
inline constexpr const char* TNF_NAMES[8] = {
    // TNF
    "empty",                        // 0
    "NFC Forum well-known type",    // 1
    "media type",                   // 2 (RFC 2046)
    "absolute URI",                 // 3 (RFC 3986)
    "NFC Forum external type",      // 4
    "unknown",                      // 5
    "unchanged",                    // 6 (a middle or last chunk)
    "reserved",                     // 7
};

struct WellKnownType {
  const char* type;
  const char* name;
};

inline constexpr WellKnownType WELL_KNOWN_TYPES[] = {
    // type   name
    {"U",     "URI"},
    {"T",     "Text"},
    {"Sp",    "Smart Poster"},
    {"Hr",    "Handover Request"},
    {"Hs",    "Handover Select"},
    {"Hc",    "Handover Carrier"},
    {"ac",    "Alternative Carrier"},
    {"cr",    "Collision Resolution"},
    {"err",   "Error"},
    {"Sig",   "Signature"},
};

// The URI record's first payload byte: the prefix its text leaves out.
inline constexpr const char* URI_PREFIXES[] = {
    "",                            // 00
    "http://www.",                 // 01
    "https://www.",                // 02
    "http://",                     // 03
    "https://",                    // 04
    "tel:",                        // 05
    "mailto:",                     // 06
    "ftp://anonymous:anonymous@",  // 07
    "ftp://ftp.",                  // 08
    "ftps://",                     // 09
    "sftp://",                     // 0A
    "smb://",                      // 0B
    "nfs://",                      // 0C
    "ftp://",                      // 0D
    "dav://",                      // 0E
    "news:",                       // 0F
    "telnet://",                   // 10
    "imap:",                       // 11
    "rtsp://",                     // 12
    "urn:",                        // 13
    "pop:",                        // 14
    "sip:",                        // 15
    "sips:",                       // 16
    "tftp:",                       // 17
    "btspp://",                    // 18
    "btl2cap://",                  // 19
    "btgoep://",                   // 1A
    "tcpobex://",                  // 1B
    "irdaobex://",                 // 1C
    "file://",                     // 1D
    "urn:epc:id:",                 // 1E
    "urn:epc:tag:",                // 1F
    "urn:epc:pat:",                // 20
    "urn:epc:raw:",                // 21
    "urn:epc:",                    // 22
    "urn:nfc:",                    // 23
};
static_assert(sizeof URI_PREFIXES / sizeof URI_PREFIXES[0] == 0x24);

// The Text record's status byte.
inline constexpr std::uint8_t TEXT_UTF16 = 0x80;
inline constexpr std::uint8_t TEXT_LANGUAGE_LENGTH = 0x3F;

// Type 2 and Type 5 tags: TLV blocks in the data area.
inline constexpr std::uint8_t TLV_NULL = 0x00;
inline constexpr std::uint8_t TLV_LOCK_CONTROL = 0x01;
inline constexpr std::uint8_t TLV_MEMORY_CONTROL = 0x02;
inline constexpr std::uint8_t TLV_NDEF_MESSAGE = 0x03;
inline constexpr std::uint8_t TLV_PROPRIETARY = 0xFD;
inline constexpr std::uint8_t TLV_TERMINATOR = 0xFE;
inline constexpr std::uint8_t TLV_THREE_BYTE_LENGTH = 0xFF;  // two length bytes follow

// Type 2: READ 30 pp answers 16 bytes (four pages of four); the CC is page 3, data from page 4.
inline constexpr std::uint8_t T2_READ = 0x30;
inline constexpr std::uint32_t T2_PAGE_SIZE = 4;
inline constexpr std::uint32_t T2_READ_SIZE = 16;
inline constexpr std::uint32_t T2_CC_ADDRESS = 12;
inline constexpr std::uint32_t T2_DATA_ADDRESS = 16;
inline constexpr std::uint8_t CC_MAGIC = 0xE1;  // Type 2 and Type 5 (E2 too on Type 5)
inline constexpr std::uint8_t T5_CC_MAGIC_LONG = 0xE2;

// Type 4: the NDEF application, its CC file and the NDEF file (two length bytes, then NDEF).
inline constexpr std::uint8_t T4_NDEF_AID[] = {0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x01};
inline constexpr std::uint16_t T4_CC_FILE = 0xE103;
inline constexpr std::uint8_t T4_NDEF_FILE_CONTROL_TLV = 0x04;
inline constexpr std::uint8_t APDU_SELECT = 0xA4;
inline constexpr std::uint8_t APDU_READ_BINARY = 0xB0;

// Type 3 (FeliCa): Read Without Encryption; NDEF in service 000B, attribute block 0.
inline constexpr std::uint8_t FELICA_READ = 0x06;
inline constexpr std::uint8_t FELICA_READ_RESPONSE = 0x07;
inline constexpr std::uint32_t FELICA_BLOCK_SIZE = 16;
inline constexpr std::uint16_t T3_NDEF_SERVICE = 0x000B;

// Type 5 (ISO15693) reads: single and multiple blocks, and their extended forms.
inline constexpr std::uint8_t T5_READ_SINGLE = 0x20;
inline constexpr std::uint8_t T5_READ_MULTIPLE = 0x23;
inline constexpr std::uint8_t T5_EXT_READ_SINGLE = 0x30;
inline constexpr std::uint8_t T5_EXT_READ_MULTIPLE = 0x33;
inline constexpr std::uint8_t T5_INVENTORY = 0x01;
inline constexpr std::uint8_t T5_FLAG_ADDRESSED = 0x20;  // request flags, not inventory
inline constexpr std::uint8_t T5_FLAG_OPTION = 0x40;     // a security status byte per block
inline constexpr std::uint8_t T5_FLAG_INVENTORY = 0x04;
inline constexpr std::uint8_t T5_RESPONSE_ERROR = 0x01;
// clang-format on

}  // namespace KorvelRadio::Ndef
