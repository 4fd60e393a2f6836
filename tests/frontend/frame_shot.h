#pragma once
// A front-end test's frame as RGBA pixels: rendered to a PNG in the test's
// own scratch folder, copied for a look into the folder that
// BRACKWIND_KEEP_SCREENSHOTS names (when it names one), read back, and
// removed, so that a run leaves no picture in the build tree.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "render/scene_renderer.h"
#include "sdl/png_io.h"

namespace brackwind::test {

inline SDL_Surface* ShotInFolder(SceneRenderer& renderer, const std::filesystem::path& folder,
                                 const std::string& name) {
  const std::filesystem::path path = folder / name;
  EXPECT_TRUE(renderer.RenderAndPresent(path, nullptr));
  if (const char* keep = std::getenv("BRACKWIND_KEEP_SCREENSHOTS"); keep != nullptr && *keep != '\0') {
    std::error_code ignored;
    std::filesystem::copy_file(path, std::filesystem::path(keep) / name,
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }
  SDL_Surface* loaded = LoadPngFile(path);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  EXPECT_NE(loaded, nullptr);
  if (loaded == nullptr) return nullptr;
  SDL_Surface* frame = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
  SDL_DestroySurface(loaded);
  return frame;
}

}  // namespace brackwind::test
