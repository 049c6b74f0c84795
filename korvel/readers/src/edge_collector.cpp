// Value changes into edges: committing the changes of one time, draining edges into the capture,
// and joining a block's edges collected on another thread.
#include "edge_collector.h"

#include <algorithm>
#include <numeric>

namespace CaptureReaders {

// Records each line's level changes as tick times and later turns them into samples of the
// capture. Changes at one time stay pending in `touched` until the time moves on or the caller
// commits, and a level that differs then becomes an edge in `times`. Draining and the block join
// both compare against the line's `last_sample`, so a line's samples strictly rise whichever way
// its edges arrive.
U32 EdgeCollector::AddLine() {
  lines.emplace_back();
  return static_cast<U32>(lines.size() - 1);
}

void EdgeCollector::CommitCurrentTime() {
  const U64 since_first = current_time - first_time;
  bool any_edge = false;
  for (const U32 index : touched) {
    LineChanges& line = lines[index];
    line.touched = false;
    if (!initial_done) {
      line.initial = line.level = line.pending;
    } else if (line.pending != line.level) {
      line.level = line.pending;
      line.times.push_back(since_first);
      ++undrained;
      any_edge = true;
    }
  }
  touched.clear();
  if (any_edge && track_divisor && edge_time_divisor != 1) {
    // Zero means no edge yet, so the first edge time is taken whole: edges at 12 and then 18 ticks
    // give 12, then 6. A multiple of the divisor leaves it as it is.
    if (edge_time_divisor == 0) {
      edge_time_divisor = since_first;
    } else if (since_first % edge_time_divisor != 0) {
      edge_time_divisor = std::gcd(edge_time_divisor, since_first);
    }
  }
}

void EdgeCollector::Drain(CaptureData& capture, const TickRatio& ratio, bool release) {
  const SampleScale scale(ratio);
  // The samples go to the capture a batch at a time rather than one call an edge.
  constexpr std::size_t BATCH_EDGES = 1024;
  U64 batch[BATCH_EDGES];
  for (U32 index = 0; index < lines.size(); ++index) {
    LineChanges& line = lines[index];
    if (line.times.empty()) continue;
    capture.ReserveEdges(index, line.times.size());
    std::size_t batched = 0;
    for (const U64 time : line.times) {
      bool exact = true;
      U64 sample = scale.ToSample(time, exact);
      if (!exact) ++counts.rounded;
      // `last_sample` starts at 0, the sample of the initial level, so an edge that scales to 0
      // goes to 1. After a last sample of 7, two edges that both scale to 7 land on 8 and 9.
      if (sample <= line.last_sample) {
        sample = line.last_sample + 1;
        ++counts.moved;
      }
      batch[batched++] = sample;
      if (batched == BATCH_EDGES) {
        capture.AddEdges(index, batch, batched);
        batched = 0;
      }
      line.last_sample = sample;
    }
    capture.AddEdges(index, batch, batched);
    line.times.clear();
    if (release) line.times.shrink_to_fit();
  }
  undrained = 0;
}

void EdgeCollector::AddBlockEdges(BlockEdges& block, CaptureData& capture, const TickRatio& ratio) {
  AdvanceTo(block.first_time);
  // Earlier edges must go first, as they bring `last_sample` up to date for the comparisons below.
  if (undrained > 0) Drain(capture, ratio, false);
  for (U32 index = 0; index < lines.size(); ++index) {
    BlockEdges::Line& from = block.lines[index];
    LineChanges& line = lines[index];
    if (from.saw_unknown) line.saw_unknown = true;
    if (!from.committed) continue;
    // The block's first committed level is an edge only if it differs from the level the line had
    // before the block.
    if (from.first_level != line.level) {
      U64 sample = from.first_sample;
      if (!from.first_exact) ++counts.rounded;
      if (sample <= line.last_sample) {
        sample = line.last_sample + 1;
        ++counts.moved;
      }
      capture.AddEdge(index, sample);
      line.last_sample = sample;
    }
    counts.rounded += from.rounded;
    U64* const edges = block.samples.data() + from.begin;
    const U64 count = from.end - from.begin;
    for (U64 i = 0; i < count; ++i) {
      if (edges[i] <= line.last_sample) {
        edges[i] = line.last_sample + 1;
        ++counts.moved;
      }
      line.last_sample = edges[i];
    }
    capture.AddEdges(index, edges, count);
    line.level = from.level;
  }
  AdvanceTo(block.last_time);
  // These stay pending, so a later change at this same time can still win.
  for (const BlockEdges::Change& change : block.last_changes) Change(change.line, change.level);
}

U64 EdgeCollector::GetCurrentSample(const TickRatio& ratio) const {
  bool exact = true;
  return started ? TicksToSample(current_time - first_time, ratio, exact) : 0;
}

U64 EdgeCollector::GetEndSample(const TickRatio& ratio) const {
  // A capture always holds sample 0, the initial levels.
  U64 end = std::max<U64>(GetCurrentSample(ratio), 1);
  for (const LineChanges& line : lines) end = std::max(end, line.last_sample + 1);
  return end;
}

}  // namespace CaptureReaders
