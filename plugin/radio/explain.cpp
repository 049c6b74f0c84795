// The explanation dispatcher: finds a CRC carried in the data, then hands the payload to the
// frame's protocol; and the hex and UID spellings every explainer uses.
#include "radio/explain.h"

#include <algorithm>

#include "explain_protocols.h"
#include "radio/chip_state.h"
#include "radio/crc.h"

namespace KorvelRadio {
namespace {

constexpr std::size_t CRC_SIZE = 2;
constexpr unsigned ANTICOLLISION_HEADER_BYTES = 2;  // SEL and NVB
// Requests no tag answers.
constexpr std::uint8_t HLTA[] = {0x50, 0x00};
constexpr std::uint8_t ISO15693_STAY_QUIET = 0x02;
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// Frames of these protocols end in a CRC always. FeliCa's is reported to be stripped from the
// FIFO even with the chip's check off, so a FeliCa frame without one is not called bad; its
// length byte counts itself and the data but not the CRC, so two bytes more than it counts are
// the CRC.
bool MustCarryCrc(const Explain::FrameView& view) {
  if (view.frame.partial != Partial::NONE || view.payload.empty()) return false;
  switch (view.frame.protocol) {
    case Protocol::ISO15693:
    case Protocol::ISO14443B:
      return true;
    case Protocol::ISO14443A:
      return Explain::Iso14443ACarriesCrc(view);
    case Protocol::FELICA:
      return view.payload.size() == view.payload[0] + CRC_SIZE;
    case Protocol::UNKNOWN:
      break;
  }
  return false;
}

// The chip sends what it plays the reader for, unless register 0x01 made it the tag.
bool SentByChip(const RadioFrame& frame) {
  bool chip_is_tag = false;
  if (frame.iso_control_known) {
    const Role role = DecodeIsoControl(frame.iso_control).role;
    chip_is_tag = role == Role::CARD_EMULATION || role == Role::NFC_TARGET;
  }
  return (frame.direction == Direction::READER_TO_TAG) != chip_is_tag;
}

void AddError(RadioFrame& frame, FrameError error) {
  if (std::find(frame.errors.begin(), frame.errors.end(), error) == frame.errors.end()) {
    frame.errors.push_back(error);
  }
}

}  // namespace

std::span<const std::uint8_t> Payload(const RadioFrame& frame) {
  std::span<const std::uint8_t> bytes(frame.data);
  if (frame.crc_in_data && bytes.size() >= CRC_SIZE) bytes = bytes.first(bytes.size() - CRC_SIZE);
  return bytes;
}

bool ExpectsAnswer(const RadioFrame& frame) {
  const auto p = Payload(frame);
  switch (frame.protocol) {
    case Protocol::ISO14443A:
      return !(p.size() == 2 && p[0] == HLTA[0] && p[1] == HLTA[1]);
    case Protocol::ISO15693:
      return !(p.size() >= 2 && p[1] == ISO15693_STAY_QUIET);
    case Protocol::ISO14443B:
    case Protocol::FELICA:
    case Protocol::UNKNOWN:
      break;
  }
  return true;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (const std::uint8_t byte : bytes) {
    if (!text.empty()) text += ' ';
    text += HEX_DIGITS[byte >> 4];
    text += HEX_DIGITS[byte & 0x0F];
  }
  return text;
}

std::string UidInOrder(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    if (!text.empty()) text += ':';
    text += HEX_DIGITS[byte >> 4];
    text += HEX_DIGITS[byte & 0x0F];
  }
  return text;
}

std::string UidMsbFirst(std::span<const std::uint8_t> lsb_first) {
  std::string text;
  for (std::size_t i = lsb_first.size(); i-- > 0;) {
    if (!text.empty()) text += ':';
    text += HEX_DIGITS[lsb_first[i] >> 4];
    text += HEX_DIGITS[lsb_first[i] & 0x0F];
  }
  return text;
}

unsigned UidBitOfCollision(std::uint8_t position) {
  const unsigned bytes = position >> 4;
  return bytes >= ANTICOLLISION_HEADER_BYTES
             ? (bytes - ANTICOLLISION_HEADER_BYTES) * 8 + (position & 0x0F)
             : 0;
}

namespace Explain {
std::string Hex(std::uint8_t byte) { return {HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 0x0F]}; }
}  // namespace Explain

void ExplainFrame(RadioFrame& frame, const RadioFrame* counterpart, bool crc_may_be_in_data) {
  ExplainContext context;
  ExplainFrame(frame, counterpart, crc_may_be_in_data, context);
}

void ExplainFrame(RadioFrame& frame, const RadioFrame* counterpart, bool crc_may_be_in_data,
                  ExplainContext& context) {
  frame.explanation = Explanation{};
  frame.crc_in_data = false;
  const std::span<const std::uint8_t> counterpart_payload =
      counterpart != nullptr ? Payload(*counterpart) : std::span<const std::uint8_t>{};
  if (crc_may_be_in_data) {
    frame.crc = CrcStatus::NONE;
    if (frame.bits == frame.data.size() * 8 &&
        EndsInValidCrc(ProtocolCrc(frame.protocol), frame.data)) {
      frame.crc = CrcStatus::OK;
      frame.crc_in_data = true;
    } else {
      // A frame the chip sent with the command without CRC holds no CRC unless the firmware put
      // one in; a received one with the chip's check off holds the sender's.
      const Explain::FrameView whole{frame, frame.data, counterpart, counterpart_payload};
      const bool sent =
          SentByChip(frame) && std::find(frame.errors.begin(), frame.errors.end(),
                                         FrameError::NO_TX_COMMAND) == frame.errors.end();
      if (MustCarryCrc(whole) && sent) {
        AddError(frame, FrameError::MISSING_CRC);
      } else if (MustCarryCrc(whole) && !SentByChip(frame) && frame.data.size() > CRC_SIZE) {
        frame.crc = CrcStatus::BAD;
        frame.crc_in_data = true;
      }
    }
  }

  // A frame the standard sends without a CRC (a short frame, an anticollision frame and its
  // answer) gave the chip's check nothing to check, whatever ISO Control said.
  bool nothing_to_check = false;
  if (frame.crc == CrcStatus::CHIP_OK && frame.protocol == Protocol::ISO14443A) {
    const Explain::FrameView whole{frame, frame.data, counterpart, counterpart_payload};
    if (!Explain::Iso14443ACarriesCrc(whole)) {
      frame.crc = CrcStatus::NONE;
      nothing_to_check = true;
    }
  }

  Explanation& explanation = frame.explanation;
  Explain::Writer out(explanation);
  const Explain::FrameView view{frame, Payload(frame), counterpart, counterpart_payload};
  if (frame.errors.size() == 1 && frame.errors.front() == FrameError::NO_RESPONSE) {
    out.Summary("No response");
    return;
  }
  if (frame.partial == Partial::STARTS_BEFORE_CAPTURE) {
    // Without its start a frame cannot be read field by field.
    out.Summary("Partial frame");
    out.Text("starts before the capture, not explained");
    return;
  }
  switch (frame.protocol) {
    case Protocol::ISO15693:
      Explain::Iso15693(view, out);
      break;
    case Protocol::ISO14443A:
      frame.collision_in_uid = frame.collision_position_known &&
                               (frame.collision_position >> 4) >= ANTICOLLISION_HEADER_BYTES &&
                               Explain::Iso14443AAnswersAnticollision(view);
      Explain::Iso14443A(view, out, context);
      break;
    case Protocol::ISO14443B:
      Explain::Iso14443B(view, out, context);
      break;
    case Protocol::FELICA:
      Explain::FeliCa(view, out);
      break;
    case Protocol::UNKNOWN:
      out.Summary("not explained");
      if (frame.iso_control_known) {
        out.Text("ISO Control " + Explain::Hex(frame.iso_control) + " names no protocol");
      } else {
        out.Text("ISO Control not seen");
      }
      break;
  }
  if (frame.partial == Partial::ENDS_AFTER_CAPTURE) out.Text("ends after the capture");
  if (std::find(frame.errors.begin(), frame.errors.end(), FrameError::FIELD_OFF) !=
      frame.errors.end()) {
    out.Text(frame.direction == Direction::READER_TO_TAG
                 ? "sent with the RF field off, no tag heard it"
                 : "read with the RF field off, no tag could have sent it");
  }
  if (nothing_to_check) out.Text("carries no CRC, so the chip's CRC check had none to check");
  const auto has_error = [&](FrameError error) {
    return std::find(frame.errors.begin(), frame.errors.end(), error) != frame.errors.end();
  };
  if (!frame.stray_fifo_bytes.empty() && has_error(FrameError::BEYOND_TX_LENGTH)) {
    out.Text("the FIFO also held " + HexBytes(frame.stray_fifo_bytes) +
             " beyond the TX length, not sent");
    out.Field("unsent_fifo_bytes", HexBytes(frame.stray_fifo_bytes));
  } else if (!frame.stray_fifo_bytes.empty() && has_error(FrameError::OVER_READ)) {
    out.Text(std::to_string(frame.stray_fifo_bytes.size()) + " more bytes read past the FIFO " +
             "count (" + HexBytes(frame.stray_fifo_bytes) + "), not received");
    out.Field("over_read_bytes", HexBytes(frame.stray_fifo_bytes));
  }
}

}  // namespace KorvelRadio
