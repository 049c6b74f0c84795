// Decodes a capture again with one setting changed and judges each reading by how many of its
// operations the chip knows: what names the options when a run's traffic is not the chip's.
#include "detect/other_readings.h"

#include <algorithm>

#include "detect/line_survey.h"
#include "detect/plugin_analysis.h"
#include "detect/settings_detector.h"
#include "host/control.h"
#include "program_error.h"

bool LooksLikeChipTraffic(const TrafficPlausibility& traffic) {
  // Both conditions must hold: seven operations fail even when all of them are known, because so
  // few prove little.
  return traffic.operations >= CHIP_TRAFFIC_MIN_OPERATIONS &&
         traffic.KnownShare() >= CHIP_TRAFFIC_SHARE;
}

// Settings are applied before the worker starts, and results are read only after EndPluginAnalysis
// has stopped it, so the order of these steps matters.
TrafficPlausibility JudgeReading(const PluginLibrary& plugin,
                                 const std::shared_ptr<CaptureData>& capture,
                                 const SettingsRequest& request) {
  PluginLibrary::AnalyzerPointer analyzer = plugin.CreateAnalyzer();
  AnalyzerSettings* settings = HostControl::GetSettings(*analyzer);
  auto* analyzer2 = dynamic_cast<Analyzer2*>(analyzer.get());
  if (settings == nullptr || analyzer2 == nullptr) {
    throw ProgramError(EXIT_RUNTIME_FAILURE, "the plug-in's analyzer cannot be set up");
  }
  // The empty callback drops the messages about applying the settings, as this reading is only a
  // trial.
  ApplySettings(*settings, request, capture.get(), ChannelFallback::KEEP,
                [](const std::string&) {});
  StartPluginAnalysis(*analyzer2, capture);
  const bool consumed = EndPluginAnalysis(*analyzer);
  // What the plug-in reports for a reading tried aside is no news for the user.
  HostControl::TakeAssertReports();
  AnalyzerResults* results = HostControl::GetResults(*analyzer);
  // An analysis that ended with an error yields an empty judgement instead of one made from
  // partial results.
  if (!consumed || results == nullptr) return {};
  return JudgeTraffic(*results);
}

std::vector<OtherReading> BetterReadings(const PluginLibrary& plugin,
                                         const std::shared_ptr<CaptureData>& capture,
                                         AnalyzerSettings& settings) {
  const SpiMode mode = ReadSpiMode(settings);
  const char* saved = settings.SaveSettings();
  SettingsRequest run;
  // A null pointer must not reach std::string, so it becomes an empty string here.
  run.settings_string = saved != nullptr ? saved : "";

  // Each candidate copies `run` and fills in only the options it changes, which is how the loop
  // below can tell what to report.
  std::vector<SettingsRequest> changed;
  if (mode.mosi != NO_CHANNEL && mode.miso != NO_CHANNEL) {
    SettingsRequest swapped = run;
    swapped.mosi = LineArgument(*capture, mode.miso.channel_index);
    swapped.miso = LineArgument(*capture, mode.mosi.channel_index);
    changed.push_back(swapped);
  }
  SettingsRequest order = run;
  order.bit_order = ChosenNumber(settings, "bit-order") == 0 ? "lsb" : "msb";
  changed.push_back(order);
  // With 8-bit words already set, this candidate would only repeat the run's own reading.
  if (mode.bits != 8) {
    SettingsRequest bytes = run;
    bytes.bits = "8";
    changed.push_back(bytes);
  }
  SettingsRequest phase = run;
  phase.cpha = mode.cpha == 0 ? "1" : "0";
  changed.push_back(phase);

  // The first part of a long capture, as detection reads it: enough operations to judge by.
  const std::shared_ptr<CaptureData> part = FirstPart(capture, WindowEnd(*capture));
  std::vector<OtherReading> better;
  for (const SettingsRequest& request : changed) {
    // Every candidate costs a full decode of `part`, at most four in all, one after another.
    const TrafficPlausibility traffic = JudgeReading(plugin, part, request);
    if (!LooksLikeChipTraffic(traffic)) continue;
    OtherReading reading{{}, traffic};
    // Unset options are skipped, so the swap lists two option-value pairs and the other candidates
    // one.
    const auto add = [&reading](const char* option, const std::optional<std::string>& value) {
      if (value) reading.options.insert(reading.options.end(), {option, *value});
    };
    add("--mosi", request.mosi);
    add("--miso", request.miso);
    add("--bit-order", request.bit_order);
    add("--bits", request.bits);
    add("--cpha", request.cpha);
    better.push_back(std::move(reading));
  }
  // The stable sort leaves equal shares in the order tried: swap, bit order, word length, phase.
  std::stable_sort(better.begin(), better.end(), [](const OtherReading& a, const OtherReading& b) {
    return a.traffic.KnownShare() > b.traffic.KnownShare();
  });
  return better;
}
