// The radio trace published as records: one "radio-entry" record per frame or event of the
// trace, in trace order, its fields named as the trace's JSON Lines name them.
#pragma once

#include <functional>

#include "results/listing_walk.h"
#include "sdk/records.h"
#include "sdk/results.h"

inline constexpr const char* RADIO_ENTRY_RECORD = "radio-entry";

// The kind and its fields, as GetRecordKinds declares them.
RecordKind RadioEntryRecordKind();

// Visits the radio trace of the listing (radio_trace.h) entry by entry until `visit` returns
// false; with `query.with_details` each frame's explained fields too. None without both data
// lines, or when the host cancelled the walk.
void VisitRadioEntries(AnalyzerResults& results, const ListingTimebase& timebase,
                       const RecordQuery& query, const std::function<bool(const Record&)>& visit);
