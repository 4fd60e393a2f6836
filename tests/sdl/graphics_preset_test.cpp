/*
 * Checks that applying a graphics preset by name writes exactly the keys that preset owns and
 * leaves the rest of the settings document alone. One test walks a few presets over the same
 * document, so that each lands on what the one before left. The table test repeats the expected
 * values independently of the program, fills a fresh document with a marker value, applies each
 * preset and compares key by key and then as a whole. The last test covers the name that changes
 * no other setting and names that are refused.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sdl/graphics_preset.h"
#include "sdl/settings.h"

namespace brackwind {
namespace {

TEST(GraphicsPreset, WritesThePresetsKeysAndOnlyThem) {
  // AssetPack, GpuPreference and Width are values ultra does not write, so they must survive the
  // first call.
  GameConfig config = ParseIni("[Game]\nAssetPack=mine\n[Video]\nGpuPreference=high-performance\nWidth=800\n");
  ASSERT_TRUE(ApplyGraphicsPreset(config, "ultra"));
  EXPECT_EQ(GetIniString(config, "Video", "GraphicsPreset"), "ultra");
  EXPECT_EQ(GetIniString(config, "Game", "AssetPack"), "mine");  // ultra leaves it
  EXPECT_EQ(GetIniString(config, "Video", "GpuPreference"), "high-performance");
  EXPECT_EQ(GetIniString(config, "Video", "Width"), "800");
  EXPECT_EQ(GetIniString(config, "Video", "Antialias"), "8");
  EXPECT_EQ(GetIniString(config, "Video", "AspectRatio"), "auto");
  EXPECT_EQ(GetIniString(config, "Video", "WideMenus"), "auto");
  EXPECT_EQ(GetIniString(config, "Video", "FrameRateLimit"), "0");

  // Applied on top of ultra without a reset: GpuPreference, which ultra left alone, is now
  // overwritten, and AnisotropicFiltering drops from 16 to 2.
  ASSERT_TRUE(ApplyGraphicsPreset(config, "low-power"));
  EXPECT_EQ(GetIniString(config, "Video", "GpuPreference"), "low-power");
  EXPECT_EQ(GetIniString(config, "Video", "ScaleFilter"), "linear");
  EXPECT_EQ(GetIniString(config, "Video", "AnisotropicFiltering"), "2");

  ASSERT_TRUE(ApplyGraphicsPreset(config, "hr"));
  // The user's "mine" lasted through two presets and is replaced only here, because hr lists
  // AssetPack and the two before it do not.
  EXPECT_EQ(GetIniString(config, "Game", "AssetPack"), "hale");
  EXPECT_EQ(GetIniString(config, "Game", "Music"), "CD");
  EXPECT_EQ(GetIniString(config, "Video", "ScreenShader"), "pc-crt");
  EXPECT_EQ(GetIniString(config, "Video", "InternalWidth"), "640");
}

// Every key a preset may write, with the value each preset writes, set down
// per preset (the program keeps its table per key). A key a preset does not
// list must keep whatever the document held.
struct ExpectedPreset {
  // The exact name passed to ApplyGraphicsPreset, and also the value expected in
  // Video/GraphicsPreset afterwards.
  const char* name;
  // Holds only the keys this preset writes. Leaving a key out is itself a claim: the test then
  // expects the marker value to survive.
  std::vector<std::pair<std::string, std::string>> values;  // "Section/Key", value
};

// The union of the keys in the table below, 24 in all. A new preset key has to be added here as
// well, or the expected document will lack it and the comparison of whole documents fails.
const std::vector<std::string> kPresetKeys = {
    "Game/AssetPack",       "Game/SoundEffects",    "Game/Music",           "Game/WindowReflections",
    "Game/Effects",         "Video/AspectRatio",    "Video/GpuPreference",  "Video/InternalWidth",
    "Video/InternalHeight", "Video/RenderScale",    "Video/FieldOfView",    "Video/DrawDistance",
    "Video/Antialias",      "Video/AlphaToCoverage", "Video/AnisotropicFiltering", "Video/TextureFilter",
    "Video/AntialiasPost",  "Video/ScaleFilter",    "Video/ScreenShader",   "Video/FrameRateLimit",
    "Video/UnlockedFramerate", "Video/VSync",       "Video/HdrOutput",      "Video/WideMenus",
};

// The presets differ in which keys they own as well as in values. Only n64 and hr set the asset
// pack, sound effects, music and window reflections; only low-power sets GpuPreference; worst and
// low-power leave AspectRatio to the user.
const ExpectedPreset kExpectedPresets[] = {
    {"n64",
     {{"Game/AssetPack", "default"}, {"Game/SoundEffects", "N64"}, {"Game/Music", "XM"},
      {"Game/WindowReflections", "N64"}, {"Game/Effects", "N64"}, {"Video/AspectRatio", "4:3"},
      {"Video/InternalWidth", "320"}, {"Video/InternalHeight", "240"}, {"Video/RenderScale", "1"},
      {"Video/FieldOfView", "1"}, {"Video/DrawDistance", "1"}, {"Video/Antialias", "1"},
      {"Video/AlphaToCoverage", "0"}, {"Video/AnisotropicFiltering", "0"}, {"Video/TextureFilter", "n64"},
      {"Video/AntialiasPost", "none"}, {"Video/ScaleFilter", "nearest"}, {"Video/ScreenShader", "consumer-crt"},
      {"Video/FrameRateLimit", "30"}, {"Video/UnlockedFramerate", "0"}, {"Video/VSync", "1"},
      {"Video/HdrOutput", "auto"}, {"Video/WideMenus", "0"}}},
    {"hr",
     {{"Game/AssetPack", "hale"}, {"Game/SoundEffects", "PC"}, {"Game/Music", "CD"},
      {"Game/WindowReflections", "PC"}, {"Game/Effects", "PC"}, {"Video/AspectRatio", "4:3"},
      {"Video/InternalWidth", "640"}, {"Video/InternalHeight", "480"}, {"Video/RenderScale", "1"},
      {"Video/FieldOfView", "1"}, {"Video/DrawDistance", "1"}, {"Video/Antialias", "1"},
      {"Video/AlphaToCoverage", "0"}, {"Video/AnisotropicFiltering", "0"}, {"Video/TextureFilter", "modern"},
      {"Video/AntialiasPost", "none"}, {"Video/ScaleFilter", "nearest"}, {"Video/ScreenShader", "pc-crt"},
      {"Video/FrameRateLimit", "60"}, {"Video/UnlockedFramerate", "0"}, {"Video/VSync", "1"},
      {"Video/HdrOutput", "auto"}, {"Video/WideMenus", "0"}}},
    {"ultra",
     {{"Game/Effects", "PC"}, {"Video/AspectRatio", "auto"}, {"Video/InternalWidth", "0"},
      {"Video/InternalHeight", "0"}, {"Video/RenderScale", "1"}, {"Video/FieldOfView", "1"},
      {"Video/DrawDistance", "2"}, {"Video/Antialias", "8"}, {"Video/AlphaToCoverage", "1"},
      {"Video/AnisotropicFiltering", "16"}, {"Video/TextureFilter", "modern"}, {"Video/AntialiasPost", "none"},
      {"Video/ScaleFilter", "nearest"}, {"Video/ScreenShader", "none"}, {"Video/FrameRateLimit", "0"},
      {"Video/UnlockedFramerate", "0"}, {"Video/VSync", "1"}, {"Video/HdrOutput", "auto"},
      {"Video/WideMenus", "auto"}}},
    {"worst",
     {{"Game/Effects", "PC"}, {"Video/InternalWidth", "320"}, {"Video/InternalHeight", "240"},
      {"Video/RenderScale", "1"}, {"Video/FieldOfView", "1"}, {"Video/DrawDistance", "1"},
      {"Video/Antialias", "1"}, {"Video/AlphaToCoverage", "0"}, {"Video/AnisotropicFiltering", "0"},
      {"Video/TextureFilter", "nearest"}, {"Video/AntialiasPost", "none"}, {"Video/ScaleFilter", "nearest"},
      {"Video/ScreenShader", "none"}, {"Video/FrameRateLimit", "30"}, {"Video/UnlockedFramerate", "0"},
      {"Video/VSync", "1"}, {"Video/HdrOutput", "auto"}, {"Video/WideMenus", "0"}}},
    {"low-power",
     {{"Game/Effects", "PC"}, {"Video/GpuPreference", "low-power"}, {"Video/InternalWidth", "640"},
      {"Video/InternalHeight", "480"}, {"Video/RenderScale", "1"}, {"Video/FieldOfView", "1"},
      {"Video/DrawDistance", "1"}, {"Video/Antialias", "2"}, {"Video/AlphaToCoverage", "1"},
      {"Video/AnisotropicFiltering", "2"}, {"Video/TextureFilter", "modern"}, {"Video/AntialiasPost", "none"},
      {"Video/ScaleFilter", "linear"}, {"Video/ScreenShader", "none"}, {"Video/FrameRateLimit", "60"},
      {"Video/UnlockedFramerate", "0"}, {"Video/VSync", "1"}, {"Video/HdrOutput", "auto"},
      {"Video/WideMenus", "0"}}},
};

// Cuts at the first slash: "Video/VSync" gives "Video" and "VSync". The keys must contain a slash;
// without one, find returns npos, slash + 1 wraps to 0 and both halves are the whole string.
std::pair<std::string, std::string> Split(const std::string& sectionKey) {
  const size_t slash = sectionKey.find('/');
  return {sectionKey.substr(0, slash), sectionKey.substr(slash + 1)};
}

TEST(GraphicsPreset, EveryCellOfThePresetTable) {
  for (const ExpectedPreset& preset : kExpectedPresets) {
    // Adds the preset's name to each failure message in this pass, since the checks below name
    // only the key.
    SCOPED_TRACE(preset.name);
    // Every key starts out holding a value no preset writes.
    GameConfig config;
    for (const std::string& sectionKey : kPresetKeys) {
      const auto [section, key] = Split(sectionKey);
      SetIniValue(config, section, key, "untouched");
    }
    // Width is not a preset key, so it stands for the settings a preset must never touch.
    SetIniValue(config, "Video", "Width", "1024");
    ASSERT_TRUE(ApplyGraphicsPreset(config, preset.name));
    const std::map<std::string, std::string> written(preset.values.begin(), preset.values.end());
    // The map keeps one entry per key, so a key typed twice for a preset makes it smaller than the
    // list. Without this check the second value would be silently ignored.
    ASSERT_EQ(written.size(), preset.values.size()) << "a key listed twice";
    for (const std::string& sectionKey : kPresetKeys) {
      const auto [section, key] = Split(sectionKey);
      const auto it = written.find(sectionKey);
      // A key the preset lists must hold the listed value; a key it does not list must still hold
      // the marker. For worst, for example, Video/AspectRatio is expected to read "untouched".
      EXPECT_EQ(GetIniString(config, section, key), it != written.end() ? it->second : "untouched") << sectionKey;
    }
    EXPECT_EQ(GetIniString(config, "Video", "GraphicsPreset"), preset.name);
    EXPECT_EQ(GetIniString(config, "Video", "Width"), "1024");
    // Nothing else: the 24 keys, the preset's name and the unrelated key.
    GameConfig expected;
    // Rebuilds the whole document from the table alone, setting the values in the same order as
    // config received them: the keys, Width, then the preset's name.
    for (const std::string& sectionKey : kPresetKeys) {
      const auto [section, key] = Split(sectionKey);
      const auto it = written.find(sectionKey);
      SetIniValue(expected, section, key, it != written.end() ? it->second : "untouched");
    }
    SetIniValue(expected, "Video", "Width", "1024");
    SetIniValue(expected, "Video", "GraphicsPreset", preset.name);
    // Catches what the checks by key cannot see, such as an extra key or section written by the
    // preset.
    EXPECT_EQ(config, expected);
  }
}

TEST(GraphicsPreset, CustomAndUnknownNames) {
  GameConfig config = ParseIni("[Video]\nAntialias=4\n");
  ASSERT_TRUE(ApplyGraphicsPreset(config, "custom"));
  // Custom records only its own name: Antialias keeps its 4 and the new key goes to the end of the
  // section. The output has CRLF line ends although the input had plain newlines.
  EXPECT_EQ(SerializeIni(config), "[Video]\r\nAntialias=4\r\nGraphicsPreset=custom\r\n");
  const GameConfig before = config;
  EXPECT_FALSE(ApplyGraphicsPreset(config, "N64"));  // names are exact
  EXPECT_FALSE(ApplyGraphicsPreset(config, ""));
  // A refused name must change nothing at all, so GraphicsPreset still reads custom from the call
  // above.
  EXPECT_EQ(config, before);
}

}  // namespace
}  // namespace brackwind
