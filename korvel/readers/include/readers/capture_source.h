// Where a capture comes from: CaptureSource opens a file or a stream (standard input), chooses
// the reader for its format (VCD, CSV with transitions or one row per sample, sigrok session)
// and gives the capture, finished or still growing on the reader's thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/capture.h"
#include "sdk/types.h"

namespace CaptureReaders {
class LiveVcdReader;
}

enum class CaptureFormat { AUTO, VCD, CSV, SIGROK };

// How far a whole read has come, in bytes, for a progress display on another thread: of the
// file for VCD and CSV, of the uncompressed logic data for a sigrok session.
struct ReadProgress {
  std::atomic<U64> done{0};
  std::atomic<U64> total{0};
};

// Whether the capture may still be growing when CaptureSource::Open returns.
enum class CaptureReading {
  WHOLE,       // read to its end before Open returns
  WHILE_USED,  // a VCD file whose rate is known from its header (stated there, or given), and a
               // VCD stream, are read on the reader's thread while the capture is used
};

struct CaptureReadOptions {
  CaptureFormat format = CaptureFormat::AUTO;  // AUTO: by extension, then by content
  std::optional<U32> sample_rate;              // overrides the rate the file implies
  CaptureReading reading = CaptureReading::WHOLE;
  // Counted only while Open reads a file whole, so it may live on the caller's stack for the
  // call: a stream has no known end, and a capture read while used shows its progress through
  // its published samples.
  ReadProgress* progress = nullptr;
  // A VCD file whose rate is known from its header (or given) has the body after its first
  // time cut into blocks of about `vcd_block_bytes` that `vcd_threads` threads tokenize while
  // the reading thread joins them in order (0: the defaults). One thread: no blocks, the body
  // is read in order as a stream is.
  unsigned vcd_threads = 0;
  std::size_t vcd_block_bytes = 0;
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

// A file by its path, or a stream read as it arrives (its descriptor is not owned).
struct CaptureInput {
  static CaptureInput File(std::string path) { return {std::move(path), -1}; }
  // Standard input, named "standard input" in messages.
  static CaptureInput StandardInput();
  static CaptureInput Stream(int fd, std::string name) { return {std::move(name), fd}; }

  bool IsStream() const { return fd >= 0; }

  std::string name;  // the path, or the stream's name in messages
  int fd = -1;
};

// How the capture of an open source arrives.
enum class CaptureArrival {
  READ,            // read whole before Open returned: finished, its notes all known
  FILE_GROWING,    // a VCD file read on the reader's thread: its notes are known after Finish()
  STREAM_GROWING,  // a VCD stream read on the reader's thread as it arrives: the header's notes
                   // are known at once, all of them after Finish()
};

// One capture being read. Open, Finish and TakeNotes are called by the capture's user on one
// thread; Stop from any thread. A growing capture is published every few thousand edges and
// after every read of the input, and finished by the reader's thread whatever ends the read (the
// input's end, a fault, Stop, running out of memory), so that an analysis waiting on it ends.
class CaptureSource {
 public:
  // Opens the input and chooses its reader by `options.format` (a stream: VCD unless CSV is
  // given). Throws CaptureFileError for a capture that cannot be read (a fault in the header, or
  // anywhere in a capture read whole), CaptureSourceError for a sigrok session on a stream.
  static std::unique_ptr<CaptureSource> Open(const CaptureInput& input,
                                             const CaptureReadOptions& options);
  // Destroying a source whose reader still runs stops the reader and waits for it (a read of a
  // quiet pipe included).
  ~CaptureSource();
  CaptureSource(const CaptureSource&) = delete;
  CaptureSource& operator=(const CaptureSource&) = delete;

  // The input's name in messages: the path, or the stream's name ("standard input").
  const std::string& GetName() const { return name; }
  std::shared_ptr<CaptureData> GetCapture() const { return capture; }
  CaptureArrival GetArrival() const { return arrival; }
  // The input's lines past the CaptureData::MAX_LINES that a capture holds, in order (input line
  // CaptureData::MAX_LINES + i for entry i): left out of the capture. Known once Open returns.
  const std::vector<std::string>& GetLeftOutLines() const { return left_out_lines; }
  // What the reader decided that the user should know, one line each, that an earlier call has
  // not returned; see CaptureArrival for when they are complete.
  std::vector<std::string> TakeNotes();
  // Waits until the reader's thread has finished the capture (at once for a capture read
  // whole); throws CaptureFileError for a malformed body (the capture then ends at the last good
  // change), std::runtime_error for running out of memory while reading.
  void Finish();
  // Asks the reader to stop at its next read (the work that needed the capture was cancelled):
  // the capture is then finished where the reading stopped. Any thread, also during Finish().
  void Stop();

 private:
  explicit CaptureSource(std::string name);

  std::string name;
  std::shared_ptr<CaptureData> capture;
  CaptureArrival arrival = CaptureArrival::READ;
  std::vector<std::string> left_out_lines;
  std::vector<std::string> notes;  // a capture read whole: all of them
  std::size_t notes_taken = 0;
  std::unique_ptr<CaptureReaders::LiveVcdReader> live;  // a growing capture's reader
};
