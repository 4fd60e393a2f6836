// Feeds arbitrary bytes to the readers of an asset pack's text files: as a
// font layout (fonts.json, images stood in for) and as a string table, and
// measures a text with whatever fonts were accepted.
#include <SDL3/SDL.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <nlohmann/json.hpp>

#include "render/fonts.h"
#include "render/game_text.h"
#include "render/text_drawer.h"

namespace {

std::filesystem::path Folder() {
  static const std::filesystem::path folder = [] {
    auto dir = std::filesystem::temp_directory_path() / ("brackwind-fuzz-text-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    static const std::filesystem::path owned = dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(owned, ec);
    });
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_CRITICAL);
    return dir;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto dir = Folder();
  {
    std::ofstream out(dir / "fonts.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto fonts = brackwind::LoadFonts(dir, [](const std::filesystem::path&, bool, bool) {
    return std::make_unique<brackwind::GpuTexture>(nullptr, nullptr, nullptr, 64, 64, false);
  });
  if (fonts != nullptr) {
    (void)brackwind::MeasureText(*fonts, "A%ryB 100%%\n\xE3\x81\x82 x", 24, true);
  }
  const auto table = brackwind::GameText::ReadTable(dir / "fonts.json");
  std::string text;
  for (const auto& [key, value] : table) {
    for (std::size_t position = 0; position < value.size();) brackwind::AppendUtf8(text, brackwind::DecodeUtf8(value, position));
  }
  return 0;
}
