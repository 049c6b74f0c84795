// The radio trace of the listing, made from the listing's own walk.
#include "results/radio_trace.h"

#include <vector>

#include "radio/radio_tracer.h"
#include "radio/trace_selection.h"
#include "results/operation_record.h"

std::optional<std::vector<KorvelRadio::TraceEntry>> TraceListing(AnalyzerResults& results,
                                                                 const ListingTimebase& timebase) {
  KorvelRadio::RadioTracer tracer;
  // The chip model sees every operation, or its state would not be the chip's; the filter
  // only chooses what is written.
  std::vector<KorvelRadio::SampleSpan> chosen;
  bool all_chosen = true;
  const U64 frame_count = results.GetNumFrames();
  OperationListener listener(
      [&](const WalkedOperation& operation) {
        tracer.Feed(operation.facts);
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
  if (all_chosen) return tracer.TakeEntries();
  return KorvelRadio::SelectEntries(tracer.Entries(), chosen);
}
