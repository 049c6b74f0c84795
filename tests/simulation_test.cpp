// The simulated SPI traffic: its lines, levels and timing, and the round trip through the word
// capture, which must give back exactly the counting pattern.
#include "sdk/simulation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analyzer/korvel_analyzer.h"
#include "support/capture_builder.h"
#include "trf7970a/frame_flags.h"

namespace {

constexpr U32 SIMULATION_RATE = 1'000'000;  // divisible by ten: a half period H is five samples
constexpr U64 H = 5;
constexpr int WORDS_PER_TRANSACTION = 4;
constexpr int WORDS_INSIDE_ENABLE = 3;

struct SimulatedBus {
  S32 clock_polarity = 0;
  S32 clock_phase = 1;
  S32 bit_order = 0;
  U32 bits_per_transfer = 8;
  S32 enable_active_level = 0;
  bool has_enable = true;
  bool has_mosi = true;
  bool has_miso = true;
};

Channel CaptureChannel(U32 index) { return Channel(CaptureData::DEVICE_ID, index); }

// Assigns the lines to capture channels numbered in the order in which the simulation lists
// them (MISO, MOSI, clock, enable), so that line k of the simulation is channel k.
void Apply(const SimulatedBus& bus, KorvelAnalyzerSettings& settings) {
  U32 next = 0;
  settings.miso_line = bus.has_miso ? CaptureChannel(next++) : NO_CHANNEL;
  settings.mosi_line = bus.has_mosi ? CaptureChannel(next++) : NO_CHANNEL;
  settings.clock_line = CaptureChannel(next++);
  settings.enable_line = bus.has_enable ? CaptureChannel(next++) : NO_CHANNEL;
  settings.bit_order = bus.bit_order;
  settings.bits_per_transfer = bus.bits_per_transfer;
  settings.clock_polarity = bus.clock_polarity;
  settings.clock_phase = bus.clock_phase;
  settings.enable_active_level = bus.enable_active_level;
}

KorvelAnalyzerSettings& SettingsOf(KorvelAnalyzer& analyzer) {
  return static_cast<KorvelAnalyzerSettings&>(*HostControl::GetSettings(analyzer));
}

// Transitions at one sample cancel out pairwise; a capture holds each remaining one once.
std::vector<U64> NetTransitions(const std::vector<U64>& transitions) {
  std::vector<U64> net;
  for (const U64 sample : transitions) {
    if (!net.empty() && net.back() == sample) {
      net.pop_back();
    } else {
      net.push_back(sample);
    }
  }
  return net;
}

std::shared_ptr<CaptureData> CaptureOfSimulatedLines(SimulationChannelDescriptor* lines,
                                                     U32 count) {
  auto capture = std::make_shared<CaptureData>(SIMULATION_RATE);
  U64 end = 0;
  for (U32 k = 0; k < count; ++k) {
    SimulationChannelDescriptor& line = lines[k];
    const U32 index = capture->AddLine("line " + std::to_string(k), line.GetInitialBitState());
    EXPECT_EQ(capture->GetChannel(index), line.GetChannel());
    for (const U64 sample : NetTransitions(line.GetTransitions())) capture->AddEdge(index, sample);
    end = std::max(end, line.GetCurrentSampleNumber() + 1);
  }
  capture->Finish(end);
  return capture;
}

std::vector<Frame> CountingPattern(const SimulatedBus& bus, U64 transactions) {
  const U64 mask = bus.bits_per_transfer == 64 ? ~0ull : (1ull << bus.bits_per_transfer) - 1;
  std::vector<Frame> frames;
  for (U64 t = 0; t < transactions; ++t) {
    const int words = bus.has_enable ? WORDS_INSIDE_ENABLE : WORDS_PER_TRANSACTION;
    for (int k = 0; k < words; ++k) {
      const U64 counter = t * WORDS_PER_TRANSACTION + k;
      Frame frame;
      frame.first_data = bus.has_mosi ? counter & mask : 0;
      frame.second_data = bus.has_miso ? (counter + 1) & mask : 0;
      if (k == 0 && (bus.has_enable || t == 0)) frame.flags = TRANSACTION_START_FLAG;
      // With trailing-edge sampling the fourth word's first clock edge falls on the sample of
      // the release, which the capture counts as the start of a partial word that it drops: the
      // third frame then has no end flag, and the next start flag still opens the next one.
      if (bus.has_enable && bus.clock_phase == 0 && k == WORDS_INSIDE_ENABLE - 1) {
        frame.flags |= TRANSACTION_END_FLAG;
      }
      frames.push_back(frame);
    }
  }
  return frames;
}

// Only the words and flags: the samples depend on the clock generator's rounding.
std::vector<Frame> WordsAndFlags(std::vector<Frame> frames) {
  for (Frame& frame : frames) frame.first_sample = frame.last_sample = 0;
  return frames;
}

// ---------------------------------------------------------------------------------------------
// Simulation -> capture round trip in every mode.

struct RoundTripCase {
  std::string name;
  SimulatedBus bus;
};

std::vector<RoundTripCase> RoundTripCases() {
  std::vector<RoundTripCase> cases;
  for (S32 polarity : {0, 1}) {
    for (S32 phase : {0, 1}) {
      for (S32 order : {0, 1}) {
        for (U32 bits : {1u, 8u, 16u, 64u}) {
          for (bool enable : {true, false}) {
            for (bool miso : {true, false}) {
              RoundTripCase c;
              c.name = "CPOL " + std::to_string(polarity) + ", CPHA " + std::to_string(phase) +
                       (order == 0 ? ", MSB first, " : ", LSB first, ") + std::to_string(bits) +
                       " bits" + (enable ? ", enable" : ", no enable") +
                       (miso ? "" : ", MISO unassigned");
              c.bus = SimulatedBus{.clock_polarity = polarity,
                                   .clock_phase = phase,
                                   .bit_order = order,
                                   .bits_per_transfer = bits,
                                   .enable_active_level = polarity,  // both levels get used
                                   .has_enable = enable,
                                   .has_mosi = true,
                                   .has_miso = miso};
              cases.push_back(c);
            }
          }
        }
      }
    }
  }
  return cases;
}

// Requested in several calls, as the host does while it scrolls.
constexpr U64 REQUESTS[] = {1, 4000, 4001, 15000, 40000};

TEST(Simulation, CaptureOfTheSimulatedLinesGivesTheCountingPattern) {
  for (const RoundTripCase& c : RoundTripCases()) {
    SCOPED_TRACE(c.name);
    KorvelAnalyzer analyzer;
    Apply(c.bus, SettingsOf(analyzer));
    HostControl::SetSimulationSampleRate(analyzer, SIMULATION_RATE);

    SimulationChannelDescriptor* lines = nullptr;
    U32 count = 0;
    for (const U64 request : REQUESTS) {
      count = analyzer.GenerateSimulationData(request, SIMULATION_RATE, &lines);
    }
    ASSERT_NE(lines, nullptr);
    const SimulationChannelDescriptor& clock = lines[count - (c.bus.has_enable ? 2 : 1)];
    ASSERT_GE(clock.GetCurrentSampleNumber(), REQUESTS[std::size(REQUESTS) - 1]);
    const U64 transactions = NetTransitions(clock.GetTransitions()).size() /
                             (2 * c.bus.bits_per_transfer * WORDS_PER_TRANSACTION);

    ASSERT_TRUE(AnalyzeWholeCapture(analyzer, CaptureOfSimulatedLines(lines, count)));
    AnalyzerResults& results = *HostControl::GetResults(analyzer);
    EXPECT_EQ(WordsAndFlags(CommittedFrames(results)), CountingPattern(c.bus, transactions));

    // The clock rests at its idle level at every transaction start: no error markers.
    const auto markers = HostControl::GetMarkers(results, SettingsOf(analyzer).clock_line);
    EXPECT_EQ(markers.size(), results.GetNumFrames() * c.bus.bits_per_transfer);
    HostControl::StopAnalysis(analyzer);
  }
}

// ---------------------------------------------------------------------------------------------
// The lines handed to the host.

struct LineSetCase {
  const char* name;
  SimulatedBus bus;
  std::vector<const char*> lines;  // in the order the host receives them
};

const LineSetCase LINE_SET_CASES[] = {
    {"every line", {}, {"MISO", "MOSI", "CLOCK", "ENABLE"}},
    {"MISO unassigned", {.has_miso = false}, {"MOSI", "CLOCK", "ENABLE"}},
    {"MOSI unassigned, no enable", {.has_enable = false, .has_mosi = false}, {"MISO", "CLOCK"}},
    {"CPOL 1, enable active high",
     {.clock_polarity = 1, .enable_active_level = 1},
     {"MISO", "MOSI", "CLOCK", "ENABLE"}},
};

TEST(Simulation, LinesTheirOrderAndInitialLevels) {
  for (const LineSetCase& c : LINE_SET_CASES) {
    SCOPED_TRACE(c.name);
    KorvelAnalyzer analyzer;
    KorvelAnalyzerSettings& settings = SettingsOf(analyzer);
    Apply(c.bus, settings);
    HostControl::SetSimulationSampleRate(analyzer, SIMULATION_RATE);
    SimulationChannelDescriptor* lines = nullptr;
    const U32 count = analyzer.GenerateSimulationData(10000, SIMULATION_RATE, &lines);

    ASSERT_EQ(count, c.lines.size());
    for (U32 k = 0; k < count; ++k) {
      const std::string name = c.lines[k];
      SCOPED_TRACE(name);
      const Channel expected_channel = name == "MISO"    ? settings.miso_line
                                       : name == "MOSI"  ? settings.mosi_line
                                       : name == "CLOCK" ? settings.clock_line
                                                         : settings.enable_line;
      const BitState expected_level =
          name == "CLOCK"    ? (c.bus.clock_polarity == 0 ? BIT_LOW : BIT_HIGH)
          : name == "ENABLE" ? (c.bus.enable_active_level == 0 ? BIT_HIGH : BIT_LOW)
                             : BIT_LOW;
      EXPECT_EQ(lines[k].GetChannel(), expected_channel);
      EXPECT_EQ(lines[k].GetInitialBitState(), expected_level);
      EXPECT_EQ(lines[k].GetSampleRate(), SIMULATION_RATE);
    }
  }
}

// One transaction lasts 4N + 20 half periods after a lead-in of 10; the enable line is active
// from the start for 2 H and three words of N H plus a 2 H tail each.
TEST(Simulation, TransactionsAreTimedInHalfPeriods) {
  for (U32 bits : {1u, 8u, 13u}) {
    SCOPED_TRACE(std::to_string(bits) + " bits");
    KorvelAnalyzer analyzer;
    Apply(SimulatedBus{.bits_per_transfer = bits}, SettingsOf(analyzer));
    HostControl::SetSimulationSampleRate(analyzer, SIMULATION_RATE);
    SimulationChannelDescriptor* lines = nullptr;
    const U32 count = analyzer.GenerateSimulationData(20000, SIMULATION_RATE, &lines);
    const std::vector<U64> enable = NetTransitions(lines[count - 1].GetTransitions());

    const U64 transaction = (4 * bits + 20) * H;
    std::vector<U64> expected;
    for (U64 t = 0; t < enable.size() / 2; ++t) {
      const U64 start = 10 * H + t * transaction;
      expected.push_back(start);
      expected.push_back(start + (3 * bits + 8) * H);
    }
    EXPECT_EQ(enable.size() % 2, 0u);
    EXPECT_GE(enable.size(), 2u);
    EXPECT_EQ(enable, expected);
    EXPECT_EQ(lines[count - 2].GetCurrentSampleNumber(), 10 * H + enable.size() / 2 * transaction);
  }
}

// Configured once, on the first call: later calls continue the same lines, even when the
// settings have changed in between.
TEST(Simulation, OnlyTheFirstCallConfigures) {
  KorvelAnalyzer analyzer;
  KorvelAnalyzerSettings& settings = SettingsOf(analyzer);
  Apply(SimulatedBus{.has_enable = false}, settings);
  HostControl::SetSimulationSampleRate(analyzer, SIMULATION_RATE);

  SimulationChannelDescriptor* first_lines = nullptr;
  const U32 first_count = analyzer.GenerateSimulationData(3000, SIMULATION_RATE, &first_lines);
  const std::vector<U64> first_clock = first_lines[first_count - 1].GetTransitions();

  settings.enable_line = CaptureChannel(7);
  HostControl::SetSimulationSampleRate(analyzer, SIMULATION_RATE * 2);
  SimulationChannelDescriptor* lines = nullptr;
  const U32 count = analyzer.GenerateSimulationData(9000, SIMULATION_RATE, &lines);

  EXPECT_EQ(count, first_count);
  EXPECT_EQ(lines, first_lines);
  EXPECT_EQ(lines[count - 1].GetSampleRate(), SIMULATION_RATE);
  const std::vector<U64>& clock = lines[count - 1].GetTransitions();
  ASSERT_GT(clock.size(), first_clock.size());
  EXPECT_TRUE(std::equal(first_clock.begin(), first_clock.end(), clock.begin()));
}

}  // namespace
