// Opening a capture file for reading.
#include "file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "read_errors.h"

namespace CaptureReaders {

// Opens a path read-only, turning a failure into an error that names the file and the system's
// reason, and closes an owned descriptor on destruction.
FileDescriptor::~FileDescriptor() { ::close(fd); }

int OpenForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), READ_FLAGS);
  if (fd < 0) ThrowForFile(path, std::string("cannot open: ") + std::strerror(errno));
  return fd;
}

}  // namespace CaptureReaders
