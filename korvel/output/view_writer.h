// Writes the waveform view of a finished analysis: one self-contained HTML page with the lines,
// the plug-in's markers and bubbles, the list of TRF7970A operations and the radio trace.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/capture.h"
#include "sdk/analyzer.h"
#include "sdk/records.h"

// Hands the plug-in's radio trace to `visit` entry by entry, as its "radio-entry" records, until
// `visit` returns false; an empty source: the page has no trace. It is called on a thread of its
// own beside the analysis and the rest of the page, so it may only use the analyzer's results in
// ways that are safe there (the plug-in makes its records with a decoder of its own).
using RadioTraceSource = std::function<void(const std::function<bool(const Record& entry)>& visit)>;

// The parts of a page that read the analyzer's results in order (its bubbles, its operations
// and its radio trace), begun on threads of their own as soon as the analyzer has set up its
// results: while a host follows the analysis they keep pace with it, frame by frame as the
// frames are committed. Their threads are joined when the page is written, or when this goes.
class ViewPageParts {
 public:
  ViewPageParts(CaptureData& capture, Analyzer& analyzer, RadioTraceSource radio_trace);
  ~ViewPageParts();
  ViewPageParts(const ViewPageParts&) = delete;
  ViewPageParts& operator=(const ViewPageParts&) = delete;

  struct Parts;

 private:
  friend void WriteViewPage(const std::string& path, CaptureData& capture, Analyzer& analyzer,
                            const std::string& title, ViewPageParts& parts);
  std::unique_ptr<Parts> parts;
};

// Throws std::runtime_error naming the file when the page cannot be written. The analysis must
// have consumed the capture and been stopped.
void WriteViewPage(const std::string& path, CaptureData& capture, Analyzer& analyzer,
                   const std::string& title, ViewPageParts& parts);
