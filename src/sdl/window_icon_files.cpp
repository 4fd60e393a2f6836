/*
 * Sets the window's icon from the asset pack's images and makes paths for new screenshots.
 * LoadWindowIcon gathers the files whose names parse as icons, sorts them, loads one per size and
 * gives SDL the smallest readable one with the others attached as alternates. NewScreenshotPath
 * creates the directory and builds a name from the local time, but writes no image. Both log most
 * failures and return without throwing on them.
 */
#include "sdl/window_icon_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "sdl/icon_names.h"
#include "sdl/pack_file.h"
#include "sdl/png_io.h"

namespace brackwind {

namespace {

// Keeps the entry beside the size and depth parsed from its name, so files can be sorted before
// any image is decoded.
struct IconFile {
  PackEntry entry;
  IconImageInfo info;
};

}  // namespace

void LoadWindowIcon(SDL_Window* window, const PackEntry& assetPack) {
  const PackEntry directory = assetPack / "icon";
  std::vector<IconFile> files;
  for (const std::string& name : directory.List()) {
    if (const auto info = ParseIconPngName(name)) files.push_back({directory / name, *info});
  }
  if (files.empty()) {
    SDL_LogWarn(SDL_LOG_CATEGORY_VIDEO, "Missing icon images in %s; import the disc again.", directory.Name().c_str());
    return;
  }
  std::stable_sort(files.begin(), files.end(), [](const IconFile& a, const IconFile& b) {
    if (a.info.width != b.info.width) return a.info.width < b.info.width;
    if (a.info.height != b.info.height) return a.info.height < b.info.height;
    // Greater depth comes first within a size, so the loop below meets the 32-bit image of a 32x32
    // pair before the 8-bit one.
    return a.info.bitsPerPixel > b.info.bitsPerPixel;
  });

  SDL_Surface* main = nullptr;
  std::vector<SDL_Surface*> alternates;
  int count = 0;
  const IconFile* previous = nullptr;
  for (const IconFile& file : files) {
    // Each size once, at its greatest depth; a damaged image leaves its size out.
    const bool sameSize =
        previous != nullptr && previous->info.width == file.info.width && previous->info.height == file.info.height;
    // Updated before loading, so a failed load does not let a shallower image of the same size
    // stand in.
    previous = &file;
    if (sameSize) {
      continue;
    }
    SDL_Surface* surface = LoadPng(file.entry, kTexturePicture);
    if (surface == nullptr) {
      SDL_LogWarn(SDL_LOG_CATEGORY_VIDEO, "Cannot read %s: %s", file.entry.Name().c_str(), SDL_GetError());
      continue;
    }
    ++count;
    if (main == nullptr) {
      main = surface;
    } else {
      // SDL takes its own reference to the alternate; the one held here is still released at the
      // end.
      SDL_AddSurfaceAlternateImage(main, surface);
      alternates.push_back(surface);
    }
  }
  if (main == nullptr || !SDL_SetWindowIcon(window, main)) {
    SDL_LogWarn(SDL_LOG_CATEGORY_VIDEO, "Cannot set window icon: %s", SDL_GetError());
  } else {
    SDL_LogInfo(SDL_LOG_CATEGORY_VIDEO, "Using %dx%d icon, %d %s, from %s.", main->w, main->h, count,
                count == 1 ? "size" : "sizes", directory.Name().c_str());
  }
  // Released only after the icon is set, since SDL reads the alternates through the main surface.
  for (SDL_Surface* surface : alternates) {
    SDL_DestroySurface(surface);
  }
  if (main != nullptr) {
    SDL_DestroySurface(main);
  }
}

std::optional<std::filesystem::path> NewScreenshotPath(const std::filesystem::path& screenshotsDirectory) {
  std::error_code ec;
  std::filesystem::create_directories(screenshotsDirectory, ec);
  if (ec) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Cannot create %s: %s", screenshotsDirectory.string().c_str(),
                ec.message().c_str());
    return std::nullopt;
  }
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  // Uses the form of localtime that fills the caller's own structure, not a shared one.
  if (seconds == static_cast<std::time_t>(-1) || localtime_r(&seconds, &local) == nullptr) {
    return std::nullopt;
  }
  char name[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions: 100 and 0 print as 200001.
  std::snprintf(name, sizeof(name), "brackwind-%04d%02d%02d-%02d%02d%02d-%03d.png", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
  return screenshotsDirectory / name;
}

}  // namespace brackwind
