/*
 * Checks graphics presets on settings parsed from INI text held in memory: a known name changes
 * its keys in place, and a refused name leaves the settings as they were.
 */
#include <gtest/gtest.h>

#include "frontend/graphics_preset.h"
#include "sdl/settings.h"

namespace brackwind {
namespace {

TEST(GraphicsPreset, WritesThePresetsKeysAndOnlyThem) {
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

  // The settings are not reset between presets, so this one has to replace the high-performance
  // value that the input set.
  ASSERT_TRUE(ApplyGraphicsPreset(config, "low-power"));
  EXPECT_EQ(GetIniString(config, "Video", "GpuPreference"), "low-power");
  EXPECT_EQ(GetIniString(config, "Video", "ScaleFilter"), "linear");
  EXPECT_EQ(GetIniString(config, "Video", "AnisotropicFiltering"), "2");

  // Presets reach [Game] as well as [Video]: the pack name "mine", still there after ultra, gives
  // way here.
  ASSERT_TRUE(ApplyGraphicsPreset(config, "hr"));
  EXPECT_EQ(GetIniString(config, "Game", "AssetPack"), "hale");
  EXPECT_EQ(GetIniString(config, "Game", "Music"), "CD");
  EXPECT_EQ(GetIniString(config, "Video", "ScreenShader"), "pc-crt");
  EXPECT_EQ(GetIniString(config, "Video", "InternalWidth"), "640");
}

TEST(GraphicsPreset, CustomAndUnknownNames) {
  GameConfig config = ParseIni("[Video]\nAntialias=4\n");
  ASSERT_TRUE(ApplyGraphicsPreset(config, "custom"));
  // Comparing the whole text shows that custom adds its own name and nothing else: Antialias stays
  // 4, and the new key goes last in its section.
  EXPECT_EQ(SerializeIni(config), "[Video]\r\nAntialias=4\r\nGraphicsPreset=custom\r\n");
  // Taken after custom was applied, so a refused name must also leave GraphicsPreset at custom.
  const GameConfig before = config;
  EXPECT_FALSE(ApplyGraphicsPreset(config, "N64"));  // names are exact
  EXPECT_FALSE(ApplyGraphicsPreset(config, ""));
  EXPECT_EQ(config, before);
}

}  // namespace
}  // namespace brackwind
