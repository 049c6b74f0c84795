// The hidden state behind the SDK's public classes, for the SDK's and the host's own sources.
#pragma once

#include "sdk/analyzer.h"
#include "sdk/results.h"
#include "sdk_internal/host_state.h"
#include "sdk_internal/results_store.h"

struct SdkAccess {
  static AnalyzerHostState& HostState(Analyzer& analyzer) { return *analyzer.host_state; }
  static ResultsStore& Store(AnalyzerResults& results) { return *results.store; }
};
