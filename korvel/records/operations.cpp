// The "operation", "register", "lint-finding" and "lint-rule" records read into the program's
// own types, field by field.
#include "records/operations.h"

namespace {

// Asks the analyzer results for the records of one kind at a time and copies their named fields
// into the program's plain structs. Each struct has a converter that turns a single record into a
// value. The list readers run a query to its end and return the whole set, while the visiting
// reader passes on one converted operation at a time; the full operation list and the traffic
// judgement are both built on that visit. Nothing is kept between calls, so each call queries the
// results afresh.
constexpr const char* OPERATION_RECORDS = "operation";
constexpr const char* REGISTER_RECORDS = "register";
constexpr const char* LINT_FINDING_RECORDS = "lint-finding";
constexpr const char* LINT_RULE_RECORDS = "lint-rule";

// Works for a type with a static FromRecord. The query sets the kind alone, and the callback
// returns true each time, so no record ends the visit early.
template <typename Entry>
std::vector<Entry> ReadAll(AnalyzerResults& results, const char* kind) {
  RecordQuery query;
  query.kind = kind;
  std::vector<Entry> entries;
  results.VisitRecords(query, [&entries](const Record& record) {
    entries.push_back(Entry::FromRecord(record));
    return true;
  });
  return entries;
}

// Case counts here, and any word but "read" and "write", an empty one included, becomes COMMAND.
OperationKind KindOf(const std::string& word) {
  if (word == "read") return OperationKind::READ;
  if (word == "write") return OperationKind::WRITE;
  return OperationKind::COMMAND;
}

}  // namespace

// The frame and sample bounds are members of the record itself; the rest is looked up by field
// name.
DecodedOperation DecodedOperation::FromRecord(const Record& record) {
  DecodedOperation operation;
  operation.kind = KindOf(record.Text("kind"));
  operation.code = static_cast<U32>(record.Integer("code"));
  operation.continuous = record.Boolean("continuous");
  operation.fifo = record.Boolean("fifo");
  operation.cut_short = record.Boolean("cut_short");
  operation.chip_knows = record.Boolean("chip_knows");
  operation.evidence = record.Boolean("evidence");
  operation.transaction_start = record.Boolean("transaction_start");
  operation.first_frame = record.first_frame;
  operation.last_frame = record.last_frame;
  operation.first_sample = record.first_sample;
  operation.last_sample = record.last_sample;
  // Register addresses are narrowed to 32 bits one by one, while the data values below keep all
  // 64.
  for (const U64 address : record.Integers("registers")) {
    operation.registers.push_back(static_cast<U32>(address));
  }
  operation.data = record.Integers("data");
  operation.label = record.Text("label");
  operation.text = record.Text("text");
  operation.bytes = record.Text("bytes");
  operation.value_texts = record.Texts("value_texts");
  operation.value_fields = record.Texts("value_fields");
  return operation;
}

RegisterEntry RegisterEntry::FromRecord(const Record& record) {
  RegisterEntry entry;
  entry.address = static_cast<U32>(record.Integer("address"));
  entry.name = record.Text("name");
  // The name must be read before this line, since it stands in for an empty title.
  entry.title = record.Text("title").empty() ? entry.name : record.Text("title");
  entry.known = record.Boolean("known");
  entry.value = record.Integer("value");
  entry.fields = record.Text("fields");
  entry.source = record.Text("source");
  return entry;
}

LintFindingEntry LintFindingEntry::FromRecord(const Record& record) {
  LintFindingEntry finding;
  finding.rule = record.Text("rule");
  finding.severity = record.Text("severity");
  finding.operation = record.Integer("operation");
  finding.transaction = record.Text("transaction");
  finding.first_operation = record.Integer("first_operation");
  finding.message = record.Text("message");
  finding.doubtful = record.Boolean("doubtful");
  finding.reference = record.Text("reference");
  // Looking the field up first leaves `frame` unset when the record has none, which keeps "no
  // frame" apart from frame 0.
  if (record.Find("frame") != nullptr) finding.frame = record.Integer("frame");
  finding.first_frame = record.first_frame;
  finding.last_frame = record.last_frame;
  finding.sample = record.first_sample;
  return finding;
}

LintRuleEntry LintRuleEntry::FromRecord(const Record& record) {
  LintRuleEntry rule;
  rule.rule = record.Text("rule");
  rule.severity = record.Text("severity");
  rule.reader_mode = record.Boolean("reader_mode");
  rule.summary = record.Text("summary");
  rule.reference = record.Text("reference");
  rule.doubt = record.Text("doubt");
  return rule;
}

std::vector<LintFindingEntry> ReadLintFindings(AnalyzerResults& results) {
  return ReadAll<LintFindingEntry>(results, LINT_FINDING_RECORDS);
}

std::vector<LintRuleEntry> ReadLintRules(AnalyzerResults& results) {
  return ReadAll<LintRuleEntry>(results, LINT_RULE_RECORDS);
}

// The operation handed to `visit` is a temporary that ends with the call, so a visitor must copy
// what it wants to keep. Its return value goes straight back to the record visit.
void VisitOperations(AnalyzerResults& results, OperationDetails details,
                     const std::function<bool(const DecodedOperation&)>& visit) {
  RecordQuery query;
  query.kind = OPERATION_RECORDS;
  query.with_details = details == OperationDetails::INCLUDED;
  results.VisitRecords(query, [&visit](const Record& record) {
    return visit(DecodedOperation::FromRecord(record));
  });
}

std::vector<DecodedOperation> ReadOperations(AnalyzerResults& results, OperationDetails details) {
  std::vector<DecodedOperation> operations;
  VisitOperations(results, details, [&operations](const DecodedOperation& operation) {
    operations.push_back(operation);
    return true;
  });
  return operations;
}

std::vector<RegisterEntry> ReadRegisterState(AnalyzerResults& results, U64 sample) {
  RecordQuery query;
  query.kind = REGISTER_RECORDS;
  // Asks for the registers as they stand at this sample instead of at the query's default.
  query.at_sample = sample;
  std::vector<RegisterEntry> state;
  results.VisitRecords(query, [&state](const Record& record) {
    state.push_back(RegisterEntry::FromRecord(record));
    return true;
  });
  return state;
}

TrafficPlausibility JudgeTraffic(AnalyzerResults& results) {
  TrafficPlausibility judged;
  VisitOperations(results, OperationDetails::LEFT_OUT,
                  [&judged](const DecodedOperation& operation) {
                    // An operation without evidence counts in neither total, even if the chip
                    // knows it. Of 10 operations, 2 without evidence and 6 of the others known,
                    // this gives 8 and 6, a share of 0.75.
                    if (!operation.evidence) return true;
                    ++judged.operations;
                    if (operation.chip_knows) ++judged.known;
                    return true;
                  });
  return judged;
}
