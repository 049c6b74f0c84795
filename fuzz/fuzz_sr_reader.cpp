// Fuzzes the sigrok session reader with whole files (zip archives).
#include "fuzz/reader_fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return KorvelFuzz::FuzzCaptureReader(data, size, CaptureFormat::SIGROK, "sr");
}
