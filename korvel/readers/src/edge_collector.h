// The per-line level bookkeeping that turns a reader's value changes into the capture's edges,
// in time order, with the rule that moves an edge off its predecessor's sample.
#pragma once

#include <vector>

#include "block_edges.h"
#include "host/capture.h"
#include "host/huge_pages.h"
#include "sdk/types.h"
#include "ticks.h"

namespace CaptureReaders {

// Per line: the level now, the level that the changes at the current time leave, and the times
// of the edges not yet drained into the capture. The changes at the first time give each line its
// initial level; within one time the last change wins, so a glitch that returns to the same
// level within a time step leaves no edge. Used by the one thread that reads the file in order
// (the caller's, or a live reader's own).
class EdgeCollector {
 public:
  U32 AddLine();
  U32 GetLineCount() const { return static_cast<U32>(lines.size()); }

  // Moves to `time` (in ticks; never below the current time: callers check it).
  void AdvanceTo(U64 time) {
    if (!started) {
      started = true;
      first_time = time;
      current_time = time;
      return;
    }
    if (time == current_time) return;
    CommitCurrentTime();
    current_time = time;
    initial_done = true;
  }
  void Change(U32 line, BitState level) {
    LineChanges& changes = lines[line];
    if (!changes.touched) {
      changes.touched = true;
      touched.push_back(line);
    }
    changes.pending = level;
  }
  // An x or z value: the line keeps its level.
  void Unknown(U32 line) { lines[line].saw_unknown = true; }

  bool HasStarted() const { return started; }
  bool IsInitialDone() const { return initial_done; }
  U64 GetFirstTime() const { return first_time; }
  U64 GetCurrentTime() const { return current_time; }
  BitState GetInitialLevel(U32 line) const { return lines[line].initial; }
  bool SawUnknown(U32 line) const { return lines[line].saw_unknown; }
  // Edges committed and not yet drained.
  U64 GetUndrainedCount() const { return undrained; }
  // The greatest common divisor of the edge times since the first time (0 when none).
  U64 GetEdgeTimeDivisor() const { return edge_time_divisor; }
  // A reader that knows its rate already needs no divisor (it costs a division per time).
  void StopTrackingDivisor() { track_divisor = false; }

  // Commits the changes at the current time (at the end of the input).
  void CommitCurrentTime();

  struct DrainCounts {
    U64 rounded = 0;  // edge times that did not fall on a sample
    U64 moved = 0;    // edges moved one sample later because an earlier one took their sample
  };
  // Hands the committed edges to `capture` (whose lines are this collector's, in order) and
  // forgets them. `release` frees their storage too (a file read drains once).
  void Drain(CaptureData& capture, const TickRatio& ratio, bool release);
  // The sample of the current time: everything below it has been committed.
  U64 GetCurrentSample(const TickRatio& ratio) const;
  // The end of the capture: past the current time's sample and past every line's last edge.
  U64 GetEndSample(const TickRatio& ratio) const;
  const DrainCounts& GetDrainCounts() const { return counts; }

  // Joins a block's edges collected on another thread that start after the current time: commits
  // the changes at the current time, drains them and the block's edges into `capture` (as Drain
  // does, so the edges are the same as had the block's changes come here one by one), and leaves
  // the changes at its last time open. Its edge samples are moved where the rule says (hence not
  // const).
  void AddBlockEdges(BlockEdges& block, CaptureData& capture, const TickRatio& ratio);

 private:
  struct LineChanges {
    BitState initial = BIT_LOW;
    BitState level = BIT_LOW;
    BitState pending = BIT_LOW;
    bool touched = false;
    bool saw_unknown = false;
    std::vector<U64, HugePageAllocator<U64>> times;  // edge times since the first time, in ticks
    U64 last_sample = 0;  // the last sample added to the capture (0: none)
  };

  std::vector<LineChanges> lines;
  std::vector<U32> touched;
  bool started = false;
  bool initial_done = false;
  U64 first_time = 0;
  U64 current_time = 0;
  U64 undrained = 0;
  U64 edge_time_divisor = 0;
  bool track_divisor = true;
  DrainCounts counts;
};

}  // namespace CaptureReaders
