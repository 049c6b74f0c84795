// Which reader a capture goes to: by the format given, else by the file's extension, else by
// its first bytes; and whether it is read whole or while it is used.
#include "readers/capture_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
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

// What a file's first bytes say it holds, for a format that its name does not give or
// contradicts.
struct FileStart {
  bool read = false;  // a regular file whose first bytes were read (a pipe's are left alone)
  std::string bytes;
};

FileStart ReadFileStart(const std::string& path) {
  FileStart start;
  const int fd = ::open(path.c_str(), READ_FLAGS);
  if (fd < 0) return start;
  const FileDescriptor file(fd);
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return start;
  char bytes[512];
  const ssize_t count = ::read(fd, bytes, sizeof bytes);
  if (count < 0) return start;
  start.read = true;
  start.bytes.assign(bytes, static_cast<std::size_t>(count));
  return start;
}

// Files that people give by mistake, known by their first bytes: what they are.
std::optional<std::string_view> NotACapture(std::string_view bytes) {
  struct Signature {
    std::string_view start;
    std::string_view what;
  };
  static constexpr Signature SIGNATURES[] = {
      {"\x89PNG", "a PNG image"},   {"\xFF\xD8\xFF", "a JPEG image"},   {"GIF8", "a GIF image"},
      {"%PDF-", "a PDF document"},  {"<!DOCTYPE html", "an HTML page"}, {"<html", "an HTML page"},
      {"<?xml", "an XML document"},
  };
  std::size_t first = bytes.substr(0, 3) == UTF8_BYTE_ORDER_MARK ? 3 : 0;
  while (first < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[first]))) ++first;
  const std::string_view text = bytes.substr(first);
  for (const Signature& signature : SIGNATURES) {
    if (text.size() < signature.start.size()) continue;
    const bool same = std::equal(signature.start.begin(), signature.start.end(), text.begin(),
                                 [](char a, char b) {
                                   return std::tolower(static_cast<unsigned char>(a)) ==
                                          std::tolower(static_cast<unsigned char>(b));
                                 });
    if (same) return signature.what;
  }
  return std::nullopt;
}

// The format that the first bytes show plainly (AUTO when they show none): a zip archive is a
// sigrok session, a '$' command (or sigrok-cli's META line) begins a VCD, a first line of
// printable text with a comma is a CSV header.
CaptureFormat ContentFormat(std::string_view bytes) {
  if (bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4)) return CaptureFormat::SIGROK;
  std::size_t first = bytes.substr(0, 3) == UTF8_BYTE_ORDER_MARK ? 3 : 0;
  while (first < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[first]))) ++first;
  const std::string_view text = bytes.substr(first);
  if (text.substr(0, 1) == "$" || text.substr(0, 5) == "META ") return CaptureFormat::VCD;
  const std::string_view line = text.substr(0, text.find('\n'));
  const bool printable = std::all_of(line.begin(), line.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\r';
  });
  if (printable && line.find(',') != std::string_view::npos) return CaptureFormat::CSV;
  return CaptureFormat::AUTO;
}

struct FormatName {
  CaptureFormat format;
  std::string_view option;  // as --format takes it
  std::string_view what;
};
constexpr FormatName FORMAT_NAMES[] = {
    {CaptureFormat::VCD, "vcd", "a VCD file"},
    {CaptureFormat::CSV, "csv", "a CSV file"},
    {CaptureFormat::SIGROK, "sr", "a sigrok session (a zip archive)"},
};

const FormatName& NameOf(CaptureFormat format) {
  for (const FormatName& name : FORMAT_NAMES) {
    if (name.format == format) return name;
  }
  return FORMAT_NAMES[0];
}

// By extension first; a file named otherwise is known by its first bytes. A file that is no
// capture at all, or whose first bytes plainly hold another format than its name says, is
// refused with what it holds.
CaptureFormat DetectFormat(const std::string& path) {
  const std::string extension = LowerExtension(path);
  CaptureFormat by_name = CaptureFormat::AUTO;
  if (extension == "vcd") by_name = CaptureFormat::VCD;
  if (extension == "csv") by_name = CaptureFormat::CSV;
  if (extension == "sr") by_name = CaptureFormat::SIGROK;
  if (by_name != CaptureFormat::AUTO) {
    const FileStart start = ReadFileStart(path);
    if (!start.read) return by_name;
    if (const auto what = NotACapture(start.bytes)) {
      ThrowForFile(path, std::string(*what) +
                             ", not a capture (korvel reads VCD, CSV and sigrok "
                             "session files)");
    }
    const CaptureFormat by_content = ContentFormat(start.bytes);
    if (by_content != CaptureFormat::AUTO && by_content != by_name) {
      ThrowForFile(path, "holds " + std::string(NameOf(by_content).what) + ", not " +
                             std::string(NameOf(by_name).what) +
                             " as its name says: give --format " +
                             std::string(NameOf(by_content).option));
    }
    return by_name;
  }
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
  if (const auto what = NotACapture(std::string_view(reinterpret_cast<const char*>(start), size))) {
    ThrowForFile(path, std::string(*what) +
                           ", not a capture (korvel reads VCD, CSV and sigrok "
                           "session files)");
  }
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
