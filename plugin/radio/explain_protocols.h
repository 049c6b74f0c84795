// What the protocol explainers share: a view of the frame and the answered request, a cursor
// over the payload, and a writer for the summary, the text and the fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "radio/explain.h"
#include "radio/radio_frame.h"

namespace KorvelRadio::Explain {

struct FrameView {
  const RadioFrame& frame;
  std::span<const std::uint8_t> payload;
  const RadioFrame* counterpart;  // the request a response answers
  std::span<const std::uint8_t> counterpart_payload;
  bool IsRequest() const { return frame.direction == Direction::READER_TO_TAG; }
};

// Takes bytes off the front of the payload; a frame that ends early yields nothing more.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::optional<std::uint8_t> Byte() {
    if (bytes_.empty()) return std::nullopt;
    const std::uint8_t byte = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return byte;
  }
  std::optional<std::span<const std::uint8_t>> Take(std::size_t count) {
    if (bytes_.size() < count) return std::nullopt;
    const auto taken = bytes_.first(count);
    bytes_ = bytes_.subspan(count);
    return taken;
  }
  std::span<const std::uint8_t> Rest() {
    const auto rest = bytes_;
    bytes_ = {};
    return rest;
  }
  bool Empty() const { return bytes_.empty(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

class Writer {
 public:
  explicit Writer(Explanation& out) : out_(out) {}
  void Summary(std::string_view summary) {
    out_.summary = summary;
    out_.text = summary;
  }
  // Appends a part of the explanation text, after ", " (or " " with `joined` false).
  void Text(std::string_view text, bool joined = true) {
    if (!out_.text.empty()) out_.text += joined ? ", " : " ";
    out_.text += text;
  }
  void Field(std::string_view name, std::string value) {
    out_.fields.push_back({std::string(name), std::move(value), false});
  }
  void Number(std::string_view name, std::uint64_t value) {
    out_.fields.push_back({std::string(name), std::to_string(value), true});
  }
  void Short() { Text("frame too short"); }

 private:
  Explanation& out_;
};

std::string Hex(std::uint8_t byte);

void Iso15693(const FrameView& view, Writer& out);
void Iso14443A(const FrameView& view, Writer& out, ExplainContext& context);
void Iso14443B(const FrameView& view, Writer& out, ExplainContext& context);
void FeliCa(const FrameView& view, Writer& out);

// ISO/IEC 14443-4 blocks, the same on A and B: whether a first byte is a block's PCB, and the
// block in words.
bool IsIsoDepBlock(std::uint8_t pcb);
bool IsIsoDepIBlock(std::uint8_t pcb);
// Where an I-block's INF starts: after the PCB, the CID and the NAD it announces.
std::size_t IsoDepInfOffset(std::uint8_t pcb);
void IsoDepBlock(std::span<const std::uint8_t> payload, Writer& out);
// The APDU an I-block carries (a request's command, an answer's status word), following chains
// in `context`; nothing for other blocks.
void IsoDepApdu(std::span<const std::uint8_t> payload, bool response, ExplainContext& context,
                Writer& out);

// NFC-DEP: whether bytes from CMD0 on are an NFC-DEP command, and the command in words;
// `length_byte` is the frame's LEN, which counts itself and the bytes from CMD0 on.
bool IsNfcDepBody(std::span<const std::uint8_t> body);
void NfcDepCommand(std::span<const std::uint8_t> body, std::size_t length_byte, Writer& out);

// Whether the frame answers an anticollision frame (SEL with NVB below 70).
bool Iso14443AAnswersAnticollision(const FrameView& view);

// Whether the frame must end in a CRC (so that a wrong one is BAD rather than absent).
bool Iso14443ACarriesCrc(const FrameView& view);

}  // namespace KorvelRadio::Explain
