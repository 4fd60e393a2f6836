/*
 * Works out a run's video options and the frame sizes that follow from them. BuildVideoOptions
 * layers its sources: saved settings, then the preset, then single command-line options, so the
 * order of its steps decides which source wins. ApplyCommandLineOverrides writes the command
 * line's choices into a settings document instead. The two resolution functions are pure
 * arithmetic: one grows a fixed size to an aspect ratio, the other shrinks a scaled size to it.
 */
#include "sdl/video_options.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>

#include "sdl/graphics_preset.h"
#include "sdl/settings_keys.h"

namespace brackwind {

namespace {
// The upper limit of either frame side, shared by both resolution functions.
constexpr int64_t kMaxSide = 16384;
}

std::pair<uint32_t, uint32_t> ComputeInternalResolution(int64_t width, int64_t height, float aspect) {
  int64_t w = std::clamp<int64_t>(width, 320, kMaxSide);
  int64_t h = std::clamp<int64_t>(height, 240, kMaxSide);
  if (std::isfinite(aspect) && aspect > 0.0f) {
    const double a = aspect;
    // When the height calls for at least the current width, the width grows; otherwise the height
    // does. An aspect of 0, a negative one or NaN skips this and keeps the clamped size.
    if (static_cast<double>(h) * a >= static_cast<double>(w)) {
      // The factor just below 1 absorbs float error before rounding up: 240 times 1.6f is slightly
      // over 384 and would become 385, but with the factor it gives 384.
      const auto wanted = static_cast<int64_t>(std::ceil(static_cast<double>(h) * a * 0.999999));
      // The limit wins over the shape: once a side reaches kMaxSide, the result may miss the
      // requested aspect.
      w = std::max(w, std::min(kMaxSide, wanted));
    } else {
      const auto wanted = static_cast<int64_t>(std::ceil(static_cast<double>(w) / a * 0.999999));
      h = std::max(h, std::min(kMaxSide, wanted));
    }
  }
  return {static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

std::pair<uint32_t, uint32_t> ComputeRenderResolution(int64_t width, int64_t height, float scale, float aspect) {
  double s = std::isfinite(scale) ? std::clamp(static_cast<double>(scale), 0.25, 4.0) : 1.0;
  // Adding 0.5 before the floor rounds to the nearest pixel: 853 at scale 0.5 is 426.5 and becomes
  // 427.
  double w = std::floor(static_cast<double>(std::max<int64_t>(width, 1)) * s + 0.5);
  double h = std::floor(static_cast<double>(std::max<int64_t>(height, 1)) * s + 0.5);
  if (std::isfinite(aspect) && aspect > 0.0f) {
    const double a = aspect;
    // Cuts the side that is too long: 1920x1080 at 4:3 allows a width of 1440, so the frame
    // becomes 1440x1080.
    if (w > a * h) {
      w = std::floor(a * h + 0.5);
    } else {
      h = std::floor(w / a + 0.5);
    }
  }
  // Clamping while still a double keeps the conversion to an integer in range, and lifts a side
  // that rounded to 0 back to 1.
  const auto clampSide = [](double v) {
    return static_cast<uint32_t>(std::clamp(v, 1.0, static_cast<double>(kMaxSide)));
  };
  return {clampSide(w), clampSide(h)};
}

VideoOptions BuildVideoOptions(const GameConfig& settings, const VideoCommandLine& commandLine, bool scripted,
                               bool setupWindow, const std::filesystem::path& settingsFile) {
  // The preset is applied to this copy before any key is read, so the reads below see its values
  // in place of the saved ones.
  GameConfig config = settings;
  if (commandLine.preset) {
    ApplyGraphicsPreset(config, *commandLine.preset);
  }
  const auto text = [&config](std::string_view section, std::string_view key) {
    return GetIniString(config, section, key);
  };
  const auto is = [&text](std::string_view section, std::string_view key, std::string_view value) {
    // A missing key matches nothing, and the comparison is case-sensitive.
    const auto stored = text(section, key);
    return stored && *stored == value;
  };

  VideoOptions o;
  o.width = GetIniInt(config, "Video", "Width", 1280);
  o.height = GetIniInt(config, "Video", "Height", 720);
  o.fullscreen = GetIniBool(config, "Video", "Fullscreen", false);
  o.exclusiveFullscreen = is("Video", "FullscreenMode", "exclusive");
  o.refreshRate = GetIniInt(config, "Video", "RefreshRate", 0);
  o.wideMenusAuto = is("Video", "WideMenus", "auto");
  // "auto" is ruled out before the boolean read, so wideMenus and wideMenusAuto are not both set.
  o.wideMenus = !o.wideMenusAuto && GetIniBool(config, "Video", "WideMenus", false);
  o.fieldOfView = GetIniFloat(config, "Video", "FieldOfView", 1.0f);
  o.drawDistance = GetIniFloat(config, "Video", "DrawDistance", 1.0f);
  o.n64Effects = is("Game", "Effects", "N64");
  const std::string reflections = text("Game", "WindowReflections").value_or("auto");
  // Any text other than "N64" or "PC" follows the general effects choice, so n64Effects must be
  // set first.
  o.n64WindowReflections = reflections == "N64" ? true : reflections == "PC" ? false : o.n64Effects;

  const std::string vsync = text("Video", "VSync").value_or("");
  // The named modes are tried first. Any other text, or none, is read as a boolean with true as
  // its default, giving mode 0 for true and 1 for false. "fifo" and "vsync" share mode 0, but only
  // "fifo" sets strictFifo.
  if (vsync == "mailbox") {
    o.presentMode = 2;
  } else if (vsync == "fifo") {
    o.presentMode = 0;
    o.strictFifo = true;
  } else if (vsync == "immediate") {
    o.presentMode = 1;
  } else if (vsync == "vsync") {
    o.presentMode = 0;
  } else {
    o.presentMode = GetIniBool(config, "Video", "VSync", true) ? 0 : 1;
  }

  o.internalWidth = GetIniInt(config, "Video", "InternalWidth", 0);
  o.internalHeight = GetIniInt(config, "Video", "InternalHeight", 0);
  o.renderScale = GetIniFloat(config, "Video", "RenderScale", 1.0f);
  if (o.renderScale < 0.25f) {
    o.renderScale = 0.25f;
  } else if (o.renderScale > 4.0f) {
    o.renderScale = 4.0f;
  }

  // The command line replaces the saved text before parsing, so an unreadable command-line ratio
  // leaves the window's own shape and does not fall back to the saved ratio.
  const std::optional<std::string> aspectText =
      commandLine.aspectRatio ? commandLine.aspectRatio : text("Video", "AspectRatio");
  if (aspectText) {
    if (const auto aspect = ParseAspectRatio(*aspectText)) {
      o.aspectRatio = *aspect;
    } else {
      SDL_LogWarn(SDL_LOG_CATEGORY_VIDEO, "Invalid AspectRatio %s; using window aspect ratio.", aspectText->c_str());
    }
  }

  const std::string scaleFilter = text("Video", "ScaleFilter").value_or("");
  // Unrecognised names select 0 without a warning, here and for the shader and HDR output below.
  o.scaleFilter = scaleFilter == "nearest" ? 1 : scaleFilter == "edge-adaptive" ? 2 : 0;
  const std::string screenShader = text("Video", "ScreenShader").value_or("");
  o.screenShader = screenShader == "consumer-crt"      ? 1
                   : screenShader == "pvm"             ? 2
                   : screenShader == "aperture-grille" ? 3
                   : screenShader == "pc-crt"          ? 4
                                                       : 0;
  const std::string hdr = text("Video", "HdrOutput").value_or("");
  o.hdrOutput = hdr == "on" ? 1 : hdr == "off" ? 2 : 0;
  if (const auto post = text("Video", "AntialiasPost")) {
    if (*post == "fxaa") {
      o.antialiasPost = 1;
    } else if (*post != "none") {
      SDL_LogWarn(SDL_LOG_CATEGORY_VIDEO, "Invalid AntialiasPost %s; disabling post anti-aliasing.", post->c_str());
    }
  }
  o.gpuDebug = commandLine.debugGpu;
  o.fixedFrameSize = scripted;
  o.anisotropicFiltering = std::clamp(GetIniInt(config, "Video", "AnisotropicFiltering", 0), 0, 16);
  o.alphaToCoverage = GetIniBool(config, "Video", "AlphaToCoverage", true);
  if (const auto filter = text("Video", "TextureFilter")) {
    // "modern" needs no assignment because the field already starts at 1; an unknown name keeps
    // that value too, but is logged.
    if (*filter == "n64") {
      o.textureFilter = 0;
    } else if (*filter == "nearest") {
      o.textureFilter = 2;
    } else if (*filter != "modern") {
      SDL_LogWarn(SDL_LOG_CATEGORY_VIDEO, "Invalid TextureFilter %s; using modern filtering.", filter->c_str());
    }
  }
  o.antialias = GetIniInt(config, "Video", "Antialias", 1);

  // What the settings keys cannot express.
  if (commandLine.preset) {
    // Runs after the settings are read, so these assignments win over them, and before the single
    // options, so that --antialias can still replace the preset's 8 or 1.
    const std::string& preset = *commandLine.preset;
    if (preset == "ultra") {
      o.internalWidth = 0;
      o.internalHeight = 0;
      o.renderScale = 1.0f;
      o.scaleFilter = 1;
      o.antialiasPost = 0;
      o.screenShader = 0;
      o.drawDistance = 2.0f;
      o.consoleResolution = false;
      o.antialias = 8;
      o.alphaToCoverage = true;
      o.anisotropicFiltering = 16;
      o.textureFilter = 1;
      o.fullscreen = true;
      o.exclusiveFullscreen = false;
    } else if (preset == "worst") {
      o.internalWidth = 0;
      o.internalHeight = 0;
      o.renderScale = 1.0f;
      o.scaleFilter = 1;
      o.antialiasPost = 0;
      o.drawDistance = 1.0f;
      o.antialias = 1;
      o.anisotropicFiltering = 0;
      o.alphaToCoverage = false;
      o.screenShader = 0;
      o.textureFilter = 2;
      o.consoleResolution = true;
    } else if (preset != "n64" && preset != "hr" && preset != "low-power") {
      SDL_LogWarn(SDL_LOG_CATEGORY_VIDEO, "Ignoring invalid GPU preset %s.", preset.c_str());
    }
  }
  if (commandLine.antialias) {
    o.antialias = *commandLine.antialias;
  }
  if (const auto driver = text("Video", "GpuDriver"); driver && !driver->empty()) {
    // A name SDL does not know would stop every start at the device's
    // creation: the default driver is used instead, and the log says which
    // setting of which file to mend.
    bool known = false;
    for (int i = 0; i < SDL_GetNumGPUDrivers() && !known; ++i) {
      const char* name = SDL_GetGPUDriver(i);
      known = name != nullptr && *driver == name;
    }
    if (known) {
      o.gpuDriver = *driver;
    } else {
      SDL_LogWarn(SDL_LOG_CATEGORY_GPU, "Unknown GPU driver %s in [Video] GpuDriver of %s; using the default driver.",
                  driver->c_str(), settingsFile.empty() ? "the settings" : settingsFile.string().c_str());
    }
  }
  // The check follows the choice of source, so a bad value from either the command line or the
  // settings ends as "auto".
  o.gpuPreference = commandLine.gpu ? *commandLine.gpu : text("Video", "GpuPreference").value_or("auto");
  if (o.gpuPreference != "auto" && o.gpuPreference != "high-performance" && o.gpuPreference != "low-power") {
    SDL_LogWarn(SDL_LOG_CATEGORY_GPU, "Invalid GPU preference; using automatic selection.");
    o.gpuPreference = "auto";
  }
  o.unlockedFramerate = GetIniBool(config, "Video", "UnlockedFramerate", false);
  if (commandLine.width) {
    o.width = *commandLine.width;
  }
  if (commandLine.height) {
    o.height = *commandLine.height;
  }
  if (commandLine.fullscreen) {
    o.fullscreen = true;
  }
  // Tested after the fullscreen flag, so windowed wins when both are given, and also over the
  // "ultra" preset's fullscreen.
  if (commandLine.windowed) {
    o.fullscreen = false;
  }
  if (commandLine.noVsync) {
    o.presentMode = 1;
  }

  if (!setupWindow) {
    return o;
  }
  // Starts from the defaults and carries over only the window's size and mode, the refresh rate
  // and the GPU choices. Saved 8x anti-aliasing, for instance, is back at 1 here. A new option
  // that the setup window must honour has to be copied here as well.
  VideoOptions plain;
  plain.width = o.width;
  plain.height = o.height;
  plain.fullscreen = o.fullscreen;
  plain.exclusiveFullscreen = o.exclusiveFullscreen;
  plain.refreshRate = o.refreshRate;
  plain.gpuDriver = o.gpuDriver;
  plain.gpuPreference = o.gpuPreference;
  plain.gpuDebug = o.gpuDebug;
  return plain;
}

GameConfig ApplyCommandLineOverrides(const VideoCommandLine& commandLine) {
  // Starts empty rather than from the saved settings, so that it holds only what the command line
  // fixes.
  GameConfig overrides;
  if (commandLine.preset) {
    ApplyGraphicsPreset(overrides, *commandLine.preset);
  }
  // Options that were not given write no key. These writes come after the preset so that a single
  // option has the last word.
  const auto put = [&overrides](std::string_view section, std::string_view key, const std::optional<std::string>& v) {
    if (v) {
      SetIniValue(overrides, section, key, *v);
    }
  };
  put("Video", "AspectRatio", commandLine.aspectRatio);
  put("Video", "GpuPreference", commandLine.gpu);
  put("Game", "AssetPack", commandLine.assetPack);
  put("Game", "Region", commandLine.region);
  put("Game", "Language", commandLine.language);
  if (commandLine.antialias) {
    SetIniValue(overrides, "Video", "Antialias", std::to_string(*commandLine.antialias));
  }
  return overrides;
}

std::filesystem::path AssetPackDirectory(const std::filesystem::path& dataDirectory) {
  return dataDirectory / "assets" / "default";
}

}  // namespace brackwind
