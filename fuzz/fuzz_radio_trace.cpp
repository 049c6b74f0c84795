// Fuzzes the radio trace over arbitrary decoded operations (commands, register reads and writes
// with any data): the tracer ends, every frame is self-consistent (bits within its bytes, a CRC in
// its data only where there are two bytes for it, stray FIFO bytes only with the error that names
// them, a collision in the UID only with a position), every EOF names an earlier frame, and the
// text, JSON Lines and pcapng forms of the trace are written; each JSON line parses. A selection
// by operations keeps entries of the trace in order, its EOFs naming kept frames, and is written
// in every form too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "radio/radio_tracer.h"
#include "radio/spi_operation.h"
#include "radio/tag_memory.h"
#include "radio/trace_format.h"
#include "radio/trace_pcapng.h"
#include "radio/trace_selection.h"

using KorvelFuzz::FuzzInput;
using KorvelFuzz::Require;
using namespace KorvelRadio;

namespace {

constexpr std::size_t MAX_OPERATIONS = 400;
constexpr std::uint32_t MAX_SHORT_DATA = 8;
constexpr std::uint32_t MAX_LONG_DATA = 160;
// Registers and commands the tracer reacts to, so that short inputs reach its states.
constexpr std::uint8_t LIKELY_CODES[] = {0x00, 0x01, 0x0C, 0x0E, 0x10, 0x17, 0x18, 0x19, 0x1C,
                                         0x1D, 0x1F, 0x0F, 0x10, 0x11, 0x14, 0x16, 0x17, 0x03};

SpiOperation NextOperation(FuzzInput& in, std::size_t index) {
  SpiOperation operation;
  operation.kind = static_cast<OperationKind>(in.Choice(3));
  const std::uint8_t selector = in.Byte();
  operation.code = (selector & 0x80) != 0 ? LIKELY_CODES[selector % std::size(LIKELY_CODES)]
                                          : static_cast<std::uint8_t>(selector & 0x1F);
  if (operation.kind != OperationKind::DIRECT_COMMAND) {
    operation.continuous = (in.Byte() & 1) != 0;
    const std::uint32_t size =
        (in.Byte() & 0x40) != 0 ? in.Choice(MAX_LONG_DATA) : in.Choice(MAX_SHORT_DATA) + 1;
    for (std::uint32_t i = 0; i < size && !in.Empty(); ++i) operation.data.push_back(in.Byte());
  }
  operation.start_sample = 1000 * (index + 1);
  operation.end_sample = operation.start_sample + 500;
  operation.label = std::to_string(index);
  return operation;
}

bool HasError(const RadioFrame& frame, FrameError error) {
  return std::find(frame.errors.begin(), frame.errors.end(), error) != frame.errors.end();
}

void CheckFrame(const RadioFrame& frame) {
  Require(frame.bits <= frame.data.size() * 8, "a frame's bits fit in its bytes");
  Require(!frame.crc_in_data || frame.data.size() >= 2, "a CRC in the data has two bytes");
  Require(frame.crc_in_data == (frame.crc == CrcStatus::OK || frame.crc == CrcStatus::BAD),
          "the CRC is in the data exactly when it was checked here");
  Require(frame.stray_fifo_bytes.empty() || HasError(frame, FrameError::BEYOND_TX_LENGTH) ||
              HasError(frame, FrameError::OVER_READ),
          "stray FIFO bytes come with the error that names them");
  Require(!frame.collision_in_uid || frame.collision_position_known,
          "a collision in the UID has a position");
  Require(!frame.explanation.summary.empty(), "every frame is explained");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  RadioTracer tracer;
  for (std::size_t index = 0; index < MAX_OPERATIONS && !in.Empty(); ++index) {
    tracer.Feed(NextOperation(in, index));
  }
  tracer.Finish();
  const std::vector<TraceEntry>& entries = tracer.Entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TraceEntry& entry = entries[i];
    if (entry.kind == TraceEntry::Kind::FRAME) {
      CheckFrame(entry.frame);
      continue;
    }
    if (entry.event.frame_entry != RadioEvent::NO_FRAME) {
      Require(entry.event.frame_entry < i &&
                  entries[entry.event.frame_entry].kind == TraceEntry::Kind::FRAME,
              "an EOF names an earlier frame");
    }
  }
  const TraceTimebase timebase{0, 1'000'000};
  const std::string text = FormatTextTrace(entries, timebase);
  Require(!text.empty(), "the text trace has its header");
  std::istringstream lines(FormatJsonLines(entries, timebase));
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    Require(nlohmann::json::accept(line), "each JSON line parses");
  }
  Require(count == entries.size(), "one JSON line per entry");
  Require(!FormatPcapng(entries, timebase).empty(), "the pcapng file is written");
  // The tags: each chunk of memory comes from an answer of the trace, and both forms are written.
  for (const TagContent& tag : CollectTags(entries)) {
    for (const MemoryChunk& chunk : tag.memory) {
      Require(chunk.frame_entry < entries.size() &&
                  entries[chunk.frame_entry].kind == TraceEntry::Kind::FRAME,
              "a tag's memory names the frame it came from");
    }
    Require(!FormatTagText(tag).empty(), "a tag has its text");
    Require(nlohmann::json::accept(FormatTagJson(tag)), "a tag's JSON line parses");
  }
  // The input's bytes as an NDEF message: a record never holds more than it states, and one
  // that holds less is cut off.
  for (const NdefRecord& record : DecodeNdefRecords({data, size})) {
    Require(record.payload.size() <= record.payload_length || record.cut_off,
            "a record holds no more payload than it states");
    Require(record.payload.size() == record.payload_length || record.cut_off,
            "a record short of its payload is cut off");
  }

  // Operations chosen as a filter would choose them: spans in capture order, from what is left
  // of the input (past its end, every operation).
  std::vector<SampleSpan> chosen;
  for (std::size_t index = 0; index < MAX_OPERATIONS; ++index) {
    if (in.Empty() || (in.Byte() & 1) != 0) {
      chosen.push_back({1000 * (index + 1), 1000 * (index + 1) + 500});
    }
  }
  const std::vector<TraceEntry> kept = SelectEntries(entries, chosen);
  Require(kept.size() <= entries.size(), "a selection keeps at most every entry");
  for (std::size_t i = 0, from = 0; i < kept.size(); ++i) {
    const TraceEntry& entry = kept[i];
    const std::uint64_t start =
        entry.kind == TraceEntry::Kind::FRAME ? entry.frame.start_sample : entry.event.sample;
    while (from < entries.size() &&
           (entries[from].kind != entry.kind ||
            (entry.kind == TraceEntry::Kind::FRAME ? entries[from].frame.start_sample
                                                   : entries[from].event.sample) != start)) {
      ++from;
    }
    Require(from < entries.size(), "a kept entry is one of the trace's, in its order");
    ++from;
    if (entry.kind == TraceEntry::Kind::EVENT && entry.event.frame_entry != RadioEvent::NO_FRAME) {
      Require(entry.event.frame_entry < i &&
                  kept[entry.event.frame_entry].kind == TraceEntry::Kind::FRAME,
              "a kept EOF names a kept earlier frame");
    }
  }
  Require(!FormatTextTrace(kept, timebase).empty(), "the selection's text has its header");
  std::istringstream kept_lines(FormatJsonLines(kept, timebase));
  std::size_t kept_count = 0;
  for (std::string line; std::getline(kept_lines, line); ++kept_count) {
    Require(nlohmann::json::accept(line), "each JSON line of the selection parses");
  }
  Require(kept_count == kept.size(), "one JSON line per kept entry");
  Require(!FormatPcapng(kept, timebase).empty(), "the selection's pcapng file is written");
  return 0;
}
