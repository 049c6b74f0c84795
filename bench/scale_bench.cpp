// A capture of ten million words, analyzed by the worker and exported as a listing: reports the
// process's peak resident memory beside the bytes that the edges, frames and markers need.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "analyzer/korvel_analyzer.h"
#include "host/capture.h"
#include "host/control.h"
#include "sdk/frame.h"

namespace {

constexpr U64 WORDS = 10'000'000;
constexpr U32 SAMPLE_RATE = 100'000'000;
constexpr U32 BITS = 8;
// A continuous read of three registers: the address byte and three data bytes.
constexpr U64 WORDS_PER_TRANSACTION = 4;
constexpr U64 READ_CONTINUOUS = 0x60;

enum Line : U32 { MOSI = 0, MISO = 1, CLOCK = 2, ENABLE = 3 };

// SPI mode 1 as the TRF7970A speaks it: clock idle low, data changing at the rising edge and
// sampled at the falling one, active-low enable; a bit is four samples. The MISO bytes count, so
// that the data lines change at a realistic rate.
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
    const U64 position = word % WORDS_PER_TRANSACTION;
    if (position == 0) {
      capture->AddEdge(ENABLE, t);
      t += 2;
    }
    const U64 values[2] = {position == 0 ? READ_CONTINUOUS | (word & 0x0F) : 0,
                           position == 0 ? 0 : word & 0xFF};
    for (U32 bit = 0; bit < BITS; ++bit) {
      capture->AddEdge(CLOCK, t + 1);
      for (U32 line : {MOSI, MISO}) {
        const BitState level = ((values[line] >> (BITS - 1 - bit)) & 1) ? BIT_HIGH : BIT_LOW;
        if (level != levels[line]) {
          capture->AddEdge(line, t + 1);
          levels[line] = level;
        }
      }
      capture->AddEdge(CLOCK, t + 3);
      t += 4;
    }
    if (position == WORDS_PER_TRANSACTION - 1 || word + 1 == words) {
      capture->AddEdge(ENABLE, t + 1);
      t += 8;
    }
  }
  capture->Finish(t + 1);
  return capture;
}

double ResidentBytes() {
  long pages_total = 0;
  long pages_resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  const int read = std::fscanf(statm, "%ld %ld", &pages_total, &pages_resident);
  std::fclose(statm);
  return read == 2
             ? static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE))
             : 0;
}

double PeakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;  // kilobytes on Linux
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Once: render, analyze to the end of the capture, export the listing to the null device (the
// listing is written as it goes, so it should add nothing that grows with the capture).
void BM_TenMillionWordCapture(benchmark::State& state) {
  for (auto _ : state) {
    const double resident_before = ResidentBytes();
    auto start = std::chrono::steady_clock::now();
    const auto capture = RenderCapture(WORDS);
    const double render_seconds = Seconds(start);
    U64 edges = 0;
    for (U32 line = 0; line < capture->GetLineCount(); ++line) {
      edges += capture->GetEdgeCount(line);
    }

    KorvelAnalyzer analyzer;
    auto& settings = static_cast<KorvelAnalyzerSettings&>(*HostControl::GetSettings(analyzer));
    settings.mosi_line = Channel(CaptureData::DEVICE_ID, MOSI);
    settings.miso_line = Channel(CaptureData::DEVICE_ID, MISO);
    settings.clock_line = Channel(CaptureData::DEVICE_ID, CLOCK);
    settings.enable_line = Channel(CaptureData::DEVICE_ID, ENABLE);
    settings.clock_phase = 1;
    HostControl::AttachCapture(analyzer, capture);
    analyzer.SetupResults();
    start = std::chrono::steady_clock::now();
    HostControl::StartAnalysis(analyzer);
    if (!HostControl::WaitUntilCaptureConsumed(analyzer)) {
      state.SkipWithError("the worker failed");
      return;
    }
    const double capture_seconds = Seconds(start);
    AnalyzerResults& results = *HostControl::GetResults(analyzer);
    const U64 frames = results.GetNumFrames();
    if (frames != WORDS) {
      state.SkipWithError("not every word became a frame");
      return;
    }
    const double resident_after_capture = ResidentBytes();

    start = std::chrono::steady_clock::now();
    results.GenerateExportFile("/dev/null", DISPLAY_HEXADECIMAL, 0);
    const double export_seconds = Seconds(start);
    const double peak = PeakResidentBytes();
    HostControl::StopAnalysis(analyzer);

    // One marker per sampling edge, BITS a word, on the clock line; one packet a transaction.
    const double edge_bytes = static_cast<double>(edges * sizeof(U64));
    const double frame_bytes = static_cast<double>(frames * sizeof(Frame));
    // The store keeps a marker's sample (8 bytes) and its type in runs, so about 8 bytes each.
    constexpr double MARKER_STORED_BYTES = 8.0;
    const double marker_bytes = static_cast<double>(frames * BITS) * MARKER_STORED_BYTES;
    const double packet_bytes =
        static_cast<double>(frames / WORDS_PER_TRANSACTION * sizeof(HostControl::PacketRange));
    const double stored = edge_bytes + frame_bytes + marker_bytes + packet_bytes;

    state.counters["words"] = static_cast<double>(WORDS);
    state.counters["edges"] = static_cast<double>(edges);
    state.counters["edge_MB"] = edge_bytes / 1e6;
    state.counters["frame_MB"] = frame_bytes / 1e6;
    state.counters["marker_MB"] = marker_bytes / 1e6;
    state.counters["stored_MB"] = stored / 1e6;
    state.counters["peak_rss_MB"] = peak / 1e6;
    state.counters["rss_after_capture_MB"] = resident_after_capture / 1e6;
    // Memory that the run added, per byte that it had to store; near 1 when nothing else grows.
    state.counters["peak_rss_per_stored_byte"] = (peak - resident_before) / stored;
    state.counters["export_growth_MB"] = (peak - resident_after_capture) / 1e6;
    state.counters["render_s"] = render_seconds;
    state.counters["capture_s"] = capture_seconds;
    state.counters["export_s"] = export_seconds;
    state.counters["capture_words_per_s"] = static_cast<double>(WORDS) / capture_seconds;
  }
}

BENCHMARK(BM_TenMillionWordCapture)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
