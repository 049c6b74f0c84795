// The edges that one thread collects from a block of a file on its own, before they are joined in
// file order to what came before.
#pragma once

#include <cstdint>
#include <vector>

#include "host/capture.h"
#include "returned_pages.h"
#include "sdk/types.h"
#include "ticks.h"

namespace CaptureReaders {

// What a tokenizing thread collects from one block of a file, in the form in which the reading
// thread's EdgeCollector::AddBlockEdges joins it to what came before: per line the level that the
// block's first time touching it leaves (an edge or not, depending on the level before the
// block), the edges after that as samples (before the rule that moves an edge off its
// predecessor's sample), and the changes at the block's last time, which changes at the same
// time in the next block may undo. One thread fills it, then another joins it: the block's queue
// hands it over.
struct BlockEdges {
  struct Line {
    bool committed = false;  // a time before the last one changed it
    BitState first_level = BIT_LOW;
    U64 first_sample = 0;
    bool first_exact = true;
    BitState level = BIT_LOW;  // after its last committed change
    U64 rounded = 0;           // of its edges, the times that did not fall on a sample
    bool saw_unknown = false;
    U64 begin = 0;  // its edges after the first change: samples[begin, end)
    U64 end = 0;
  };
  struct Change {
    U32 line;
    BitState level;
  };

  // Empties the block's edges for `line_count` lines, keeping the storage.
  void Reset(U32 line_count);

  bool started = false;
  U64 first_time = 0;
  U64 last_time = 0;
  std::vector<Line> lines;
  std::vector<Change> last_changes;  // at `last_time`, the last change of each line
  // Every line's edges, line by line. While the block is collected they are in time order, with
  // their lines in `edge_lines`.
  std::vector<U64, ReturnedPagesAllocator<U64>> samples;
  std::vector<U64, ReturnedPagesAllocator<U64>> in_time_order;
  std::vector<std::uint8_t, ReturnedPagesAllocator<std::uint8_t>> edge_lines;
};
static_assert(CaptureData::MAX_LINES <= 256, "a line index of BlockEdges::edge_lines is a byte");

// Fills a BlockEdges with EdgeCollector's rules: within one time the last change wins, and a
// change to the level that a line already has is no edge. Used by one tokenizing thread at a
// time, which owns the target between Start() and Finish().
class BlockEdgeCollector {
 public:
  // Times in ticks since `origin` (the collector's first time) give the samples at `scale`.
  BlockEdgeCollector(const SampleScale& scale, U64 origin) : scale(scale), origin(origin) {}
  void Start(BlockEdges& target);
  // Moves to `time`; callers check that it does not go back.
  void AdvanceTo(U64 time) {
    if (!block->started) {
      block->started = true;
      block->first_time = time;
      block->last_time = time;
      return;
    }
    if (time == block->last_time) return;
    CommitCurrentTime();
    block->last_time = time;
  }
  void Change(U32 line, BitState level) {
    if (!touched_flags[line]) {
      touched_flags[line] = true;
      touched.push_back(line);
    }
    pending[line] = level;
  }
  void Unknown(U32 line) { block->lines[line].saw_unknown = true; }
  // Ends the block: the changes at its last time stay open, in `last_changes`.
  void Finish();

 private:
  void CommitCurrentTime();

  const SampleScale& scale;
  U64 origin;
  BlockEdges* block = nullptr;
  std::vector<U32> touched;
  std::vector<char> touched_flags;
  std::vector<BitState> pending;
};

}  // namespace CaptureReaders
