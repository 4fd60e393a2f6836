#pragma once
// A directory under the system's temporary folder that a test owns and that
// disappears with it.
#include <filesystem>
#include <string>
#include <string_view>

namespace brackwind::test {

class TempDir {
 public:
  explicit TempDir(std::string_view label = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes bytes or text to a file, creating its parent directories.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
// The whole file as bytes; an empty string when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace brackwind::test
