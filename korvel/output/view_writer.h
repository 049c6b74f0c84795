// Writes the waveform view of a finished analysis: one self-contained HTML page with the lines,
// the plug-in's markers and bubbles, the list of TRF7970A operations and the radio trace.
#pragma once

#include <string>

#include "host/capture.h"
#include "sdk/analyzer.h"

// Throws std::runtime_error naming the file when the page cannot be written. The analysis must
// have consumed the capture and been stopped. `radio_trace` is the plug-in's radio trace as JSON
// Lines (empty: the page has no trace).
void WriteViewPage(const std::string& path, CaptureData& capture, Analyzer& analyzer,
                   const std::string& title, const std::string& radio_trace = {});
