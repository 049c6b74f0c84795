// Temporary output files: beside the destination so that the final rename stays on one file
// system, or in the temporary directory for standard output.
#include "output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "program_error.h"

namespace {

constexpr std::size_t PENDING_PATH_SIZE = 4096;
// Read by the interrupt handler, which may only look at plain memory and lock-free atomics.
char pending_output_path[PENDING_PATH_SIZE];
std::atomic<bool> output_being_made{false};
std::atomic<int> deferred_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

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

bool OutputBeingMade() { return output_being_made.load(); }

void DeferSignalUntilOutputMade(int signal) { deferred_signal.store(signal); }

OutputFile::OutputFile(const std::string& destination_path, const std::vector<std::string>& inputs,
                       const std::string& inputs_name)
    : destination(destination_path == "-" ? "" : destination_path) {
  std::string pattern;
  std::optional<mode_t> kept_mode;
  if (destination.empty()) {
    display_name = "standard output";
    pattern = TemporaryDirectory() + "/korvel-output-XXXXXX";
  } else {
    display_name = destination;
    const auto refuse = [this](int status, const std::string& why) {
      throw ProgramError(status, "cannot write " + display_name + ": " + why);
    };
    // A symbolic link is written through: the file it names gets the output, the link stays.
    struct stat link {};
    if (lstat(destination.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      std::error_code error;
      const std::filesystem::path target = std::filesystem::canonical(destination, error);
      if (error) {
        refuse(EXIT_RUNTIME_FAILURE,
               "it is a symbolic link to a file that does not exist; not written through it");
      }
      destination = target.string();
    }
    const std::filesystem::path target(destination);
    struct stat existing {};
    const bool exists = stat(destination.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) refuse(EXIT_RUNTIME_FAILURE, "it is a directory");
    // A device or a pipe (/dev/null, a FIFO) is written as it is: it cannot be replaced by a
    // renamed file, and it holds no earlier output to protect.
    if (exists && !S_ISREG(existing.st_mode)) {
      write_path = destination;
      direct = true;
      return;
    }
    if (exists) {
      // The same file under any name (a hard link, a symbolic link, standard input).
      for (const std::string& input_path : inputs) {
        struct stat input {};
        const bool input_known = input_path == "-"
                                     ? fstat(STDIN_FILENO, &input) == 0
                                     : !input_path.empty() && stat(input_path.c_str(), &input) == 0;
        if (input_known && S_ISREG(input.st_mode) && input.st_dev == existing.st_dev &&
            input.st_ino == existing.st_ino) {
          refuse(EXIT_USAGE, "it is " + inputs_name + "; choose another output file");
        }
      }
      // Renaming over a file needs only the folder's permission; the file's own is respected.
      if (faccessat(AT_FDCWD, destination.c_str(), W_OK, AT_EACCESS) != 0) {
        refuse(EXIT_RUNTIME_FAILURE, std::strerror(errno));
      }
      kept_mode = existing.st_mode & 07777;
    }
    const std::filesystem::path directory =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    pattern = (directory / ("." + target.filename().string() + ".korvel-XXXXXX")).string();
  }
  // The file exists from inside mkstemp on; the handler learns its name only after it: a signal
  // in between waits until the name is there.
  output_being_made.store(true);
  int descriptor = mkstemp(pattern.data());
  if (descriptor >= 0 && pattern.size() < PENDING_PATH_SIZE) {
    std::memcpy(pending_output_path, pattern.c_str(), pattern.size() + 1);
  }
  output_being_made.store(false);
  if (const int signal = deferred_signal.exchange(0); signal != 0) raise(signal);
  if (descriptor < 0) {
    throw ProgramError(EXIT_RUNTIME_FAILURE,
                       "cannot write " + display_name + ": " + std::strerror(errno));
  }
  // mkstemp makes the file private; the output keeps the permissions of the file it replaces,
  // or gets those of any new file.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(descriptor, kept_mode ? *kept_mode : 0666 & ~mask);
  close(descriptor);
  write_path = pattern;
}

OutputFile::~OutputFile() {
  // Removed before the handler forgets it: a signal in between removes nothing that is there.
  if (!kept && !direct) std::remove(write_path.c_str());
  pending_output_path[0] = '\0';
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

bool OutputFile::NothingWritten() const {
  if (direct) return false;
  struct stat written {};
  return stat(write_path.c_str(), &written) == 0 && written.st_size == 0;
}
