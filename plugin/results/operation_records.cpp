// The records the plug-in publishes beside its frames: the listing's operations ("operation"),
// the chip model's registers at a moment ("register") and the capture's transactions
// ("transaction"), each kind declared with its fields and visited by a function of its own.
#include <string>
#include <utility>

#include "results/korvel_analyzer_results.h"
#include "results/lint_records.h"
#include "results/operation_record.h"
#include "results/radio_entry_records.h"
#include "results/tag_records.h"
#include "settings/korvel_analyzer_settings.h"
#include "trf7970a/frame_flags.h"
#include "trf7970a/plausibility.h"
#include "trf7970a/register_map.h"

namespace {

constexpr const char* OPERATION_KIND = "operation";
constexpr const char* REGISTER_KIND = "register";
constexpr const char* TRANSACTION_KIND = "transaction";

using Type = RecordValueType;

RecordKind OperationRecordKind() {
  return RecordKind{
      OPERATION_KIND,
      "one SPI operation of the transaction listing, in listing order",
      RecordKind::Timing::EVENTS,
      {
          {"kind", Type::TEXT, "\"command\", \"read\" or \"write\"", false},
          {"code", Type::INTEGER, "the command code, or the register the access begins at", false},
          {"continuous", Type::BOOLEAN, "a continuous register access", false},
          {"fifo", Type::BOOLEAN, "data went into or came out of the FIFO", false},
          {"cut_short", Type::BOOLEAN, "its transaction ended before its data did", false},
          {"registers", Type::INTEGER_LIST, "the register of each data byte", false},
          {"data", Type::INTEGER_LIST, "each data byte's value", false},
          {"label", Type::TEXT, "its transaction's label, blank after the first operation", false},
          {"text", Type::TEXT, "the operation in words, as the listing writes it", false},
          {"bytes", Type::TEXT, "its bytes, as the listing writes them", false},
          {"chip_knows", Type::BOOLEAN,
           "a command the chip documents, or an access that fits its register map", false},
          {"evidence", Type::BOOLEAN,
           "its words tell something of the chip: not an error frame, not zeros alone (what an "
           "idle data line reads)",
           false},
          {"transaction_start", Type::BOOLEAN, "its first word opens a transaction", false},
          {"value_texts", Type::TEXT_LIST, "each data byte's line in the listing", true},
          {"value_fields", Type::TEXT_LIST, "each data byte's field-by-field explanation", true},
      }};
}

RecordKind RegisterRecordKind() {
  return RecordKind{
      REGISTER_KIND,
      "one of the chip's registers as its model holds it once every operation that begins at "
      "or before the sample has been applied",
      RecordKind::Timing::STATE,
      {
          {"address", Type::INTEGER, "the register's address", false},
          {"name", Type::TEXT, "its name", false},
          {"title", Type::TEXT,
           "its name, numbered as the data sheet numbers registers whose names are alike", false},
          {"known", Type::BOOLEAN, "an operation since the chip's last reset revealed it", false},
          {"value", Type::INTEGER, "its value, when known", false},
          {"fields", Type::TEXT, "its value field by field (for the FIFO, what went through it)",
           false},
          {"source", Type::TEXT, "the operation that last set it (\"write [000C]\")", false},
      }};
}

RecordKind TransactionRecordKind() {
  return RecordKind{
      TRANSACTION_KIND,
      "one transaction as the capture framed it, in capture order: the words of one enable-active "
      "period (or of the whole capture without an enable line), or an error frame that stands "
      "for a period skipped",
      RecordKind::Timing::EVENTS,
      {
          {"error", Type::BOOLEAN,
           "an error frame: the clock was not at its idle level when the period began", false},
      }};
}

const char* KindWord(KorvelRadio::OperationKind kind) {
  switch (kind) {
    case KorvelRadio::OperationKind::REGISTER_READ:
      return "read";
    case KorvelRadio::OperationKind::REGISTER_WRITE:
      return "write";
    case KorvelRadio::OperationKind::DIRECT_COMMAND:
      break;
  }
  return "command";
}

// Sets the record's next field, reusing the storage of the field that stood there before: the
// export filter is shown a record per operation, over captures of millions.
class FieldWriter {
 public:
  explicit FieldWriter(Record& record) : record(record) {}
  ~FieldWriter() { record.fields.resize(next); }
  FieldWriter(const FieldWriter&) = delete;
  FieldWriter& operator=(const FieldWriter&) = delete;

  template <typename T>
  T& Next(const char* name) {
    if (next == record.fields.size()) record.fields.push_back(RecordField{name, T{}});
    RecordField& field = record.fields[next++];
    if (field.name != name) field.name = name;
    if (!std::holds_alternative<T>(field.value)) field.value = T{};
    return std::get<T>(field.value);
  }

 private:
  Record& record;
  std::size_t next = 0;
};

// `text` without its trailing blanks, into `into`'s storage.
void AssignWithoutTrailingBlanks(const std::string& text, std::string& into) {
  into.assign(text, 0, text.find_last_not_of(' ') + 1);
}

}  // namespace

std::vector<RecordKind> KorvelAnalyzerResults::GetRecordKinds() {
  return {OperationRecordKind(),  RegisterRecordKind(),    TransactionRecordKind(),
          RadioEntryRecordKind(), LintFindingRecordKind(), LintRuleRecordKind(),
          TagRecordKind()};
}

void KorvelAnalyzerResults::VisitRecords(const RecordQuery& query,
                                         const std::function<bool(const Record&)>& visit) {
  if (query.kind == OPERATION_KIND) {
    VisitOperationRecords(query, visit);
  } else if (query.kind == REGISTER_KIND) {
    VisitRegisterRecords(query, visit);
  } else if (query.kind == TRANSACTION_KIND) {
    VisitTransactionRecords(visit);
  } else if (query.kind == RADIO_ENTRY_RECORD) {
    VisitRadioEntryRecords(query, visit);
  } else if (query.kind == LINT_FINDING_RECORD) {
    VisitLintFindingRecords(visit);
  } else if (query.kind == LINT_RULE_RECORD) {
    VisitLintRules(visit);
  } else if (query.kind == TAG_RECORD) {
    // The tags come from the radio trace, made from the listing, which needs both data lines.
    if (settings->mosi_line != NO_CHANNEL && settings->miso_line != NO_CHANNEL) {
      VisitTagRecords(*this, Timebase(), visit);
    }
  }
}

void FillOperationRecord(AnalyzerResults& results, const WalkedOperation& operation,
                         bool with_details, Record& record) {
  const KorvelRadio::SpiOperation& facts = operation.facts;
  record.kind = OPERATION_KIND;
  record.first_frame = facts.first_frame;
  record.last_frame = facts.last_frame;
  record.first_sample = facts.start_sample;
  record.last_sample = facts.end_sample;

  // What the chip would make of the operation's words: those up to the next operation, or up
  // to its transaction's last word. A transaction that no enable edge ended runs on over the
  // error frames after it, up to the next word frame.
  const Frame first = results.GetFrame(facts.first_frame);
  U64 end = facts.last_frame;
  U8 end_flags = end == facts.first_frame ? first.flags : results.GetFrame(end).flags;
  for (U64 count = NO_INDEX; (end_flags & TRANSACTION_END_FLAG) == 0; ++end) {
    if (count == NO_INDEX) count = results.GetNumFrames();
    if (end + 1 >= count) break;
    const U8 next_flags = results.GetFrame(end + 1).flags;
    // Any word frame after the operation's last begins the next operation.
    if ((next_flags & SETTINGS_MISMATCH_FLAG) == 0) break;
    end_flags = next_flags;
  }
  // Zeros alone are what an idle data line reads: no evidence either way.
  bool all_zero = true;
  for (U64 frame = facts.first_frame; all_zero && frame <= end; ++frame) {
    all_zero = (frame == facts.first_frame ? first : results.GetFrame(frame)).first_data == 0;
  }

  FieldWriter fields(record);
  fields.Next<std::string>("kind") = KindWord(facts.kind);
  fields.Next<U64>("code") = facts.code;
  // The continuous bit as the first byte carried it, a direct command's too: the chip ignores it
  // there, and the operation's own flag is false for every command.
  fields.Next<bool>("continuous") = (first.first_data & CONTINUOUS_BIT) != 0;
  fields.Next<bool>("fifo") = facts.fifo;
  fields.Next<bool>("cut_short") = facts.cut_short;
  fields.Next<std::vector<U64>>("registers").assign(facts.registers.begin(), facts.registers.end());
  fields.Next<std::vector<U64>>("data") = facts.words;
  // The label and the bytes without the blanks that separate them from the next column.
  AssignWithoutTrailingBlanks(operation.label, fields.Next<std::string>("label"));
  fields.Next<std::string>("text") = operation.text;
  AssignWithoutTrailingBlanks(operation.bytes, fields.Next<std::string>("bytes"));
  fields.Next<bool>("chip_knows") =
      ChipKnowsOperation(first.first_data, end - facts.first_frame + 1);
  fields.Next<bool>("evidence") = (first.flags & DISPLAY_AS_ERROR_FLAG) == 0 && !all_zero;
  fields.Next<bool>("transaction_start") = (first.flags & TRANSACTION_START_FLAG) != 0;
  if (!with_details) return;
  std::vector<std::string>& texts = fields.Next<std::vector<std::string>>("value_texts");
  texts.clear();
  for (const ValueText& value : operation.values) texts.push_back(value.text);
  std::vector<std::string>& explained = fields.Next<std::vector<std::string>>("value_fields");
  explained.clear();
  for (const ValueText& value : operation.values) explained.push_back(value.fields);
}

bool ShouldExportOperation(AnalyzerResults& results, const WalkedOperation& operation) {
  // The listing's export is a hot path: without a filter no record is made.
  if (!results.HasExportFilter()) return true;
  // One record per exporting thread, refilled for each operation.
  thread_local Record record;
  FillOperationRecord(results, operation, false, record);
  return results.ShouldExportRecord(record);
}

void KorvelAnalyzerResults::VisitOperationRecords(const RecordQuery& query,
                                                  const std::function<bool(const Record&)>& visit) {
  // The operations are those of the transaction listing, which needs both data lines.
  if (settings->mosi_line == NO_CHANNEL || settings->miso_line == NO_CHANNEL) return;
  // One at a time: a count over a long capture keeps nothing.
  Record record;
  bool stopped = false;
  OperationListener listener(
      [&](const WalkedOperation& walked) {
        if (stopped) return true;
        FillOperationRecord(*this, walked, query.with_details, record);
        stopped = !visit(record);
        return true;
      },
      [&stopped](U64) { return !stopped; });
  ListingWalk(
      *this, Timebase(),
      query.with_details ? ListingWalk::ValueTexts::INCLUDED : ListingWalk::ValueTexts::LEFT_OUT)
      .Run(listener);
}

void KorvelAnalyzerResults::VisitRegisterRecords(const RecordQuery& query,
                                                 const std::function<bool(const Record&)>& visit) {
  for (RegisterState& entry : GetRegisterState(query.at_sample)) {
    Record record;
    record.kind = REGISTER_KIND;
    record.first_sample = query.at_sample;
    record.last_sample = query.at_sample;
    record.Add("address", U64{entry.address})
        .Add("name", std::move(entry.name))
        .Add("title", std::move(entry.title))
        .Add("known", entry.known)
        .Add("value", entry.value)
        .Add("fields", std::move(entry.fields))
        .Add("source", std::move(entry.source));
    if (!visit(record)) return;
  }
}

void KorvelAnalyzerResults::VisitTransactionRecords(
    const std::function<bool(const Record&)>& visit) {
  // Frame by frame in order, asking for more at the end of what it was told: while a host
  // follows the analysis, the count grows until the analysis has ended.
  Record open;
  const auto close = [&]() {
    if (open.first_frame == NO_INDEX) return true;
    const bool go_on = visit(open);
    open.first_frame = NO_INDEX;
    return go_on;
  };
  for (U64 index = 0, count = GetNumFrames(); index < count; ++index) {
    const Frame frame = GetFrame(index);
    if (index + 1 == count) count = GetNumFrames();
    if ((frame.flags & SETTINGS_MISMATCH_FLAG) != 0) {
      if (!close()) return;
      Record error;
      error.kind = TRANSACTION_KIND;
      error.first_frame = error.last_frame = index;
      error.first_sample = frame.first_sample;
      error.last_sample = frame.last_sample;
      error.Add("error", true);
      if (!visit(error)) return;
      continue;
    }
    if ((frame.flags & TRANSACTION_START_FLAG) != 0) {
      if (!close()) return;
      open = Record{};
      open.kind = TRANSACTION_KIND;
      open.first_frame = index;
      open.first_sample = frame.first_sample;
      open.Add("error", false);
    }
    if (open.first_frame == NO_INDEX) continue;
    open.last_frame = index;
    open.last_sample = frame.last_sample;
    if ((frame.flags & TRANSACTION_END_FLAG) != 0 && !close()) return;
  }
  close();
}
