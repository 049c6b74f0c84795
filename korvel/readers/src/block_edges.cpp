// Collecting one block's edges on a thread of its own.
#include "block_edges.h"

namespace CaptureReaders {

// Collects one block's edges and leaves them grouped by line. Reset must come before Start, which
// sizes its per-line arrays from the block's lines; CommitCurrentTime then appends edges in time
// order, and Finish regroups them.
void BlockEdges::Reset(U32 line_count) {
  started = false;
  first_time = last_time = 0;
  lines.assign(line_count, Line{});
  last_changes.clear();
  samples.clear();
  in_time_order.clear();
  edge_lines.clear();
}

void BlockEdgeCollector::Start(BlockEdges& target) {
  block = &target;
  touched.clear();
  touched_flags.assign(block->lines.size(), false);
  pending.resize(block->lines.size());
}

void BlockEdgeCollector::CommitCurrentTime() {
  bool have_sample = false;
  bool exact = true;
  U64 sample = 0;
  for (const U32 index : touched) {
    touched_flags[index] = false;
    BlockEdges::Line& line = block->lines[index];
    const BitState level = pending[index];
    // A line pending at the level it already has gives no edge.
    if (!line.committed || level != line.level) {
      if (!have_sample) {
        sample = scale.ToSample(block->last_time - origin, exact);
        have_sample = true;
      }
      // A line's first level in the block is kept apart and not counted as an edge, as no earlier
      // level is known here to compare it with.
      if (!line.committed) {
        line.committed = true;
        line.first_level = level;
        line.first_sample = sample;
        line.first_exact = exact;
      } else {
        block->in_time_order.push_back(sample);
        block->edge_lines.push_back(static_cast<std::uint8_t>(index));
        ++line.end;
        if (!exact) ++line.rounded;
      }
      line.level = level;
    }
  }
  touched.clear();
}

void BlockEdgeCollector::Finish() {
  // Changes still pending are handed over as levels, without a sample number or an edge.
  for (const U32 index : touched) {
    touched_flags[index] = false;
    block->last_changes.push_back({index, pending[index]});
  }
  touched.clear();
  // The edges line by line: each line's count (in `end`) gives where its edges begin.
  U64 at = 0;
  for (BlockEdges::Line& line : block->lines) {
    line.begin = at;
    at += line.end;
    // Counts 2, 0, 3 give begins 0, 2, 2; `end` restarts there as the write position and finishes
    // one past the line's last edge.
    line.end = line.begin;
  }
  block->samples.resize(block->in_time_order.size());
  for (std::size_t i = 0; i < block->in_time_order.size(); ++i) {
    block->samples[block->lines[block->edge_lines[i]].end++] = block->in_time_order[i];
  }
}

}  // namespace CaptureReaders
