// The errors of a capture reader and the sizes that its messages name.
#include "read_errors.h"

namespace CaptureReaders {

// Builds the one-line messages that a capture reader fails with: the two throwers put the place
// before the text and do not return, and the other functions prepare quoted input and byte counts
// for such text.
void ThrowAtLine(const std::string& file, U64 line, const std::string& what) {
  throw CaptureFileError(file + ":" + std::to_string(line) + ": " + what);
}

void ThrowForFile(const std::string& file, const std::string& what) {
  throw CaptureFileError(file + ": " + what);
}

std::string Escaped(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Tested as an unsigned byte, so that UTF-8 bytes from 0x80 up pass unchanged; a signed char
    // would make them negative.
    if (byte < 0x20 || byte == 0x7f) {
      escaped += "\\x";
      escaped += HEX[byte >> 4];
      escaped += HEX[byte & 0x0f];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string SizeText(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  // Exact sizes only: 1536 is no whole number of KiB and stays "1536 bytes".
  if (bytes % (std::size_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace CaptureReaders
