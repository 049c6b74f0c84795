// The radio trace of the listing, made from the listing's own walk.
#include "results/radio_trace.h"

#include <algorithm>
#include <vector>

#include "radio/firmware_lint.h"
#include "radio/radio_tracer.h"
#include "radio/trace_selection.h"
#include "results/operation_record.h"

namespace {

// Each frame a finding concerns takes the finding's rule id, once per rule.
void MarkLintFindings(KorvelRadio::FirmwareLint& lint,
                      std::vector<KorvelRadio::TraceEntry>& entries) {
  std::vector<KorvelRadio::LintFinding> findings = lint.TakeFindings();
  KorvelRadio::LinkFindingsToFrames(findings, entries);
  for (const KorvelRadio::LintFinding& finding : findings) {
    if (finding.frame == KorvelRadio::LintFinding::NO_FRAME) continue;
    std::vector<const char*>& rules = entries[finding.frame].lint_rules;
    const char* id = KorvelRadio::RuleOf(finding.rule).id;
    if (std::find(rules.begin(), rules.end(), id) == rules.end()) rules.push_back(id);
  }
}

}  // namespace

std::optional<std::vector<KorvelRadio::TraceEntry>> TraceListing(AnalyzerResults& results,
                                                                 const ListingTimebase& timebase) {
  KorvelRadio::RadioTracer tracer;
  // The firmware rules run beside the tracer, so that a frame a finding concerns is marked.
  KorvelRadio::FirmwareLint lint(timebase.sample_rate);
  // The chip model sees every operation, or its state would not be the chip's; the filter
  // only chooses what is written.
  std::vector<KorvelRadio::SampleSpan> chosen;
  bool all_chosen = true;
  const U64 frame_count = results.GetNumFrames();
  OperationListener listener(
      [&](const WalkedOperation& operation) {
        tracer.Feed(operation.facts);
        lint.Feed(operation.facts);
        if (ShouldExportOperation(results, operation)) {
          chosen.push_back({operation.facts.start_sample, operation.facts.end_sample});
        } else {
          all_chosen = false;
        }
        return true;
      },
      [&](U64 next_frame) {
        return !results.UpdateExportProgressAndCheckForCancel(next_frame, frame_count);
      });
  if (!ListingWalk(results, timebase).Run(listener)) return std::nullopt;
  tracer.Finish();
  lint.Finish();
  std::vector<KorvelRadio::TraceEntry> entries = tracer.TakeEntries();
  MarkLintFindings(lint, entries);
  if (all_chosen) return entries;
  return KorvelRadio::SelectEntries(entries, chosen);
}
