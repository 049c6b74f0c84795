// The tags after the trace: a block of lines per tag for the text trace, one JSON object per
// tag for the JSON Lines.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "radio/explain.h"
#include "radio/tag_memory.h"

namespace KorvelRadio {
namespace {

// The text trace is the one that wraps a chunk; the JSON gives the same bytes as one string.
constexpr std::size_t BYTES_PER_LINE = 16;

// Pads to at least four hex digits, so 0x1C is shown as 0x001C; a larger address keeps all its
// digits and still fits the buffer.
std::string Address(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(address));
  return text;
}

// An empty area means the tag has one plain address space, so the address stands alone; otherwise
// it counts from the start of the named file or service.
std::string Where(const std::string& area, std::uint32_t address) {
  return area.empty() ? Address(address) : area + " " + Address(address);
}

}  // namespace

std::string FormatTagText(const TagContent& tag) {
  std::string out = "Tag " + std::string(ProtocolName(tag.protocol)) + " " +
                    (tag.uid.empty() ? "(UID not seen)" : tag.uid) + ", " + tag.kind + "\n";
  out += "  memory read:\n";
  for (const MemoryChunk& chunk : tag.memory) {
    // A chunk of 40 bytes gives lines of 16, 16 and 8 bytes, at its address plus 0, 0x10 and 0x20.
    // A chunk with no bytes prints nothing.
    for (std::size_t i = 0; i < chunk.bytes.size(); i += BYTES_PER_LINE) {
      // The last line is shortened to what is left, as subspan must not reach past the chunk.
      const std::size_t n = std::min(BYTES_PER_LINE, chunk.bytes.size() - i);
      out += "    " + Where(chunk.area, chunk.address + static_cast<std::uint32_t>(i)) + "  " +
             HexBytes(std::span(chunk.bytes).subspan(i, n));
      // The operation belongs to the whole answer, so it is put on the chunk's first line and not
      // repeated.
      if (i == 0) out += "  (answer at " + chunk.operation + ")";
      out += "\n";
    }
  }
  for (const std::string& description : tag.descriptions) out += "  " + description + "\n";
  if (tag.ndef.empty()) out += "  no NDEF message read\n";
  for (const NdefMessage& message : tag.ndef) {
    out += "  NDEF message at " + Where(message.area, message.address) + ", " +
           std::to_string(message.length) + " bytes\n";
    for (const std::string& note : message.notes) out += "    " + note + "\n";
    for (std::size_t i = 0; i < message.records.size(); ++i) {
      const NdefRecord& record = message.records[i];
      out += "    record " + std::to_string(i + 1) + ": TNF " + std::to_string(record.tnf) + " " +
             NdefTnfName(record.tnf);
      // With no type and no payload length there is nothing more to print for a cut-off record, so
      // the line is ended here.
      if (record.payload_length == 0 && record.type.empty() && record.cut_off) {
        out += ", its header cut off\n";
        continue;
      }
      out += ", type \"" + record.type + "\"";
      if (!record.type_name.empty()) out += " (" + record.type_name + ")";
      out += ", payload " + std::to_string(record.payload_length) + " bytes";
      if (record.cut_off) {
        // The length printed before this is what the header claims; this one is how many payload
        // bytes were really there.
        out += ", cut off after " + std::to_string(record.payload.size());
      }
      out += "\n";
      if (!record.meaning.empty()) out += "      " + record.meaning + "\n";
      if (!record.payload.empty()) out += "      payload " + HexBytes(record.payload) + "\n";
    }
  }
  return out;
}

std::string FormatTagJson(const TagContent& tag) {
  // ordered_json keeps keys in the order they are assigned, so the order of the statements below
  // is the order in the output.
  nlohmann::ordered_json json;
  json["kind"] = "tag";
  json["protocol"] = ProtocolName(tag.protocol);
  json["uid"] = tag.uid;
  json["type"] = tag.kind;
  // Set as an array up front, so a tag without chunks gives [] and not null; "ndef" and "records"
  // are treated alike.
  json["memory"] = nlohmann::ordered_json::array();
  for (const MemoryChunk& chunk : tag.memory) {
    nlohmann::ordered_json item;
    // Optional keys are left out when empty, so a reader of the JSON must test for them.
    if (!chunk.area.empty()) item["area"] = chunk.area;
    item["address"] = chunk.address;
    item["data"] = HexBytes(chunk.bytes);
    item["trace_entry"] = chunk.frame_entry;
    item["operation"] = chunk.operation;
    json["memory"].push_back(std::move(item));
  }
  json["notes"] = tag.descriptions;
  json["ndef"] = nlohmann::ordered_json::array();
  for (const NdefMessage& message : tag.ndef) {
    nlohmann::ordered_json item;
    if (!message.area.empty()) item["area"] = message.area;
    item["address"] = message.address;
    item["length"] = message.length;
    // May be smaller than "length": the records below are decoded from these bytes alone.
    item["read"] = message.read;
    item["notes"] = message.notes;
    item["records"] = nlohmann::ordered_json::array();
    for (const NdefRecord& record : message.records) {
      nlohmann::ordered_json r;
      r["tnf"] = record.tnf;
      r["tnf_name"] = NdefTnfName(record.tnf);
      r["type"] = record.type;
      if (!record.type_name.empty()) r["type_name"] = record.type_name;
      if (!record.id.empty()) r["id"] = HexBytes(record.id);
      // The length from the record's header; when "cut_off" is true, "payload" can hold fewer
      // bytes.
      r["payload_length"] = record.payload_length;
      r["payload"] = HexBytes(record.payload);
      r["cut_off"] = record.cut_off;
      if (!record.meaning.empty()) r["meaning"] = record.meaning;
      item["records"].push_back(std::move(r));
    }
    json["ndef"].push_back(std::move(item));
  }
  // A tag's text may hold bytes that are not UTF-8: they are replaced, never thrown on.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace KorvelRadio
