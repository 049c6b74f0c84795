// FeliCa in words: the length byte, polling request (system code, request code, slots) and
// polling response (IDm, PMm, request data); other commands by name.
#include "explain_protocols.h"
#include "felica_tables.h"

namespace KorvelRadio::Explain {

using namespace KorvelRadio::FeliCa;

// The cursor walks the payload from front to back, so the order of the reads is the layout of the
// frame. A missing field ends the explanation with Short, and what was written before it stays.
void FeliCa(const FrameView& view, Writer& out) {
  Cursor in(view.payload);
  const auto length = in.Byte();
  const auto code = in.Byte();
  if (!length || !code) {
    out.Summary("FeliCa frame");
    return out.Short();
  }
  // NFC-DEP at 212/424 kbps rides on the FeliCa framing: LEN, then the command.
  if (IsNfcDepBody(view.payload.subspan(1)))
    return NfcDepCommand(view.payload.subspan(1), *length, out);
  const char* name = nullptr;
  for (const CommandRow& row : COMMANDS) {
    if (row.code == *code) name = row.name;
  }
  out.Summary(name != nullptr ? name : "Command " + Hex(*code));
  out.Field("command", Hex(*code));
  // The length byte counts itself, so it is compared with the whole payload: a polling request has
  // 1 + 1 + 2 + 1 + 1 = 6 bytes and starts with 06.
  if (*length != view.payload.size()) {
    out.Text("length byte " + std::to_string(*length) + " but " +
             std::to_string(view.payload.size()) + " bytes");
  }
  if (*code == POLLING) {
    const auto system_code = in.Take(2);
    const auto request = in.Byte();
    const auto slots = in.Byte();
    if (!system_code || !request || !slots) return out.Short();
    out.Text("system code " + HexBytes(*system_code));
    // A request code past the end of the table gets no words, only its hex field below.
    if (*request < std::size(REQUEST_CODES)) out.Text(REQUEST_CODES[*request]);
    // The byte holds the number of slots less one: 00 is 1 slot, 03 is 4.
    out.Text(std::to_string(*slots + 1u) + (*slots == 0 ? " slot" : " slots"));
    out.Field("system_code", HexBytes(*system_code));
    out.Field("request_code", Hex(*request));
    out.Number("slots", *slots + 1u);
    return;
  }
  if (name == nullptr) {
    out.Text("not explained");
    return;
  }
  // Each named command other than polling is read as having its IDm right after the code; an
  // unnamed one has returned above, since its layout is unknown.
  const auto idm = in.Take(IDM_SIZE);
  if (!idm) return out.Short();
  out.Text("IDm " + UidInOrder(*idm));
  out.Field("idm", UidInOrder(*idm));
  if (*code != POLLING_RESPONSE) {
    if (!in.Empty()) out.Field("data", HexBytes(in.Rest()));
    return;
  }
  if ((*idm)[0] == NFC_DEP_IDM_0 && (*idm)[1] == NFC_DEP_IDM_1) out.Text("NFC-DEP capable");
  const auto pmm = in.Take(PMM_SIZE);
  if (!pmm) return out.Short();
  out.Text("PMm " + HexBytes(*pmm));
  out.Field("pmm", HexBytes(*pmm));
  // Request data is optional, so a response that ends after the PMm is complete and not reported
  // as short.
  if (const auto data = in.Take(REQUEST_DATA_SIZE)) {
    out.Text("request data " + HexBytes(*data));
    out.Field("request_data", HexBytes(*data));
  }
}

}  // namespace KorvelRadio::Explain
