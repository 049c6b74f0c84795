// ISO/IEC 7816-4 APDUs inside ISO14443-4 I-blocks (on A and B): a request's command (its
// instruction, parameters and data), an answer's status word and data; chained blocks followed.
#include <string>

#include "apdu_tables.h"
#include "explain_protocols.h"
#include "iso14443a_tables.h"

namespace KorvelRadio::Explain {
namespace {

using namespace Apdu;

constexpr std::size_t HEADER_SIZE = 4;  // CLA INS P1 P2
constexpr std::size_t STATUS_WORD_SIZE = 2;
constexpr unsigned MAX_SHORT_LENGTH = 256;  // Le 00

// Both an Le byte and the count in SW2 write 256 as 00, so both go through here: 10 gives 16, 00
// gives 256.
unsigned ExpectedLength(std::uint8_t le) { return le == 0 ? MAX_SHORT_LENGTH : le; }

// Null means the table has no such instruction; Command then labels it by its hex value.
const char* InstructionName(std::uint8_t ins) {
  for (const InstructionRow& row : INSTRUCTIONS) {
    if (row.ins == ins) return row.name;
  }
  return nullptr;
}

// The meaning with '%' standing for SW2 as a count.
std::string StatusMeaning(std::uint8_t sw1, std::uint8_t sw2) {
  for (const StatusRow& row : STATUS_WORDS) {
    // The first row that fits wins, and a row with any_sw2 fits on SW1 alone. A row for one exact
    // SW2 must therefore stand before the any_sw2 row of the same SW1, or it is never reached.
    if (row.sw1 != sw1 || (!row.any_sw2 && row.sw2 != sw2)) continue;
    std::string meaning = row.meaning;
    if (const auto at = meaning.find('%'); at != std::string::npos) {
      meaning.replace(at, 1, std::to_string(ExpectedLength(sw2)));
    }
    return meaning;
  }
  return "not a status word of ISO/IEC 7816-4";
}

// With the P1_SHORT_EF flag set, P1 names the file and P2 alone is the offset. Otherwise the two
// bytes form one big-endian offset: P1 01 and P2 20 give 0x0120, which is 288.
void Offset(std::uint8_t p1, std::uint8_t p2, Writer& out) {
  if ((p1 & P1_SHORT_EF) != 0) {
    out.Text("short EF " + std::to_string(p1 & SHORT_EF_ID) + ", offset " + std::to_string(p2));
    out.Number("short_ef", p1 & SHORT_EF_ID);
    out.Number("offset", p2);
    return;
  }
  const unsigned offset = (static_cast<unsigned>(p1) << 8) | p2;
  out.Text("offset " + std::to_string(offset));
  out.Number("offset", offset);
}

// A command APDU: CLA INS P1 P2, then nothing, Le, Lc and data, or Lc, data and Le (short
// lengths). `whole` is false for the first block of a chain, which holds only its start.
void Command(std::span<const std::uint8_t> apdu, bool whole, Writer& out) {
  if (apdu.size() < HEADER_SIZE) return;
  const std::uint8_t ins = apdu[1];
  const std::uint8_t p1 = apdu[2];
  const std::uint8_t p2 = apdu[3];
  const char* name = InstructionName(ins);
  const std::string label = name != nullptr ? name : "INS " + Hex(ins);
  out.Field("apdu", label);
  out.Field("cla", Hex(apdu[0]));
  out.Field("ins", Hex(ins));
  out.Field("p1p2", Hex(p1) + " " + Hex(p2));
  // In a chain's first block the body may be cut anywhere, so testing Lc against the bytes at hand
  // would report a false mismatch. Only the four header bytes are read.
  if (!whole) {
    out.Text(label + " (chained)");
    return;
  }
  const auto body = apdu.subspan(HEADER_SIZE);
  std::span<const std::uint8_t> data;
  bool has_le = false;
  std::uint8_t le = 0;
  // A lone byte after the header is Le: in 00 B0 00 00 10 the body is 10, so 16 bytes are asked
  // for.
  if (body.size() == 1) {
    has_le = true;
    le = body[0];
  } else if (body.size() > 1) {
    const std::size_t lc = body[0];
    // The body must be Lc, its data and at most one Le byte. With Lc 07, a body of 8 bytes has no
    // Le and one of 9 has it. A zero Lc with bytes after it does not fit the short form, so
    // nothing more is read.
    if (lc == 0 || (body.size() != 1 + lc && body.size() != 2 + lc)) {
      out.Text(label + ", Lc " + std::to_string(lc) + " but " + std::to_string(body.size() - 1) +
               " bytes follow");
      return;
    }
    data = body.subspan(1, lc);
    has_le = body.size() == 2 + lc;
    if (has_le) le = body.back();
  }
  switch (ins) {
    case SELECT: {
      // A P1 that SELECTIONS does not list stays visible as its hex value.
      std::string selection = "P1 " + Hex(p1);
      for (const SelectionRow& row : SELECTIONS) {
        if (row.p1 == p1) selection = row.selection;
      }
      out.Text(label + " " + selection);
      if (p1 == SELECT_BY_NAME && !data.empty()) {
        out.Text("AID " + HexBytes(data));
        out.Field("aid", HexBytes(data));
      } else if (!data.empty()) {
        out.Text("file " + HexBytes(data));
        out.Field("file_id", HexBytes(data));
      }
      break;
    }
    case READ_BINARY:
    case UPDATE_BINARY:
    case ERASE_BINARY:
      out.Text(label);
      Offset(p1, p2, out);
      break;
    case READ_RECORD:
    case UPDATE_RECORD:
      out.Text(label + ", record " + std::to_string(p1));
      out.Number("record", p1);
      break;
    default:
      out.Text(label);
      break;
  }
  // SELECT has already written its data as an AID or a file, so it is left out here.
  if (!data.empty() && ins != SELECT) {
    out.Text("data " + HexBytes(data));
    out.Field("data", HexBytes(data));
  }
  if (has_le) {
    out.Text("length " + std::to_string(ExpectedLength(le)));
    out.Number("length", ExpectedLength(le));
  }
}

// The caller must pass at least STATUS_WORD_SIZE bytes, as last() and first() check nothing. After
// a chained response, response_data holds the data of the last block only.
void StatusWord(std::span<const std::uint8_t> information, Writer& out) {
  const auto status = information.last(STATUS_WORD_SIZE);
  const std::string meaning = StatusMeaning(status[0], status[1]);
  out.Text("SW " + HexBytes(status) + " (" + meaning + ")");
  out.Field("sw", HexBytes(status));
  out.Field("sw_meaning", meaning);
  const auto data = information.first(information.size() - STATUS_WORD_SIZE);
  if (!data.empty()) out.Field("response_data", HexBytes(data));
}

}  // namespace

// Call this for the I-blocks in the order they were sent: whether a block starts an APDU or
// continues one is known only from the block before it in the same direction, kept in the context.
// Other blocks leave that state alone.
void IsoDepApdu(std::span<const std::uint8_t> payload, bool response, ExplainContext& context,
                Writer& out) {
  if (payload.empty() || !IsIsoDepIBlock(payload[0])) return;
  const std::uint8_t pcb = payload[0];
  bool& chain_open = context.iso_dep_chaining[response ? 1 : 0];
  // The old flag must be read before the new one is stored through the reference. The store comes
  // ahead of the length check, so a block cut short still keeps the chain in step.
  const bool continuation = chain_open;
  const bool chaining = (pcb & Iso14443A::PCB_CHAINING) != 0;
  chain_open = chaining;
  const std::size_t inf = IsoDepInfOffset(pcb);
  // A block may end before the CID or NAD its PCB announces, and subspan past the end is
  // undefined. Equal sizes pass and give an empty information field.
  if (payload.size() < inf) return;
  const auto information = payload.subspan(inf);
  if (response) {
    // The status word ends the whole response, so only the last block of a chain holds it.
    if (!chaining && information.size() >= STATUS_WORD_SIZE) StatusWord(information, out);
    return;
  }
  if (continuation) {
    out.Text("continues a chained APDU");
    return;
  }
  Command(information, !chaining, out);
}

}  // namespace KorvelRadio::Explain
