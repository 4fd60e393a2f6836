// A file opened beside a folder's descriptor.
#include <fcntl.h>
#include <unistd.h>

namespace brackwind {

int OpenBeside(int folder, const char* name) {
  const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
  }
  return fd;
}

}  // namespace brackwind
