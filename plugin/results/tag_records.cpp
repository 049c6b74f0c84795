// The "tag" records: each tag's memory and NDEF message as the radio trace read them.
#include "results/tag_records.h"

#include <optional>
#include <string>
#include <vector>

#include "radio/radio_frame.h"
#include "radio/tag_memory.h"
#include "results/radio_trace.h"

namespace {

using Type = RecordValueType;

// clang-format off
const RecordFieldSchema TAG_FIELDS[] = {
    // name        type           description
    {"protocol",   Type::TEXT,    "\"ISO15693\", \"ISO14443A\", ..."},
    {"uid",        Type::TEXT,    "the tag's UID (PUPI, IDm) as the trace writes it, or \"\""},
    {"type",       Type::TEXT,    "the NFC Forum tag type its reads are of"},
    {"text",       Type::TEXT,    "its memory map and NDEF records, lines as the text shows"},
    {"json",       Type::TEXT,    "the same as one JSON object ({\"kind\":\"tag\",...})"},
};
// clang-format on

}  // namespace

RecordKind TagRecordKind() {
  RecordKind kind;
  kind.name = TAG_RECORD;
  kind.description =
      "The tags the radio trace read from: per tag, the memory its read answers gave and the "
      "NDEF message in it";
  kind.timing = RecordKind::Timing::EVENTS;
  // The names and their order match the Add calls in VisitTagRecords, so a field added, renamed or
  // moved here has to change there too.
  kind.fields.assign(std::begin(TAG_FIELDS), std::end(TAG_FIELDS));
  return kind;
}

void VisitTagRecords(AnalyzerResults& results, const ListingTimebase& timebase,
                     const std::function<bool(const Record&)>& visit) {
  // The whole trace is made before the first visit, so a cancelled walk yields no records rather
  // than some of the tags. The host's export filter has already been applied to these entries, and
  // tags are collected from what it kept.
  const std::optional<std::vector<KorvelRadio::TraceEntry>> entries =
      TraceListing(results, timebase);
  if (!entries) return;
  for (const KorvelRadio::TagContent& tag : KorvelRadio::CollectTags(*entries)) {
    Record record;
    record.kind = TAG_RECORD;
    // A tag without memory keeps the record's initial samples, as front() needs an element.
    if (!tag.memory.empty()) {
      // frame_entry indexes the same vector that CollectTags was given: with 7, the record spans
      // the frame of (*entries)[7], not all of the tag's reads.
      const std::size_t first = tag.memory.front().frame_entry;
      const auto& entry = (*entries)[first];
      record.first_sample = entry.frame.start_sample;
      record.last_sample = entry.frame.end_sample;
    }
    record.Add("protocol", std::string(KorvelRadio::ProtocolName(tag.protocol)))
        .Add("uid", tag.uid)
        .Add("type", tag.kind)
        .Add("text", KorvelRadio::FormatTagText(tag))
        .Add("json", KorvelRadio::FormatTagJson(tag));
    // Texts are formatted tag by tag, so stopping here spares the remaining ones.
    if (!visit(record)) return;
  }
}
