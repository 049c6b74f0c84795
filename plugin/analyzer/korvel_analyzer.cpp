// The analyzer object: construction and destruction of what it owns, the results set-up, the
// host's simple queries and the hand-off to the simulation generator.
#include "analyzer/korvel_analyzer.h"

#include "results/korvel_analyzer_results.h"

KorvelAnalyzer::KorvelAnalyzer() : settings(std::make_unique<KorvelAnalyzerSettings>()) {
  SetAnalyzerSettings(settings.get());
}

// The members are declared so that, once the worker has stopped, they go in this order:
// sampling_edges, the simulation members, the results object, the settings.
KorvelAnalyzer::~KorvelAnalyzer() { KillThread(); }

U32 KorvelAnalyzer::GenerateSimulationData(U64 newest_sample_requested, U32 sample_rate,
                                           SimulationChannelDescriptor** simulation_channels) {
  if (!simulation_initialized) {
    simulation.Configure(GetSimulationSampleRate(), settings.get());
    simulation_initialized = true;
  }
  return simulation.GenerateUntil(newest_sample_requested, sample_rate, simulation_channels);
}

U32 KorvelAnalyzer::GetMinimumSampleRateHz() { return MINIMUM_SAMPLE_RATE_HZ; }

const char* KorvelAnalyzer::GetAnalyzerName() const { return ANALYZER_NAME; }

bool KorvelAnalyzer::NeedsRerun() { return false; }

void KorvelAnalyzer::SetupResults() {
  auto new_results = std::make_unique<KorvelAnalyzerResults>(this, settings.get());
  // The host is handed the new object before the old one goes, so that it never holds a
  // pointer to a deleted results object.
  results.swap(new_results);
  SetAnalyzerResults(results.get());
  new_results.reset();
  // Bubbles carry the data words; the clock and enable lines never get any.
  if (settings->mosi_line != NO_CHANNEL) {
    results->AddChannelBubblesWillAppearOn(settings->mosi_line);
  }
  if (settings->miso_line != NO_CHANNEL) {
    results->AddChannelBubblesWillAppearOn(settings->miso_line);
  }
}
