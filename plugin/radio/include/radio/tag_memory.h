// The tags a radio trace read from: each tag's memory rebuilt from the read answers the trace
// saw (address to bytes, with the frame each came from) and the NDEF message found in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "radio/radio_frame.h"

namespace KorvelRadio {

// The bytes one read answer gave, at their place in the tag's memory.
struct MemoryChunk {
  std::string area;           // "" for a tag's one memory, "file E104", "service 000B"
  std::uint32_t address = 0;  // in bytes from the area's start
  std::vector<std::uint8_t> bytes;
  std::size_t frame_entry = 0;  // the trace entry of the answer
  std::string operation;        // the listing label of the operation behind the answer
};

struct NdefRecord {
  std::uint8_t header = 0;  // MB ME CF SR IL TNF
  std::uint8_t tnf = 0;
  std::string type;       // as the record carries it (printable text)
  std::string type_name;  // a well-known type's name ("URI"), else ""
  std::vector<std::uint8_t> id;
  std::vector<std::uint8_t> payload;  // as far as it was read
  std::uint32_t payload_length = 0;   // as the record states it
  bool cut_off = false;               // the record runs past what was read
  std::string meaning;                // "URI https://example.com", "Text (en) ...", or ""
};

struct NdefMessage {
  std::string area;
  std::uint32_t address = 0;  // where the message's first byte is
  std::uint32_t length = 0;   // as its TLV or length field states it
  std::uint32_t read = 0;     // of that many, the bytes the trace read
  std::vector<NdefRecord> records;
  std::vector<std::string> notes;  // what could not be read, said plainly
};

struct TagContent {
  Protocol protocol = Protocol::UNKNOWN;
  std::string uid;   // as the trace writes it, or "" when the trace never named it
  std::string kind;  // "NFC Forum Type 2", "Type 4", "Type 5 (ISO15693)", "Type 3 (FeliCa)"
  std::vector<MemoryChunk> memory;        // in address order within each area
  std::vector<std::string> descriptions;  // the capability container and the like, in words
  std::vector<NdefMessage> ndef;
};

// The tags of a trace, in the order their first read answer came.
std::vector<TagContent> CollectTags(std::span<const TraceEntry> entries);

// The NDEF records of a message's bytes; those that run past `bytes` are marked cut off.
std::vector<NdefRecord> DecodeNdefRecords(std::span<const std::uint8_t> bytes);
// "NFC Forum well-known type" for TNF 1, ...
const char* NdefTnfName(std::uint8_t tnf);

// After the trace: a tag's block of lines in text, or its one JSON line ({"kind":"tag",...}).
std::string FormatTagText(const TagContent& tag);
std::string FormatTagJson(const TagContent& tag);

}  // namespace KorvelRadio
