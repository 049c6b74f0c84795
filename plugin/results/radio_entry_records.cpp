// The "radio-entry" records: the radio trace's frames and events as named, typed fields, for a
// host that reads the trace without parsing one of its texts.
#include "results/radio_entry_records.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "radio/explain.h"
#include "radio/radio_frame.h"
#include "radio/trace_format.h"
#include "results/radio_trace.h"

namespace {

using Type = RecordValueType;

// clang-format off
const RecordFieldSchema RADIO_ENTRY_FIELDS[] = {
    // name                 type               description
    {"kind",               Type::TEXT,         "\"frame\" or \"event\""},
    {"sample",             Type::INTEGER,      "where the SPI operation that made it begins"},
    {"end_sample",         Type::INTEGER,      "a frame: where its last operation ends"},
    {"event",              Type::TEXT,         "an event: what happened (\"RF field on\")"},
    {"direction",          Type::TEXT,         "a frame: \"reader-to-tag\" or \"tag-to-reader\""},
    {"protocol",           Type::TEXT,         "\"ISO15693\", \"ISO14443A\", ..., \"unknown\""},
    {"data",               Type::TEXT,         "a frame's bytes on air, in hex"},
    {"bits",               Type::INTEGER,      "a frame's bits on air"},
    {"crc",                Type::TEXT,         "\"chip-added\", \"chip-ok\", ..., \"none\""},
    {"summary",            Type::TEXT,         "what it is, in a few words"},
    {"text",               Type::TEXT,         "its explanation, as the text trace shows it"},
    {"errors",             Type::TEXT_LIST,    "a frame's errors (\"collision\", ...)"},
    {"collision_position", Type::INTEGER,      "a frame with a collision: register 0x0E"},
    {"partial",            Type::TEXT,         "a frame cut by the capture's edges: which edge"},
    {"eof_sent",           Type::INTEGER,      "a frame: the ISO15693 EOFs sent after it"},
    {"operation",          Type::TEXT,         "the listing label of the operation behind it"},
    {"lint",               Type::TEXT_LIST,    "a frame: the firmware rules its findings name"},
    {"fields",             Type::TEXT_LIST,    "explained fields, \"name=value\"", true},
};
// clang-format on

const char* PartialName(KorvelRadio::Partial partial) {
  // The null returned for NONE is what FillFrame tests to leave "partial" out, so a new case that
  // marks a cut frame needs its own non-null word here.
  switch (partial) {
    case KorvelRadio::Partial::STARTS_BEFORE_CAPTURE:
      return "starts-before-capture";
    case KorvelRadio::Partial::ENDS_AFTER_CAPTURE:
      return "ends-after-capture";
    case KorvelRadio::Partial::NONE:
      break;
  }
  return nullptr;
}

// Each named field once, at its first place with its last value, as the JSON Lines' object.
std::vector<std::string> FieldTexts(const KorvelRadio::Explanation& explanation) {
  // Views into the explanation's own strings, which outlive this call; nothing is copied until the
  // texts are built at the end.
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  for (const KorvelRadio::ExplainedField& field : explanation.fields) {
    // A linear search keeps the fields in order of first appearance, which a sorted map would
    // lose.
    const auto same = std::find_if(fields.begin(), fields.end(),
                                   [&](const auto& kept) { return kept.first == field.name; });
    // A repeated name overwrites the value in place: a=1, b=2, a=3 gives "a=3", "b=2".
    if (same != fields.end()) {
      same->second = field.value;
    } else {
      fields.emplace_back(field.name, field.value);
    }
  }
  std::vector<std::string> texts;
  // The + binds before the +=, so the temporary "name=" is built first and the value is then
  // appended to it.
  for (const auto& [name, value] : fields) texts.push_back(std::string(name) + "=" += value);
  return texts;
}

// Adds an event's fields to a record whose kind the caller has set. An event is a single moment,
// so both of the record's samples are the same.
void FillEvent(const KorvelRadio::RadioEvent& event, bool with_details, Record& record) {
  record.first_sample = event.sample;
  record.last_sample = event.sample;
  // Data, bits, crc and errors are given with empty values, so a reader finds them on events as on
  // frames. The end sample, direction, collision position, partial, EOF count and lint are left
  // out altogether.
  record.Add("kind", std::string("event"))
      .Add("sample", U64{event.sample})
      .Add("event", std::string(KorvelRadio::EventKindName(event.kind)))
      .Add("protocol", std::string(KorvelRadio::ProtocolName(event.protocol)))
      .Add("data", std::string())
      .Add("bits", U64{0})
      .Add("crc", std::string(KorvelRadio::CrcStatusName(KorvelRadio::CrcStatus::NONE)))
      .Add("summary", std::string(KorvelRadio::EventKindName(event.kind)))
      .Add("text", KorvelRadio::EventText(event))
      .Add("errors", std::vector<std::string>())
      .Add("operation", event.operation);
  if (!with_details) return;
  // An EOF's field is the trace entry of the frame it belongs to.
  std::vector<std::string> fields;
  // NO_FRAME marks an event tied to no frame. Otherwise an entry number of 12 becomes "frame=12".
  if (event.frame_entry != KorvelRadio::RadioEvent::NO_FRAME) {
    fields.push_back("frame=" + std::to_string(event.frame_entry));
  }
  // With details asked for, the list is added even when it is empty; without them the field is
  // absent.
  record.Add("fields", std::move(fields));
}

// Adds a frame's fields to a record whose kind the caller has set. Unlike an event, the record
// spans from the frame's start sample to its end sample.
void FillFrame(const KorvelRadio::RadioFrame& frame, bool with_details, Record& record) {
  record.first_sample = frame.start_sample;
  record.last_sample = frame.end_sample;
  std::vector<std::string> errors;
  for (const KorvelRadio::FrameError error : frame.errors) {
    errors.emplace_back(KorvelRadio::FrameErrorName(error));
  }
  record.Add("kind", std::string("frame"))
      .Add("sample", U64{frame.start_sample})
      .Add("end_sample", U64{frame.end_sample})
      .Add("direction", std::string(KorvelRadio::DirectionName(frame.direction)))
      .Add("protocol", std::string(KorvelRadio::ProtocolName(frame.protocol)))
      .Add("data", KorvelRadio::HexBytes(frame.data))
      .Add("bits", U64{frame.bits})
      .Add("crc", std::string(KorvelRadio::CrcStatusName(frame.crc)))
      .Add("summary", frame.explanation.summary)
      .Add("text", frame.explanation.text)
      .Add("errors", std::move(errors));
  // The position counts only when the flag says it is known, so it is left out rather than
  // published as a misleading number.
  if (frame.collision_position_known) {
    record.Add("collision_position", U64{frame.collision_position});
  }
  if (const char* partial = PartialName(frame.partial)) record.Add("partial", std::string(partial));
  // No EOF count in the record means zero.
  if (frame.eof_count != 0) record.Add("eof_sent", U64{frame.eof_count});
  record.Add("operation", frame.operation);
  if (with_details) record.Add("fields", FieldTexts(frame.explanation));
}

}  // namespace

// Builds the declaration from the field table above. A field added in FillFrame, FillEvent or the
// visiting loop needs its row there too, under the same name.
RecordKind RadioEntryRecordKind() {
  RecordKind kind;
  kind.name = RADIO_ENTRY_RECORD;
  kind.description =
      "The radio trace: the frames on air between reader and tag and the events around them, "
      "in trace order";
  kind.timing = RecordKind::Timing::EVENTS;
  kind.fields.assign(std::begin(RADIO_ENTRY_FIELDS), std::end(RADIO_ENTRY_FIELDS));
  return kind;
}

void VisitRadioEntries(AnalyzerResults& results, const ListingTimebase& timebase,
                       const RecordQuery& query, const std::function<bool(const Record&)>& visit) {
  // The whole trace is made before the first record is visited, so a visitor that stops early
  // saves only the filling of the remaining records, not the walk.
  const std::optional<std::vector<KorvelRadio::TraceEntry>> entries =
      TraceListing(results, timebase);
  // Without a trace nothing is visited, which a caller can't tell from a trace with no entries.
  if (!entries) return;
  for (const KorvelRadio::TraceEntry& entry : *entries) {
    // A new record for each entry, since the set of fields varies between frames and events and
    // from one frame to the next; no field of an earlier entry can linger.
    Record record;
    record.kind = RADIO_ENTRY_RECORD;
    if (entry.kind == KorvelRadio::TraceEntry::Kind::FRAME) {
      FillFrame(entry.frame, query.with_details, record);
      // Lint is added after FillFrame has finished, so with details it follows "fields", though
      // the table lists it before. Fields are therefore to be found by name, not by their place in
      // the table. A frame without findings has no lint field.
      if (!entry.lint_rules.empty()) {
        record.Add("lint",
                   std::vector<std::string>(entry.lint_rules.begin(), entry.lint_rules.end()));
      }
    } else {
      FillEvent(entry.event, query.with_details, record);
    }
    if (!visit(record)) return;
  }
}
