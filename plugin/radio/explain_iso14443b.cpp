// ISO/IEC 14443-B in words: REQB/WUPB and slot markers, ATQB (PUPI, application data, protocol
// info), ATTRIB and its answer, HLTB and its answer.
#include "explain_protocols.h"
#include "iso14443b_tables.h"

namespace KorvelRadio::Explain {
namespace {

using namespace Iso14443B;

enum class Request : std::uint8_t { NONE, REQB, SLOT_MARKER, ATTRIB, HLTB, BLOCK, OTHER };

Request RequestOf(std::span<const std::uint8_t> p) {
  if (p.empty()) return Request::NONE;
  if (p[0] == APF) return Request::REQB;
  if ((p[0] & APF_MASK) == APF) return Request::SLOT_MARKER;
  if (p[0] == ATTRIB) return Request::ATTRIB;
  if (p[0] == ATQB_OR_HLTB) return Request::HLTB;
  // After ATTRIB the exchange is ISO14443-4, whose blocks no B command's first byte matches.
  if (IsIsoDepBlock(p[0])) return Request::BLOCK;
  return Request::OTHER;
}

std::string FrameSize(unsigned index) {
  return index < std::size(FRAME_SIZES) ? std::to_string(FRAME_SIZES[index]) + " bytes"
                                        : std::string("RFU");
}

void Pupi(std::span<const std::uint8_t> p, Writer& out) {
  out.Text("PUPI " + HexBytes(p));
  out.Field("pupi", HexBytes(p));
}

void ExplainRequest(std::span<const std::uint8_t> p, Writer& out, ExplainContext& context) {
  Cursor in(p);
  switch (RequestOf(p)) {
    case Request::REQB: {
      in.Byte();
      const auto afi = in.Byte();
      const auto param = in.Byte();
      out.Summary(param && (*param & PARAM_WUPB) != 0 ? "WUPB" : "REQB");
      if (!afi || !param) return out.Short();
      const unsigned slots = 1u << (*param & PARAM_SLOTS);
      out.Text("AFI " + Hex(*afi) + ", " + std::to_string(slots) +
               (slots == 1 ? " slot" : " slots"));
      if ((*param & PARAM_EXTENDED_ATQB) != 0) out.Text("extended ATQB");
      if ((*param & PARAM_ADVANCED) != 0) out.Text("advanced features");
      out.Field("afi", Hex(*afi));
      out.Field("param", Hex(*param));
      out.Number("slots", slots);
      return;
    }
    case Request::SLOT_MARKER:
      out.Summary("Slot-MARKER");
      out.Text("slot " + std::to_string((p[0] >> 4) + 1));
      out.Number("slot", (p[0] >> 4) + 1u);
      return;
    case Request::ATTRIB: {
      out.Summary("ATTRIB");
      in.Byte();
      const auto pupi = in.Take(PUPI_SIZE);
      const auto parameters = in.Take(ATTRIB_PARAMETERS);
      if (!pupi || !parameters) return out.Short();
      Pupi(*pupi, out);
      const auto& param = *parameters;
      out.Text("max frame " + FrameSize(param[1] & 0x0F) + ", CID " +
               std::to_string(param[3] & 0x0F));
      out.Field("param", HexBytes(param));
      out.Number("cid", param[3] & 0x0F);
      if (!in.Empty()) out.Field("higher_layer", HexBytes(in.Rest()));
      return;
    }
    case Request::HLTB: {
      out.Summary("HLTB");
      in.Byte();
      const auto pupi = in.Take(PUPI_SIZE);
      if (!pupi) return out.Short();
      return Pupi(*pupi, out);
    }
    case Request::BLOCK:
      IsoDepBlock(p, out);
      return IsoDepApdu(p, false, context, out);
    case Request::NONE:
    case Request::OTHER:
      break;
  }
  out.Summary(p.empty() ? "Empty frame" : "Command " + Hex(p[0]));
  out.Text("not explained");
}

void ExplainResponse(const FrameView& view, Writer& out, ExplainContext& context) {
  const auto p = view.payload;
  Cursor in(p);
  const bool b = view.counterpart != nullptr && view.counterpart->protocol == Protocol::ISO14443B;
  switch (b ? RequestOf(view.counterpart_payload) : Request::NONE) {
    case Request::REQB:
    case Request::SLOT_MARKER: {
      out.Summary("ATQB");
      in.Byte();
      const auto pupi = in.Take(PUPI_SIZE);
      const auto application = in.Take(APPLICATION_DATA_SIZE);
      const auto protocol = in.Take(PROTOCOL_INFO_SIZE);
      if (p.empty() || p[0] != ATQB_OR_HLTB || !pupi || !application || !protocol) {
        return out.Short();
      }
      Pupi(*pupi, out);
      out.Text("application data " + HexBytes(*application));
      const std::uint8_t type = (*protocol)[1];
      out.Text("max frame " + FrameSize(type >> 4) +
               ((type & PROTOCOL_TYPE_ISO14443_4) != 0 ? ", ISO14443-4" : ""));
      out.Field("application_data", HexBytes(*application));
      out.Field("protocol_info", HexBytes(*protocol));
      out.Field("max_frame", FrameSize(type >> 4));
      return;
    }
    case Request::ATTRIB:
      out.Summary("Answer to ATTRIB");
      if (p.empty()) return out.Short();
      out.Text("MBLI " + std::to_string(p[0] >> 4) + ", CID " + std::to_string(p[0] & 0x0F));
      out.Number("mbli", p[0] >> 4);
      out.Number("cid", p[0] & 0x0F);
      return;
    case Request::HLTB:
      out.Summary("Answer to HLTB");
      if (p.size() == 1 && p[0] == 0x00) out.Text("halted");
      return;
    case Request::BLOCK:
    case Request::NONE:
    case Request::OTHER:
      break;
  }
  if (!p.empty() && IsIsoDepBlock(p[0])) {
    IsoDepBlock(p, out);
    return IsoDepApdu(p, true, context, out);
  }
  out.Summary("Response");
  out.Text("not explained");
}

}  // namespace

void Iso14443B(const FrameView& view, Writer& out, ExplainContext& context) {
  if (view.IsRequest()) {
    ExplainRequest(view.payload, out, context);
  } else {
    ExplainResponse(view, out, context);
  }
}

}  // namespace KorvelRadio::Explain
