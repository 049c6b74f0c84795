// Opening a capture file for reading.
#include "file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "read_errors.h"

namespace CaptureReaders {

FileDescriptor::~FileDescriptor() { ::close(fd); }

// Read as bytes and kept from child processes: Windows' C runtime would otherwise translate line
// endings and stop at a ^Z.
#if defined(_WIN32)
constexpr int READ_FLAGS = O_RDONLY | O_BINARY | O_NOINHERIT;
#else
constexpr int READ_FLAGS = O_RDONLY | O_CLOEXEC;
#endif

int OpenForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), READ_FLAGS);
  if (fd < 0) ThrowForFile(path, std::string("cannot open: ") + std::strerror(errno));
  return fd;
}

}  // namespace CaptureReaders
