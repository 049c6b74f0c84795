// The tags the radio trace read from, published as records: one "tag" record per tag, with its
// block of text and its JSON line as `korvel decode --trace --tags` writes them after the trace.
#pragma once

#include <functional>

#include "results/listing_walk.h"
#include "sdk/records.h"
#include "sdk/results.h"

inline constexpr const char* TAG_RECORD = "tag";

RecordKind TagRecordKind();

// Visits the tags of the listing's radio trace (radio_trace.h) until `visit` returns false.
// None without both data lines, or when the host cancelled the walk.
void VisitTagRecords(AnalyzerResults& results, const ListingTimebase& timebase,
                     const std::function<bool(const Record&)>& visit);
