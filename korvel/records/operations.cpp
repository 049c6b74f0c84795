// The "operation" and "register" records read into the program's own types, field by field.
#include "records/operations.h"

namespace {

constexpr const char* OPERATION_RECORDS = "operation";
constexpr const char* REGISTER_RECORDS = "register";

OperationKind KindOf(const std::string& word) {
  if (word == "read") return OperationKind::READ;
  if (word == "write") return OperationKind::WRITE;
  return OperationKind::COMMAND;
}

}  // namespace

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
  entry.title = record.Text("title").empty() ? entry.name : record.Text("title");
  entry.known = record.Boolean("known");
  entry.value = record.Integer("value");
  entry.fields = record.Text("fields");
  entry.source = record.Text("source");
  return entry;
}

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
                    if (!operation.evidence) return true;
                    ++judged.operations;
                    if (operation.chip_knows) ++judged.known;
                    return true;
                  });
  return judged;
}
