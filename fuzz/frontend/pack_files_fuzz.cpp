// Feeds arbitrary bytes to the readers of a pack's small documents. An even
// first byte: pack.json of the default pack and of a selected one (the rest
// of the input, split at its first NUL), merged as a pass reads them, then
// the values the shell and the intro take from the result. An odd one:
// lights.json, both scenes' lights read as the intro and the menus read them.
#include <SDL3/SDL_log.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "assets/pack_metadata.h"
#include "frontend/intro_sequence.h"
#include "render/menu_scene_view.h"
#include "support/fuzz_input.h"
#include "support/fuzz_scratch.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void ReadPackDocuments(std::string_view text) {
  static const fs::path root = brackwind::test::FuzzScratchDirectory("pack-files");
  const size_t split = text.find('\0');
  brackwind::test::WriteFile(root / "assets" / "default" / "pack.json", text.substr(0, split));
  brackwind::test::WriteFile(root / "assets" / "mod" / "pack.json",
                             split == std::string_view::npos ? std::string_view() : text.substr(split + 1));
  const nlohmann::json metadata = brackwind::ReadPackMetadata(root, "mod", {});
  if (!metadata.is_object()) std::abort();  // never fails: an object, possibly empty
  volatile float sink = 0.0f;
  if (const auto gain = metadata.find("xmMusicGain"); gain != metadata.end() && gain->is_number()) {
    sink = sink + gain->get<float>();
  }
  if (const auto intro = metadata.find("intro"); intro != metadata.end()) {
    if (const auto description = brackwind::ReadIntroSequence(brackwind::PackTreeRoot(root / "intro"), *intro, metadata)) {
      if (!std::isfinite(description->seekSeconds) || description->seekSeconds <= 0.0) std::abort();
    }
  }
}

void ReadLights(std::string_view text) {
  const nlohmann::json lights = nlohmann::json::parse(text, nullptr, false);
  if (!lights.is_object()) return;
  for (const char* scene : {"splash", "menu"}) {
    try {
      const brackwind::LightBlock block = brackwind::ReadSceneLights(lights.at(scene));
      volatile float sink = block.direction[0] + block.ambient[1] + block.directional[2];
      (void)sink;
    } catch (const nlohmann::json::exception&) {
      // Refused, as the intro and the menus refuse it.
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const brackwind::test::NotedFilesTaken noted;
  static const bool quiet = [] {
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_CRITICAL);
    return true;
  }();
  (void)quiet;
  if (size < 1 || size > (1u << 16)) {
    return 0;
  }
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    ReadPackDocuments(text);
  } else {
    ReadLights(text);
  }
  return 0;
}
