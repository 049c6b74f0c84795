// Speed of the results texts on long captures: the listing export (frames per second, and the
// memory it adds while it runs), what the radio hook would add to it, and bubble requests over
// one long transaction.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "analyzer/korvel_analyzer.h"
#include "host/capture.h"
#include "host/control.h"
#include "radio/radio_tracer.h"
#include "results/export_file.h"
#include "results/korvel_analyzer_results.h"
#include "results/listing_text.h"
#include "results/listing_walk.h"
#include "sdk/frame.h"
#include "sdk/results.h"
#include "settings/export_options.h"
#include "settings/korvel_analyzer_settings.h"
#include "trf7970a/frame_flags.h"

namespace {

constexpr U32 SAMPLE_RATE_HZ = 24000000;
constexpr U64 WORD_SAMPLES = 24;
// The export is measured without the disk: what it costs to render and hand the text over.
constexpr const char* DISCARDED_FILE = "/dev/null";

struct Word {
  U64 mosi;
  U64 miso;
};

// A real analyzer whose results hold frames added as the capture adds them.
class FrameCapture {
 public:
  FrameCapture() : capture(std::make_shared<CaptureData>(SAMPLE_RATE_HZ)) {
    const U32 mosi = capture->AddLine("MOSI", BIT_LOW);
    const U32 miso = capture->AddLine("MISO", BIT_LOW);
    auto* settings = static_cast<KorvelAnalyzerSettings*>(HostControl::GetSettings(analyzer));
    settings->mosi_line = capture->GetChannel(mosi);
    settings->miso_line = capture->GetChannel(miso);
    mosi_line = settings->mosi_line;
    HostControl::AttachCapture(analyzer, capture);
    analyzer.SetupResults();
    results = HostControl::GetResults(analyzer);
  }

  void AddTransaction(const std::vector<Word>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      Frame frame;
      frame.first_sample = next_sample;
      frame.last_sample = next_sample + WORD_SAMPLES - 1;
      frame.first_data = words[i].mosi;
      frame.second_data = words[i].miso;
      if (i == 0) frame.flags |= TRANSACTION_START_FLAG;
      if (i + 1 == words.size()) frame.flags |= TRANSACTION_END_FLAG;
      results->AddFrame(frame);
      next_sample += WORD_SAMPLES;
    }
    next_sample += 4 * WORD_SAMPLES;
    results->CommitResults();
    results->CommitPacketAndStartNewPacket();
  }

  std::shared_ptr<CaptureData> capture;
  KorvelAnalyzer analyzer;
  AnalyzerResults* results = nullptr;
  Channel mosi_line;
  U64 next_sample = 0;
};

// Traffic as a reader firmware makes it: status reads, register writes, commands and FIFO
// bursts, 24 frames a round.
void AddTypicalTraffic(FrameCapture& capture, U64 frames) {
  const std::vector<std::vector<Word>> round = {
      {{0x8F, 0x00}},                                            // Reset
      {{0x41, 0x00}, {0x00, 0x02}},                              // read ISO Control
      {{0x00, 0x00}, {0x21, 0x00}},                              // write Chip Status Control
      {{0x6C, 0x00}, {0x00, 0x80}, {0x00, 0x00}},                // read IRQ status and mask
      {{0x3D, 0x00}, {0x00, 0x00}, {0x10, 0x00}, {0xAA, 0x00}},  // TX length and FIFO
      {{0x91, 0x00}},                                            // transmit with CRC
      {{0x7F, 0x00},
       {0x00, 0x12},
       {0x00, 0x34},
       {0x00, 0x56},
       {0x00, 0x78},
       {0x00, 0x9A},
       {0x00, 0xBC},
       {0x00, 0xDE},
       {0x00, 0xF0},
       {0x00, 0x01},
       {0x00, 0x23}},  // FIFO burst
  };
  U64 added = 0;
  while (added < frames) {
    for (const auto& transaction : round) {
      capture.AddTransaction(transaction);
      added += transaction.size();
    }
  }
}

// Kernel counters of this process, in kB.
long ReadStatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

// Starts a new peak-memory window (VmHWM falls back to the current RSS).
bool ResetPeakMemory() {
  std::ofstream clear_refs("/proc/self/clear_refs");
  clear_refs << "5";
  clear_refs.flush();
  return static_cast<bool>(clear_refs);
}

void BM_ExportListing(benchmark::State& state) {
  const U64 frames = static_cast<U64>(state.range(0));
  FrameCapture capture;
  AddTypicalTraffic(capture, frames);
  const U64 frame_count = capture.results->GetNumFrames();

  long peak_growth_kb = 0;
  for (auto _ : state) {
    const bool window = ResetPeakMemory();
    const long before_kb = ReadStatusKilobytes("VmRSS");
    capture.results->GenerateExportFile(DISCARDED_FILE, DISPLAY_HEXADECIMAL, 0);
    const long peak_kb = ReadStatusKilobytes(window ? "VmHWM" : "VmRSS");
    peak_growth_kb = std::max(peak_growth_kb, peak_kb - before_kb);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frame_count));
  state.counters["frames"] = static_cast<double>(frame_count);
  state.counters["peak_rss_growth_kB"] = static_cast<double>(peak_growth_kb);
}
BENCHMARK(BM_ExportListing)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond);

// The listing written to its file while every operation also feeds the radio tracer: the
// listing's walk with a radio hook.
class HookedListing final : public ListingText {
 public:
  HookedListing(KorvelAnalyzerResults& results, KorvelRadio::RadioTracer& tracer, void* file,
                U64 frame_count)
      : ListingText(results, results.Timebase()),
        tracer(tracer),
        file(file),
        frame_count(frame_count) {}

  bool OperationEnded(const WalkedOperation& walked) override {
    tracer.Feed(walked.facts);
    return ListingText::OperationEnded(walked);
  }
  bool StepDone(U64 next_frame) override {
    if (results.UpdateExportProgressAndCheckForCancel(next_frame, frame_count)) return false;
    KorvelExportFile::AppendOutput(output, file);
    return true;
  }

 private:
  KorvelRadio::RadioTracer& tracer;
  void* file;
  U64 frame_count;
};

// The listing export as it is (the radio hook off), the same walk and listing with the radio
// hook on (every operation through the adapter into a tracer), and the radio trace export, one
// after the other in each iteration so that the machine's noise falls on all three alike. The
// ratios are the figures: the hook runs only for the trace exports, so the listing pays none.
void BM_ListingWithAndWithoutRadioHook(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const U64 frames = static_cast<U64>(state.range(0));
  FrameCapture capture;
  AddTypicalTraffic(capture, frames);
  auto& results = static_cast<KorvelAnalyzerResults&>(*capture.results);
  const U64 frame_count = results.GetNumFrames();

  std::chrono::duration<double> plain{0}, hooked{0}, trace{0};
  std::size_t entries = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    results.GenerateExportFile(DISCARDED_FILE, DISPLAY_HEXADECIMAL, KorvelExports::LISTING);
    const Clock::time_point plain_end = Clock::now();
    {
      const KorvelExportFile::ExportFile file(DISCARDED_FILE);
      KorvelRadio::RadioTracer tracer;
      HookedListing listing(results, tracer, file.Get(), frame_count);
      ListingWalk(results, results.Timebase()).Run(listing);
      tracer.Finish();
      entries = tracer.Entries().size();
      benchmark::DoNotOptimize(entries);
    }
    const Clock::time_point hooked_end = Clock::now();
    results.GenerateExportFile(DISCARDED_FILE, DISPLAY_HEXADECIMAL, KorvelExports::RADIO_TRACE);
    const Clock::time_point trace_end = Clock::now();
    plain += plain_end - start;
    hooked += hooked_end - plain_end;
    trace += trace_end - hooked_end;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["frames"] = static_cast<double>(frame_count);
  state.counters["trace_entries"] = static_cast<double>(entries);
  state.counters["listing_ms"] = 1000 * plain.count() / iterations;
  state.counters["listing_with_hook_ms"] = 1000 * hooked.count() / iterations;
  state.counters["hook_ratio"] = hooked.count() / plain.count();
  state.counters["trace_export_ratio"] = trace.count() / plain.count();
}
BENCHMARK(BM_ListingWithAndWithoutRadioHook)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// One transaction of `length` frames between two short ones; every iteration asks the bubbles
// of all its frames in ascending order, after one request elsewhere that empties the cache.
template <typename MakeTransaction>
void RunAscendingBubbles(benchmark::State& state, MakeTransaction make_transaction) {
  const U64 length = static_cast<U64>(state.range(0));
  FrameCapture capture;
  capture.AddTransaction({{0x8F, 0x00}});
  capture.AddTransaction(make_transaction(length));
  capture.AddTransaction({{0x8F, 0x00}});
  for (auto _ : state) {
    capture.results->GenerateBubbleText(0, capture.mosi_line, DISPLAY_HEXADECIMAL);
    for (U64 frame = 1; frame <= length; ++frame) {
      capture.results->GenerateBubbleText(frame, capture.mosi_line, DISPLAY_HEXADECIMAL);
    }
  }
  state.counters["per_request"] = benchmark::Counter(
      static_cast<double>(length + 1),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Direct commands only: every frame is one decoding step that reads one frame.
void BM_BubblesAscendingCommands(benchmark::State& state) {
  RunAscendingBubbles(state, [](U64 length) {
    std::vector<Word> words(length, Word{0x91, 0x00});
    return words;
  });
}
BENCHMARK(BM_BubblesAscendingCommands)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// One continuous FIFO write: the address frame previews every data byte once, then each data
// frame is one step.
void BM_BubblesAscendingContinuousWrite(benchmark::State& state) {
  RunAscendingBubbles(state, [](U64 length) {
    std::vector<Word> words(length, Word{0xA5, 0x00});
    words.front() = Word{0x3F, 0x00};
    return words;
  });
}
BENCHMARK(BM_BubblesAscendingContinuousWrite)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
