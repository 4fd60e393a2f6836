#pragma once
// The window and rendering options of one run, and the frame-size rules that
// both the window and the shell use.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "sdl/settings.h"

namespace brackwind {

struct VideoOptions {
  bool n64Effects = false;
  bool n64WindowReflections = false;
  bool wideMenus = false;
  bool wideMenusAuto = false;
  float fieldOfView = 1.0f;
  float drawDistance = 1.0f;
  std::string gpuPreference = "auto";
  int32_t hdrOutput = 0;  // 0 automatic, 1 on, 2 off
  bool unlockedFramerate = false;
  int32_t width = 1280;
  int32_t height = 720;
  int32_t internalWidth = 0;
  int32_t internalHeight = 0;
  float renderScale = 1.0f;
  int32_t scaleFilter = 0;    // 0 linear, 1 nearest, 2 edge-adaptive
  int32_t antialiasPost = 0;  // 0 none, 1 FXAA
  int32_t screenShader = 0;   // 0 none, 1 consumer, 2 pvm, 3 aperture grille, 4 pc crt
  bool fixedFrameSize = false;
  bool consoleResolution = false;
  float aspectRatio = 0.0f;  // 0: the window's own shape
  bool gpuDebug = false;
  bool fullscreen = false;
  bool exclusiveFullscreen = false;
  int32_t refreshRate = 0;
  int32_t presentMode = 0;  // 0 vsync, 1 immediate, 2 mailbox
  bool strictFifo = false;
  int32_t antialias = 1;
  int32_t anisotropicFiltering = 0;
  int32_t textureFilter = 1;  // 0 n64, 1 modern, 2 nearest
  bool alphaToCoverage = true;
  std::optional<std::string> gpuDriver;
  bool startMinimised = false;

  bool operator==(const VideoOptions&) const = default;
};

// What the command line says about video and the run's overrides; filled
// from the parsed command line.
struct VideoCommandLine {
  std::optional<std::string> preset;       // --preset
  std::optional<std::string> aspectRatio;  // --aspect-ratio
  std::optional<std::string> gpu;          // --gpu
  std::optional<std::string> assetPack;    // --asset-pack
  std::optional<std::string> region;       // --region
  std::optional<std::string> language;     // --language
  std::optional<int32_t> antialias;        // --antialias
  std::optional<int32_t> width;            // --width
  std::optional<int32_t> height;           // --height
  bool fullscreen = false;                 // --fullscreen
  bool windowed = false;                   // --windowed
  bool noVsync = false;                    // --no-vsync
  bool debugGpu = false;                   // --debug-gpu
};

// The run's video options from the saved settings (not changed), a preset
// and single options of the command line. `scripted`: the run script takes
// screenshots, so frames keep a fixed size. `setupWindow`: the window is
// first made for the setup wizard, with plain rendering. Never fails;
// unusable values are logged (naming `settingsFile`, where given) and
// replaced by their defaults.
VideoOptions BuildVideoOptions(const GameConfig& settings, const VideoCommandLine& commandLine, bool scripted,
                               bool setupWindow, const std::filesystem::path& settingsFile = {});

// The document of the settings that the command line fixes for this run;
// it is shown by the options screen and never saved.
GameConfig ApplyCommandLineOverrides(const VideoCommandLine& commandLine);

// data directory / "assets" / "default".
std::filesystem::path AssetPackDirectory(const std::filesystem::path& dataDirectory);

// A fixed internal frame size: width clamped to 320..16384 and height to
// 240..16384, then one side widened (never narrowed) to match `aspect`.
std::pair<uint32_t, uint32_t> ComputeInternalResolution(int64_t width, int64_t height, float aspect);

// A frame size that follows the window: each side times `scale` (0.25..4),
// shrunk to `aspect` when one is given, each side kept within 1..16384.
std::pair<uint32_t, uint32_t> ComputeRenderResolution(int64_t width, int64_t height, float scale, float aspect);

}  // namespace brackwind
