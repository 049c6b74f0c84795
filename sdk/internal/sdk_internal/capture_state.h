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

struct LineState {
  using Edges = SegmentedArray<U64, 12>;

  std::string name;
  BitState initial_level = BIT_LOW;
  Edges edges;
  U64 written = 0;       // appended by the writer, not necessarily published
  U64 last_written = 0;  // the writer's last edge, once there is one
  std::atomic<U64> published{0};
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
