// A file mapped into memory instead of read.
#include <sys/mman.h>

#include <cstddef>

namespace brackwind {

const void* MapFile(int fd, std::size_t size) {
  void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  return bytes == MAP_FAILED ? nullptr : bytes;
}

}  // namespace brackwind
