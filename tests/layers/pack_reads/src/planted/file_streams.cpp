// The standard file streams: a file buffer opened by hand, and an input
// stream spelled as its template.
#include <filesystem>
#include <fstream>
#include <string>

namespace brackwind {

bool OpenBuffer(const std::string& path) {
  std::filebuf buffer;
  return buffer.open(path, std::ios::in | std::ios::binary) != nullptr;
}

int FirstByte(const std::filesystem::path& path) {
  std::basic_ifstream<char> in(path, std::ios::binary);
  return in.get();
}

}  // namespace brackwind
