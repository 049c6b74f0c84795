// Writes the waveform view of a finished analysis: one self-contained HTML page with the lines,
// the plug-in's markers and bubbles, the list of TRF7970A operations and the radio trace.
#pragma once

#include <functional>
#include <string>

#include "host/capture.h"
#include "sdk/analyzer.h"

// Gives the plug-in's radio trace as JSON Lines (empty: the page has no trace). It is called on
// a thread of its own while the rest of the page is made, so it may only use the analyzer's
// results in ways that are safe beside the bubbles being made (an export of the plug-in's).
using RadioTraceSource = std::function<std::string()>;

// Throws std::runtime_error naming the file when the page cannot be written. The analysis must
// have consumed the capture and been stopped. Without `radio_trace` the page has no trace.
void WriteViewPage(const std::string& path, CaptureData& capture, Analyzer& analyzer,
                   const std::string& title, const RadioTraceSource& radio_trace = {});
