// ISO/IEC 14443-A in words: REQA/WUPA and ATQA, anticollision and select per cascade level (NVB,
// UID parts, cascade tag, BCC), SAK, HLTA, RATS/ATS, PPS, Type 2 READ/WRITE with their 4-bit
// ACK/NACK, and ISO-DEP blocks.
#include <algorithm>
#include <utility>
#include <vector>

#include "explain_protocols.h"
#include "iso14443a_tables.h"
#include "nfc_dep_tables.h"

namespace KorvelRadio::Explain {
namespace {

using namespace Iso14443A;

constexpr std::uint32_t SHORT_FRAME_BITS = 7;
constexpr std::uint32_t FOUR_BIT_FRAME_BITS = 4;

// The first row that fits wins, so the table's order matters where masks overlap. A row length of
// 0 accepts any size. The result points into the constant table and may be kept, or is null when
// no row fits.
const CommandRow* Match(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return nullptr;
  for (const CommandRow& row : COMMANDS) {
    if ((payload[0] & row.mask) == row.code && (row.length == 0 || payload.size() == row.length)) {
      return &row;
    }
  }
  return nullptr;
}

// The same SEL byte opens an anticollision frame and a select, and only NVB tells them apart. A
// frame too short to hold NVB counts as anticollision. A null row gives false, so the result of
// Match can be passed straight in.
bool IsAnticollision(const CommandRow* row, std::span<const std::uint8_t> payload) {
  return row != nullptr && row->command == Command::ANTICOLLISION_OR_SELECT &&
         (payload.size() < 2 || payload[1] != NVB_SELECT);
}

// The index is a four-bit field from the frame and can lie past the end of the table, hence the
// bounds check.
std::string FrameSize(unsigned index) {
  return index < std::size(FRAME_SIZES) ? std::to_string(FRAME_SIZES[index]) + " bytes"
                                        : std::string("RFU");
}

// A UID part of an anticollision answer or a select: four bytes (a cascade tag and three UID
// bytes, or four UID bytes) and their BCC.
void UidPart(std::span<const std::uint8_t> part, Writer& out) {
  if (part.size() < UID_PART_SIZE) return out.Short();
  const bool cascade = part[0] == CASCADE_TAG;
  const auto uid = cascade ? part.subspan(1, 3) : part.first(4);
  // The BCC is the XOR of all four bytes, cascade tag included, though the tag is not part of the
  // UID. For 88 04 12 34 it is AA, and the UID part shown is 04:12:34.
  const std::uint8_t bcc = part[0] ^ part[1] ^ part[2] ^ part[3];
  const bool bcc_ok = bcc == part[4];
  out.Text("UID part " + UidInOrder(uid) + (cascade ? " (after cascade tag 88)" : ""));
  out.Text(std::string("BCC ") + Hex(part[4]) + (bcc_ok ? " ok" : " bad, expected " + Hex(bcc)));
  out.Field("uid_part", UidInOrder(uid));
  out.Field("cascade_tag", cascade ? "yes" : "no");
  out.Field("bcc", bcc_ok ? "ok" : "bad");
}

bool HasCollision(const RadioFrame& frame) {
  return std::find(frame.errors.begin(), frame.errors.end(), FrameError::COLLISION) !=
         frame.errors.end();
}

// An anticollision answer in which tags collided: only the UID bits before the collision are
// the same in every tag's answer; the BCC is not checked.
void CollidedUidPart(const RadioFrame& frame, std::span<const std::uint8_t> part, Writer& out) {
  // ExplainFrame sets this flag before it calls the explainer. Without it the position is unknown
  // or does not point into a UID part, so no count of valid bits can be given.
  if (!frame.collision_in_uid) {
    out.Text("UID part not valid after the collision");
    return;
  }
  // The position counts the SEL and NVB bytes too: 35 is byte 3, bit 5, which leaves (3 - 2) * 8 +
  // 5 = 13 valid UID bits.
  const unsigned bit = UidBitOfCollision(frame.collision_position);
  // Round up to whole bytes, so 13 bits keep 2 bytes, but never more than the answer holds.
  std::vector<std::uint8_t> valid(part.begin(),
                                  part.begin() + std::min<std::size_t>((bit + 7) / 8, part.size()));
  // Bits travel lowest first, so the valid ones are the low ones: 13 bits leave 5 in the last
  // byte, mask 1F. If the answer was shorter than the valid bits reach, its last byte is not the
  // split one and stays unmasked.
  if (bit % 8 != 0 && valid.size() == (bit + 7) / 8) {
    valid.back() = static_cast<std::uint8_t>(valid.back() & ((1u << (bit % 8)) - 1));
  }
  out.Text("collision at UID byte " + std::to_string(bit / 8) + " bit " + std::to_string(bit % 8));
  if (bit == 0) {
    out.Text("no UID bit before it is valid");
  } else {
    out.Text("only the " + std::to_string(bit) + " UID bits before it are valid (" +
             HexBytes(valid) + ")");
  }
  out.Number("valid_bits", bit);
  out.Field("valid_uid", HexBytes(valid));
}

// The answer to an anticollision frame: the UID bits the reader did not send. With NVB naming
// known bytes and bits, the UID part is the reader's known bits joined with the tag's (the first
// FIFO byte carries the reader's broken byte's remaining bits in its upper part).
void AnticollisionAnswer(const FrameView& view, Writer& out) {
  const auto p = view.payload;
  const auto request = view.counterpart_payload;
  // Without the request at hand, take it that the reader knew nothing, so the answer is read as a
  // full UID part.
  const unsigned nvb = request.size() >= 2 ? request[1] : NVB_NONE_KNOWN;
  // NVB also counts SEL and itself. NVB 35 means one whole UID byte and 5 bits, so the request
  // must hold two UID bytes, the second only partly used.
  const unsigned known_bytes = (nvb >> 4) >= NVB_HEADER_BYTES ? (nvb >> 4) - NVB_HEADER_BYTES : 0;
  const unsigned known_bits = nvb & NVB_BITS_MASK;
  const auto known = request.size() > 2 ? request.subspan(2) : std::span<const std::uint8_t>{};
  const std::size_t known_needed = known_bytes + (known_bits != 0 ? 1 : 0);
  // There is nothing to join, or not enough of it: the answer stands as the UID part by itself.
  if (known_needed == 0 || known.size() < known_needed || p.empty()) {
    if (HasCollision(view.frame)) return CollidedUidPart(view.frame, p, out);
    return UidPart(p, out);
  }
  std::vector<std::uint8_t> part(known.begin(), known.begin() + known_bytes);
  std::size_t received = 0;
  if (known_bits != 0) {
    const auto mask = static_cast<std::uint8_t>((1u << known_bits) - 1);
    // With 5 known bits the mask is 1F: the low five bits come from the reader and the upper three
    // from the tag. The tag's first byte is then used up, so the copy below starts at its second.
    part.push_back(static_cast<std::uint8_t>((known[known_bytes] & mask) | (p[0] & ~mask)));
    received = 1;
  }
  part.insert(part.end(), p.begin() + static_cast<std::ptrdiff_t>(received), p.end());
  // The collision position counts from the start of the whole UID part, so the joined bytes are
  // passed on and not the tag's alone. The BCC check needs all five bytes as well.
  if (HasCollision(view.frame)) {
    CollidedUidPart(view.frame, part, out);
  } else {
    UidPart(part, out);
  }
  const unsigned reader_bits = known_bytes * 8 + known_bits;
  out.Text("the reader's " + std::to_string(reader_bits) + " known bits joined with the " +
           std::to_string(view.frame.bits) + " the tag sent");
  out.Number("known_bits", reader_bits);
  out.Number("received_bits", view.frame.bits);
}

// The payload must not be empty: callers have matched its first byte before they come here.
// Requests and responses share this, as a block looks the same in both directions.
void Block(Command command, std::span<const std::uint8_t> payload, Writer& out) {
  const std::uint8_t pcb = payload[0];
  const bool cid = (pcb & PCB_CID) != 0;
  // Only I-blocks have a NAD bit and a chaining bit (in R- and S-blocks those bits mean NAK
  // and the S type).
  const bool nad = command == Command::I_BLOCK && (pcb & PCB_NAD) != 0;
  const bool chaining = command == Command::I_BLOCK && (pcb & PCB_CHAINING) != 0;
  // Offset of the information field: 1 for a bare PCB, 2 with a CID or a NAD, 3 with both.
  // IsoDepInfOffset does the same sum for the APDU reader, so the two must change together.
  std::size_t inf = 1 + (cid ? 1 : 0) + (nad ? 1 : 0);
  if (command == Command::I_BLOCK) {
    out.Summary("I-block");
    out.Text("block " + std::to_string(pcb & PCB_BLOCK_NUMBER));
  } else if (command == Command::R_BLOCK) {
    out.Summary((pcb & PCB_R_NAK) != 0 ? "R(NAK)" : "R(ACK)");
    out.Text("block " + std::to_string(pcb & PCB_BLOCK_NUMBER));
  } else {
    // WTX needs its whole bit pattern; an S-block with less than that is named DESELECT.
    out.Summary((pcb & PCB_S_WTX) == PCB_S_WTX ? "S(WTX)" : "S(DESELECT)");
  }
  out.Field("pcb", Hex(pcb));
  if (cid && payload.size() > 1) {
    out.Text("CID " + std::to_string(payload[1] & 0x0F));
    out.Number("cid", payload[1] & 0x0F);
  }
  // The NAD is the last header byte, after the CID if there is one, so it sits at inf - 1. The
  // size check covers a block cut off before it.
  if (nad && payload.size() > inf - 1) {
    out.Text("NAD " + Hex(payload[inf - 1]));
    out.Field("nad", Hex(payload[inf - 1]));
  }
  if (chaining) {
    out.Text("chaining, more follows");
    out.Field("chaining", "yes");
  }
  if (payload.size() <= inf) return;
  const auto information = payload.subspan(inf);
  out.Text("INF " + HexBytes(information));
  out.Field("inf", HexBytes(information));
  // The APDU and its status word: IsoDepApdu, which follows chains across blocks.
}

void Request(const FrameView& view, Writer& out, ExplainContext& context) {
  const auto p = view.payload;
  // Match also compares the size for rows with a fixed length. The cases below that read p[1] or
  // p[2] without a check of their own depend on that length in COMMANDS.
  const CommandRow* row = Match(p);
  if (row == nullptr) {
    out.Summary(p.empty() ? "Empty frame" : "Command " + Hex(p[0]));
    out.Text("not explained");
    return;
  }
  switch (row->command) {
    case Command::REQA:
    case Command::WUPA:
      out.Summary(row->name);
      // The byte value alone does not make a REQA or WUPA: a tag takes it only as a 7-bit short
      // frame, so any other bit count is pointed out.
      if (view.frame.bits != SHORT_FRAME_BITS) {
        out.Text("sent as " + std::to_string(view.frame.bits) + " bits, a short frame has 7");
      }
      return;
    case Command::ANTICOLLISION_OR_SELECT: {
      const std::string level = row->name;
      out.Field("cascade_level", level);
      if (p.size() < 2) {
        out.Summary("Anticollision " + level);
        return out.Short();
      }
      const std::uint8_t nvb = p[1];
      out.Field("nvb", Hex(nvb));
      if (nvb == NVB_SELECT) {
        out.Summary("Select " + level);
        return UidPart(p.subspan(2), out);
      }
      out.Summary("Anticollision " + level);
      const unsigned bytes = nvb >> 4;
      const unsigned bits = nvb & 0x0F;
      // NVB 20 gives 0 known bits and NVB 35 gives 13. A byte count below 2 would wrap round in
      // the unsigned subtraction, so it counts as none known.
      const unsigned known = bytes >= 2 ? (bytes - 2) * 8 + bits : 0;
      out.Text("NVB " + Hex(nvb) + " (" + std::to_string(known) + " UID bits known)");
      out.Number("known_bits", known);
      if (p.size() > 2) out.Field("known_uid", HexBytes(p.subspan(2)));
      return;
    }
    case Command::HLTA:
      out.Summary("HLTA");
      return;
    case Command::RATS: {
      out.Summary("RATS");
      // The parameter byte holds FSDI in its upper half and the CID in its lower half: 51 is FSDI
      // 5, CID 1.
      const unsigned fsdi = p[1] >> 4;
      out.Text("FSD " + FrameSize(fsdi) + ", CID " + std::to_string(p[1] & 0x0F));
      out.Field("fsd", FrameSize(fsdi));
      out.Number("cid", p[1] & 0x0F);
      return;
    }
    case Command::PPS:
      out.Summary("PPS");
      out.Text("CID " + std::to_string(p[0] & 0x0F) + ", PPS1 " + Hex(p[2]));
      out.Field("pps1", Hex(p[2]));
      return;
    case Command::T2T_READ:
      out.Summary("READ");
      out.Text("page " + std::to_string(p[1]));
      out.Number("page", p[1]);
      return;
    case Command::T2T_WRITE:
      out.Summary("WRITE");
      out.Text("page " + std::to_string(p[1]) + ", data " + HexBytes(p.subspan(2)));
      out.Number("page", p[1]);
      out.Field("data", HexBytes(p.subspan(2)));
      return;
    case Command::T2T_COMPATIBILITY_WRITE:
      out.Summary("COMPATIBILITY WRITE");
      out.Text("page " + std::to_string(p[1]));
      out.Number("page", p[1]);
      return;
    case Command::T2T_SECTOR_SELECT:
      out.Summary("SECTOR SELECT");
      return;
    case Command::I_BLOCK:
    case Command::R_BLOCK:
    case Command::S_BLOCK:
      // Block writes the frame's own fields first, then IsoDepApdu adds the APDU inside. False
      // selects the request side of the chaining state.
      Block(row->command, p, out);
      return IsoDepApdu(p, false, context, out);
    case Command::UNKNOWN:
      break;
  }
  out.Summary("Command " + Hex(p[0]));
  out.Text("not explained");
}

void Atqa(std::span<const std::uint8_t> p, Writer& out) {
  out.Summary("ATQA");
  if (p.size() != 2) return out.Short();
  // The UID size is in the top bits of the byte sent first: for 44 00 these are 01, the second
  // entry of the table.
  const char* size = ATQA_UID_SIZES[p[0] >> ATQA_UID_SIZE_SHIFT];
  out.Text(std::string(size) + " size UID");
  out.Field("atqa", HexBytes(p));
  out.Field("uid_size", size);
  out.Field("bit_frame_anticollision", Hex(p[0] & ATQA_BIT_FRAME_MASK));
}

void Sak(std::span<const std::uint8_t> p, Writer& out) {
  out.Summary("SAK");
  if (p.empty()) return out.Short();
  const std::uint8_t sak = p[0];
  out.Field("sak", Hex(sak));
  std::string meaning;
  for (const SakBitRow& row : SAK_BITS) {
    if ((sak & row.mask) == 0) continue;
    if (!meaning.empty()) meaning += ", ";
    meaning += row.meaning;
  }
  // This replaces whatever the loop gathered when neither a layer bit nor the bit of the first
  // SAK_BITS row is set, as with SAK 00. That row must keep its place in the table, since it is
  // picked by index.
  if ((sak & (SAK_LAYER_BITS | SAK_BITS[0].mask)) == 0) meaning = "Type 2 tag";
  out.Text(Hex(sak) + " (" + meaning + ")");
  out.Field("sak_meaning", meaning);
}

void Ats(std::span<const std::uint8_t> p, Writer& out) {
  out.Summary("ATS");
  if (p.empty()) return out.Short();
  out.Number("tl", p[0]);
  // TL counts itself and is compared with the whole payload. A mismatch is only noted; the fields
  // after it are read from the bytes present.
  if (p[0] != p.size())
    out.Text("TL " + std::to_string(p[0]) + " but " + std::to_string(p.size()) + " bytes");
  // An ATS of TL alone is complete, so this is not reported as short.
  if (p.size() < 2) return;
  const std::uint8_t t0 = p[1];
  out.Text("FSC " + FrameSize(t0 & 0x0F));
  out.Field("fsc", FrameSize(t0 & 0x0F));
  std::size_t next = 2;
  // The interface bytes come in the order TA, TB, TC, and an absent one takes no room, so next
  // moves only when one is read. With TA and TC announced they are bytes 2 and 3, and the
  // historical bytes start at 4.
  for (const auto& [bit, name] : {std::pair{T0_TA, "ta"}, {T0_TB, "tb"}, {T0_TC, "tc"}}) {
    if ((t0 & bit) == 0 || next >= p.size()) continue;
    out.Field(name, Hex(p[next++]));
  }
  if (next < p.size()) {
    out.Text("historical bytes " + HexBytes(p.subspan(next)));
    out.Field("historical_bytes", HexBytes(p.subspan(next)));
  }
}

// Most answers do not say what they are, so the request before them decides how they are read.
// Only the 4-bit ACK or NAK and the ISO-DEP blocks are known from their own form.
void Response(const FrameView& view, Writer& out, ExplainContext& context) {
  const auto p = view.payload;
  if (view.frame.bits == FOUR_BIT_FRAME_BITS && p.size() == 1) {
    const bool ack = p[0] == ACK;
    out.Summary(ack ? "ACK" : "NAK");
    if (!ack) out.Text(Hex(p[0]) + (p[0] == 0 ? " (invalid page address)" : ""));
    return;
  }
  const CommandRow* request = Match(view.counterpart_payload);
  // Bytes of another protocol could fit a row by chance, so a counterpart that is not ISO14443A is
  // dropped. The command is then UNKNOWN and only the answer's own form counts.
  if (view.counterpart == nullptr || view.counterpart->protocol != Protocol::ISO14443A) {
    request = nullptr;
  }
  const Command command = request != nullptr ? request->command : Command::UNKNOWN;
  switch (command) {
    case Command::REQA:
    case Command::WUPA:
      return Atqa(p, out);
    case Command::ANTICOLLISION_OR_SELECT:
      // One command row stands for both frames: an anticollision frame is answered with UID bits,
      // a select with a SAK.
      if (IsAnticollision(request, view.counterpart_payload)) {
        out.Summary(std::string("UID ") + request->name);
        return AnticollisionAnswer(view, out);
      }
      return Sak(p, out);
    case Command::RATS:
      return Ats(p, out);
    case Command::PPS:
      out.Summary("PPS response");
      return;
    case Command::T2T_READ:
      out.Summary("READ response");
      if (p.size() != T2T_READ_SIZE) out.Text(std::to_string(p.size()) + " bytes, expected 16");
      // A READ returns four pages of 4 bytes, 16 in all, starting at the requested one: page 4
      // gives pages 4 to 7.
      out.Text("pages " + std::to_string(view.counterpart_payload[1]) + " to " +
               std::to_string(view.counterpart_payload[1] + 3) + ", data " + HexBytes(p));
      out.Field("data", HexBytes(p));
      return;
    case Command::HLTA:
      out.Summary("Answer to HLTA");
      out.Text("a halted tag does not answer");
      return;
    // These say too little about the answer, so it is left to the block test after the switch.
    case Command::I_BLOCK:
    case Command::R_BLOCK:
    case Command::S_BLOCK:
    case Command::T2T_WRITE:
    case Command::T2T_COMPATIBILITY_WRITE:
    case Command::T2T_SECTOR_SELECT:
    case Command::UNKNOWN:
      break;
  }
  // A block shows its type in its PCB, so it can be named even when the request is unknown. True
  // below selects the response side of the chaining state.
  if (const CommandRow* block = Match(p);
      block != nullptr &&
      (block->command == Command::I_BLOCK || block->command == Command::R_BLOCK ||
       block->command == Command::S_BLOCK)) {
    Block(block->command, p, out);
    return IsoDepApdu(p, true, context, out);
  }
  out.Summary("Response");
  out.Text("not explained");
}

}  // namespace

// Cascade level of a SEL byte: 93, 95, 97 are levels 1 to 3.
std::size_t CascadeIndex(std::uint8_t sel) { return (sel - SEL_CL1) / 2; }

// Keeps what the cascade has selected: REQA/WUPA start afresh, a select names its level's UID
// part (and a select of level 1 drops the parts of a cascade before).
void FollowCascade(const FrameView& view, ExplainContext& context) {
  const auto p = view.payload;
  const CommandRow* row = Match(p);
  if (row == nullptr) return;
  if (row->command == Command::REQA || row->command == Command::WUPA) {
    for (auto& part : context.uid_parts) part.clear();
    return;
  }
  // A full select is SEL, NVB and the five bytes of a UID part, so everything indexed below is
  // present from here on.
  if (row->command != Command::ANTICOLLISION_OR_SELECT || p.size() < 2 + UID_PART_SIZE ||
      p[1] != NVB_SELECT) {
    return;
  }
  // SEL 93, 95 and 97 give 0, 1 and 2, the index into uid_parts.
  const std::size_t level = CascadeIndex(p[0]);
  if (level == 0) {
    for (auto& part : context.uid_parts) part.clear();
  }
  // Clear before the BCC is checked, so that a bad select leaves its level empty and CompleteUid
  // cannot use an older part in its place.
  context.uid_parts[level].clear();
  if ((p[2] ^ p[3] ^ p[4] ^ p[5]) != p[6]) return;  // a select with a bad BCC names no UID
  // Four bytes are kept: the BCC is dropped but a cascade tag stays, because CompleteUid uses it
  // to check the level.
  context.uid_parts[level].assign(p.begin() + 2, p.begin() + 2 + UID_PART_SIZE - 1);
}

// A SAK without the cascade bit ends the cascade: the UID is the selects' parts, each but the
// last after its cascade tag.
void CompleteUid(const FrameView& view, const ExplainContext& context, Writer& out) {
  const auto request = view.counterpart_payload;
  // Only the SAK that ends a cascade, in answer to a select, completes a UID. A SAK with the
  // cascade bit set means another level follows.
  if (view.payload.empty() || (view.payload[0] & SAK_UID_NOT_COMPLETE) != 0 || request.size() < 2 ||
      request[1] != NVB_SELECT) {
    return;
  }
  const std::size_t last = CascadeIndex(request[0]);
  std::vector<std::uint8_t> uid;
  for (std::size_t level = 0; level <= last; ++level) {
    const auto& part = context.uid_parts[level];
    // A level whose select was not seen, or had a bad BCC, is empty. No UID is then given at all,
    // as a partial one could pass for a shorter real one.
    if (part.size() != UID_PART_SIZE - 1) return;
    const bool cascade = part[0] == CASCADE_TAG;
    // Each level before the last must start with the cascade tag and the last must not, otherwise
    // the parts do not belong to one cascade.
    if (cascade != (level < last)) return;
    // The tag is skipped as the parts are joined: 88 04 12 34 and 56 78 9A BC give the 7-byte UID
    // 04:12:34:56:78:9A:BC.
    uid.insert(uid.end(), part.begin() + (cascade ? 1 : 0), part.end());
  }
  out.Text("UID " + UidInOrder(uid));
  out.Field("uid", UidInOrder(uid));
}

// NFC-DEP at 106 kbps: the start byte F0, LEN, then the command.
bool NfcDepFrame(const FrameView& view, Writer& out) {
  const auto p = view.payload;
  // The smallest frame is the start byte, LEN and two bytes of command. False is returned before
  // anything is written, so the caller can go on with the ordinary reading.
  if (p.size() < 4 || p[0] != NfcDep::START_BYTE || !IsNfcDepBody(p.subspan(2))) return false;
  NfcDepCommand(p.subspan(2), p[1], out);
  return true;
}

void Iso14443A(const FrameView& view, Writer& out, ExplainContext& context) {
  // NFC-DEP is tried first, in both directions. Its frames end here and do not touch the cascade
  // or chaining state.
  if (NfcDepFrame(view, out)) return;
  if (view.IsRequest()) {
    Request(view, out, context);
    // The context must see each request in order, since the SAK that comes later is completed from
    // the selects stored here.
    FollowCascade(view, context);
    return;
  }
  // The SAK is explained first and the finished UID added after it. The tests below repeat the
  // ones Response uses to call an answer a SAK, and also ask for exactly one byte.
  Response(view, out, context);
  const CommandRow* request = Match(view.counterpart_payload);
  if (view.counterpart != nullptr && view.counterpart->protocol == Protocol::ISO14443A &&
      request != nullptr && request->command == Command::ANTICOLLISION_OR_SELECT &&
      !IsAnticollision(request, view.counterpart_payload) && view.payload.size() == 1) {
    CompleteUid(view, context, out);
  }
}

// This looks at the PCB alone and leaves out the row's length, which Match would compare, so it
// can be asked before the rest of the block is looked at.
bool IsIsoDepBlock(std::uint8_t pcb) {
  for (const CommandRow& row : COMMANDS) {
    const bool block = row.command == Command::I_BLOCK || row.command == Command::R_BLOCK ||
                       row.command == Command::S_BLOCK;
    if (block && (pcb & row.mask) == row.code) return true;
  }
  return false;
}

// Writes nothing when the payload is empty or its first byte is no block's PCB. The APDU inside is
// not read here; that takes a call to IsoDepApdu.
void IsoDepBlock(std::span<const std::uint8_t> payload, Writer& out) {
  for (const CommandRow& row : COMMANDS) {
    const bool block = row.command == Command::I_BLOCK || row.command == Command::R_BLOCK ||
                       row.command == Command::S_BLOCK;
    if (block && !payload.empty() && (payload[0] & row.mask) == row.code) {
      return Block(row.command, payload, out);
    }
  }
}

bool IsIsoDepIBlock(std::uint8_t pcb) {
  for (const CommandRow& row : COMMANDS) {
    if (row.command == Command::I_BLOCK && (pcb & row.mask) == row.code) return true;
  }
  return false;
}

std::size_t IsoDepInfOffset(std::uint8_t pcb) {
  // The NAD bit counts in I-blocks only, as in Block. PCB 0A is an I-block with a CID and no NAD,
  // so its information starts at byte 2.
  const bool nad = IsIsoDepIBlock(pcb) && (pcb & PCB_NAD) != 0;
  return 1 + ((pcb & PCB_CID) != 0 ? 1 : 0) + (nad ? 1 : 0);
}

bool Iso14443AAnswersAnticollision(const FrameView& view) {
  // Without an ISO14443A request before it, an answer cannot be tied to anticollision.
  // ExplainFrame then leaves collision_in_uid false, and no UID bits are called valid.
  if (view.IsRequest() || view.counterpart == nullptr ||
      view.counterpart->protocol != Protocol::ISO14443A) {
    return false;
  }
  return IsAnticollision(Match(view.counterpart_payload), view.counterpart_payload);
}

// ExplainFrame asks this both to report a missing or bad CRC and to withdraw the chip's good
// result from a frame that had none, so a wrong answer here shows up in either place.
bool Iso14443ACarriesCrc(const FrameView& view) {
  // A CRC_A follows whole bytes only. This rules out the 7-bit short frames, the 4-bit ACK and
  // NAK, and anticollision frames split inside a byte.
  if (view.frame.bits % 8 != 0 || view.frame.bits < 8) return false;
  if (view.IsRequest()) {
    const CommandRow* row = Match(view.payload);
    if (row != nullptr && (row->command == Command::REQA || row->command == Command::WUPA)) {
      return false;
    }
    // Anticollision frames have no CRC; NVB 70 is a select, which has one.
    return !IsAnticollision(row, view.payload);
  }
  const CommandRow* request = Match(view.counterpart_payload);
  // With no known request the answer is taken to carry a CRC, the usual case; a request that fits
  // no row is treated the same way above.
  if (request == nullptr) return true;
  // An ATQA and the UID bits of an anticollision answer come without a CRC, while the SAK that
  // answers a select has one.
  return !(request->command == Command::REQA || request->command == Command::WUPA ||
           IsAnticollision(request, view.counterpart_payload));
}

}  // namespace KorvelRadio::Explain
