// The reading floor of a capture file: read it in large blocks and count its newlines with
// memchr, the least that any parser of the file has to do.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: newline_floor FILE\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "newline_floor: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  std::vector<char> block(std::size_t{1} << 20);
  unsigned long long lines = 0;
  for (;;) {
    const ssize_t count = ::read(fd, block.data(), block.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      std::fprintf(stderr, "newline_floor: %s: %s\n", argv[1], std::strerror(errno));
      return 1;
    }
    if (count == 0) break;
    const char* at = block.data();
    const char* end = at + count;
    while ((at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != nullptr) {
      ++lines;
      ++at;
    }
  }
  ::close(fd);
  std::printf("%llu\n", lines);
  return 0;
}
