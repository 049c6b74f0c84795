// NFC-DEP (ISO/IEC 18092) as the trace reads it: the frame's start byte at 106 kbps, the
// command bytes, the PFB of DEP_REQ/DEP_RES, the ATR's PP byte, and LLCP's parameters in the
// ATR's general bytes.
#pragma once

#include <cstdint>

namespace KorvelRadio::NfcDep {

// At 106 kbps a frame is F0 LEN CMD0 CMD1 ..., at 212/424 kbps LEN CMD0 CMD1 ... (FeliCa
// framing); LEN counts itself and what follows, not the start byte nor the CRC.
inline constexpr std::uint8_t START_BYTE = 0xF0;
inline constexpr std::uint8_t CMD0_REQUEST = 0xD4;   // initiator to target
inline constexpr std::uint8_t CMD0_RESPONSE = 0xD5;  // target to initiator

// clang-format off
struct CommandRow {
  std::uint8_t cmd1;
  const char* name;
};
inline constexpr CommandRow COMMANDS[] = {
    // CMD1  name
    {0x00,   "ATR_REQ"},
    {0x01,   "ATR_RES"},
    {0x02,   "WUP_REQ"},
    {0x03,   "WUP_RES"},
    {0x04,   "PSL_REQ"},
    {0x05,   "PSL_RES"},
    {0x06,   "DEP_REQ"},
    {0x07,   "DEP_RES"},
    {0x08,   "DSL_REQ"},
    {0x09,   "DSL_RES"},
    {0x0A,   "RLS_REQ"},
    {0x0B,   "RLS_RES"},
};
inline constexpr std::uint8_t ATR_REQ = 0x00;
inline constexpr std::uint8_t ATR_RES = 0x01;
inline constexpr std::uint8_t WUP_REQ = 0x02;
inline constexpr std::uint8_t PSL_REQ = 0x04;
inline constexpr std::uint8_t DEP_REQ = 0x06;
inline constexpr std::uint8_t DEP_RES = 0x07;
inline constexpr std::size_t NFCID3_SIZE = 10;

/* PP (ATR_REQ/ATR_RES) */
inline constexpr std::uint8_t PP_NAD = 0x01;            // NAD used
inline constexpr std::uint8_t PP_GENERAL_BYTES = 0x02;  // general bytes follow
inline constexpr std::uint8_t PP_LR_SHIFT = 4;          // bits 5..4: LR
inline constexpr unsigned LR_PAYLOAD[4] = {64, 128, 192, 254};  // bytes of transport data

/* PSL_REQ BRS: bits 5..3 DSI, bits 2..0 DRI; 0 = 106, 1 = 212, 2 = 424 kbps */
inline constexpr const char* BIT_RATES[3] = {"106 kbps", "212 kbps", "424 kbps"};

/* PFB (DEP_REQ/DEP_RES) */
inline constexpr std::uint8_t PFB_TYPE = 0xE0;
inline constexpr std::uint8_t PFB_INFORMATION = 0x00;
inline constexpr std::uint8_t PFB_ACK_NACK = 0x40;
inline constexpr std::uint8_t PFB_SUPERVISORY = 0x80;
inline constexpr std::uint8_t PFB_MI_NACK_TIMEOUT = 0x10;  // MI, NACK or RTOX by the type
inline constexpr std::uint8_t PFB_NAD = 0x08;
inline constexpr std::uint8_t PFB_DID = 0x04;
inline constexpr std::uint8_t PFB_PNI = 0x03;
inline constexpr std::uint8_t RTOX_VALUE = 0x3F;

/* LLCP in the ATR's general bytes: the magic number, then TLV parameters */
inline constexpr std::uint8_t LLCP_MAGIC[3] = {0x46, 0x66, 0x6D};
struct LlcpParameter {
  std::uint8_t type;
  const char* name;
};
inline constexpr LlcpParameter LLCP_PARAMETERS[] = {
    // type  name
    {0x01,   "VERSION"},
    {0x02,   "MIUX"},
    {0x03,   "WKS"},
    {0x04,   "LTO"},
    {0x05,   "RW"},
    {0x06,   "SN"},
    {0x07,   "OPT"},
};
inline constexpr std::uint8_t LLCP_VERSION = 0x01;
inline constexpr std::uint8_t LLCP_MIUX = 0x02;
inline constexpr std::uint8_t LLCP_WKS = 0x03;
inline constexpr std::uint8_t LLCP_LTO = 0x04;
inline constexpr unsigned LLCP_DEFAULT_MIU = 128;
inline constexpr std::uint16_t LLCP_MIUX_MASK = 0x07FF;
inline constexpr unsigned LLCP_LTO_UNIT_MS = 10;
// clang-format on

}  // namespace KorvelRadio::NfcDep
