// The capture decoded again with one setting changed (the data lines swapped, the other bit
// order, 8-bit words, the other clock phase), each reading judged by the chip's vocabulary: what
// a run that does not look like the chip's traffic names as the options that read it better.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/capture.h"
#include "plugin_loader.h"
#include "records/operations.h"
#include "settings/plugin_settings.h"
#include "settings/settings_request.h"

// A decoding is the chip's traffic when this share of at least this many operations whose words
// tell anything is known to the chip (the bundled sample reads 95 %, another NFC reader chip's
// traffic 81 %).
inline constexpr double CHIP_TRAFFIC_SHARE = 0.9;
inline constexpr U64 CHIP_TRAFFIC_MIN_OPERATIONS = 8;

bool LooksLikeChipTraffic(const TrafficPlausibility& traffic);

// Decodes `capture` with a fresh analyzer from `plugin` set as `request` asks, and judges the
// operations. Called on the main thread; runs the plug-in's worker until the capture is consumed.
TrafficPlausibility JudgeReading(const PluginLibrary& plugin,
                                 const std::shared_ptr<CaptureData>& capture,
                                 const SettingsRequest& request);

// One setting changed from the run's, with how the chip's vocabulary judges the reading.
struct OtherReading {
  std::vector<std::string> options;  // as `korvel decode` takes them: {"--bit-order", "msb"}
  TrafficPlausibility traffic;
};

// The readings with one setting changed from the run's `settings` that look like the chip's
// traffic, best first, each decoded over the capture's first part (WindowEnd). Called on the main
// thread once the run's analysis has ended.
std::vector<OtherReading> BetterReadings(const PluginLibrary& plugin,
                                         const std::shared_ptr<CaptureData>& capture,
                                         AnalyzerSettings& settings);
