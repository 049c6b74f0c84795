// A forward-only cursor over one captured digital line, as the host hands it to an analyzer.
#pragma once

#include "sdk/types.h"

struct CursorState;

// What a cursor's fast paths read and write, declared here so that they can be inline: the
// position, and the chunk of the line's edges that is readable without asking the capture. The
// host fills it; analyzers only go through AnalyzerChannelData.
struct CursorPosition {
  // Kept apart so that the compiler does not merge their stores into one wide store, which the
  // next call's narrow loads could not be forwarded from.
  U64 sample = 0;
  BitState level = BIT_LOW;
  U64 next_index = 0;

  // Edges [chunk_begin, fast_end) of the line are at high | chunk[index - chunk_begin]: the
  // low 32 bits of their samples, and the high bits that all of them share.
  const U32* chunk = nullptr;
  U64 high = 0;
  U64 chunk_begin = 0;
  U64 fast_end = 0;
};

// The cursor moves from edge to edge and never visits the samples between them. The analyzer
// never tests for the end of the data: a query that does not move the cursor answers as if the
// line kept its last level for ever, and a move that needs an edge that is not there yet waits
// for it (on a live capture) or until the host ends the analysis (on a finished capture).
//
// An analyzer calls these for every clock edge, so their fast paths are inline: a call into the
// SDK's library for each cost more than the work itself. The slow paths (a new chunk, waiting
// for a live capture, a long jump) stay in the library.
class KORVEL_SDK_API AnalyzerChannelData {
 public:
  explicit AnalyzerChannelData(CursorState* state);
  ~AnalyzerChannelData();
  AnalyzerChannelData(const AnalyzerChannelData&) = delete;
  AnalyzerChannelData& operator=(const AnalyzerChannelData&) = delete;

  // The sample at which the cursor stands.
  U64 GetSampleNumber() { return position->sample; }
  // The line's level at the cursor; a transition's own sample already reads the new level.
  BitState GetBitState() { return position->level; }

  // Moves to the line's next transition.
  void AdvanceToNextEdge() {
    CursorPosition& p = *position;
    if (p.next_index < p.fast_end) [[likely]] {
      p.sample = p.high | p.chunk[p.next_index - p.chunk_begin];
      ++p.next_index;
      p.level = static_cast<BitState>(p.level ^ 1);
      return;
    }
    SlowAdvanceToNextEdge();
  }

  // Moves to `sample` (not before the cursor); may jump over any number of edges.
  void AdvanceToAbsPosition(U64 sample) {
    CursorPosition& p = *position;
    if (sample <= p.sample) return;
    // Data lines mostly pass no edge or one edge per move; the edge after it, already visible,
    // proves that nothing else lies up to `sample`.
    if (p.next_index + 1 < p.fast_end) [[likely]] {
      const U32* next = p.chunk + (p.next_index - p.chunk_begin);
      if ((p.high | next[0]) > sample) {
        p.sample = sample;
        return;
      }
      if ((p.high | next[1]) > sample) {
        p.sample = sample;
        p.level = static_cast<BitState>(p.level ^ 1);
        ++p.next_index;
        return;
      }
    }
    SlowAdvanceToAbsPosition(sample);
  }

  // The sample of the next transition after the cursor, without moving; with no transition left
  // on a finished capture, NO_NEXT_EDGE.
  U64 GetSampleOfNextEdge() {
    const CursorPosition& p = *position;
    if (p.next_index < p.fast_end) [[likely]]
      return p.high | p.chunk[p.next_index - p.chunk_begin];
    return SlowGetSampleOfNextEdge();
  }

  // True when the line changes after the cursor and strictly before `sample`.
  bool WouldAdvancingToAbsPositionCauseTransition(U64 sample) {
    const CursorPosition& p = *position;
    if (sample <= p.sample) return false;
    if (p.next_index < p.fast_end) [[likely]] {
      return (p.high | p.chunk[p.next_index - p.chunk_begin]) < sample;
    }
    return SlowWouldAdvanceCauseTransition(sample);
  }

  static constexpr U64 NO_NEXT_EDGE = 0xFFFFFFFFFFFFFFFFull;

 private:
  void SlowAdvanceToNextEdge();
  void SlowAdvanceToAbsPosition(U64 sample);
  U64 SlowGetSampleOfNextEdge();
  bool SlowWouldAdvanceCauseTransition(U64 sample);

  CursorState* state;
  CursorPosition* position;  // the same object as `state`
};
