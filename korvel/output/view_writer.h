// Writes the waveform view of a finished analysis: one self-contained HTML page with the lines,
// the plug-in's markers and bubbles, and the list of TRF7970A operations.
#pragma once

#include <string>

#include "host/capture.h"
#include "sdk/analyzer.h"

// Throws std::runtime_error naming the file when the page cannot be written. The analysis must
// have consumed the capture and been stopped.
void WriteViewPage(const std::string& path, CaptureData& capture, Analyzer& analyzer,
                   const std::string& title);
