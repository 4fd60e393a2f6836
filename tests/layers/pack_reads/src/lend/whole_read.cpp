// A named file: a whole-file read of whatever path it is given.
#include <cstdio>
#include <string>
#include <vector>

namespace brackwind {

std::vector<char> ReadAnyFile(const std::string& path) {
  std::vector<char> bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return bytes;
  }
  char buffer[256];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  std::fclose(file);
  return bytes;
}

// Its own file read through its own helper.
size_t OwnRecordSize() { return ReadAnyFile("record.txt").size(); }

}  // namespace brackwind
