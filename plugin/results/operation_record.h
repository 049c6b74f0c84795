// One operation of the listing as an "operation" record: what the records publish and what the
// host's export filter is shown. Called on the thread that walks the listing.
#pragma once

#include "results/listing_walk.h"
#include "sdk/records.h"
#include "sdk/results.h"

// Fills `record` (reusing its storage) with the operation's record; its detail fields only when
// `with_details`. Reads the operation's frames from `results`.
void FillOperationRecord(AnalyzerResults& results, const WalkedOperation& operation,
                         bool with_details, Record& record);

// Asked by every export before it writes an operation: the host's export filter, shown the
// operation's record (without its detail fields). True when the host set no filter.
bool ShouldExportOperation(AnalyzerResults& results, const WalkedOperation& operation);
