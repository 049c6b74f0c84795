// ISO/IEC 15693 requests and responses in words: flags, command, UID (MSB first), DSFID, AFI,
// block numbers and data, error codes; the response read against the request it answers.
#include "explain_protocols.h"
#include "iso15693_tables.h"

namespace KorvelRadio::Explain {
namespace {

using namespace Iso15693;

// Explains 15693 frames by walking the payload in wire order. A request is flags, command code, a
// manufacturer byte for custom commands, then either the inventory AFI and mask or an optional UID
// followed by the parameters its command calls for. A response does not repeat its command, so
// CommandOf, the lookup both directions share, is run again on the counterpart request; the answer
// type and the request's option flag then decide how the data is read.
const char* ManufacturerName(std::uint8_t code) {
  for (const ManufacturerRow& row : MANUFACTURERS) {
    if (row.code == code) return row.name;
  }
  return nullptr;
}

// The inventory flag gives other flag bits a second meaning, so each row has two pairs of names. A
// null name leaves that state out of the text.
std::string FlagText(std::uint8_t flags) {
  const bool inventory = (flags & FLAG_INVENTORY) != 0;
  std::string text;
  for (const RequestFlagRow& row : REQUEST_FLAGS) {
    const bool set = (flags & row.mask) != 0;
    const char* name =
        inventory ? (set ? row.inventory_set : row.inventory_clear) : (set ? row.set : row.clear);
    if (name == nullptr) continue;
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// The defaults fit a command known by name only: no parameter or answer layout is assumed, so its
// bytes are shown raw. CommandOf relies on them where it returns just a name.
struct Command {
  std::string name;
  Parameters parameters = Parameters::NONE;
  Answer answer = Answer::FLAGS;
  bool custom = false;
};

// The command of a request: by the table, or as a custom or proprietary command.
Command CommandOf(std::uint8_t code, std::optional<std::uint8_t> manufacturer) {
  if (code >= COMMANDS[0].code && code <= std::size(COMMANDS)) {
    const CommandRow& row = COMMANDS[code - 1];
    return {row.name, row.parameters, row.answer, false};
  }
  if (code >= EXTENDED_FIRST && code < EXTENDED_FIRST + std::size(EXTENDED_COMMANDS)) {
    const CommandRow& row = EXTENDED_COMMANDS[code - EXTENDED_FIRST];
    return {row.name, row.parameters, row.answer, false};
  }
  if (code >= CUSTOM_FIRST && code <= CUSTOM_LAST) {
    Command command{"Custom command " + Hex(code), Parameters::NONE, Answer::FLAGS, true};
    for (const CustomCommandRow& row : CUSTOM_COMMANDS) {
      if (manufacturer && row.manufacturer == *manufacturer && row.code == code) {
        command.name = row.name;
      }
    }
    return command;
  }
  if (code >= PROPRIETARY_FIRST) return {"Proprietary command " + Hex(code)};
  return {"RFU command " + Hex(code)};
}

void Uid(std::span<const std::uint8_t> uid, Writer& out) {
  out.Text("UID " + UidMsbFirst(uid));
  out.Field("uid", UidMsbFirst(uid));
  // The index counts from the least significant byte, in the order sent. Callers have to pass a
  // full UID; they take UID_SIZE bytes and report a short frame otherwise.
  if (const char* name = ManufacturerName(uid[UID_MANUFACTURER_INDEX])) {
    out.Field("manufacturer", name);
  }
}

// A block number: one byte, or two (LSB first) in the extended commands.
std::optional<unsigned> BlockNumber(Cursor& in, bool extended) {
  const auto low = in.Byte();
  if (!low || !extended) return low;
  const auto high = in.Byte();
  if (!high) return std::nullopt;
  return *low | (static_cast<unsigned>(*high) << 8);
}

void Blocks(Cursor& in, Parameters parameters, Writer& out) {
  const bool extended =
      parameters == Parameters::EXTENDED_BLOCK || parameters == Parameters::EXTENDED_BLOCK_DATA ||
      parameters == Parameters::EXTENDED_BLOCKS || parameters == Parameters::EXTENDED_BLOCKS_DATA;
  const auto block = BlockNumber(in, extended);
  if (!block) return out.Short();
  const bool multiple = parameters == Parameters::BLOCKS || parameters == Parameters::BLOCKS_DATA ||
                        parameters == Parameters::EXTENDED_BLOCKS ||
                        parameters == Parameters::EXTENDED_BLOCKS_DATA;
  const bool with_data = parameters == Parameters::BLOCK_DATA ||
                         parameters == Parameters::BLOCKS_DATA ||
                         parameters == Parameters::EXTENDED_BLOCK_DATA ||
                         parameters == Parameters::EXTENDED_BLOCKS_DATA;
  if (multiple) {
    const auto count = BlockNumber(in, extended);
    if (!count) return out.Short();
    // The request counts blocks less one.
    out.Text("blocks " + std::to_string(*block) + " to " + std::to_string(*block + *count));
    out.Number("first_block", *block);
    out.Number("blocks", *count + 1u);
  } else {
    out.Text("block " + std::to_string(*block));
    out.Number("block", *block);
  }
  if (with_data) {
    const auto data = in.Rest();
    if (data.empty()) return out.Short();
    out.Text("data " + HexBytes(data));
    out.Field("data", HexBytes(data));
  }
}

void Request(const FrameView& view, Writer& out) {
  Cursor in(view.payload);
  const auto flags = in.Byte();
  const auto code = in.Byte();
  if (!flags || !code) {
    out.Summary("Request");
    return out.Short();
  }
  const bool inventory = (*flags & FLAG_INVENTORY) != 0;
  std::optional<std::uint8_t> manufacturer;
  if (*code >= CUSTOM_FIRST && *code <= CUSTOM_LAST) manufacturer = in.Byte();
  const Command command = CommandOf(*code, manufacturer);
  out.Summary(command.name);
  if (inventory && *code == COMMANDS[0].code) {
    out.Text((*flags & FLAG_ADDRESS_OR_ONE_SLOT) != 0 ? "(1 slot)" : "(16 slots)", false);
    out.Number("slots", (*flags & FLAG_ADDRESS_OR_ONE_SLOT) != 0 ? 1 : 16);
  }
  out.Text("flags " + Hex(*flags) + " (" + FlagText(*flags) + ")");
  out.Field("flags", Hex(*flags));
  out.Field("command", Hex(*code));
  if (manufacturer) {
    const char* name = ManufacturerName(*manufacturer);
    out.Text("manufacturer " + Hex(*manufacturer) + (name ? std::string(" ") + name : ""));
    out.Field("manufacturer_code", Hex(*manufacturer));
  }
  if (inventory) {
    if ((*flags & FLAG_SELECT_OR_AFI) != 0) {
      const auto afi = in.Byte();
      if (!afi) return out.Short();
      out.Text("AFI " + Hex(*afi));
      out.Field("afi", Hex(*afi));
    }
    const auto mask_length = in.Byte();
    if (!mask_length) return out.Short();
    out.Text("mask length " + std::to_string(*mask_length));
    out.Number("mask_length", *mask_length);
    const auto mask = in.Take((*mask_length + 7u) / 8u);
    if (!mask) return out.Short();
    if (!mask->empty()) {
      out.Text("mask " + HexBytes(*mask));
      out.Field("mask", HexBytes(*mask));
    }
    return;
  }
  if (command.parameters == Parameters::EXTENDED_INFO_REQUEST) {
    // The parameter request field comes before the UID.
    const auto requested = in.Byte();
    if (!requested) return out.Short();
    out.Text("info requested " + Hex(*requested));
    out.Field("info_request", Hex(*requested));
  }
  if ((*flags & FLAG_ADDRESS_OR_ONE_SLOT) != 0) {
    const auto uid = in.Take(UID_SIZE);
    if (!uid) return out.Short();
    Uid(*uid, out);
  }
  switch (command.parameters) {
    case Parameters::BLOCK:
    case Parameters::BLOCK_DATA:
    case Parameters::BLOCKS:
    case Parameters::BLOCKS_DATA:
    case Parameters::EXTENDED_BLOCK:
    case Parameters::EXTENDED_BLOCK_DATA:
    case Parameters::EXTENDED_BLOCKS:
    case Parameters::EXTENDED_BLOCKS_DATA:
      Blocks(in, command.parameters, out);
      return;
    case Parameters::EXTENDED_INFO_REQUEST:
      break;
    case Parameters::AFI:
    case Parameters::DSFID: {
      const auto value = in.Byte();
      if (!value) return out.Short();
      const bool afi = command.parameters == Parameters::AFI;
      out.Text((afi ? "AFI " : "DSFID ") + Hex(*value));
      out.Field(afi ? "afi" : "dsfid", Hex(*value));
      return;
    }
    case Parameters::NONE:
    case Parameters::INVENTORY:
      break;
  }
  if (!in.Empty()) {
    const auto rest = in.Rest();
    out.Text("parameters " + HexBytes(rest));
    out.Field("parameters", HexBytes(rest));
  }
}

void SystemInfo(Cursor& in, Writer& out) {
  const auto info = in.Byte();
  const auto uid = in.Take(UID_SIZE);
  if (!info || !uid) return out.Short();
  out.Field("info_flags", Hex(*info));
  Uid(*uid, out);
  // The fields carry no tags, only presence bits in the info byte, so the rows have to stand in
  // the order the fields are sent. A set bit whose bytes are missing ends the reading, since
  // nothing after it could be placed.
  for (const InfoFlagRow& row : INFO_FLAGS) {
    if ((*info & row.mask) == 0) continue;
    const auto value = in.Take(row.size);
    if (!value) return out.Short();
    if (row.size == 1) {
      out.Text(std::string(row.name) + " " + Hex((*value)[0]));
      out.Field(row.field, Hex((*value)[0]));
      continue;
    }
    // Block count and block size, both less one; the size in the low five bits.
    const unsigned blocks = (*value)[0] + 1u;
    // The bytes 3F 03 give 63 + 1 = 64 blocks of 3 + 1 = 4 bytes. Any row with a size other than 1
    // is read as this pair, so a new row of another kind needs its own branch.
    const unsigned block_size = ((*value)[1] & 0x1Fu) + 1u;
    out.Text(std::to_string(blocks) + " blocks of " + std::to_string(block_size) + " bytes");
    out.Number("block_count", blocks);
    out.Number("block_size", block_size);
  }
}

void ExtendedSystemInfo(Cursor& in, Writer& out) {
  const auto info = in.Byte();
  const auto uid = in.Take(UID_SIZE);
  if (!info || !uid) return out.Short();
  out.Field("info_flags", Hex(*info));
  Uid(*uid, out);
  for (const InfoFlagRow& row : EXTENDED_INFO_FLAGS) {
    if ((*info & row.mask) == 0) continue;
    const auto value = in.Take(row.size);
    if (!value) return out.Short();
    if (row.mask == 0x04) {
      // Block count less one (two bytes, LSB first), then block size less one.
      const unsigned blocks = ((*value)[0] | (static_cast<unsigned>((*value)[1]) << 8)) + 1u;
      const unsigned block_size = ((*value)[2] & 0x1Fu) + 1u;
      out.Text(std::to_string(blocks) + " blocks of " + std::to_string(block_size) + " bytes");
      out.Number("block_count", blocks);
      out.Number("block_size", block_size);
      continue;
    }
    out.Text(std::string(row.name) + " " + HexBytes(*value));
    out.Field(row.field, HexBytes(*value));
  }
  if ((*info & EXTENDED_INFO_MORE_FLAGS) != 0 && !in.Empty()) {
    out.Text("further info flags, not explained: " + HexBytes(in.Rest()));
  }
}

void Response(const FrameView& view, Writer& out) {
  Cursor in(view.payload);
  std::optional<Command> request;
  bool option = false;
  if (view.counterpart != nullptr && view.counterpart->protocol == Protocol::ISO15693 &&
      view.counterpart_payload.size() >= 2) {
    const std::uint8_t code = view.counterpart_payload[1];
    std::optional<std::uint8_t> manufacturer;
    if (code >= CUSTOM_FIRST && code <= CUSTOM_LAST && view.counterpart_payload.size() >= 3) {
      manufacturer = view.counterpart_payload[2];
    }
    request = CommandOf(code, manufacturer);
    option = (view.counterpart_payload[0] & FLAG_OPTION) != 0;
  }
  out.Summary(request ? request->name + " response" : std::string("Response"));
  const auto flags = in.Byte();
  if (!flags) return out.Short();
  out.Field("flags", Hex(*flags));
  if ((*flags & RESPONSE_ERROR) != 0) {
    const auto code = in.Byte();
    if (!code) return out.Short();
    std::string name = "unknown error code";
    for (const ErrorCodeRow& row : ERROR_CODES) {
      if (row.code == *code) name = row.name;
    }
    if (*code >= CUSTOM_ERROR_FIRST && *code <= CUSTOM_ERROR_LAST) name = "custom error";
    out.Text("error " + Hex(*code) + " " + name);
    out.Field("error", Hex(*code));
    out.Field("error_name", name);
    return;
  }
  out.Text("no error");
  if (!request) {
    if (!in.Empty()) out.Field("data", HexBytes(in.Rest()));
    return;
  }
  switch (request->answer) {
    case Answer::INVENTORY: {
      const auto dsfid = in.Byte();
      const auto uid = in.Take(UID_SIZE);
      if (!dsfid || !uid) return out.Short();
      Uid(*uid, out);
      out.Text("DSFID " + Hex(*dsfid), false);
      out.Field("dsfid", Hex(*dsfid));
      return;
    }
    case Answer::SINGLE_BLOCK:
    case Answer::MULTIPLE_BLOCKS: {
      if (option && request->answer == Answer::SINGLE_BLOCK) {
        const auto security = in.Byte();
        if (!security) return out.Short();
        out.Text("security status " + Hex(*security));
        out.Field("security_status", Hex(*security));
      }
      const auto data = in.Rest();
      out.Text("data " + HexBytes(data));
      out.Field("data", HexBytes(data));
      return;
    }
    case Answer::SYSTEM_INFO:
      SystemInfo(in, out);
      return;
    case Answer::EXTENDED_SYSTEM_INFO:
      ExtendedSystemInfo(in, out);
      return;
    case Answer::SECURITY_STATUS: {
      const auto status = in.Rest();
      out.Text("security status " + HexBytes(status));
      out.Field("security_status", HexBytes(status));
      return;
    }
    case Answer::FLAGS:
    case Answer::NONE:
      if (!in.Empty()) {
        const auto rest = in.Rest();
        out.Text("data " + HexBytes(rest));
        out.Field("data", HexBytes(rest));
      }
      return;
  }
}

}  // namespace

void Iso15693(const FrameView& view, Writer& out) {
  if (view.IsRequest()) {
    Request(view, out);
  } else {
    Response(view, out);
  }
}

}  // namespace KorvelRadio::Explain
