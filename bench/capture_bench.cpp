// Throughput of the SPI word capture on the host's worker over long in-memory captures of 8-bit
// words in enable-framed transactions, beside bare walks over the same edges as a floor.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "analyzer/korvel_analyzer.h"
#include "host/capture.h"
#include "host/control.h"

namespace {

constexpr U32 SAMPLE_RATE = 100'000'000;
constexpr U32 BITS = 8;
constexpr U64 WORDS_PER_TRANSACTION = 4;
constexpr U64 MILLION = 1'000'000;

enum Line : U32 { MOSI = 0, MISO = 1, CLOCK = 2, ENABLE = 3 };

// Mode 0 (clock idle low, data changing half a bit before the rising edge), active-low enable;
// a bit is four samples, transactions are 8 samples apart. The data follow a counting pattern
// so that the data lines change at a realistic rate.
std::shared_ptr<CaptureData> RenderCapture(U64 words) {
  auto capture = std::make_shared<CaptureData>(SAMPLE_RATE);
  capture->AddLine("MOSI", BIT_LOW);
  capture->AddLine("MISO", BIT_LOW);
  capture->AddLine("CLOCK", BIT_LOW);
  capture->AddLine("ENABLE", BIT_HIGH);
  capture->ReserveEdges(CLOCK, words * 2 * BITS);
  capture->ReserveEdges(ENABLE, 2 * (words / WORDS_PER_TRANSACTION + 1));

  BitState levels[2] = {BIT_LOW, BIT_LOW};
  U64 t = 8;
  for (U64 word = 0; word < words; ++word) {
    const bool first = word % WORDS_PER_TRANSACTION == 0;
    const bool last =
        word % WORDS_PER_TRANSACTION == WORDS_PER_TRANSACTION - 1 || word + 1 == words;
    if (first) {
      capture->AddEdge(ENABLE, t);
      t += 2;
    }
    const U64 values[2] = {word & 0xFF, (word * 37 + 5) & 0xFF};
    for (U32 bit = 0; bit < BITS; ++bit) {
      for (U32 line : {MOSI, MISO}) {
        const BitState level = ((values[line] >> (BITS - 1 - bit)) & 1) ? BIT_HIGH : BIT_LOW;
        if (level != levels[line]) {
          capture->AddEdge(line, t);
          levels[line] = level;
        }
      }
      capture->AddEdge(CLOCK, t + 1);
      capture->AddEdge(CLOCK, t + 3);
      t += 4;
    }
    if (last) {
      capture->AddEdge(ENABLE, t);
      t += 8;
    }
  }
  capture->Finish(t + 1);
  return capture;
}

// Captures are built once per size and kept for all benchmarks.
std::shared_ptr<CaptureData> CaptureOf(U64 words) {
  static std::map<U64, std::shared_ptr<CaptureData>> captures;
  auto& capture = captures[words];
  if (!capture) capture = RenderCapture(words);
  return capture;
}

U64 TotalEdges(CaptureData& capture) {
  U64 edges = 0;
  for (U32 line = 0; line < capture.GetLineCount(); ++line) edges += capture.GetEdgeCount(line);
  return edges;
}

void SetCounters(benchmark::State& state, U64 words, U64 edges) {
  state.counters["words_per_second"] =
      benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["edges"] = static_cast<double>(edges);
}

void ConfigureSettings(Analyzer& analyzer) {
  auto& settings = static_cast<KorvelAnalyzerSettings&>(*HostControl::GetSettings(analyzer));
  settings.mosi_line = Channel(CaptureData::DEVICE_ID, MOSI);
  settings.miso_line = Channel(CaptureData::DEVICE_ID, MISO);
  settings.clock_line = Channel(CaptureData::DEVICE_ID, CLOCK);
  settings.enable_line = Channel(CaptureData::DEVICE_ID, ENABLE);
  settings.clock_phase = 0;
}

// The capture as in real use: the worker runs on the host's thread until it has consumed the
// whole capture.
void BM_CaptureWorker(benchmark::State& state) {
  const U64 words = static_cast<U64>(state.range(0)) * MILLION;
  const auto capture = CaptureOf(words);
  U64 frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto analyzer = std::make_unique<KorvelAnalyzer>();
    ConfigureSettings(*analyzer);
    HostControl::AttachCapture(*analyzer, capture);
    analyzer->SetupResults();
    state.ResumeTiming();

    HostControl::StartAnalysis(*analyzer);
    if (!HostControl::WaitUntilCaptureConsumed(*analyzer)) state.SkipWithError("worker failed");

    state.PauseTiming();
    frames = HostControl::GetResults(*analyzer)->GetNumFrames();
    analyzer.reset();
    state.ResumeTiming();
  }
  if (frames != words) state.SkipWithError("not every word became a frame");
  SetCounters(state, words, TotalEdges(*capture));
}

// The floor: a loop that only reads every edge of every line from the capture's arrays.
void BM_BareEdgeArrayWalk(benchmark::State& state) {
  const U64 words = static_cast<U64>(state.range(0)) * MILLION;
  const auto capture = CaptureOf(words);
  for (auto _ : state) {
    U64 sum = 0;
    for (U32 line = 0; line < capture->GetLineCount(); ++line) {
      const U64 count = capture->GetEdgeCount(line);
      for (U64 i = 0; i < count; ++i) sum += capture->GetEdge(line, i);
    }
    benchmark::DoNotOptimize(sum);
  }
  SetCounters(state, words, TotalEdges(*capture));
}

// The floor through the SDK: an analyzer whose worker only moves a cursor over every edge of
// every line, on the host's worker thread like the capture.
class EdgeWalker : public Analyzer2 {
 public:
  explicit EdgeWalker(CaptureData& capture) : capture(capture) {}
  ~EdgeWalker() override { KillThread(); }
  void WorkerThread() override {
    for (U32 line = 0; line < capture.GetLineCount(); ++line) {
      Channel channel(CaptureData::DEVICE_ID, line);
      AnalyzerChannelData* cursor = GetAnalyzerChannelData(channel);
      const U64 count = capture.GetEdgeCount(line);
      for (U64 i = 0; i < count; ++i) cursor->AdvanceToNextEdge();
      benchmark::DoNotOptimize(cursor->GetSampleNumber());
    }
  }
  U32 GenerateSimulationData(U64, U32, SimulationChannelDescriptor**) override { return 0; }
  U32 GetMinimumSampleRateHz() override { return 0; }
  const char* GetAnalyzerName() const override { return "edge walker"; }
  bool NeedsRerun() override { return false; }

 private:
  CaptureData& capture;
};

void BM_BareCursorWalk(benchmark::State& state) {
  const U64 words = static_cast<U64>(state.range(0)) * MILLION;
  const auto capture = CaptureOf(words);
  for (auto _ : state) {
    state.PauseTiming();
    auto walker = std::make_unique<EdgeWalker>(*capture);
    HostControl::AttachCapture(*walker, capture);
    state.ResumeTiming();

    HostControl::StartAnalysis(*walker);
    HostControl::WaitUntilCaptureConsumed(*walker);

    state.PauseTiming();
    walker.reset();
    state.ResumeTiming();
  }
  SetCounters(state, words, TotalEdges(*capture));
}

// Millions of words: 1x and 4x, to show that the cost grows linearly with the edges.
BENCHMARK(BM_CaptureWorker)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareCursorWalk)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareEdgeArrayWalk)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
