#include "app/mod_start_mark.h"

#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdio>
#include <expected>
#include <system_error>
#include <vector>

#include "sdl/file_system.h"

namespace brackwind {
namespace fs = std::filesystem;

namespace {

// A pack's name is one line of at most this many bytes: a mark longer than
// that was never written by a start.
constexpr size_t kLongestName = 255;

}  // namespace

fs::path ModStartMarkFile(const fs::path& settingsFile) {
  fs::path mark = settingsFile;
  mark += ".loading-mod";
  return mark;
}

bool LeaveModStartMark(const fs::path& settingsFile, std::string_view mod) {
  const fs::path mark = ModStartMarkFile(settingsFile);
  std::FILE* file = std::fopen(mark.c_str(), "wb");
  bool written = file != nullptr && std::fwrite(mod.data(), 1, mod.size(), file) == mod.size();
  if (file != nullptr) written = std::fclose(file) == 0 && written;
  if (!written) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Cannot write %s.", mark.c_str());
  }
  return written;
}

void TakeModStartMark(const fs::path& settingsFile) {
  std::error_code error;
  fs::remove(ModStartMarkFile(settingsFile), error);
  if (error) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Cannot remove %s: %s", ModStartMarkFile(settingsFile).c_str(),
                error.message().c_str());
  }
}

std::optional<std::string> FindModStartMark(const fs::path& settingsFile) {
  const fs::path mark = ModStartMarkFile(settingsFile);
  std::error_code error;
  const fs::file_status status = fs::symlink_status(mark, error);
  if (!fs::exists(status)) return std::nullopt;
  if (!fs::is_regular_file(status)) return std::string();
  const std::expected<std::vector<uint8_t>, FileReadError> bytes = LoadFileBytes(mark);
  if (!bytes || bytes->size() > kLongestName) return std::string();
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace brackwind
