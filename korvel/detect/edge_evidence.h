// What the capture's edges say about the clock's phase, read from one walk of the data lines'
// edges among the clock's: detection asks which clock edge each data change lies nearest, the
// run's summary which clock edge each data change follows.
#pragma once

#include <optional>
#include <vector>

#include "host/capture.h"
#include "sdk/types.h"
#include "settings/plugin_settings.h"

// One line's edges, searched forward from where the last search ended (the walks over a capture
// only move forward), so that a walk costs about one look per edge it passes. Only the edges
// before `end` count when one is given.
class LineEdges {
 public:
  LineEdges(const CaptureData& capture, U32 line);
  LineEdges(const CaptureData& capture, U32 line, U64 end);
  LineEdges(const CaptureData& capture, const Channel& channel)
      : LineEdges(capture, channel.channel_index) {}

  U64 Count() const { return count; }
  U64 Edge(U64 index) const { return capture.GetEdge(line, index); }
  // The level after edge `index`, and before it.
  BitState LevelAfter(U64 index) const { return index % 2 == 0 ? Invert(initial) : initial; }
  BitState LevelBefore(U64 index) const { return index % 2 == 0 ? initial : Invert(initial); }
  BitState Initial() const { return initial; }

  // How many edges lie before `sample` (at or before it with `inclusive`); quickest when the
  // samples asked for ascend.
  U64 CountBefore(U64 sample, bool inclusive = false);
  BitState LevelAt(U64 sample) {
    return CountBefore(sample, true) % 2 == 0 ? initial : Invert(initial);
  }

 private:
  const CaptureData& capture;
  U32 line;
  U64 count;
  BitState initial;
  U64 position = 0;
};

// A data line's edge placed among the clock's edges: `clock_edges_up_to` clock edges come at
// or before its sample, so the clock edge before it (or on it) is number clock_edges_up_to - 1
// and the one after it number clock_edges_up_to.
struct DataEdgeAmongClock {
  U64 sample;
  U64 clock_edges_up_to;
};

// The walk both questions share: each of `data`'s edges in order, placed among `clock`'s, until
// `visit` returns false.
template <typename Visit>
void ForEachDataEdgeAmongClock(LineEdges& data, LineEdges& clock, Visit visit) {
  for (U64 i = 0; i < data.Count(); ++i) {
    const U64 sample = data.Edge(i);
    if (!visit(DataEdgeAmongClock{sample, clock.CountBefore(sample, true)})) return;
  }
}

// How often the data lines changed next to each kind of clock edge, inside the clock's bursts.
struct PhaseEvidence {
  U64 near_leading = 0;   // nearer the edge that leaves the idle level (or on it)
  U64 near_trailing = 0;  // nearer the edge back to idle (or on it)
  U64 undecided = 0;      // half-way between two edges
  U64 on_leading = 0;     // on the very sample of a leading edge
  U64 on_trailing = 0;
  U64 Total() const { return near_leading + near_trailing + undecided; }
};

// Detection's question, before the settings are known: which clock edge each data change of
// `data_lines` lies nearest, inside the clock's bursts (edges no more than `gap` apart), among
// the edges before `end`. The clock's leading edges are those that leave `clock_idle`.
PhaseEvidence PhaseFromNearestClockEdges(const CaptureData& capture, U32 clock, BitState clock_idle,
                                         const std::vector<std::optional<U32>>& data_lines, U64 gap,
                                         U64 end);

// The data lines' edges inside clock bursts: how many follow a sampling edge (the data changed
// where it is read) and how many the other edge.
struct DataChanges {
  U64 after_sampling_edge = 0;
  U64 after_other_edge = 0;
};

// The summary's question, with the settings known: which clock edge each data change follows,
// while the enable line stands at `enable_active` from that edge to the next, as `cpol` and the
// mode's phase would sample them. Reads at most a few thousand edges of each data line.
DataChanges DataChangesAfterClockEdges(const CaptureData& capture, const SpiMode& mode, U32 cpol,
                                       BitState enable_active);
