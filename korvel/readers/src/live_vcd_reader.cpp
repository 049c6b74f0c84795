// The VCD reader that runs beside the capture's user, on a stream or on a file whose rate its
// header gives or its first changes show.
#include "live_vcd_reader.h"

#include <mutex>
#include <new>
#include <stop_token>
#include <thread>
#include <vector>

#include "edge_collector.h"
#include "file_descriptor.h"
#include "line_reader.h"
#include "reader_notes.h"
#include "ticks.h"
#include "timed_rate.h"
#include "vcd_blocks.h"
#include "vcd_parser.h"
#include "vcd_time_grid.h"

namespace CaptureReaders {

namespace {

// How many edges the live reader gathers before it publishes them, so that the analysis
// follows the input closely without publishing per change.
constexpr U64 LIVE_PUBLISH_EDGES = 4096;
constexpr U64 FILE_PUBLISH_EDGES = 16384;

}  // namespace

struct LiveVcdReader::State {
  State(int fd, std::string name, std::size_t chunk_bytes = LineChunkReader::CHUNK_BYTES)
      : name(std::move(name)),
        parser(this->name, changes),
        reader(fd, this->name, nullptr, chunk_bytes) {}

  void DrainAndPublish() {
    changes.Drain(*capture, ratio, false);
    capture->Publish(changes.GetCurrentSample(ratio));
  }

  // The reader thread: the body to its end (or to a stop request), then the capture is finished
  // whatever happened (the analysis waits for it), running out of memory included.
  void Run(std::stop_token stop) {
    reader.SetStopToken(std::move(stop));
    std::string failure;
    bool memory_failed = false;
    try {
      if (blocks.threads > 1) {
        ReadBodyInBlocks(reader, parser, *capture, ratio, blocks, [this] { DrainAndPublish(); });
      } else {
        for (std::string_view lines = reader.Next(); !lines.empty(); lines = reader.Next()) {
          parser.Parse(lines, reader.EndedInsideALine());
          DrainAndPublish();
        }
      }
      parser.End(reader.SawAnyByte());
    } catch (const std::bad_alloc&) {
      memory_failed = true;
    } catch (const std::exception& error) {
      failure = error.what();
    }
    try {
      // The changes before the fault are good; the capture ends with them.
      if (memory_failed || !failure.empty()) changes.CommitCurrentTime();
      changes.Drain(*capture, ratio, true);
    } catch (const std::bad_alloc&) {
      memory_failed = true;
    }
    capture->Finish(changes.GetEndSample(ratio));
    const std::lock_guard<std::mutex> lock(mutex);
    out_of_memory = memory_failed;
    try {
      error = failure;
      AddDrainNotes(changes.GetDrainCounts(), capture->GetSampleRate(), notes);
      for (const std::string& note : parser.UnknownValueNotes()) notes.push_back(note);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
  }

  std::unique_ptr<FileDescriptor> file;  // a file's, owned; a stream's is not
  std::string name;
  EdgeCollector changes;
  VcdParser parser;
  LineChunkReader reader;
  std::shared_ptr<CaptureData> capture;
  TickRatio ratio;
  VcdBlockReading blocks;  // a stream's body is read in order, as it comes
  std::jthread thread;
  std::stop_source stop;     // the thread's, a copy apart so that Stop() does not touch `thread`
  mutable std::mutex mutex;  // guards `notes`, `error` and `out_of_memory` once the thread runs
  std::vector<std::string> notes;
  std::string error;
  bool out_of_memory = false;
};

LiveVcdReader::LiveVcdReader(int fd, std::string display_name, const CaptureReadOptions& options)
    : state(std::make_unique<State>(fd, std::move(display_name))) {
  const bool ended = ReadHeader(true);
  Start(options, ended, true, 0);
}

LiveVcdReader::LiveVcdReader(std::unique_ptr<State> file_state) : state(std::move(file_state)) {}

std::unique_ptr<LiveVcdReader> LiveVcdReader::OpenFile(const std::string& path,
                                                       const CaptureReadOptions& options) {
  auto file = std::make_unique<FileDescriptor>(OpenForReading(path));
  const int fd = file->Get();
  auto state = std::make_unique<State>(fd, path, ChunkBytesFor(options));
  state->file = std::move(file);
  std::unique_ptr<LiveVcdReader> reader(new LiveVcdReader(std::move(state)));
  bool ended = reader->ReadHeader(false);
  // Without a rate from the header, the rate comes from the change times: the coarsest grid of
  // the first chunk's, once every time of the file is seen to lie on it (the whole read would
  // find no other); a file that ended in that chunk has given all of them already. A time off
  // that grid sends the file to the whole read, which finds the finer one.
  U64 edge_time_divisor = 0;
  if (!reader->state->parser.GetStatedRate() && !options.sample_rate) {
    State& file_state = *reader->state;
    const EdgeCollector& changes = file_state.changes;
    // The grid needs a change after the first time: read on until one is committed.
    while (!ended && changes.GetEdgeTimeDivisor() == 0) {
      const std::string_view lines = file_state.reader.Next();
      if (lines.empty()) {
        file_state.parser.End(file_state.reader.SawAnyByte());
        ended = true;
      } else {
        file_state.parser.Parse(lines, file_state.reader.EndedInsideALine());
      }
    }
    edge_time_divisor = changes.GetEdgeTimeDivisor();
    if (!ended && !TimesFallOnGrid(path, changes.GetFirstTime(), edge_time_divisor,
                                   BlockReadingFor(options).threads)) {
      return nullptr;
    }
  }
  reader->Start(options, ended, false, edge_time_divisor);
  return reader;
}

bool LiveVcdReader::ReadHeader(bool stream) {
  State& live = *state;
  // The capture's lines need their initial levels, which the changes at the first time give.
  // A fault in the header ends the constructor; one in the body of a stream, the first read may
  // already hold it, ends the capture there and is reported by Finish() as it would be later.
  // A file's is thrown at once, as a whole read of the file would.
  bool ended = false;
  try {
    for (bool first = true; !(live.parser.IsHeaderDone() && live.changes.IsInitialDone());
         first = false) {
      const std::string_view lines = live.reader.Next();
      if (lines.empty()) {
        ended = true;
        break;
      }
      // A zip archive's first bytes: a session needs its directory at the file's end.
      if (stream && first && lines.substr(0, 4) == std::string_view("PK\x03\x04", 4)) {
        throw CaptureSourceError(SIGROK_ON_STANDARD_INPUT);
      }
      live.parser.Parse(lines, live.reader.EndedInsideALine());
    }
    if (ended) live.parser.End(live.reader.SawAnyByte());
  } catch (const CaptureFileError& error) {
    if (!stream || !live.parser.IsHeaderDone()) throw;
    live.error = error.what();
    live.changes.CommitCurrentTime();
    ended = true;
  }
  return ended;
}

void LiveVcdReader::Start(const CaptureReadOptions& options, bool ended, bool stream,
                          U64 edge_time_divisor) {
  State& live = *state;
  const TimedRate rate =
      ChooseTimedRate({live.parser.GetTickFs(), edge_time_divisor, live.parser.GetStatedRate(),
                       options.sample_rate, stream});
  live.ratio = RatioForTicks(live.parser.GetTickFs(), rate.rate_hz);
  live.capture = std::make_shared<CaptureData>(rate.rate_hz);
  for (U32 i = 0; i < live.changes.GetLineCount(); ++i) {
    live.capture->AddLine(live.parser.GetLineNames()[i], live.changes.GetInitialLevel(i));
  }
  live.notes = live.parser.GetHeaderNotes();
  if (!rate.note.empty()) live.notes.push_back(rate.note);
  if (ended) {
    live.changes.Drain(*live.capture, live.ratio, true);
    live.capture->Finish(live.changes.GetEndSample(live.ratio));
    AddDrainNotes(live.changes.GetDrainCounts(), rate.rate_hz, live.notes);
    if (!stream) {
      for (const std::string& note : live.parser.UnknownValueNotes()) live.notes.push_back(note);
    }
    return;
  }
  live.changes.StopTrackingDivisor();
  if (!stream) live.blocks = BlockReadingFor(options);
  live.DrainAndPublish();
  // A file arrives faster than the analysis goes: larger batches publish less often.
  live.parser.SetBatchHandler(stream ? LIVE_PUBLISH_EDGES : FILE_PUBLISH_EDGES,
                              [&live] { live.DrainAndPublish(); });
  live.thread = std::jthread([&live](std::stop_token stop) { live.Run(std::move(stop)); });
  live.stop = live.thread.get_stop_source();
}

LiveVcdReader::~LiveVcdReader() {
  // Ended here, not by the thread's own destructor: the thread uses the members after it.
  if (state->thread.joinable()) {
    state->thread.request_stop();
    state->thread.join();
  }
}

std::shared_ptr<CaptureData> LiveVcdReader::GetCapture() const { return state->capture; }

ReaderReport LiveVcdReader::GetReport() const {
  const std::lock_guard<std::mutex> lock(state->mutex);
  return ReaderReport{state->notes, state->parser.GetLeftOutNames()};
}

void LiveVcdReader::Stop() { state->stop.request_stop(); }

void LiveVcdReader::Finish() {
  if (state->thread.joinable()) state->thread.join();
  const std::lock_guard<std::mutex> lock(state->mutex);
  // Not the input's fault: the message says it is a runtime failure, not a malformed file. A
  // file is named as the reading's progress names it, as when a whole read runs out of memory.
  if (state->out_of_memory) {
    const std::size_t slash = state->name.rfind('/');
    const std::string shown =
        slash == std::string::npos ? state->name : state->name.substr(slash + 1);
    throw std::runtime_error("out of memory while reading " + shown + " (after " +
                             std::to_string(state->capture->GetLineCount()) + " lines to sample " +
                             std::to_string(state->capture->GetEndSample()) + ")");
  }
  if (!state->error.empty()) throw CaptureFileError(state->error);
}

}  // namespace CaptureReaders
