// The inside of an AnalyzerResults: segmented frame, packet and marker arrays that the worker
// appends to and publishes at CommitResults, read lock-free by any other thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/frame.h"
#include "sdk/results.h"
#include "sdk_internal/segmented_array.h"

// The markers of one line: their samples in order of addition, and their types as runs, since a
// line's markers mostly share one type (an analyzer marks every sampling edge alike). A sample is
// kept as its distance from the line's previous marker in 32 bits; one that lies before it or
// farther than 32 bits reach is ESCAPE there and kept whole in `far_samples`. That is 4 bytes a
// marker instead of 16; on long captures the markers were most of the results' memory, and fresh
// memory costs a page fault and the zeroing of every page.
struct ChannelMarkers {
  // A marker's step from the one before fits a byte while the markers follow the bits of a
  // word; the first marker of a burst after a pause is stored as its sample.
  using Step = std::uint8_t;
  static constexpr Step ESCAPE = 0xFF;

  struct TypeRun {
    U64 first_marker;  // the run's first marker; it lasts until the next run's
    AnalyzerResults::MarkerType type;
  };

  explicit ChannelMarkers(const Channel& line) : channel(line) {}
  const Channel channel;
  SegmentedArray<Step, 13> steps;      // from the previous marker's sample (0 before the first)
  SegmentedArray<U64, 8> far_samples;  // the samples of the ESCAPE steps, in order
  SegmentedArray<TypeRun, 4> type_runs;
  U64 added = 0;                            // worker only
  U64 far_added = 0;                        // worker only
  U64 last_sample = 0;                      // worker only: the last marker's sample
  U64 runs_added = 0;                       // worker only
  AnalyzerResults::MarkerType last_type{};  // worker only: the type of the last run
  // Published in this order at each commit: a reader that loads `committed` first finds the
  // runs of every marker below it.
  std::atomic<U64> runs_committed{0};
  std::atomic<U64> committed{0};
};

// A closed packet: its first and last frame.
struct PacketSpan {
  U64 first_frame;
  U64 last_frame;
};

// The fields that the worker writes and those that readers write lie on cache lines of their
// own: an export beside the analysis reads frames while the worker adds them, and a line that
// both write passes between their cores at every frame.
inline constexpr std::size_t CACHE_LINE = 64;

U64 NextStoreId();

struct ResultsStore {
  // Never the same for two stores, also after one is gone: what a reader's thread keeps of a
  // store is kept under this.
  const U64 id = NextStoreId();

  // Frames: the worker writes slots at `frames_added`; readers read below `frames_committed`.
  SegmentedArray<Frame, 10> frames;
  U64 frames_added = 0;

  // Closed packets that hold at least one frame, indexed by packet id.
  SegmentedArray<PacketSpan, 10> packets;
  U64 packets_added = 0;
  U64 packet_first_frame = 0;  // first frame of the packet still open
  U64 closed_frames_published = 0;

  // What the worker publishes at each commit.
  alignas(CACHE_LINE) std::atomic<U64> frames_committed{0};
  std::atomic<U64> packets_committed{0};
  // Frames up to the last closed packet, published when a packet closes: what wakes the
  // readers that wait in GetNumFrames while a host follows the analysis.
  std::atomic<U64> closed_frames_committed{0};

  // Written by readers.
  // The packet that the last lookup found: ascending lookups start there.
  alignas(CACHE_LINE) std::atomic<U64> packet_hint{0};

  // Marker lines in order of first use. Only the worker adds to the list (under the mutex), so
  // the worker itself reads it without the lock.
  std::mutex marker_lines_mutex;
  std::vector<std::unique_ptr<ChannelMarkers>> marker_lines;
  ChannelMarkers* last_marker_line = nullptr;  // worker only

  std::mutex bubble_mutex;
  std::vector<Channel> bubble_channels;

  // Readers that wait in GetNumFrames while a host follows the analysis. `wake_at` is the count
  // of closed frames that the earliest of them waits for (NO_FRAME_WAITER when none waits): the
  // commit that reaches it wakes them all, as do the worker before it waits for data
  // (WakeFrameWaiters) and the end of following. A waiter asks for a batch of frames beyond what
  // there is, so that a reader that keeps pace with the worker is not woken once a packet.
  static constexpr U64 NO_FRAME_WAITER = ~U64{0};
  static constexpr U64 FRAME_WAIT_BATCH = 4096;
  alignas(CACHE_LINE) std::mutex frame_wait_mutex;
  std::condition_variable frame_wait;
  std::atomic<bool> followed{false};  // changed under the mutex
  std::atomic<U64> wake_at{NO_FRAME_WAITER};

  // What the host hands an export: called at every frame and every record, so each thread
  // keeps the ones it took last and takes them again under the lock only once `export_version`
  // says that the host has set others.
  std::mutex export_mutex;
  std::shared_ptr<const std::function<bool(U64, U64)>> export_progress_handler;
  std::shared_ptr<const std::function<bool(const Record&)>> export_filter;
  std::atomic<U64> export_version{0};  // changed under the mutex
};

// Wakes the readers waiting for frames, if any: what the worker does before it waits for data,
// so that they take what was committed instead of waiting for a whole batch.
void WakeFrameWaiters(ResultsStore& store);

// The calling thread's result strings of this store: valid until the thread asks for texts of
// this or another store again.
KORVEL_SDK_API const std::vector<std::string>& ResultStringsOfThisThread(const ResultsStore& store);

// How many frames GetFrame has served the calling thread from this store.
KORVEL_SDK_API U64 FrameReadsOfThisThread(const ResultsStore& store);
