// The plug-in's analyzer: owns the settings and the results object and captures SPI words from
// the clock, enable and data lines on the host's worker thread.
#pragma once

#include <memory>
#include <vector>

#include "sdk/analyzer.h"
#include "sdk/channel_data.h"
#include "sdk/results.h"
#include "sdk/types.h"
#include "settings/korvel_analyzer_settings.h"
#include "simulation/korvel_simulation_data_generator.h"

class DataBuilder;
class KorvelAnalyzerResults;

inline constexpr const char* ANALYZER_NAME = "Korvel Analyzer (1)";
inline constexpr U32 MINIMUM_SAMPLE_RATE_HZ = 10000;

class KorvelAnalyzer : public Analyzer2 {
 public:
  KorvelAnalyzer();
  ~KorvelAnalyzer() override;

  void WorkerThread() override;
  U32 GenerateSimulationData(U64 newest_sample_requested, U32 sample_rate,
                             SimulationChannelDescriptor** simulation_channels) override;
  U32 GetMinimumSampleRateHz() override;
  const char* GetAnalyzerName() const override;
  bool NeedsRerun() override;
  void SetupResults() override;

 private:
  void AcquireChannels();
  void ResyncToTransactionStart();
  bool CheckClockIdleLevel();
  void CaptureWord();
  // True when the enable line leaves its active level before the clock's next edge.
  bool EnableReleasedBeforeNextClockEdge();
  // Reads the assigned data lines at the clock's current edge and records the edge.
  void SampleDataLines(DataBuilder& mosi_builder, DataBuilder& miso_builder);

  bool next_word_starts_transaction = false;
  std::unique_ptr<KorvelAnalyzerSettings> settings;
  std::unique_ptr<KorvelAnalyzerResults> results;
  bool simulation_initialized = false;
  KorvelSimulationDataGenerator simulation;
  AnalyzerChannelData* mosi_cursor = nullptr;
  AnalyzerChannelData* miso_cursor = nullptr;
  AnalyzerChannelData* clock_cursor = nullptr;
  AnalyzerChannelData* enable_cursor = nullptr;
  U64 cursor_sample = 0;
  // Without an enable line, sampling on the trailing edge: the capture began inside the first
  // bit's clock pulse, so the first word has no leading edge of its own to wait for.
  bool first_leading_edge_before_capture = false;
  AnalyzerResults::MarkerType sampling_edge_marker = AnalyzerResults::MARKER_UP_ARROW;
  std::vector<U64> sampling_edges;
};
