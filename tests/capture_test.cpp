// The SPI word capture, run on the host's worker over rendered captures: words, flags, samples,
// sampling-edge and error markers, and packets, in every bus format and at the edge cases.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "analyzer/korvel_analyzer.h"
#include "support/capture_builder.h"
#include "trf7970a/frame_flags.h"

namespace {

struct Outcome {
  bool consumed = false;
  std::vector<Frame> frames;
  std::vector<HostControl::Marker> markers;  // on the clock line
  std::vector<HostControl::Marker> data_line_markers;
  std::vector<HostControl::PacketRange> packets;
  U64 progress = 0;
};

using SettingsChange = std::function<void(KorvelAnalyzerSettings&)>;

// Progress is reported once per word, so a worker that reports far more often than the small
// test captures hold words is stuck at one place; the exception ends it and the test fails
// instead of hanging.
constexpr U64 PROGRESS_REPORT_LIMIT = 100000;
struct StuckWorker {};

// Runs a fresh analyzer over the rendered capture and collects what it committed.
Outcome Analyze(CaptureBuilder& bus, const SettingsChange& change = {}) {
  KorvelAnalyzer analyzer;
  auto& settings = static_cast<KorvelAnalyzerSettings&>(*HostControl::GetSettings(analyzer));
  bus.ApplyTo(settings);
  if (change) change(settings);
  HostControl::SetProgressHandler(analyzer, [reports = U64{0}](U64) mutable {
    if (++reports > PROGRESS_REPORT_LIMIT) throw StuckWorker{};
  });

  Outcome outcome;
  outcome.consumed = AnalyzeWholeCapture(analyzer, bus.Finish());
  AnalyzerResults& results = *HostControl::GetResults(analyzer);
  outcome.frames = CommittedFrames(results);
  outcome.markers = HostControl::GetMarkers(results, bus.ClockChannel());
  for (const Channel& line : {bus.MosiChannel(), bus.MisoChannel(), bus.EnableChannel()}) {
    const auto markers = HostControl::GetMarkers(results, line);
    outcome.data_line_markers.insert(outcome.data_line_markers.end(), markers.begin(),
                                     markers.end());
  }
  outcome.packets = HostControl::GetPackets(results);
  outcome.progress = HostControl::GetReportedProgress(analyzer);
  HostControl::StopAnalysis(analyzer);
  return outcome;
}

std::vector<U8> Flags(const std::vector<Frame>& frames) {
  std::vector<U8> flags;
  for (const Frame& frame : frames) flags.push_back(frame.flags);
  return flags;
}

std::vector<U64> MosiWords(const std::vector<Frame>& frames) {
  std::vector<U64> words;
  for (const Frame& frame : frames) words.push_back(frame.first_data);
  return words;
}

U64 LowBits(U64 value, U32 bit_count) {
  return bit_count == 64 ? value : value & ((1ull << bit_count) - 1);
}

// ---------------------------------------------------------------------------------------------
// Every SPI mode, bit order, word length, enable polarity and data-line choice.

struct FormatCase {
  std::string name;
  SpiFormat format;
};

std::vector<FormatCase> EveryFormat() {
  struct DataLines {
    const char* name;
    bool mosi;
    bool miso;
  };
  static constexpr DataLines DATA_LINES[] = {
      {"both data lines", true, true}, {"MOSI only", true, false}, {"MISO only", false, true}};
  // -1: no enable line; otherwise the enable's active level.
  static constexpr int ENABLES[] = {-1, 0, 1};

  std::vector<FormatCase> cases;
  for (S32 polarity : {0, 1}) {
    for (S32 phase : {0, 1}) {
      for (S32 order : {0, 1}) {
        for (U32 bits : {1u, 7u, 8u, 12u, 64u}) {
          for (int enable : ENABLES) {
            for (const DataLines& lines : DATA_LINES) {
              FormatCase c;
              c.name = "CPOL " + std::to_string(polarity) + ", CPHA " + std::to_string(phase) +
                       (order == 0 ? ", MSB first, " : ", LSB first, ") + std::to_string(bits) +
                       " bits, " +
                       (enable < 0 ? std::string("no enable")
                                   : "enable active " + std::string(enable ? "high" : "low")) +
                       ", " + lines.name;
              c.format = SpiFormat{.clock_polarity = polarity,
                                   .clock_phase = phase,
                                   .bit_order = order,
                                   .bits_per_transfer = bits,
                                   .enable_active_level = enable < 0 ? 0 : enable,
                                   .has_enable = enable >= 0,
                                   .has_mosi = lines.mosi,
                                   .has_miso = lines.miso};
              cases.push_back(c);
            }
          }
        }
      }
    }
  }
  return cases;
}

// Patterns that tell the bit order apart and fill every bit position at some word.
constexpr U64 PATTERNS[] = {0xFFFFFFFFFFFFFFFF, 0x0000000000000000, 0xA5C3F00F12345678,
                            0x8000000000000001, 0x0123456789ABCDEF, 0x5A5A5A5A5A5A5A5A};

TEST(Capture, EveryFormatGivesItsWordsFlagsSamplesMarkersAndPackets) {
  for (const FormatCase& c : EveryFormat()) {
    SCOPED_TRACE(c.name);
    std::vector<SpiWord> words;
    for (const U64 pattern : PATTERNS) words.push_back({pattern, ~pattern ^ 0x0F0F});

    CaptureBuilder bus(c.format);
    bus.Transaction({words[0], words[1], words[2]})
        .Transaction({words[3]})
        .Transaction({words[4], words[5]});
    const Outcome outcome = Analyze(bus);

    ASSERT_TRUE(outcome.consumed);
    EXPECT_EQ(outcome.frames, bus.ExpectedFrames());
    EXPECT_EQ(outcome.markers, bus.ExpectedMarkers());
    EXPECT_EQ(outcome.packets, bus.ExpectedPackets());
    EXPECT_TRUE(outcome.data_line_markers.empty());

    const std::vector<U8> flags = c.format.has_enable
                                      ? std::vector<U8>{0x02, 0x00, 0x04, 0x06, 0x02, 0x04}
                                      : std::vector<U8>{0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Flags(outcome.frames), flags);
    std::vector<U64> mosi;
    for (const U64 pattern : PATTERNS) {
      mosi.push_back(c.format.has_mosi ? LowBits(pattern, c.format.bits_per_transfer) : 0);
    }
    EXPECT_EQ(MosiWords(outcome.frames), mosi);
  }
}

// ---------------------------------------------------------------------------------------------
// Edge cases of transactions and of the enable and clock lines.

struct EdgeCase {
  const char* name;
  SpiFormat format;
  std::function<void(CaptureBuilder&)> render;
  std::vector<U8> flags;
  std::vector<U64> mosi_words;
  SpiTiming timing = {};
};

constexpr SpiFormat CPHA_1{};
constexpr SpiFormat CPHA_0{.clock_phase = 0};
constexpr SpiFormat CPOL_1{.clock_polarity = 1};
constexpr SpiFormat NO_ENABLE{.has_enable = false};
constexpr SpiFormat ACTIVE_HIGH{.enable_active_level = 1};
constexpr U32 LAST_LEADING_EDGE = 2 * 8 - 1;  // of an 8-bit word
constexpr TransactionShape CLOCK_NOT_IDLE{.clock_not_idle = true};

const EdgeCase EDGE_CASES[] = {
    // Where the capture begins.
    {"enable already active at sample 0",
     CPHA_1,
     [](CaptureBuilder& b) {
       b.TransactionInProgressAtStart({{0x11}, {0x22}}).Transaction({{0x06}});
     },
     {0x06},
     {0x06}},
    {"enable active at sample 0, the capture starting inside a clock pulse",
     CPHA_1,
     [](CaptureBuilder& b) {
       b.TransactionInProgressAtStart({{0x11}, {0x22}}, true).Transaction({{0x06}});
     },
     {0x06},
     {0x06}},
    {"enable active high",
     ACTIVE_HIGH,
     [](CaptureBuilder& b) {
       b.Transaction({{0x06}}).Transaction({{0x02}, {0x04}});
     },
     {0x06, 0x02, 0x04},
     {0x06, 0x02, 0x04}},

    // Transactions of whole words.
    {"one-word transaction",
     CPHA_1,
     [](CaptureBuilder& b) { b.Transaction({{0x06}}); },
     {0x06},
     {0x06}},
    {"three-word transaction",
     CPHA_1,
     [](CaptureBuilder& b) {
       b.Transaction({{0x02}, {0x00}, {0x04}});
     },
     {0x02, 0x00, 0x04},
     {0x02, 0x00, 0x04}},
    {"words far apart inside one transaction",
     CPHA_0,
     [](CaptureBuilder& b) {
       b.Transaction({{0x02}, {0x00}, {0x04}});
     },
     {0x02, 0x00, 0x04},
     {0x02, 0x00, 0x04},
     SpiTiming{.word_gap = 1000}},
    {"enable released at the last trailing edge's sample",
     CPHA_1,
     [](CaptureBuilder& b) {
       b.Transaction({{0x02}, {0x04}}).Transaction({{0x06}});
     },
     {0x02, 0x04, 0x06},
     {0x02, 0x04, 0x06},
     SpiTiming{.hold = 0}},
    {"transaction without a clock edge",
     CPHA_1,
     [](CaptureBuilder& b) { b.Transaction({}).Transaction({{0x06}}).Transaction({}); },
     {0x06},
     {0x06}},

    // Clock edges outside a transaction.
    {"words clocked while the enable is inactive",
     CPHA_1,
     [](CaptureBuilder& b) {
       b.Transaction({{0x01}}).WordsWhileDisabled({{0x02}, {0x03}}).Transaction({{0x04}});
     },
     {0x06, 0x06},
     {0x01, 0x04}},

    // The enable released inside a word.
    {"enable released between the last bit's edges, clock phase 0",
     CPHA_0,
     [](CaptureBuilder& b) {
       b.Transaction({{0xA1}, {0xB2}}, {.last_word_edges = LAST_LEADING_EDGE})
           .Transaction({{0x06}});
     },
     {0x02, 0x04, 0x06},
     {0xA1, 0xB2, 0x06}},
    {"enable released between the last bit's edges, clock phase 1",
     CPHA_1,
     [](CaptureBuilder& b) {
       b.Transaction({{0xA1}, {0xB2}}, {.last_word_edges = LAST_LEADING_EDGE})
           .Transaction({{0x06}});
     },
     {0x02, 0x06},
     {0xA1, 0x06}},
    {"partial word dropped at the release",
     CPHA_1,
     [](CaptureBuilder& b) {
       b.Transaction({{0x11}, {0x22}, {0x33}}, {.last_word_edges = 6}).Transaction({{0x44}});
     },
     {0x02, 0x00, 0x06},
     {0x11, 0x22, 0x44}},
    {"partial word dropped after a leading edge, clock phase 0",
     CPHA_0,
     [](CaptureBuilder& b) {
       b.Transaction({{0x11}, {0x22}}, {.last_word_edges = 5}).Transaction({{0x44}});
     },
     {0x02, 0x06},
     {0x11, 0x44}},
    {"transaction of one partial word",
     CPHA_1,
     [](CaptureBuilder& b) {
       b.Transaction({{0x11}}, {.last_word_edges = 1}).Transaction({{0x22}});
     },
     {0x06},
     {0x22}},

    // The clock away from its idle level at a transaction start.
    {"clock not idle at a transaction start, enable line",
     CPHA_1,
     [](CaptureBuilder& b) {
       b.Transaction({{0x06}}, CLOCK_NOT_IDLE).Transaction({{0x02}, {0x04}});
     },
     {0x81, 0x02, 0x04},
     {0x00, 0x02, 0x04}},
    {"clock low at a transaction start with CPOL 1",
     CPOL_1,
     [](CaptureBuilder& b) {
       b.Transaction({{0x01}}).Transaction({{0x06}}, CLOCK_NOT_IDLE).Transaction({{0x02}});
     },
     {0x06, 0x81, 0x06},
     {0x01, 0x00, 0x02}},
    {"two skipped transactions share the next packet",
     CPHA_0,
     [](CaptureBuilder& b) {
       b.Transaction({{0x01}}, CLOCK_NOT_IDLE)
           .Transaction({}, CLOCK_NOT_IDLE)
           .Transaction({{0x02}, {0x03}});
     },
     {0x81, 0x81, 0x02, 0x04},
     {0x00, 0x00, 0x02, 0x03}},
    // Without an enable line: a capture triggered on the clock's leading edge. With clock
    // phase 1 the edge back to idle samples the first bit; with phase 0 that bit was sampled
    // before the capture, and the capture starts at the next leading edge.
    {"clock not idle at the start, no enable line",
     NO_ENABLE,
     [](CaptureBuilder& b) {
       b.Transaction({{0x01}, {0x02}}, CLOCK_NOT_IDLE);
     },
     {0x02, 0x00},
     {0x01, 0x02}},
    {"clock not idle at the start, no enable line, mode 3",
     SpiFormat{.clock_polarity = 1, .has_enable = false},
     [](CaptureBuilder& b) {
       b.Transaction({{0x5A, 0xA5}, {0x5A, 0xA5}, {0x5A, 0xA5}}, CLOCK_NOT_IDLE);
     },
     {0x02, 0x00, 0x00},
     {0x5A, 0x5A, 0x5A}},
    {"clock not idle at the start, no enable line, LSB first",
     SpiFormat{.bit_order = 1, .has_enable = false},
     [](CaptureBuilder& b) {
       b.Transaction({{0x01}, {0x80}}, CLOCK_NOT_IDLE);
     },
     {0x02, 0x00},
     {0x01, 0x80}},
    {"clock not idle at the start, no enable line, one-bit words",
     SpiFormat{.bits_per_transfer = 1, .has_enable = false},
     [](CaptureBuilder& b) {
       b.Transaction({{0x1}, {0x0}, {0x1}}, CLOCK_NOT_IDLE);
     },
     {0x02, 0x00, 0x00},
     {0x1, 0x0, 0x1}},
    {"clock not idle at the start, no enable line, clock phase 0",
     SpiFormat{.clock_phase = 0, .has_enable = false},
     [](CaptureBuilder& b) {
       b.Transaction({{0x01}, {0x02}}, CLOCK_NOT_IDLE);
     },
     {0x02, 0x00},
     {0x01, 0x02}},

    // No enable line: one endless transaction.
    {"no enable line",
     NO_ENABLE,
     [](CaptureBuilder& b) {
       b.Transaction({{0x01}, {0x02}}).Idle(5000).Transaction({{0x03}});
     },
     {0x02, 0x00, 0x00},
     {0x01, 0x02, 0x03}},
};

TEST(Capture, EdgeCasesOfTransactionsEnableAndClock) {
  for (const EdgeCase& c : EDGE_CASES) {
    SCOPED_TRACE(c.name);
    CaptureBuilder bus(c.format, c.timing);
    c.render(bus);
    const Outcome outcome = Analyze(bus);

    ASSERT_TRUE(outcome.consumed);
    EXPECT_EQ(Flags(outcome.frames), c.flags);
    EXPECT_EQ(MosiWords(outcome.frames), c.mosi_words);
    EXPECT_EQ(outcome.frames, bus.ExpectedFrames());
    EXPECT_EQ(outcome.markers, bus.ExpectedMarkers());
    EXPECT_EQ(outcome.packets, bus.ExpectedPackets());
  }
}

// With clock phase 0, a release between the last bit's leading and trailing edges ends the
// frame at that leading edge, its last sampling edge.
TEST(Capture, FrameCutByTheReleaseEndsAtTheLastLeadingEdge) {
  CaptureBuilder bus(CPHA_0);
  bus.Transaction({{0x5A}}, {.last_word_edges = LAST_LEADING_EDGE});
  const Outcome outcome = Analyze(bus);

  ASSERT_EQ(outcome.frames.size(), 1u);
  ASSERT_EQ(outcome.markers.size(), 8u);
  EXPECT_EQ(outcome.frames[0].last_sample, outcome.markers.back().sample);
  EXPECT_EQ(outcome.frames[0].flags, 0x06);
}

// ---------------------------------------------------------------------------------------------
// The last word of a capture, however the capture ends right after it.

struct EndCase {
  const char* name;
  SpiFormat format;
  TransactionShape shape;
};

const EndCase END_CASES[] = {
    {"enable released after the last word, clock phase 1", CPHA_1, {}},
    {"enable released after the last word, clock phase 0", CPHA_0, {}},
    {"enable still active at the end, clock phase 1", CPHA_1, {.release = false}},
    {"enable still active at the end, clock phase 0", CPHA_0, {.release = false}},
    {"no enable line, clock phase 1", NO_ENABLE, {}},
    {"no enable line, clock phase 0", {.clock_phase = 0, .has_enable = false}, {}},
};

TEST(Capture, LastWordOfACaptureIsKept) {
  for (const EndCase& c : END_CASES) {
    SCOPED_TRACE(c.name);
    CaptureBuilder bus(c.format, SpiTiming{.hold = 1, .gap = 0});
    bus.Transaction({{0x11, 0x99}, {0x22, 0x88}}, c.shape);
    const Outcome outcome = Analyze(bus);

    ASSERT_TRUE(outcome.consumed);
    EXPECT_EQ(outcome.frames, bus.ExpectedFrames());
    EXPECT_EQ(outcome.markers, bus.ExpectedMarkers());
    EXPECT_EQ(outcome.packets, bus.ExpectedPackets());
    ASSERT_EQ(outcome.frames.size(), 2u);
    EXPECT_EQ(outcome.frames.back().first_data, 0x22u);
    // Progress was reported when the capture went on to look for the next word.
    EXPECT_EQ(outcome.progress, outcome.frames.back().last_sample);
  }
}

// A capture that ends inside a transaction whose clock was not idle still shows the error.
TEST(Capture, ErrorMarkerOfACaptureEndingInsideASkippedTransactionIsShown) {
  CaptureBuilder bus(CPHA_1, SpiTiming{.gap = 0});
  bus.Transaction({{0x01}}).Transaction({{0x02}}, {.clock_not_idle = true, .release = false});
  const Outcome outcome = Analyze(bus);

  EXPECT_EQ(outcome.frames, bus.ExpectedFrames());
  EXPECT_EQ(outcome.markers, bus.ExpectedMarkers());
  ASSERT_FALSE(outcome.markers.empty());
  EXPECT_EQ(outcome.markers.back().type, AnalyzerResults::MARKER_ERROR_SQUARE);
}

// ---------------------------------------------------------------------------------------------
// Values that only a stored settings string can hold: clock phases other than 0 sample on the
// trailing edge, and word lengths are read into 1 to 64 (a length of 0 must not add frames for
// ever at one sample).

struct StoredValueCase {
  const char* name;
  SpiFormat rendered;  // what is on the bus
  SettingsChange stored;
};

const StoredValueCase STORED_VALUE_CASES[] = {
    {"clock phase 2 samples on the trailing edge", CPHA_1,
     [](KorvelAnalyzerSettings& s) { s.clock_phase = 2; }},
    {"clock phase -1 samples on the trailing edge",
     {.clock_polarity = 1},
     [](KorvelAnalyzerSettings& s) { s.clock_phase = -1; }},
    {"word length 0 reads as 1",
     {.bits_per_transfer = 1},
     [](KorvelAnalyzerSettings& s) { s.bits_per_transfer = 0; }},
    {"word length 65 reads as 64",
     {.clock_phase = 0, .bits_per_transfer = 64},
     [](KorvelAnalyzerSettings& s) { s.bits_per_transfer = 65; }},
    {"largest word length reads as 64",
     {.bits_per_transfer = 64, .has_enable = false},
     [](KorvelAnalyzerSettings& s) { s.bits_per_transfer = 0xFFFFFFFF; }},
};

TEST(Capture, ValuesOutsideTheSettingsRangesFromAStoredString) {
  for (const StoredValueCase& c : STORED_VALUE_CASES) {
    SCOPED_TRACE(c.name);
    CaptureBuilder bus(c.rendered);
    bus.Transaction({{0xF00D1234CAFE5678, 1}, {0x0123456789ABCDEF, 0}}).Transaction({{0x3, 0x2}});
    const Outcome outcome = Analyze(bus, c.stored);

    ASSERT_TRUE(outcome.consumed);
    EXPECT_EQ(outcome.frames, bus.ExpectedFrames());
    EXPECT_EQ(outcome.markers, bus.ExpectedMarkers());
  }
}

}  // namespace
