// Code that opens nothing to read: an output stream, a JSON document built
// and printed, a read through the pack read path's kind of handle (here a
// descriptor the caller opened).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace brackwind {

bool WriteNote(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

bool AppendNote(const std::string& path, const std::string& text) {
  std::ofstream out;
  out.open(path, std::ios::app);
  out << text;
  return static_cast<bool>(out);
}

std::string PrintDocument(int value) {
  nlohmann::json document;
  document["value"] = value;
  return document.dump();
}

long ReadFromHandle(int fd, char* data, size_t size) { return ::read(fd, data, size); }

}  // namespace brackwind
