// Fuzzes `korvel diff`'s readers of a saved listing and of the operations' JSON Lines over
// arbitrary files: each ends with operations or with a one-line error naming the file, and every
// operation it returns has a label in brackets, a finite time and texts with single blanks.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/saved_listing.h"
#include "fuzz/fuzz_support.h"
#include "program_error.h"
#include "readers/capture_source.h"

using KorvelFuzz::Require;
using KorvelFuzz::ScratchPath;

namespace {

bool SingleBlanks(const std::string& text) {
  return text.find("  ") == std::string::npos && (text.empty() || text.back() != ' ');
}

void Check(const std::vector<ListedOperation>& operations) {
  for (const ListedOperation& operation : operations) {
    Require(operation.label.size() >= 2 && operation.label.front() == '[' &&
                operation.label.back() == ']',
            "a label is in brackets");
    Require(std::isfinite(operation.time), "a time is finite");
    Require(SingleBlanks(operation.line), "an operation's text has single blanks");
    for (const std::string& annotation : operation.annotations) {
      Require(SingleBlanks(annotation), "a data byte's text has single blanks");
    }
  }
}

template <typename Reader>
void ReadWith(Reader read, const std::string& path) {
  try {
    Check(read(path));
  } catch (const CaptureFileError& error) {
    const std::string what = error.what();
    Require(what.rfind(path, 0) == 0, "an error names the file");
    Require(what.find('\n') == std::string::npos, "an error is one line");
  } catch (const ProgramError& error) {
    Require(std::string(error.what()).find(path) != std::string::npos, "an error names the file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = ScratchPath("saved.txt");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  Require(file != nullptr, "the scratch file opens");
  Require(std::fwrite(data, 1, size, file) == size, "the scratch file is written");
  std::fclose(file);
  ReadWith(ReadListing, path);
  ReadWith(ReadOperationsJson, path);
  return 0;
}
