// The C library's stream opens: the large-file one and a reopen over a
// stream already there.
#include <stdio.h>

namespace brackwind {

bool OpenLarge(const char* path) {
  FILE* file = fopen64(path, "rb");
  if (file == nullptr) {
    return false;
  }
  fclose(file);
  return true;
}

bool Reopen(const char* path, FILE* stream) { return freopen(path, "rb", stream) != nullptr; }

}  // namespace brackwind
