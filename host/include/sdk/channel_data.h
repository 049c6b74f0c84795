// A forward-only cursor over one captured digital line, as the host hands it to an analyzer.
#pragma once

#include "sdk/types.h"

struct CursorState;

// The cursor moves from edge to edge and never visits the samples between them. The analyzer
// never tests for the end of the data: a query that does not move the cursor answers as if the
// line kept its last level for ever, and a move that needs an edge that is not there yet waits
// for it (on a live capture) or until the host ends the analysis (on a finished capture).
class KORVEL_SDK_API AnalyzerChannelData {
 public:
  explicit AnalyzerChannelData(CursorState* state);
  ~AnalyzerChannelData();
  AnalyzerChannelData(const AnalyzerChannelData&) = delete;
  AnalyzerChannelData& operator=(const AnalyzerChannelData&) = delete;

  // The sample at which the cursor stands.
  U64 GetSampleNumber();
  // The line's level at the cursor; a transition's own sample already reads the new level.
  BitState GetBitState();
  // Moves to the line's next transition.
  void AdvanceToNextEdge();
  // Moves to `sample` (not before the cursor); may jump over any number of edges.
  void AdvanceToAbsPosition(U64 sample);
  // The sample of the next transition after the cursor, without moving; with no transition left
  // on a finished capture, NO_NEXT_EDGE.
  U64 GetSampleOfNextEdge();
  // True when the line changes after the cursor and strictly before `sample`.
  bool WouldAdvancingToAbsPositionCauseTransition(U64 sample);

  static constexpr U64 NO_NEXT_EDGE = 0xFFFFFFFFFFFFFFFFull;

 private:
  CursorState* state;
};
