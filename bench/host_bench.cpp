// The host SDK's hot paths: a cursor walking edges, a data cursor following a clock, long jumps,
// and the worker's frame appends and commits.
#include <benchmark/benchmark.h>

#include <memory>

#include "host/capture.h"
#include "host/control.h"
#include "sdk/analyzer.h"
#include "sdk/results.h"

namespace {

// The worker returns at once, so starting the analysis only prepares the cursors and the
// benchmarks move them from their own thread.
class BenchAnalyzer : public Analyzer2 {
 public:
  // Ends the worker while this class's part of the object still exists, because the thread calls
  // the virtual WorkerThread.
  ~BenchAnalyzer() override { KillThread(); }
  void WorkerThread() override {}
  U32 GenerateSimulationData(U64, U32, SimulationChannelDescriptor**) override { return 0; }
  U32 GetMinimumSampleRateHz() override { return 1; }
  const char* GetAnalyzerName() const override { return "bench"; }
  bool NeedsRerun() override { return false; }
};

// The text methods do nothing, as the frame benchmark uses only the inherited AddFrame,
// CommitResults and GetNumFrames.
class BenchResults : public AnalyzerResults {
 public:
  void GenerateBubbleText(U64, Channel&, DisplayBase) override {}
  void GenerateExportFile(const char*, DisplayBase, U32) override {}
  void GenerateFrameTabularText(U64, DisplayBase) override {}
  void GeneratePacketTabularText(U64, DisplayBase) override {}
  void GenerateTransactionTabularText(U64, DisplayBase) override {}
};

// A clock edge every 2 samples and a data edge at every 7th clock edge.
std::shared_ptr<CaptureData> ClockAndData(U64 clock_edges) {
  auto capture = std::make_shared<CaptureData>(100'000'000);
  capture->AddLine("clock", BIT_LOW);
  capture->AddLine("data", BIT_LOW);
  capture->ReserveEdges(0, clock_edges);
  for (U64 i = 1; i <= clock_edges; ++i) {
    capture->AddEdge(0, 2 * i);
    // Data edges fall on odd samples and clock edges on even ones, so the two never coincide. At i
    // = 7 the clock changes at 14 and the data at 15, which a reader following the clock first
    // sees at 16.
    if (i % 7 == 0) capture->AddEdge(1, 2 * i + 1);
  }
  // The last data edge can lie at 2 * clock_edges + 1, so the capture has to end after that.
  capture->Finish(2 * clock_edges + 10);
  return capture;
}

void BM_AdvanceToNextEdge(benchmark::State& state) {
  const U64 edges = static_cast<U64>(state.range(0));
  BenchAnalyzer analyzer;
  HostControl::AttachCapture(analyzer, ClockAndData(edges));
  for (auto _ : state) {
    state.PauseTiming();
    HostControl::StartAnalysis(analyzer);  // fresh cursors
    Channel channel(CaptureData::DEVICE_ID, 0);
    AnalyzerChannelData* clock = analyzer.GetAnalyzerChannelData(channel);
    state.ResumeTiming();
    for (U64 i = 0; i < edges; ++i) clock->AdvanceToNextEdge();
    benchmark::DoNotOptimize(clock->GetSampleNumber());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * edges));
}
BENCHMARK(BM_AdvanceToNextEdge)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// What the SPI capture does per bit: clock edge, then the data cursor moved to it and read.
void BM_DataFollowsClock(benchmark::State& state) {
  const U64 edges = static_cast<U64>(state.range(0));
  BenchAnalyzer analyzer;
  HostControl::AttachCapture(analyzer, ClockAndData(edges));
  for (auto _ : state) {
    state.PauseTiming();
    HostControl::StartAnalysis(analyzer);
    Channel clock_channel(CaptureData::DEVICE_ID, 0);
    Channel data_channel(CaptureData::DEVICE_ID, 1);
    AnalyzerChannelData* clock = analyzer.GetAnalyzerChannelData(clock_channel);
    AnalyzerChannelData* data = analyzer.GetAnalyzerChannelData(data_channel);
    state.ResumeTiming();
    U64 high = 0;
    for (U64 i = 0; i < edges; ++i) {
      clock->AdvanceToNextEdge();
      // Each clock step moves the data cursor by two samples, so it crosses at most one data edge
      // at a time.
      data->AdvanceToAbsPosition(clock->GetSampleNumber());
      high += data->GetBitState();
    }
    benchmark::DoNotOptimize(high);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * edges));
}
BENCHMARK(BM_DataFollowsClock)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// Jumps over `range` edges at a time.
void BM_LongJumps(benchmark::State& state) {
  constexpr U64 EDGES = 10'000'000;
  const U64 jump = static_cast<U64>(state.range(0));
  BenchAnalyzer analyzer;
  HostControl::AttachCapture(analyzer, ClockAndData(EDGES));
  // Counted over all iterations, so the total is not multiplied by the iteration count at the end.
  U64 jumps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    HostControl::StartAnalysis(analyzer);
    Channel channel(CaptureData::DEVICE_ID, 0);
    AnalyzerChannelData* clock = analyzer.GetAnalyzerChannelData(channel);
    state.ResumeTiming();
    // Targets are odd samples, between two clock edges, and each move crosses exactly `jump` of
    // them. With jump = 100 the first target is 201, past the edges at 2 to 200, and the next is
    // 401. An iteration makes 99,999 such jumps, or 99 with jump = 100,000.
    for (U64 target = 2 * jump + 1; target < 2 * EDGES; target += 2 * jump) {
      clock->AdvanceToAbsPosition(target);
      ++jumps;
    }
    benchmark::DoNotOptimize(clock->GetBitState());
  }
  state.SetItemsProcessed(static_cast<int64_t>(jumps));
}
BENCHMARK(BM_LongJumps)->Arg(100)->Arg(100'000);

void BM_AddFrameAndCommit(benchmark::State& state) {
  constexpr U64 FRAMES = 1'000'000;
  for (auto _ : state) {
    // Built anew inside the timed loop, so each iteration starts without frames and its time
    // includes construction and destruction.
    BenchResults results;
    Frame frame;
    for (U64 i = 0; i < FRAMES; ++i) {
      frame.first_sample = i;
      results.AddFrame(frame);
      // Commits after every single frame, so the cost per item is one append plus one commit.
      results.CommitResults();
    }
    benchmark::DoNotOptimize(results.GetNumFrames());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * FRAMES));
}
BENCHMARK(BM_AddFrameAndCommit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
