// A named file: whole-file reads of whatever path they are given, which
// lend their read to every caller, and a read of its own record.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pack_entry.h"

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

// A blocking stream's first line.
std::string ReadFirstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Passes the path it is given on: its callers are followed too.
std::string LoadSettingsFile(const std::string& path) {
  const std::vector<char> bytes = ReadAnyFile(path);
  return {bytes.begin(), bytes.end()};
}

// Its own file read through its own helper: takes no path, lends nothing.
size_t OwnRecordSize() { return ReadAnyFile("record.txt").size(); }

}  // namespace brackwind
