/*
 * Cuts a trace down to the entries that overlap a set of chosen sample ranges. Each entry is
 * reduced to a span and searched for among the ranges, and the kept copies have their links to
 * frames renumbered for the shorter list.
 */
#include "radio/trace_selection.h"

#include <algorithm>
#include <cstddef>

namespace KorvelRadio {

namespace {

SampleSpan SpanOf(const TraceEntry& entry) {
  if (entry.kind == TraceEntry::Kind::EVENT) return {entry.event.sample, entry.event.sample};
  return {entry.frame.start_sample, std::max(entry.frame.start_sample, entry.frame.end_sample)};
}

// Whether a chosen operation overlaps `span`. The operations of a capture follow each other
// without overlapping, so their last samples ascend as their first ones do.
bool AnyWithin(std::span<const SampleSpan> chosen, const SampleSpan& span) {
  // Finds the first operation that ends at or after the span's start. With [10,20] and [30,40],
  // span [25,28] finds [30,40], which starts too late; [20,25] matches, as both ends are
  // inclusive.
  const auto reaching = std::lower_bound(
      chosen.begin(), chosen.end(), span.first,
      [](const SampleSpan& operation, std::uint64_t sample) { return operation.last < sample; });
  return reaching != chosen.end() && reaching->first <= span.last;
}

}  // namespace

std::vector<TraceEntry> SelectEntries(std::span<const TraceEntry> entries,
                                      std::span<const SampleSpan> chosen) {
  constexpr std::size_t LEFT_OUT = RadioEvent::NO_FRAME;
  std::vector<std::size_t> kept_index(entries.size(), LEFT_OUT);
  std::vector<TraceEntry> kept;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!AnyWithin(chosen, SpanOf(entries[i]))) continue;
    kept_index[i] = kept.size();
    kept.push_back(entries[i]);
    RadioEvent& event = kept.back().event;
    // The link is an index into `entries` and is replaced by the frame's place in `kept`; a frame
    // left out gives NO_FRAME.
    if (kept.back().kind == TraceEntry::Kind::EVENT && event.frame_entry != RadioEvent::NO_FRAME) {
      event.frame_entry =
          event.frame_entry < entries.size() ? kept_index[event.frame_entry] : LEFT_OUT;
    }
  }
  return kept;
}

}  // namespace KorvelRadio
