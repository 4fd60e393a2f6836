// The pass's title screen and the run overrides that the options screen
// shows: which region's intro plays for the [Game] TitleScreen choice and
// --region, where it is loaded from, what is logged when it cannot be shown,
// and which option rows the command line fixes.
#include <gtest/gtest.h>

#include "app/title_screen.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assets/pack_directories.h"
#include "frontend/intro_screen.h"
#include "frontend/menus.h"
#include "frontend/options_menu.h"
#include "sdl/video_options.h"
#include "support/data_root_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

struct TitleCase {
  const char* name;
  std::string baseRegion;
  bool europeanPack;
  std::string titleScreen;   // [Game] TitleScreen, empty when absent
  std::string regionOption;  // --region
  bool otherRegionLoads;     // whether an intro outside the base directory loads
  std::string loadedRegion;  // the region the shown intro was loaded with
  bool fromBase;             // whether it came from the pass's base directory
  std::string logLine;
};

TEST(TitleScreen, TheChoiceSelectsTheRegionAndTheDirectoryOfTheIntro) {
  const TitleCase cases[] = {
      {"regional by default", "usa", false, "", "", true, "usa", true, "Using title screen from region USA."},
      {"international from a Japanese base", "jpn", true, "international", "", true, "eur", false,
       "Using title screen from region Europe."},
      {"--region makes it regional", "jpn", true, "international", "jpn", true, "jpn", true,
       "Using title screen from region Japan."},
      {"japanese without a Japanese import", "usa", true, "japanese", "", true, "", true,
       "Title screen japanese is unavailable; using region USA."},
      {"the other region's intro does not load", "jpn", true, "international", "", false, "", true,
       "Title screen international is unavailable; using region Japan."},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root("title-screen");
    test::DataRootOptions options;
    options.baseRegion = c.baseRegion;
    options.europeanPack = c.europeanPack;
    ASSERT_EQ(test::WriteFixtureDataRoot(root.path(), options), std::nullopt);

    GameConfig settings;
    if (!c.titleScreen.empty()) {
      ASSERT_TRUE(SetIniValue(settings, "Game", "TitleScreen", c.titleScreen));
    }
    FrontEndRequest request;
    request.assetsRoot = root.path();
    request.dataDirectory = root.path();
    request.cacheDirectory = root / "cache";
    request.packName = "default";
    request.baseDirectory = BaseDirectory(root / "assets" / "default");
    request.assets = PackTreeRoot(root / "assets" / "default");
    request.region = c.baseRegion;
    request.importedRegion = c.baseRegion;
    request.regionOption = c.regionOption;
    request.settings = &settings;

    struct Load {
      PackEntry directory;
      std::string region;
    };
    std::vector<Load> loads;
    const PackEntry base = request.assets / "n64/base";
    const IntroLoader loader = [&](const PackEntry& directory, const std::string& region) {
      loads.push_back({directory, region});
      const bool isBase = directory == base;
      return isBase || c.otherRegionLoads ? std::make_unique<IntroScreen>() : nullptr;
    };
    test::LogCapture log;
    const std::unique_ptr<IntroScreen> intro = LoadTitleScreen(request, loader);
    ASSERT_NE(intro, nullptr);
    ASSERT_FALSE(loads.empty());
    const Load& shown = loads.back();
    EXPECT_EQ(shown.region, c.loadedRegion);
    EXPECT_EQ(shown.directory == base, c.fromBase) << shown.directory.Name();
    if (!c.fromBase) {
      // A second asset search of the same pack overlaid by the title's region.
      EXPECT_EQ(ReadCartridgeRegion(shown.directory), c.loadedRegion);
      EXPECT_TRUE(shown.directory.Name().starts_with((root / "cache").string())) << shown.directory.Name();
    }
    EXPECT_EQ(log.Count(c.logLine), 1u);
    EXPECT_EQ(log.Count("Title screen"), c.logLine.starts_with("Title screen") ? 1u : 0u);
  }
}

// What the command line forced reaches the options screen with the values
// the run actually uses.
TEST(RunOverrides, ThePackAndRegionInUseReplaceTheGivenOnesAndFixTheirRows) {
  struct Case {
    std::string regionGiven, regionInUse, titleScreen;
  } cases[] = {{"jpn", "jpn", "japanese"}, {"usa", "usa", "international"}, {"jpn", "usa", "international"}};
  for (const Case& c : cases) {
    GameConfig given;
    ASSERT_TRUE(SetIniValue(given, "Game", "Region", c.regionGiven));
    ASSERT_TRUE(SetIniValue(given, "Game", "AssetPack", "no-such-pack"));
    const GameConfig used = RunOverridesInUse(given, "default", c.regionInUse);
    EXPECT_EQ(GetIniString(used, "Game", "Region"), c.regionInUse);
    EXPECT_EQ(GetIniString(used, "Game", "TitleScreen"), c.titleScreen);
    EXPECT_EQ(GetIniString(used, "Game", "AssetPack"), "default");
  }
  // Without --region or --asset-pack nothing about them is forced.
  GameConfig width;
  ASSERT_TRUE(SetIniValue(width, "Graphics", "Width", "800"));
  const GameConfig used = RunOverridesInUse(width, "default", "jpn");
  EXPECT_EQ(GetIniString(used, "Game", "Region"), std::nullopt);
  EXPECT_EQ(GetIniString(used, "Game", "TitleScreen"), std::nullopt);
  EXPECT_EQ(GetIniString(used, "Game", "AssetPack"), std::nullopt);
  EXPECT_EQ(GetIniString(used, "Graphics", "Width"), "800");

  // The options screen shows the forced title screen and keeps the row.
  test::TempDir root("run-overrides");
  test::DataRootOptions options;
  options.baseRegion = "jpn";
  options.europeanPack = true;
  ASSERT_EQ(test::WriteFixtureDataRoot(root.path(), options), std::nullopt);
  GameConfig settings;
  ASSERT_TRUE(SetIniValue(settings, "Game", "TitleScreen", "international"));
  ASSERT_TRUE(SetIniValue(settings, "Game", "Region", "eur"));
  const std::vector<fs::path> roots = {root.path()};
  Menus menus(nullptr);
  menus.options.SetModel(
      std::make_unique<OptionsMenu>(settings, roots, std::span<const std::pair<int32_t, int32_t>>()));
  FrontEndRequest request;
  ASSERT_TRUE(SetIniValue(request.runOverrides, "Game", "Region", "jpn"));
  request.packName = "default";
  request.region = "jpn";
  ApplyRunOverridesToMenus(menus, request);
  const OptionsMenu& menu = *menus.options.Model();
  int checked = 0;
  for (size_t i = 0; i < menu.Rows().size(); ++i) {
    const OptionRow& row = menu.Rows()[i];
    if (row.section != "Game" || (row.key != "TitleScreen" && row.key != "Region")) continue;
    ++checked;
    EXPECT_FALSE(menu.IsRowEditable(i)) << row.key;
    EXPECT_EQ(row.choices.at(menu.CurrentChoice(i)).value, row.key == "Region" ? "jpn" : "japanese");
  }
  EXPECT_EQ(checked, 2);
  // The stored choices are not touched.
  EXPECT_EQ(GetIniString(settings, "Game", "TitleScreen"), "international");
}

// The menus start at the effects level of the sound-effect choice the run
// uses: a preset's choice counts, and a saved level always wins.
TEST(RunOverrides, TheSoundEffectChoiceInUseSetsTheMenusEffectsLevel) {
  struct Case {
    const char* name;
    std::optional<std::string> preset;  // --preset
    std::string savedChoice;            // [Game] SoundEffects, empty when absent
    std::string savedLevel;             // [Game] SfxVolume, empty when absent
    int32_t level;
  } cases[] = {
      {"n64 preset, no level saved", "n64", "", "", 10},
      {"n64 preset over a saved PC choice", "n64", "PC", "", 10},
      {"hr preset over a saved N64 choice", "hr", "N64", "", 4},
      {"saved N64 choice", std::nullopt, "N64", "", 10},
      {"nothing chosen", std::nullopt, "", "", 4},
      {"saved level", "n64", "", "7", 7},
  };
  for (const Case& c : cases) {
    GameConfig settings;
    if (!c.savedChoice.empty()) {
      ASSERT_TRUE(SetIniValue(settings, "Game", "SoundEffects", c.savedChoice));
    }
    if (!c.savedLevel.empty()) {
      ASSERT_TRUE(SetIniValue(settings, "Game", "SfxVolume", c.savedLevel));
    }
    VideoCommandLine commandLine;
    commandLine.preset = c.preset;
    FrontEndRequest request;
    request.runOverrides = ApplyCommandLineOverrides(commandLine);
    Menus menus(nullptr);
    menus.settings = &settings;
    ApplyRunOverridesToMenus(menus, request);
    EXPECT_EQ(menus.sfxLevel, c.level) << c.name;
    // The saved settings are not changed by what the run forced.
    EXPECT_EQ(GetIniString(settings, "Game", "SoundEffects").value_or(""), c.savedChoice) << c.name;
  }
}

}  // namespace
}  // namespace brackwind
