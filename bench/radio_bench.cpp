// The radio trace over captures of 1k, 10k and 100k frames (ISO15693 inventories and their
// answers): operations to frames, then both trace texts. Time per frame should stay flat.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "radio/radio_tracer.h"
#include "radio/spi_operation.h"
#include "radio/trace_format.h"

namespace {

using namespace KorvelRadio;

SpiOperation Operation(OperationKind kind, bool continuous, std::uint8_t code,
                       std::vector<std::uint8_t> data, std::uint64_t& sample) {
  SpiOperation operation;
  operation.kind = kind;
  operation.continuous = continuous;
  operation.code = code;
  operation.data = std::move(data);
  operation.start_sample = sample;
  operation.end_sample = sample + 400;
  operation.label = "0000";
  sample += 1000;
  return operation;
}

// One request and one answer per exchange, as the Linux driver drives them.
std::vector<SpiOperation> Exchanges(std::uint64_t frames) {
  using K = OperationKind;
  std::vector<SpiOperation> operations;
  std::uint64_t sample = 0;
  operations.push_back(Operation(K::REGISTER_WRITE, false, 0x01, {0x02}, sample));
  for (std::uint64_t i = 0; i < frames / 2; ++i) {
    operations.push_back(Operation(K::DIRECT_COMMAND, false, 0x0F, {}, sample));
    operations.push_back(Operation(K::DIRECT_COMMAND, false, 0x11, {}, sample));
    operations.push_back(
        Operation(K::REGISTER_WRITE, true, 0x1D, {0x00, 0x30, 0x26, 0x01, 0x00}, sample));
    operations.push_back(Operation(K::REGISTER_READ, true, 0x0C, {0x80, 0x00}, sample));
    operations.push_back(Operation(K::DIRECT_COMMAND, false, 0x0F, {}, sample));
    operations.push_back(Operation(K::REGISTER_READ, true, 0x0C, {0x40, 0x00}, sample));
    operations.push_back(Operation(K::REGISTER_READ, false, 0x1C, {0x0A}, sample));
    operations.push_back(Operation(
        K::REGISTER_READ, true, 0x1F,
        {0x00, 0x00, 0x3A, 0x9B, 0x2F, 0x66, 0x08, 0x01, 0x04, static_cast<std::uint8_t>(i)},
        sample));
    operations.push_back(Operation(K::REGISTER_READ, false, 0x1C, {0x00}, sample));
  }
  return operations;
}

void BM_RadioTrace(benchmark::State& state) {
  const auto frames = static_cast<std::uint64_t>(state.range(0));
  const std::vector<SpiOperation> operations = Exchanges(frames);
  const TraceTimebase timebase{0, 25'000'000};
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<TraceEntry> entries = TraceOperations(operations);
    const std::string text = FormatTextTrace(entries, timebase);
    const std::string json = FormatJsonLines(entries, timebase);
    bytes = text.size() + json.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["trace_bytes"] = static_cast<double>(bytes);
  // Seconds per frame, shown in the benchmark's time unit: flat across sizes when linear.
  state.counters["time_per_frame"] = benchmark::Counter(
      static_cast<double>(frames),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_RadioTrace)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
