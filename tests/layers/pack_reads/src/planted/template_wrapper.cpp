// A reader that opens through a template of a header outside the sources.
#include <cstdio>
#include <string>

#include "outside_wrapper.h"

namespace brackwind {

bool OpenThroughWrapper(const std::string& path) {
  std::FILE* file = OpenThroughTemplate(path);
  if (file == nullptr) {
    return false;
  }
  std::fclose(file);
  return true;
}

}  // namespace brackwind
