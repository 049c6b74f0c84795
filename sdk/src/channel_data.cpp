// The cursor over one captured line: the fast paths (inline in the header) read the cached chunk
// of the edge array with no lock and no atomic; the slow paths here refresh the published state
// and, on a live capture, wait for the writer.
#include "sdk/channel_data.h"

#include <algorithm>

#include "sdk_internal/host_state.h"
#include "sdk_internal/portability.h"
#include "sdk_internal/results_store.h"

KORVEL_EMIT_CONSTANT(NO_NEXT_EDGE_EMITTED, AnalyzerChannelData::NO_NEXT_EDGE);

namespace {

using Edges = LineState::Edges;

BitState LevelBefore(const CursorState& s, U64 edge_index) {
  return (edge_index & 1) != 0 ? Invert(s.line->initial_level) : s.line->initial_level;
}

// Caches the chunk that holds `next_index`, bounded by the edges seen published.
void LoadChunk(CursorState& s) {
  if (s.next_index >= s.visible_count) {
    s.fast_end = 0;
    return;
  }
  const Edges::Location at = Edges::Locate(s.next_index);
  s.chunk = s.line->edges.ChunkData(at.chunk);
  s.chunk_begin = Edges::ChunkBegin(at.chunk);
  // The fast paths stay within one run of high bits.
  const LineState::HighSpan span = s.line->HighOf(s.next_index, s.visible_runs);
  s.high = span.high;
  s.fast_end = std::min({s.chunk_begin + Edges::ChunkSize(at.chunk), s.visible_count, span.end});
}

// Reads what the writer has published. The finished flag is read first: when it is already set,
// the count that follows is the line's last.
void Refresh(CursorState& s) {
  if (s.final_count) return;
  const bool finished = s.capture->finished.load(std::memory_order_acquire);
  s.known_until = s.capture->known_until.load(std::memory_order_acquire);
  s.visible_count = s.line->published.load(std::memory_order_acquire);
  s.visible_runs = s.line->runs_published.load(std::memory_order_acquire);
  s.final_count = finished;
  LoadChunk(s);
}

bool NextEdgeVisible(CursorState& s) {
  if (s.next_index >= s.visible_count) Refresh(s);
  if (s.next_index >= s.visible_count) return false;
  if (s.next_index >= s.fast_end) LoadChunk(s);
  return true;
}

U64 NextEdge(const CursorState& s) { return s.high | s.chunk[s.next_index - s.chunk_begin]; }

// Blocks until `ready` holds on freshly published state. Ends the worker once the host has ended
// the analysis.
template <typename Ready>
void WaitFor(CursorState& s, Ready ready) {
  // Whoever follows the results takes what was committed while the worker waits.
  if (s.run->results != nullptr) WakeFrameWaiters(*s.run->results);
  std::unique_lock<std::mutex> lock(s.capture->mutex);
  for (;;) {
    Refresh(s);
    if (ready()) return;
    if (s.run->stop_requested.load(std::memory_order_acquire)) throw AnalysisEnded{};
    s.capture->changed.wait(lock);
  }
}

// The worker needs an edge that a finished capture does not have: it has consumed everything.
// It tells the host so, and stays here until the host ends the analysis.
[[noreturn]] void WaitAtEndOfData(CursorState& s) {
  AnalysisRun& run = *s.run;
  std::unique_lock<std::mutex> lock(run.mutex);
  run.consumed = true;
  run.changed.notify_all();
  run.changed.wait(lock, [&] { return run.stop_requested.load(std::memory_order_acquire); });
  throw AnalysisEnded{};
}

// Waits for the next edge; false when a finished capture has none left.
bool AwaitNextEdge(CursorState& s) {
  if (NextEdgeVisible(s)) return true;
  if (s.final_count) return false;
  WaitFor(s, [&] { return s.next_index < s.visible_count || s.final_count; });
  return NextEdgeVisible(s);
}

// Every edge at or before `sample` is published.
bool KnownThrough(const CursorState& s, U64 sample) {
  return s.final_count || s.known_until > sample ||
         (s.visible_count > 0 && s.line->EdgeAt(s.visible_count - 1, s.visible_runs) >= sample);
}

// The first visible edge after `sample`, from `next_index` on: gallops to bracket it, then
// halves the bracket, so that a long jump costs the logarithm of the edges passed.
U64 FirstEdgeAfter(const CursorState& s, U64 sample) {
  const auto edge = [&s](U64 index) { return s.line->EdgeAt(index, s.visible_runs); };
  const U64 count = s.visible_count;
  U64 passed = s.next_index;
  if (passed >= count || edge(passed) > sample) return passed;
  U64 after = count;
  for (U64 step = 1;; step *= 2) {
    const U64 probe = passed + step;
    if (probe >= count) break;
    if (edge(probe) > sample) {
      after = probe;
      break;
    }
    passed = probe;
  }
  U64 low = passed + 1;
  while (low < after) {
    const U64 middle = low + (after - low) / 2;
    if (edge(middle) > sample) {
      after = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

}  // namespace

AnalyzerChannelData::AnalyzerChannelData(CursorState* cursor_state)
    : state(cursor_state), position(cursor_state) {}

AnalyzerChannelData::~AnalyzerChannelData() = default;

void AnalyzerChannelData::SlowAdvanceToNextEdge() {
  CursorState& s = *state;
  if (!AwaitNextEdge(s)) WaitAtEndOfData(s);
  s.sample = NextEdge(s);
  ++s.next_index;
  s.level = Invert(s.level);
}

void AnalyzerChannelData::SlowAdvanceToAbsPosition(U64 sample) {
  CursorState& s = *state;
  Refresh(s);
  if (!KnownThrough(s, sample)) WaitFor(s, [&] { return KnownThrough(s, sample); });
  s.next_index = FirstEdgeAfter(s, sample);
  s.level = LevelBefore(s, s.next_index);
  s.sample = sample;
  LoadChunk(s);
}

U64 AnalyzerChannelData::SlowGetSampleOfNextEdge() {
  CursorState& s = *state;
  return AwaitNextEdge(s) ? NextEdge(s) : NO_NEXT_EDGE;
}

bool AnalyzerChannelData::SlowWouldAdvanceCauseTransition(U64 sample) {
  CursorState& s = *state;
  if (NextEdgeVisible(s)) return NextEdge(s) < sample;
  if (s.final_count || s.known_until >= sample) return false;
  // With every edge below `sample` published and none of them ahead, the line stays put.
  WaitFor(s, [&] {
    return s.next_index < s.visible_count || s.final_count || s.known_until >= sample;
  });
  return NextEdgeVisible(s) && NextEdge(s) < sample;
}
