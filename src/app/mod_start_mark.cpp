#include "app/mod_start_mark.h"

#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdio>
#include <expected>
#include <string_view>
#include <system_error>
#include <vector>

#include "sdl/file_system.h"

namespace brackwind {
namespace fs = std::filesystem;

namespace {

// A pack's name is one line of at most this many bytes, and the words told
// of a mod are at most kLongestWords: a mark longer than that, or whose
// names are longer, was never written by a start.
constexpr size_t kLongestName = 255;
constexpr size_t kLongestWords = 8192;
constexpr size_t kLongestMark = 2 * (kLongestName + 1) + kLongestWords;

bool IsName(std::string_view name) { return name.size() <= kLongestName && name.find('\n') == std::string_view::npos; }

}  // namespace

fs::path ModStartMarkFile(const fs::path& settingsFile) {
  fs::path mark = settingsFile;
  mark += ".loading-mod";
  return mark;
}

bool LeaveModStartMark(const fs::path& settingsFile, const ModStartMark& mark) {
  const fs::path file = ModStartMarkFile(settingsFile);
  if (!IsName(mark.mod) || !IsName(mark.packBefore) || mark.told.size() > kLongestWords) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Cannot write %s: the mod's name is too long.", file.c_str());
    return false;
  }
  const std::string text = mark.mod + '\n' + mark.packBefore + '\n' + mark.told;
  std::FILE* out = std::fopen(file.c_str(), "wb");
  bool written = out != nullptr && std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (out != nullptr) written = std::fclose(out) == 0 && written;
  if (!written) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Cannot write %s.", file.c_str());
  }
  return written;
}

MarkTaken TakeModStartMark(const fs::path& settingsFile) {
  const fs::path mark = ModStartMarkFile(settingsFile);
  std::error_code error;
  fs::remove(mark, error);
  if (!error) return MarkTaken::kRemoved;
  // A folder that cannot be written keeps the file; the file itself may
  // still be written, and an empty mark names no mod.
  std::error_code emptied;
  if (fs::is_regular_file(fs::symlink_status(mark, emptied)) && !emptied) fs::resize_file(mark, 0, emptied);
  const std::optional<ModStartMark> left = FindModStartMark(settingsFile);
  if (!left) return MarkTaken::kRemoved;
  if (left->mod.empty()) return MarkTaken::kEmptied;
  SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Cannot remove %s: %s", mark.c_str(), error.message().c_str());
  return MarkTaken::kStuck;
}

std::optional<ModStartMark> FindModStartMark(const fs::path& settingsFile) {
  const fs::path file = ModStartMarkFile(settingsFile);
  std::error_code error;
  const fs::file_status status = fs::symlink_status(file, error);
  if (!fs::exists(status)) return std::nullopt;
  if (!fs::is_regular_file(status)) return ModStartMark{};
  const std::expected<std::vector<uint8_t>, FileReadError> bytes = LoadFileBytes(file);
  if (!bytes || bytes->size() > kLongestMark) return ModStartMark{};
  const std::string text(bytes->begin(), bytes->end());
  ModStartMark mark;
  const size_t first = text.find('\n');
  mark.mod = text.substr(0, first);
  if (first != std::string::npos) {
    const size_t second = text.find('\n', first + 1);
    mark.packBefore = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos) mark.told = text.substr(second + 1);
  }
  if (!IsName(mark.mod) || !IsName(mark.packBefore) || mark.told.size() > kLongestWords) return ModStartMark{};
  return mark;
}

}  // namespace brackwind
