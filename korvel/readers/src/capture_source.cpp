// Which reader a capture goes to: by the format given, else by the file's extension, else by
// its first bytes; and whether it is read whole or while it is used.
#include "readers/capture_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "file_descriptor.h"
#include "file_readers.h"
#include "line_reader.h"
#include "live_vcd_reader.h"
#include "read_errors.h"

using namespace CaptureReaders;

namespace {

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

// A file read to its end by the reader of its format.
std::shared_ptr<CaptureData> ReadWholeFile(const std::string& path, CaptureFormat format,
                                           const CaptureReadOptions& options,
                                           std::vector<std::string>& notes,
                                           std::vector<std::string>& left_out) {
  switch (format) {
    case CaptureFormat::VCD:
      return ReadVcd(path, options, notes, left_out);
    case CaptureFormat::CSV:
      return ReadCsv(path, options, notes, left_out);
    case CaptureFormat::SIGROK:
      return ReadSigrokSession(path, options, notes);
    case CaptureFormat::AUTO:
      break;
  }
  return nullptr;
}

}  // namespace

CaptureInput CaptureInput::StandardInput() { return Stream(STDIN_FILENO, "standard input"); }

CaptureSource::CaptureSource(std::string name) : name(std::move(name)) {}

CaptureSource::~CaptureSource() = default;

std::unique_ptr<CaptureSource> CaptureSource::Open(const CaptureInput& input,
                                                   const CaptureReadOptions& options) {
  std::unique_ptr<CaptureSource> source(new CaptureSource(input.name));
  if (input.IsStream()) {
    // A recording has no known end: its progress is not counted.
    CaptureReadOptions stream_options = options;
    stream_options.progress = nullptr;
    if (options.format == CaptureFormat::SIGROK) throw CaptureSourceError(SIGROK_ON_STANDARD_INPUT);
    if (options.format == CaptureFormat::CSV) {
      // A CSV file's rate may come from its last rows: it is read whole before it is used.
      source->capture =
          ReadCsvFrom(input.fd, input.name, stream_options, source->notes, source->left_out_lines);
      return source;
    }
    source->live = std::make_unique<LiveVcdReader>(input.fd, input.name, stream_options);
    source->arrival = CaptureArrival::STREAM_GROWING;
  } else {
    const CaptureFormat format =
        options.format == CaptureFormat::AUTO ? DetectFormat(input.name) : options.format;
    if (format == CaptureFormat::VCD && options.reading == CaptureReading::WHILE_USED) {
      source->live = LiveVcdReader::OpenFile(input.name, options);
    }
    if (source->live == nullptr) {
      source->capture =
          ReadWholeFile(input.name, format, options, source->notes, source->left_out_lines);
      return source;
    }
    source->arrival = CaptureArrival::FILE_GROWING;
  }
  source->capture = source->live->GetCapture();
  source->left_out_lines = source->live->GetReport().left_out_lines;
  if (options.reading == CaptureReading::WHOLE) {
    source->Finish();
    source->notes = source->live->GetReport().notes;
    source->live.reset();
    source->arrival = CaptureArrival::READ;
  }
  return source;
}

std::vector<std::string> CaptureSource::TakeNotes() {
  if (live != nullptr) notes = live->GetReport().notes;
  std::vector<std::string> taken(notes.begin() + static_cast<std::ptrdiff_t>(notes_taken),
                                 notes.end());
  notes_taken = notes.size();
  return taken;
}

void CaptureSource::Finish() {
  if (live != nullptr) live->Finish();
}

void CaptureSource::Stop() {
  if (live != nullptr) live->Stop();
}
