// Simulated SPI traffic for the host's simulation mode: bursts of a counting pattern shaped by
// the analyzer's settings.
#pragma once

#include "sdk/simulation.h"
#include "sdk/types.h"

class KorvelAnalyzerSettings;

class KorvelSimulationDataGenerator {
 public:
  KorvelSimulationDataGenerator();
  ~KorvelSimulationDataGenerator();

  void Configure(U32 simulation_sample_rate, KorvelAnalyzerSettings* settings);
  U32 GenerateUntil(U64 newest_sample_requested, U32 sample_rate,
                    SimulationChannelDescriptor** simulation_channels);

 private:
  void EmitTransaction();
  void EmitWordLeadingEdge(U64 mosi_value, U64 miso_value);
  void EmitWordTrailingEdge(U64 mosi_value, U64 miso_value);
  // Returns both data lines low and leaves the 2 H tail after a word.
  void FinishWord();
  void AdvanceAllByHalfPeriods(double multiple);

  KorvelAnalyzerSettings* settings = nullptr;
  U32 simulation_sample_rate = 0;
  U64 word_counter = 0;
  ClockGenerator clock_generator;
  SimulationChannelDescriptorGroup signal_group;
  SimulationChannelDescriptor* miso_signal = nullptr;
  SimulationChannelDescriptor* mosi_signal = nullptr;
  SimulationChannelDescriptor* clock_signal = nullptr;
  SimulationChannelDescriptor* enable_signal = nullptr;
};
