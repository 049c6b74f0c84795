// Temporary output files: beside the destination so that the final rename stays on one file
// system, or in the temporary directory for standard output.
#include "output/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "program_error.h"

namespace {

constexpr std::size_t PENDING_PATH_SIZE = 4096;
// Read by the interrupt handler, which may only look at plain memory.
char pending_output_path[PENDING_PATH_SIZE];

constexpr std::size_t COPY_BUFFER_SIZE = 1 << 16;

std::string TemporaryDirectory() {
  const char* directory = std::getenv("TMPDIR");
  return directory != nullptr && *directory != '\0' ? directory : "/tmp";
}

void CopyToStandardOutput(const std::string& path) {
  std::FILE* input = std::fopen(path.c_str(), "rb");
  if (input == nullptr) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       "cannot read back the output: " + std::string(std::strerror(errno)));
  }
  static char buffer[COPY_BUFFER_SIZE];
  std::size_t count = 0;
  bool failed = false;
  while ((count = std::fread(buffer, 1, sizeof buffer, input)) > 0) {
    if (std::fwrite(buffer, 1, count, stdout) != count) {
      failed = true;
      break;
    }
  }
  std::fclose(input);
  if (failed || std::fflush(stdout) != 0) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       "cannot write to standard output: " + std::string(std::strerror(errno)));
  }
}

}  // namespace

const char* PendingOutputPath() { return pending_output_path; }

OutputFile::OutputFile(const std::string& destination_path)
    : destination(destination_path == "-" ? "" : destination_path) {
  std::string pattern;
  if (destination.empty()) {
    display_name = "standard output";
    pattern = TemporaryDirectory() + "/korvel-output-XXXXXX";
  } else {
    display_name = destination;
    const std::filesystem::path target(destination);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(target, error);
    if (std::filesystem::is_directory(status)) {
      throw ProgramError(EXIT_RUNTIME_FAILURE,
                         "cannot write " + destination + ": it is a directory");
    }
    // A device or a pipe (/dev/null, a FIFO) is written as it is: it cannot be replaced by a
    // renamed file, and it holds no earlier output to protect.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
      write_path = destination;
      direct = true;
      return;
    }
    const std::filesystem::path directory =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    pattern = (directory / ("." + target.filename().string() + ".korvel-XXXXXX")).string();
  }
  int descriptor = mkstemp(pattern.data());
  if (descriptor < 0) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       "cannot write " + display_name + ": " + std::strerror(errno));
  }
  // mkstemp makes the file private; the output gets the permissions of any new file.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(descriptor, 0666 & ~mask);
  close(descriptor);
  write_path = pattern;
  if (write_path.size() < PENDING_PATH_SIZE) {
    std::memcpy(pending_output_path, write_path.c_str(), write_path.size() + 1);
  }
}

OutputFile::~OutputFile() {
  pending_output_path[0] = '\0';
  if (!kept && !direct) std::remove(write_path.c_str());
}

std::string OutputFile::InUserTerms(std::string message) const {
  for (std::size_t at = message.find(write_path); at != std::string::npos;
       at = message.find(write_path, at + display_name.size())) {
    message.replace(at, write_path.size(), display_name);
  }
  return message;
}

void OutputFile::Keep() {
  if (direct) return;
  if (destination.empty()) {
    CopyToStandardOutput(write_path);
    return;  // the temporary file goes with the object
  }
  if (std::rename(write_path.c_str(), destination.c_str()) != 0) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       "cannot write " + destination + ": " + std::strerror(errno));
  }
  kept = true;
  pending_output_path[0] = '\0';
}
