// Fuzzes the transaction decoder, the bubbles and both export formats over arbitrary frames added
// to a real results object. The decoder consumes at most one frame per call, in order, and stops;
// bubbles and exports end; and for frames shaped the way the capture adds them, every word frame
// is decoded once, its bubbles say what the full decode said and the listing lists it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyzer/korvel_analyzer.h"
#include "fuzz/fuzz_support.h"
#include "host/capture.h"
#include "host/control.h"
#include "sdk/frame.h"
#include "sdk/helpers.h"
#include "sdk/results.h"
#include "settings/korvel_analyzer_settings.h"
#include "trf7970a/frame_flags.h"
#include "trf7970a/transaction_decoder.h"

using KorvelFuzz::FuzzInput;
using KorvelFuzz::Require;

namespace {

constexpr U8 ERROR_FRAME_FLAGS = SETTINGS_MISMATCH_FLAG | DISPLAY_AS_ERROR_FLAG;
// The flags that the capture gives frames.
constexpr U8 FRAME_FLAGS[] = {0x00, TRANSACTION_START_FLAG, TRANSACTION_END_FLAG,
                              TRANSACTION_START_FLAG | TRANSACTION_END_FLAG, ERROR_FRAME_FLAGS};
// Every frame gets two bubble requests and each may read up to 4 * count + 8 frames, so the
// permitted work grows with the square of this limit. At 1500 frames that is 3000 requests of up
// to 6008 reads.
constexpr std::size_t MAX_FRAMES = 1500;
constexpr std::size_t MAX_BUBBLE_PROBES = 16;
// The prefix is 65 spaces plus " * ", and it has to match the column where the listing puts its
// annotations. A listing line that does not start with it is counted as an operation line.
const std::string ANNOTATION_PREFIX = std::string(65, ' ') + " * ";

// Testing the mismatch bit alone is enough here, because the error entry is the one value in
// FRAME_FLAGS that carries it.
bool IsErrorFrame(const Frame& frame) { return (frame.flags & SETTINGS_MISMATCH_FLAG) != 0; }

// The flags as the capture would have set them: the first word frame of the capture, and any
// after a transaction's end or an error frame, opens a transaction; elsewhere a start flag
// stands for a dropped partial word.
void ShapeAsCaptured(std::vector<Frame>& frames) {
  // Flags are only added, never cleared. For example none, END, none, error, none becomes START,
  // END, START, error, START.
  bool next_starts = true;
  for (Frame& frame : frames) {
    if (IsErrorFrame(frame)) {
      next_starts = true;
      continue;
    }
    if (next_starts) frame.flags |= TRANSACTION_START_FLAG;
    next_starts = (frame.flags & TRANSACTION_END_FLAG) != 0;
  }
}

// The word is not cut to the configured word length, so the decoder, bubbles and exports also meet
// values with bits above it.
U64 FuzzedWord(FuzzInput& input) {
  switch (input.Choice(8)) {
    case 0:
      return input.Word64();
    case 1:
      return input.Bytes(2);
    default:
      return input.Byte();
  }
}

// Adds one entry to packet_ends for each frame, so both vectors share an index. Input that is left
// after MAX_FRAMES frames stays available for the bubble probes.
std::vector<Frame> FuzzedFrames(FuzzInput& input, std::vector<bool>& packet_ends) {
  std::vector<Frame> frames;
  U64 sample = input.Choice(8) == 0 ? input.Word64() >> input.Choice(64) : input.Byte();
  while (!input.Empty() && frames.size() < MAX_FRAMES) {
    const U8 control = input.Byte();
    Frame frame;
    // The low seven bits pick the flags and the top bit ends a packet. A control byte of 0x84
    // gives 4 % 5 = 4, an error frame that also closes its packet.
    frame.flags = FRAME_FLAGS[(control & 0x7F) % std::size(FRAME_FLAGS)];
    if (!IsErrorFrame(frame)) {
      frame.first_data = FuzzedWord(input);
      frame.second_data = FuzzedWord(input);
    }
    // The step is at least 1, and the shift of 0, 8, 16 or 24 bits mixes dense frames with wide
    // gaps. A byte of 3 shifted by 16 gives 196609.
    const U64 step = 1 + (U64{input.Byte()} << (input.Choice(4) * 8));
    // If the sum wraps around 64 bits, the frame starts at the sample where the one before it
    // ended, so start samples never run backwards.
    sample = sample + step < sample ? sample : sample + step;
    frame.first_sample = sample;
    frame.last_sample = sample + input.Byte();
    // The end can wrap too; the frame then shrinks to a single sample, which keeps last_sample at
    // or after first_sample.
    if (frame.last_sample < frame.first_sample) frame.last_sample = frame.first_sample;
    sample = frame.last_sample;
    frames.push_back(frame);
    packet_ends.push_back((control & 0x80) != 0);
  }
  return frames;
}

// What one decode of the whole capture said about each frame.
struct FullDecode {
  // The vectors are indexed by frame number. A frame that was never decoded keeps a count of 0 and
  // empty texts.
  std::vector<U32> times_decoded;
  std::vector<std::string> mosi_texts;
  std::vector<std::string> miso_texts;
  // Commands and addresses count as operations, data words as data bytes. The listing's operation
  // and annotation lines are compared with these two totals later.
  U64 operations = 0;
  U64 data_bytes = 0;
};

// Drives a fresh decoder from frame 0 until it reports the end of the capture, checking its status
// after each call and recording texts and counts for the later bubble and listing checks.
FullDecode DecodeAll(AnalyzerResults& results, U64 frame_count) {
  FullDecode decode;
  decode.times_decoded.assign(frame_count, 0);
  decode.mosi_texts.resize(frame_count);
  decode.miso_texts.resize(frame_count);
  TransactionDecoder decoder;
  decoder.StartTransaction(&results, 0);
  // Each frame is decoded once, and each transaction reports its start and end once.
  const U64 call_limit = 3 * frame_count + 2;
  for (U64 calls = 0;; ++calls) {
    // This bound is what ends the loop if the decoder stalls. With 2 frames the limit is 8, and as
    // calls counts from 0, a ninth call still passes and a tenth fails.
    Require(calls <= call_limit, "the decoder did not reach the end of the capture in " +
                                     std::to_string(call_limit) + " calls");
    // Taken before the call, because the call may move next_frame and the checks below compare
    // against the old position.
    const U64 next_before = decoder.GetStatus().next_frame;
    const S32 result = decoder.DecodeNextFrame(&results);
    Require(result == decoder.GetStatus().last_result, "the result code differs from last_result");
    switch (result) {
      case TransactionDecoder::DECODE_COMMAND:
      case TransactionDecoder::DECODE_READ_ADDRESS:
      case TransactionDecoder::DECODE_WRITE_ADDRESS:
      case TransactionDecoder::DECODE_READ_DATA:
      case TransactionDecoder::DECODE_WRITE_DATA: {
        Require(decoder.GetStatus().current_frame == next_before &&
                    decoder.GetStatus().next_frame == next_before + 1,
                "a decoding call consumed other than the one frame at next_frame");
        // Must hold before the frame number is used as an index into the vectors below.
        Require(decoder.GetStatus().current_frame < frame_count,
                "a frame beyond the capture was decoded");
        Require(decoder.GetStatus().transaction_first_frame <= decoder.GetStatus().current_frame &&
                    decoder.GetStatus().current_frame <= decoder.GetStatus().transaction_last_frame,
                "a frame outside the decoder's transaction was decoded");
        const U64 frame = decoder.GetStatus().current_frame;
        ++decode.times_decoded[frame];
        decode.mosi_texts[frame] = decoder.GetMosiText();
        decode.miso_texts[frame] = decoder.GetMisoText();
        const bool is_data = result == TransactionDecoder::DECODE_READ_DATA ||
                             result == TransactionDecoder::DECODE_WRITE_DATA;
        // The conditional yields the counter itself, not a copy, so the increment reaches the
        // chosen field.
        ++(is_data ? decode.data_bytes : decode.operations);
        break;
      }
      case TransactionDecoder::DECODE_TRANSACTION_START:
        // A start is reported on its own; the frame at next_frame is still to be decoded by a
        // later call.
        Require(decoder.GetStatus().next_frame == next_before,
                "a transaction start consumed a frame");
        break;
      case TransactionDecoder::DECODE_TRANSACTION_END:
        // An end may stay in place or skip ahead. Skipped frames keep a count of 0, which the
        // caller rejects for word frames shaped as captured.
        Require(decoder.GetStatus().next_frame >= next_before,
                "the decoder moved back at a transaction end");
        break;
      case TransactionDecoder::DECODE_END_OF_CAPTURE:
        Require(decoder.GetStatus().next_frame == next_before,
                "the end of the capture consumed a frame");
        // Asks once more to prove that the end is a lasting state and not a single report.
        Require(decoder.DecodeNextFrame(&results) == TransactionDecoder::DECODE_END_OF_CAPTURE,
                "the decoder went on after the end of the capture");
        return decode;
      default:
        Require(false, "the decoder returned the unknown result " + std::to_string(result));
    }
  }
}

std::vector<std::string> Bubble(AnalyzerResults& results, U64 frame, Channel channel,
                                DisplayBase base) {
  // The difference between two counter readings charges only this request. The bound is linear in
  // the capture, 48 reads for 10 frames, so a bubble cannot rescan it for every frame it passes.
  const U64 reads_before = HostControl::GetFrameReadCount(results);
  results.GenerateBubbleText(frame, channel, base);
  const U64 reads = HostControl::GetFrameReadCount(results) - reads_before;
  const U64 frame_count = results.GetNumFrames();
  Require(reads <= 4 * frame_count + 8, "a bubble request read " + std::to_string(reads) +
                                            " frames of " + std::to_string(frame_count));
  return HostControl::GetResultStrings(results);
}

std::string NumberText(U64 value, DisplayBase base, U32 bits) {
  char text[128];
  AnalyzerHelpers::GetNumberString(value, base, bits, text, sizeof text);
  return text;
}

// Pass a null decode when the frames were not shaped as captured: the full decode may then have
// left words out, so only the number is compared and not the meaning.
void CheckBubble(AnalyzerResults& results, const Frame& frame, U64 index, bool on_mosi,
                 const KorvelAnalyzerSettings& settings, DisplayBase base,
                 const FullDecode* decode) {
  const auto strings =
      Bubble(results, index, on_mosi ? settings.mosi_line : settings.miso_line, base);
  // An error frame has no word to compare, so the number of texts is all that is checked.
  if (IsErrorFrame(frame)) {
    Require(strings.size() == 3, "an error frame's bubble has other than three texts");
    return;
  }
  // The size check comes first because both entries are indexed below.
  Require(strings.size() == 2, "a bubble has other than two texts");
  Require(strings[0] == NumberText(on_mosi ? frame.first_data : frame.second_data, base,
                                   settings.bits_per_transfer),
          "a bubble's number is not the frame's word");
  if (decode != nullptr) {
    const std::string& meaning = on_mosi ? decode->mosi_texts[index] : decode->miso_texts[index];
    Require(strings[1] == meaning, "frame " + std::to_string(index) + "'s bubble says \"" +
                                       strings[1] + "\" where the full decode says \"" + meaning +
                                       "\"");
  }
}

std::vector<std::string> ReadLines(const std::string& path) {
  // Binary mode keeps the bytes as written, so a carriage return would remain part of its line.
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  const std::string all = text.str();
  // Checked on the whole text because getline returns an unterminated last line just like a
  // complete one. An empty file is accepted and gives no lines.
  Require(all.empty() || all.back() == '\n', "an export does not end with a line feed");
  std::vector<std::string> lines;
  std::istringstream split(all);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  return lines;
}

// Exports with a bound on the progress calls; returns the lines written.
std::vector<std::string> Export(AnalyzerResults& results, DisplayBase base, U64 call_limit) {
  // Both exports share this one path, so each is read back before the next one writes.
  static const std::string path = KorvelFuzz::ScratchPath("export.txt");
  const U64 frame_count = results.GetNumFrames();
  U64 calls = 0;
  bool completed = false;
  HostControl::SetExportProgressHandler(results, [&](U64 done, U64 total) {
    ++calls;
    Require(calls <= call_limit, "an export made more than " + std::to_string(call_limit) +
                                     " progress calls for " + std::to_string(frame_count) +
                                     " frames");
    Require(total == frame_count, "an export's progress total is not the number of frames");
    Require(done <= total, "an export's progress passed its total");
    // An export over no frames completes with a report of 0 out of 0.
    if (done == total) completed = true;
    return false;
  });
  results.GenerateExportFile(path.c_str(), base, 0);
  // The handler refers to locals of this function, so it has to be removed before they go out of
  // scope.
  HostControl::SetExportProgressHandler(results, {});
  Require(HostControl::TakeFileError().empty(), "the export could not write its file");
  Require(completed, "an export ended without reporting completion");
  return ReadLines(path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The empty handler drops the assert messages, so failures are reported through Require.
  HostControl::SetAssertHandler([](const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is consumed in a fixed order: options, rate, trigger, word length, frames, probes.
  // Adding or moving a read changes what every saved input means.
  FuzzInput input(data, size);
  const U8 options = input.Byte();
  const bool as_captured = (options & 0x01) != 0;
  // Three bits give 0 to 7, and the remainder folds 5, 6 and 7 onto 0, 1 and 2. Options of 0x0A
  // hold 5 and select base 0.
  const auto base = static_cast<DisplayBase>(((options >> 1) & 0x07) % 5);
  // Rates mostly fall between 1 and 100000000; the other branch takes the raw 32 bits, zero
  // included.
  const U32 sample_rate = input.Choice(4) == 0 ? input.Word32() : 1 + input.Word32() % 100000000;
  const U64 trigger = input.Choice(4) == 0 ? input.Word64() : input.Bytes(2);

  auto capture = std::make_shared<CaptureData>(sample_rate, trigger);
  Channel lines[4];
  for (int i = 0; i < 4; ++i) lines[i] = capture->GetChannel(capture->AddLine("LINE", BIT_LOW));
  capture->Finish(1);

  // The worker is never started. The analyzer supplies settings and a results object, and the
  // frames are added by hand below.
  KorvelAnalyzer analyzer;
  auto& settings = static_cast<KorvelAnalyzerSettings&>(*HostControl::GetSettings(analyzer));
  settings.mosi_line = lines[0];
  settings.miso_line = lines[1];
  settings.clock_line = lines[2];
  settings.enable_line = lines[3];
  settings.bits_per_transfer = 1 + input.Choice(64);
  HostControl::AttachCapture(analyzer, capture);
  analyzer.SetupResults();
  AnalyzerResults& results = *HostControl::GetResults(analyzer);

  std::vector<bool> packet_ends;
  std::vector<Frame> frames = FuzzedFrames(input, packet_ends);
  // Shaping comes before the frames are added, so the local vector used in the later checks equals
  // what the results received.
  if (as_captured) ShapeAsCaptured(frames);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    results.AddFrame(frames[i]);
    // Closing the packet after adding frame i makes that frame the last one in it.
    if (packet_ends[i]) results.CommitPacketAndStartNewPacket();
  }
  results.CommitResults();
  const U64 frame_count = frames.size();

  const FullDecode decode = DecodeAll(results, frame_count);
  U64 word_frames = 0;
  for (U64 i = 0; i < frame_count; ++i) {
    if (IsErrorFrame(frames[i])) {
      Require(decode.times_decoded[i] == 0, "an error frame was decoded as a word");
      continue;
    }
    ++word_frames;
    if (as_captured) {
      // With captured shaping every word belongs to a transaction, so exactly one decode is
      // required; arbitrary flags may leave words undecoded, and only a repeat is an error there.
      Require(decode.times_decoded[i] == 1, "word frame " + std::to_string(i) + " was decoded " +
                                                std::to_string(decode.times_decoded[i]) + " times");
    } else {
      Require(decode.times_decoded[i] <= 1, "a frame was decoded twice");
    }
  }

  // Bubbles as a display asks for them: every frame in order, then a few anywhere.
  const FullDecode* reference = as_captured ? &decode : nullptr;
  for (U64 i = 0; i < frame_count; ++i) {
    CheckBubble(results, frames[i], i, true, settings, base, reference);
    CheckBubble(results, frames[i], i, false, settings, base, reference);
  }
  // The frame count is tested first because the remainder below would otherwise divide by zero.
  for (std::size_t probe = 0; probe < MAX_BUBBLE_PROBES && frame_count > 0; ++probe) {
    const U64 index = input.Word32() % frame_count;
    CheckBubble(results, frames[index], index, (index & 1) != 0, settings, base, reference);
  }

  // The listing: one step per decoding call, so at most as many progress calls, and one
  // completion call.
  const auto listing = Export(results, base, 3 * frame_count + 4);
  // The line counts are compared only for captured shaping, the case in which each word frame is
  // known to be decoded once.
  if (as_captured) {
    U64 operation_lines = 0;
    U64 annotation_lines = 0;
    for (const std::string& line : listing) {
      // Searching backwards from position 0 can match only at the start of the line, so this is a
      // prefix test.
      ++(line.rfind(ANNOTATION_PREFIX, 0) == 0 ? annotation_lines : operation_lines);
    }
    Require(operation_lines == decode.operations,
            "the listing has " + std::to_string(operation_lines) + " operation lines for " +
                std::to_string(decode.operations) + " operations");
    Require(annotation_lines == decode.data_bytes,
            "the listing has " + std::to_string(annotation_lines) + " annotation lines for " +
                std::to_string(decode.data_bytes) + " data bytes");
  }

  // The frame list: a header and one line per word frame, or nothing at all.
  settings.miso_line = NO_CHANNEL;
  const auto frame_list = Export(results, base, frame_count + 1);
  // Three word frames give four lines, while a capture of error frames alone gives an empty file
  // without a header.
  Require(frame_list.size() == (word_frames == 0 ? 0 : word_frames + 1),
          "the frame list has " + std::to_string(frame_list.size()) + " lines for " +
              std::to_string(word_frames) + " word frames");
  // Four fields a line. The character bases can show a comma as itself, which no field quotes,
  // so they are left out here.
  if (base != DISPLAY_ASCII && base != DISPLAY_ASCII_HEX) {
    for (const std::string& line : frame_list) {
      // Three commas separate four fields, and the header line has to meet this as well.
      Require(std::count(line.begin(), line.end(), ',') == 3,
              "a frame list line has other than four fields: " + line);
    }
  }
  return 0;
}
