// The errors of a capture reader and the sizes that its messages name.
#include "read_errors.h"

namespace CaptureReaders {

void ThrowAtLine(const std::string& file, U64 line, const std::string& what) {
  throw CaptureFileError(file + ":" + std::to_string(line) + ": " + what);
}

void ThrowForFile(const std::string& file, const std::string& what) {
  throw CaptureFileError(file + ": " + what);
}

std::string SizeText(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % (std::size_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace CaptureReaders
