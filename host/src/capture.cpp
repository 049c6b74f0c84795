// The host's capture model: lines of edges that one writer appends and publishes while cursors
// on other threads read them.
#include "host/capture.h"

#include <algorithm>

#include "sdk_internal/capture_state.h"
#include "sdk_internal/host_report.h"
#include "sdk_internal/portability.h"

// Keeps each line's edges in append-only buffers that one writer fills and other threads read
// without a lock. AddEdge and AddEdges write past the published counts, and Publish or Finish then
// raises those counts with release stores, which the getters load with acquire. Lines come first,
// then edges and Publish in turns, then one Finish, after which further edges are refused. An edge
// is stored as its low 32 bits, with a separate list of runs for the high part. Wrong calls are
// passed to ReportMisuse and answered with a fallback value.
KORVEL_EMIT_CONSTANT(DEVICE_ID_EMITTED, CaptureData::DEVICE_ID);
KORVEL_EMIT_CONSTANT(MAX_LINES_EMITTED, CaptureData::MAX_LINES);

// The readers keep to the limit that the capture's own storage has.
static_assert(CaptureData::MAX_LINES == CaptureState::MAX_LINES);

static_assert(CaptureData::DEVICE_ID == CaptureState::DEVICE_ID);

namespace {

// Looks a line up for the public methods. The acquire load pairs with the release store in
// AddLine, so an index below the count leads to a fully built line. An unknown index is reported
// under the caller's name and gives nullptr, and each caller chooses its own fallback. The capture
// keeps ownership of the line.
LineState* FindLine(const CaptureState& state, U32 channel_index, const char* operation) {
  if (channel_index >= state.line_count.load(std::memory_order_acquire)) {
    ReportMisuse(std::string(operation) + ": the capture has no line " +
                 std::to_string(channel_index));
    return nullptr;
  }
  return state.lines[channel_index].get();
}

}  // namespace

CaptureData::CaptureData(U32 sample_rate_hz, U64 trigger_sample)
    : state(std::make_unique<CaptureState>(sample_rate_hz, trigger_sample)) {}

CaptureData::~CaptureData() = default;

U32 CaptureData::AddLine(const std::string& name, BitState initial_level) {
  const U32 index = state->line_count.load(std::memory_order_relaxed);
  // A full capture returns the current count, 256, as the index. No line has that index, so later
  // calls that look it up are reported too and change nothing.
  if (index >= CaptureState::MAX_LINES) {
    ReportMisuse("AddLine: a capture holds at most " + std::to_string(CaptureState::MAX_LINES) +
                 " lines; \"" + name + "\" was not added");
    return index;
  }
  auto line = std::make_unique<LineState>();
  line->name = name;
  line->initial_level = initial_level;
  state->lines[index] = std::move(line);
  // The count rises only after the slot is filled. In the other order a reader could pass the
  // check in FindLine and meet an empty pointer.
  state->line_count.store(index + 1, std::memory_order_release);
  return index;
}

U32 CaptureData::GetLineCount() const { return state->line_count.load(std::memory_order_acquire); }

const std::string& CaptureData::GetLineName(U32 channel_index) const {
  // The method returns a reference, so the empty name for an unknown line needs storage that
  // outlives the call.
  static const std::string NO_NAME;
  const LineState* line = FindLine(*state, channel_index, "GetLineName");
  return line != nullptr ? line->name : NO_NAME;
}

Channel CaptureData::GetChannel(U32 channel_index) const {
  // Built from the index alone, without looking the line up, so an index that has no line is not
  // reported here.
  return Channel(DEVICE_ID, channel_index, DIGITAL_CHANNEL);
}

BitState CaptureData::GetInitialLevel(U32 channel_index) const {
  const LineState* line = FindLine(*state, channel_index, "GetInitialLevel");
  return line != nullptr ? line->initial_level : BIT_LOW;
}

namespace {

// Appends one edge after three checks. A refused edge leaves the line untouched, so the next one
// is compared with the last accepted edge: after 100, a second 100 is refused and 101 is accepted.
void AppendEdge(CaptureState& state, LineState& line, U32 channel_index, U64 sample) {
  // A wrong edge would invert the line's level for the rest of the capture, so it is refused
  // rather than stored.
  if (state.finished.load(std::memory_order_relaxed)) {
    ReportMisuse("AddEdge: the capture is finished; edge at " + std::to_string(sample) +
                 " on line " + std::to_string(channel_index) + " refused");
    return;
  }
  // With nothing written yet, last_written means nothing, so a first edge at sample 0 is allowed.
  if (line.written > 0 && sample <= line.last_written) {
    ReportMisuse("AddEdge: edges of line " + std::to_string(channel_index) +
                 " must ascend strictly; " + std::to_string(sample) + " follows " +
                 std::to_string(line.last_written));
    return;
  }
  // The horizon itself is still open: after Publish(500) an edge at 499 is refused and one at 500
  // is accepted.
  if (sample < state.known_until.load(std::memory_order_relaxed)) {
    ReportMisuse("AddEdge: edge at " + std::to_string(sample) + " on line " +
                 std::to_string(channel_index) + " lies below the published horizon " +
                 std::to_string(state.known_until.load(std::memory_order_relaxed)));
    return;
  }
  const U64 high = sample & LineState::HIGH_BITS;
  if (high != line.last_high) {
    // A run is added only when the high part changes, and records the index of the first edge that
    // has it. Edges that share their high part cost no further entry.
    line.high_runs.Slot(line.runs_written) = LineState::HighRun{line.written, high};
    ++line.runs_written;
    line.last_high = high;
  }
  // The cast drops the upper half: sample 0x100000005 is stored as 5, and the run in force
  // supplies the rest.
  line.edges.Slot(line.written) = static_cast<U32>(sample);
  ++line.written;
  line.last_written = sample;
}

}  // namespace

void CaptureData::AddEdge(U32 channel_index, U64 sample) {
  LineState* line = FindLine(*state, channel_index, "AddEdge");
  if (line == nullptr) return;
  AppendEdge(*state, *line, channel_index, sample);
}

void CaptureData::AddEdges(U32 channel_index, const U64* samples, U64 count) {
  LineState* line = FindLine(*state, channel_index, "AddEdges");
  if (line == nullptr) return;
  // Each sample is checked by itself, so a refused one does not end the batch: 10, 20, 20, 30 on
  // an empty, unpublished line stores three edges and reports one.
  for (U64 i = 0; i < count; ++i) AppendEdge(*state, *line, channel_index, samples[i]);
}

void CaptureData::ReserveEdges(U32 channel_index, U64 count) {
  LineState* line = FindLine(*state, channel_index, "ReserveEdges");
  // Reserve is given the total, not the increase, so the edges already written are added to the
  // hint.
  if (line != nullptr) line->edges.Reserve(line->written + count);
}

void CaptureData::Publish(U64 known_until) {
  if (state->finished.load(std::memory_order_relaxed)) {
    ReportMisuse("Publish: the capture is already finished");
    return;
  }
  const U32 count = state->line_count.load(std::memory_order_relaxed);
  for (U32 i = 0; i < count; ++i) {
    LineState& line = *state->lines[i];
    // Runs are published before the edges that need them. GetEdge loads the counts in the opposite
    // order, so a reader that sees an edge also sees its run.
    line.runs_published.store(line.runs_written, std::memory_order_release);
    line.published.store(line.written, std::memory_order_release);
  }
  // The horizon never moves back.
  const U64 horizon = std::max(known_until, state->known_until.load(std::memory_order_relaxed));
  // Stored after all the line counts, so a reader that sees the new horizon also finds every edge
  // below it.
  state->known_until.store(horizon, std::memory_order_release);
  state->NotifyReaders();
}

void CaptureData::Finish(U64 end_sample) {
  if (state->finished.load(std::memory_order_relaxed)) {
    ReportMisuse("Finish: the capture is already finished");
    return;
  }
  const U32 count = state->line_count.load(std::memory_order_relaxed);
  // The end cannot fall below a horizon already promised to readers, even if the caller passes a
  // smaller sample.
  U64 end = std::max(end_sample, state->known_until.load(std::memory_order_relaxed));
  for (U32 i = 0; i < count; ++i) {
    LineState& line = *state->lines[i];
    if (line.written > 0 && line.last_written >= end) {
      ReportMisuse("Finish: end sample " + std::to_string(end_sample) +
                   " does not lie past the last edge of line " + std::to_string(i));
      // The capture is still finished, with its end moved: Finish(1000) with a last edge at 1000
      // is reported and ends at 1001. Later lines are compared with the moved end.
      end = line.last_written + 1;
    }
    line.runs_published.store(line.runs_written, std::memory_order_release);
    line.published.store(line.written, std::memory_order_release);
  }
  state->known_until.store(end, std::memory_order_release);
  // Set after the end and the counts, so whoever sees the capture finished reads its final end and
  // all its edges.
  state->finished.store(true, std::memory_order_release);
  state->NotifyReaders();
}

bool CaptureData::IsFinished() const { return state->finished.load(std::memory_order_acquire); }

U64 CaptureData::GetEdgeCount(U32 channel_index) const {
  const LineState* line = FindLine(*state, channel_index, "GetEdgeCount");
  // Counts published edges only; those appended since the last Publish stay hidden.
  return line != nullptr ? line->published.load(std::memory_order_acquire) : 0;
}

U64 CaptureData::GetEdge(U32 channel_index, U64 edge_index) const {
  const LineState* line = FindLine(*state, channel_index, "GetEdge");
  if (line == nullptr) return ~U64{0};
  if (edge_index >= line->published.load(std::memory_order_acquire)) {
    ReportMisuse("GetEdge: line " + std::to_string(channel_index) + " has no published edge " +
                 std::to_string(edge_index));
    return ~U64{0};
  }
  // The run count is loaded after the edge count was checked, so it covers the run of this edge.
  return line->EdgeAt(edge_index, line->runs_published.load(std::memory_order_acquire));
}

U64 CaptureData::GetEndSample() const { return state->known_until.load(std::memory_order_acquire); }

U32 CaptureData::GetSampleRate() const {
  // Relaxed is enough because no other data is read on the strength of this value.
  return state->sample_rate.load(std::memory_order_relaxed);
}

void CaptureData::SetSampleRate(U32 sample_rate_hz) {
  state->sample_rate.store(sample_rate_hz, std::memory_order_relaxed);
}

U64 CaptureData::GetTriggerSample() const { return state->trigger_sample; }
