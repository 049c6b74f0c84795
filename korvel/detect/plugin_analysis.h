// One run of the plug-in's analysis over a capture, driven as a host drives it: the capture
// attached, the results set up, the worker started, and the worker stopped once it has consumed
// the capture. Detection runs it once per candidate; the session once for the command.
#pragma once

#include <memory>

#include "host/capture.h"
#include "sdk/analyzer.h"

// Attaches `capture` to `analyzer`, has it set up its results and starts its worker thread.
// Called on the thread that owns the analyzer; the worker then reads the capture as it grows.
void StartPluginAnalysis(Analyzer2& analyzer, std::shared_ptr<CaptureData> capture);

// Waits until the worker has consumed the whole (finished) capture, then stops it. Returns false
// when the analysis ended with an error first. Called on the thread that started the analysis,
// or on one it waits for.
bool EndPluginAnalysis(Analyzer& analyzer);
