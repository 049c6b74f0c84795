// An open file descriptor of a capture file, closed when it goes.
#pragma once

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

}  // namespace CaptureReaders
