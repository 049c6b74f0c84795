// The inside of CaptureData, shared with the cursors that read it: per line a segmented edge
// array with a published count, and the capture's horizon and end.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/types.h"
#include "sdk_internal/segmented_array.h"

// An edge is kept as the low 32 bits of its sample, 4 bytes instead of 8. The high bits change
// once in 2^32 samples (over a minute at 25 MHz) and are kept as runs: run k gives the high bits
// of every edge from its `first_edge` to the next run's; before the first run they are zero.
struct LineState {
  using Edges = SegmentedArray<U32, 13>;
  static constexpr U64 HIGH_BITS = ~U64{0xFFFFFFFFu};

  struct HighRun {
    U64 first_edge;
    U64 high;  // the sample's bits above the low 32, in place
  };
  // The high bits of one edge and the first edge past their run (NO_END when none follows).
  struct HighSpan {
    U64 high;
    U64 end;
  };
  static constexpr U64 NO_END = ~U64{0};

  std::string name;
  BitState initial_level = BIT_LOW;
  Edges edges;
  SegmentedArray<HighRun, 4> high_runs;
  U64 written = 0;       // appended by the writer, not necessarily published
  U64 last_written = 0;  // the writer's last edge, once there is one
  U64 runs_written = 0;  // the writer's
  U64 last_high = 0;     // the writer's: the high bits of its last edge
  // Stored before `published`: a reader that loads `published` first finds the runs of every
  // edge below it.
  std::atomic<U64> runs_published{0};
  std::atomic<U64> published{0};

  // Among the first `runs` runs.
  HighSpan HighOf(U64 index, U64 runs) const {
    U64 low = 0;
    U64 high = runs;
    while (low < high) {
      const U64 middle = low + (high - low) / 2;
      if (high_runs.Get(middle).first_edge <= index) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    // Runs [0, low) start at or before the index.
    return {low == 0 ? 0 : high_runs.Get(low - 1).high,
            low < runs ? high_runs.Get(low).first_edge : NO_END};
  }
  U64 EdgeAt(U64 index, U64 runs) const { return HighOf(index, runs).high | edges.Get(index); }
};

// The writer (AddEdge, Publish, Finish) is one thread. It stores the line counts, then the
// horizon, then the finished flag, each with release; a reader loads them in the reverse order.
struct CaptureState {
  static constexpr U32 MAX_LINES = 256;
  // The device id that the capture's channels carry.
  static constexpr U64 DEVICE_ID = 1;

  CaptureState(U32 sample_rate_hz, U64 trigger)
      : sample_rate(sample_rate_hz), trigger_sample(trigger) {}

  std::atomic<U32> sample_rate;
  const U64 trigger_sample;
  std::array<std::unique_ptr<LineState>, MAX_LINES> lines;
  std::atomic<U32> line_count{0};
  // No edge below it will be added; the end sample once finished.
  std::atomic<U64> known_until{0};
  std::atomic<bool> finished{false};

  // Only for cursors that wait for data; the fast paths never take it.
  std::mutex mutex;
  std::condition_variable changed;

  void NotifyReaders() {
    { std::lock_guard<std::mutex> lock(mutex); }
    changed.notify_all();
  }
};
