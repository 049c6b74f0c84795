// The tags' memory as the trace read it: each read answer placed at the address its request
// asked for, per tag (by UID), and the NDEF message decoded from the bytes that were read.
#include "radio/tag_memory.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "iso14443a_tables.h"
#include "ndef_tables.h"
#include "radio/explain.h"

namespace KorvelRadio {
namespace {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

// The UID is sent least significant byte first; UidMsbFirst turns it round before it is used as a
// tag's key.
constexpr std::size_t ISO15693_UID_SIZE = 8;
constexpr std::size_t ISO15693_MAX_BLOCK_SIZE = 32;  // bytes; an answer that says more is no read
constexpr std::size_t FELICA_IDM_SIZE = 8;
// An I-block's PCB: bits 7..5 and 1 fixed (the ISO-DEP block table's I-block row).
constexpr std::uint8_t ISO_DEP_I_BLOCK_MASK = 0xE2;
// Bit 0 is outside the mask, as it is the block number that toggles: 0x02 and 0x03 both pass,
// while 0xA2 keeps its high bits and does not.
constexpr std::uint8_t ISO_DEP_I_BLOCK = 0x02;
constexpr std::uint8_t SW_OK_1 = 0x90;
constexpr std::uint8_t SW_OK_2 = 0x00;
constexpr std::uint8_t SW_END_OF_FILE_1 = 0x62;  // 62 82: end of file reached before Le bytes
constexpr std::uint8_t SW_END_OF_FILE_2 = 0x82;
// Top bit of a block list element: set for two bytes with a one-byte block number, clear for three
// bytes with a two-byte number.
constexpr std::uint8_t FELICA_TWO_BYTE_ELEMENT = 0x80;
// The low four bits are an index into the request's own service list, not a service code.
constexpr std::uint8_t FELICA_SERVICE_ORDER = 0x0F;

// Also builds the area names, such as "file E104". The collector and the readers find the same
// area only because both format the code here.
std::string Hex4(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

std::string Hex2(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

// Bytes as text: printable ASCII and bytes of UTF-8 as they are, control bytes as \xHH.
std::string Printable(View bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    if (byte < 0x20 || byte == 0x7F) {
      text += "\\x" + Hex2(byte);
    } else {
      text += static_cast<char>(byte);
    }
  }
  // A line break in a payload thus becomes \x0A and cannot split a line of the text trace.
  return text;
}

// UTF-16 (big-endian unless a byte order mark says otherwise) as UTF-8, for a Text record.
std::string Utf16AsUtf8(View bytes) {
  bool little = false;
  std::size_t i = 0;
  // The byte order mark is skipped as well as obeyed, so it does not show up in the text.
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) little = true, i = 2;
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) i = 2;
  std::string text;
  // Stops before a lone last byte, which is half a unit and is dropped.
  for (; i + 1 < bytes.size(); i += 2) {
    // The bytes 20 AC give 0x20AC in big-endian order; after an FF FE mark the same unit is stored
    // as AC 20.
    const unsigned unit = little ? bytes[i] | bytes[i + 1] << 8 : bytes[i] << 8 | bytes[i + 1];
    if (unit < 0x80) {
      text += unit < 0x20 ? "\\x" + Hex2(static_cast<std::uint8_t>(unit)) : std::string(1, unit);
    } else if (unit < 0x800) {
      // Two UTF-8 bytes carry 5 and 6 bits: 0xE9 becomes C3 A9.
      text += static_cast<char>(0xC0 | unit >> 6);
      text += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      // Surrogates are left as the units they are: a pair becomes two replacement-free units.
      text += static_cast<char>(0xE0 | unit >> 12);
      text += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
      text += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return text;
}

// The whole type has to match, case included. Gives null for a type not in the table, which
// callers test for.
const char* WellKnownName(const std::string& type) {
  for (const Ndef::WellKnownType& known : Ndef::WELL_KNOWN_TYPES) {
    if (type == known.type) return known.name;
  }
  return nullptr;
}

// Declared ahead because NestedMeaning and RecordMeaning call each other.
std::string RecordMeaning(const NdefRecord& record);

// The first payload byte is an index into the prefix table and the rest is the URI's remaining
// text. A code past the table's end is named in the output, with the rest kept.
std::string UriMeaning(View payload) {
  if (payload.empty()) return "URI, empty";
  const std::uint8_t code = payload[0];
  const std::string rest = Printable(payload.subspan(1));
  if (code < std::size(Ndef::URI_PREFIXES))
    return std::string("URI ") + Ndef::URI_PREFIXES[code] + rest;
  return "URI with prefix code " + Hex2(code) + " (not defined): " + rest;
}

std::string TextMeaning(View payload) {
  if (payload.empty()) return "Text, empty";
  const std::uint8_t status = payload[0];
  // The status byte holds both the language code's length and the UTF-16 flag, so each is masked
  // out. For 02 65 6E 48 69 the length is 2, the language "en" and the text "Hi".
  const std::size_t language_length = status & Ndef::TEXT_LANGUAGE_LENGTH;
  // Checked before the subspan calls below, which must not start or end past the payload. A
  // cut-off record can get here with just part of its text.
  if (1 + language_length > payload.size()) {
    return "Text, its language code (" + std::to_string(language_length) +
           " bytes) runs past the payload";
  }
  const std::string language = Printable(payload.subspan(1, language_length));
  const View text = payload.subspan(1 + language_length);
  const bool utf16 = (status & Ndef::TEXT_UTF16) != 0;
  return "Text (" + language + (utf16 ? ", UTF-16" : "") +
         "): " + (utf16 ? Utf16AsUtf8(text) : Printable(text));
}

// The payload is itself an NDEF message: it is decoded like the outer one and the meanings of its
// records are joined with semicolons.
std::string NestedMeaning(const char* name, View payload) {
  std::string text = name;
  text += ":";
  const std::vector<NdefRecord> records = DecodeNdefRecords(payload);
  if (records.empty()) return text + " no records";
  for (std::size_t i = 0; i < records.size(); ++i) {
    text += (i == 0 ? " " : "; ") + RecordMeaning(records[i]);
  }
  return text;
}

// Called by DecodeNdefRecords once type, payload and cut_off are filled in, since all three decide
// the wording. An empty result means there is nothing to say, and the formatters then leave the
// line or key out.
std::string RecordMeaning(const NdefRecord& record) {
  const View payload(record.payload);
  std::string meaning;
  switch (record.tnf) {
    case 1:
      if (record.type == "U") {
        meaning = UriMeaning(payload);
      } else if (record.type == "T") {
        meaning = TextMeaning(payload);
      } else if (record.type == "Sp" && !record.cut_off) {
        meaning = NestedMeaning("Smart Poster", payload);
      } else if (const char* name = WellKnownName(record.type)) {
        meaning = name;
      }
      break;
    case 2:
      meaning = "media type " + record.type;
      // rfind from position 0 is a starts-with test. Payloads of other media types are not shown
      // as text; their hex is printed with the record.
      if (record.type.rfind("text/", 0) == 0) meaning += ": " + Printable(payload);
      break;
    case 3:
      meaning = "absolute URI " + record.type;
      break;
    case 4:
      meaning = "external type " + record.type + ": " + Printable(payload);
      break;
    default:
      break;
  }
  // Added for whichever case set a meaning; an empty one stays empty, so that the note does not
  // stand alone.
  if (record.cut_off && !meaning.empty()) {
    meaning += " (cut off: " + std::to_string(record.payload.size()) + " of " +
               std::to_string(record.payload_length) + " payload bytes read)";
  }
  return meaning;
}

// One area of a tag's memory as a byte image: what was read, and where nothing was.
struct Image {
  Bytes bytes;
  // Same length as bytes. A zero in bytes is real data only where this is true, because Put fills
  // gaps with zeros when it grows the image.
  std::vector<bool> known;

  // Grows the image to fit and overwrites what was there, so the order of calls decides which read
  // of a byte counts. With 16 bytes put at 0 and 16 at 0x20, 0x10 to 0x1F stay unknown.
  void Put(std::uint32_t address, View data) {
    if (bytes.size() < address + data.size()) {
      bytes.resize(address + data.size());
      known.resize(address + data.size());
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
      bytes[address + i] = data[i];
      known[address + i] = true;
    }
  }
  // Callers use this before they index bytes directly: true means that the addresses exist in the
  // image and were read.
  bool Has(std::uint32_t address, std::uint32_t count = 1) const {
    for (std::uint32_t i = 0; i < count; ++i) {
      if (address + i >= known.size() || !known[address + i]) return false;
    }
    return true;
  }
  // How many bytes from `address` on, up to `count`, were read without a gap.
  std::uint32_t ReadRun(std::uint32_t address, std::uint32_t count) const {
    std::uint32_t run = 0;
    while (run < count && Has(address + run)) ++run;
    return run;
  }
};

// Chunks are put in the order of tag.memory, so this has to run before CollectTags sorts them by
// address.
std::map<std::string, Image> Images(const TagContent& tag) {
  std::map<std::string, Image> images;
  for (const MemoryChunk& chunk : tag.memory) images[chunk.area].Put(chunk.address, chunk.bytes);
  return images;
}

// Decodes as much of the message as was read without a gap from its start. Bytes read beyond a gap
// are not used, as the records could not be followed across it.
NdefMessage MessageAt(const std::string& area, const Image& image, std::uint32_t address,
                      std::uint32_t length) {
  NdefMessage message;
  message.area = area;
  message.address = address;
  message.length = length;
  message.read = image.ReadRun(address, length);
  // With nothing read, the address may lie past the image's end, where subspan would not be valid.
  if (message.read != 0) {
    message.records = DecodeNdefRecords(View(image.bytes).subspan(address, message.read));
  }
  // The address in the note is the first one not read: a message at 0x0012 of 100 bytes with 46
  // read gives 0x0040. A message of length 0 gets no note and no records.
  if (message.read < length) {
    message.notes.push_back("the message is " + std::to_string(length) + " bytes; the trace read " +
                            std::to_string(message.read) + " of them, up to 0x" +
                            Hex4(address + message.read));
  }
  return message;
}

// Type 2 and Type 5: the TLV blocks of the data area, from `start`.
void ReadTlvs(TagContent& tag, const Image& image, std::uint32_t start) {
  std::uint32_t at = start;
  while (true) {
    // The image is finite, so this test also ends the walk when no terminator was read.
    if (!image.Has(at)) {
      if (at == start)
        tag.descriptions.push_back("the data area at 0x" + Hex4(at) + " was not read");
      else
        tag.descriptions.push_back("the TLV at 0x" + Hex4(at) + " was not read");
      return;
    }
    const std::uint8_t type = image.bytes[at];
    if (type == Ndef::TLV_NULL) {
      // A NULL TLV is a single byte with no length field.
      ++at;
      continue;
    }
    if (type == Ndef::TLV_TERMINATOR) return;
    // The type byte may be the last one of a read, so the length is tested separately.
    if (!image.Has(at + 1)) {
      tag.descriptions.push_back("the length of the TLV at 0x" + Hex4(at) + " was not read");
      return;
    }
    std::uint32_t length = image.bytes[at + 1];
    // With a one-byte length the value starts two bytes after the type: a TLV at 0x10 with length
    // 3 has its value at 0x12 and the next TLV at 0x15.
    std::uint32_t value = at + 2;
    if (length == Ndef::TLV_THREE_BYTE_LENGTH) {
      if (!image.Has(at + 2, 2)) {
        tag.descriptions.push_back("the length of the TLV at 0x" + Hex4(at) + " was not read");
        return;
      }
      // The two bytes after the marker are the length, high byte first: 01 2C is 300. The value
      // then starts four bytes after the type.
      length = static_cast<std::uint32_t>(image.bytes[at + 2]) << 8 | image.bytes[at + 3];
      value = at + 4;
    }
    if (type == Ndef::TLV_NDEF_MESSAGE) {
      // The walk goes on after a message, so a data area with several NDEF TLVs gives several
      // messages.
      tag.ndef.push_back(MessageAt("", image, value, length));
    } else if (type != Ndef::TLV_LOCK_CONTROL && type != Ndef::TLV_MEMORY_CONTROL &&
               type != Ndef::TLV_PROPRIETARY) {
      // An unknown type suggests these bytes are not TLVs at all, so its length is not used to
      // find a next one.
      tag.descriptions.push_back("TLV type " + Hex2(type) + " at 0x" + Hex4(at) +
                                 " is not one of the NFC Forum's; the rest is not read as TLVs");
      return;
    }
    // The value itself need not have been read; whether the next TLV can be read is tested at the
    // top of the loop.
    at = value + length;
  }
}

// Values other than the two named ones are shown as hex, not interpreted.
std::string AccessWord(std::uint8_t access) {
  if (access == 0x00) return "read/write";
  if (access == 0x0F) return "read-only";
  return "access " + Hex2(access);
}

void ReadType2(TagContent& tag, const Image& image) {
  if (image.Has(Ndef::T2_CC_ADDRESS, 4)) {
    const View cc = View(image.bytes).subspan(Ndef::T2_CC_ADDRESS, 4);
    if (cc[0] != Ndef::CC_MAGIC) {
      tag.descriptions.push_back("page 3 " + HexBytes(cc) + ": no NDEF capability container");
      // Without the magic byte the data area is not taken as TLVs, so the tag gets this note and
      // no messages.
      return;
    }
    // The version is two nibbles, 0x10 being 1.0, and the size counts units of 8 bytes: 0x12 is
    // 144 bytes.
    tag.descriptions.push_back("capability container " + HexBytes(cc) + ": NDEF version " +
                               std::to_string(cc[1] >> 4) + "." + std::to_string(cc[1] & 0x0F) +
                               ", data area " + std::to_string(cc[2] * 8) + " bytes, " +
                               AccessWord(cc[3]));
  } else {
    // A missing container does not stop the reading: the data area has a fixed address on Type 2,
    // so its TLVs can still be tried.
    tag.descriptions.push_back("the capability container (page 3) was not read");
  }
  if (image.Has(Ndef::T2_DATA_ADDRESS)) ReadTlvs(tag, image, Ndef::T2_DATA_ADDRESS);
}

void ReadType5(TagContent& tag, const Image& image) {
  // Unlike on Type 2, the container is needed here: it decides whether the data area starts at
  // byte 4 or byte 8.
  if (!image.Has(0, 4)) {
    tag.descriptions.push_back("the capability container (block 0) was not read");
    return;
  }
  const View cc = View(image.bytes).subspan(0, 4);
  if (cc[0] != Ndef::CC_MAGIC && cc[0] != Ndef::T5_CC_MAGIC_LONG) {
    tag.descriptions.push_back("block 0 begins " + HexBytes(cc) + ": no NDEF capability container");
    return;
  }
  std::uint32_t data_start = 4;
  std::uint32_t size = cc[2] * 8u;
  // A zero size byte marks the eight-byte container, whose last two bytes hold the size, high byte
  // first: 01 00 is 256 units, or 2048 bytes.
  if (cc[2] == 0) {
    data_start = 8;
    if (!image.Has(4, 4)) {
      tag.descriptions.push_back("the capability container's last four bytes were not read");
      return;
    }
    size = (static_cast<std::uint32_t>(image.bytes[6]) << 8 | image.bytes[7]) * 8u;
  }
  // The version is in the top two pairs of bits here, not in nibbles: 0x40 is 1.0.
  tag.descriptions.push_back(
      "capability container " + HexBytes(View(image.bytes).subspan(0, data_start)) +
      ": NDEF version " + std::to_string(cc[1] >> 6) + "." + std::to_string(cc[1] >> 4 & 3) +
      ", data area " + std::to_string(size) + " bytes");
  // The size is reported but does not bound the walk; the terminator or the first unread byte
  // does.
  ReadTlvs(tag, image, data_start);
}

// The CC file names the NDEF file, so it is looked up first and the other files are judged by it.
// Without that name, each file read is tried as an NDEF file.
void ReadType4(TagContent& tag, const std::map<std::string, Image>& images) {
  const std::string cc_area = "file " + Hex4(Ndef::T4_CC_FILE);
  std::optional<std::string> ndef_area;
  if (const auto cc = images.find(cc_area); cc != images.end()) {
    const Image& image = cc->second;
    // 15 bytes are the fixed fields and the whole first control TLV, so the indexes up to 14 below
    // hold.
    if (image.Has(0, 15) && image.bytes[7] == Ndef::T4_NDEF_FILE_CONTROL_TLV) {
      const Bytes& b = image.bytes;
      // Has to be spelled exactly like the area that IsoDep stores: E1 04 in bytes 9 and 10 gives
      // "file E104".
      ndef_area = "file " + Hex4(static_cast<std::uint32_t>(b[9]) << 8 | b[10]);
      tag.descriptions.push_back(
          "CC file: mapping version " + std::to_string(b[2] >> 4) + "." +
          std::to_string(b[2] & 0x0F) + ", MLe " + std::to_string(b[3] << 8 | b[4]) + ", MLc " +
          std::to_string(b[5] << 8 | b[6]) + ", NDEF " + *ndef_area + " of up to " +
          std::to_string(b[11] << 8 | b[12]) + " bytes, read access " + Hex2(b[13]) +
          ", write access " + Hex2(b[14]));
    } else {
      tag.descriptions.push_back("the CC file's NDEF file control TLV was not read");
    }
  }
  for (const auto& [area, image] : images) {
    // The CC file is no NDEF file, and once the CC file has named one, the others are passed over.
    if (area == cc_area || (ndef_area && area != *ndef_area)) continue;
    if (!ndef_area) {
      tag.descriptions.push_back("the CC file was not read: " + area + " is read as an NDEF file");
    }
    if (!image.Has(0, 2)) {
      tag.descriptions.push_back("the NDEF length of " + area + " was not read");
      continue;
    }
    // An NDEF file starts with a two-byte length, high byte first, so the message itself starts at
    // address 2.
    NdefMessage message =
        MessageAt(area, image, 2, static_cast<std::uint32_t>(image.bytes[0]) << 8 | image.bytes[1]);
    tag.ndef.push_back(std::move(message));
  }
}

// Block 0 of the NDEF service describes the message, and the message starts in block 1. If the
// trace has no read of that service, nothing is noted.
void ReadType3(TagContent& tag, const std::map<std::string, Image>& images) {
  const auto service = images.find("service " + Hex4(Ndef::T3_NDEF_SERVICE));
  if (service == images.end()) return;
  const Image& image = service->second;
  if (!image.Has(0, Ndef::FELICA_BLOCK_SIZE)) {
    tag.descriptions.push_back(
        "the attribute information block (service 000B, block 0) was "
        "not read");
    return;
  }
  const Bytes& b = image.bytes;
  // A three-byte length, high byte first: 00 01 2C is 300 bytes.
  const std::uint32_t length = static_cast<std::uint32_t>(b[11]) << 16 | b[12] << 8 | b[13];
  tag.descriptions.push_back("attribute information: version " + std::to_string(b[0] >> 4) + "." +
                             std::to_string(b[0] & 0x0F) + ", " + std::to_string(b[1]) +
                             " blocks per read, " + std::to_string(b[3] << 8 | b[4]) +
                             " blocks for NDEF, " + (b[10] == 0x01 ? "read/write" : "read-only") +
                             ", NDEF " + std::to_string(length) + " bytes");
  // Blocks are stored by number times block size, so block 1 is found at that address even if it
  // was read in another command than block 0.
  tag.ndef.push_back(MessageAt(service->first, image, Ndef::FELICA_BLOCK_SIZE, length));
}

// Reads the trace's request/answer pairs into tags.
class TagCollector {
 public:
  // Called once per trace entry, in trace order: an answer is paired with the last request before
  // it, and UIDs and the selected file carry over from earlier frames.
  void Feed(const TraceEntry& entry, std::size_t index) {
    if (entry.kind != TraceEntry::Kind::FRAME) return;
    const RadioFrame& frame = entry.frame;
    // Done ahead of the pairing, so a UID is noted from whichever frame explains it.
    NoteUid(frame);
    if (frame.direction == Direction::READER_TO_TAG) {
      request_ = index;
      // Points into the caller's entry, which must stay in place until the answer is fed. A new
      // request replaces one that got no answer.
      request_frame_ = &frame;
      return;
    }
    if (request_frame_ == nullptr || request_frame_->protocol != frame.protocol) return;
    const RadioFrame& request = *request_frame_;
    // Cleared before the checks below, so a request is used for one answer at most, even if that
    // answer is then dropped.
    request_frame_ = nullptr;
    // An answer with an error holds bytes that cannot be trusted: none are taken.
    if (!frame.errors.empty() || frame.partial != Partial::NONE) return;
    if (!request.errors.empty()) return;
    // Set before the readers run, because Add takes the entry index and the operation from these
    // members.
    answer_ = index;
    answer_operation_ = frame.operation;
    const View asked = Payload(request);
    const View answer = Payload(frame);
    switch (frame.protocol) {
      case Protocol::ISO14443A:
        // The two command sets share the protocol: Type2Read tells whether the request was its
        // READ, and everything else is tried as ISO-DEP.
        if (!Type2Read(asked, answer)) IsoDep(a_uid_, Protocol::ISO14443A, asked, answer);
        break;
      case Protocol::ISO14443B:
        IsoDep(b_pupi_, Protocol::ISO14443B, asked, answer);
        break;
      case Protocol::ISO15693:
        Type5Read(asked, answer);
        break;
      case Protocol::FELICA:
        FelicaRead(asked, answer);
        break;
      case Protocol::UNKNOWN:
        break;
    }
  }

  // Moves the tags out, so it is meant to be called once, after the last Feed.
  std::vector<TagContent> Take() { return std::move(tags_); }

 private:
  // Keeps the latest UID per protocol, since Type 2 reads and ISO-DEP blocks do not carry one. If
  // none was seen the string is empty, and the tag is listed without a UID.
  void NoteUid(const RadioFrame& frame) {
    for (const ExplainedField& field : frame.explanation.fields) {
      if (frame.protocol == Protocol::ISO14443A && field.name == "uid") a_uid_ = field.value;
      if (frame.protocol == Protocol::ISO14443B && field.name == "pupi") b_pupi_ = field.value;
    }
  }

  // Finds the tag or adds it. The kind is part of the key, so one UID read both as Type 2 and as
  // Type 4 gives two tags. The reference holds only until the next tag is added, as tags_ may then
  // move.
  TagContent& Tag(Protocol protocol, const std::string& uid, const char* kind) {
    for (TagContent& tag : tags_) {
      if (tag.protocol == protocol && tag.uid == uid && tag.kind == kind) return tag;
    }
    TagContent& tag = tags_.emplace_back();
    tag.protocol = protocol;
    tag.uid = uid;
    tag.kind = kind;
    return tag;
  }

  // Copies the bytes, so the chunk does not depend on the frame's payload.
  void Add(TagContent& tag, std::string area, std::uint32_t address, View bytes) {
    tag.memory.push_back(
        {std::move(area), address, Bytes(bytes.begin(), bytes.end()), answer_, answer_operation_});
  }

  // Returns true if the request was a Type 2 READ, whether or not data came back, so that Feed
  // does not try it as ISO-DEP.
  bool Type2Read(View asked, View answer) {
    if (asked.size() != 2 || asked[0] != Ndef::T2_READ) return false;
    // A 4-bit answer is an ACK or NAK, never data.
    if (answer.size() < Ndef::T2_READ_SIZE) return true;
    // The request names a page and the chunk is stored by byte address; with pages of four bytes,
    // page 4 is 0x10.
    Add(Tag(Protocol::ISO14443A, a_uid_, "NFC Forum Type 2"), "", asked[1] * Ndef::T2_PAGE_SIZE,
        answer.first(Ndef::T2_READ_SIZE));
    return true;
  }

  // The APDU an ISO14443-4 I-block carries, unless it is chained (not followed here).
  static std::optional<View> Apdu(View block) {
    if (block.empty() || (block[0] & ISO_DEP_I_BLOCK_MASK) != ISO_DEP_I_BLOCK) return {};
    if ((block[0] & Iso14443A::PCB_CHAINING) != 0) return {};
    // The optional CID and NAD bytes follow the PCB and are counted only if their bits are set, so
    // the APDU starts at 1, 2 or 3.
    const std::size_t offset = 1 + ((block[0] & Iso14443A::PCB_CID) != 0 ? 1 : 0) +
                               ((block[0] & Iso14443A::PCB_NAD) != 0 ? 1 : 0);
    if (block.size() < offset) return {};
    return block.subspan(offset);
  }

  // Follows SELECT to know which file is open, and stores READ BINARY answers under that file.
  // Anything else is ignored.
  void IsoDep(const std::string& uid, Protocol protocol, View asked, View answered) {
    const std::optional<View> command = Apdu(asked);
    const std::optional<View> response = Apdu(answered);
    // A command needs its four header bytes and a response its two status bytes; the indexes below
    // rely on this.
    if (!command || !response || command->size() < 4 || response->size() < 2) return;
    const View c = *command;
    const View r = *response;
    const std::uint8_t sw1 = r[r.size() - 2];
    const std::uint8_t sw2 = r[r.size() - 1];
    const bool ok = sw1 == SW_OK_1 && sw2 == SW_OK_2;
    if (c[1] == Ndef::APDU_SELECT) {
      // A refused SELECT leaves the remembered file as it was.
      if (!ok) return;
      // Selection by file identifier with two bytes of data: 00 A4 00 0C 02 E1 04 selects 0xE104.
      if (c[2] == 0x00 && c.size() >= 7 && c[4] == 2) {
        selected_file_ = static_cast<std::uint16_t>(c[5] << 8 | c[6]);
      } else {
        selected_file_.reset();  // an application, or a file by another means
      }
      return;
    }
    // With the top bit of P1 set, the command names a file by short identifier and P1 is no longer
    // part of the offset. Without a known file the bytes could not be placed.
    if (c[1] != Ndef::APDU_READ_BINARY || (c[2] & 0x80) != 0 || !selected_file_) return;
    // End of file still comes with the bytes that were there, so it counts as a read.
    if (!ok && !(sw1 == SW_END_OF_FILE_1 && sw2 == SW_END_OF_FILE_2)) return;
    // P1 and P2 form the offset: 01 00 is byte 256 of the file.
    const std::uint32_t offset = static_cast<std::uint32_t>(c[2] << 8 | c[3]);
    Add(Tag(protocol, uid, "NFC Forum Type 4"), "file " + Hex4(*selected_file_), offset,
        r.first(r.size() - 2));
  }

  // Works out the first block and the count from the request, then the block size from the length
  // of the answer, because neither frame states it.
  void Type5Read(View asked, View answer) {
    if (asked.size() < 2) return;
    const std::uint8_t flags = asked[0];
    const std::uint8_t command = asked[1];
    std::size_t at = 2;
    if (command == Ndef::T5_INVENTORY && (flags & Ndef::T5_FLAG_INVENTORY) != 0) {
      // An inventory answer is a flags byte, one more byte and then the UID, hence the offset of
      // 2.
      if (answer.size() >= 2 + ISO15693_UID_SIZE && (answer[0] & Ndef::T5_RESPONSE_ERROR) == 0) {
        v_uid_ = UidMsbFirst(answer.subspan(2, ISO15693_UID_SIZE));
      }
      return;
    }
    if ((flags & Ndef::T5_FLAG_INVENTORY) != 0) return;
    // A request without an address goes to the tag last found by inventory; an addressed one
    // carries its own UID, which then wins.
    std::string uid = v_uid_;
    if ((flags & Ndef::T5_FLAG_ADDRESSED) != 0) {
      if (asked.size() < at + ISO15693_UID_SIZE) return;
      uid = UidMsbFirst(asked.subspan(at, ISO15693_UID_SIZE));
      at += ISO15693_UID_SIZE;
    }
    std::uint32_t block = 0;
    std::uint32_t count = 1;
    const View p = asked.subspan(at);
    switch (command) {
      case Ndef::T5_READ_SINGLE:
        if (p.size() != 1) return;
        block = p[0];
        break;
      case Ndef::T5_READ_MULTIPLE:
        // The exact length is required, so a request with extra or missing bytes is not taken for
        // a read.
        if (p.size() != 2) return;
        block = p[0];
        // The request carries the number of blocks less one: 3 means four blocks, and the count
        // cannot be 0 in the division below.
        count = p[1] + 1u;
        break;
      case Ndef::T5_EXT_READ_SINGLE:
        if (p.size() != 2) return;
        // Extended commands send block numbers in two bytes, low byte first: 00 01 is block 256.
        block = p[0] | p[1] << 8;
        break;
      case Ndef::T5_EXT_READ_MULTIPLE:
        if (p.size() != 4) return;
        block = p[0] | p[1] << 8;
        count = (p[2] | p[3] << 8) + 1u;
        break;
      default:
        return;
    }
    if (answer.size() < 2 || (answer[0] & Ndef::T5_RESPONSE_ERROR) != 0) return;
    const View data = answer.subspan(1);
    // With the Option flag each block comes after its security status byte.
    const bool security = (flags & Ndef::T5_FLAG_OPTION) != 0;
    // Blocks have equal size, so a length that does not divide evenly does not fit the request.
    if (data.size() % count != 0) return;
    // Four blocks in 20 bytes of data give a stride of 5; with the Option flag that is one status
    // byte and a block of 4.
    const std::size_t stride = data.size() / count;
    const std::size_t block_size = stride - (security ? 1 : 0);
    // An empty answer with the Option flag gives 0 - 1, which wraps to a huge value and is turned
    // away by the upper limit.
    if (block_size == 0 || block_size > ISO15693_MAX_BLOCK_SIZE) return;
    Bytes bytes;
    for (std::uint32_t i = 0; i < count; ++i) {
      const View one = data.subspan(i * stride + (security ? 1 : 0), block_size);
      bytes.insert(bytes.end(), one.begin(), one.end());
    }
    // The address uses the derived block size: block 8 with 4-byte blocks is 0x20. The status
    // bytes were left out above, so the image stays contiguous.
    Add(Tag(Protocol::ISO15693, uid, "NFC Forum Type 5"), "",
        static_cast<std::uint32_t>(block * block_size), bytes);
  }

  // The answer holds data without block numbers, so the block list is first rebuilt from the
  // request and the two are then matched by position.
  void FelicaRead(View asked, View answer) {
    // LEN 06 IDm(8) m services(2m) n blocks(2 or 3 each)
    if (asked.size() < 11 || asked[1] != Ndef::FELICA_READ) return;
    const std::size_t services = asked[10];
    std::size_t at = 11 + 2 * services;
    // Makes sure that all service codes and the block count after them are inside the request.
    // With one service, the count is at 13 and the list starts at 14.
    if (asked.size() <= at) return;
    std::vector<std::uint16_t> service_codes;
    for (std::size_t i = 0; i < services; ++i) {
      // Service codes come low byte first: 0B 00 is 0x000B, stored as area "service 000B".
      service_codes.push_back(
          static_cast<std::uint16_t>(asked[11 + 2 * i] | asked[12 + 2 * i] << 8));
    }
    const std::size_t blocks = asked[at++];
    std::vector<std::pair<std::uint16_t, std::uint32_t>> list;
    for (std::size_t i = 0; i < blocks; ++i) {
      if (at >= asked.size()) return;
      const std::uint8_t head = asked[at];
      const std::size_t order = head & FELICA_SERVICE_ORDER;
      // An element that points past the service list makes the whole request unusable, as the
      // blocks after it are matched by position.
      if (order >= service_codes.size()) return;
      std::uint32_t number = 0;
      // 80 05 is block 5 of the first service in two bytes; 00 05 00 says the same in three.
      if ((head & FELICA_TWO_BYTE_ELEMENT) != 0) {
        if (at + 2 > asked.size()) return;
        number = asked[at + 1];
        at += 2;
      } else {
        if (at + 3 > asked.size()) return;
        number = asked[at + 1] | asked[at + 2] << 8;
        at += 3;
      }
      list.emplace_back(service_codes[order], number);
    }
    // LEN 07 IDm(8) status1 status2 n data(16n)
    if (answer.size() < 13 || answer[1] != Ndef::FELICA_READ_RESPONSE || answer[10] != 0) return;
    const std::string idm = UidInOrder(asked.subspan(2, FELICA_IDM_SIZE));
    // The tag may return fewer blocks than asked for, and a count above the list has no block
    // numbers to go with it.
    const std::size_t answered = std::min<std::size_t>(answer[12], list.size());
    // The tag is listed even if no block follows; ReadType3 looks its service up by name and so
    // copes with empty memory.
    TagContent& tag = Tag(Protocol::FELICA, idm, "NFC Forum Type 3");
    for (std::size_t i = 0; i < answered; ++i) {
      const std::size_t from = 13 + i * Ndef::FELICA_BLOCK_SIZE;
      // A block that is not wholly in the answer is dropped, and so are those after it.
      if (from + Ndef::FELICA_BLOCK_SIZE > answer.size()) break;
      Add(tag, "service " + Hex4(list[i].first), list[i].second * Ndef::FELICA_BLOCK_SIZE,
          answer.subspan(from, Ndef::FELICA_BLOCK_SIZE));
    }
  }

  std::vector<TagContent> tags_;
  // Null when no request waits for an answer.
  const RadioFrame* request_frame_ = nullptr;
  std::size_t request_ = 0;
  std::size_t answer_ = 0;
  std::string answer_operation_;
  std::string a_uid_;
  std::string b_pupi_;
  std::string v_uid_;
  // Set by the last accepted SELECT of a file; empty while no file is known to be open.
  std::optional<std::uint16_t> selected_file_;
};

// Matches on the same kind strings that the collector passes to Tag, so a change to one needs the
// other.
void ReadNdef(TagContent& tag) {
  const std::map<std::string, Image> images = Images(tag);
  if (tag.kind == "NFC Forum Type 2") {
    // Type 2 and Type 5 chunks all have the empty area, so there is a single image. It exists
    // because those tags are created together with their first chunk.
    ReadType2(tag, images.begin()->second);
  } else if (tag.kind == "NFC Forum Type 5") {
    ReadType5(tag, images.begin()->second);
  } else if (tag.kind == "NFC Forum Type 4") {
    ReadType4(tag, images);
  } else if (tag.kind == "NFC Forum Type 3") {
    ReadType3(tag, images);
  }
}

}  // namespace

// The mask lets a whole header byte be passed as well as a bare TNF.
const char* NdefTnfName(std::uint8_t tnf) { return Ndef::TNF_NAMES[tnf & Ndef::TNF_MASK]; }

// Walks the records until one is marked as the last, one is cut off, or the bytes end. For D1 01
// 05 54 02 65 6E 48 69 the header is 3 bytes, the type "T" ends at 4 and the payload at 9, which
// gives the meaning "Text (en): Hi".
std::vector<NdefRecord> DecodeNdefRecords(std::span<const std::uint8_t> bytes) {
  std::vector<NdefRecord> records;
  std::size_t at = 0;
  while (at < bytes.size()) {
    NdefRecord record;
    record.header = bytes[at];
    record.tnf = record.header & Ndef::TNF_MASK;
    const bool short_record = (record.header & Ndef::SR) != 0;
    const bool has_id = (record.header & Ndef::IL) != 0;
    // Flags and type length, then a payload length of one or four bytes, then an optional ID
    // length: 3 to 7 bytes. Testing the sum once covers the reads below.
    const std::size_t header_size = 2 + (short_record ? 1 : 4) + (has_id ? 1 : 0);
    if (at + header_size > bytes.size()) {
      record.cut_off = true;
      // Kept with its header and TNF, so the output shows that a record began here.
      records.push_back(std::move(record));
      return records;
    }
    const std::size_t type_length = bytes[at + 1];
    std::size_t p = at + 2;
    std::uint32_t payload_length = bytes[p++];
    if (!short_record) {
      // The four length bytes come high byte first: 00 00 01 2C is 300. The first was already
      // consumed above, so three are left.
      payload_length = payload_length << 24 | bytes[p] << 16 | bytes[p + 1] << 8 | bytes[p + 2];
      p += 3;
    }
    const std::size_t id_length = has_id ? bytes[p++] : 0;
    record.payload_length = payload_length;
    // Each end is held to the bytes at hand. If the type is cut, its end is the end of the data,
    // and the ID and payload come out empty.
    const std::size_t type_end = std::min(bytes.size(), p + type_length);
    record.type = Printable(bytes.subspan(p, type_end - p));
    const std::size_t id_end = std::min(bytes.size(), type_end + id_length);
    record.id.assign(bytes.begin() + static_cast<std::ptrdiff_t>(type_end),
                     bytes.begin() + static_cast<std::ptrdiff_t>(id_end));
    const std::size_t payload_end =
        std::min<std::size_t>(bytes.size(), id_end + std::size_t{payload_length});
    record.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(id_end),
                          bytes.begin() + static_cast<std::ptrdiff_t>(payload_end));
    // Compares the claimed lengths, not the limited ends, which by now never pass the data's end.
    record.cut_off = p + type_length > bytes.size() || type_end + id_length > bytes.size() ||
                     id_end + std::size_t{payload_length} > bytes.size();
    if (record.tnf == 1) {
      if (const char* name = WellKnownName(record.type)) record.type_name = name;
    }
    record.meaning = RecordMeaning(record);
    // Worked out before the move below, which leaves the record's contents unspecified.
    const bool last = (record.header & Ndef::ME) != 0 || record.cut_off;
    records.push_back(std::move(record));
    if (last) break;
    // At least a header further on, so the loop always advances.
    at = payload_end;
  }
  return records;
}

// Collects in trace order first and decodes afterwards, so a message read over many answers is put
// together from all of them. The entries must stay alive during the loop, as the collector keeps a
// pointer to the pending request.
std::vector<TagContent> CollectTags(std::span<const TraceEntry> entries) {
  TagCollector collector;
  for (std::size_t i = 0; i < entries.size(); ++i) collector.Feed(entries[i], i);
  std::vector<TagContent> tags = collector.Take();
  for (TagContent& tag : tags) {
    // The images are made in the order the answers came, so a later read of a byte wins.
    ReadNdef(tag);
    // Sorted for output only, after the decoding. The stable sort keeps repeated reads of one
    // address in the order they were answered.
    std::stable_sort(tag.memory.begin(), tag.memory.end(),
                     [](const MemoryChunk& a, const MemoryChunk& b) {
                       return std::tie(a.area, a.address) < std::tie(b.area, b.address);
                     });
  }
  return tags;
}

}  // namespace KorvelRadio
