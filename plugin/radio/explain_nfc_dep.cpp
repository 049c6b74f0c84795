// NFC-DEP (ISO/IEC 18092) in words: ATR (NFCID3, BS/BR, PP, general bytes with LLCP's
// parameters), PSL, DEP with its PFB (information, ACK/NACK, ATN, timeout extension), DSL, RLS,
// WUP; on the ISO14443A framing at 106 kbps and the FeliCa framing at 212/424 kbps.
#include "explain_protocols.h"
#include "nfc_dep_tables.h"

namespace KorvelRadio::Explain {

namespace {

using namespace KorvelRadio::NfcDep;

const char* CommandName(std::uint8_t cmd1) {
  for (const CommandRow& row : COMMANDS) {
    if (row.cmd1 == cmd1) return row.name;
  }
  return nullptr;
}

void Llcp(std::span<const std::uint8_t> general, Writer& out) {
  Cursor in(general);
  std::string text = "LLCP";
  while (!in.Empty()) {
    const auto type = in.Byte();
    const auto length = in.Byte();
    if (!type || !length) return out.Text(text + ", a parameter cut short");
    const auto value = in.Take(*length);
    if (!value) return out.Text(text + ", parameter " + Hex(*type) + " cut short");
    const auto& v = *value;
    std::string words;
    const char* name = nullptr;
    for (const LlcpParameter& row : LLCP_PARAMETERS) {
      if (row.type == *type) name = row.name;
    }
    if (*type == LLCP_VERSION && v.size() == 1) {
      words = "version " + std::to_string(v[0] >> 4) + "." + std::to_string(v[0] & 0x0F);
      out.Field("llcp_version", std::to_string(v[0] >> 4) + "." + std::to_string(v[0] & 0x0F));
    } else if (*type == LLCP_MIUX && v.size() == 2) {
      const unsigned miux = (v[0] << 8 | v[1]) & LLCP_MIUX_MASK;
      words = "MIUX " + std::to_string(miux) + " (MIU " + std::to_string(LLCP_DEFAULT_MIU + miux) +
              " bytes)";
      out.Number("llcp_miu", LLCP_DEFAULT_MIU + miux);
    } else if (*type == LLCP_WKS && v.size() == 2) {
      words = "WKS " + HexBytes(v);
      out.Field("llcp_wks", HexBytes(v));
    } else if (*type == LLCP_LTO && v.size() == 1) {
      words = "LTO " + std::to_string(v[0] * LLCP_LTO_UNIT_MS) + " ms";
      out.Number("llcp_lto_ms", v[0] * LLCP_LTO_UNIT_MS);
    } else {
      words = std::string(name != nullptr ? name : "parameter " + Hex(*type)) + " " + HexBytes(v);
    }
    text += ", " + words;
  }
  out.Text(text);
}

void GeneralBytes(std::span<const std::uint8_t> general, Writer& out) {
  if (general.empty()) return;
  out.Field("general_bytes", HexBytes(general));
  if (general.size() >= 3 && general[0] == LLCP_MAGIC[0] && general[1] == LLCP_MAGIC[1] &&
      general[2] == LLCP_MAGIC[2]) {
    return Llcp(general.subspan(3), out);
  }
  out.Text("general bytes " + HexBytes(general));
}

void Pp(std::uint8_t pp, Writer& out) {
  const unsigned lr = LR_PAYLOAD[(pp >> PP_LR_SHIFT) & 0x03];
  out.Text("PP " + Hex(pp) + " (up to " + std::to_string(lr) + " bytes" +
           ((pp & PP_NAD) != 0 ? ", NAD" : "") +
           ((pp & PP_GENERAL_BYTES) != 0 ? ", general bytes" : "") + ")");
  out.Field("pp", Hex(pp));
  out.Number("lr_bytes", lr);
}

void Atr(std::uint8_t cmd1, Cursor& in, Writer& out) {
  const auto nfcid3 = in.Take(NFCID3_SIZE);
  const auto did = in.Byte();
  const auto bs = in.Byte();
  const auto br = in.Byte();
  if (!nfcid3 || !did || !bs || !br) return out.Short();
  out.Text("NFCID3 " + HexBytes(*nfcid3) + ", DID " + std::to_string(*did) + ", BS " + Hex(*bs) +
           ", BR " + Hex(*br));
  out.Field("nfcid3", HexBytes(*nfcid3));
  out.Number("did", *did);
  out.Field("bs", Hex(*bs));
  out.Field("br", Hex(*br));
  if (cmd1 == ATR_RES) {
    const auto to = in.Byte();
    if (!to) return out.Short();
    out.Text("TO " + Hex(*to) + " (WT " + std::to_string(*to & 0x0F) + ")");
    out.Number("wt", *to & 0x0F);
  }
  const auto pp = in.Byte();
  if (!pp) return out.Short();
  Pp(*pp, out);
  GeneralBytes(in.Rest(), out);
}

void Psl(Cursor& in, Writer& out) {
  const auto did = in.Byte();
  const auto brs = in.Byte();
  const auto fsl = in.Byte();
  if (!did || !brs || !fsl) return out.Short();
  const unsigned dsi = (*brs >> 3) & 0x07;
  const unsigned dri = *brs & 0x07;
  const auto rate = [](unsigned code) {
    return code < std::size(BIT_RATES) ? std::string(BIT_RATES[code])
                                       : "rate code " + std::to_string(code);
  };
  out.Text("DID " + std::to_string(*did) + ", DSI " + rate(dsi) + ", DRI " + rate(dri) +
           ", up to " + std::to_string(LR_PAYLOAD[*fsl & 0x03]) + " bytes");
  out.Field("dsi", rate(dsi));
  out.Field("dri", rate(dri));
}

void Dep(Cursor& in, Writer& out) {
  const auto pfb = in.Byte();
  if (!pfb) return out.Short();
  out.Field("pfb", Hex(*pfb));
  const unsigned pni = *pfb & PFB_PNI;
  const bool flag = (*pfb & PFB_MI_NACK_TIMEOUT) != 0;
  std::string kind;
  switch (*pfb & PFB_TYPE) {
    case PFB_INFORMATION:
      kind = std::string("information") + (flag ? ", more information follows" : "") + ", PNI " +
             std::to_string(pni);
      break;
    case PFB_ACK_NACK:
      kind = std::string(flag ? "NACK" : "ACK") + ", PNI " + std::to_string(pni);
      break;
    case PFB_SUPERVISORY:
      kind = flag ? "timeout extension" : "attention (ATN)";
      break;
    default:
      kind = "PFB type " + Hex(*pfb & PFB_TYPE) + " (not defined)";
      break;
  }
  out.Text("PFB " + Hex(*pfb) + " (" + kind + ")");
  out.Field("pdu", kind);
  if ((*pfb & PFB_DID) != 0) {
    const auto did = in.Byte();
    if (!did) return out.Short();
    out.Number("did", *did);
  }
  if ((*pfb & PFB_NAD) != 0) {
    const auto nad = in.Byte();
    if (!nad) return out.Short();
    out.Field("nad", Hex(*nad));
  }
  if ((*pfb & PFB_TYPE) == PFB_SUPERVISORY && flag) {
    const auto rtox = in.Byte();
    if (!rtox) return out.Short();
    out.Text("RTOX " + std::to_string(*rtox & RTOX_VALUE));
    out.Number("rtox", *rtox & RTOX_VALUE);
    return;
  }
  if (!in.Empty()) {
    const auto data = in.Rest();
    out.Text("data " + HexBytes(data));
    out.Field("data", HexBytes(data));
  }
}

}  // namespace

bool IsNfcDepBody(std::span<const std::uint8_t> body) {
  return body.size() >= 2 && (body[0] == CMD0_REQUEST || body[0] == CMD0_RESPONSE) &&
         CommandName(body[1]) != nullptr && ((body[1] & 1) == 0) == (body[0] == CMD0_REQUEST);
}

void NfcDepCommand(std::span<const std::uint8_t> body, std::size_t length_byte, Writer& out) {
  Cursor in(body);
  in.Byte();
  const std::uint8_t cmd1 = *in.Byte();
  out.Summary(CommandName(cmd1));
  out.Text("NFC-DEP");
  out.Field("command", CommandName(cmd1));
  // LEN counts itself and the command bytes on.
  if (length_byte != body.size() + 1) {
    out.Text("length byte " + std::to_string(length_byte) + " but " +
             std::to_string(body.size() + 1) + " bytes");
  }
  switch (cmd1) {
    case ATR_REQ:
    case ATR_RES:
      return Atr(cmd1, in, out);
    case WUP_REQ: {
      const auto nfcid3 = in.Take(NFCID3_SIZE);
      if (!nfcid3) return out.Short();
      out.Text("NFCID3 " + HexBytes(*nfcid3));
      out.Field("nfcid3", HexBytes(*nfcid3));
      break;
    }
    case PSL_REQ:
      return Psl(in, out);
    case DEP_REQ:
    case DEP_RES:
      return Dep(in, out);
    default:
      break;
  }
  // WUP, PSL_RES, DSL and RLS carry at most a DID.
  if (const auto did = in.Byte()) {
    out.Text("DID " + std::to_string(*did));
    out.Number("did", *did);
  }
}

}  // namespace KorvelRadio::Explain
