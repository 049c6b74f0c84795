// Fuzzes the CSV reader (transitions or one row per sample) with whole files.
#include "fuzz/reader_fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return KorvelFuzz::FuzzCaptureReader(data, size, CaptureFormat::CSV, "csv");
}
