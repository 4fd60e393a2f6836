/*
 * Turns a preset name into a batch of settings written to the config. The name is looked up to
 * give a column number, and that number picks one value from each row of a constant table; the
 * values present go out through SetIniValue. An unknown name is refused before the first write.
 */
#include "sdl/graphics_preset.h"

#include <array>
#include <string_view>

namespace brackwind {

namespace {

// One row of the preset table: the value each preset writes, or null when
// that preset leaves the key alone. Columns: n64, hr, ultra, worst, low-power.
struct PresetRow {
  std::string_view section;
  std::string_view key;
  // A row given fewer than five values still compiles: the rest become null and are skipped.
  std::array<const char*, 5> values;
};

// The position here is the index into a row's values, so both must keep the same order: "ultra" is
// 2, which gives Antialias "8".
constexpr std::array<std::string_view, 5> kPresetNames = {"n64", "hr", "ultra", "worst", "low-power"};

constexpr PresetRow kPresetRows[] = {
    {"Game", "AssetPack", {"default", "hale", nullptr, nullptr, nullptr}},
    {"Game", "SoundEffects", {"N64", "PC", nullptr, nullptr, nullptr}},
    {"Game", "Music", {"XM", "CD", nullptr, nullptr, nullptr}},
    {"Game", "WindowReflections", {"N64", "PC", nullptr, nullptr, nullptr}},
    {"Video", "AspectRatio", {"4:3", "4:3", "auto", nullptr, nullptr}},
    {"Game", "Effects", {"N64", "PC", "PC", "PC", "PC"}},
    {"Video", "GpuPreference", {nullptr, nullptr, nullptr, nullptr, "low-power"}},
    {"Video", "InternalWidth", {"320", "640", "0", "320", "640"}},
    {"Video", "InternalHeight", {"240", "480", "0", "240", "480"}},
    {"Video", "RenderScale", {"1", "1", "1", "1", "1"}},
    {"Video", "FieldOfView", {"1", "1", "1", "1", "1"}},
    {"Video", "DrawDistance", {"1", "1", "2", "1", "1"}},
    {"Video", "Antialias", {"1", "1", "8", "1", "2"}},
    {"Video", "AlphaToCoverage", {"0", "0", "1", "0", "1"}},
    {"Video", "AnisotropicFiltering", {"0", "0", "16", "0", "2"}},
    {"Video", "TextureFilter", {"n64", "modern", "modern", "nearest", "modern"}},
    {"Video", "AntialiasPost", {"none", "none", "none", "none", "none"}},
    {"Video", "ScaleFilter", {"nearest", "nearest", "nearest", "nearest", "linear"}},
    {"Video", "ScreenShader", {"consumer-crt", "pc-crt", "none", "none", "none"}},
    {"Video", "FrameRateLimit", {"30", "60", "0", "30", "60"}},
    {"Video", "UnlockedFramerate", {"0", "0", "0", "0", "0"}},
    {"Video", "VSync", {"1", "1", "1", "1", "1"}},
    {"Video", "HdrOutput", {"auto", "auto", "auto", "auto", "auto"}},
    {"Video", "WideMenus", {"0", "0", "auto", "0", "0"}},
};

}  // namespace

bool ApplyGraphicsPreset(GameConfig& config, std::string_view name) {
  // Has no column in the table, so it must be caught before the lookup; only the name is recorded.
  if (name == "custom") {
    SetIniValue(config, "Video", "GraphicsPreset", name);
    return true;
  }
  // One past the last index stands for not found.
  size_t column = kPresetNames.size();
  for (size_t i = 0; i < kPresetNames.size(); ++i) {
    if (kPresetNames[i] == name) {
      column = i;
    }
  }
  if (column == kPresetNames.size()) {
    return false;
  }
  SetIniValue(config, "Video", "GraphicsPreset", name);
  for (const PresetRow& row : kPresetRows) {
    // A skipped key keeps its earlier value: going from "low-power" to "hr" leaves GpuPreference
    // at "low-power".
    if (const char* value = row.values[column]) {
      SetIniValue(config, row.section, row.key, value);
    }
  }
  return true;
}

}  // namespace brackwind
