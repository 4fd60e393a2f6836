#pragma once
// The imported game's window icon, and the names of interactive screenshots.
#include <SDL3/SDL.h>

#include <filesystem>
#include <optional>

namespace brackwind {

class PackEntry;

// Sets the icon images of the asset pack's "icon" folder (one per size, at
// its greatest colour depth) as the window's icon. Reports through the log;
// the window keeps its current icon when nothing usable is found.
void LoadWindowIcon(SDL_Window* window, const PackEntry& assetPack);

// A new screenshot file in `screenshotsDirectory` (made when missing), named
// by the local time to the millisecond; nothing when it cannot be made.
std::optional<std::filesystem::path> NewScreenshotPath(const std::filesystem::path& screenshotsDirectory);

}  // namespace brackwind
