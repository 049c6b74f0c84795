// Renders SPI transactions into capture edges and keeps the frames, markers and packets that the
// word capture should add for them.
#include "support/capture_builder.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "trf7970a/frame_flags.h"

namespace {
// Flags of the single frame expected for a released transaction that began with the clock off its
// idle level.
constexpr U8 ERROR_FRAME_FLAGS = SETTINGS_MISMATCH_FLAG | DISPLAY_AS_ERROR_FLAG;

// Throws, so a misused builder stops the test instead of producing a capture that doesn't match
// its expectations.
void Require(bool condition, const char* what) {
  if (!condition) throw std::logic_error(std::string("CaptureBuilder: ") + what);
}

// Bit i of a word as it goes on the wire.
BitState WireBit(U64 value, U32 bit, U32 bit_count, S32 bit_order) {
  // Order 0 sends the highest bit first: for the 8-bit value 0x01, bit 0 on the wire uses shift 7
  // and is low, while bit 7 uses shift 0 and is high. With order 1 the same value is high at once.
  const U32 shift = bit_order == 0 ? bit_count - 1 - bit : bit;
  return ((value >> shift) & 1) != 0 ? BIT_HIGH : BIT_LOW;
}
}  // namespace

// Places the lines and sets the time cursor that every later call moves forward. The cursor starts
// at sample 1 or later, because sample 0 is described by the initial levels.
CaptureBuilder::CaptureBuilder(const SpiFormat& format, const SpiTiming& timing, U32 sample_rate_hz)
    : format(format),
      timing(timing),
      sample_rate(sample_rate_hz),
      now(std::max<U64>(timing.gap, 1)) {
  Require(format.bits_per_transfer >= 1 && format.bits_per_transfer <= 64, "word length 1 to 64");
  Require(timing.quarter >= 1, "a quarter of a bit is at least one sample");
  U32 next_index = 0;
  // An absent line takes no index and the later ones move up: without MISO, the clock is channel 1
  // and enable channel 2. Finish() adds the lines in this same order and checks the indices.
  auto place = [&](Line& line, bool present, Channel& channel, BitState initial) {
    line.present = present;
    line.initial = line.level = initial;
    if (present) {
      line.index = next_index++;
      channel = Channel(CaptureData::DEVICE_ID, line.index);
    }
  };
  place(mosi, format.has_mosi, mosi_channel, BIT_LOW);
  place(miso, format.has_miso, miso_channel, BIT_LOW);
  place(clock, true, clock_channel, ClockIdle());
  place(enable, format.has_enable, enable_channel, Invert(EnableActive()));
}

BitState CaptureBuilder::EnableActive() const {
  return format.enable_active_level == 0 ? BIT_LOW : BIT_HIGH;
}

BitState CaptureBuilder::ClockIdle() const {
  return format.clock_polarity == 0 ? BIT_LOW : BIT_HIGH;
}

U64 CaptureBuilder::Mask() const {
  // Shifting a 64-bit value by 64 is undefined, so the full word length has its own case.
  return format.bits_per_transfer == 64 ? ~0ull : (1ull << format.bits_per_transfer) - 1;
}

void CaptureBuilder::Toggle(Line& line, U64 sample) {
  // Two edges on one sample would cancel out, so equal positions are refused along with descending
  // ones.
  Require(line.edges.empty() || line.edges.back() < sample, "edges of a line ascend");
  line.edges.push_back(sample);
  line.level = Invert(line.level);
  last_edge = std::max(last_edge, sample);
}

void CaptureBuilder::SetLevel(Line& line, BitState level, U64 sample) {
  // Equal neighbouring bits leave no edge, and an absent line never gets one, so callers need not
  // check for either.
  if (line.present && line.level != level) Toggle(line, sample);
}

void CaptureBuilder::ClockEdge(U64 sample) { Toggle(clock, sample); }

// Draws up to clock_edges edges of a word from the cursor on and reports where they fell; it
// expects no frames itself. A bit takes four quarters, with the leading edge after one and the
// trailing edge after three. With a quarter of 2 samples and the cursor at 10, bit 1 starts at 18
// and has its edges at 20 and 24.
CaptureBuilder::RenderedWord CaptureBuilder::RenderWord(const SpiWord& word, U32 clock_edges,
                                                        bool leading_edge_before_capture) {
  const U32 bit_count = format.bits_per_transfer;
  const U64 q = timing.quarter;
  const bool sample_on_leading_edge = format.clock_phase == 0;
  RenderedWord rendered;
  for (U32 bit = 0; bit < bit_count && rendered.edges < clock_edges; ++bit) {
    const U64 cell = now + 4 * q * bit;
    U64 change = cell;
    // Data changes one sample after the edge that shifts it out. With phase 1 that is this bit's
    // leading edge, at cell + q; with phase 0 it is the previous bit's trailing edge, at cell - q.
    // The first bit in phase 0 has no such edge and changes at the start of its cell.
    if (timing.data_after_shift_edge && !leading_edge_before_capture) {
      if (!sample_on_leading_edge) change = cell + q + 1;
      if (sample_on_leading_edge && bit > 0) change = cell - q + 1;
    }
    SetLevel(mosi, WireBit(word.mosi, bit, bit_count, format.bit_order), change);
    SetLevel(miso, WireBit(word.miso, bit, bit_count, format.bit_order), change);
    const U64 leading = cell + q;
    const U64 trailing = cell + 3 * q;
    // This edge came before the capture, so none is drawn, but it still counts towards the word,
    // whose frame then begins at sample 0.
    if (bit == 0 && leading_edge_before_capture) {
      rendered.first_edge = 0;
    } else {
      ClockEdge(leading);
      if (bit == 0) rendered.first_edge = leading;
    }
    rendered.last_edge = leading;
    ++rendered.edges;
    if (sample_on_leading_edge) rendered.sampling_edges.push_back(leading);
    // Stopping here leaves the clock off its idle level; Transaction() brings it back after the
    // release.
    if (rendered.edges == clock_edges) break;
    ClockEdge(trailing);
    rendered.last_edge = trailing;
    ++rendered.edges;
    if (!sample_on_leading_edge) rendered.sampling_edges.push_back(trailing);
  }
  now = rendered.edges == 2 * bit_count ? now + 4 * q * bit_count : rendered.last_edge + q;
  return rendered;
}

void CaptureBuilder::ExpectWordFrame(const SpiWord& word, const RenderedWord& rendered,
                                     U64 last_sample, bool ends_transaction) {
  const bool sample_on_leading_edge = format.clock_phase == 0;
  // The arrow follows the direction of the sampling edge. Polarity 0 with phase 0 and polarity 1
  // with phase 1 both sample on a rising edge, the other two modes on a falling one.
  const auto marker = (format.clock_polarity == 0) == sample_on_leading_edge
                          ? AnalyzerResults::MARKER_UP_ARROW
                          : AnalyzerResults::MARKER_DOWN_ARROW;
  for (const U64 edge : rendered.sampling_edges) expected_markers.push_back({edge, marker});

  Frame frame;
  frame.first_sample = rendered.first_edge;
  frame.last_sample = last_sample;
  frame.first_data = format.has_mosi ? word.mosi & Mask() : 0;
  frame.second_data = format.has_miso ? word.miso & Mask() : 0;
  // The start flag is carried over between calls, so words must be passed in the order in which
  // they are rendered.
  if (next_word_starts_transaction) {
    frame.flags = TRANSACTION_START_FLAG;
    next_word_starts_transaction = false;
  }
  if (ends_transaction) {
    frame.flags |= TRANSACTION_END_FLAG;
    next_word_starts_transaction = true;
  }
  expected_frames.push_back(frame);
}

// Changes the initial levels instead of adding edges, so it must run before anything is rendered.
// The data lines already hold the first bit, and RenderWord() therefore adds no data edge for it.
void CaptureBuilder::StartInsideClockPulse(const SpiWord& first_word) {
  Require(!rendered_anything, "only the capture can start inside a clock pulse");
  const U32 bit_count = format.bits_per_transfer;
  clock.initial = clock.level = Invert(ClockIdle());
  mosi.initial = mosi.level = WireBit(first_word.mosi, 0, bit_count, format.bit_order);
  miso.initial = miso.level = WireBit(first_word.miso, 0, bit_count, format.bit_order);
}

void CaptureBuilder::ClosePacket() {
  // Without new frames there is no packet. After frames 0 to 2 the packet is {0, 2} and the next
  // one begins at frame 3.
  if (expected_frames.size() > packet_first_frame) {
    expected_packets.push_back({packet_first_frame, expected_frames.size() - 1});
    packet_first_frame = expected_frames.size();
  }
  // Needed even when no end flag was given, as after a dropped partial word: the next word still
  // opens a transaction.
  next_word_starts_transaction = true;
}

// Renders first and derives the expectations afterwards, since the last frame and the error frame
// depend on the release. A last_word_edges of 0 means that the last word is whole.
CaptureBuilder& CaptureBuilder::Transaction(const std::vector<SpiWord>& words,
                                            const TransactionShape& shape) {
  const U32 whole_word_edges = 2 * format.bits_per_transfer;
  Require(shape.last_word_edges < whole_word_edges, "a cut word has fewer than 2N edges");
  Require(shape.last_word_edges == 0 || (format.has_enable && !words.empty()),
          "a cut word needs an enable line and a word");

  if (!format.has_enable) {
    // Sampling on the trailing edge, the edge back to idle is the first word's first sample.
    const bool inside_first_word = shape.clock_not_idle && format.clock_phase != 0;
    if (shape.clock_not_idle) {
      Require(!rendered_anything, "without an enable line only the capture can start non-idle");
      Require(!inside_first_word || !words.empty(), "a capture inside a word needs the word");
      if (inside_first_word) {
        StartInsideClockPulse(words.front());
      } else {
        // With phase 0 the clock returns to idle before the first word, and this edge belongs to
        // no word.
        clock.initial = clock.level = Invert(ClockIdle());
        ClockEdge(now);
      }
      expected_markers.push_back({0, AnalyzerResults::MARKER_ERROR_SQUARE});
    }
    rendered_anything = true;
    if (!inside_first_word) now += timing.setup;
    for (std::size_t k = 0; k < words.size(); ++k) {
      if (k > 0) now += timing.word_gap;
      const RenderedWord rendered =
          RenderWord(words[k], whole_word_edges, inside_first_word && k == 0);
      ExpectWordFrame(words[k], rendered, rendered.last_edge, false);
    }
    now += timing.gap;
    return *this;
  }

  rendered_anything = true;
  if (shape.clock_not_idle) {
    // The clock leaves idle one quarter before enable becomes active, so it is already at the
    // wrong level at the start.
    ClockEdge(now + timing.quarter);
    now += 2 * timing.quarter;
  }
  const U64 start = now;
  SetLevel(enable, EnableActive(), start);
  now += timing.setup;

  std::vector<RenderedWord> rendered;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k > 0) now += timing.word_gap;
    const bool cut = k + 1 == words.size() && shape.last_word_edges != 0;
    rendered.push_back(RenderWord(words[k], cut ? shape.last_word_edges : whole_word_edges));
  }

  U64 release = now;
  if (!rendered.empty()) {
    // A cut word is released one quarter after its last edge, before the next clock edge would be
    // due two quarters after it.
    release =
        rendered.back().last_edge + (shape.last_word_edges != 0 ? timing.quarter : timing.hold);
  }
  if (shape.release) {
    SetLevel(enable, Invert(EnableActive()), release);
    now = release + timing.gap;
    // The clock edge that the release cut off, or the end of the stuck clock level.
    if (clock.level != ClockIdle()) {
      ClockEdge(release + timing.quarter);
      // A short gap could leave the cursor at or before this edge, and the next one would then not
      // ascend.
      now = std::max(now, release + timing.quarter + 1);
    }
  }

  if (shape.clock_not_idle) {
    expected_markers.push_back({start, AnalyzerResults::MARKER_ERROR_SQUARE});
    if (shape.release) {
      Frame error_frame;
      error_frame.first_sample = start;
      error_frame.last_sample = release;
      error_frame.flags = ERROR_FRAME_FLAGS;
      expected_frames.push_back(error_frame);
    }
    // The words themselves give no frames. The packet stays open, so the error frame falls into
    // the packet that the next closing call records.
    return *this;
  }

  for (std::size_t k = 0; k < words.size(); ++k) {
    const bool last = k + 1 == words.size();
    // A cut word normally gives no frame, and the word before it gets no end flag: three words
    // with the last cut after 5 edges give two frames, neither marked as the end. The exception is
    // phase 0 with one edge missing, such as 15 of 16.
    if (!last || shape.last_word_edges == 0) {
      ExpectWordFrame(words[k], rendered[k], rendered[k].last_edge, last && shape.release);
    } else if (format.clock_phase == 0 && shape.last_word_edges == whole_word_edges - 1) {
      // Released between the last bit's leading and trailing edges: already sampled, complete.
      ExpectWordFrame(words[k], rendered[k], rendered[k].last_edge, true);
    }
  }
  if (shape.release) ClosePacket();
  return *this;
}

// Expects no frames, markers or packets for these words, because enable is active from sample 0
// and its activating edge is not in the capture.
CaptureBuilder& CaptureBuilder::TransactionInProgressAtStart(const std::vector<SpiWord>& words,
                                                             bool inside_clock_pulse) {
  Require(format.has_enable && !rendered_anything, "needs an enable line and must come first");
  Require(!inside_clock_pulse || !words.empty(), "a capture inside a word needs the word");
  // Must come before rendered_anything is set, which it requires to be false.
  if (inside_clock_pulse) StartInsideClockPulse(words.front());
  rendered_anything = true;
  enable.initial = enable.level = EnableActive();
  for (std::size_t k = 0; k < words.size(); ++k) {
    RenderWord(words[k], 2 * format.bits_per_transfer, inside_clock_pulse && k == 0);
  }
  const U64 release = now + timing.hold;
  SetLevel(enable, Invert(EnableActive()), release);
  now = release + timing.gap;
  return *this;
}

// Clock and data move while enable is inactive, and nothing is expected for them.
CaptureBuilder& CaptureBuilder::WordsWhileDisabled(const std::vector<SpiWord>& words) {
  Require(format.has_enable, "needs an enable line");
  rendered_anything = true;
  for (const SpiWord& word : words) RenderWord(word, 2 * format.bits_per_transfer);
  now += timing.gap;
  return *this;
}

CaptureBuilder& CaptureBuilder::Idle(U64 samples) {
  now += samples;
  return *this;
}

std::shared_ptr<CaptureData> CaptureBuilder::Finish() {
  auto capture = std::make_shared<CaptureData>(sample_rate);
  static constexpr const char* NAMES[] = {"MOSI", "MISO", "CLOCK", "ENABLE"};
  Line* lines[] = {&mosi, &miso, &clock, &enable};
  for (int i = 0; i < 4; ++i) {
    Line& line = *lines[i];
    if (!line.present) continue;
    const U32 index = capture->AddLine(NAMES[i], line.initial);
    Require(index == line.index, "lines are added in channel order");
    capture->ReserveEdges(index, line.edges.size());
    for (const U64 edge : line.edges) capture->AddEdge(index, edge);
  }
  // The capture must extend past its last edge: an edge at sample 99 needs a length of at least
  // 100.
  capture->Finish(std::max(now, last_edge + 1));
  return capture;
}

// Attaches the capture and sets up the results before the analysis starts. It does not stop the
// analysis; that is left to the caller.
bool AnalyzeWholeCapture(Analyzer2& analyzer, std::shared_ptr<CaptureData> capture) {
  HostControl::AttachCapture(analyzer, std::move(capture));
  analyzer.SetupResults();
  HostControl::StartAnalysis(analyzer);
  return HostControl::WaitUntilCaptureConsumed(analyzer);
}

std::vector<Frame> CommittedFrames(AnalyzerResults& results) {
  std::vector<Frame> frames;
  const U64 count = results.GetNumFrames();
  frames.reserve(count);
  for (U64 i = 0; i < count; ++i) frames.push_back(results.GetFrame(i));
  return frames;
}

// Compares samples, data, type and flags, so tests that ignore the samples must clear them on both
// sides first.
bool operator==(const Frame& a, const Frame& b) {
  return std::tie(a.first_sample, a.last_sample, a.first_data, a.second_data, a.type, a.flags) ==
         std::tie(b.first_sample, b.last_sample, b.first_data, b.second_data, b.type, b.flags);
}

// GoogleTest finds this overload by argument type and uses it in failure messages. Type and flags
// are widened to int so that they print as numbers, not characters.
void PrintTo(const Frame& frame, std::ostream* out) {
  *out << "{samples " << frame.first_sample << ".." << frame.last_sample << std::hex << ", mosi 0x"
       << frame.first_data << ", miso 0x" << frame.second_data << ", type 0x" << int{frame.type}
       << ", flags 0x" << int{frame.flags} << std::dec << "}";
}

namespace HostControl {
// These overloads sit in the namespace of their types so that argument-dependent lookup finds them
// from GoogleTest's own code.
bool operator==(const Marker& a, const Marker& b) {
  return a.sample == b.sample && a.type == b.type;
}

bool operator==(const PacketRange& a, const PacketRange& b) {
  return a.first_frame == b.first_frame && a.last_frame == b.last_frame;
}

void PrintTo(const Marker& marker, std::ostream* out) {
  *out << "{sample " << marker.sample << ", type " << static_cast<int>(marker.type) << "}";
}

void PrintTo(const PacketRange& packet, std::ostream* out) {
  *out << "{frames " << packet.first_frame << ".." << packet.last_frame << "}";
}
}  // namespace HostControl
