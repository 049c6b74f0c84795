// Readers of the capture files that logic-analyzer tools write, straight into the SDK's edge
// lists: VCD, CSV (transitions or one row per sample) and sigrok session files.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/capture.h"
#include "sdk/types.h"

enum class CaptureFormat { AUTO, VCD, CSV, SIGROK };

// How far a read has come, in bytes, for a progress display on another thread: of the file for
// VCD and CSV, of the uncompressed logic data for a sigrok session.
struct ReadProgress {
  std::atomic<U64> done{0};
  std::atomic<U64> total{0};
};

struct CaptureReadOptions {
  CaptureFormat format = CaptureFormat::AUTO;  // AUTO: by extension, then by content
  std::optional<U32> sample_rate;              // overrides the rate the file implies
  ReadProgress* progress = nullptr;            // filled in while the file is read, if given
};

// A malformed or unreadable capture: `what()` is one line naming the file, the line or byte
// offset, and what is wrong.
class CaptureFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A capture that cannot be read the way it was given (a sigrok session on standard input): the
// command has to change, not the file.
class CaptureSourceError : public CaptureFileError {
 public:
  using CaptureFileError::CaptureFileError;
};

inline constexpr const char* SIGROK_ON_STANDARD_INPUT =
    "a sigrok session cannot be read from standard input; give its file name";

struct CaptureReadReport {
  std::string notes;  // what the reader decided that the user should know (one line each)
  // The file's lines past the CaptureData::MAX_LINES that a capture holds, in order: left out
  // of the capture (file line CaptureData::MAX_LINES + i for entry i).
  std::vector<std::string> left_out_lines;
};

// Reads a whole file into a finished capture. Throws CaptureFileError.
std::shared_ptr<CaptureData> ReadCaptureFile(const std::string& path,
                                             const CaptureReadOptions& options,
                                             CaptureReadReport* report = nullptr);

// A CSV capture on a stream (standard input), read to its end; `display_name` names it in
// messages. Throws CaptureFileError.
std::shared_ptr<CaptureData> ReadCsvStream(int fd, const std::string& display_name,
                                           const CaptureReadOptions& options,
                                           CaptureReadReport* report = nullptr);

// A VCD arriving on a stream (standard input): the capture is returned as soon as the header and
// the levels at the first time have been read, and keeps growing (published every few thousand
// edges and after every read) while `Finish()` waits for the reader thread. Its rate: the given
// one, else the one sigrok's header comment states, else one sample per timescale unit.
class LiveVcdReader {
 public:
  // Reads the header from `stream` (not owned, read through its descriptor); throws
  // CaptureFileError for a malformed header, CaptureSourceError for a sigrok session.
  // Destroying the reader ends a read still waiting.
  LiveVcdReader(std::FILE* stream, std::string display_name, const CaptureReadOptions& options);
  // A VCD file read the same way, so that the analysis runs while the file is read: for a file
  // whose rate is known from its header (stated there, or given). Null for another format or
  // when the rate has to come from every change time (ReadCaptureFile reads such a file whole).
  // Errors are the file reader's: CaptureFileError naming the file and line, from here for the
  // header and the first time, from Finish() for the rest.
  static std::unique_ptr<LiveVcdReader> OpenFile(const std::string& path,
                                                 const CaptureReadOptions& options);
  ~LiveVcdReader();
  std::shared_ptr<CaptureData> GetCapture() const;
  // What the reader decided: complete once Finish() has returned, the header's part before.
  CaptureReadReport GetReport() const;
  // Waits until the stream has ended and the capture is finished; throws CaptureFileError for
  // a malformed body (the capture is finished at the last good change in that case).
  void Finish();
  // Asks the reader to stop at its next read (the work that needed the capture was cancelled):
  // the capture is then finished where the reading stopped. Any thread, also during Finish().
  void Stop();

 private:
  struct State;
  explicit LiveVcdReader(std::unique_ptr<State> file_state);
  // Reads up to the levels at the first time; true when the input ended there.
  bool ReadHeader(bool stream);
  // Creates the capture and, unless the input has ended, the reader thread.
  void Start(const CaptureReadOptions& options, bool ended, bool stream);

  std::unique_ptr<State> state;
};
