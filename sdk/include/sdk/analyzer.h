// The base classes of a plug-in's analyzer: what the host calls, and the services that the
// host offers to the analyzer (its lines, its results, its worker thread).
#pragma once

#include <memory>

#include "sdk/channel_data.h"
#include "sdk/types.h"

class AnalyzerResults;
class AnalyzerSettings;
class SimulationChannelDescriptor;
struct AnalyzerHostState;

class KORVEL_SDK_API Analyzer {
 public:
  Analyzer();
  virtual ~Analyzer();
  Analyzer(const Analyzer&) = delete;
  Analyzer& operator=(const Analyzer&) = delete;

  // Called by the host on a thread of its own; runs until the host ends the analysis.
  virtual void WorkerThread() = 0;
  // Simulation mode: fills the simulated lines up to at least the requested sample.
  virtual U32 GenerateSimulationData(U64 newest_sample_requested, U32 sample_rate,
                                     SimulationChannelDescriptor** simulation_channels) = 0;
  virtual U32 GetMinimumSampleRateHz() = 0;
  virtual const char* GetAnalyzerName() const = 0;
  virtual bool NeedsRerun() = 0;

  // Services for the analyzer.
  void SetAnalyzerSettings(AnalyzerSettings* settings);
  void SetAnalyzerResults(AnalyzerResults* results);
  // A cursor standing at the capture's first sample; owned by the host.
  AnalyzerChannelData* GetAnalyzerChannelData(Channel& channel);
  void ReportProgress(U64 sample_number);
  // Does not return once the host has ended the analysis.
  void CheckIfThreadShouldExit();
  // Ends the analysis and returns once the worker has stopped.
  void KillThread();
  U32 GetSampleRate();
  U64 GetTriggerSample();
  U32 GetSimulationSampleRate();

 private:
  // The host's side, reached only by the SDK's and the host's own sources.
  friend struct SdkAccess;
  std::unique_ptr<AnalyzerHostState> host_state;
};

class KORVEL_SDK_API Analyzer2 : public Analyzer {
 public:
  Analyzer2();
  ~Analyzer2() override;
  // Called by the host before it starts the worker.
  virtual void SetupResults();
};
