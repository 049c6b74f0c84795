// The smallest analyzer that a plug-in author builds against the installed SDK: it must compile
// with the installed headers and link with the installed library.
#include "sdk/analyzer.h"

namespace {

class ConsumerAnalyzer : public Analyzer2 {
 public:
  void WorkerThread() override {}
  U32 GenerateSimulationData(U64, U32, SimulationChannelDescriptor**) override { return 0; }
  U32 GetMinimumSampleRateHz() override { return 1; }
  const char* GetAnalyzerName() const override { return "Consumer"; }
  bool NeedsRerun() override { return false; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) Analyzer* CreateAnalyzer() {
  return new ConsumerAnalyzer();
}
