// Fuzzes the SPI word capture: fuzzed settings and fuzzed edges on four lines (raw toggles,
// clocked words, enable edges and gaps) in a finished capture, analyzed by the real worker on the
// host's thread. Checks what the frames, markers and packets may be, without an enable line
// checks every frame against a plain count of clock edges, and compares a run over the same edges
// arriving in a live capture while the worker reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyzer/korvel_analyzer.h"
#include "fuzz/fuzz_support.h"
#include "host/capture.h"
#include "host/control.h"
#include "sdk/frame.h"
#include "sdk/results.h"
#include "settings/korvel_analyzer_settings.h"
#include "trf7970a/frame_flags.h"

using KorvelFuzz::FuzzInput;
using KorvelFuzz::Require;

namespace {

enum Line : U32 { MOSI, MISO, CLOCK, ENABLE, LINE_COUNT };

constexpr U8 ERROR_FRAME_FLAGS = SETTINGS_MISMATCH_FLAG | DISPLAY_AS_ERROR_FLAG;
constexpr std::size_t MAX_EDGES_PER_LINE = 20000;

// The four lines as they are written: initial level, edges and the level after them.
class Lines {
 public:
  explicit Lines(U8 initial_levels) {
    for (U32 line = 0; line < LINE_COUNT; ++line) {
      initial[line] = level[line] = ((initial_levels >> line) & 1) != 0 ? BIT_HIGH : BIT_LOW;
    }
  }

  void Toggle(U32 line, U64 sample) {
    if (edges[line].size() >= MAX_EDGES_PER_LINE) return;
    if (!edges[line].empty() && edges[line].back() >= sample) return;
    edges[line].push_back(sample);
    level[line] = Invert(level[line]);
  }

  void Set(U32 line, BitState wanted, U64 sample) {
    if (level[line] != wanted) Toggle(line, sample);
  }

  // The level that a cursor reads at `sample`: every edge at or before it passed.
  BitState LevelAt(U32 line, U64 sample) const {
    const auto passed =
        std::upper_bound(edges[line].begin(), edges[line].end(), sample) - edges[line].begin();
    return (passed & 1) != 0 ? Invert(initial[line]) : initial[line];
  }

  BitState initial[LINE_COUNT];
  BitState level[LINE_COUNT];
  std::vector<U64> edges[LINE_COUNT];
};

struct Format {
  S32 bit_order;
  U32 bits;
  S32 clock_polarity;
  S32 clock_phase;
  S32 enable_active_level;
  bool has_mosi;
  bool has_miso;
  bool has_enable;
};

// Renders the input's events; the first sample used is 1, so nothing happens at sample 0.
U64 RenderEvents(FuzzInput& input, const Format& format, Lines& lines, U64 start) {
  U64 now = start;
  const BitState idle = format.clock_polarity == 0 ? BIT_LOW : BIT_HIGH;
  while (!input.Empty()) {
    const U8 event = input.Byte();
    switch (event >> 6) {
      case 0: {  // raw toggles at the next sample or a little later
        now += 1 + ((event >> 4) & 0x3);
        const U32 mask = (event & 0x0F) == 0 ? 1u << CLOCK : event & 0x0F;
        for (U32 line = 0; line < LINE_COUNT; ++line) {
          if ((mask >> line) & 1) lines.Toggle(line, now);
        }
        break;
      }
      case 1: {  // one clocked word, data changing a quarter bit before each leading edge
        const U64 mosi = input.Word64();
        const U64 miso = input.Word64();
        const U64 quarter = 1 + (event & 0x07);
        const U32 cycles = (event & 0x20) != 0 ? format.bits : 1 + input.Choice(format.bits);
        lines.Set(CLOCK, idle, now + 1);
        for (U32 bit = 0; bit < cycles; ++bit) {
          const U32 shift = format.bit_order == 0 ? format.bits - 1 - bit : bit;
          lines.Set(MOSI, ((mosi >> shift) & 1) != 0 ? BIT_HIGH : BIT_LOW, now + quarter);
          lines.Set(MISO, ((miso >> shift) & 1) != 0 ? BIT_HIGH : BIT_LOW, now + quarter);
          lines.Toggle(CLOCK, now + 2 * quarter);
          lines.Toggle(CLOCK, now + 4 * quarter);
          now += 4 * quarter;
        }
        break;
      }
      case 2:  // the enable line changes
        now += 1 + (event & 0x3F);
        lines.Toggle(ENABLE, now);
        break;
      default:  // a gap, up to a few billion samples
        now += 1 + (U64{input.Byte()} << (event & 0x1F));
        break;
    }
  }
  return now + 1;
}

Format FuzzedFormat(FuzzInput& input) {
  const U8 choices = input.Byte();
  const U8 bits = input.Byte();
  Format format;
  format.bit_order = choices & 1;
  format.clock_polarity = (choices >> 1) & 1;
  format.clock_phase = (choices >> 2) & 1;
  format.enable_active_level = (choices >> 3) & 1;
  format.has_mosi = ((choices >> 4) & 1) != 0;
  format.has_miso = ((choices >> 5) & 1) != 0 || !format.has_mosi;
  format.has_enable = ((choices >> 6) & 1) != 0;
  format.bits = bits < 128 ? 8 : 1 + bits % 64;
  return format;
}

U64 Mask(U32 bits) { return bits == 64 ? ~U64{0} : (U64{1} << bits) - 1; }

// Without an enable line the capture is plain counting: every 2N clock edges are one word. A
// clock away from idle at the start is inside a pulse: sampling on the trailing edge, its leading
// edge counts as passed at sample 0 (the first bit is read on the way back to idle); sampling on
// the leading edge, that edge is lost and the edge back to idle is skipped.
void CheckAgainstClockCount(const Format& format, const Lines& lines,
                            const std::vector<Frame>& frames) {
  std::vector<U64> clock = lines.edges[CLOCK];
  const BitState idle = format.clock_polarity == 0 ? BIT_LOW : BIT_HIGH;
  const bool inside_pulse = lines.initial[CLOCK] != idle;
  if (inside_pulse && format.clock_phase != 0) clock.insert(clock.begin(), 0);
  const std::size_t skipped = inside_pulse && format.clock_phase == 0 ? 1 : 0;
  const std::size_t edges_per_word = 2 * format.bits;
  const std::size_t usable = clock.size() > skipped ? clock.size() - skipped : 0;
  Require(frames.size() == usable / edges_per_word,
          std::to_string(frames.size()) + " frames from " + std::to_string(usable) +
              " clock edges at " + std::to_string(format.bits) + " bits a word");
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const std::size_t first = skipped + k * edges_per_word;
    Frame expected;
    expected.first_sample = clock[first];
    expected.last_sample = clock[first + edges_per_word - 1];
    expected.flags = k == 0 ? TRANSACTION_START_FLAG : 0;
    for (U32 bit = 0; bit < format.bits; ++bit) {
      const U64 sampled_at = clock[first + 2 * bit + (format.clock_phase == 0 ? 0 : 1)];
      const U32 position = format.bit_order == 0 ? format.bits - 1 - bit : bit;
      if (format.has_mosi && lines.LevelAt(MOSI, sampled_at) == BIT_HIGH) {
        expected.first_data |= U64{1} << position;
      }
      if (format.has_miso && lines.LevelAt(MISO, sampled_at) == BIT_HIGH) {
        expected.second_data |= U64{1} << position;
      }
    }
    const Frame& got = frames[k];
    Require(got.first_sample == expected.first_sample && got.last_sample == expected.last_sample &&
                got.first_data == expected.first_data && got.second_data == expected.second_data &&
                got.flags == expected.flags && got.type == 0,
            "frame " + std::to_string(k) + " differs from the clock count");
  }
}

void CheckFrames(const Format& format, const Lines& lines, const std::vector<Frame>& frames) {
  const U64 clock_edges = lines.edges[CLOCK].size();
  const U64 enable_edges = lines.edges[ENABLE].size();
  U64 word_frames = 0;
  U64 error_frames = 0;
  bool next_starts = true;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Frame& frame = frames[i];
    const std::string which = "frame " + std::to_string(i) + ": ";
    Require(frame.last_sample >= frame.first_sample, which + "ends before it starts");
    Require(i == 0 || frame.first_sample > frames[i - 1].first_sample,
            which + "does not start after the frame before it");
    if (frame.flags == ERROR_FRAME_FLAGS) {
      Require(format.has_enable, which + "an error frame without an enable line");
      Require(frame.first_data == 0 && frame.second_data == 0, which + "an error frame has data");
      ++error_frames;
      next_starts = true;
      continue;
    }
    Require(frame.flags == 0x00 || frame.flags == TRANSACTION_START_FLAG ||
                frame.flags == TRANSACTION_END_FLAG ||
                frame.flags == (TRANSACTION_START_FLAG | TRANSACTION_END_FLAG),
            which + "flags " + std::to_string(frame.flags) + " are no valid combination");
    Require(frame.type == 0, which + "a word frame has a type");
    Require((frame.first_data & ~Mask(format.bits)) == 0 &&
                (frame.second_data & ~Mask(format.bits)) == 0,
            which + "a word holds bits above the word length");
    Require(format.has_mosi || frame.first_data == 0, which + "a MOSI word without a MOSI line");
    Require(format.has_miso || frame.second_data == 0, which + "a MISO word without a MISO line");
    if (next_starts) {
      Require((frame.flags & TRANSACTION_START_FLAG) != 0,
              which + "the first word of a transaction lacks the start flag");
    }
    if (!format.has_enable) {
      Require((frame.flags & TRANSACTION_END_FLAG) == 0, which + "an end flag without enable");
      Require(((frame.flags & TRANSACTION_START_FLAG) != 0) == (word_frames == 0),
              which + "a start flag after the first word without enable");
    }
    next_starts = (frame.flags & TRANSACTION_END_FLAG) != 0;
    ++word_frames;
  }
  // A word takes 2N clock edges, one fewer when the enable is released right after its last
  // leading edge; an error frame spans an enable-active period.
  Require(word_frames * (2 * format.bits - 1) <= clock_edges,
          std::to_string(word_frames) + " word frames from " + std::to_string(clock_edges) +
              " clock edges");
  Require(2 * error_frames <= enable_edges, std::to_string(error_frames) + " error frames from " +
                                                std::to_string(enable_edges) + " enable edges");
}

// N sampling markers per word frame, within it and ascending; any other marker is an error
// square.
void CheckMarkers(const Format& format, const std::vector<Frame>& frames,
                  const std::vector<HostControl::Marker>& markers) {
  const auto sampling = (format.clock_polarity == 0) == (format.clock_phase == 0)
                            ? AnalyzerResults::MARKER_UP_ARROW
                            : AnalyzerResults::MARKER_DOWN_ARROW;
  std::vector<U64> sampling_edges;
  for (const HostControl::Marker& marker : markers) {
    if (marker.type == sampling) {
      sampling_edges.push_back(marker.sample);
    } else {
      Require(marker.type == AnalyzerResults::MARKER_ERROR_SQUARE, "a marker of another type");
    }
  }
  std::size_t next = 0;
  for (const Frame& frame : frames) {
    if (frame.flags == ERROR_FRAME_FLAGS) continue;
    for (U32 bit = 0; bit < format.bits; ++bit, ++next) {
      Require(next < sampling_edges.size(), "a word frame lacks sampling markers");
      const U64 sample = sampling_edges[next];
      Require(sample >= frame.first_sample && sample <= frame.last_sample,
              "a sampling marker lies outside its frame");
      Require(bit == 0 || sample > sampling_edges[next - 1], "sampling markers do not ascend");
    }
  }
  Require(next == sampling_edges.size(), "sampling markers without a frame");
}

void CheckPackets(const std::vector<HostControl::PacketRange>& packets, U64 frame_count) {
  U64 next_free = 0;
  for (const HostControl::PacketRange& packet : packets) {
    Require(packet.first_frame >= next_free && packet.first_frame <= packet.last_frame &&
                packet.last_frame < frame_count,
            "packets overlap, run backwards or hold frames that do not exist");
    next_free = packet.last_frame + 1;
  }
}

// How a live capture receives the edges: in chunks of a few edges each, published with the
// widest horizon the next edge allows, a narrow one just past the last edge, or none.
struct LiveFeed {
  bool enabled = false;
  std::size_t chunk_edges = 1;
  U32 horizon = 0;  // 0 widest, 1 narrow, 2 none
};

LiveFeed FuzzedFeed(FuzzInput& input) {
  const U8 choices = input.Byte();
  LiveFeed feed;
  feed.enabled = (choices & 0x80) != 0;
  feed.chunk_edges = 1 + (choices & 0x1F) * ((choices & 0x20) != 0 ? 16 : 1);
  feed.horizon = ((choices >> 6) & 1) + ((choices & 0x01) != 0 && (choices & 0x40) != 0 ? 1 : 0);
  return feed;
}

struct Outcome {
  std::vector<Frame> frames;
  std::vector<HostControl::Marker> markers;
  std::vector<HostControl::PacketRange> packets;
};

bool SameFrames(const std::vector<Frame>& a, const std::vector<Frame>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Frame& x, const Frame& y) {
    return x.first_sample == y.first_sample && x.last_sample == y.last_sample &&
           x.first_data == y.first_data && x.second_data == y.second_data && x.type == y.type &&
           x.flags == y.flags;
  });
}

bool SameMarkers(const std::vector<HostControl::Marker>& a,
                 const std::vector<HostControl::Marker>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const HostControl::Marker& x, const HostControl::Marker& y) {
                      return x.sample == y.sample && x.type == y.type;
                    });
}

bool SamePackets(const std::vector<HostControl::PacketRange>& a,
                 const std::vector<HostControl::PacketRange>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const HostControl::PacketRange& x, const HostControl::PacketRange& y) {
                      return x.first_frame == y.first_frame && x.last_frame == y.last_frame;
                    });
}

// Writes the edges into the live capture in the order of their samples while the worker reads.
void Feed(CaptureData& capture, const Lines& lines, U64 end, const LiveFeed& feed) {
  struct Edge {
    U64 sample;
    U32 line;
  };
  std::vector<Edge> edges;
  for (U32 line = 0; line < LINE_COUNT; ++line) {
    for (const U64 sample : lines.edges[line]) edges.push_back({sample, line});
  }
  std::stable_sort(edges.begin(), edges.end(),
                   [](const Edge& a, const Edge& b) { return a.sample < b.sample; });
  std::size_t next = 0;
  while (next < edges.size()) {
    std::size_t chunk_end = std::min(edges.size(), next + feed.chunk_edges);
    // Every edge at a sample goes out before the horizon passes it.
    while (chunk_end < edges.size() && edges[chunk_end].sample == edges[chunk_end - 1].sample) {
      ++chunk_end;
    }
    for (; next < chunk_end; ++next) capture.AddEdge(edges[next].line, edges[next].sample);
    U64 horizon = 0;
    if (feed.horizon == 0) {
      horizon = next < edges.size() ? edges[next].sample : end;
    } else if (feed.horizon == 1) {
      horizon = edges[next - 1].sample + 1;
    }
    capture.Publish(horizon);
  }
  capture.Finish(end);
}

// Runs the worker over the lines, as a finished capture or, with a feed, as one that grows.
Outcome Analyze(const Format& format, const Lines& lines, U64 end, const LiveFeed* feed) {
  auto capture = std::make_shared<CaptureData>(100000000);
  Channel channels[LINE_COUNT];
  static constexpr const char* NAMES[LINE_COUNT] = {"MOSI", "MISO", "CLOCK", "ENABLE"};
  for (U32 line = 0; line < LINE_COUNT; ++line) {
    channels[line] = capture->GetChannel(capture->AddLine(NAMES[line], lines.initial[line]));
  }
  if (feed == nullptr) {
    for (U32 line = 0; line < LINE_COUNT; ++line) {
      for (const U64 edge : lines.edges[line]) capture->AddEdge(line, edge);
    }
    capture->Finish(end);
  }

  KorvelAnalyzer analyzer;
  auto& settings = static_cast<KorvelAnalyzerSettings&>(*HostControl::GetSettings(analyzer));
  settings.mosi_line = format.has_mosi ? channels[MOSI] : NO_CHANNEL;
  settings.miso_line = format.has_miso ? channels[MISO] : NO_CHANNEL;
  settings.clock_line = channels[CLOCK];
  settings.enable_line = format.has_enable ? channels[ENABLE] : NO_CHANNEL;
  settings.bit_order = format.bit_order;
  settings.bits_per_transfer = format.bits;
  settings.clock_polarity = format.clock_polarity;
  settings.clock_phase = format.clock_phase;
  settings.enable_active_level = format.enable_active_level;

  // Progress is reported once per word or error frame, each of which uses up clock or enable
  // edges; a worker that reports more often is going round in circles.
  const U64 report_limit = lines.edges[CLOCK].size() + lines.edges[ENABLE].size() + 2;
  HostControl::SetProgressHandler(analyzer, [report_limit, reports = U64{0}](U64) mutable {
    Require(++reports <= report_limit,
            "the worker reported progress more than " + std::to_string(report_limit) + " times");
  });
  HostControl::AttachCapture(analyzer, capture);
  analyzer.SetupResults();
  HostControl::StartAnalysis(analyzer);
  if (feed != nullptr) Feed(*capture, lines, end, *feed);
  Require(HostControl::WaitUntilCaptureConsumed(analyzer), "the worker failed");
  Require(HostControl::IsAnalysisRunning(analyzer), "the worker left before the capture's end");
  HostControl::StopAnalysis(analyzer);

  AnalyzerResults& results = *HostControl::GetResults(analyzer);
  Outcome outcome;
  for (U64 i = 0; i < results.GetNumFrames(); ++i) outcome.frames.push_back(results.GetFrame(i));
  outcome.markers = HostControl::GetMarkers(results, channels[CLOCK]);
  outcome.packets = HostControl::GetPackets(results);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  HostControl::SetAssertHandler([](const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const Format format = FuzzedFormat(input);
  Lines lines(input.Byte());
  const LiveFeed feed = FuzzedFeed(input);
  // Sometimes far into a long capture at a high rate.
  const U64 start = input.Choice(8) == 0 ? input.Bytes(6) : 0;
  const U64 end = RenderEvents(input, format, lines, start);

  const Outcome finished = Analyze(format, lines, end, nullptr);
  CheckFrames(format, lines, finished.frames);
  CheckMarkers(format, finished.frames, finished.markers);
  CheckPackets(finished.packets, finished.frames.size());
  if (!format.has_enable) CheckAgainstClockCount(format, lines, finished.frames);

  // The same edges arriving while the worker runs give the same results.
  if (feed.enabled) {
    const Outcome live = Analyze(format, lines, end, &feed);
    Require(SameFrames(live.frames, finished.frames), "a live capture gave other frames");
    Require(SameMarkers(live.markers, finished.markers), "a live capture gave other markers");
    Require(SamePackets(live.packets, finished.packets), "a live capture gave other packets");
  }
  return 0;
}
