// An open file descriptor of a capture file, closed when it goes.
#pragma once

#include <fcntl.h>

#include <string>

namespace CaptureReaders {

// An open file descriptor, closed when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd; }

 private:
  int fd;
};

// Opens a file for reading; throws CaptureFileError naming it.
int OpenForReading(const std::string& path);

// How a capture file is opened: as bytes, and kept from child processes (Windows' C runtime would
// otherwise translate line endings and stop at a ^Z).
#if defined(_WIN32)
inline constexpr int READ_FLAGS = O_RDONLY | O_BINARY | O_NOINHERIT;
#else
inline constexpr int READ_FLAGS = O_RDONLY | O_CLOEXEC;
#endif

}  // namespace CaptureReaders
