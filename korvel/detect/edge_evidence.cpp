// The data lines' edges walked among the clock's, and the two counts made of them.
#include "detect/edge_evidence.h"

#include <algorithm>

namespace {

// Enough data edges to tell which clock edge they follow, few enough to stay quick on any capture.
constexpr U64 MAX_DATA_EDGES_EXAMINED = 20000;

}  // namespace

LineEdges::LineEdges(const CaptureData& capture, U32 line)
    : capture(capture),
      line(line),
      count(capture.GetEdgeCount(line)),
      initial(capture.GetInitialLevel(line)) {}

LineEdges::LineEdges(const CaptureData& capture, U32 line, U64 end) : LineEdges(capture, line) {
  count = CountBefore(end);
  position = 0;
}

U64 LineEdges::CountBefore(U64 sample, bool inclusive) {
  const auto below = [&](U64 index) {
    return inclusive ? Edge(index) <= sample : Edge(index) < sample;
  };
  // Gallop from the last answer, then halve; a sample behind it starts from the beginning.
  if (position > 0 && !below(position - 1)) position = 0;
  U64 low = position;
  U64 step = 1;
  U64 high = low;
  while (high < count && below(high)) {
    low = high + 1;
    high = std::min(count, high + step);
    step *= 2;
  }
  while (low < high) {
    const U64 middle = low + (high - low) / 2;
    if (below(middle)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  position = low;
  return low;
}

PhaseEvidence PhaseFromNearestClockEdges(const CaptureData& capture, U32 clock, BitState clock_idle,
                                         const std::vector<std::optional<U32>>& data_lines, U64 gap,
                                         U64 end) {
  PhaseEvidence phase;
  LineEdges clock_edges(capture, clock, end);
  const auto leading = [&](U64 index) { return clock_edges.LevelBefore(index) == clock_idle; };
  for (const std::optional<U32>& data : data_lines) {
    if (!data) continue;
    LineEdges data_edges(capture, *data, end);
    ForEachDataEdgeAmongClock(data_edges, clock_edges, [&](const DataEdgeAmongClock& edge) {
      const U64 up_to = edge.clock_edges_up_to;
      U64 nearest = 0;
      if (up_to > 0 && clock_edges.Edge(up_to - 1) == edge.sample) {
        nearest = up_to - 1;
        (leading(nearest) ? phase.on_leading : phase.on_trailing)++;
      } else {
        // Off the clock's edges: between two of one burst, or outside the bursts.
        if (up_to >= clock_edges.Count()) return true;
        const U64 next = clock_edges.Edge(up_to);
        if (up_to == 0 || next - clock_edges.Edge(up_to - 1) > gap) return true;
        const U64 after = next - edge.sample;
        const U64 before = edge.sample - clock_edges.Edge(up_to - 1);
        if (after == before) {
          ++phase.undecided;
          return true;
        }
        nearest = after < before ? up_to : up_to - 1;
      }
      (leading(nearest) ? phase.near_leading : phase.near_trailing)++;
      return true;
    });
  }
  return phase;
}

DataChanges DataChangesAfterClockEdges(const CaptureData& capture, const SpiMode& mode, U32 cpol,
                                       BitState enable_active) {
  DataChanges changes;
  const bool sample_on_rising = cpol == mode.cpha;
  for (const Channel& data : {mode.mosi, mode.miso}) {
    if (data == NO_CHANNEL) continue;
    LineEdges data_edges(capture, data);
    LineEdges clock(capture, mode.clock);
    std::optional<LineEdges> enable;
    if (mode.enable != NO_CHANNEL) enable.emplace(capture, mode.enable);
    U64 examined = 0;
    ForEachDataEdgeAmongClock(data_edges, clock, [&](const DataEdgeAmongClock& edge) {
      const U64 before = edge.clock_edges_up_to;
      if (before == 0 || before >= clock.Count()) return true;
      const U64 previous = before - 1;
      // Inside a burst: the enable line active from the clock edge before to the one after.
      if (enable) {
        const U64 from = clock.Edge(previous);
        const U64 to = clock.Edge(before);
        const U64 enable_edges_before = enable->CountBefore(from, true);
        if (enable->LevelAt(from) != enable_active ||
            enable->CountBefore(to, true) != enable_edges_before) {
          return true;
        }
      }
      ++examined;
      const bool rising = clock.LevelAfter(previous) == BIT_HIGH;
      if (rising == sample_on_rising) {
        ++changes.after_sampling_edge;
      } else {
        ++changes.after_other_edge;
      }
      return examined < MAX_DATA_EDGES_EXAMINED;
    });
  }
  return changes;
}
