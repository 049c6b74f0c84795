// The radio trace of the listing: its operations fed to the chip model in capture order, the
// frames on air and the events around them that come out.
#pragma once

#include <optional>
#include <vector>

#include "radio/radio_frame.h"
#include "results/listing_walk.h"
#include "sdk/results.h"

// The chip model sees every operation of the listing, or its state would not be the chip's; of
// the trace's entries, those stay that an operation the host's export filter keeps takes part
// in. Reports the walk's progress as an export's; empty when the host cancelled it. Without both
// data lines there are no operations, and so no entries.
std::optional<std::vector<KorvelRadio::TraceEntry>> TraceListing(AnalyzerResults& results,
                                                                 const ListingTimebase& timebase);
