#include "support/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace brackwind::test {

bool LockFileIsHeld(const std::filesystem::path& lockFile) {
  // A lock of our own open file description fails while any other holds
  // the file, and is let go at once when it is granted.
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

}  // namespace brackwind::test
