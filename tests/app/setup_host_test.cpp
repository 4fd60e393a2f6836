// The setup wizard host's rules apart from the window: the key table, the
// scripted pointer, the ZIP scan's entry callback, the services it binds
// (the disc field's check) and the portable installation's save.
#include <gtest/gtest.h>

#include "app/setup_host.h"

#include <map>

#include "complete_cartridge.h"
#include "convert/cartridge_tables.h"
#include "setup/setup_wizard.h"
#include "setup/text_screen.h"
#include "support/disc_fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(SetupKeys, TheHostsTableFirstMatchWins) {
  using W = SetupKeyAction::Window;
  EXPECT_EQ(HandleSetupKey(SDLK_U, SDL_KMOD_LCTRL, true).window, W::kToggleUnlockedFrameRate);
  EXPECT_EQ(HandleSetupKey(SDLK_F11, SDL_KMOD_NONE, true).window, W::kToggleFullScreen);
  const SetupKeyAction altEnter = HandleSetupKey(SDLK_RETURN, SDL_KMOD_LALT, true);
  EXPECT_EQ(altEnter.window, W::kToggleFullScreen);
  EXPECT_TRUE(altEnter.events.empty());  // the wizard never sees it

  struct Case {
    SDL_Keycode key;
    SDL_Keymod mod;
    SetupEventKind kind;
    SetupKey setupKey;
    bool shift;
  };
  const Case cases[] = {
      {SDLK_TAB, SDL_KMOD_LSHIFT, SetupEventKind::kKey, SetupKey::kTab, true},
      {SDLK_KP_ENTER, SDL_KMOD_NONE, SetupEventKind::kKey, SetupKey::kEnter, false},
      {SDLK_A, SDL_KMOD_RCTRL, SetupEventKind::kKey, SetupKey::kSelectAll, false},
      {SDLK_BACKSPACE, SDL_KMOD_LALT, SetupEventKind::kKey, SetupKey::kDeleteWordLeft, false},
      {SDLK_DELETE, SDL_KMOD_LGUI, SetupEventKind::kKey, SetupKey::kDeleteWordRight, false},
      {SDLK_LEFT, SDL_KMOD_LCTRL | SDL_KMOD_LSHIFT, SetupEventKind::kKey, SetupKey::kWordLeft, true},
      {SDLK_RIGHT, SDL_KMOD_NONE, SetupEventKind::kKey, SetupKey::kRight, false},
      {SDLK_PAGEDOWN, SDL_KMOD_NONE, SetupEventKind::kKey, SetupKey::kPageDown, false},
      {SDLK_ESCAPE, SDL_KMOD_NONE, SetupEventKind::kKey, SetupKey::kEscape, false},
      {SDLK_B, SDL_KMOD_LALT, SetupEventKind::kAccelerator, SetupKey::kTab, false},
  };
  for (const Case& c : cases) {
    const SetupKeyAction action = HandleSetupKey(c.key, c.mod, true);
    ASSERT_EQ(action.events.size(), 1u) << c.key;
    EXPECT_EQ(action.events[0].kind, c.kind) << c.key;
    if (c.kind == SetupEventKind::kKey) {
      EXPECT_EQ(action.events[0].key, c.setupKey) << c.key;
    }
    EXPECT_EQ(action.events[0].shift, c.shift) << c.key;
  }
  EXPECT_EQ(HandleSetupKey(SDLK_7, SDL_KMOD_RALT, true).events[0].accelerator, '7');
  // Printable keys arrive as text input, not as keys.
  EXPECT_TRUE(HandleSetupKey(SDLK_Q, SDL_KMOD_NONE, true).events.empty());

  // Copy and cut: only with a selection; cut then deletes it.
  EXPECT_FALSE(HandleSetupKey(SDLK_C, SDL_KMOD_LCTRL, true).copySelection);
  const SetupKeyAction copy = HandleSetupKey(SDLK_C, SDL_KMOD_LCTRL, false);
  EXPECT_TRUE(copy.copySelection);
  EXPECT_TRUE(copy.events.empty());
  const SetupKeyAction cut = HandleSetupKey(SDLK_X, SDL_KMOD_LGUI, false);
  EXPECT_TRUE(cut.copySelection);
  ASSERT_EQ(cut.events.size(), 1u);
  EXPECT_EQ(cut.events[0].key, SetupKey::kDelete);
  EXPECT_TRUE(HandleSetupKey(SDLK_X, SDL_KMOD_LCTRL, true).events.empty());
  EXPECT_TRUE(HandleSetupKey(SDLK_V, SDL_KMOD_LCTRL, true).pasteClipboard);
}

TEST(ScriptedPointerTest, LastActiveCommandWinsAndTheButtonIsReleasedWhereItWas) {
  Script script;
  script.mouseSteps = {{2, 10, 24, 1, 2}, {3, 100, 120, 0, 1}, {3, 50, 60, 1, 1}};
  ScriptedPointer pointer;
  auto kinds = [](const std::vector<SetupEvent>& events) {
    std::vector<std::pair<SetupEventKind, std::pair<int32_t, int32_t>>> out;
    for (const SetupEvent& e : events) out.push_back({e.kind, {e.x, e.y}});
    return out;
  };
  using K = SetupEventKind;
  EXPECT_TRUE(StepScriptedPointer(pointer, script, 1).empty());
  EXPECT_EQ(kinds(StepScriptedPointer(pointer, script, 2)),
            (decltype(kinds({})){{K::kPointerMove, {20, 40}}, {K::kPointerDown, {20, 40}}}));
  // Frame 3: three commands active, the last decides (x 2, y 400/240).
  EXPECT_EQ(kinds(StepScriptedPointer(pointer, script, 3)), (decltype(kinds({})){{K::kPointerMove, {100, 100}}}));
  EXPECT_EQ(kinds(StepScriptedPointer(pointer, script, 4)), (decltype(kinds({})){{K::kPointerUp, {100, 100}}}));
  EXPECT_TRUE(StepScriptedPointer(pointer, script, 5).empty());
  EXPECT_TRUE(pointer.active);
}

TEST(ZipRoms, KnownImagesAreWrittenUnderTheirNamesAndUnknownOnesSkipped) {
  const ScopedCartridgeTables tables(test::CompleteCartridgeTables());
  TempDir dir("zip-roms");
  std::vector<std::pair<WizardCartridge, fs::path>> reported;
  auto onRom = [&](WizardCartridge cartridge, const fs::path& path) {
    reported.push_back({cartridge, path});
    return true;
  };
  // An Asian image in the byte-swapped order: stored big-endian as Asia.z64,
  // reported as the USA cartridge.
  std::vector<uint8_t> asia = test::CompleteCartridgeImage(RomRelease::Asia);
  const std::vector<uint8_t> bigEndian = asia;
  for (size_t i = 0; i + 1 < asia.size(); i += 2) std::swap(asia[i], asia[i + 1]);
  EXPECT_TRUE(WriteZipRom(asia, dir / "search", onRom));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].first, WizardCartridge::kUsa);
  EXPECT_EQ(reported[0].second, dir / "search" / "Asia.z64");
  const std::string written = ReadFile(dir / "search" / "Asia.z64");
  EXPECT_EQ(written, std::string(bigEndian.begin(), bigEndian.end()));

  std::vector<uint8_t> europe = test::CompleteCartridgeImage(RomRelease::Eur);
  EXPECT_FALSE(WriteZipRom(europe, dir / "search", [](WizardCartridge, const fs::path&) { return false; }));
  EXPECT_TRUE(fs::is_regular_file(dir / "search" / "European.z64"));

  std::vector<uint8_t> notAnImage{1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint8_t> unknown = test::CompleteCartridgeImage(RomRelease::Jpn);
  unknown.back() ^= 0xFF;  // a console image of no known release
  EXPECT_TRUE(WriteZipRom(notAnImage, dir / "search", onRom));
  EXPECT_TRUE(WriteZipRom(unknown, dir / "search", onRom));
  EXPECT_EQ(reported.size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "search" / "Japanese.z64"));
  // A directory that cannot be made skips the entry and goes on.
  WriteFile(dir / "blocked", "file");
  std::vector<uint8_t> again = test::CompleteCartridgeImage(RomRelease::Usa);
  EXPECT_TRUE(WriteZipRom(again, dir / "blocked" / "sub", onRom));
  EXPECT_EQ(reported.size(), 1u);
}

// The disc field runs the host's disc check: a folder without the game's
// files and a file that is no disc image are refused with the check's own
// text before Next; a folder holding the disc's files passes.
TEST(SetupHostServices, TheDiscFieldRunsTheRealDiscCheck) {
  TempDir dir("host-disc");
  GamePaths paths{dir / "config", dir / "data", dir / "state", dir / "cache", false, false};
  fs::create_directories(dir / "empty");
  for (const auto& [name, content] : test::MakeGameDiscFiles()) WriteFile(dir / "disc" / name, content);
  WriteFile(dir / "noise.iso", std::string(4096, '\x5a'));
  const WizardServices services = MakeHostWizardServices(paths, {});
  ASSERT_TRUE(services.checkDiscSource);
  EXPECT_EQ(services.checkDiscSource(dir / "disc"), std::nullopt);
  const std::optional<std::string> empty = services.checkDiscSource(dir / "empty");
  ASSERT_TRUE(empty);
  EXPECT_NE(empty->find("HaleRally.pod"), std::string::npos) << *empty;
  EXPECT_TRUE(services.checkDiscSource(dir / "noise.iso"));

  // Through the wizard: the empty folder is marked on the field at once.
  WizardServices withStored = services;
  withStored.discImage = dir / "empty";
  SetupWizard wizard(std::move(withStored));
  SetupEvent games;
  games.kind = SetupEventKind::kAccelerator;
  games.accelerator = 'p';
  wizard.HandleEvent(games);
  ASSERT_EQ(wizard.Screen(), SetupScreen::kGameFiles);
  EXPECT_EQ(wizard.FieldText(field_id::kDisc), (dir / "empty").string());
  TextScreen screen;
  wizard.Render(screen, 0);
  std::string status;
  for (int32_t c = 7; c < 61; ++c) status.push_back(static_cast<char>(screen.Cell(c, 8).glyph));
  status.erase(status.find_last_not_of(' ') + 1);
  EXPECT_EQ(status, empty->substr(0, 54));
  EXPECT_EQ(screen.Cell(7, 7).background, 4);    // the field's error mark
  EXPECT_EQ(screen.Cell(42, 19).foreground, 9);  // "< Next >" dimmed
}

// A portable installation chosen in the wizard: the four directories and
// the settings file are made there and the run's paths follow; a failure
// keeps the paths and says so.
TEST(SetupHostPortable, SavesTheInstallationOrSaysWhyNot) {
  TempDir dir("host-portable");
  GameConfig config;
  SetIniValue(config, "SetupWizard", "DiscImage", "disc");
  const GamePaths platform{dir / "config", dir / "data", dir / "state", dir / "cache", false, false};

  GamePaths paths = platform;
  ASSERT_TRUE(SavePortableInstallation(paths, config, dir / "portable", {}));
  EXPECT_EQ(paths.configDirectory, dir / "portable");
  EXPECT_EQ(paths.dataDirectory, dir / "portable");
  EXPECT_EQ(paths.stateDirectory, dir / "portable" / "state");
  EXPECT_EQ(paths.cacheDirectory, dir / "portable" / "cache");
  EXPECT_TRUE(paths.portableConfig && paths.portableData);
  EXPECT_TRUE(fs::is_directory(dir / "portable" / "state"));
  EXPECT_TRUE(fs::is_directory(dir / "portable" / "cache"));
  EXPECT_NE(ReadFile(dir / "portable" / "HaleRally.ini").find("DiscImage=disc"), std::string::npos);

  struct Case {
    const char* label;
    fs::path directory;
    fs::path keep;
  };
  WriteFile(dir / "blocked", "a file where the folder should be");
  WriteFile(dir / "damaged" / "HaleRally.ini", "[damaged");
  for (const Case& c : {Case{"the folder cannot be made", dir / "blocked" / "portable", {}},
                        Case{"the settings there are a damaged file kept in place", dir / "damaged",
                             dir / "damaged" / "HaleRally.ini"}}) {
    test::LogCapture log;
    GamePaths kept = platform;
    EXPECT_FALSE(SavePortableInstallation(kept, config, c.directory, c.keep)) << c.label;
    EXPECT_EQ(kept.configDirectory, platform.configDirectory) << c.label;
    EXPECT_FALSE(kept.portableConfig) << c.label;
    EXPECT_EQ(log.Count("Cannot save the portable installation."), 1u) << c.label;
  }
  EXPECT_EQ(ReadFile(dir / "damaged" / "HaleRally.ini"), "[damaged");
}

}  // namespace
}  // namespace brackwind
