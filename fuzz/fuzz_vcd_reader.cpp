// Fuzzes the VCD reader with whole files.
#include "fuzz/reader_fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return KorvelFuzz::FuzzCaptureReader(data, size, CaptureFormat::VCD, "vcd");
}
