// Writes a command's text and checks every step, so that a full disk is an error, not a short
// file.
#include "cli/text_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "program_error.h"

void WriteTextFile(const OutputFile& output, const std::string& text) {
  const auto fail = [&output] {
    return ProgramError(EXIT_RUNTIME_FAILURE,
                        "cannot write " + output.GetDisplayName() + ": " + std::strerror(errno));
  };
  std::FILE* file = std::fopen(output.GetWritePath().c_str(), "wb");
  if (file == nullptr) throw fail();
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int saved = errno;
  if (std::fclose(file) != 0 || !written) {
    if (!written) errno = saved;
    throw fail();
  }
}
