// The firmware rules' findings and table as records, made from the listing's own walk.
#include "results/lint_records.h"

#include <string>
#include <vector>

#include "radio/firmware_lint.h"
#include "radio/radio_tracer.h"

namespace {

using Type = RecordValueType;

// The listing frames of each operation, by its index in capture order.
struct OperationSpan {
  // Both ends are inclusive. An operation without data bytes has last_frame equal to first_frame,
  // since the walk starts both at the address/command frame and moves only last_frame on.
  U64 first_frame = 0;
  U64 last_frame = 0;
};

}  // namespace

// The field names are the strings that VisitLintFindings passes to Add, so a rename has to be made
// in both places. Of these fields only "frame" may be missing from a record.
RecordKind LintFindingRecordKind() {
  return RecordKind{
      LINT_FINDING_RECORD,
      "one mistake of the firmware that the chip's rules find in the capture, in the order of "
      "the operations that show it",
      RecordKind::Timing::EVENTS,
      {
          {"rule", Type::TEXT, "the rule's id (\"fifo-read-past-count\")", false},
          {"severity", Type::TEXT, "\"error\" or \"warning\"", false},
          {"operation", Type::INTEGER,
           "the operation that shows it: its index in capture order, from 0 (the line of the "
           "operations' JSON Lines)",
           false},
          {"transaction", Type::TEXT, "the listing label of the transaction that holds it", false},
          {"first_operation", Type::INTEGER, "the operation where its evidence begins", false},
          {"message", Type::TEXT, "what happened in this capture, with its numbers", false},
          {"doubtful", Type::BOOLEAN, "the rule, or this variant of it, is doubtful", false},
          {"reference", Type::TEXT, "the sources behind the rule", false},
          {"frame", Type::INTEGER,
           "the radio trace's entry of the frame it concerns (absent when it concerns none)",
           false},
      }};
}

// VisitLintRules fills every one of these fields for each rule, "doubt" included, which is then an
// empty text.
RecordKind LintRuleRecordKind() {
  return RecordKind{
      LINT_RULE_RECORD,
      "one rule a TRF7970A firmware must follow, in the table's order",
      RecordKind::Timing::EVENTS,
      {
          {"rule", Type::TEXT, "its id", false},
          {"severity", Type::TEXT, "\"error\" or \"warning\"", false},
          {"reader_mode", Type::BOOLEAN, "it applies in reader mode only", false},
          {"summary", Type::TEXT, "the rule in one line", false},
          {"reference", Type::TEXT, "the sources behind it", false},
          {"doubt", Type::TEXT, "what no source states outright (empty: not doubtful)", false},
      }};
}

void VisitLintFindings(AnalyzerResults& results, const ListingTimebase& timebase,
                       const std::function<bool(const Record&)>& visit) {
  KorvelRadio::RadioTracer tracer;
  KorvelRadio::FirmwareLint lint(timebase.sample_rate);
  std::vector<OperationSpan> spans;
  // Returning true keeps every operation whatever the host's export filter says, so the indexes
  // below count all operations of the capture.
  OperationListener listener([&](const WalkedOperation& operation) {
    tracer.Feed(operation.facts);
    lint.Feed(operation.facts);
    // One entry per operation, pushed in walk order, makes the position in `spans` the operation's
    // index: the third operation lands in spans[2].
    spans.push_back({operation.facts.first_frame, operation.facts.last_frame});
    return true;
  });
  if (!ListingWalk(results, timebase).Run(listener)) return;
  tracer.Finish();
  lint.Finish();
  std::vector<KorvelRadio::LintFinding> findings = lint.TakeFindings();
  // The rule engine is fed operations only and never sees the tracer's entries, so findings and
  // entries meet here, before the loop reads finding.frame.
  KorvelRadio::LinkFindingsToFrames(findings, tracer.Entries());
  for (const KorvelRadio::LintFinding& finding : findings) {
    const KorvelRadio::FirmwareRule& rule = KorvelRadio::RuleOf(finding.rule);
    Record record;
    record.kind = LINT_FINDING_RECORD;
    // With three operations, indexes 0 to 2 pass; for an index beyond them the record keeps its
    // default frames instead of reading past the vector.
    if (finding.operation < spans.size()) {
      record.first_frame = spans[finding.operation].first_frame;
      record.last_frame = spans[finding.operation].last_frame;
    }
    // A finding is one moment, so both samples are equal, while its frames span the whole
    // operation.
    record.first_sample = finding.sample;
    record.last_sample = finding.sample;
    // Severity and doubtfulness are taken from the finding, not from its rule, so they describe
    // this occurrence; id and reference come from the rule table.
    record.Add("rule", std::string(rule.id))
        .Add("severity", std::string(KorvelRadio::SeverityName(finding.severity)))
        .Add("operation", U64{finding.operation})
        .Add("transaction", finding.transaction)
        .Add("first_operation", U64{finding.first_operation})
        .Add("message", finding.message)
        .Add("doubtful", finding.doubtful)
        .Add("reference", std::string(rule.reference));
    // NO_FRAME is a marker, not an entry index, so the field is left out rather than published as
    // a number.
    if (finding.frame != KorvelRadio::LintFinding::NO_FRAME) {
      record.Add("frame", U64{finding.frame});
    }
    if (!visit(record)) return;
  }
}

// Needs no capture and no walk; the records keep their default frames and samples.
void VisitLintRules(const std::function<bool(const Record&)>& visit) {
  for (const KorvelRadio::FirmwareRule& rule : KorvelRadio::FirmwareRules()) {
    Record record;
    record.kind = LINT_RULE_RECORD;
    // `doubt` may be null, and a std::string must not be built from a null pointer, so null
    // becomes an empty text.
    record.Add("rule", std::string(rule.id))
        .Add("severity", std::string(KorvelRadio::SeverityName(rule.severity)))
        .Add("reader_mode", rule.reader_mode)
        .Add("summary", std::string(rule.summary))
        .Add("reference", std::string(rule.reference))
        .Add("doubt", std::string(rule.doubt == nullptr ? "" : rule.doubt));
    if (!visit(record)) return;
  }
}
