// Which reader a capture file goes to, and the live VCD reader that fills a capture from a
// stream while an analysis runs over it.
#include "readers/capture_readers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "reader_common.h"
#include "vcd_reader.h"

using namespace CaptureReaders;

namespace {

// How many edges the live reader gathers before it publishes them, so that the analysis
// follows the input closely without publishing per change.
constexpr U64 LIVE_PUBLISH_EDGES = 4096;
constexpr U64 FILE_PUBLISH_EDGES = 16384;

std::string LowerExtension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// By extension first; a file named otherwise is known by its first bytes.
CaptureFormat DetectFormat(const std::string& path) {
  const std::string extension = LowerExtension(path);
  if (extension == "vcd") return CaptureFormat::VCD;
  if (extension == "csv") return CaptureFormat::CSV;
  if (extension == "sr") return CaptureFormat::SIGROK;
  unsigned char start[512];
  ssize_t count = 0;
  int read_error = 0;
  {
    const FileDescriptor file(OpenForReading(path));
    count = ::read(file.Get(), start, sizeof start);
    read_error = errno;
  }
  if (count < 0) ThrowForFile(path, std::string("read error: ") + std::strerror(read_error));
  if (count == 0) ThrowAtLine(path, 1, "the file is empty");
  const auto size = static_cast<std::size_t>(count);
  if (size >= 4 && start[0] == 'P' && start[1] == 'K' && start[2] == 3 && start[3] == 4) {
    return CaptureFormat::SIGROK;
  }
  std::size_t first = 0;
  if (std::string_view(reinterpret_cast<const char*>(start), size).substr(0, 3) ==
      UTF8_BYTE_ORDER_MARK) {
    first = UTF8_BYTE_ORDER_MARK.size();
  }
  while (first < size && std::isspace(start[first])) ++first;
  if (first < size && start[first] == '$') return CaptureFormat::VCD;
  for (std::size_t i = first; i < size; ++i) {
    if (start[i] < 0x20 && !std::isspace(start[i])) {
      ThrowForFile(path, "not a capture file that korvel reads (VCD, CSV or sigrok session)");
    }
  }
  return CaptureFormat::CSV;
}

}  // namespace

std::shared_ptr<CaptureData> ReadCaptureFile(const std::string& path,
                                             const CaptureReadOptions& options,
                                             CaptureReadReport* report) {
  const CaptureFormat format =
      options.format == CaptureFormat::AUTO ? DetectFormat(path) : options.format;
  std::vector<std::string> notes;
  std::vector<std::string> left_out;
  std::shared_ptr<CaptureData> capture;
  switch (format) {
    case CaptureFormat::VCD:
      capture = ReadVcd(path, options, notes, left_out);
      break;
    case CaptureFormat::CSV:
      capture = ReadCsv(path, options, notes, left_out);
      break;
    case CaptureFormat::SIGROK:
      capture = ReadSigrokSession(path, options, notes);
      break;
    case CaptureFormat::AUTO:
      break;
  }
  if (report != nullptr) {
    report->notes = JoinNotes(notes);
    report->left_out_lines = std::move(left_out);
  }
  return capture;
}

std::shared_ptr<CaptureData> ReadCsvStream(int fd, const std::string& display_name,
                                           const CaptureReadOptions& options,
                                           CaptureReadReport* report) {
  std::vector<std::string> notes;
  std::vector<std::string> left_out;
  std::shared_ptr<CaptureData> capture = ReadCsvFrom(fd, display_name, options, notes, left_out);
  if (report != nullptr) {
    report->notes = JoinNotes(notes);
    report->left_out_lines = std::move(left_out);
  }
  return capture;
}

struct LiveVcdReader::State {
  State(int fd, std::string name)
      : name(std::move(name)), parser(this->name, changes), reader(fd, this->name) {}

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
      for (std::string_view lines = reader.Next(); !lines.empty(); lines = reader.Next()) {
        parser.Parse(lines);
        DrainAndPublish();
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
  ChangeCollector changes;
  VcdParser parser;
  LineChunkReader reader;
  std::shared_ptr<CaptureData> capture;
  TickRatio ratio;
  std::jthread thread;
  std::stop_source stop;     // the thread's, kept apart so that Stop() does not touch `thread`
  mutable std::mutex mutex;  // guards `notes`, `error` and `out_of_memory` once the thread runs
  std::vector<std::string> notes;
  std::string error;
  bool out_of_memory = false;
};

LiveVcdReader::LiveVcdReader(std::FILE* stream, std::string display_name,
                             const CaptureReadOptions& options)
    : state(std::make_unique<State>(fileno(stream), std::move(display_name))) {
  const bool ended = ReadHeader(true);
  Start(options, ended, true);
}

LiveVcdReader::LiveVcdReader(std::unique_ptr<State> file_state) : state(std::move(file_state)) {}

std::unique_ptr<LiveVcdReader> LiveVcdReader::OpenFile(const std::string& path,
                                                       const CaptureReadOptions& options) {
  const CaptureFormat format =
      options.format == CaptureFormat::AUTO ? DetectFormat(path) : options.format;
  if (format != CaptureFormat::VCD) return nullptr;
  auto file = std::make_unique<FileDescriptor>(OpenForReading(path));
  const int fd = file->Get();
  auto state = std::make_unique<State>(fd, path);
  state->file = std::move(file);
  std::unique_ptr<LiveVcdReader> reader(new LiveVcdReader(std::move(state)));
  const bool ended = reader->ReadHeader(false);
  // Without a rate from the header, the rate comes from every change time: read it whole.
  if (!reader->state->parser.GetStatedRate() && !options.sample_rate) return nullptr;
  reader->Start(options, ended, false);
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
      live.parser.Parse(lines);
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

void LiveVcdReader::Start(const CaptureReadOptions& options, bool ended, bool stream) {
  State& live = *state;
  const TimedRate rate = ChooseTimedRate(
      {live.parser.GetTickFs(), 0, live.parser.GetStatedRate(), options.sample_rate, stream});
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

CaptureReadReport LiveVcdReader::GetReport() const {
  const std::lock_guard<std::mutex> lock(state->mutex);
  return CaptureReadReport{JoinNotes(state->notes), state->parser.GetLeftOutNames()};
}

void LiveVcdReader::Stop() { state->stop.request_stop(); }

void LiveVcdReader::Finish() {
  if (state->thread.joinable()) state->thread.join();
  const std::lock_guard<std::mutex> lock(state->mutex);
  // Not the input's fault: a runtime failure, told as such.
  if (state->out_of_memory) {
    throw std::runtime_error("out of memory while reading " + state->name + " (after " +
                             std::to_string(state->capture->GetLineCount()) + " lines to sample " +
                             std::to_string(state->capture->GetEndSample()) + ")");
  }
  if (!state->error.empty()) throw CaptureFileError(state->error);
}
