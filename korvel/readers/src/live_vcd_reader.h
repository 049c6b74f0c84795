// The VCD reader that runs beside the capture's user: it reads the header on the caller's
// thread, then the body on a thread of its own, publishing the capture as it grows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/capture.h"
#include "readers/capture_source.h"

namespace CaptureReaders {

// What a reader decided that the user should know, and the lines it left out.
struct ReaderReport {
  std::vector<std::string> notes;  // one line each
  // The input's lines past the CaptureData::MAX_LINES that a capture holds, in order.
  std::vector<std::string> left_out_lines;
};

// A VCD arriving on a stream: the capture is returned as soon as the header and the levels at
// the first time have been read, and keeps growing (published every few thousand edges and after
// every read) while Finish() waits for the reader's thread. Its rate: the given one, else the one
// sigrok's header comment states, else one sample per timescale unit.
//
// Constructed, Finish()ed and asked for its report by its owner's thread; Stop() from any thread.
class LiveVcdReader {
 public:
  // Reads the header from `fd` (not owned); throws CaptureFileError for a malformed header,
  // CaptureSourceError for a sigrok session. Destroying the reader ends a read still waiting.
  LiveVcdReader(int fd, std::string display_name, const CaptureReadOptions& options);
  // A VCD file read the same way, so that the analysis runs while the file is read: for a file
  // whose rate is known from its header (stated there, or given), or from its change times when
  // every time of the file lies on the grid of its first chunk's changes. Null for another
  // format or when a later time breaks that grid (such a file is read whole). Errors are the
  // whole read's: CaptureFileError naming the file and line, from here for the header and the
  // first time, from Finish() for the rest. `options.progress` is not counted.
  static std::unique_ptr<LiveVcdReader> OpenFile(const std::string& path,
                                                 const CaptureReadOptions& options);
  ~LiveVcdReader();
  LiveVcdReader(const LiveVcdReader&) = delete;
  LiveVcdReader& operator=(const LiveVcdReader&) = delete;

  std::shared_ptr<CaptureData> GetCapture() const;
  // What the reader decided: complete once Finish() has returned, the header's part before (the
  // notes only grow, at their end).
  ReaderReport GetReport() const;
  // Waits until the input has ended and the capture is finished; throws CaptureFileError for a
  // malformed body (the capture is finished at the last good change in that case).
  void Finish();
  // Asks the reader to stop at its next read: the capture is then finished where the reading
  // stopped. Any thread, also during Finish().
  void Stop();

 private:
  struct State;
  explicit LiveVcdReader(std::unique_ptr<State> file_state);
  // Reads up to the levels at the first time; true when the input ended there.
  bool ReadHeader(bool stream);
  // Creates the capture and, unless the input has ended, the reader's thread; the rate from
  // `edge_time_divisor` ticks when neither the header nor the options give one (0: one tick).
  void Start(const CaptureReadOptions& options, bool ended, bool stream, U64 edge_time_divisor);

  std::unique_ptr<State> state;
};

}  // namespace CaptureReaders
