// Readers that borrow a named file's helpers that read any path: directly,
// through a helper that passes its path on, and through local helpers of
// their own file, called out of line and inlined.
#include <cstdio>
#include <string>
#include <vector>

#include "pack_entry.h"

namespace brackwind {

std::vector<char> ReadAnyFile(const std::string& path);

size_t BorrowedRead(const std::string& path) { return ReadAnyFile(path).size(); }

size_t BorrowedStamp(const std::filesystem::path& tree) { return ReadFirstLine(tree / "stamp").size(); }

size_t BorrowedSettings(const std::string& pack) { return LoadSettingsFile(pack + "/cartridge.ini").size(); }

namespace {

// Named in this file; lends to its callers here, out of line.
[[gnu::noinline]] bool ReadLocal(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// Named in this file; inlined into its one caller.
inline bool ReadInlined(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

}  // namespace

bool ReadBothLocally(const std::string& a, const std::string& b) { return ReadLocal(a) && ReadLocal(b); }

bool ReadInlinedOnce(const std::string& path) { return ReadInlined(path.c_str()); }

}  // namespace brackwind
