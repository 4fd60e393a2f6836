// A descriptor opened by the C library's open, called without "::".
#include <fcntl.h>
#include <unistd.h>

namespace brackwind {

int OpenUnqualified(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
  }
  return fd;
}

}  // namespace brackwind
