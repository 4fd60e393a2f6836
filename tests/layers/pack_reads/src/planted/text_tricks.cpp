// Text that would hide a read from a reader of the source: a string that
// opens a comment before the call, and a path that starts like a write mode.
#include <cstdio>
#include <string>

namespace brackwind {

bool OpenAfterCommentMark(const char* path) {
  const std::string pattern = "/*";
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    return pattern.empty();
  }
  std::fclose(file);
  return true;
}

bool OpenUnderAssets(const std::string& name) {
  std::FILE* file = std::fopen((std::string("assets/") + name).c_str(), "rb");
  if (file == nullptr) {
    return false;
  }
  std::fclose(file);
  return true;
}

}  // namespace brackwind
