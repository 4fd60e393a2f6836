// The options model on a settings document: its rows and dynamic choices
// (packs, regions, title screens, resolutions), what each row shows, how a
// change wraps and what it writes, the preset row's base, rows the command
// line fixes, and a save that fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdl/graphics_preset.h"
#include "frontend/options_menu.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using Sizes = std::vector<std::pair<int32_t, int32_t>>;

enum Row : size_t {
  kAssetPack = 0, kRegion = 1, kMusic = 2, kSoundEffects = 3, kEffects = 4, kWindowReflections = 5,
  kAntialias = 6, kFieldOfView = 9, kResolution = 10, kAutoSave = 12, kTitleScreen = 14, kPreset = 20,
};

// A data root with cartridge packs of the given regions and plain packs.
fs::path MakeRoot(const test::TempDir& dir, const std::vector<std::string>& regions,
                  const std::vector<std::string>& packs) {
  const fs::path root = dir / "root";
  for (const std::string& region : regions) {
    test::WriteFile(root / "assets" / region / "n64" / "base" / "cartridge.ini", "[Cartridge]\nRegion=" + region + "\n");
  }
  for (const std::string& pack : packs) fs::create_directories(root / "assets" / pack);
  return root;
}

std::vector<std::string> Values(const OptionRow& row) {
  std::vector<std::string> values;
  for (const OptionChoice& c : row.choices) values.push_back(c.value + "=" + c.label);
  return values;
}

TEST(OptionsMenuTest, RowsAndDynamicChoices) {
  test::TempDir dir("options");
  // Region packs, plain packs, and names a pack or the settings file cannot
  // take: those are never offered.
  const fs::path root = MakeRoot(dir, {"jpn"}, {"hale", "zeta", "usa", " padded", "line\nfeed", "default"});
  GameConfig settings;
  SetIniValue(settings, "Game", "AssetPack", "mine");        // named, missing on disk: still offered
  SetIniValue(settings, "Game", "TitleScreen", "international");
  SetIniValue(settings, "Game", "Region", "jpn");
  const std::vector<fs::path> roots = {root};
  const Sizes displays = {{1280, 720}, {1000, 700}, {100, 100}, {20000, 300}};
  OptionsMenu menu(settings, roots, displays);
  const auto& rows = menu.Rows();
  ASSERT_EQ(rows.size(), 21u);
  EXPECT_EQ(Values(rows[kAssetPack]),
            (std::vector<std::string>{"default=PC + branded images", "hale=Pure PC", "mine=mine", "zeta=zeta"}));
  EXPECT_EQ(Values(rows[kRegion]), (std::vector<std::string>{"jpn=JPN"}));
  // Only a Japanese import: the international title is missing.
  EXPECT_EQ(Values(rows[kTitleScreen]),
            (std::vector<std::string>{"international=USA/Europe missing", "japanese=Japan"}));
  EXPECT_EQ(menu.CurrentChoice(kTitleScreen), 0u);  // the stored value
  // Resolutions: the standard sizes some display holds, plus the displays'
  // own sizes in range, by pixel count.
  EXPECT_EQ(Values(rows[kResolution]),
            (std::vector<std::string>{"0=Window size", "320=320x240", "400=400x300",
                                      "512=512x384", "640=640x360", "640=640x480", "720=720x480", "720=720x576",
                                      "800=800x600", "960=960x540", "1024=1024x576", "1000=1000x700", "1280=1280x720"}));
  EXPECT_EQ(rows[kResolution].choices.back().height, 720);
  EXPECT_TRUE(menu.RowRestartsGame(kAssetPack));
  EXPECT_FALSE(menu.RowRestartsGame(kMusic));
  EXPECT_TRUE(menu.RowRestartsGame(kPreset));  // before any preset change
  EXPECT_FALSE(menu.RowRestartsGame(21));
  EXPECT_EQ(menu.RowText(21), "");

  // Nothing imported: "usa" stands in. A stored pack name that is no
  // plain directory name is not offered.
  GameConfig empty;
  SetIniValue(empty, "Game", "AssetPack", "../elsewhere");
  OptionsMenu bare(empty, {}, {});
  EXPECT_EQ(Values(bare.Rows()[kRegion]), (std::vector<std::string>{"usa=USA"}));
  EXPECT_EQ(Values(bare.Rows()[kAssetPack]), (std::vector<std::string>{"default=PC + branded images"}));
  EXPECT_EQ(Values(bare.Rows()[kTitleScreen]), (std::vector<std::string>{"international=USA/Europe"}));
  EXPECT_EQ(Values(bare.Rows()[kResolution]), (std::vector<std::string>{"0=Window size", "320=320x240"}));
}

TEST(OptionsMenuTest, WhatRowsShow) {
  GameConfig settings;
  OptionsMenu menu(settings, {}, Sizes{{1920, 1080}});
  struct Case {
    size_t row;
    const char* section;
    const char* key;
    const char* value;  // nullptr: unset
    const char* text;
  };
  const std::vector<Case> cases = {
      {kFieldOfView, "Video", "FieldOfView", nullptr, "Field of view: 100%"},
      {kFieldOfView, "Video", "FieldOfView", "1.1", "Field of view: Custom (1.1)"},
      {kFieldOfView, "Video", "FieldOfView", "1.500001", "Field of view: 150%"},
      {kFieldOfView, "Video", "FieldOfView", "wide", "Field of view: 100%"},
      {kAntialias, "Video", "Antialias", "4", "Anti-aliasing: 4x"},
      {kAutoSave, "Game", "AutoSave", nullptr, "Auto-save race progress: On"},
      {kAutoSave, "Game", "AutoSave", "false", "Auto-save race progress: Off"},
      {kMusic, "Game", "Music", "CD", "Music: PC"},
      {kMusic, "Game", "Music", "cd", "Music: N64"},  // text rows compare exactly
  };
  for (const Case& c : cases) {
    GameConfig fresh;
    if (c.value != nullptr) SetIniValue(fresh, c.section, c.key, c.value);
    settings = fresh;
    EXPECT_EQ(menu.RowText(c.row), c.text) << (c.value ? c.value : "unset");
  }
  settings = {};
  EXPECT_EQ(menu.RowText(kResolution), "Internal resolution: Window size");
  SetIniValue(settings, "Video", "InternalWidth", "1000");
  SetIniValue(settings, "Video", "InternalHeight", "700");
  EXPECT_EQ(menu.RowText(kResolution), "Internal resolution: 1000x700");
  SetIniValue(settings, "Video", "InternalWidth", "1280");
  SetIniValue(settings, "Video", "InternalHeight", "720");
  EXPECT_EQ(menu.RowText(kResolution), "Internal resolution: 1280x720");
}

TEST(OptionsMenuTest, ChangesWrapAndWrite) {
  GameConfig settings;
  OptionsMenu menu(settings, {}, Sizes{{1920, 1080}});
  // A custom field of view steps on from the default choice.
  SetIniValue(settings, "Video", "FieldOfView", "1.1");
  SetIniValue(settings, "Video", "GraphicsPreset", "n64");
  EXPECT_TRUE(menu.ChangeRow(kFieldOfView, 1));
  EXPECT_EQ(GetIniString(settings, "Video", "FieldOfView"), "1.25");
  EXPECT_EQ(GetIniString(settings, "Video", "GraphicsPreset"), "custom");
  // Left from the first choice is the last.
  EXPECT_TRUE(menu.ChangeRow(kWindowReflections, -1));
  EXPECT_EQ(GetIniString(settings, "Game", "WindowReflections"), "N64");
  EXPECT_FALSE(menu.ChangeRow(kMusic, 0));
  EXPECT_FALSE(menu.ChangeRow(kRegion, 1));  // one choice only
  EXPECT_FALSE(menu.ChangeRow(99, 1));

  // Which Game rows make the preset custom.
  struct PresetCase {
    size_t row;
    bool custom;
  };
  for (const PresetCase& c : std::vector<PresetCase>{
           {kSoundEffects, false}, {kMusic, false}, {kWindowReflections, false}, {kEffects, true}, {kAutoSave, false}}) {
    SetIniValue(settings, "Video", "GraphicsPreset", "hr");
    EXPECT_TRUE(menu.ChangeRow(c.row, 1));
    EXPECT_EQ(GetIniString(settings, "Video", "GraphicsPreset"), c.custom ? "custom" : "hr") << c.row;
  }

  // Resolution: width, height, scale, preset; the last choice wraps to the
  // window size.
  settings = {};
  SetIniValue(settings, "Video", "RenderScale", "2");
  const size_t last = menu.Rows()[kResolution].choices.size() - 1;
  EXPECT_TRUE(menu.ChangeRow(kResolution, -1));
  EXPECT_EQ(GetIniString(settings, "Video", "InternalWidth"), "1920");
  EXPECT_EQ(GetIniString(settings, "Video", "InternalHeight"), "1080");
  EXPECT_EQ(GetIniString(settings, "Video", "RenderScale"), "1");
  EXPECT_EQ(GetIniString(settings, "Video", "GraphicsPreset"), "custom");
  EXPECT_EQ(menu.CurrentChoice(kResolution), last);
  EXPECT_TRUE(menu.ChangeRow(kResolution, 1));
  EXPECT_EQ(GetIniString(settings, "Video", "InternalWidth"), "0");
  EXPECT_EQ(GetIniString(settings, "Video", "InternalHeight"), "0");
}

TEST(OptionsMenuTest, PresetCyclesFromItsBase) {
  GameConfig settings;
  SetIniValue(settings, "Video", "Antialias", "4");
  SetIniValue(settings, "Game", "Music", "CD");
  const GameConfig before = settings;
  OptionsMenu menu(settings, {}, Sizes{});
  EXPECT_TRUE(menu.ChangeRow(kPreset, 1));  // Custom → N64
  EXPECT_EQ(GetIniString(settings, "Game", "Music"), "XM");
  EXPECT_TRUE(menu.RowRestartsGame(kPreset));  // sound effects, asset pack and others changed
  EXPECT_TRUE(menu.ChangeRow(kPreset, 1));     // → Hale Vavaz, applied to the settings before N64
  GameConfig expected = before;
  ApplyGraphicsPreset(expected, "hr");
  EXPECT_EQ(settings, expected);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(menu.ChangeRow(kPreset, 1));  // round to Custom
  expected = before;
  ApplyGraphicsPreset(expected, "custom");
  EXPECT_EQ(settings, expected);
  // Another row's change forgets the base: the next preset starts from now.
  EXPECT_TRUE(menu.ChangeRow(kMusic, 1));
  EXPECT_FALSE(menu.HasPresetBase());
  EXPECT_TRUE(menu.ChangeRow(kPreset, 1));
  EXPECT_TRUE(menu.HasPresetBase());
  menu.ForgetPresetBase();
  EXPECT_FALSE(menu.HasPresetBase());

  // Whether the preset row restarts depends on what the preset changed.
  GameConfig ultra;
  ApplyGraphicsPreset(ultra, "ultra");
  GameConfig sameValues = ultra;
  OptionsMenu fromUltra(ultra, {}, Sizes{});
  EXPECT_TRUE(fromUltra.ChangeRow(kPreset, 1));  // ultra → worst: anti-aliasing 8 → 1 restarts
  EXPECT_TRUE(fromUltra.RowRestartsGame(kPreset));
  SetIniValue(sameValues, "Video", "GraphicsPreset", "worst");
  OptionsMenu unchanged(sameValues, {}, Sizes{});
  EXPECT_TRUE(unchanged.ChangeRow(kPreset, -1));  // "worst" → ultra, whose values are already there
  EXPECT_FALSE(unchanged.RowRestartsGame(kPreset));
  EXPECT_EQ(GetIniString(sameValues, "Video", "GraphicsPreset"), "ultra");
}

TEST(OptionsMenuTest, CommandLineRowsAreFixed) {
  GameConfig settings;
  OptionsMenu menu(settings, {}, Sizes{});
  GameConfig overrides;
  ApplyGraphicsPreset(overrides, "n64");
  menu.SetSettings(overrides);
  for (size_t row : {kAssetPack, kMusic, kAntialias, kFieldOfView, kResolution, kPreset}) {
    EXPECT_FALSE(menu.IsRowEditable(row)) << row;
    EXPECT_FALSE(menu.ChangeRow(row, 1)) << row;
  }
  EXPECT_TRUE(menu.IsRowEditable(kAutoSave));
  EXPECT_FALSE(menu.IsRowEditable(99));
  EXPECT_EQ(menu.RowText(kMusic), "Music: N64");
  EXPECT_EQ(menu.RowText(kResolution), "Internal resolution: 320x240");
  EXPECT_TRUE(settings.sections.empty());
  // An override that is no choice shows as it is.
  GameConfig odd;
  SetIniValue(odd, "Video", "ScreenShader", "sepia");
  menu.SetSettings(odd);
  EXPECT_EQ(menu.RowText(16), "Screen shader: sepia");
}

// A mod left out of the run: the row shows the pack that runs, not the one
// the settings name; a choice whose save fails is undone and the row still
// shows that pack; choosing the mod again (the same value as stored) is
// heard as a choice, and the row then shows it.
TEST(OptionsMenuTest, ThePackRowShowsThePackThatRuns) {
  test::TempDir dir("options-pack");
  const fs::path root = MakeRoot(dir, {}, {"mymod"});
  GameConfig settings;
  SetIniValue(settings, "Game", "AssetPack", "mymod");
  const std::vector<fs::path> roots = {root};
  OptionsMenu menu(settings, roots, Sizes{});
  std::vector<std::string> chosen;
  menu.SetRunningPack("default", [&chosen](const std::string& name) { chosen.push_back(name); });
  EXPECT_EQ(menu.RowText(kAssetPack), "Asset pack: PC + branded images");
  // Choices: default, mymod. A change of another row is no pack choice.
  EXPECT_EQ(menu.ChangeRowAndSave(kMusic, 1, dir / "settings.ini"), OptionChange::kSaved);
  EXPECT_TRUE(chosen.empty());
  test::WriteFile(dir / "file", "x");
  EXPECT_EQ(menu.ChangeRowAndSave(kAssetPack, 1, dir / "file" / "settings.ini"), OptionChange::kUndone);
  EXPECT_TRUE(chosen.empty());
  EXPECT_EQ(menu.RowText(kAssetPack), "Asset pack: PC + branded images");
  EXPECT_EQ(menu.ChangeRowAndSave(kAssetPack, 1, dir / "settings.ini"), OptionChange::kSaved);
  EXPECT_EQ(chosen, (std::vector<std::string>{"mymod"}));
  EXPECT_EQ(menu.RowText(kAssetPack), "Asset pack: mymod");
  EXPECT_EQ(GetIniString(settings, "Game", "AssetPack"), "mymod");
}

TEST(OptionsMenuTest, AFailedSaveUndoesTheChange) {
  test::TempDir dir("options-save");
  GameConfig settings;
  OptionsMenu menu(settings, {}, Sizes{});
  EXPECT_EQ(menu.ChangeRowAndSave(kMusic, 1, dir / "settings.ini"), OptionChange::kSaved);
  EXPECT_NE(test::ReadFile(dir / "settings.ini").find("Music=CD"), std::string::npos);
  EXPECT_EQ(menu.ChangeRowAndSave(kMusic, 0, dir / "settings.ini"), OptionChange::kNone);

  test::WriteFile(dir / "file", "x");
  const GameConfig before = settings;
  EXPECT_EQ(menu.ChangeRowAndSave(kPreset, 1, dir / "file" / "settings.ini"), OptionChange::kUndone);
  EXPECT_EQ(settings, before);
  EXPECT_FALSE(menu.HasPresetBase());
  EXPECT_TRUE(menu.RowRestartsGame(kPreset));
}

}  // namespace
}  // namespace brackwind
