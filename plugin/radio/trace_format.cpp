// The text and JSON Lines traces. Times are the listing's own texts (listing_time/): seconds from
// the trigger with ten decimals, and the distance to the previous row in the largest unit below it.
#include "radio/trace_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "listing_time/listing_time.h"
#include "radio/explain.h"

namespace KorvelRadio {
namespace {

// Text columns: widths of the time, elapsed, direction, protocol, data and CRC columns.
constexpr std::size_t TIME_WIDTH = 14;
constexpr std::size_t ELAPSED_WIDTH = 12;
constexpr std::size_t DIRECTION_WIDTH = 3;
constexpr std::size_t PROTOCOL_WIDTH = 9;
// Sixteen bytes are 32 hex digits and 15 blanks between them, 47 characters. Longer data is not
// cut.
constexpr std::size_t DATA_WIDTH = 47;  // sixteen bytes
constexpr std::size_t CRC_WIDTH = 10;
constexpr std::string_view GAP = "  ";

// The number behind the JSON "time" member. The text trace takes its times from FormatTraceTime
// instead.
double Seconds(std::uint64_t sample, const TraceTimebase& timebase) {
  return KorvelListingTime::Seconds(sample, timebase.trigger_sample, timebase.sample_rate);
}

// The width is a minimum: longer text is written whole and pushes the rest of its row to the
// right, with GAP still keeping the columns apart. The comparison has to come before the
// subtraction, because an unsigned difference would wrap to a huge blank count.
void PadRight(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  if (text.size() < width) out.append(width - text.size(), ' ');
}

void PadLeft(std::string& out, std::string_view text, std::size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
}

// nullptr stands for a whole frame; AppendJsonLine turns it into a JSON null.
const char* PartialName(Partial partial) {
  switch (partial) {
    case Partial::STARTS_BEFORE_CAPTURE:
      return "starts-before-capture";
    case Partial::ENDS_AFTER_CAPTURE:
      return "ends-after-capture";
    case Partial::NONE:
      break;
  }
  return nullptr;
}

// The position is worth printing only when it was read from the chip's registers, as the known
// flag tells; otherwise the plain error name has to do.
std::string ErrorText(const RadioFrame& frame, FrameError error) {
  if (error == FrameError::COLLISION && frame.collision_position_known) {
    return CollisionText(frame);
  }
  return FrameErrorName(error);
}

// The bit count shows up only when the frame does not end on a byte boundary. One byte 0x26 with 7
// bits gives "26 (7 bits)", while 8 bits give just "26". With no bytes but a bit count, the
// parenthesis stands alone without a leading blank.
std::string DataText(const RadioFrame& frame) {
  std::string text = HexBytes(frame.data);
  if (frame.bits != frame.data.size() * 8) {
    if (!text.empty()) text += ' ';
    text += "(" + std::to_string(frame.bits) + " bits)";
  }
  return text;
}

}  // namespace

std::string EventText(const RadioEvent& event) {
  std::string text = EventKindName(event.kind);
  if (!event.text.empty()) {
    text += ": ";
    text += event.text;
  }
  return text;
}

// The switches in these name functions have no default label, so a compiler can warn when a new
// enumerator has no case. Values without a name fall through to the last return. The names go into
// the JSON and the pcapng comments as well, so a new spelling changes those outputs too.
const char* ProtocolName(Protocol protocol) {
  switch (protocol) {
    case Protocol::ISO15693:
      return "ISO15693";
    case Protocol::ISO14443A:
      return "ISO14443A";
    case Protocol::ISO14443B:
      return "ISO14443B";
    case Protocol::FELICA:
      return "FeliCa";
    case Protocol::UNKNOWN:
      break;
  }
  return "unknown";
}

const char* DirectionName(Direction direction) {
  return direction == Direction::READER_TO_TAG ? "reader-to-tag" : "tag-to-reader";
}

// "chip-added" and "chip-error" have ten characters, exactly CRC_WIDTH; a longer name needs a
// wider column.
const char* CrcStatusName(CrcStatus crc) {
  switch (crc) {
    case CrcStatus::CHIP_ADDED:
      return "chip-added";
    case CrcStatus::CHIP_OK:
      return "chip-ok";
    case CrcStatus::CHIP_ERROR:
      return "chip-error";
    case CrcStatus::OK:
      return "ok";
    case CrcStatus::BAD:
      return "bad";
    case CrcStatus::NONE:
      break;
  }
  return "none";
}

const char* FrameErrorName(FrameError error) {
  switch (error) {
    case FrameError::NO_RESPONSE:
      return "no response";
    case FrameError::COLLISION:
      return "collision";
    case FrameError::PARITY:
      return "parity error";
    case FrameError::FRAMING:
      return "framing error";
    case FrameError::CRC:
      return "CRC error";
    case FrameError::PROTOCOL:
      return "protocol error";
    case FrameError::FIFO_OVERFLOW:
      return "FIFO overflow";
    case FrameError::FIFO_RESET:
      return "FIFO reset mid-frame";
    case FrameError::NO_TX_COMMAND:
      return "FIFO written without a transmit command";
    case FrameError::ABORTED:
      return "aborted";
    case FrameError::BEYOND_TX_LENGTH:
      return "FIFO bytes beyond the TX length";
    case FrameError::FIELD_OFF:
      return "RF field off";
    case FrameError::OVER_READ:
      return "read past the FIFO count";
    case FrameError::MISSING_CRC:
      return "sent without the CRC the standard requires";
    case FrameError::SHORT_OF_TX_LENGTH:
      return "FIFO loaded short of the TX length";
  }
  return "error";
}

const char* EventKindName(EventKind kind) {
  switch (kind) {
    case EventKind::SOFTWARE_INITIALIZATION:
      return "Software initialization";
    case EventKind::RF_FIELD_ON:
      return "RF field on";
    case EventKind::RF_FIELD_OFF:
      return "RF field off";
    case EventKind::PROTOCOL_CHANGED:
      return "Protocol changed";
    case EventKind::FIFO_RESET_MID_FRAME:
      return "FIFO reset mid-frame";
    case EventKind::EOF_SENT:
      return "EOF sent";
    case EventKind::CHIP_ANTICOLLISION:
      return "Anticollision by the chip";
    case EventKind::EXTERNAL_FIELD_CHANGED:
      return "External RF field changed";
  }
  return "Event";
}

// The high nibble counts bytes and the low nibble bits: 0x53 gives "collision at byte 5 bit 3".
std::string CollisionText(std::uint8_t position) {
  return "collision at byte " + std::to_string(position >> 4) + " bit " +
         std::to_string(position & 0x0F);
}

std::string CollisionText(const RadioFrame& frame) {
  if (!frame.collision_in_uid) return CollisionText(frame.collision_position);
  // The UID position is one running bit number, split here into byte and bit: bit 11 is UID byte 1
  // bit 3.
  const unsigned bit = UidBitOfCollision(frame.collision_position);
  return "collision at UID byte " + std::to_string(bit / 8) + " bit " + std::to_string(bit % 8);
}

std::string FormatTraceTime(std::uint64_t sample, const TraceTimebase& timebase) {
  char text[KorvelListingTime::TIME_TEXT_SIZE];
  const int length = KorvelListingTime::WriteTime(sample, timebase.trigger_sample,
                                                  timebase.sample_rate, text, sizeof text);
  // A negative length becomes 0 and so an empty text; cast directly, it would turn into an
  // enormous size.
  return std::string(text, static_cast<std::size_t>(std::max(length, 0)));
}

// to_sample may lie before from_sample: the first row of a trace that starts ahead of the trigger
// is measured from the trigger.
std::string FormatTraceElapsed(std::uint64_t from_sample, std::uint64_t to_sample,
                               std::uint32_t sample_rate) {
  char text[KorvelListingTime::TIME_TEXT_SIZE];
  const int length =
      KorvelListingTime::WriteElapsed(from_sample, to_sample, sample_rate, text, sizeof text);
  return std::string(text, static_cast<std::size_t>(std::max(length, 0)));
}

// The padding side and the order of the columns must match AppendTextLine: the two times are
// right-aligned, the others left-aligned. The explanation comes last because it has no fixed
// width.
void AppendTextHeader(std::string& out) {
  PadLeft(out, "Time [s]", TIME_WIDTH);
  out += GAP;
  PadLeft(out, "Since frame", ELAPSED_WIDTH);
  out += GAP;
  PadRight(out, "Dir", DIRECTION_WIDTH);
  out += GAP;
  PadRight(out, "Protocol", PROTOCOL_WIDTH);
  out += GAP;
  PadRight(out, "Data", DATA_WIDTH);
  out += GAP;
  PadRight(out, "CRC", CRC_WIDTH);
  out += GAP;
  out += "Explanation\n";
}

// Starts with a blank so that it can be appended straight to a text, and is empty when no rule
// matched. Rules A and B give " [lint: A, B]". The pcapng packet comments use it too.
std::string LintMarker(const TraceEntry& entry) {
  if (entry.lint_rules.empty()) return "";
  std::string marker = " [lint: ";
  for (std::size_t k = 0; k < entry.lint_rules.size(); ++k) {
    if (k > 0) marker += ", ";
    marker += entry.lint_rules[k];
  }
  return marker + "]";
}

// previous_frame_sample belongs to the caller and carries over from row to row. Only frames move
// it, so an event shows its distance from the last frame and does not shorten the distance shown
// at the next one. With frames at samples 100 and 300 and an event at 200, the event shows 100
// samples and the second frame 200.
void AppendTextLine(const TraceEntry& entry, const TraceTimebase& timebase,
                    std::uint64_t& previous_frame_sample, std::string& out) {
  const bool is_frame = entry.kind == TraceEntry::Kind::FRAME;
  const std::uint64_t sample = is_frame ? entry.frame.start_sample : entry.event.sample;
  PadLeft(out, FormatTraceTime(sample, timebase), TIME_WIDTH);
  out += GAP;
  PadLeft(out, FormatTraceElapsed(previous_frame_sample, sample, timebase.sample_rate),
          ELAPSED_WIDTH);
  out += GAP;
  if (!is_frame) {
    PadRight(out, "---", DIRECTION_WIDTH);
    out += GAP;
    PadRight(out, ProtocolName(entry.event.protocol), PROTOCOL_WIDTH);
    out += GAP;
    // Blank data and CRC columns keep the event's text under the "Explanation" heading.
    PadRight(out, "", DATA_WIDTH);
    out += GAP;
    PadRight(out, "", CRC_WIDTH);
    out += GAP;
    out += EventText(entry.event);
    out += '\n';
    return;
  }
  const RadioFrame& frame = entry.frame;
  // This has to follow the elapsed column above; set earlier, every frame would show a distance of
  // zero.
  previous_frame_sample = sample;
  PadRight(out, frame.direction == Direction::READER_TO_TAG ? "RDR" : "TAG", DIRECTION_WIDTH);
  out += GAP;
  PadRight(out, ProtocolName(frame.protocol), PROTOCOL_WIDTH);
  out += GAP;
  PadRight(out, DataText(frame), DATA_WIDTH);
  out += GAP;
  PadRight(out, CrcStatusName(frame.crc), CRC_WIDTH);
  out += GAP;
  out += frame.explanation.text;
  // Collected first, so that the brackets appear only when an error is left after the skipping
  // below.
  std::string errors;
  for (const FrameError error : frame.errors) {
    if (error == FrameError::NO_RESPONSE && frame.data.empty()) continue;  // said by the summary
    if (!errors.empty()) errors += ", ";
    errors += ErrorText(frame, error);
  }
  if (!errors.empty()) out += " [" + errors + "]";
  out += LintMarker(entry);
  out += '\n';
}

std::string FormatTextTrace(std::span<const TraceEntry> entries, const TraceTimebase& timebase) {
  std::string out;
  AppendTextHeader(out);
  // There is no frame before the first row, so distances count from the trigger until the first
  // frame is written.
  std::uint64_t previous = timebase.trigger_sample;
  for (const TraceEntry& entry : entries) {
    AppendTextLine(entry, timebase, previous, out);
  }
  return out;
}

namespace {

void AppendJsonNumber(std::uint64_t number, std::string& out) {
  // A 64-bit number has at most 20 digits, so to_chars cannot run out of room and its error code
  // needs no check. It writes no terminating zero; the returned pointer marks the end.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

// A JSON string as nlohmann's dump writes it. Plain text (printable ASCII without quotes or
// backslashes: every text of our own tables) stands as it is; any other goes through nlohmann,
// which escapes it and replaces bytes that are not UTF-8.
void AppendJsonString(std::string_view text, std::string& out) {
  // Bytes from 0x80 up fail this test whether char is signed (they are negative) or unsigned (they
  // exceed 0x7E). An empty text counts as plain and becomes a pair of quotes.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
  });
  if (!plain) {
    // dump writes the quotes itself, hence the return before the plain path. With the default
    // strict handler it would throw on bytes that are not UTF-8.
    out += nlohmann::json(std::string(text))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

// One JSON object on a line, written as nlohmann's dump(-1) writes it (no blanks, members in the
// order given) without building the document first: a trace holds hundreds of thousands of
// lines.
class JsonLineWriter {
 public:
  // The braces follow the writer's lifetime: the constructor opens the object and the destructor
  // closes it and ends the line, also on an early return. The string must outlive the writer, and
  // nothing else may be appended to it as a new line until the writer is gone.
  explicit JsonLineWriter(std::string& out) : out(out) { out += '{'; }
  ~JsonLineWriter() { out += "}\n"; }
  // A copy would append a second closing brace when destroyed.
  JsonLineWriter(const JsonLineWriter&) = delete;
  JsonLineWriter& operator=(const JsonLineWriter&) = delete;

  // Writes the comma between members, so exactly one value must follow each call, either through
  // this class or straight into the string.
  void Key(std::string_view key) {
    if (!first) out += ',';
    first = false;
    AppendString(key);
    out += ':';
  }
  void Member(std::string_view key, std::string_view text) {
    Key(key);
    AppendString(text);
  }
  // Without this exact match a literal would convert equally well to string_view and to
  // std::string, and the call would be ambiguous. The text must not be null.
  void Member(std::string_view key, const char* text) { Member(key, std::string_view(text)); }
  void Member(std::string_view key, const std::string& text) {
    Member(key, std::string_view(text));
  }
  // Narrower integers convert equally well to this overload and to the double one, so callers
  // write std::uint64_t{...} to pick it.
  void Member(std::string_view key, std::uint64_t number) {
    Key(key);
    AppendNumber(number);
  }
  void Member(std::string_view key, double number) {
    Key(key);
    // JSON has no infinity or NaN; nlohmann writes null for them as well.
    if (!std::isfinite(number)) {
      out += "null";
      return;
    }
    char digits[64];
    // nlohmann's own routine, for the same digits as dump gives: 1 second stays "1.0". It lives in
    // the library's detail namespace, outside its public interface, so a library update may move
    // it.
    out.append(digits, nlohmann::detail::to_chars(digits, digits + sizeof digits, number));
  }
  void Null(std::string_view key) {
    Key(key);
    out += "null";
  }
  // The text goes in unescaped, so it must already be a complete JSON value.
  void Raw(std::string_view key, std::string_view json) {
    Key(key);
    out += json;
  }

  // These two write a bare value without a comma, for arrays and nested objects whose commas the
  // caller places itself.
  void AppendNumber(std::uint64_t number) { AppendJsonNumber(number, out); }
  void AppendString(std::string_view text) { AppendJsonString(text, out); }

 private:
  std::string& out;
  bool first = true;
};

}  // namespace

// Members come out in the order of the calls. Events fill the members they share with frames with
// empty values or null, so that a consumer can read those keys from either kind of line.
void AppendJsonLine(const TraceEntry& entry, const TraceTimebase& timebase, std::string& out) {
  JsonLineWriter line(out);
  const bool is_frame = entry.kind == TraceEntry::Kind::FRAME;
  const std::uint64_t sample = is_frame ? entry.frame.start_sample : entry.event.sample;
  line.Member("time", Seconds(sample, timebase));
  line.Member("sample", sample);
  line.Member("kind", is_frame ? "frame" : "event");
  if (!is_frame) {
    const RadioEvent& event = entry.event;
    line.Member("event", EventKindName(event.kind));
    line.Null("direction");
    line.Member("protocol", ProtocolName(event.protocol));
    line.Member("data", "");
    line.Member("bits", std::uint64_t{0});
    line.Member("crc", CrcStatusName(CrcStatus::NONE));
    line.Member("summary", EventKindName(event.kind));
    line.Member("text", EventText(event));
    line.Key("fields");
    out += '{';
    // Links the event to a frame's entry, as {"frame":7}; without one, "fields" stays an empty
    // object.
    if (event.frame_entry != RadioEvent::NO_FRAME) {
      line.AppendString("frame");
      out += ':';
      line.AppendNumber(event.frame_entry);
    }
    out += '}';
    line.Raw("errors", "[]");
    line.Member("operation", event.operation);
    return;
  }
  const RadioFrame& frame = entry.frame;
  // Where the operation that completed the frame ends: with `sample`, the SPI traffic that made
  // it.
  line.Member("end_sample", std::uint64_t{frame.end_sample});
  line.Member("direction", DirectionName(frame.direction));
  line.Member("protocol", ProtocolName(frame.protocol));
  line.Member("data", HexBytes(frame.data));
  line.Member("bits", std::uint64_t{frame.bits});
  line.Member("crc", CrcStatusName(frame.crc));
  line.Member("summary", frame.explanation.summary);
  line.Member("text", frame.explanation.text);
  // A field named twice keeps its first place and takes its last value, as a JSON object
  // assigned member by member does.
  std::vector<std::pair<std::string_view, std::string>> fields;
  for (const ExplainedField& field : frame.explanation.fields) {
    std::string value;
    if (field.number) {
      // Parsing and rewriting gives a valid JSON number: "007" becomes 7, since JSON allows no
      // leading zeros. stoull throws if the text holds no number or one beyond 64 bits.
      AppendJsonNumber(std::stoull(field.value), value);
    } else {
      AppendJsonString(field.value, value);
    }
    // Fields A=1, B=2, A=3 come out as {"A":3,"B":2}.
    const auto same = std::find_if(fields.begin(), fields.end(),
                                   [&](const auto& kept) { return kept.first == field.name; });
    if (same != fields.end()) {
      same->second = std::move(value);
    } else {
      fields.emplace_back(field.name, std::move(value));
    }
  }
  line.Key("fields");
  out += '{';
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k > 0) out += ',';
    line.AppendString(fields[k].first);
    out += ':';
    out += fields[k].second;
  }
  out += '}';
  line.Key("errors");
  out += '[';
  // Every error is listed here, also the "no response" that the text row leaves out. A collision
  // has only its name, because its position is a member of its own.
  for (std::size_t k = 0; k < frame.errors.size(); ++k) {
    if (k > 0) out += ',';
    line.AppendString(FrameErrorName(frame.errors[k]));
  }
  out += ']';
  if (frame.collision_position_known) {
    // The packed byte as a decimal number: byte 5 bit 3 is 0x53, written as 83.
    line.Member("collision_position", std::uint64_t{frame.collision_position});
  }
  const char* partial = PartialName(frame.partial);
  if (partial != nullptr) {
    line.Member("partial", partial);
  } else {
    line.Null("partial");
  }
  // This member, the collision position and the lint list are left out when there is nothing to
  // tell, while "partial" is written as null.
  if (frame.eof_count != 0) line.Member("eof_sent", std::uint64_t{frame.eof_count});
  line.Member("operation", frame.operation);
  if (!entry.lint_rules.empty()) {
    line.Key("lint");
    out += '[';
    for (std::size_t k = 0; k < entry.lint_rules.size(); ++k) {
      if (k > 0) out += ',';
      line.AppendString(entry.lint_rules[k]);
    }
    out += ']';
  }
}

// Each line ends itself and there is no header, so no entries give an empty string.
std::string FormatJsonLines(std::span<const TraceEntry> entries, const TraceTimebase& timebase) {
  std::string out;
  for (const TraceEntry& entry : entries) {
    AppendJsonLine(entry, timebase, out);
  }
  return out;
}

}  // namespace KorvelRadio
