// The SPI word capture: walks the clock, enable and data lines from edge to edge and adds one
// frame per word, a marker per sampling edge and one packet per enable-active transaction.
#include <algorithm>

#include "analyzer/korvel_analyzer.h"
#include "results/korvel_analyzer_results.h"
#include "sdk/bits.h"
#include "sdk/frame.h"
#include "trf7970a/frame_flags.h"

namespace {
constexpr U8 ERROR_FRAME_FLAGS = SETTINGS_MISMATCH_FLAG | DISPLAY_AS_ERROR_FLAG;
}  // namespace

void KorvelAnalyzer::WorkerThread() {
  AcquireChannels();
  ResyncToTransactionStart();
  for (;;) {
    CaptureWord();
    CheckIfThreadShouldExit();
  }
}

void KorvelAnalyzer::AcquireChannels() {
  // The marker points the way the clock moves at the sampling edge: the leading edge leaves the
  // idle level, the trailing edge returns to it. Any phase other than 0 samples on the trailing
  // edge.
  const bool idle_low = settings->clock_polarity == 0;
  const bool sample_on_leading_edge = settings->clock_phase == 0;
  sampling_edge_marker = idle_low == sample_on_leading_edge ? AnalyzerResults::MARKER_UP_ARROW
                                                            : AnalyzerResults::MARKER_DOWN_ARROW;

  mosi_cursor =
      settings->mosi_line != NO_CHANNEL ? GetAnalyzerChannelData(settings->mosi_line) : nullptr;
  miso_cursor =
      settings->miso_line != NO_CHANNEL ? GetAnalyzerChannelData(settings->miso_line) : nullptr;
  clock_cursor = GetAnalyzerChannelData(settings->clock_line);
  enable_cursor =
      settings->enable_line != NO_CHANNEL ? GetAnalyzerChannelData(settings->enable_line) : nullptr;
  next_word_starts_transaction = true;
  first_leading_edge_before_capture = false;
}

void KorvelAnalyzer::ResyncToTransactionStart() {
  results->CommitPacketAndStartNewPacket();
  results->CommitResults();

  if (enable_cursor != nullptr) {
    // Skip the rest of the active period the cursor stands in (or the one already running at
    // the capture's start), then go to the next edge into the active level.
    if (enable_cursor->GetBitState() == settings->enable_active_level) {
      enable_cursor->AdvanceToNextEdge();
    }
    enable_cursor->AdvanceToNextEdge();
    cursor_sample = enable_cursor->GetSampleNumber();
    clock_cursor->AdvanceToAbsPosition(cursor_sample);
  } else {
    cursor_sample = clock_cursor->GetSampleNumber();
  }

  next_word_starts_transaction = true;
  while (!CheckClockIdleLevel()) {
  }
}

bool KorvelAnalyzer::CheckClockIdleLevel() {
  if (clock_cursor->GetBitState() == settings->clock_polarity) {
    return true;
  }

  results->AddMarker(cursor_sample, AnalyzerResults::MARKER_ERROR_SQUARE, settings->clock_line);
  // Published at once: a capture that ends inside this transaction still shows the error.
  results->CommitResults();

  if (enable_cursor != nullptr) {
    // The whole enable-active period is skipped and shown as one error frame.
    Frame error_frame;
    error_frame.first_sample = cursor_sample;
    enable_cursor->AdvanceToNextEdge();
    cursor_sample = enable_cursor->GetSampleNumber();
    error_frame.last_sample = cursor_sample;
    error_frame.flags = ERROR_FRAME_FLAGS;
    results->AddFrame(error_frame);
    results->CommitResults();
    ReportProgress(error_frame.last_sample);

    enable_cursor->AdvanceToNextEdge();
    cursor_sample = enable_cursor->GetSampleNumber();
    clock_cursor->AdvanceToAbsPosition(cursor_sample);
    return false;
  }

  // Without an enable line there is no transaction to skip, and nothing to resynchronise on
  // later. A capture triggered on the clock's leading edge starts inside the first bit's pulse:
  // sampling on the trailing edge, the edge back to idle samples that bit, and the first word
  // starts here. Sampling on the leading edge, that bit was sampled before the capture and
  // cannot be read: move on to the clock's next edge.
  if (settings->clock_phase != 0) {
    first_leading_edge_before_capture = true;
    return true;
  }
  clock_cursor->AdvanceToNextEdge();
  cursor_sample = clock_cursor->GetSampleNumber();
  return true;
}

bool KorvelAnalyzer::EnableReleasedBeforeNextClockEdge() {
  return enable_cursor != nullptr && enable_cursor->WouldAdvancingToAbsPositionCauseTransition(
                                         clock_cursor->GetSampleOfNextEdge());
}

void KorvelAnalyzer::SampleDataLines(DataBuilder& mosi_builder, DataBuilder& miso_builder) {
  cursor_sample = clock_cursor->GetSampleNumber();
  if (mosi_cursor != nullptr) {
    mosi_cursor->AdvanceToAbsPosition(cursor_sample);
    mosi_builder.AddBit(mosi_cursor->GetBitState());
  }
  if (miso_cursor != nullptr) {
    miso_cursor->AdvanceToAbsPosition(cursor_sample);
    miso_builder.AddBit(miso_cursor->GetBitState());
  }
  sampling_edges.push_back(cursor_sample);
}

void KorvelAnalyzer::CaptureWord() {
  // A stored settings string can carry any word length; reading it into the range keeps every
  // word at least one clock cycle long, so the capture always moves forward.
  const U32 bit_count =
      std::clamp(settings->bits_per_transfer, MIN_BITS_PER_TRANSFER, MAX_BITS_PER_TRANSFER);
  const auto shift_order = static_cast<AnalyzerEnums::ShiftOrder>(settings->bit_order);
  const bool sample_on_leading_edge = settings->clock_phase == 0;

  U64 mosi_word = 0;
  U64 miso_word = 0;
  DataBuilder mosi_builder;
  DataBuilder miso_builder;
  mosi_builder.Reset(&mosi_word, shift_order, bit_count);
  miso_builder.Reset(&miso_word, shift_order, bit_count);
  U64 first_edge_sample = 0;
  bool resync_after_frame = false;
  sampling_edges.clear();

  ReportProgress(clock_cursor->GetSampleNumber());

  for (U32 bit = 0; bit < bit_count; ++bit) {
    if (bit == 0 && first_leading_edge_before_capture) {
      // The leading edge passed just before the capture (no enable line, so no release to test).
      first_leading_edge_before_capture = false;
      first_edge_sample = cursor_sample;
    } else {
      // The enable line left its active level before this bit's leading edge: the partial word
      // belongs to no transaction and is dropped.
      if (EnableReleasedBeforeNextClockEdge()) {
        ResyncToTransactionStart();
        return;
      }
      clock_cursor->AdvanceToNextEdge();  // leading edge
      if (bit == 0) {
        first_edge_sample = clock_cursor->GetSampleNumber();
      }
    }
    if (sample_on_leading_edge) {
      SampleDataLines(mosi_builder, miso_builder);
    }

    if (bit + 1 == bit_count && sample_on_leading_edge) {
      // The word is complete at the last leading edge. If the enable line is released before
      // the trailing edge, that edge belongs to no transaction and the clock stays here.
      if (EnableReleasedBeforeNextClockEdge()) {
        resync_after_frame = true;
      } else {
        clock_cursor->AdvanceToNextEdge();  // trailing edge
      }
      break;
    }

    if (EnableReleasedBeforeNextClockEdge()) {
      ResyncToTransactionStart();
      return;
    }
    clock_cursor->AdvanceToNextEdge();  // trailing edge
    if (!sample_on_leading_edge) {
      SampleDataLines(mosi_builder, miso_builder);
    }
  }

  for (const U64 edge : sampling_edges) {
    results->AddMarker(edge, sampling_edge_marker, settings->clock_line);
  }

  Frame frame;
  frame.first_sample = first_edge_sample;
  frame.last_sample = clock_cursor->GetSampleNumber();
  frame.first_data = mosi_word;
  frame.second_data = miso_word;
  if (next_word_starts_transaction) {
    frame.flags = TRANSACTION_START_FLAG;
    next_word_starts_transaction = false;
  }
  if (EnableReleasedBeforeNextClockEdge()) {
    frame.flags |= TRANSACTION_END_FLAG;
    next_word_starts_transaction = true;
  }
  results->AddFrame(frame);
  results->CommitResults();

  if (resync_after_frame) {
    ResyncToTransactionStart();
  }
}
