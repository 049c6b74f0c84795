// What the firmware did wrong, published as records: one "lint-finding" record per finding of the
// firmware rules over the listing's operations, and one "lint-rule" record per rule of the table.
#pragma once

#include <functional>

#include "results/listing_walk.h"
#include "sdk/records.h"
#include "sdk/results.h"

inline constexpr const char* LINT_FINDING_RECORD = "lint-finding";
inline constexpr const char* LINT_RULE_RECORD = "lint-rule";

// The kinds and their fields, as GetRecordKinds declares them.
RecordKind LintFindingRecordKind();
RecordKind LintRuleRecordKind();

// Walks the listing, feeding every operation to the chip model's radio tracer and to the rule
// engine beside it, then visits the findings in the order of the operations that show them until
// `visit` returns false. None without both data lines (there are no operations), or when the
// host cancelled the walk. Called on any one thread; the walk reads only committed frames.
void VisitLintFindings(AnalyzerResults& results, const ListingTimebase& timebase,
                       const std::function<bool(const Record&)>& visit);

// The rule table, row by row: what `korvel lint --list-rules` prints.
void VisitLintRules(const std::function<bool(const Record&)>& visit);
