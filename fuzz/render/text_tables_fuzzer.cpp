// Feeds arbitrary bytes to the readers of an asset pack's text files: as a
// font layout (fonts.json, images stood in for) and as a string table, and
// measures and draws a text with whatever fonts were accepted.
#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <nlohmann/json.hpp>

#include "render/fonts.h"
#include "render/game_text.h"
#include "render/text_drawer.h"
#include "support/fuzz_input.h"
#include "support/fuzz_scratch.h"

namespace {

std::filesystem::path Folder() {
  static const std::filesystem::path folder = [] {
    auto dir = brackwind::test::FuzzScratchDirectory("brackwind-fuzz-text");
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

// Takes the drawer's quads and keeps nothing.
class NullSink : public brackwind::FlatDrawSink {
 public:
  void QueueFlatDraw(std::span<const brackwind::FlatVertex>, const brackwind::FlatStyle&, const float*, bool) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const brackwind::test::NotedFilesTaken noted;
  const auto dir = Folder();
  {
    std::ofstream out(dir / "fonts.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // Images of the size of the seeds' sheets: two rows of 40-pixel cells.
  const auto fonts = brackwind::LoadFonts(brackwind::PackTreeRoot(dir), [](const brackwind::PackEntry&, bool, bool) {
    return std::make_unique<brackwind::GpuTexture>(nullptr, nullptr, nullptr, 128, 80, false);
  });
  if (fonts != nullptr) {
    const std::string_view text = "A%ryB 100%%\n\xE3\x81\x82 x";
    (void)brackwind::MeasureText(*fonts, text, 24, true);
    NullSink sink;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (const int32_t size : {10, 40}) {
      brackwind::TextStyle style;
      style.size = size;
      brackwind::DrawText(*fonts, sink, text, 160, 120, style, identity);
    }
  }
  const auto table = brackwind::GameText::ReadTable(brackwind::PackTreeRoot(dir) / "fonts.json");
  std::string text;
  for (const auto& [key, value] : table) {
    for (std::size_t position = 0; position < value.size();) brackwind::AppendUtf8(text, brackwind::DecodeUtf8(value, position));
  }
  return 0;
}
