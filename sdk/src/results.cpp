// The results store: the worker adds frames, markers and packets and publishes them with one
// release store per CommitResults; readers on other threads see only what was published.
#include "sdk/results.h"

#include <cstdio>
#include <cstdlib>

#include "sdk_internal/host_report.h"
#include "sdk_internal/results_store.h"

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
  store->packets_committed.store(store->packets_added, std::memory_order_release);
  store->frames_committed.store(store->frames_added, std::memory_order_release);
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

void AnalyzerResults::ClearResultStrings() {
  std::lock_guard<std::mutex> lock(store->strings_mutex);
  store->result_strings[std::this_thread::get_id()].clear();
}

void AnalyzerResults::AddResultString(const char* str1, const char* str2, const char* str3,
                                      const char* str4, const char* str5, const char* str6) {
  std::string text;
  for (const char* part : {str1, str2, str3, str4, str5, str6}) {
    if (part != nullptr) text += part;
  }
  std::lock_guard<std::mutex> lock(store->strings_mutex);
  store->result_strings[std::this_thread::get_id()].push_back(std::move(text));
}

U64 AnalyzerResults::GetNumFrames() {
  return store->frames_committed.load(std::memory_order_acquire);
}

std::vector<AnalyzerResults::Operation> AnalyzerResults::GetOperations() { return {}; }

std::vector<AnalyzerResults::RegisterState> AnalyzerResults::GetRegisterState(U64) { return {}; }
void AnalyzerResults::VisitOperations(const std::function<bool(const Operation&)>& visit) {
  for (const Operation& operation : GetOperations()) {
    if (!visit(operation)) return;
  }
}

Frame AnalyzerResults::GetFrame(U64 frame_index) {
  // Readers may race on the count; a lost increment is acceptable, a locked one per frame is not.
  store->frame_reads.store(store->frame_reads.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
  const U64 committed = store->frames_committed.load(std::memory_order_acquire);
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

bool AnalyzerResults::ShouldExportOperation(const OperationFacts& facts) {
  std::function<bool(const OperationFacts&)> filter;
  {
    std::lock_guard<std::mutex> lock(store->export_mutex);
    if (!store->export_filter) return true;
    filter = store->export_filter;
  }
  return filter(facts);
}

bool AnalyzerResults::UpdateExportProgressAndCheckForCancel(U64 completed_frames,
                                                            U64 total_frames) {
  std::function<bool(U64, U64)> handler;
  {
    std::lock_guard<std::mutex> lock(store->export_mutex);
    handler = store->export_progress_handler;
  }
  return handler ? handler(completed_frames, total_frames) : false;
}
