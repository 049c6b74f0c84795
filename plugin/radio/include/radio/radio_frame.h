// The conversation on air as the chip's SPI traffic reveals it: frames between reader and tag,
// and the events around them (field, protocol, FIFO resets), each tied to the SPI operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KorvelRadio {

enum class Protocol : std::uint8_t { UNKNOWN, ISO15693, ISO14443A, ISO14443B, FELICA };

// What the chip plays. In card emulation and as an NFC target it is the tag.
enum class Role : std::uint8_t { UNKNOWN, READER, CARD_EMULATION, NFC_INITIATOR, NFC_TARGET };

enum class Direction : std::uint8_t { READER_TO_TAG, TAG_TO_READER };

enum class CrcStatus : std::uint8_t {
  NONE,        // the frame carries no CRC (or none that we could find)
  CHIP_ADDED,  // the chip appended it on transmission (not part of `data`)
  CHIP_OK,     // the chip checked and stripped it, and raised no CRC error
  CHIP_ERROR,  // the chip checked it and raised a CRC (or protocol) error
  OK,          // the last two bytes of `data` are a CRC, and we found it right
  BAD,         // the frame should end in a CRC, and its last two bytes are not the right one
};

enum class FrameError : std::uint8_t {
  NO_RESPONSE,         // nothing came back after a request
  COLLISION,           // several tags answered; `collision_position` holds register 0x0E
  PARITY,              // ISO14443A parity error
  FRAMING,             // byte framing or EOF error
  CRC,                 // the chip's CRC error, or our own check failed
  PROTOCOL,            // NFC / card-emulation protocol error
  FIFO_OVERFLOW,       // FIFO status bit 7
  FIFO_RESET,          // the FIFO was reset before the frame was complete
  NO_TX_COMMAND,       // bytes were written into the FIFO with no transmission command before them
  ABORTED,             // software initialization or field off during the frame
  BEYOND_TX_LENGTH,    // the FIFO was loaded with more bytes than the TX length sends
  FIELD_OFF,           // the reader's RF field was off (Chip Status Control bit 5 clear)
  OVER_READ,           // more bytes were clocked out of the FIFO than FIFO status said it held
  MISSING_CRC,         // the chip sent, without a CRC, a frame whose protocol step requires one
  SHORT_OF_TX_LENGTH,  // the chip ended the frame before the FIFO held all its TX length
};

// A frame cut by the capture's edges: only what the capture holds is shown.
enum class Partial : std::uint8_t { NONE, STARTS_BEFORE_CAPTURE, ENDS_AFTER_CAPTURE };

// One named value of an explanation; `number` values are written as numbers in JSON.
struct ExplainedField {
  std::string name;
  std::string value;
  bool number = false;
};

struct Explanation {
  std::string summary;  // "Inventory", "Inventory response", "REQA", ...
  std::string text;     // the explanation column of the text trace
  std::vector<ExplainedField> fields;
};

struct RadioFrame {
  std::uint64_t start_sample = 0;  // the SPI operation that made or revealed the frame
  std::uint64_t end_sample = 0;    // the end of the operation that completed it
  Direction direction = Direction::READER_TO_TAG;
  Protocol protocol = Protocol::UNKNOWN;
  std::uint8_t iso_control = 0;  // register 0x01 while the frame went over the air
  bool iso_control_known = false;
  std::vector<std::uint8_t> data;  // as on air, without a CRC the chip added or stripped
  bool crc_in_data = false;        // the last two bytes of `data` are its CRC (OK or BAD)
  std::uint32_t bits = 0;          // bits of `data` on air: 7 for REQA, 4 for an ACK
  CrcStatus crc = CrcStatus::NONE;
  std::vector<FrameError> errors;
  std::uint8_t collision_position = 0;  // register 0x0E, valid with FrameError::COLLISION
  bool collision_position_known = false;
  // The collision is in an ISO14443A anticollision answer, where register 0x0E counts the
  // reader's SEL and NVB bytes: the position names a bit of the UID part.
  bool collision_in_uid = false;
  Partial partial = Partial::NONE;
  std::uint32_t eof_count = 0;  // ISO15693 EOFs sent after it (direct command 0x14)
  // FIFO bytes that are not part of the frame: loaded beyond the TX length (never sent), or
  // clocked out past the count FIFO status gave (never received). A firmware mistake; `errors`
  // says which.
  std::vector<std::uint8_t> stray_fifo_bytes;
  std::string operation;  // listing label of the operation that completed it
  Explanation explanation;
};

enum class EventKind : std::uint8_t {
  SOFTWARE_INITIALIZATION,
  RF_FIELD_ON,
  RF_FIELD_OFF,
  PROTOCOL_CHANGED,
  FIFO_RESET_MID_FRAME,
  EOF_SENT,            // an ISO15693 EOF alone (direct command 0x14): "answer now" or "next slot"
  CHIP_ANTICOLLISION,  // card emulation with auto-SDD: the chip answered REQA to SELECT itself
  EXTERNAL_FIELD_CHANGED,  // NFC / card emulation: another device's field appeared or went
};

struct RadioEvent {
  std::uint64_t sample = 0;
  EventKind kind = EventKind::SOFTWARE_INITIALIZATION;
  Protocol protocol = Protocol::UNKNOWN;
  std::string text;       // "RF field on, full power", "ISO15693 26.48 kbps ..."
  std::string operation;  // listing label of the operation
  // EOF_SENT: the index in the trace of the frame it belongs to, or NO_FRAME.
  std::size_t frame_entry = NO_FRAME;
  static constexpr std::size_t NO_FRAME = static_cast<std::size_t>(-1);
};

// One line of a trace: a frame or an event, in capture order.
struct TraceEntry {
  enum class Kind : std::uint8_t { FRAME, EVENT } kind = Kind::FRAME;
  RadioFrame frame;
  RadioEvent event;
  // The ids of the firmware rules whose findings concern this frame ("fifo-read-past-count"),
  // in the order of the findings; filled by whoever runs the rules beside the tracer.
  std::vector<const char*> lint_rules;
};

// Names as the trace texts print them.
const char* ProtocolName(Protocol protocol);     // "ISO15693", ..., "unknown"
const char* DirectionName(Direction direction);  // "reader-to-tag" / "tag-to-reader"
const char* CrcStatusName(CrcStatus crc);        // "chip-added", ..., "none"
const char* FrameErrorName(FrameError error);    // "no response", "collision", ...
const char* EventKindName(EventKind kind);       // "RF field on", ...

}  // namespace KorvelRadio
