// The host's model of a capture: per line an initial level and the ascending samples of its
// transitions. A finished capture is complete; a live one keeps receiving edges while an
// analysis runs over it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/export_macros.h"
#include "sdk/types.h"

struct CaptureState;

class KORVEL_HOST_API CaptureData {
 public:
  // The device id that the capture's channels carry.
  static constexpr U64 DEVICE_ID = 1;
  // The most lines a capture holds.
  static constexpr U32 MAX_LINES = 256;

  CaptureData(U32 sample_rate_hz, U64 trigger_sample = 0);
  ~CaptureData();
  CaptureData(const CaptureData&) = delete;
  CaptureData& operator=(const CaptureData&) = delete;

  // Adds a line before any cursor is handed out; returns its channel index.
  U32 AddLine(const std::string& name, BitState initial_level);
  U32 GetLineCount() const;
  const std::string& GetLineName(U32 channel_index) const;
  Channel GetChannel(U32 channel_index) const;
  BitState GetInitialLevel(U32 channel_index) const;

  // Appends a transition; samples of one line must ascend strictly. On a live capture the edges
  // become visible to cursors at the next Publish or Finish.
  void AddEdge(U32 channel_index, U64 sample);
  // Appends `count` transitions of one line, as that many AddEdge calls would.
  void AddEdges(U32 channel_index, const U64* samples, U64 count);
  // Reserves room for `count` more edges of a line (a hint).
  void ReserveEdges(U32 channel_index, U64 count);
  // Makes the appended edges visible and declares every sample below `known_until` recorded:
  // no edge below it will be added any more.
  void Publish(U64 known_until);
  // No more edges: the capture ends at `end_sample` (exclusive; at least past the last edge).
  void Finish(U64 end_sample);
  bool IsFinished() const;

  U64 GetEdgeCount(U32 channel_index) const;
  // The i-th published transition of a line.
  U64 GetEdge(U32 channel_index, U64 edge_index) const;
  // The end of a finished capture, or the recorded horizon of a live one.
  U64 GetEndSample() const;

  U32 GetSampleRate() const;
  void SetSampleRate(U32 sample_rate_hz);
  U64 GetTriggerSample() const;

 private:
  // What the SDK's cursors read, handed to them only by the host's own sources.
  friend struct CaptureAccess;
  std::unique_ptr<CaptureState> state;
};
