// The results store: the worker adds frames, markers and packets and publishes them with one
// release store per CommitResults; readers on other threads see only what was published.
#include "sdk/results.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sdk_internal/host_report.h"
#include "sdk_internal/portability.h"
#include "sdk_internal/results_store.h"

U64 NextStoreId() {
  static std::atomic<U64> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

AnalyzerResults::AnalyzerResults() : store(std::make_unique<ResultsStore>()) {}

AnalyzerResults::~AnalyzerResults() = default;

U64 AnalyzerResults::AddFrame(const Frame& frame) {
  const U64 index = store->frames_added;
  store->frames.Slot(index) = frame;
  store->frames_added = index + 1;
  return index;
}

void AnalyzerResults::AddMarker(U64 sample_number, MarkerType marker_type, Channel& channel) {
  ChannelMarkers* line = store->last_marker_line;
  if (line == nullptr || line->channel != channel) {
    line = nullptr;
    for (const auto& candidate : store->marker_lines) {
      if (candidate->channel == channel) line = candidate.get();
    }
    if (line == nullptr) {
      auto added = std::make_unique<ChannelMarkers>(channel);
      line = added.get();
      std::lock_guard<std::mutex> lock(store->marker_lines_mutex);
      store->marker_lines.push_back(std::move(added));
    }
    store->last_marker_line = line;
  }
  if (line->runs_added == 0 || line->last_type != marker_type) {
    line->type_runs.Slot(line->runs_added) = ChannelMarkers::TypeRun{line->added, marker_type};
    ++line->runs_added;
    line->last_type = marker_type;
  }
  const U64 step = sample_number - line->last_sample;
  if (sample_number >= line->last_sample && step < ChannelMarkers::ESCAPE) {
    line->steps.Slot(line->added) = static_cast<ChannelMarkers::Step>(step);
  } else {
    line->steps.Slot(line->added) = ChannelMarkers::ESCAPE;
    line->far_samples.Slot(line->far_added) = sample_number;
    ++line->far_added;
  }
  line->last_sample = sample_number;
  ++line->added;
}

void AnalyzerResults::CommitResults() {
  for (const auto& line : store->marker_lines) {
    line->runs_committed.store(line->runs_added, std::memory_order_release);
    line->committed.store(line->added, std::memory_order_release);
  }
  // Frames before packets: a reader that finds a packet finds its frames.
  store->frames_committed.store(store->frames_added, std::memory_order_release);
  store->packets_committed.store(store->packets_added, std::memory_order_release);
  // Once a packet: sequentially consistent with the waiters' registration in GetNumFrames, so
  // that either this commit sees a waiter's `wake_at`, or that waiter sees this count.
  const U64 closed = store->packet_first_frame;
  if (closed != store->closed_frames_published) {
    store->closed_frames_published = closed;
    store->closed_frames_committed.store(closed, std::memory_order_seq_cst);
    if (closed >= store->wake_at.load(std::memory_order_seq_cst)) WakeFrameWaiters(*store);
  }
}

void WakeFrameWaiters(ResultsStore& store) {
  if (store.wake_at.load(std::memory_order_seq_cst) == ResultsStore::NO_FRAME_WAITER) return;
  store.wake_at.store(ResultsStore::NO_FRAME_WAITER, std::memory_order_seq_cst);
  // Taken so that a waiter between its registration and its sleep cannot miss the wake-up.
  { std::lock_guard<std::mutex> lock(store.frame_wait_mutex); }
  store.frame_wait.notify_all();
}

U64 AnalyzerResults::CommitPacketAndStartNewPacket() {
  const U64 first = store->packet_first_frame;
  const U64 end = store->frames_added;
  if (first == end) return NO_INDEX;
  const U64 id = store->packets_added;
  store->packets.Slot(id) = PacketSpan{first, end - 1};
  store->packets_added = id + 1;
  store->packet_first_frame = end;
  return id;
}

void AnalyzerResults::AddChannelBubblesWillAppearOn(const Channel& channel) {
  std::lock_guard<std::mutex> lock(store->bubble_mutex);
  for (const Channel& known : store->bubble_channels) {
    if (known == channel) return;
  }
  store->bubble_channels.push_back(channel);
}

namespace {

// A thread's result strings, per results object: each thread asks for texts and reads them back
// itself, so they need no lock. A thread keeps those of the last few objects it used.
struct ThreadStrings {
  U64 store_id = 0;
  std::vector<std::string> strings;
};
constexpr std::size_t KEPT_STRING_STORES = 8;
KORVEL_TLS_INITIAL_EXEC thread_local std::vector<ThreadStrings> thread_strings;

std::vector<std::string>& StringsOf(const ResultsStore& s) {
  for (ThreadStrings& kept : thread_strings) {
    if (kept.store_id == s.id) return kept.strings;
  }
  if (thread_strings.size() >= KEPT_STRING_STORES) thread_strings.erase(thread_strings.begin());
  thread_strings.push_back({s.id, {}});
  return thread_strings.back().strings;
}

}  // namespace

const std::vector<std::string>& ResultStringsOfThisThread(const ResultsStore& store) {
  return StringsOf(store);
}

void AnalyzerResults::ClearResultStrings() { StringsOf(*store).clear(); }

void AnalyzerResults::AddResultString(const char* str1, const char* str2, const char* str3,
                                      const char* str4, const char* str5, const char* str6) {
  // Measured first and made in one piece: a bubble's longest text runs to hundreds of
  // characters, which appending part by part would copy as it grows.
  const char* const parts[] = {str1, str2, str3, str4, str5, str6};
  std::size_t sizes[6] = {};
  std::size_t total = 0;
  for (std::size_t k = 0; k < 6; ++k) {
    if (parts[k] != nullptr) total += sizes[k] = std::strlen(parts[k]);
  }
  std::string text;
  text.reserve(total);
  for (std::size_t k = 0; k < 6; ++k) {
    if (parts[k] != nullptr) text.append(parts[k], sizes[k]);
  }
  StringsOf(*store).push_back(std::move(text));
}

namespace {

// What this thread knows of the store it read last: one past the last frame it read (where a
// followed analysis's GetNumFrames looks), and the frames committed when it last looked, below
// which a read needs no look at the count that the worker keeps writing.
struct ReaderState {
  U64 store_id = 0;
  U64 next_frame = 0;
  U64 known_committed = 0;
  // Counted per thread: a count that every reader wrote would bounce its cache line between
  // the threads that read frames side by side.
  U64 frame_reads = 0;
  // While a host follows the analysis: the count this thread was last told, and the last frame
  // of the last but one packet it covers. Until the thread reads past that frame, the count
  // still reaches a packet beyond its next one and is told again, without a look at the
  // worker's counters, whose cache lines the worker keeps writing.
  U64 told_frames = 0;
  U64 told_reach = 0;
};
// Every frame read looks here: the initial-exec model reaches it without a call into the dynamic
// loader. The library is loaded with the program, before any plug-in, so its thread-local
// storage is the program's own.
KORVEL_TLS_INITIAL_EXEC thread_local ReaderState reader_state;

ReaderState& ReaderOf(const ResultsStore& s) {
  if (reader_state.store_id != s.id) reader_state = ReaderState{s.id, 0, 0, 0, 0, 0};
  return reader_state;
}

}  // namespace

U64 FrameReadsOfThisThread(const ResultsStore& store) { return ReaderOf(store).frame_reads; }

namespace {

// The frames of the first `packets` closed packets (they follow each other from frame 0).
U64 FramesOfPackets(const ResultsStore& s, U64 packets) {
  return packets == 0 ? 0 : s.packets.Get(packets - 1).last_frame + 1;
}

// Whether the first `packets` closed packets reach a whole packet beyond the one that holds
// `next_frame`: a reader told that many frames reads its packet to the end and then finds the
// next one begun. The packets follow each other, so that is the case when the last but one
// ends at or after the frame.
bool ReachBeyond(const ResultsStore& s, U64 next_frame, U64 packets) {
  return packets >= 2 && s.packets.Get(packets - 2).last_frame >= next_frame;
}

}  // namespace

// While a host follows the running analysis, a reader is told whole packets (a packet holds a
// transaction), and enough of them to reach a packet beyond the one that holds the next frame
// it would read (the one after the last it read with GetFrame): waited for until there are, or
// until the analysis has ended, when it is told every frame. A plug-in that reads the frames in
// order up to the count it was given, and asks again on its way, thus reads them as if the
// analysis had ended first: it never takes the end of what it was told for the capture's end,
// nor the first part of a transaction for all of it.
U64 AnalyzerResults::GetNumFrames() {
  ResultsStore& s = *store;
  if (!s.followed.load(std::memory_order_acquire)) {
    return s.frames_committed.load(std::memory_order_acquire);
  }
  ReaderState& reader = ReaderOf(s);
  const U64 next_frame = reader.next_frame;
  if (reader.told_frames > 0 && next_frame <= reader.told_reach) return reader.told_frames;
  const auto tell = [&](U64 packets) {
    reader.told_frames = FramesOfPackets(s, packets);
    reader.told_reach = s.packets.Get(packets - 2).last_frame;
    return reader.told_frames;
  };
  U64 packets = s.packets_committed.load(std::memory_order_acquire);
  if (ReachBeyond(s, next_frame, packets)) return tell(packets);

  std::unique_lock<std::mutex> lock(s.frame_wait_mutex);
  for (;;) {
    // Following ends after the analysis's last commit: a reader that sees it ended sees that
    // commit too.
    if (!s.followed.load(std::memory_order_acquire)) {
      return s.frames_committed.load(std::memory_order_acquire);
    }
    // A waiter that keeps pace with the worker is woken once a batch of frames, or when the
    // worker waits for data.
    const U64 closed = s.closed_frames_committed.load(std::memory_order_seq_cst);
    const U64 target = closed >= ResultsStore::NO_FRAME_WAITER - ResultsStore::FRAME_WAIT_BATCH
                           ? ResultsStore::NO_FRAME_WAITER - 1
                           : closed + ResultsStore::FRAME_WAIT_BATCH;
    U64 earliest = s.wake_at.load(std::memory_order_seq_cst);
    while (target < earliest &&
           !s.wake_at.compare_exchange_weak(earliest, target, std::memory_order_seq_cst)) {
    }
    // Registered before this look: a commit after it sees the registration and wakes this.
    if (s.closed_frames_committed.load(std::memory_order_seq_cst) == closed) {
      s.frame_wait.wait(lock);
    }
    packets = s.packets_committed.load(std::memory_order_acquire);
    if (ReachBeyond(s, next_frame, packets)) return tell(packets);
  }
}

std::vector<RecordKind> AnalyzerResults::GetRecordKinds() { return {}; }

void AnalyzerResults::VisitRecords(const RecordQuery&, const std::function<bool(const Record&)>&) {}

std::vector<Record> AnalyzerResults::GetRecords(const RecordQuery& query) {
  std::vector<Record> records;
  VisitRecords(query, [&records](const Record& record) {
    records.push_back(record);
    return true;
  });
  return records;
}

Frame AnalyzerResults::GetFrame(U64 frame_index) {
  ReaderState& reader = ReaderOf(*store);
  ++reader.frame_reads;
  if (frame_index >= reader.next_frame) reader.next_frame = frame_index + 1;
  if (frame_index >= reader.known_committed) {
    reader.known_committed = store->frames_committed.load(std::memory_order_acquire);
  }
  const U64 committed = reader.known_committed;
  if (frame_index >= committed) {
#ifdef KORVEL_CHECKED
    ReportHostDiagnostic("GetFrame(" + std::to_string(frame_index) + ") with only " +
                         std::to_string(committed) + " frames committed");
    std::abort();
#else
    return Frame{};
#endif
  }
  return store->frames.Get(frame_index);
}

U64 AnalyzerResults::GetPacketContainingFrameSequential(U64 frame_index) {
  const U64 count = store->packets_committed.load(std::memory_order_acquire);
  if (count == 0) return NO_INDEX;
  const auto contains = [&](U64 id) {
    const PacketSpan& packet = store->packets.Get(id);
    return packet.first_frame <= frame_index && frame_index <= packet.last_frame;
  };
  U64 hint = store->packet_hint.load(std::memory_order_relaxed);
  if (hint >= count) hint = count - 1;
  if (contains(hint)) return hint;
  if (hint + 1 < count && contains(hint + 1)) {
    store->packet_hint.store(hint + 1, std::memory_order_relaxed);
    return hint + 1;
  }
  // The last packet that starts at or before the frame.
  U64 low = 0;
  U64 high = count;
  while (low < high) {
    const U64 middle = low + (high - low) / 2;
    if (store->packets.Get(middle).first_frame <= frame_index) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == 0 || !contains(low - 1)) return NO_INDEX;
  store->packet_hint.store(low - 1, std::memory_order_relaxed);
  return low - 1;
}

namespace {

// The export handlers that this thread took last, and from which store.
struct ExportHandlers {
  U64 store_id = 0;
  U64 version = 0;
  std::shared_ptr<const std::function<bool(U64, U64)>> progress;
  std::shared_ptr<const std::function<bool(const Record&)>> filter;
};
KORVEL_TLS_INITIAL_EXEC thread_local ExportHandlers export_handlers;

const ExportHandlers& ExportHandlersOf(ResultsStore& s) {
  if (export_handlers.store_id != s.id ||
      export_handlers.version != s.export_version.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(s.export_mutex);
    export_handlers = ExportHandlers{s.id, s.export_version.load(std::memory_order_relaxed),
                                     s.export_progress_handler, s.export_filter};
  }
  return export_handlers;
}

}  // namespace

bool AnalyzerResults::ShouldExportRecord(const Record& record) {
  const ExportHandlers& handlers = ExportHandlersOf(*store);
  return !handlers.filter || (*handlers.filter)(record);
}

bool AnalyzerResults::HasExportFilter() { return ExportHandlersOf(*store).filter != nullptr; }

bool AnalyzerResults::UpdateExportProgressAndCheckForCancel(U64 completed_frames,
                                                            U64 total_frames) {
  const ExportHandlers& handlers = ExportHandlersOf(*store);
  return handlers.progress && (*handlers.progress)(completed_frames, total_frames);
}
