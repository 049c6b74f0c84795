// Test captures of an SPI bus: renders transactions of (MOSI, MISO) words into the edges of a
// CaptureData for any SPI format, and records the frames, markers and packets that the SPI word
// capture is expected to add for what was rendered.
//
//   CaptureBuilder bus(SpiFormat{.clock_phase = 0});
//   bus.Transaction({{0x02, 0x00}, {0x00, 0x55}}).Transaction({{0x06, 0x00}});
//   bus.ApplyTo(settings);                 // channels and format into the analyzer's settings
//   AnalyzeWholeCapture(analyzer, bus.Finish());
//   EXPECT_EQ(CommittedFrames(*results), bus.ExpectedFrames());
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "host/capture.h"
#include "host/control.h"
#include "sdk/analyzer.h"
#include "sdk/frame.h"
#include "sdk/results.h"
#include "sdk/types.h"

// The bus format; the numbers mean what the analyzer's settings fields of the same name mean.
struct SpiFormat {
  S32 clock_polarity = 0;  // idle level of the clock
  S32 clock_phase = 1;     // 0: data sampled on the leading edge, otherwise on the trailing edge
  S32 bit_order = 0;       // 0: most significant bit first
  U32 bits_per_transfer = 8;
  S32 enable_active_level = 0;
  bool has_enable = true;  // the lines that exist in the capture and are assigned
  bool has_mosi = true;
  bool has_miso = true;
};

struct SpiWord {
  U64 mosi = 0;
  U64 miso = 0;
};

// Spacing, in samples. A bit occupies four quarters: the data lines change at its start, the
// leading clock edge follows one quarter later and the trailing edge three quarters later.
struct SpiTiming {
  U64 quarter = 2;
  U64 setup = 6;     // transaction start (enable edge) to the first bit
  U64 word_gap = 0;  // between two words of a transaction
  U64 hold = 4;      // last trailing edge to the enable's release
  U64 gap = 16;      // before the first transaction (at least one sample) and after each one
  // As real devices do: the data lines change one sample after the edge that shifts the next
  // bit out (the leading edge with clock phase 1, the trailing edge with phase 0) instead of at
  // the bit's start, half-way between two clock edges.
  bool data_after_shift_edge = false;
};

// Departures from a clean transaction.
struct TransactionShape {
  // 0: every word whole. Otherwise the last word stops after this many clock edges (1 to
  // 2N - 1) and the enable line is released there, before its next edge. Needs an enable line.
  U32 last_word_edges = 0;
  // The clock stands away from its idle level when the transaction starts. With an enable line
  // it stays there until after the release. Without one it must be the first transaction and
  // the capture starts inside a clock pulse: with clock phase 0 the pulse of a bit sampled
  // before the capture, which returns to idle before the first word; otherwise the first word's
  // own first pulse, whose leading edge lies before the capture.
  bool clock_not_idle = false;
  // false: the enable line is never released (the capture must end with this transaction).
  bool release = true;
};

class CaptureBuilder {
 public:
  explicit CaptureBuilder(const SpiFormat& format, const SpiTiming& timing = {},
                          U32 sample_rate_hz = 10'000'000);

  // One transaction: the enable line goes active, the words are clocked, the line is released.
  // Without an enable line: a burst of words.
  CaptureBuilder& Transaction(const std::vector<SpiWord>& words,
                              const TransactionShape& shape = {});
  // A transaction already in progress at sample 0 (first call only; needs an enable line). With
  // inside_clock_pulse the capture starts inside its first word's first clock pulse.
  CaptureBuilder& TransactionInProgressAtStart(const std::vector<SpiWord>& words,
                                               bool inside_clock_pulse = false);
  // Words clocked while the enable line is inactive (needs an enable line).
  CaptureBuilder& WordsWhileDisabled(const std::vector<SpiWord>& words);
  CaptureBuilder& Idle(U64 samples);

  // The finished capture; it ends at the current position, at least one sample past the last edge.
  std::shared_ptr<CaptureData> Finish();

  // Analyzer channels: NO_CHANNEL for a line that the format leaves out.
  Channel MosiChannel() const { return mosi_channel; }
  Channel MisoChannel() const { return miso_channel; }
  Channel ClockChannel() const { return clock_channel; }
  Channel EnableChannel() const { return enable_channel; }
  U32 SampleRate() const { return sample_rate; }
  U64 Now() const { return now; }

  // Writes the channels and the format into anything with the settings' field names.
  template <typename Settings>
  void ApplyTo(Settings& settings) const {
    settings.mosi_line = mosi_channel;
    settings.miso_line = miso_channel;
    settings.clock_line = clock_channel;
    settings.enable_line = enable_channel;
    settings.bit_order = format.bit_order;
    settings.bits_per_transfer = format.bits_per_transfer;
    settings.clock_polarity = format.clock_polarity;
    settings.clock_phase = format.clock_phase;
    settings.enable_active_level = format.enable_active_level;
  }

  // What the capture should add for everything rendered so far, in order of addition.
  const std::vector<Frame>& ExpectedFrames() const { return expected_frames; }
  // Markers on the clock line.
  const std::vector<HostControl::Marker>& ExpectedMarkers() const { return expected_markers; }
  // Closed packets that hold frames.
  const std::vector<HostControl::PacketRange>& ExpectedPackets() const { return expected_packets; }

 private:
  struct Line {
    bool present = false;
    U32 index = 0;
    BitState initial = BIT_LOW;
    BitState level = BIT_LOW;
    std::vector<U64> edges;
  };

  struct RenderedWord {
    U64 first_edge = 0;
    U64 last_edge = 0;
    std::vector<U64> sampling_edges;
    U32 edges = 0;
  };

  // With leading_edge_before_capture the first bit's leading edge is not rendered: the clock
  // and data lines start at that bit's levels, and the word starts at sample 0.
  RenderedWord RenderWord(const SpiWord& word, U32 clock_edges,
                          bool leading_edge_before_capture = false);
  void StartInsideClockPulse(const SpiWord& first_word);
  void ClockEdge(U64 sample);
  void SetLevel(Line& line, BitState level, U64 sample);
  void Toggle(Line& line, U64 sample);
  void ExpectWordFrame(const SpiWord& word, const RenderedWord& rendered, U64 last_sample,
                       bool ends_transaction);
  void ClosePacket();
  BitState EnableActive() const;
  BitState ClockIdle() const;
  U64 Mask() const;

  SpiFormat format;
  SpiTiming timing;
  U32 sample_rate;
  Line mosi, miso, clock, enable;
  Channel mosi_channel = NO_CHANNEL, miso_channel = NO_CHANNEL, clock_channel = NO_CHANNEL,
          enable_channel = NO_CHANNEL;
  U64 now = 0;
  U64 last_edge = 0;
  bool rendered_anything = false;
  bool next_word_starts_transaction = true;
  U64 packet_first_frame = 0;
  std::vector<Frame> expected_frames;
  std::vector<HostControl::Marker> expected_markers;
  std::vector<HostControl::PacketRange> expected_packets;
};

// Attaches the capture, sets up the results and runs the worker on the host's thread until it
// has consumed the whole capture. False when the worker ended with an exception.
bool AnalyzeWholeCapture(Analyzer2& analyzer, std::shared_ptr<CaptureData> capture);

// Everything the results have committed.
std::vector<Frame> CommittedFrames(AnalyzerResults& results);

// Comparison and printing for test expectations.
bool operator==(const Frame& a, const Frame& b);
void PrintTo(const Frame& frame, std::ostream* out);
namespace HostControl {
bool operator==(const Marker& a, const Marker& b);
bool operator==(const PacketRange& a, const PacketRange& b);
void PrintTo(const Marker& marker, std::ostream* out);
void PrintTo(const PacketRange& packet, std::ostream* out);
}  // namespace HostControl
