// The whole-file VCD reader: the parser over the file in order, or over its body in blocks once
// the rate and the first time's levels are known.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "edge_collector.h"
#include "file_descriptor.h"
#include "file_readers.h"
#include "line_reader.h"
#include "reader_notes.h"
#include "ticks.h"
#include "timed_rate.h"
#include "vcd_blocks.h"
#include "vcd_parser.h"

namespace CaptureReaders {

namespace {

// Edges gathered before they go to the capture when the rate is known from the header.
constexpr U64 FILE_BATCH_EDGES = 16384;

}  // namespace

std::shared_ptr<CaptureData> ReadVcd(const std::string& path, const CaptureReadOptions& options,
                                     std::vector<std::string>& notes,
                                     std::vector<std::string>& left_out) {
  const FileDescriptor file(OpenForReading(path));
  EdgeCollector changes;
  VcdParser parser(path, changes);
  LineChunkReader reader(file.Get(), path, options.progress, ChunkBytesFor(options));

  std::shared_ptr<CaptureData> capture;
  TimedRate rate;
  TickRatio ratio;
  auto create_capture = [&] {
    capture = std::make_shared<CaptureData>(rate.rate_hz);
    for (U32 i = 0; i < changes.GetLineCount(); ++i) {
      capture->AddLine(parser.GetLineNames()[i], changes.GetInitialLevel(i));
    }
  };
  // A rate that the header states (or that is given) is known before the first change: edges
  // then go to the capture in batches that stay in the cache, rather than all held until the
  // change times have given the rate.
  parser.SetHeaderHandler([&] {
    if (!parser.GetStatedRate() && !options.sample_rate) return;
    rate = ChooseTimedRate(
        {parser.GetTickFs(), 0, parser.GetStatedRate(), options.sample_rate, false});
    ratio = RatioForTicks(parser.GetTickFs(), rate.rate_hz);
    changes.StopTrackingDivisor();
    parser.SetBatchHandler(FILE_BATCH_EDGES, [&] {
      // Edges exist only once the first time's levels are known.
      if (!capture) create_capture();
      changes.Drain(*capture, ratio, false);
    });
  });
  // Once the rate and the first time's levels are known, the rest may be read in blocks.
  const VcdBlockReading blocks = BlockReadingFor(options);
  bool in_blocks = false;
  for (std::string_view lines = reader.Next(); !lines.empty(); lines = reader.Next()) {
    parser.Parse(lines, reader.EndedInsideALine());
    if (blocks.threads > 1 && rate.rate_hz != 0 && changes.IsInitialDone()) {
      in_blocks = true;
      break;
    }
  }
  if (in_blocks) {
    if (!capture) create_capture();
    ReadBodyInBlocks(reader, parser, *capture, ratio, blocks, [] {});
  }
  parser.End(reader.SawAnyByte());

  if (rate.rate_hz == 0) {
    rate = ChooseTimedRate({parser.GetTickFs(), changes.GetEdgeTimeDivisor(),
                            parser.GetStatedRate(), options.sample_rate, false});
    ratio = RatioForTicks(parser.GetTickFs(), rate.rate_hz);
  }
  if (!capture) create_capture();
  changes.Drain(*capture, ratio, true);
  capture->Finish(changes.GetEndSample(ratio));

  notes = parser.GetHeaderNotes();
  if (!rate.note.empty()) notes.push_back(rate.note);
  AddDrainNotes(changes.GetDrainCounts(), rate.rate_hz, notes);
  for (const std::string& note : parser.UnknownValueNotes()) notes.push_back(note);
  left_out = parser.GetLeftOutNames();
  return capture;
}

}  // namespace CaptureReaders
