// The real program under Xvfb with software Vulkan: the setup wizard when no
// game data is found, the passes and the loop's diagnostic frames on the
// fixture data root, the restart keys, the double Escape, the exit statuses
// and what the settings file holds afterwards.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string_view>
#include <nlohmann/json.hpp>

#include "app/refusal_words.h"
#include "assets/asset_store.h"
#include "assets/layered_tree.h"
#include "assets/tree_record.h"
#include "assets/import_state.h"
#include "sdl/settings.h"
#include "sdl/settings_keys.h"
#include "engine/ghost_json.h"
#include "engine/ghost_record.h"
#include "engine/hud_race_strings.h"
#include "engine/track.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "raceview/race_scene.h"
#include "support/data_root_fixture.h"
#include "support/game_sounds_fixture.h"
#include "support/gltf_fixture.h"
#include "support/race_assets.h"
#include "support/vehicle_race.h"
#include "support/menu_pack_fixture.h"
#ifdef BRACKWIND_WHOLE_GAME_PROGRAM_PATH
#include "complete_disc.h"
#include "whole_game_cartridge.h"
#endif
#include "support/permission_bits.h"
#include "support/program_runner.h"
#include "support/race_pack_files.h"
#include "support/screenshot_picture.h"
#include "support/temp_dir.h"
#include "x_windows.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::Picture;
using test::ReadFile;
using test::ReadPicture;
using test::TempDir;
using test::WriteFile;

fs::path ProgramPath() { return BRACKWIND_PROGRAM_PATH; }

// The messages of the log, without their time stamps.
std::vector<std::string> LogMessages(const fs::path& log) {
  std::vector<std::string> messages;
  std::istringstream lines(ReadFile(log));
  for (std::string line; std::getline(lines, line);) {
    messages.push_back(line.size() > 24 ? line.substr(24) : line);
  }
  return messages;
}

// The packs the passes of a run used, in order, as the log names them.
std::vector<std::string> PacksUsed(const std::vector<std::string>& log) {
  std::vector<std::string> packs;
  for (const std::string& m : log) {
    if (m.starts_with("[info] Using asset pack ")) packs.push_back(m.substr(24, m.find(" (") - 24));
  }
  return packs;
}

size_t CountMessages(const std::vector<std::string>& log, std::string_view message) {
  return static_cast<size_t>(std::ranges::count(log, std::string(message)));
}

// The runner fails the test that started a program whose output holds a
// sanitizer report, whatever its exit status: a report's status 1 is also
// the status of many expected failures.
TEST(ProgramRunner, ASanitizerReportInTheProgramsOutputFailsTheTest) {
  struct Case {
    const char* output;
    bool report;
  } cases[] = {
      {"==123==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020\n#0 0x1 in Mix\n", true},
      {"x.cpp:12:5: runtime error: signed integer overflow\n", true},
      {"==9==ERROR: LeakSanitizer: detected memory leaks\n", true},
      {"WARNING: ThreadSanitizer: data race (pid=4)\n", true},
      {"Cannot read the runtime error log.\n[error] Sanitizer settings unknown\n", false},
  };
  for (const Case& c : cases) {
    const std::string report = test::FindSanitizerReport(std::string("start\n") + c.output);
    EXPECT_EQ(!report.empty(), c.report) << c.output;
    if (c.report) {
      EXPECT_EQ(report, c.output);
    }
  }
  EXPECT_NONFATAL_FAILURE(
      test::RunProgram("/bin/sh", {"-c", "echo '==7==ERROR: AddressSanitizer: heap-use-after-free' >&2; exit 1"},
                       {}, "", "/"),
      "heap-use-after-free");
}

class ProgramRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::DisplayEnvironment().empty()) {
      GTEST_SKIP() << "no display: run under xvfb-run";
    }
    fs::create_directories(home_);
    fs::create_directories(cwd_);
  }

  std::map<std::string, std::string> Environment() const {
    std::map<std::string, std::string> env = test::IsolatedProgramEnvironment(root_.path(), home_);
    env["SDL_AUDIODRIVER"] = "dummy";
    for (const auto& [name, value] : environmentOfRow_) env[name] = value;
    return env;
  }

  // The program's arguments with a 640 x 360 window, unless they name a size:
  // the software rasterizer draws a quarter of the default size's pixels,
  // and what the rows look for does not depend on the size.
  static std::vector<std::string> SmallWindow(std::vector<std::string> args) {
    if (std::ranges::find(args, "--width") == args.end()) args.insert(args.begin(), {"--width", "640", "--height", "360"});
    return args;
  }

  // `smallWindow` false leaves the size to the settings file.
  test::ProgramResult RunScript(const std::string& script, const std::vector<std::string>& extra = {},
                                bool smallWindow = true) const {
    WriteFile(cwd_ / "script.txt", script);
    std::vector<std::string> args = extra;
    args.push_back("run-script");
    args.push_back("script.txt");
    return test::RunProgram(ProgramPath(), smallWindow ? SmallWindow(args) : args, Environment(), "", cwd_,
                            std::chrono::seconds(120), {}, asPlayer_);
  }

  // Copies the run's screenshots and log to BRACKWIND_KEEP_SCREENSHOTS, when
  // set, for a person to look at.
  void KeepScreenshots() const {
    const char* keep = std::getenv("BRACKWIND_KEEP_SCREENSHOTS");
    if (keep == nullptr) return;
    std::error_code ec;
    fs::copy(Data() / "screenshots", keep, fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
    fs::copy(Log(), fs::path(keep) / "game.log", fs::copy_options::overwrite_existing, ec);
    // The files the run saved (settings, notes), for comparing two builds' runs.
    if (std::getenv("BRACKWIND_KEEP_ROOT") != nullptr) {
      fs::copy(Config(), fs::path(keep) / "config", fs::copy_options::overwrite_existing | fs::copy_options::recursive,
               ec);
    }
  }

  // Starts a case of a table afresh: the fixture data root alone, no
  // settings, no log.
  auto FreshRoot() const {
    for (const char* folder : {"xdg-data", "xdg-config", "xdg-state"}) fs::remove_all(root_ / folder);
    return test::WriteFixtureDataRoot(Data());
  }
  // A start that met the mod "mymod"'s damaged `file` (its place in the mod):
  // the mod is left out, the file named where it lies in the log and, to the
  // player, by its place in the mod with `reason`; the setting goes back to
  // the imported pack.
  void ExpectModLeftOut(const std::vector<std::string>& log, const std::string& file, const std::string& reason) const {
    const fs::path lies = Data() / "assets" / "mymod" / file;
    EXPECT_EQ(CountMessages(log, "[error] Asset pack mymod is left out: its file " + lies.string() + " cannot be used."),
              1u)
        << ReadFile(Log());
    EXPECT_EQ(CountMessages(log, "[info] For the player: Asset pack mymod is left out: its file " + ShortPlace(file) +
                                     " cannot be used: " + reason +
                                     ". Mend the file, then choose the pack again in Options."),
              1u)
        << ReadFile(Log());
    EXPECT_EQ(GetIniString(LoadIni(Config() / "HaleRally.ini"), "Game", "AssetPack"), "default");
  }
  // The start after it: the imported pack, without a word to the player.
  void ExpectImportedPackWithoutAWord(const std::vector<std::string>& log) const {
    EXPECT_EQ(PacksUsed(log), std::vector<std::string>{"default"}) << ReadFile(Log());
    EXPECT_FALSE(std::ranges::any_of(
        log, [](const std::string& m) { return m.find("For the player") != std::string::npos; }))
        << ReadFile(Log());
  }

  // The menus' pack with its intro left out, so that a run reaches the main
  // menu at once.
  static test::MenuPackFixture MenusWithoutIntro() {
    test::MenuPackFixture menus = test::MakeMenuPackFixture();
    menus.packJson["intro"] = nlohmann::json::array();
    return menus;
  }
  // Starts a case of a mod's table afresh: the menus' pack (no intro, a main
  // menu that never idles into its demo), the imported pack sealed, and
  // the mod `modName` beside it with nothing but its pack.json.
  ::testing::AssertionResult FreshRootWithMod(const std::string& modName) const {
    if (const std::optional<std::string> failed = FreshRoot()) return ::testing::AssertionFailure() << *failed;
    test::MenuPackFixture menus = MenusWithoutIntro();
    menus.packJson["mainMenuIdleSeconds"] = 3600.0;
    menus.Write(Data());
    if (!WriteImportFiles(Data() / "assets" / "default")) {
      return ::testing::AssertionFailure() << "the imported pack's inventory was not written";
    }
    WriteFile(Data() / "assets" / modName / "pack.json", "{}");
    return ::testing::AssertionSuccess();
  }

  fs::path Config() const { return root_ / "xdg-config" / "Brackwind"; }
  fs::path Data() const { return root_ / "xdg-data" / "Brackwind"; }
  fs::path Log() const { return root_ / "xdg-state" / "Brackwind" / "game.log"; }
  fs::path Shot(int frame) const {
    char name[32];
    std::snprintf(name, sizeof(name), "frame-%06d.png", frame);
    return Data() / "screenshots" / name;
  }

  TempDir root_{"program-run"};
  fs::path home_ = root_ / "home";
  fs::path cwd_ = root_ / "cwd";
  // What a row of a table sets in the program's environment beyond the
  // isolated one.
  std::map<std::string, std::string> environmentOfRow_;
  // The program meets files as a player's process does (permission bits
  // hold, other users' files are theirs), also where the tests run as root.
  bool asPlayer_ = false;
};

TEST_F(ProgramRunTest, WithoutGameDataTheWizardOpensInTheWindow) {
  const test::ProgramResult run = RunScript("3 screenshot\n5 key Tab 1\n8 screenshot\n10 quit\n");
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 1);  // the wizard was closed before it finished
  const std::vector<std::string> log = LogMessages(Log());
  EXPECT_EQ(CountMessages(log, "[info] Missing game data; starting setup."), 1u);
  EXPECT_EQ(CountMessages(log, "[info] Restarting the game."), 0u);

  std::optional<Picture> picture = ReadPicture(Shot(8));
  ASSERT_TRUE(picture) << Shot(8);
  // The text screen: mostly the wizard's blue, with light text in the title
  // row.
  size_t blue = 0;
  for (const auto& p : picture->pixels) blue += p == std::array<uint8_t, 3>{0x00, 0x00, 0xAA};
  EXPECT_GT(blue, picture->pixels.size() / 2);
  size_t light = 0;
  for (int y = 0; y < picture->height / 20; ++y) {
    for (int x = 0; x < picture->width; ++x) light += picture->At(x, y)[0] > 0x80;
  }
  EXPECT_GT(light, 100u) << "the title row holds text";
  // Settings were saved at the end of the run, with the defaults.
  const GameConfig settings = LoadIni(Config() / "HaleRally.ini");
  for (const SettingDefault& d : kSettingDefaults) {
    EXPECT_TRUE(GetIniString(settings, d.section, d.key)) << d.section << "/" << d.key;
  }
}

TEST_F(ProgramRunTest, AScriptThatCannotOperateTheWizardEndsAtOnce) {
  const test::ProgramResult run = RunScript("1 press a\n10 quit\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(LogMessages(Log()).back(), "[error] Missing game data. Use brackwind import --cd DISC --rom ROM.");
  EXPECT_FALSE(fs::exists(Config() / "HaleRally.ini"));
}

// The import's own record damaged in place, at the size the import sealed:
// the start asks for a new import naming the file, and a script that
// cannot operate the wizard ends the run.
TEST_F(ProgramRunTest, ADamagedImportRecordIsNamedWhenANewImportIsAskedFor) {
  ASSERT_EQ(test::WriteFixtureDataRoot(Data()), std::nullopt);
  const fs::path record = Data() / "assets" / "default" / "import.ini";
  WriteFile(record, std::string(ReadFile(record).size(), '\0'));
  const test::ProgramResult run = RunScript("1 press a\n10 quit\n");
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> log = LogMessages(Log());
  EXPECT_EQ(std::ranges::count_if(log,
                                  [](const std::string& m) {
                                    return m.ends_with("Your imported game file assets/default/import.ini is damaged. "
                                                       "A new import of your game files mends it: import them again "
                                                       "to continue.");
                                  }),
            1)
      << ReadFile(Log());
  EXPECT_EQ(log.back(), "[error] Missing game data. Use brackwind import --cd DISC --rom ROM.");
}

// On the fixture root the pass has no intro yet, so the loop shows its
// diagnostic colour: port 1's stick in red and green, its buttons in blue.
TEST_F(ProgramRunTest, FixtureRootRunsItsPassesRestartsOnceAndQuitsWithDoubleEscape) {
  ASSERT_EQ(test::WriteFixtureDataRoot(Data()), std::nullopt);
  // What an import killed halfway left behind is put right before the check.
  WriteFile(Data() / ".brackwind-import-killed" / "assets" / "default" / "pack.json", "{}");
  const test::ProgramResult run = RunScript(
      "1 press a 3\n2 screenshot\n10 screenshot\n"
      "20 key Ctrl 6\n20 key Shift 6\n20 key R 6\n"  // held for six frames: one restart
      "30 screenshot\n40 key Escape 1\n45 key Escape 1\n60 screenshot\n300 quit\n");
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::exists(Data() / ".brackwind-import-killed"));
  const std::vector<std::string> log = LogMessages(Log());
  EXPECT_EQ(CountMessages(log, "[info] Restarting the game."), 1u);
  EXPECT_EQ(CountMessages(log, "[info] Using region USA with base USA."), 2u);
  EXPECT_EQ(CountMessages(log, "[info] Missing game data; starting setup."), 0u);

  const std::optional<Picture> pressed = ReadPicture(Shot(2));
  const std::optional<Picture> idle = ReadPicture(Shot(10));
  ASSERT_TRUE(pressed && idle);
  EXPECT_EQ(pressed->At(pressed->width / 2, pressed->height / 2), (std::array<uint8_t, 3>{128, 128, 153}));
  EXPECT_EQ(idle->At(10, idle->height - 20), (std::array<uint8_t, 3>{128, 128, 51}));
  // The frame counter goes on across the restart; the double Escape at 45
  // ended the run before frame 60.
  EXPECT_TRUE(fs::exists(Shot(30)));
  EXPECT_FALSE(fs::exists(Shot(60)));

  const GameConfig settings = LoadIni(Config() / "HaleRally.ini");
  for (const SettingDefault& d : kSettingDefaults) {
    EXPECT_EQ(GetIniString(settings, d.section, d.key), std::string(d.value)) << d.section << "/" << d.key;
  }
  EXPECT_EQ(GetIniString(settings, "Game", "Region"), "usa");  // the imported region fills a missing key
}

// The pack and region of a pass: presets, a pack that does not exist, a
// region whose pack was never imported.
TEST_F(ProgramRunTest, PackAndRegionChoicesFallBackWithTheirWarnings) {
  ASSERT_EQ(test::WriteFixtureDataRoot(Data()), std::nullopt);
  struct Case {
    std::vector<std::string> args;
    std::string line;  // the start of one line of the log
  };
  const std::vector<Case> cases = {
      {{"--preset", "hr"}, "[info] Using asset pack hale ("},
      {{"--preset", "hr", "--asset-pack", "default"}, "[info] Using PC sound effects."},
      {{"--asset-pack", "nosuch"}, "[warning] Cannot read asset pack nosuch; using default."},
      {{"--region", "eur"}, "[warning] Region Europe is unavailable; using USA."},
  };
  for (const Case& c : cases) {
    const test::ProgramResult run = RunScript("3 quit\n", c.args);
    EXPECT_EQ(run.status, 0) << c.line;
    const std::vector<std::string> log = LogMessages(Log());
    EXPECT_EQ(std::ranges::count_if(log, [&](const std::string& m) { return m.starts_with(c.line); }), 1)
        << c.line << "\n" << ReadFile(Log());
  }
  // The fallback does not change the saved region.
  EXPECT_EQ(GetIniString(LoadIni(Config() / "HaleRally.ini"), "Game", "Region"), "usa");
}

// A GPU driver name the platform does not know no longer stops every start:
// the log names the setting and its file, and the default driver is used.
TEST_F(ProgramRunTest, AnUnknownGpuDriverFallsBackToTheDefaultDriver) {
  ASSERT_EQ(test::WriteFixtureDataRoot(Data()), std::nullopt);
  WriteFile(Config() / "HaleRally.ini", "[Video]\r\nGpuDriver=nosuch\r\n");
  const test::ProgramResult run = RunScript("3 quit\n");
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << ReadFile(Log());
  const std::string line = "[warning] Unknown GPU driver nosuch in [Video] GpuDriver of " +
                           (Config() / "HaleRally.ini").string() + "; using the default driver.";
  EXPECT_GE(CountMessages(LogMessages(Log()), line), 1u) << ReadFile(Log());
  // The setting stays as the player wrote it.
  EXPECT_EQ(GetIniString(LoadIni(Config() / "HaleRally.ini"), "Video", "GpuDriver"), "nosuch");
}

TEST_F(ProgramRunTest, ADamagedSettingsFileIsKeptAndNeverWrittenOver) {
  ASSERT_EQ(test::WriteFixtureDataRoot(Data()), std::nullopt);
  const std::string damaged = "[Game]\r\nRegion=eur\r\n\xFF\xFE broken\r\n";
  WriteFile(Config() / "HaleRally.ini", damaged);
  // Killed as soon as the log says the file was damaged, long before the
  // run's end would save the settings: the lines read are in the file
  // already, and the file as it was beside it.
  {
    WriteFile(cwd_ / "script.txt", "100000000 quit\n");
    const fs::path log = Log();
    const test::ProgramResult killed = test::RunProgram(
        ProgramPath(), SmallWindow({"run-script", "script.txt"}), Environment(), "", cwd_, std::chrono::seconds(120),
        [&](int pid) {
          if (ReadFile(log).find("cannot be read at line 3") != std::string::npos) ::kill(pid, SIGKILL);
        });
    ASSERT_FALSE(killed.timedOut) << ReadFile(log);
    EXPECT_EQ(ReadFile(Config() / "HaleRally.ini.bad"), damaged);
    const GameConfig kept = LoadIni(Config() / "HaleRally.ini");
    EXPECT_EQ(GetIniString(kept, "Game", "Region"), "eur");
    EXPECT_FALSE(GetIniString(kept, "Video", "Fullscreen")) << "saved at the run's end, which never came";
    fs::remove(Config() / "HaleRally.ini.bad");
    WriteFile(Config() / "HaleRally.ini", damaged);
  }
  // Kept aside as .bad: the run then saves what it read over the original.
  const test::ProgramResult kept = RunScript("5 quit\n");
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(ReadFile(Config() / "HaleRally.ini.bad"), damaged);
  EXPECT_TRUE(GetIniString(LoadIni(Config() / "HaleRally.ini"), "Video", "Fullscreen"));
  // Every line that can be read is kept.
  EXPECT_EQ(GetIniString(LoadIni(Config() / "HaleRally.ini"), "Game", "Region"), "eur");

  // A second damaged file is kept under a name of its own: the first kept
  // copy stays as it was.
  const std::string damagedAgain = "[Game]\r\nRegion=jpn\r\n\xFF\xFE broken again\r\n";
  WriteFile(Config() / "HaleRally.ini", damagedAgain);
  const test::ProgramResult keptAgain = RunScript("5 quit\n");
  EXPECT_EQ(keptAgain.status, 0) << keptAgain.err;
  EXPECT_EQ(ReadFile(Config() / "HaleRally.ini.bad"), damaged);
  EXPECT_EQ(ReadFile(Config() / "HaleRally.ini.2.bad"), damagedAgain);
  EXPECT_FALSE(fs::exists(Config() / "HaleRally.ini.bad.lock"));

  // When it cannot be kept (every kept name taken by a directory), nothing
  // of the run writes over it, not even the shortcuts' changes.
  WriteFile(Config() / "HaleRally.ini", damaged);
  fs::remove(Config() / "HaleRally.ini.bad");
  fs::remove(Config() / "HaleRally.ini.2.bad");
  fs::create_directories(Config() / "HaleRally.ini.bad");
  for (int n = 2; n <= 100; ++n) fs::create_directories(Config() / ("HaleRally.ini." + std::to_string(n) + ".bad"));
  const test::ProgramResult unkept = RunScript("3 key Ctrl 2\n3 key U 2\n8 quit\n");
  EXPECT_EQ(unkept.status, 0) << unkept.err;
  EXPECT_EQ(ReadFile(Config() / "HaleRally.ini"), damaged);
  const std::vector<std::string> log = LogMessages(Log());
  EXPECT_TRUE(std::ranges::any_of(log, [](const std::string& m) {
    return m.find("cannot be kept as") != std::string::npos;
  }));
}

// Display options inside their ranges whose multisampled targets are more
// than the device takes (4 samples of 8192 x 8200 are above 1 GiB; the
// software device refuses 16384 x 16384 with 4 samples, and SDL's error
// path for that refusal freed twice): the renderer takes fewer samples and
// says so once, and the run goes on and ends cleanly, whether the options
// come from the command line or from the settings file.
TEST_F(ProgramRunTest, RenderTargetsTooLargeForTheDeviceTakeFewerSamples) {
  struct Case {
    std::vector<std::string> args;
    std::string settings;
  } cases[] = {
      {{"--width", "8192", "--height", "8200", "--antialias", "4"}, ""},
      {{}, "[Video]\r\nWidth=8192\r\nHeight=8200\r\nAntialias=4\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.empty() ? "command line" : "settings file");
    ASSERT_EQ(FreshRoot(), std::nullopt);
    if (!c.settings.empty()) WriteFile(Config() / "HaleRally.ini", c.settings);
    const test::ProgramResult run = RunScript("2 quit\n", c.args, false);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> log = LogMessages(Log());
    EXPECT_EQ(CountMessages(log, "[info] Rendering at resolution 8192x8200."), 1u) << ReadFile(Log());
    EXPECT_EQ(CountMessages(log, "[warning] Render targets of 8192x8200 with 4 samples per pixel are too large for the "
                                 "device; using 1."),
              1u)
        << ReadFile(Log());
    EXPECT_TRUE(std::ranges::none_of(log, [](const std::string& m) {
      return m.starts_with("[error] Cannot create render targets") || m.starts_with("[error] Cannot save frame");
    })) << ReadFile(Log());
    EXPECT_EQ(GetIniString(LoadIni(Config() / "HaleRally.ini"), "Video", "Antialias"),
              c.settings.empty() ? std::optional<std::string>("1") : std::optional<std::string>("4"));
  }
}

#ifdef BRACKWIND_WHOLE_GAME_PROGRAM_PATH
// A first start without data, operated as a player would: keys choose to
// give the paths, the disc's path is typed, the pointer clicks Next, the
// import runs on synthetic originals that carry the whole front end (the
// program built with their tables) and the wizard's Finish leads into the
// first pass in the same window, whose intro and menus are built from what
// the import installed: the run ends only once they have started (the menu
// music plays), so a pack they refuse fails the test however fast the
// refusal comes.
TEST_F(ProgramRunTest, TheWizardImportsAndTheGameGoesOnInTheSameWindow) {
  const std::vector<uint8_t>& usa = test::WholeGameCartridge().first;
  WriteFile(root_ / "roms" / "usa.z64", std::string(usa.begin(), usa.end()));
  for (const auto& [name, content] : test::CompleteDiscFiles(root_ / "work")) {
    WriteFile(root_ / "disc" / name, content);
  }
  WriteFile(Config() / "HaleRally.ini", "[SetupWizard]\r\nRomImage1=" + (root_ / "roms" / "usa.z64").string() + "\r\n");
  std::string script =
      "2 screenshot\n"
      "5 key Alt 2\n6 key P 1\n"                       // Alt+P: give the paths
      "10 type " + (root_ / "disc").string() + "\n"     // into the focused disc field
      "14 mouse 178 187 left 2\n"                      // press and release on Next
      "20 screenshot\n";
  // Alt+F from then on: nothing while the import runs, Finish once it is done.
  for (int frame = 60; frame < 20000; frame += 30) {
    script += std::to_string(frame) + " key Alt 1\n" + std::to_string(frame) + " key F 1\n";
  }
  WriteFile(cwd_ / "script.txt", script);
  bool signalled = false;
  const test::ProgramResult run = test::RunProgram(
      BRACKWIND_WHOLE_GAME_PROGRAM_PATH, {"run-script", "script.txt"}, Environment(), "", cwd_,
      std::chrono::seconds(400), [&](int pid) {
        // The first pass runs its intro and menus: end the run as the
        // window's close does.
        const std::string text = ReadFile(Log());
        const size_t pass = text.find("Using region USA with base USA.");
        if (!signalled && pass != std::string::npos &&
            text.find("[info] Playing the menu music.", pass) != std::string::npos) {
          signalled = true;
          kill(pid, SIGTERM);
        }
      });
  ASSERT_FALSE(run.timedOut) << ReadFile(Log());
  ASSERT_TRUE(signalled) << "the intro and the menus never ran\n" << ReadFile(Log());
  EXPECT_EQ(run.status, 0) << ReadFile(Log());
  const std::vector<std::string> log = LogMessages(Log());
  EXPECT_EQ(CountMessages(log, "[info] Missing game data; starting setup."), 1u);
  EXPECT_TRUE(std::ranges::none_of(log, [](const std::string& m) { return m.starts_with("[error]"); }))
      << ReadFile(Log());
  EXPECT_TRUE(CheckImport(Data() / "assets" / "default"));
  EXPECT_TRUE(fs::exists(Shot(2)));
  EXPECT_TRUE(fs::exists(Shot(20)));
  const GameConfig settings = LoadIni(Config() / "HaleRally.ini");
  EXPECT_EQ(GetIniString(settings, "SetupWizard", "DiscImage"), (root_ / "disc").string());
  EXPECT_EQ(GetIniString(settings, "SetupWizard", "RomImage1"), (root_ / "roms" / "usa.z64").string());
}
#endif

// A pack with menus and an empty intro sequence: the intro hands over at
// once and the main menu shows; Escape twice there ends the run.
TEST_F(ProgramRunTest, APackWithMenusShowsTheMainMenuAndQuitsFromIt) {
  ASSERT_EQ(test::WriteFixtureDataRoot(Data()), std::nullopt);
  test::MenuPackFixture menus = test::MakeMenuPackFixture();
  menus.packJson["intro"] = nlohmann::json::array();
  menus.Write(Data());
  const fs::path pack = Data() / "assets" / "default";
  ASSERT_TRUE(WriteImportFiles(pack));  // seal the pack again with the menus in it
  ASSERT_TRUE(CheckImport(pack));
  const test::ProgramResult run =
      RunScript("60 screenshot\n70 key Escape 1\n75 key Escape 1\n90 screenshot\n400 quit\n");
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> log = LogMessages(Log());
  EXPECT_TRUE(std::ranges::none_of(log, [](const std::string& m) { return m.find("neither an intro") != m.npos; }));
  const std::optional<Picture> menu = ReadPicture(Shot(60));
  ASSERT_TRUE(menu);
  // Not the diagnostic frame and not a black one: the menu's panel, text
  // and models give it many colours.
  EXPECT_GT(menu->Colours(), 20u);
  EXPECT_NE(menu->At(10, 700), (std::array<uint8_t, 3>{128, 128, 51}));
  // Escape twice quits only from the main menu.
  EXPECT_FALSE(fs::exists(Shot(90)));
}

// The intro's progress bar with the "n64" preset's 4:3 picture in a 16:9
// window: it runs along the bottom of the picture and leaves the bars
// beside it black.
TEST_F(ProgramRunTest, TheIntroProgressBarSpansThePictureAndNotTheBars) {
  ASSERT_EQ(test::WriteFixtureDataRoot(Data()), std::nullopt);
  test::MenuPackFixture menus = test::MakeMenuPackFixture();
  menus.packJson["intro"] = nlohmann::json::array({{{"type", "image"}, {"file", "intro/card.png"}, {"duration", 2}}});
  menus.Write(Data());
  const fs::path pack = Data() / "assets" / "default";
  test::PngImage card;
  card.width = 32;
  card.height = 24;
  card.pixels.assign(size_t{32} * 24 * 4, 90);
  const std::vector<uint8_t> png = test::EncodePng(card);
  WriteFile(pack / "intro" / "card.png", std::string(png.begin(), png.end()));
  ASSERT_TRUE(WriteImportFiles(pack));
  const test::ProgramResult run =
      RunScript("30 screenshot\n35 quit\n", {"--preset", "n64", "--width", "1280", "--height", "720"});
  KeepScreenshots();
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::optional<Picture> shot = ReadPicture(Shot(30));
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->width, 1280);
  ASSERT_EQ(shot->height, 720);
  const auto lit = [](const test::Rgb& c) { return c[0] + c[1] + c[2] > 0; };
  // The 4:3 picture is 960 pixels wide, from x 160; the bar is its bottom
  // two rows.
  EXPECT_EQ(shot->Count(0, 718, 160, 720, lit), 0u) << "left bar";
  EXPECT_EQ(shot->Count(1120, 718, 1280, 720, lit), 0u) << "right bar";
  EXPECT_EQ(shot->Count(160, 718, 1120, 720, lit), size_t{960} * 2) << "the track spans the picture";
  // A quarter of the way through its item: the fill's red-to-yellow covers
  // the picture's first quarter and stops well before its middle.
  const auto fill = [](const test::Rgb& c) { return c[0] > 150 && c[2] < 60; };
  EXPECT_GT(shot->Count(165, 718, 300, 720, fill), 250u);
  EXPECT_EQ(shot->Count(560, 718, 1120, 720, fill), 0u);
}

using test::AddRaceFiles;
using test::ArenaDemoRecording;

// The main menu left idle plays the attract demo on the loop arena; A skips
// it and the main menu comes back.
TEST_F(ProgramRunTest, TheIdleMainMenuPlaysTheAttractDemoAndASkipReturnsToIt) {
  ASSERT_EQ(test::WriteFixtureDataRoot(Data()), std::nullopt);
  test::MenuPackFixture menus = test::MakeMenuPackFixture();
  menus.packJson["intro"] = nlohmann::json::array();
  menus.packJson["mainMenuIdleSeconds"] = 1.0;
  menus.packJson["mainMenuAttractDemo"] = true;
  menus.strings[std::string(RaceStringKeyOf(244))] = "PRESS START";
  menus.Write(Data());
  const fs::path pack = Data() / "assets" / "default";
  AddRaceFiles(pack);
  ASSERT_TRUE(WriteImportFiles(pack));
  ASSERT_TRUE(CheckImport(pack));
  const test::ProgramResult run = RunScript("30 screenshot\n150 screenshot\n160 press a\n200 screenshot\n220 quit\n");
  KeepScreenshots();
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> log = LogMessages(Log());
  // The demo's race view, loaded once.
  EXPECT_EQ(std::ranges::count_if(log, [](const std::string& m) { return m.starts_with("[info] Loaded 1 race car in "); }),
            1);
  const std::optional<Picture> menu = ReadPicture(Shot(30));
  const std::optional<Picture> demo = ReadPicture(Shot(150));
  const std::optional<Picture> back = ReadPicture(Shot(200));
  ASSERT_TRUE(menu && demo && back);
  EXPECT_GT(menu->Colours(), 20u);
  EXPECT_GT(back->Colours(), 20u) << "the skip returned to the main menu";
  // The demo's frame is the race scene from the demo car's in-car camera,
  // not a black frame: above the horizon the clear sky (the default arena
  // has no sky of its own, and sunny weather clears to black), below it
  // the arena's grey ground to the frame's bottom, and the race frame's exit
  // prompt (the menus' font in the text's default red to orange) drawn over
  // the ground in the bottom right corner. A race view whose player view
  // has no size draws no ground at all.
  const std::array<uint8_t, 3> sky = demo->At(0, 0);
  size_t skyPixels = 0;
  size_t upper = 0;
  size_t groundPixels = 0;
  size_t lower = 0;
  size_t prompt = 0;
  for (int y = 0; y < demo->height; ++y) {
    for (int x = 0; x < demo->width; ++x) {
      const std::array<uint8_t, 3> c = demo->At(x, y);
      const bool corner = x > demo->width * 3 / 4 && y > demo->height * 7 / 8;
      if (corner && c[0] > 150 && c[0] > c[1] + 40 && c[2] < 100) ++prompt;
      if (y < demo->height / 4) {
        ++upper;
        skyPixels += c == sky ? 1 : 0;
      } else if (y > demo->height * 5 / 8 && !corner) {
        ++lower;
        const bool grey = c[0] == c[1] && c[1] == c[2] && c[0] > 40 && c[0] < 160;
        groundPixels += grey ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(skyPixels, upper) << "the sky above the horizon is one colour";
  EXPECT_GT(groundPixels, lower * 95 / 100) << "the ground fills the frame below the horizon";
  EXPECT_NE(demo->At(demo->width / 2, demo->height - 1), sky);
  EXPECT_GT(prompt, 50u);
}


// A player's arcade race from the main menu: arcade for one player, the
// first track with one lap, sunny weather, the car select, and a race on a
// small loop arena against the computer driver (the script's autopilot
// drives the player's car, seen from the chase camera that the player's
// settings keep) that runs to its end, where the player's lap is recorded.
// The instant replay of the lap follows; the pause key ends it, and the
// results screen shows the race.
TEST_F(ProgramRunTest, AnArcadeRaceFromTheMainMenuRunsToItsEnd) {
  ASSERT_EQ(test::WriteFixtureDataRoot(Data()), std::nullopt);
  test::MenuPackFixture menus = test::MakeMenuPackFixture();
  menus.packJson["intro"] = nlohmann::json::array();
  menus.packJson["mainMenuIdleSeconds"] = 3600.0;
  menus.Write(Data());
  const fs::path pack = Data() / "assets" / "default";
  // Half the default loop keeps the lap (and its replay) short.
  test::ArenaOptions arena = test::LoopArena();
  arena.loop.radius = 100.0f;
  arena.start[0] = arena.loop.centre[0] + arena.loop.radius;
  arena.sky = true;
  arena.fogColour = {170, 180, 190};
  AddRaceFiles(pack, arena);
  ASSERT_TRUE(WriteImportFiles(pack));
  ASSERT_TRUE(CheckImport(pack));
  WriteFile(Config() / "HaleRally.ini", "[Player1]\r\nCamera=1\r\n");
  // Frames at 60 a second: the menus' slides settle in about 40 frames; on
  // the weather select left moves from the remembered fog to sunny. The
  // race starts at frame 630, its lap ends near frame 2300 and the replay
  // begins near frame 2470; start at 2560 ends the replay.
  const std::string script =
      "autopilot\n"
      "60 screenshot\n100 press right 2\n150 press a 2\n200 screenshot\n210 press a 2\n"
      "270 press left 2\n320 press left 2\n370 press down 2\n390 press down 2\n410 press down 2\n"
      "430 press down 2\n470 screenshot\n480 press a 2\n520 press left 2\n540 screenshot\n550 press a 2\n"
      "620 screenshot\n630 press start 2\n1500 screenshot\n2550 screenshot\n2560 press start 2\n"
      "2650 screenshot\n2660 quit\n";
  WriteFile(cwd_ / "script.txt", script);
  const test::ProgramResult run =
      test::RunProgram(ProgramPath(), SmallWindow({"run-script", "script.txt"}), Environment(), "", cwd_, std::chrono::seconds(600));
  KeepScreenshots();
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> log = LogMessages(Log());
  // The car select's start began one race: the menu music stopped once and
  // the player's and the computer driver's cars were loaded once.
  EXPECT_EQ(CountMessages(log, "[info] Stopping the menu music."), 1u);
  EXPECT_EQ(std::ranges::count_if(log, [](const std::string& m) { return m.starts_with("[info] Loaded 3 race cars in "); }),
            1);
  // The race ran to its end: the player's car holds the best recorded lap,
  // and the session ended once (after the replay).
  EXPECT_TRUE(std::ranges::any_of(log, [](const std::string& m) { return m.starts_with("[info] bestNumber = 0,"); }));
  EXPECT_EQ(CountMessages(log, "[info] Shutting down the race session."), 1u);
  // The main menu, the track menu and the car select each show their panel
  // and models.
  for (int frame : {60, 470, 620}) {
    const std::optional<Picture> shot = ReadPicture(Shot(frame));
    ASSERT_TRUE(shot) << frame;
    EXPECT_GT(shot->Colours(), 20u) << frame;
  }
  const auto white = [](const std::array<uint8_t, 3>& c) { return c[0] > 230 && c[1] > 230 && c[2] > 230; };
  // The race from behind the player's car in daylight: the fixture's sky
  // box fills the top of the frame in blue (a black or flat sky would not),
  // the cars' green roofs (their nearest detail level) stand on the track,
  // and the heads-up display writes its times in white at the top right.
  const std::optional<Picture> race = ReadPicture(Shot(1500));
  ASSERT_TRUE(race);
  const int w = race->width;
  const int h = race->height;
  const size_t skyBlue = race->Count(0, 0, w, h / 10, [](const std::array<uint8_t, 3>& c) {
    return c[2] > 100 && c[2] > c[0] + 40 && c[2] > c[1] + 20;
  });
  EXPECT_GT(skyBlue, static_cast<size_t>(w * (h / 10)) * 8 / 10) << "a daylight sky";
  const size_t roofs = race->Count(0, h / 3, w, h, [](const std::array<uint8_t, 3>& c) {
    return c[1] > 200 && c[0] < 80 && c[2] < 80;
  });
  EXPECT_GT(roofs, 2000u) << "the cars on the track";
  // Thresholds of text are parts of the frame: 300 and 1000 pixels of a
  // 1280 x 720 one.
  EXPECT_GT(race->Count(w * 85 / 100, 0, w, h * 15 / 100, white), static_cast<size_t>(w * h) / 3072) << "the race times";
  // The replay's frame, for a person to look at; then the results screen:
  // the menus' frame (black beside its 4:3 part) with the race's lines of
  // text where the main menu has none.
  EXPECT_TRUE(fs::exists(Shot(2550)));
  const std::optional<Picture> results = ReadPicture(Shot(2650));
  const std::optional<Picture> mainMenu = ReadPicture(Shot(60));
  ASSERT_TRUE(results && mainMenu);
  EXPECT_EQ(results->At(20, h / 2), (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_GT(results->Count(w * 34 / 100, h * 30 / 100, w * 66 / 100, h * 40 / 100, white), static_cast<size_t>(w * h) / 921);
  EXPECT_EQ(mainMenu->Count(w * 34 / 100, h * 30 / 100, w * 66 / 100, h * 40 / 100, white), 0u);
}

// The free camera in the menus (F8, then W held: the camera flies towards
// the car select) looks at the menus' picture from elsewhere, and the
// picture keeps to the window's 4:3 part: the bars beside it stay black.
TEST_F(ProgramRunTest, TheMenusFreeCameraKeepsThePictureOutOfTheBars) {
  ASSERT_EQ(test::WriteFixtureDataRoot(Data()), std::nullopt);
  test::MenuPackFixture menus = MenusWithoutIntro();
  menus.packJson["mainMenuIdleSeconds"] = 3600.0;
  menus.Write(Data());
  const fs::path pack = Data() / "assets" / "default";
  ASSERT_TRUE(WriteImportFiles(pack));
  ASSERT_TRUE(CheckImport(pack));
  // Main menu: right to ARCADE, A; one player; the track menu; the weather
  // select; the car select from about frame 560.
  WriteFile(cwd_ / "script.txt",
            "100 press right 2\n150 press a 2\n210 press a 2\n270 press left 2\n320 press left 2\n"
            "370 press down 2\n390 press down 2\n410 press down 2\n430 press down 2\n480 press a 2\n"
            "520 press left 2\n550 press a 2\n620 screenshot\n630 key F8 1\n640 key W 120\n675 screenshot\n"
            "765 screenshot\n770 quit\n");
  const test::ProgramResult run =
      test::RunProgram(ProgramPath(), SmallWindow({"--width", "1280", "--height", "720", "run-script", "script.txt"}), Environment(),
                       "", cwd_, std::chrono::seconds(600));
  KeepScreenshots();
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::optional<Picture> before = ReadPicture(Shot(620));
  const std::optional<Picture> close = ReadPicture(Shot(675));  // the car and its floor fill the picture
  const std::optional<Picture> flown = ReadPicture(Shot(765));  // past the car: the 2-D picture grows
  ASSERT_TRUE(before && close && flown);
  ASSERT_EQ(flown->width, 1280);
  ASSERT_EQ(flown->height, 720);
  const auto lit = [](const test::Rgb& c) { return c[0] + c[1] + c[2] > 0; };
  // The 4:3 picture is 960 pixels wide, from x 160.
  for (const Picture* shot : {&*before, &*close, &*flown}) {
    EXPECT_GT(shot->Colours(), 20u) << "the car select";
    EXPECT_EQ(shot->Count(0, 0, 160, 720, lit), 0u) << "left bar";
    EXPECT_EQ(shot->Count(1120, 0, 1280, 720, lit), 0u) << "right bar";
  }
  const auto white = [](const test::Rgb& c) { return c[0] > 230 && c[1] > 230 && c[2] > 230; };
  EXPECT_GT(close->Count(160, 360, 1120, 720, white), size_t{960} * 360 / 4) << "the turntable's floor up close";
  // The camera did fly: the picture is another one.
  size_t changed = 0;
  for (int y = 0; y < 720; y += 4) {
    for (int x = 160; x < 1120; x += 4) changed += before->At(x, y) != flown->At(x, y) ? 1 : 0;
  }
  EXPECT_GT(changed, size_t{240} * 180 / 4) << "the free camera moved the view";
}

// A player's visit to the options on a run whose settings file could not be
// read or kept aside: raising the SFX level holds for the run but the file
// stays as it was; the credits row runs the credits over their demo race
// (its recording on the loop arena) until the player skips them, and the
// options screen comes back, from which Back leads to the main menu.
TEST_F(ProgramRunTest, TheOptionsRunTheCreditsAndComeBackWithoutWritingADamagedSettingsFile) {
  ASSERT_EQ(test::WriteFixtureDataRoot(Data()), std::nullopt);
  test::MenuPackFixture menus = test::MakeMenuPackFixture();
  menus.packJson["intro"] = nlohmann::json::array();
  menus.packJson["mainMenuIdleSeconds"] = 3600.0;
  menus.Write(Data());
  const fs::path pack = Data() / "assets" / "default";
  AddRaceFiles(pack);
  WriteFile(pack / "RallyCredits.dat", ArenaDemoRecording(90));
  ASSERT_TRUE(WriteImportFiles(pack));
  ASSERT_TRUE(CheckImport(pack));
  const std::string damaged = "[Game]\r\nSfxVolume=2\r\n\xFF\xFE broken\r\n";
  WriteFile(Config() / "HaleRally.ini", damaged);
  // It cannot be kept aside: every name a kept copy may take is taken.
  fs::create_directories(Config() / "HaleRally.ini.bad");
  for (int n = 2; n <= 100; ++n) fs::create_directories(Config() / ("HaleRally.ini." + std::to_string(n) + ".bad"));
  // Main menu: left to OPTIONS, A. Options (rows side by side): right to
  // SFX, up raises it, right five rows on to CREDITS, A. The credits race
  // runs until the player skips it with A.
  const std::string script =
      "60 screenshot\n100 press left 2\n150 press a 2\n200 screenshot\n"
      "220 press right 2\n260 press up 2\n300 press right 2\n340 press right 2\n380 press right 2\n"
      "420 press right 2\n460 press right 2\n520 screenshot\n530 press a 2\n620 screenshot\n"
      "700 press a 2\n800 screenshot\n820 press b 2\n900 screenshot\n920 quit\n";
  WriteFile(cwd_ / "script.txt", script);
  const test::ProgramResult run =
      test::RunProgram(ProgramPath(), SmallWindow({"run-script", "script.txt"}), Environment(), "", cwd_, std::chrono::seconds(600));
  KeepScreenshots();
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(Config() / "HaleRally.ini"), damaged);
  const std::vector<std::string> log = LogMessages(Log());
  EXPECT_EQ(CountMessages(log, "[warning] Settings changes are not saved: the settings file may not be replaced."), 1u);
  // The credits race loaded its one car once.
  EXPECT_EQ(std::ranges::count_if(log, [](const std::string& m) { return m.starts_with("[info] Loaded 1 race car in "); }),
            1);
  const std::optional<Picture> options = ReadPicture(Shot(520));
  const std::optional<Picture> credits = ReadPicture(Shot(620));
  const std::optional<Picture> back = ReadPicture(Shot(800));
  const std::optional<Picture> mainMenu = ReadPicture(Shot(900));
  ASSERT_TRUE(options && credits && back && mainMenu);
  for (const Picture* menu : {&*options, &*back, &*mainMenu}) EXPECT_GT(menu->Colours(), 20u);
  // The credits race's frame: the arena's grey ground fills the bottom of
  // the frame, which no menu screen shows.
  size_t grey = 0;
  size_t lower = 0;
  for (int y = credits->height * 3 / 4; y < credits->height; ++y) {
    for (int x = 0; x < credits->width; ++x) {
      const std::array<uint8_t, 3> c = credits->At(x, y);
      ++lower;
      grey += c[0] == c[1] && c[1] == c[2] && c[0] > 40 && c[0] < 160 ? 1 : 0;
    }
  }
  EXPECT_GT(grey, lower * 9 / 10);
  // After the credits the options screen is back (its backdrop between the
  // title panel and the turning item is the same as before the credits),
  // and Back then shows the main menu, whose backdrop differs.
  auto backdrop = [](const Picture& picture) {
    return std::vector<std::array<uint8_t, 3>>(picture.pixels.begin() + picture.height * 2 / 9 * picture.width,
                                               picture.pixels.begin() + picture.height * 4 / 9 * picture.width);
  };
  EXPECT_EQ(backdrop(*back), backdrop(*options));
  EXPECT_NE(backdrop(*mainMenu), backdrop(*options));
}

// The pack's track 0 as a file the engine refuses: its header size is 0.
void RefuseTrackZero(const fs::path& pack) {
  const fs::path file = pack / "tracks" / TrackFileName(0);
  std::string bytes = ReadFile(file);
  for (size_t i = 4; i < 8; ++i) bytes[i] = '\0';
  WriteFile(file, bytes);
}

// The engine's file of car 0 as one it refuses: the right size, the wrong
// kind of file.
void RefuseCarZero(const fs::path& pack) {
  const fs::path file = pack / "cars" / (std::string(CarCode(0)) + ".rca");
  std::string bytes = ReadFile(file);
  bytes.replace(0, 4, "XCar");
  WriteFile(file, bytes);
}

// No sanitizer report in what the program wrote.
bool NoSanitizerReport(const test::ProgramResult& run) {
  for (const std::string* text : {&run.out, &run.err}) {
    if (text->find("Sanitizer") != std::string::npos || text->find("runtime error") != std::string::npos) return false;
  }
  return true;
}

// Main menu to the race: the arcade race of one player on the first track
// with one lap, as the arcade race test drives it.
constexpr const char* kArcadeRaceScript =
    "100 press right 2\n150 press a 2\n210 press a 2\n"
    "270 press left 2\n320 press left 2\n370 press down 2\n390 press down 2\n410 press down 2\n"
    "430 press down 2\n480 press a 2\n520 press left 2\n550 press a 2\n630 press start 2\n";

// An imported pack whose track 0 the engine refuses: the attract demo from
// the idle main menu, a race from the menus and the credits race each end
// with the engine's message in the log, the file named, and ask for a new
// import, which mends it (a scripted run without the wizard's keys then ends
// with status 1). A mod's refused track leaves the mod out instead (the
// refused front-end files' table).
TEST_F(ProgramRunTest, ARefusedTrackEndsTheDemoTheRaceAndTheCreditsAndAsksForANewImport) {
  struct Case {
    const char* what;
    double idleSeconds;
    std::string script;
    std::string logLine;  // the start of a line the log must hold
    int menuFrame;        // a frame that shows a menu afterwards
  } cases[] = {
      {"the attract demo", 2.0, "200 screenshot\n210 quit\n",
       "[error] Cannot play attract demo RallyIntro1.dat: its track tracks/desert.trk is refused: the header size is "
       "wrong.",
       200},
      {"a race", 3600.0, std::string(kArcadeRaceScript) + "700 screenshot\n710 quit\n",
       "[critical] Error: Track header size mismatch(0 != 560)", 700},
      {"the credits", 3600.0,
       "100 press left 2\n150 press a 2\n220 press right 2\n300 press right 2\n340 press right 2\n380 press right 2\n"
       "420 press right 2\n460 press right 2\n530 press a 2\n620 screenshot\n630 quit\n",
       "[error] Cannot play ", 620},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(FreshRoot(), std::nullopt);
    test::MenuPackFixture menus = MenusWithoutIntro();
    menus.packJson["mainMenuIdleSeconds"] = c.idleSeconds;
    menus.packJson["mainMenuAttractDemo"] = true;
    menus.Write(Data());
    const fs::path pack = Data() / "assets" / "default";
    AddRaceFiles(pack);
    WriteFile(pack / "RallyCredits.dat", ArenaDemoRecording(90));
    RefuseTrackZero(pack);
    ASSERT_TRUE(WriteImportFiles(pack));
    ASSERT_TRUE(CheckImport(pack));
    WriteFile(cwd_ / "script.txt", c.script);
    const test::ProgramResult run = test::RunProgram(ProgramPath(), SmallWindow({"run-script", "script.txt"}), Environment(), "",
                                                     cwd_, std::chrono::seconds(600));
    KeepScreenshots();
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(NoSanitizerReport(run)) << run.err;
    const std::vector<std::string> log = LogMessages(Log());
    const auto hasLine = [&](const std::string& start) {
      return std::ranges::any_of(log, [&](const std::string& m) { return m.starts_with(start); });
    };
    EXPECT_TRUE(hasLine(c.logLine)) << ReadFile(Log());
    EXPECT_TRUE(hasLine("[error] The imported file " + (pack / "tracks" / TrackFileName(0)).string() + " is damaged"))
        << ReadFile(Log());
    EXPECT_EQ(CountMessages(log, "[warning] Re-import required."), 1u) << ReadFile(Log());
    EXPECT_EQ(log.back(), "[error] Missing game data. Use brackwind import --cd DISC --rom ROM.");
    if (std::string_view(c.what) == "the credits") {
      EXPECT_TRUE(std::ranges::any_of(log, [](const std::string& m) {
        return m.starts_with("[error] Cannot play ") &&
               m.ends_with("RallyCredits.dat: its track tracks/desert.trk is refused: the header size is wrong.");
      })) << ReadFile(Log());
    }
    // No race view was loaded, and no frame was saved after the refusal.
    EXPECT_FALSE(hasLine("[info] Loaded "));
    EXPECT_FALSE(fs::exists(Shot(c.menuFrame)));
  }
}

// Flips one bit of a file in place: the low bit of the first double quote
// in its second half, which no JSON reader accepts. The file keeps the size
// its pack's seal recorded.
void FlipOneBit(const fs::path& file) {
  std::string bytes = ReadFile(file);
  const size_t at = bytes.find('"', bytes.size() / 2);
  ASSERT_NE(at, std::string::npos) << file;
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  WriteFile(file, bytes);
}

// The last frame saved before the log's line `told` (a message for the
// player; a frame is saved before the message of its own present) shows
// the menus wholly drawn: many colours, and no black left in
// their 4:3 picture (in the middle of the wide window) of a wipe that is
// still opening.
void ExpectDrawnMenuBefore(const std::vector<std::string>& log, std::vector<std::string>::const_iterator told,
                           const fs::path& screenshots) {
  std::optional<fs::path> lastShot;
  for (auto line = log.begin(); line != told; ++line) {
    const size_t name = line->find("frame-");
    if (line->starts_with("[info] Saved frame ") && name != std::string::npos) {
      lastShot = screenshots / line->substr(name, 16);
    }
  }
  ASSERT_TRUE(lastShot) << "no frame saved before: " << *told;
  const std::optional<Picture> menu = ReadPicture(*lastShot);
  ASSERT_TRUE(menu) << *lastShot;
  EXPECT_GT(menu->Colours(), 20u) << *lastShot;
  const int pictureWidth = menu->height * 4 / 3;
  const int left = (menu->width - pictureWidth) / 2;
  const size_t black = menu->Count(left, 0, left + pictureWidth, menu->height, [](const auto& p) {
    return p == std::array<uint8_t, 3>{0, 0, 0};
  });
  EXPECT_LT(black, static_cast<size_t>(pictureWidth) * static_cast<size_t>(menu->height) / 100) << *lastShot;
}

// The table's track count as a number no integer holds.
void TracksBeyondAnyCount(const fs::path& file) {
  std::string bytes = ReadFile(file);
  const size_t key = bytes.find("\"numTracks\": 10");
  ASSERT_NE(key, std::string::npos) << file;
  bytes.replace(key + 13, 2, "1e30");
  WriteFile(file, bytes);
}

// Flips the low bit of a file's first byte: a picture or a sound whose
// signature no reader takes, of the same size.
void FlipTheSignature(const fs::path& file) {
  std::string bytes = ReadFile(file);
  ASSERT_FALSE(bytes.empty()) << file;
  bytes[0] = static_cast<char>(bytes[0] ^ 0x01);
  WriteFile(file, bytes);
}

// Turns the table's "numTracks": 10 into 11 (one bit, the same size): the
// file still parses, but the menus cannot be built from it.
void OneTrackMore(const fs::path& file) {
  std::string bytes = ReadFile(file);
  const size_t key = bytes.find("\"numTracks\": 10");
  ASSERT_NE(key, std::string::npos) << file;
  bytes[key + 14] = '1';
  WriteFile(file, bytes);
}

// Flips one bit of the first number's leading digit in the second half of a
// glTF document (a digit 1 to 9 becomes a punctuation mark): the same size,
// no longer JSON.
void FlipADigit(const fs::path& file) {
  std::string bytes = ReadFile(file);
  size_t at = bytes.find(": ", bytes.size() / 2);
  while (at != std::string::npos && !(bytes[at + 2] >= '1' && bytes[at + 2] <= '9')) at = bytes.find(": ", at + 1);
  ASSERT_NE(at, std::string::npos) << file;
  bytes[at + 2] = static_cast<char>(bytes[at + 2] ^ 0x10);
  WriteFile(file, bytes);
}

// Replaces the first `from` in a file with `to`, of the same length: the
// file keeps the size its pack's seal recorded.
void ReplaceFirst(const fs::path& file, std::string_view from, std::string_view to) {
  ASSERT_EQ(from.size(), to.size());
  std::string bytes = ReadFile(file);
  const size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos) << from << " in " << file;
  bytes.replace(at, from.size(), to);
  WriteFile(file, bytes);
}

// Edits a model's JSON (a mod's file, whose size no seal records).
void EditModel(const fs::path& file, const std::function<void(nlohmann::json&)>& edit) {
  nlohmann::json model = nlohmann::json::parse(ReadFile(file));
  edit(model);
  WriteFile(file, model.dump(1));
}

// The first frame after the one in which the idle main menu's attract demo
// (one second idle) loads its race, or is refused (a scripted run's frames
// are 1/60 s each).
constexpr int kAfterIdleDemoLoads = 76;

// Main menu to the arcade's track menu (at frame 163), whose season panel
// loads the first season's car models onto the stage: the menus were
// built without them.
constexpr const char* kToTheTrackMenu = "40 press right 2\n90 press a 2\n150 press a 2\n";

// A pack's intro of one card in one colour, so that a frame of it is told
// from the menus'.
constexpr test::Rgb kIntroCard{200, 0, 160};
std::string IntroCardPng() {
  test::PngImage card;
  card.width = 32;
  card.height = 24;
  for (uint32_t i = 0; i < card.width * card.height; ++i) card.pixels.insert(card.pixels.end(), {200, 0, 160, 255});
  const std::vector<uint8_t> png = test::EncodePng(card);
  return {png.begin(), png.end()};
}

// The intro skipped, then ARCADE, one player, the first track and the
// first weather: the car select opens on player 1's car at frame 177.
constexpr const char* kToTheCarSelect =
    "2 press a 2\n30 press right 2\n60 press a 2\n95 press a 2\n130 press a 2\n165 press a 2\n";
constexpr int kCarSelectFrame = 176;

// A front-end file that a reader cannot use, and the way the game then
// takes. A file of the imported pack damaged after it was sealed (one bit
// flipped in a table, a model, a picture or a sound, or a number changed so
// that the table still parses): the reader's
// error names the file, the game asks for a new import in the setup wizard
// (its reason on screen), and nothing of the pack is touched; a script that
// cannot operate the wizard ends the run at once. A file that the import
// never wrote (not in the seal) leaves the menus unbuilt: the pass could
// not build what it must show, so a new import is asked for as well. The same damage in a file of the mod pack the player chose
// with --asset-pack: the mod is named with its own file, and the game goes
// on with the imported pack (a new import would keep the mod), saying so
// once over its drawn menus, with the file named by its path inside the
// mod, what its reader found wrong and how to have the mod back. The same
// holds for a file that a screen loads after the start (a car model on the
// stage of the track menu's season panel, or one that only the car select
// shows): the way is taken when it is refused, and in a pack with an intro
// the pass that runs without the mod opens at its menus, where the player
// is told at once; the intro does not play first. With a mod chosen, a
// damaged file of the imported pack is not the mod's fault. The game's
// string table, read before the front end, and a race's own files (its
// model lights, its car's model, its track model), met when the idle main
// menu's attract demo loads its race, take the same way: a race on them
// would be refused each time.
// The table is long: its rows run in four parts, each a test of its own,
// so that they run side by side.
class FrontEndRefusalTable : public ProgramRunTest {
 protected:
  // Runs the rows [first, end) of the table; `end` past the table runs
  // every row from `first` on.
  void RunRows(size_t first, size_t end);
};

void FrontEndRefusalTable::RunRows(size_t first, size_t end) {
  enum class Way { kNewImport, kWithoutTheMod };
  enum class Met { kAtStart, kTrackMenu, kCarSelect };  // where the file is refused
  struct Case {
    const char* what;
    const char* file;                   // in the pack
    void (*damage)(const fs::path&);    // nullptr: the file is not written
    std::string logLine;                // the reader's line, "@" for the file's path
    Way way;
    bool wizardKeys = false;            // the script presses keys, so the wizard opens
    Met met = Met::kAtStart;
    bool modChosen = false;             // a mod is chosen, the damage is the imported pack's
    std::string reason = {};            // what the player is told is wrong with a mod's file, when checked
    bool race = false;                  // refused when the idle main menu's attract demo loads its race
    bool atTheDoor = false;             // refused by the door's bounds, before the mod's pass runs
  } cases[] = {
      {"one bit of the lights", "n64/base/lights.json", FlipOneBit, "[error] Invalid menu data @", Way::kNewImport,
       true},
      {"one bit of the menu table", "n64/base/data/menus.json", FlipOneBit, "[error] Invalid track-menu data @",
       Way::kNewImport},
      {"a track more in the menu table", "n64/base/data/menus.json", OneTrackMore, "[error] Incomplete track menu.",
       Way::kNewImport},
      {"one digit of a menu item's model", "n64/base/menu-items/main/arcade.gltf", FlipADigit,
       "[error] @ is not a glTF document.", Way::kNewImport, true},
      {"one bit of a menu's item list", "n64/base/menu-items/main/items.json", FlipOneBit,
       "[error] Invalid menu items in @", Way::kNewImport},
      {"one bit of the font layout", "fonts/base/fonts.json", FlipOneBit, "[error] Invalid font layout @",
       Way::kNewImport},
      {"the menus' background picture", "n64/base/data/g_BgTextureDesc.png", FlipTheSignature,
       "[error] Cannot read @.", Way::kNewImport},
      {"the menus' scroll sound", "n64/base/segments/scrollSound.wav", FlipTheSignature,
       "[error] Cannot read @: it is not a sound the game plays.", Way::kNewImport},
      // The menus are what the pass must show: a pack that holds their table
      // and cannot build them is refused though no reader noted a file.
      {"a menu item's model never written", "n64/base/menu-items/main/arcade.gltf", nullptr,
       "[error] The imported packs cannot show the menus.", Way::kNewImport},
      {"one bit of a mod's lights", "n64/base/lights.json", FlipOneBit, "", Way::kWithoutTheMod},
      {"a track more in a mod's menu table", "n64/base/data/menus.json", OneTrackMore, "", Way::kWithoutTheMod},
      {"a mod's track count beyond any integer", "n64/base/data/menus.json", TracksBeyondAnyCount, "",
       Way::kWithoutTheMod},
      {"a car's drive type -1", "n64/base/data/menus.json",
       [](const fs::path& f) { ReplaceFirst(f, "\"driveType\": 1", "\"driveType\":-1"); },
       "[error] Invalid car-selection data in ", Way::kNewImport},
      {"a car's engine layout -1 in a mod", "n64/base/data/menus.json",
       [](const fs::path& f) { ReplaceFirst(f, "\"engineLayout\": 0", "\"engineLayout\":-1"); }, "",
       Way::kWithoutTheMod},
      {"a car's engine layout 5 in a mod", "n64/base/data/menus.json",
       [](const fs::path& f) { ReplaceFirst(f, "\"engineLayout\": 0", "\"engineLayout\": 5"); }, "",
       Way::kWithoutTheMod, false, Met::kAtStart, false, "car TYPE-CE has engine layout 5 of 3"},
      {"an empty option list in a mod", "n64/base/data/menus.json",
       [](const fs::path& f) {
         EditModel(f, [](nlohmann::json& menus) { menus["carSelect"]["handling"] = nlohmann::json::array(); });
       },
       "", Way::kWithoutTheMod},
      {"a menu model's position accessor past the accessors", "n64/base/menu-items/main/arcade.gltf",
       [](const fs::path& f) { ReplaceFirst(f, "\"POSITION\": 0", "\"POSITION\": 9"); },
       "[error] @ is not a usable model.", Way::kNewImport},
      {"a menu model's scene past the scenes", "n64/base/menu-items/main/arcade.gltf",
       [](const fs::path& f) { ReplaceFirst(f, "\"scene\": 0", "\"scene\": 9"); },
       "[error] @ has a malformed node hierarchy.", Way::kNewImport},
      // A picture is held to what a texture takes before its pixels are
      // read: a mod's background one pixel wider is refused and named.
      {"a mod's menu background wider than a texture takes", "n64/base/data/g_BgTextureDesc.png",
       [](const fs::path& f) {
         test::PngImage wide{4097, 1, {}, std::vector<uint8_t>(4 * 4097, 200)};
         const std::vector<uint8_t> png = test::EncodePng(wide);
         WriteFile(f, std::string(png.begin(), png.end()));
       },
       "", Way::kWithoutTheMod, false, Met::kAtStart, false,
       "the picture is 4097 x 1 pixels, more than a texture takes (4096 a side, 16777216 pixels)"},
      {"a mod's menu model with an image that does not decode", "n64/base/menu-items/main/arcade.gltf",
       [](const fs::path& f) {
         EditModel(f, [](nlohmann::json& model) {
           model["images"] = {{{"uri", "data:image/png;base64,bm90IGEgcGljdHVyZQ=="}}};
         });
       },
       "", Way::kWithoutTheMod},
      {"one bit of the menu table with a mod chosen", "n64/base/data/menus.json", FlipOneBit,
       "[error] Invalid track-menu data ", Way::kNewImport, false, Met::kAtStart, true},
      {"a car model's buffer view of 1e30 bytes", "n64/base/cars/type-ce/model.gltf",
       [](const fs::path& f) { ReplaceFirst(f, "\"byteLength\": 288", "\"byteLength\":1e30"); },
       "[error] @ is not a glTF document.", Way::kNewImport, false, Met::kTrackMenu},
      {"a mod's car model with a texture source 2.5", "n64/base/cars/type-ce/model.gltf",
       [](const fs::path& f) {
         EditModel(f, [](nlohmann::json& model) { model["textures"] = {{{"source", 2.5}}}; });
       },
       "", Way::kWithoutTheMod, false, Met::kTrackMenu},
      // The last car is in no season: the car select is the first to show
      // it, as the settings' car of player 1.
      {"a mod's car model that only the car select shows", "n64/base/cars/beach-ball/model.gltf",
       [](const fs::path& f) {
         EditModel(f, [](nlohmann::json& model) { model["textures"] = {{{"source", 2.5}}}; });
       },
       "", Way::kWithoutTheMod, false, Met::kCarSelect, false, "the member \"source\" must be a non-negative integer"},
      // The game's text, read before the front end.
      {"one bit of the string table", "strings/en-us.json", FlipOneBit, "[error] Invalid string table @.",
       Way::kNewImport},
      {"a truncated string table in a mod", "strings/en-us.json",
       [](const fs::path& f) { WriteFile(f, ReadFile(f).substr(0, 20)); }, "", Way::kWithoutTheMod, false,
       Met::kAtStart, false, "it is not a table of texts in JSON"},
      // A race's own files, met when the idle demo loads its race: a race
      // on them would be refused each time.
      {"the race's model lights with a target past their targets", "HaleRally/modellights.gltf",
       [](const fs::path& f) { ReplaceFirst(f, "\"firstTarget\": 0", "\"firstTarget\": 9"); },
       "[error] @ is not a usable model.", Way::kNewImport, false, Met::kAtStart, false, {}, true},
      {"one digit of the race car's model", "cars/ce.gltf", FlipADigit, "[error] @ is not a glTF document.",
       Way::kNewImport, false, Met::kAtStart, false, {}, true},
      {"a mod's track whose instance index names none of the track's placed models", "tracks/desert.gltf",
       [](const fs::path& f) {
         EditModel(f, [](nlohmann::json& model) {
           for (nlohmann::json& node : model["nodes"]) {
             if (node.value("name", "") == "ground") {
               node["extras"]["brackwindInstance"] = {{"flags", 0}, {"index", 65535}};
             }
           }
         });
       },
       "", Way::kWithoutTheMod, false, Met::kAtStart, false,
       "the instance index 65535 names none of the track's 0 placed models", true},
      // The screens are built without the paint shop's layout; the file
      // they went without still takes its way.
      {"a mod's cartridge settings naming no region", "n64/base/cartridge.ini",
       [](const fs::path& f) { WriteFile(f, "[Cartridge]\r\nRegion=\r\n"); }, "", Way::kWithoutTheMod, false,
       Met::kAtStart, false, "it names no cartridge region (usa, eur or jpn)"},
      // A file a mod's table names lies inside the mod: one that climbs out
      // is refused, named by the table, never read as the mod's.
      {"a mod's track model out of the mod", "n64/base/data/menus.json",
       [](const fs::path& f) {
         EditModel(f, [](nlohmann::json& menus) { menus["tracks"][0]["model"] = "../../../../../../../etc/hostname"; });
       },
       "", Way::kWithoutTheMod, false, Met::kAtStart, false,
       "track 0's model names \"../../../../../../../etc/hostname\", which is not a file inside the pack"},
      // The paint shop reads the main segment at every start: a mod's that
      // holds nothing takes its way like any file the mod gives.
      {"an empty main segment in a mod", "n64/base/segment.bin", [](const fs::path& f) { WriteFile(f, ""); }, "",
       Way::kWithoutTheMod, false, Met::kAtStart, false, "it is empty"},
      // One that ends before the release's segment does is cut: past its
      // end the paint shop and the credits would read zeros.
      {"a mod's main segment cut short", "n64/base/segment.bin", [](const fs::path& f) { fs::resize_file(f, 4096); }, "",
       Way::kWithoutTheMod, false, Met::kAtStart, false,
       "it holds 4096 bytes, and the usa release's main segment holds 705536: it is cut"},
      // Refused by its size before a byte is read: one byte past the bound
      // is refused as a file of any size past it is (the table reads the
      // damaged file back whole, so it stays small).
      {"a mod's main segment past what a segment may hold", "n64/base/segment.bin",
       [](const fs::path& f) {
         WriteFile(f, "");
         fs::resize_file(f, (uint64_t{64} << 20) + 1);
       },
       "", Way::kWithoutTheMod, false, Met::kAtStart, false,
       "it holds 65 MiB, more than the cartridge's main segment may hold (64 MiB)", false, true},
  };
  const std::span<const Case> table(cases);
  ASSERT_LT(first, table.size());
  for (const Case& c : table.subspan(first, std::min(end, table.size()) - first)) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(FreshRoot(), std::nullopt);
    test::MenuPackFixture menus = MenusWithoutIntro();
    const bool late = c.met != Met::kAtStart;
    // No attract demo while the script walks to the screen.
    menus.packJson["mainMenuIdleSeconds"] = late ? 3600.0 : 1.0;
    menus.packJson["mainMenuAttractDemo"] = true;
    if (c.met == Met::kCarSelect) {
      menus.packJson["intro"] =
          nlohmann::json::array({{{"type", "image"}, {"file", "intro/card.png"}, {"duration", 60}}});
    }
    menus.Write(Data());
    const fs::path pack = Data() / "assets" / "default";
    if (c.met == Met::kCarSelect) {
      WriteFile(pack / "intro" / "card.png", IntroCardPng());
      WriteFile(Config() / "HaleRally.ini", "[Player1]\r\nCar=12\r\n");
    }
    AddRaceFiles(pack);
    const fs::path mod = Data() / "assets" / "mymod";
    fs::path damaged = pack / c.file;
    if (c.damage == nullptr) fs::remove(damaged);
    ASSERT_TRUE(WriteImportFiles(pack));
    const bool modChosen = c.way == Way::kWithoutTheMod || c.modChosen;
    if (modChosen) WriteFile(mod / "pack.json", "{}");
    if (c.way == Way::kWithoutTheMod) {
      const std::string original = ReadFile(damaged);
      damaged = mod / c.file;
      WriteFile(damaged, original);
    }
    if (c.damage != nullptr) c.damage(damaged);
    if (HasFatalFailure()) return;
    const std::string damagedBytes = ReadFile(damaged);
    ASSERT_TRUE(CheckImport(pack)) << "the damage keeps the sealed size";
    std::string script = c.met == Met::kTrackMenu ? kToTheTrackMenu : c.met == Met::kCarSelect ? kToTheCarSelect : "";
    // The first frame that the script would save after the refusal.
    const int afterRefusal = late ? 200 : c.race ? kAfterIdleDemoLoads : 30;
    if (c.way == Way::kNewImport) {
      script += c.wizardKeys ? "3 screenshot\n5 key Tab 1\n8 screenshot\n10 quit\n"
                             : std::to_string(afterRefusal) + " screenshot\n" + std::to_string(afterRefusal + 170) +
                                   " quit\n";
    } else {
      // Every frame while the menus open: the one the message is shown
      // over is among them.
      const int first = c.met == Met::kTrackMenu ? 160
                        : c.met == Met::kCarSelect ? kCarSelectFrame
                        : c.race                   ? kAfterIdleDemoLoads
                                                   : 2;
      for (int frame = first; frame <= first + 28; ++frame) script += std::to_string(frame) + " screenshot\n";
      script += std::to_string(first + 30) + " quit\n";
    }
    WriteFile(cwd_ / "script.txt", script);
    std::vector<std::string> arguments{"run-script", "script.txt"};
    if (modChosen) arguments.insert(arguments.begin(), {"--asset-pack", "mymod"});
    const test::ProgramResult run =
        test::RunProgram(ProgramPath(), SmallWindow(arguments), Environment(), "", cwd_, std::chrono::seconds(300));
    KeepScreenshots();
    ASSERT_FALSE(run.timedOut) << ReadFile(Log());
    EXPECT_EQ(run.status, c.way == Way::kNewImport ? 1 : 0) << ReadFile(Log());
    EXPECT_TRUE(NoSanitizerReport(run)) << run.err;
    const std::vector<std::string> log = LogMessages(Log());
    const auto hasLine = [&](const std::string& start) {
      return std::ranges::any_of(log, [&](const std::string& m) { return m.starts_with(start); });
    };
    if (!c.logLine.empty()) {
      std::string line = c.logLine;
      if (const size_t at = line.find('@'); at != std::string::npos) line.replace(at, 1, damaged.string());
      EXPECT_TRUE(hasLine(line)) << line << "\n" << ReadFile(Log());
    }
    EXPECT_EQ(CountMessages(log, "[warning] Re-import required."), c.way == Way::kNewImport ? 1u : 0u)
        << ReadFile(Log());
    // The packs the passes ran: a mod that is left out was tried once,
    // unless the door refused it before its pass.
    const std::vector<std::string> packsUsed = PacksUsed(log);
    // While a mod is in play the mod is left out whichever pack's file was
    // refused: an imported one is then refused again without it.
    const std::vector<std::string> expectedPacks = modChosen && !c.atTheDoor
                                                       ? std::vector<std::string>{"mymod", "default"}
                                                       : std::vector<std::string>{"default"};
    EXPECT_EQ(packsUsed, expectedPacks) << ReadFile(Log());
    EXPECT_EQ(hasLine("[error] Asset pack mymod is left out"), modChosen);
    EXPECT_EQ(CountMessages(log, "[error] This pack has neither an intro nor menus."), 0u);
    if (c.way == Way::kNewImport) {
      // Neither the attract demo nor a flat colour: no race was loaded and
      // no frame of the pass was shown. A race's damaged file refused the
      // demo first, and the way was taken for that file.
      if (c.race) {
        EXPECT_TRUE(hasLine("[error] The imported file " + damaged.string() + " is damaged")) << ReadFile(Log());
      } else {
        EXPECT_FALSE(hasLine("[info] Loaded "));
      }
      if (c.wizardKeys) {
        EXPECT_EQ(CountMessages(log, "[info] Re-import required; opening setup."), 1u) << ReadFile(Log());
        const std::optional<Picture> wizard = ReadPicture(Shot(8));
        ASSERT_TRUE(wizard);
        size_t blue = 0;
        for (const auto& p : wizard->pixels) blue += p == std::array<uint8_t, 3>{0x00, 0x00, 0xAA};
        EXPECT_GT(blue, wizard->pixels.size() / 2) << "the setup wizard's screen";
      } else {
        EXPECT_EQ(log.back(), "[error] Missing game data. Use brackwind import --cd DISC --rom ROM.");
        EXPECT_FALSE(fs::exists(Shot(afterRefusal)));
      }
    } else {
      // The log names the file where it lies; the player reads its path
      // inside the mod.
      const std::string notice = "Asset pack mymod is left out: its file ";
      EXPECT_EQ(CountMessages(log, "[error] " + notice + damaged.string() + " cannot be used."), 1u)
          << ReadFile(Log());
      const std::string wayOn = ". Mend the file, then choose the pack again in Options.";
      const auto told = std::ranges::find_if(log, [&](const std::string& m) {
        return m.starts_with("[info] For the player: " + notice + ShortPlace(c.file) + " cannot be used") &&
               m.ends_with(wayOn);
      });
      if (c.met == Met::kCarSelect) {
        // The pass without the mod showed no frame of the intro: the script
        // saved every frame from the refusal until it told the player, which
        // was before the run ended half a second after the refusal.
        const auto refused = std::ranges::find_if(
            log, [&](const std::string& m) { return m.starts_with("[error] " + notice + damaged.string()); });
        ASSERT_LT(refused, told) << ReadFile(Log());
        std::vector<std::string> saved;
        std::vector<std::string> intro;  // the frames that show the intro's card
        for (auto line = refused; line != told; ++line) {
          const size_t name = line->find("frame-");
          if (!line->starts_with("[info] Saved frame ") || name == std::string::npos) continue;
          saved.push_back(line->substr(name, 16));
          const std::optional<Picture> frame = ReadPicture(Data() / "screenshots" / saved.back());
          ASSERT_TRUE(frame) << *line;
          const auto card = [](const test::Rgb& p) { return p == kIntroCard; };
          if (frame->Count(0, 0, frame->width, frame->height, card) > frame->pixels.size() / 10) {
            intro.push_back(saved.back());
          }
        }
        EXPECT_FALSE(saved.empty()) << ReadFile(Log());
        EXPECT_EQ(intro, std::vector<std::string>{});
      }
      ASSERT_NE(told, log.end()) << ReadFile(Log());
      EXPECT_EQ(std::count(told + 1, log.end(), *told), 0) << "said once";
      if (!c.reason.empty()) {
        EXPECT_EQ(*told, "[info] For the player: " + notice + ShortPlace(c.file) + " cannot be used: " + c.reason +
                             wayOn);
      }
      // The message waited for the menus' picture.
      ExpectDrawnMenuBefore(log, told, Data() / "screenshots");
    }
    // The player's files stay as they were, the damaged file included; the
    // run ended through its own steps.
    EXPECT_EQ(ReadFile(damaged), damagedBytes);
    EXPECT_TRUE(CheckImport(pack));
    EXPECT_TRUE(fs::exists(Config() / "HaleRally.ini"));
  }
}

TEST_F(FrontEndRefusalTable, AFrontEndFileThatCannotBeUsedTakesTheWayThatPutsItRightRows0To7) { RunRows(0, 8); }
TEST_F(FrontEndRefusalTable, AFrontEndFileThatCannotBeUsedTakesTheWayThatPutsItRightRows8To14) { RunRows(8, 15); }
TEST_F(FrontEndRefusalTable, AFrontEndFileThatCannotBeUsedTakesTheWayThatPutsItRightRows15To21) { RunRows(15, 22); }
TEST_F(FrontEndRefusalTable, AFrontEndFileThatCannotBeUsedTakesTheWayThatPutsItRightRows22To29) { RunRows(22, 30); }
TEST_F(FrontEndRefusalTable, AFrontEndFileThatCannotBeUsedTakesTheWayThatPutsItRightRowsFrom30) {
  RunRows(30, SIZE_MAX);
}

// A mod with an entry no reader can use (a folder named as the menus'
// table, which the reader would meet as a file and throw on at every
// start) is refused at the door before any reader runs: the first start
// goes on with the imported pack, the log names the entry where it lies
// and the player reads its place in the mod and why; the setting then names
// the imported pack, so the second start neither tries the mod nor tells
// it again.
TEST_F(ProgramRunTest, AModRefusedAtTheDoorIsLeftOutAtTheFirstStartAndNotAgain) {
  ASSERT_EQ(FreshRoot(), std::nullopt);
  MenusWithoutIntro().Write(Data());
  ASSERT_TRUE(WriteImportFiles(Data() / "assets" / "default"));
  const fs::path mod = Data() / "assets" / "mymod";
  WriteFile(mod / "pack.json", "{}");
  fs::create_directories(mod / "n64" / "base" / "data" / "menus.json");
  WriteFile(Config() / "HaleRally.ini", "[Game]\r\nAssetPack=mymod\r\n");
  const std::string logged = "[error] Asset pack mymod is left out: its folder " +
                             (mod / "n64" / "base" / "data" / "menus.json").string() + " cannot be used.";
  const std::string told =
      "[info] For the player: Asset pack mymod is left out: its folder n64/base/data/menus.json cannot be used: it is "
      "a folder where the game reads a file. Mend the folder, then choose the pack again in Options.";
  for (const int start : {1, 2}) {
    SCOPED_TRACE(start == 1 ? "first start" : "second start");
    const test::ProgramResult run = RunScript("40 screenshot\n60 quit\n");
    KeepScreenshots();
    ASSERT_FALSE(run.timedOut) << ReadFile(Log());
    EXPECT_EQ(run.status, 0) << ReadFile(Log());
    EXPECT_TRUE(NoSanitizerReport(run)) << run.err;
    const std::vector<std::string> log = LogMessages(Log());
    EXPECT_EQ(CountMessages(log, logged), start == 1 ? 1u : 0u) << ReadFile(Log());
    EXPECT_EQ(CountMessages(log, told), start == 1 ? 1u : 0u) << ReadFile(Log());
    // No pass ran on the mod; the menus were drawn.
    const std::vector<std::string> packsUsed = PacksUsed(log);
    EXPECT_EQ(packsUsed, std::vector<std::string>{"default"}) << ReadFile(Log());
    const std::optional<Picture> menu = ReadPicture(Shot(40));
    ASSERT_TRUE(menu);
    EXPECT_GT(menu->Colours(), 3u);
    EXPECT_EQ(GetIniString(LoadIni(Config() / "HaleRally.ini"), "Game", "AssetPack"), "default");
  }
}

// A mod that stopped every start or left it without menus is left out at
// its first start, with the mod named, and the setting that the start wrote
// at once names the default pack: the second start runs it without a word.
// A folder in place of a menu's item list (which the reader would have met)
// is refused at the door, before a pass runs on the mod; a controller
// layout wider than a texture takes, which nothing noted, is refused by
// what the menus could build; a font layout nested past the read path's
// bound is refused as it is read; two folders linking to each other are a
// cycle the door refuses by the link that closed it; a named pipe in place
// of the cartridge record is refused at the door, never opened; an intro
// movie the decoder cannot play is refused as the intro loads it. A mark
// that the last start left while it loaded the mod (it did not finish)
// leaves the mod out the same way. (A folder in place of the menus' table is the door's
// program row above.)
TEST_F(ProgramRunTest, AModThatStoppedEveryStartOrLeftItWithoutMenusIsLeftOutOnce) {
  enum class Damage { kMark, kFolder, kWidePicture, kDeepJson, kLinkCycle, kPipe, kUnplayableMovie };
  const struct Case {
    const char* what;
    const char* file;  // in the mod
    Damage damage;
    std::string told;  // the start of what the player is told
  } cases[] = {
      {"a folder in place of a menu's item list", "n64/base/menu-items/main/items.json", Damage::kFolder,
       "Asset pack mymod is left out: its folder n64/base/menu-items/main/items.json cannot be used"},
      {"a controller layout wider than a texture takes", "n64/base/data/g_texControllerLayout0.png",
       Damage::kWidePicture,
       "Asset pack mymod is left out: its file " + ShortPlace("n64/base/data/g_texControllerLayout0.png") +
           " cannot be used: the picture is 4097 x 4 pixels"},
      // Parsed by any reader, it would overflow the stack of whatever copies
      // it: the read path refuses it before any copy is made.
      {"a font layout nested 200,000 deep", "fonts/usa/fonts.json", Damage::kDeepJson,
       "Asset pack mymod is left out: its file fonts/usa/fonts.json cannot be used: it nests arrays and objects "
       "more than 64 deep"},
      // Two folders that lead into each other would be walked without end.
      {"two folders linking to each other", "a", Damage::kLinkCycle,
       "Asset pack mymod is left out: its link "},
      {"a named pipe in place of the cartridge record", "n64/base/cartridge.ini", Damage::kPipe,
       "Asset pack mymod is left out: its file n64/base/cartridge.ini cannot be used: it is a named pipe, not a "
       "file."},
      // The smallest movie the decoder cannot play: a few bytes of no
      // format it knows.
      {"an intro movie the decoder cannot play", "intro/movie.mp4", Damage::kUnplayableMovie,
       "Asset pack mymod is left out: its file intro/movie.mp4 cannot be used: it is not a movie in a format the game "
       "plays."},
      {"a mark of a start that did not finish", "", Damage::kMark,
       "Asset pack mymod is left out: the last start with it did not finish."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(FreshRoot(), std::nullopt);
    MenusWithoutIntro().Write(Data());
    ASSERT_TRUE(WriteImportFiles(Data() / "assets" / "default"));
    const fs::path mod = Data() / "assets" / "mymod";
    WriteFile(mod / "pack.json", "{}");
    switch (c.damage) {
      case Damage::kMark: WriteFile(Config() / "HaleRally.ini.loading-mod", "mymod"); break;
      case Damage::kFolder: fs::create_directories(mod / c.file); break;
      case Damage::kWidePicture: {
        test::PngImage wide{4097, 4, {}, std::vector<uint8_t>(4 * 4097 * 4, 200)};
        const std::vector<uint8_t> png = test::EncodePng(wide);
        WriteFile(mod / c.file, std::string(png.begin(), png.end()));
        break;
      }
      case Damage::kDeepJson:
        WriteFile(mod / c.file, "{\"glyphs\": " + std::string(200000, '[') + std::string(200000, ']') + "}");
        break;
      case Damage::kLinkCycle:
        fs::create_directories(mod / "a");
        fs::create_directories(mod / "b");
        fs::create_directory_symlink("../b", mod / "a" / "l");
        fs::create_directory_symlink("../a", mod / "b" / "l");
        break;
      case Damage::kPipe:
        fs::create_directories((mod / c.file).parent_path());
        ASSERT_EQ(::mkfifo((mod / c.file).c_str(), 0644), 0);
        break;
      case Damage::kUnplayableMovie:
        WriteFile(mod / "pack.json", R"({"intro": [{"type": "video", "file": "intro/movie.mp4"}]})");
        WriteFile(mod / c.file, "not a movie");
        break;
    }
    WriteFile(Config() / "HaleRally.ini", "[Game]\r\nAssetPack=mymod\r\n");
    for (const int start : {1, 2}) {
      SCOPED_TRACE("start " + std::to_string(start));
      const test::ProgramResult run = RunScript("60 quit\n");
      ASSERT_FALSE(run.timedOut) << ReadFile(Log());
      EXPECT_EQ(run.status, 0) << ReadFile(Log());
      EXPECT_TRUE(NoSanitizerReport(run)) << run.err;
      const std::vector<std::string> log = LogMessages(Log());
      const std::vector<std::string> packsUsed = PacksUsed(log);
      // A file a reader refused was tried; the door's refusals never run the mod.
      const bool triedTheMod =
          start == 1 && (c.damage == Damage::kWidePicture || c.damage == Damage::kDeepJson ||
                         c.damage == Damage::kUnplayableMovie);
      const std::vector<std::string> expectedPacks =
          triedTheMod ? std::vector<std::string>{"mymod", "default"} : std::vector<std::string>{"default"};
      EXPECT_EQ(packsUsed, expectedPacks) << ReadFile(Log());
      const size_t told = static_cast<size_t>(std::ranges::count_if(log, [&](const std::string& m) {
        return m.starts_with(std::string("[info] For the player: ") + c.told);
      }));
      EXPECT_EQ(told, start == 1 ? 1u : 0u) << ReadFile(Log());
      EXPECT_EQ(GetIniString(LoadIni(Config() / "HaleRally.ini"), "Game", "AssetPack"), "default");
      EXPECT_FALSE(fs::exists(Config() / "HaleRally.ini.loading-mod"));
    }
  }
}

// A mounted file system that is taken away with the row, whatever happens
// in between.
class Mount {
 public:
  Mount(const fs::path& target, const std::string& options) : target_(target) {
    fs::create_directories(target);
    mounted_ = ::mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~Mount() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  fs::path target_;
  bool mounted_ = false;
};

// The disk the files under `folder` take (each file once, whatever its
// links), leaving out the file `except` (by identity).
uint64_t DiskUse(const fs::path& folder, const fs::path& except) {
  struct stat exceptStat {};
  const bool hasExcept = ::lstat(except.c_str(), &exceptStat) == 0;
  std::set<std::pair<dev_t, ino_t>> seen;
  uint64_t bytes = 0;
  std::error_code ec;
  for (auto walk = fs::recursive_directory_iterator(folder, ec); !ec && walk != fs::recursive_directory_iterator();
       walk.increment(ec)) {
    struct stat s {};
    if (::lstat(walk->path().c_str(), &s) != 0) continue;
    if (hasExcept && s.st_dev == exceptStat.st_dev && s.st_ino == exceptStat.st_ino) continue;
    if (seen.insert({s.st_dev, s.st_ino}).second) bytes += static_cast<uint64_t>(s.st_blocks) * 512;
  }
  return bytes;
}

// A mod at the bounds the game keeps, or beside a cache the game cannot
// write, started twice:
// - a font layout with a member of 100,000 keys (a megabyte: the order-
//   keeping parse must stay linear for the start to finish within the
//   door's deadline), a read-only sparse file no reader reads (the cache
//   links it, never copies it: its disk use stays small), a folder shared
//   by two links (not a loop), and the imported tree's record damaged (the
//   cache's own, rebuilt): the mod is played at both starts, nothing told;
// - a sub-folder of the cache made a file, a cache on a full file system,
//   and the imported pack's tree left another user's with its stamp out of
//   date (a run as another user leaves it so; a later version makes the
//   stamp old): the player is told which folder and why at each start, no
//   import is asked for and the mod stays chosen;
// - the mod's tree left another user's so, and a link the mod's tree
//   cannot make (a place longer than the system takes, under a deep cache
//   folder): the imported default pack is played, the player is told which
//   folder and why, the mod is not blamed and stays chosen.
// The import holds an alias, as every real import does, so that the
// imported pack has a tree in the cache and cannot run in place. The rows
// of another user's trees run the program as a player's process.
TEST_F(ProgramRunTest, AModAtTheBoundsIsPlayedAndACacheThatCannotBeWrittenIsToldNeverImported) {
  enum class Expect { kModPlayed, kCacheTold, kDefaultPlayedCacheTold };
  const fs::path cacheHome = root_ / "xdg-cache";
  const fs::path cache = cacheHome / "Brackwind";
  fs::path deepCacheHome = root_ / "deep-cache";
  while (deepCacheHome.native().size() < 3800) deepCacheHome /= std::string(200, 'c');
  const fs::path deepCache = deepCacheHome / "Brackwind";
  const std::string longName = std::string(240, 'n') + ".dat";
  constexpr uint64_t kSparseSize = uint64_t{512} << 20;
  // Built as the program would, then left another user's with an old stamp.
  const auto anotherUsersTree = [&](const fs::path& tree) {
    return [&, tree](const fs::path&) {
      ASSERT_TRUE(PrepareAssetSearch(Data(), cache, "mymod", {}, ""));
      WriteFile(tree / kLayerStampFileName, "0\n");
      ASSERT_TRUE(test::GiveTreeToAnotherUser(tree));
    };
  };
  const struct Case {
    const char* what;
    std::function<void(const fs::path& mod)> setUp;  // before the first start
    Expect expect;
    std::string told = {};  // the start of the notice, for a cache fault
    bool fullDisk = false;  // the cache on a full file system
    bool sparse = false;    // the mod holds the sparse file
    bool asPlayer = false;  // run as a player's process
    bool deep = false;      // the cache in deepCacheHome
  } cases[] = {
      {"a font layout member of 100,000 keys",
       [&](const fs::path& mod) {
         nlohmann::ordered_json layout =
             nlohmann::ordered_json::parse(ReadFile(mod / "fonts" / "usa" / "fonts.json"));
         std::string keys = "{";
         for (int i = 0; i < 100000; ++i) keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
         std::string text = layout.dump();
         text.insert(text.size() - 1, ",\"extra\":" + keys + "}");
         ASSERT_GT(text.size(), 1000000u);
         WriteFile(mod / "fonts" / "usa" / "fonts.json", text);
       },
       Expect::kModPlayed},
      {"a read-only sparse file",
       [&](const fs::path& mod) {
         const fs::path big = mod / "extra" / "big.raw";
         WriteFile(big, "");
         fs::resize_file(big, kSparseSize);
         fs::permissions(big, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       Expect::kModPlayed, {}, false, true},
      {"a font folder shared by a link",
       [&](const fs::path& mod) { fs::create_directory_symlink("usa", mod / "fonts" / "eur"); }, Expect::kModPlayed},
      {"the imported tree's record damaged",
       [&](const fs::path&) {
         ASSERT_TRUE(PrepareAssetSearch(Data(), cache, "mymod", {}, ""));
         const fs::path record = cache / "asset-sources" / "default" / kTreeRecordFileName;
         std::string bytes = ReadFile(record);
         ASSERT_GT(bytes.size(), 40u);
         bytes.resize(bytes.size() / 2);
         WriteFile(record, bytes);
       },
       Expect::kModPlayed},
      {"a sub-folder of the cache made a file",
       [&](const fs::path&) { WriteFile(cache / "asset-sources", "not a folder"); }, Expect::kCacheTold,
       "The game cannot write its cache folder " + (cache / "asset-sources").string() +
           ": it is a file where a folder should be. Move the file away, then start the game again."},
      {"a cache on a full file system", [&](const fs::path&) {}, Expect::kCacheTold,
       "The game cannot write its cache folder " + cache.string(), true},
      {"the imported pack's tree another user's, its stamp old",
       anotherUsersTree(cache / "asset-sources" / "default"), Expect::kCacheTold,
       "The game cannot write its cache folder " + (cache / "asset-sources" / "default").string() +
           ": it belongs to another user of this computer. Remove the folder as that user (or as an administrator), "
           "then start the game again.",
       false, false, true},
      {"the mod's tree another user's, its stamp old", anotherUsersTree(cache / "assets" / "packs" / "mymod"),
       Expect::kDefaultPlayedCacheTold,
       "The game cannot write its cache folder " + (cache / "assets" / "packs" / "mymod").string() +
           ": it belongs to another user of this computer. Until then the game runs the imported default pack; asset "
           "pack mymod stays chosen. Remove the folder as that user (or as an administrator), then start the game "
           "again.",
       false, false, true},
      {"a link the mod's tree cannot make", [&](const fs::path& mod) { WriteFile(mod / longName, "long"); },
       Expect::kDefaultPlayedCacheTold,
       "The game cannot write its cache folder " + (deepCache / "assets" / "packs" / "mymod").string() +
           ": a path in it is longer than the system allows. Until then the game runs the imported default pack; "
           "asset pack mymod stays chosen. Give the folder a shorter path, then start the game again.",
       false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(FreshRoot(), std::nullopt);
    fs::remove_all(cacheHome);
    fs::remove_all(root_ / "deep-cache");
    const fs::path rowCache = c.deep ? deepCache : cache;
    environmentOfRow_.clear();
    if (c.deep) environmentOfRow_["XDG_CACHE_HOME"] = deepCacheHome.string();
    asPlayer_ = false;
    std::optional<Mount> tmpfs;
    if (c.fullDisk) {
      tmpfs.emplace(cacheHome, "size=256k,nr_inodes=4096");
      if (!tmpfs->Mounted()) {
        GTEST_SKIP() << "a file system cannot be mounted here (" << std::strerror(errno)
                     << "): the full cache's row is not run";
      }
      // Every page taken.
      std::ofstream fill(cacheHome / "fill", std::ios::binary);
      const std::string page(4096, 'x');
      for (int i = 0; i < 1024 && fill.write(page.data(), page.size()); ++i) fill.flush();
    }
    MenusWithoutIntro().Write(Data());
    const fs::path pack = Data() / "assets" / "default";
    WriteFile(pack / "kept" / "source.txt", "kept");
    WriteFile(pack / kAssetAliasesFileName,
              "brackwind-asset-aliases 1\nself \"kept/alias.txt\" \"kept/source.txt\"\nend\n");
    ASSERT_TRUE(WriteImportFiles(pack));
    const fs::path mod = Data() / "assets" / "mymod";
    WriteFile(mod / "pack.json", "{}");
    fs::create_directories(mod / "fonts" / "usa");
    fs::copy(pack / "fonts" / "base", mod / "fonts" / "usa", fs::copy_options::recursive);
    if (c.asPlayer && ::geteuid() != 0) {
      std::cout << "[ SKIPPED  ] " << c.what << ": another user's files can be made only as root\n";
      continue;
    }
    c.setUp(mod);
    if (HasFatalFailure()) return;
    asPlayer_ = c.asPlayer;
    WriteFile(Config() / "HaleRally.ini", "[Game]\r\nAssetPack=mymod\r\n");
    for (const int start : {1, 2}) {
      SCOPED_TRACE("start " + std::to_string(start));
      const test::ProgramResult run = RunScript("40 screenshot\n60 quit\n");
      KeepScreenshots();
      ASSERT_FALSE(run.timedOut) << ReadFile(Log());
      EXPECT_TRUE(NoSanitizerReport(run)) << run.err;
      const std::vector<std::string> log = LogMessages(Log());
      const auto count = [&](std::string_view text) {
        return static_cast<size_t>(
            std::ranges::count_if(log, [&](const std::string& m) { return m.find(text) != std::string::npos; }));
      };
      ASSERT_EQ(count("Using cache directory " + rowCache.string() + "."), 1u) << ReadFile(Log());
      EXPECT_EQ(count("left out"), 0u) << ReadFile(Log());
      EXPECT_EQ(count("mport them again"), 0u) << ReadFile(Log());
      EXPECT_EQ(count("Re-import required"), 0u) << ReadFile(Log());
      EXPECT_EQ(GetIniString(LoadIni(Config() / "HaleRally.ini"), "Game", "AssetPack"), "mymod");
      if (c.expect == Expect::kModPlayed) {
        EXPECT_EQ(run.status, 0) << ReadFile(Log());
        EXPECT_EQ(PacksUsed(log), std::vector<std::string>{"mymod"}) << ReadFile(Log());
        EXPECT_EQ(count("For the player:"), 0u) << ReadFile(Log());
        const std::optional<Picture> menu = ReadPicture(Shot(40));
        ASSERT_TRUE(menu);
        EXPECT_GT(menu->Colours(), 20u);
        continue;
      }
      const bool defaultPlayed = c.expect == Expect::kDefaultPlayedCacheTold;
      EXPECT_EQ(run.status, defaultPlayed ? 0 : 1) << ReadFile(Log());
      EXPECT_EQ(PacksUsed(log), defaultPlayed ? std::vector<std::string>{"default"} : std::vector<std::string>{})
          << ReadFile(Log());
      EXPECT_EQ(count("For the player: "), 1u) << ReadFile(Log());
      EXPECT_EQ(count("For the player: " + c.told), 1u) << ReadFile(Log());
      if (c.fullDisk) {
        EXPECT_EQ(count(": its disk is full. Free space on its disk, then start the game again."), 1u)
            << ReadFile(Log());
      }
    }
    if (c.sparse) {
      // Linked, never copied: the cache holds the mod's file itself, and
      // little else.
      const uint64_t use = DiskUse(cacheHome, mod / "extra" / "big.raw");
      EXPECT_LT(use, uint64_t{16} << 20) << use << " bytes";
    }
  }
}

// A mod's file that the door let in at the start, swapped for a named pipe
// while the game runs, before the credits read it (the main segment holds
// their texts, the cartridge record their release): the credits come and
// go without waiting on the pipe, the file is named where it lies, and the
// run ends by its script. The tree in the cache links the mod's file where
// it can and points at it where it cannot: both are swapped, so that the
// credits meet the pipe whichever way the tree holds it. The second start
// is clean.
TEST_F(ProgramRunTest, AModFileSwappedForAPipeWhileTheGameRunsNeverFreezesTheCredits) {
  const fs::path cache = root_ / "xdg-cache" / "Brackwind";
  // Main menu: left to OPTIONS, A; right six rows to CREDITS, A; the
  // credits race runs until A skips it, and the options come back.
  const std::string creditsScript =
      "60 screenshot\n100 press left 2\n150 press a 2\n220 press right 2\n300 press right 2\n"
      "340 press right 2\n380 press right 2\n420 press right 2\n460 press right 2\n530 press a 2\n"
      "620 screenshot\n700 press a 2\n800 screenshot\n820 quit\n";
  for (const char* file : {"n64/base/segment.bin", "n64/base/cartridge.ini"}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(FreshRoot(), std::nullopt);
    fs::remove_all(root_ / "xdg-cache");
    test::MenuPackFixture menus = MenusWithoutIntro();
    menus.packJson["mainMenuIdleSeconds"] = 3600.0;
    menus.Write(Data());
    const fs::path pack = Data() / "assets" / "default";
    AddRaceFiles(pack);
    WriteFile(pack / "RallyCredits.dat", ArenaDemoRecording(90));
    ASSERT_TRUE(WriteImportFiles(pack));
    const fs::path mod = Data() / "assets" / "mymod";
    WriteFile(mod / "pack.json", "{}");
    WriteFile(mod / file, ReadFile(pack / file));
    WriteFile(Config() / "HaleRally.ini", "[Game]\r\nAssetPack=mymod\r\n");
    const fs::path inTree = cache / "assets" / "packs" / "mymod" / file;
    for (const int start : {1, 2}) {
      SCOPED_TRACE("start " + std::to_string(start));
      bool swapped = false;
      const auto swapOnceTheMenusShow = [&](int) {
        if (swapped || ReadFile(Log()).find("frame-000060.png") == std::string::npos) return;
        swapped = true;
        for (const fs::path& place : {mod / file, inTree}) {
          const fs::path pipe = place.string() + ".pipe";
          ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0) << pipe;
          fs::rename(pipe, place);
        }
      };
      WriteFile(cwd_ / "script.txt", start == 1 ? creditsScript : "60 screenshot\n80 quit\n");
      const test::ProgramResult run =
          test::RunProgram(ProgramPath(), SmallWindow({"run-script", "script.txt"}), Environment(), "", cwd_,
                           std::chrono::seconds(300), start == 1 ? swapOnceTheMenusShow : std::function<void(int)>{});
      KeepScreenshots();
      ASSERT_FALSE(run.timedOut) << ReadFile(Log());
      EXPECT_EQ(run.status, 0) << ReadFile(Log());
      EXPECT_TRUE(NoSanitizerReport(run)) << run.err;
      const std::vector<std::string> log = LogMessages(Log());
      if (start == 1) {
        ASSERT_TRUE(swapped) << ReadFile(Log());
        EXPECT_EQ(fs::symlink_status(mod / file).type(), fs::file_type::fifo);
        const std::optional<Picture> after = ReadPicture(Shot(800));
        ASSERT_TRUE(after) << "the run went on past the credits";
        EXPECT_GT(after->Colours(), 20u);
        // The mod is left out, its file named with what it has become.
        ExpectModLeftOut(log, file, "it is a named pipe, not a file");
      } else {
        ExpectImportedPackWithoutAWord(log);
      }
    }
  }
}

// A mod's cartridge files that the paint shop and the credits cannot use:
// a main segment cut short of the release's length, which the paint shop
// meets as the menus load; one of 2 GiB (a sparse file, never read), which
// the door refuses by the main segment's bound before the mod is used; and
// a cartridge.ini past a document's bound, its region text first and zeros
// after, refused at the door as a document (never told as naming no
// region). The first start leaves the mod out, the file named with what is
// wrong with it, and goes on with the imported pack; the second start runs
// the imported pack without a word.
TEST_F(ProgramRunTest, AModsDamagedCartridgeFilesLeaveTheModOutAtTheFirstStartOnly) {
  struct Case {
    const char* what;
    std::string file;
    uint64_t size;
    std::string reason;
    std::vector<std::string> packsUsed;  // at the first start
  } cases[] = {
      {"cut", "n64/base/segment.bin", 4096,
       "it holds 4096 bytes, and the usa release's main segment holds 705536: it is cut", {"mymod", "default"}},
      {"2 GiB", "n64/base/segment.bin", uint64_t{2} << 30,
       "it holds 2 GiB, more than the cartridge's main segment may hold (64 MiB)", {"default"}},
      {"a settings file past its bound", "n64/base/cartridge.ini", (uint64_t{32} << 20) + 1,
       "it holds 33 MiB, more than a document may hold (32 MiB)", {"default"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& file = c.file;
    ASSERT_TRUE(FreshRootWithMod("mymod"));
    const fs::path pack = Data() / "assets" / "default";
    const fs::path mod = Data() / "assets" / "mymod";
    WriteFile(mod / file, ReadFile(pack / file));
    fs::resize_file(mod / file, c.size);
    WriteFile(Config() / "HaleRally.ini", "[Game]\r\nAssetPack=mymod\r\n");
    for (const int start : {1, 2}) {
      SCOPED_TRACE("start " + std::to_string(start));
      const test::ProgramResult run = RunScript("30 screenshot\n40 quit\n");
      ASSERT_FALSE(run.timedOut) << ReadFile(Log());
      EXPECT_EQ(run.status, 0) << ReadFile(Log());
      EXPECT_TRUE(NoSanitizerReport(run)) << run.err;
      const std::vector<std::string> log = LogMessages(Log());
      if (start == 1) {
        EXPECT_EQ(PacksUsed(log), c.packsUsed) << ReadFile(Log());
        ExpectModLeftOut(log, file, c.reason);
      } else {
        ExpectImportedPackWithoutAWord(log);
      }
    }
    // The player's file stays as it was.
    EXPECT_EQ(fs::file_size(mod / file), c.size);
  }
}

// The idle main menu's attract demo, ended while its race sound engine mixes
// on its device thread: once by the script's quit and once by SIGTERM; and
// once after the engine refused the imported pack's car, which asks for a
// new import. Each run ends through its own steps, and nothing touches
// freed memory on the way out (the runner fails the test on any sanitizer
// report).
TEST_F(ProgramRunTest, TheIdleDemoEndsCleanlyByQuitBySigtermAndWhenItsCarIsRefused) {
  struct Case {
    const char* what;
    bool sigterm;    // the run is ended by SIGTERM, else by the script
    bool refuseCar;  // the engine refuses the demo's car
    bool atBounds = false;  // the track draws as much as a race may
  } cases[] = {
      {"quit", false, false},
      {"SIGTERM", true, false},
      {"the demo's car refused", false, true},
      {"SIGTERM during a race that draws as much as a race may", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(FreshRoot(), std::nullopt);
    test::MenuPackFixture menus = MenusWithoutIntro();
    menus.packJson["mainMenuIdleSeconds"] = 1.0;
    menus.packJson["mainMenuAttractDemo"] = true;
    menus.Write(Data());
    const fs::path pack = Data() / "assets" / "default";
    AddRaceFiles(pack);
    test::WriteGameSounds(pack);
    if (c.refuseCar) RefuseCarZero(pack);
    if (c.atBounds) {
      // The ground's mesh drawn again at small nodes, up to the bound less
      // what the demo's car, sky and start lights draw.
      const fs::path track = pack / "tracks" / fs::path(TrackFileName(0)).replace_extension(".gltf");
      nlohmann::json gltf = nlohmann::json::parse(ReadFile(track));
      size_t ground = 0;
      for (size_t n = 0; n < gltf["nodes"].size(); ++n) {
        if (gltf["nodes"][n].value("name", "") == "ground") ground = gltf["nodes"][n]["mesh"].get<size_t>();
      }
      nlohmann::json& root = gltf["scenes"][gltf.value("scene", 0)]["nodes"];
      for (uint64_t k = 0; k + 64 < kRaceFrameDraws; ++k) {
        gltf["nodes"].push_back({{"mesh", ground},
                                 {"scale", {0.01, 0.01, 0.01}},
                                 {"translation", {static_cast<double>(k % 64) * 8.0, 0.1, static_cast<double>(k / 64) * 8.0}}});
        root.push_back(gltf["nodes"].size() - 1);
      }
      WriteFile(track, gltf.dump());
    }
    ASSERT_TRUE(WriteImportFiles(pack));
    // With the car refused, a frame every 10 to 200: the menus fade between
    // the idle demos they try.
    std::string script = c.sigterm ? "150 screenshot\n1000000 quit\n" : "150 screenshot\n160 quit\n";
    if (c.refuseCar) {
      script.clear();
      for (int frame = 80; frame <= 200; frame += 10) script += std::to_string(frame) + " screenshot\n";
      script += "210 quit\n";
    }
    WriteFile(cwd_ / "script.txt", script);
    bool signalled = false;
    std::chrono::steady_clock::time_point signalledAt;
    const test::ProgramResult run = test::RunProgram(
        ProgramPath(), SmallWindow({"run-script", "script.txt"}), Environment(), "", cwd_, std::chrono::seconds(600), [&](int pid) {
          if (c.sigterm && !signalled && fs::exists(Shot(150))) {
            signalled = true;
            signalledAt = std::chrono::steady_clock::now();
            kill(pid, SIGTERM);
          }
        });
    const auto closing = std::chrono::steady_clock::now() - signalledAt;
    KeepScreenshots();
    ASSERT_FALSE(run.timedOut) << ReadFile(Log());
    EXPECT_EQ(signalled, c.sigterm);
    EXPECT_EQ(run.status, c.refuseCar ? 1 : 0) << run.err;
    EXPECT_TRUE(NoSanitizerReport(run)) << run.err;
    const std::vector<std::string> log = LogMessages(Log());
    if (c.refuseCar) {
      // The engine's sentence is logged with the file it refused, which the
      // import installed: a new import is asked for (without the wizard's
      // keys a scripted run then ends), and no frame follows the refusal.
      const auto refused = std::ranges::find(log, "[critical] not a car file: cars/ce.rca");
      ASSERT_NE(refused, log.end()) << ReadFile(Log());
      EXPECT_NE(std::find_if(refused, log.end(),
                             [&](const std::string& m) {
                               return m.starts_with("[error] The imported file " + (pack / "cars" / "ce.rca").string() +
                                                    " is damaged");
                             }),
                log.end())
          << ReadFile(Log());
      EXPECT_EQ(CountMessages(log, "[warning] Re-import required."), 1u) << ReadFile(Log());
      EXPECT_EQ(log.back(), "[error] Missing game data. Use brackwind import --cd DISC --rom ROM.");
      EXPECT_TRUE(std::none_of(refused, log.end(), [](const std::string& m) { return m.starts_with("[info] Saved frame "); }))
          << ReadFile(Log());
      continue;
    }
    EXPECT_TRUE(fs::exists(Config() / "HaleRally.ini"));
    // The demo's race was loaded when the run ended, and was shut down by
    // the run's end.
    const auto loaded = std::ranges::find_if(log, [](const std::string& m) { return m.starts_with("[info] Loaded "); });
    ASSERT_NE(loaded, log.end()) << ReadFile(Log());
    EXPECT_NE(std::find(loaded, log.end(), "[info] Shut down the race session."), log.end()) << ReadFile(Log());
    if (c.atBounds) {
      const auto drawn = std::ranges::find_if(
          log, [](const std::string& m) { return m.starts_with("[info] A frame of the race draws at most "); });
      ASSERT_NE(drawn, log.end()) << ReadFile(Log());
      const uint64_t draws = std::stoull(drawn->substr(std::string("[info] A frame of the race draws at most ").size()));
      EXPECT_LE(draws, kRaceFrameDraws);
      EXPECT_GT(draws, kRaceFrameDraws - 128);
      // The close is honoured before the next frame is drawn: the run ends
      // within the frame in hand and the pass's own end, not after the
      // frames a heavy race would still draw (a race past the bound once
      // took tens of seconds here).
      EXPECT_LT(closing, std::chrono::seconds(15))
          << std::chrono::duration_cast<std::chrono::milliseconds>(closing).count() << " ms";
    }
    const std::optional<Picture> shot = ReadPicture(Shot(150));
    ASSERT_TRUE(shot);
    EXPECT_GT(shot->Colours(), 3u);
  }
}

// A race with a car whose engine file, installed by the import, is refused:
// the engine's message is logged beside the file, and the race asks for a
// new import rather than coming back to menus that would refuse it again
// (a scripted run without the wizard's keys then ends with status 1, and no
// box waits for a click).
TEST_F(ProgramRunTest, ARaceWithARefusedCarAsksForANewImport) {
  ASSERT_EQ(test::WriteFixtureDataRoot(Data()), std::nullopt);
  test::MenuPackFixture menus = test::MakeMenuPackFixture();
  menus.packJson["intro"] = nlohmann::json::array();
  menus.packJson["mainMenuIdleSeconds"] = 3600.0;
  menus.Write(Data());
  const fs::path pack = Data() / "assets" / "default";
  AddRaceFiles(pack);
  RefuseCarZero(pack);
  ASSERT_TRUE(WriteImportFiles(pack));
  ASSERT_TRUE(CheckImport(pack));
  WriteFile(cwd_ / "script.txt", std::string(kArcadeRaceScript) + "700 screenshot\n1000000 quit\n");
  const test::ProgramResult run =
      test::RunProgram(ProgramPath(), SmallWindow({"run-script", "script.txt"}), Environment(), "", cwd_, std::chrono::seconds(600));
  KeepScreenshots();
  ASSERT_FALSE(run.timedOut) << ReadFile(Log());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(NoSanitizerReport(run)) << run.err;
  const std::vector<std::string> log = LogMessages(Log());
  EXPECT_EQ(CountMessages(log, "[critical] not a car file: cars/ce.rca"), 1u) << ReadFile(Log());
  EXPECT_TRUE(std::ranges::any_of(log, [&](const std::string& m) {
    return m.starts_with("[error] The imported file " + (pack / "cars" / "ce.rca").string() + " is damaged");
  })) << ReadFile(Log());
  EXPECT_EQ(CountMessages(log, "[warning] Re-import required."), 1u) << ReadFile(Log());
  EXPECT_EQ(log.back(), "[error] Missing game data. Use brackwind import --cd DISC --rom ROM.");
  EXPECT_FALSE(fs::exists(Shot(700)));
}

// The processes the program's main thread started and has not waited for:
// while the system's message box is open, the box's own.
std::vector<int> ChildrenOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<int> children;
  for (int child = 0; in >> child;) children.push_back(child);
  return children;
}

// A bitmap font as the window system reads it (BDF, with its fonts.dir) in
// `directory`: the 12-point fixed face that takes 9 pixels a character and
// 18 a line, the widest that the system's message box picks, for the
// printable ASCII and Latin-1 characters, in Unicode and in Latin-1 (the box
// takes the one its locale asks for).
void WriteWideBoxFont(const fs::path& directory) {
  std::string listing = "2\n";
  for (const std::string registry : {"iso10646-1", "iso8859-1"}) {
    const std::string name = "-brackwind-boxtest-medium-r-normal--18-120-100-100-c-90-" + registry;
    std::vector<int> codes;
    for (int code = 32; code < 256; ++code) {
      if (code < 127 || code >= 160) codes.push_back(code);
    }
    std::ostringstream font;
    font << "STARTFONT 2.1\nFONT " << name << "\nSIZE 12 100 100\nFONTBOUNDINGBOX 9 18 0 -4\n"
         << "STARTPROPERTIES 2\nFONT_ASCENT 14\nFONT_DESCENT 4\nENDPROPERTIES\nCHARS " << codes.size() << "\n";
    for (const int code : codes) {
      font << "STARTCHAR c" << code << "\nENCODING " << code << "\nSWIDTH 540 0\nDWIDTH 9 0\nBBX 9 18 0 -4\nBITMAP\n";
      // A bar every few rows, so that the text is seen where it stands.
      for (int row = 0; row < 18; ++row) font << (code != 32 && row % 3 == 1 ? "FF00" : "0000") << "\n";
      font << "ENDCHAR\n";
    }
    font << "ENDFONT\n";
    WriteFile(directory / ("boxtest-" + registry + ".bdf"), font.str());
    listing += "boxtest-" + registry + ".bdf " + name + "\n";
  }
  WriteFile(directory / "fonts.dir", listing);
}

// True when `text` is UTF-8 throughout.
bool IsUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead < 0x80                ? 1
                          : (lead & 0xE0) == 0xC0 ? 2
                          : (lead & 0xF0) == 0xE0 ? 3
                          : (lead & 0xF8) == 0xF0 ? 4
                                                  : 0;
    if (length == 0 || at + length > text.size()) return false;
    for (size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
    }
    at += length;
  }
  return true;
}

// A run that a player watches (no script) shows the message of a mod left
// out in the system's box, in lines that a small window holds, in the widest
// font the box takes, and in words the player can read. A signal ends
// the run through its own steps, as it does without a box, whether it comes
// while the box is open or after the player closed it: the box goes, the
// settings are saved and the status is 0. A run still going some seconds
// after its signal is ended by the test, which fails at once.
TEST_F(ProgramRunTest, ASignalEndsTheRunWhileAMessageBoxIsOpenAndAfterItIsClosed) {
  struct Case {
    const char* what;
    int signal;
    bool closeFirst;  // the player closes the box before the signal
  } cases[] = {
      {"SIGTERM while the box is open", SIGTERM, false},
      {"SIGINT while the box is open", SIGINT, false},
      {"SIGTERM after the player closed the box", SIGTERM, true},
  };
  // A run ends about a second after its signal: one still going fifteen
  // seconds after it is stuck, and is ended long before the run's limit.
  constexpr auto kEndsWithin = std::chrono::seconds(15);
  // A long name makes a message far wider than the box may be; part of it
  // has no hyphen to break at.
  const std::string modName =
      "hexfield-winter-rally-mod-with-night-stages-v2-final-WinterRallyNightStagesRemasteredEditionWithEveryCar";
  // The player's display has the window system's wide 12-point face, which
  // the box takes before the test display's own narrow one.
  const TempDir fontFolder("box-font");
  WriteWideBoxFont(fontFolder.path());
  const test::FontDirectoryOnDisplay wideFont(fontFolder.path().string() + "/");
  ASSERT_TRUE(wideFont.added()) << fontFolder.path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(FreshRootWithMod(modName));
    const fs::path pack = Data() / "assets" / "default";
    const fs::path mod = Data() / "assets" / modName;
    // A byte that is not UTF-8 in the place of a quote: the reason names
    // the line and what was expected, not the byte.
    std::string lights = ReadFile(pack / "n64/base/lights.json");
    const size_t quote = lights.find('"', lights.size() / 2);
    ASSERT_NE(quote, std::string::npos);
    lights[quote] = '\xDF';
    WriteFile(mod / "n64/base/lights.json", lights);
    // The player's own setting, which the run's end saves with the defaults.
    const fs::path settingsFile = Config() / "HaleRally.ini";
    const std::string settingsBefore = "[Game]\r\nPlayMusic=0\r\n";
    WriteFile(settingsFile, settingsBefore);

    // The box is open once a process of the program's has stood for a
    // second after the program said so.
    std::optional<std::chrono::steady_clock::time_point> boxSeen;
    std::optional<std::chrono::steady_clock::time_point> signalledAt;
    std::vector<int> box;
    bool closeAsked = false;
    int closesAsked = 0;
    std::chrono::steady_clock::time_point closeAskedAt;
    std::string windowsSeen;  // the display's windows when the box's was last looked for, for a failure
    bool outlived = false;
    std::string settingsAtSignal;
    std::optional<test::XWindow> boxWindow;
    const test::ProgramResult run = test::RunProgram(
        ProgramPath(), SmallWindow({"--asset-pack", modName}), Environment(), "", cwd_, std::chrono::seconds(240), [&](int pid) {
          if (signalledAt) {
            if (std::chrono::steady_clock::now() - *signalledAt > kEndsWithin) {
              outlived = true;
              kill(pid, SIGKILL);
            }
            return;
          }
          const std::vector<int> children = ChildrenOf(pid);
          const std::string log = ReadFile(Log());
          if (closeAsked) {
            // The player closed the box: once the program says so, the game
            // is back at its menus. A request the box has not answered in
            // some seconds (on a loaded machine it can come before the box
            // reads its events) is made again, as a player clicks again.
            if (log.find("[info] The player closed the message box.") == std::string::npos) {
              if (std::chrono::steady_clock::now() - closeAskedAt > std::chrono::seconds(5)) {
                closeAsked = false;
                boxWindow.reset();
              }
              return;
            }
          } else {
            if (log.find("[info] In a message box for the player: ") == std::string::npos || children.empty()) {
              boxSeen.reset();
              return;
            }
            if (!boxSeen) boxSeen = std::chrono::steady_clock::now();
            if (std::chrono::steady_clock::now() - *boxSeen < std::chrono::seconds(1)) return;
            box = children;
            if (!boxWindow) {
              // Other tests' programs share the display, and the game's own
              // window may carry an empty transient hint: the box is a window
              // over this program's window, or one its box process opened.
              const std::vector<test::XWindow> windows = test::ShownTopWindows();
              const auto ours = [&](const test::XWindow& window) {
                if (std::ranges::find(children, window.pid) != children.end()) return true;
                if (window.owner == 0 || window.owner == window.id) return false;
                return std::ranges::any_of(windows, [&](const test::XWindow& owner) {
                  return owner.id == window.owner && owner.pid == pid;
                });
              };
              windowsSeen.clear();
              for (const test::XWindow& window : windows) {
                if (window.title == "Brackwind" && window.transient && ours(window)) boxWindow = window;
                windowsSeen += "\"" + window.title + "\" pid " + std::to_string(window.pid) + " transient " +
                               std::to_string(window.transient) + " owner " + std::to_string(window.owner) + "; ";
              }
              if (!boxWindow) return;
            }
            if (c.closeFirst) {
              closeAsked = test::AskWindowToClose(boxWindow->id);
              closeAskedAt = std::chrono::steady_clock::now();
              closesAsked += closeAsked ? 1 : 0;
              return;
            }
          }
          settingsAtSignal = ReadFile(settingsFile);
          signalledAt = std::chrono::steady_clock::now();
          kill(pid, c.signal);
        });
    if (run.timedOut || outlived) {
      // The box outlived its program, which the runner ended.
      for (const int child : box) kill(child, SIGKILL);
    }
    ASSERT_TRUE(signalledAt) << "the program's children " << box.size() << ", its box's window "
                             << (boxWindow ? "found" : "not found") << ", closes asked " << closesAsked
                             << ", the windows last seen: " << windowsSeen << "\n"
                             << ReadFile(Log());
    ASSERT_FALSE(outlived) << "still running " << kEndsWithin.count() << " s after the signal\n" << ReadFile(Log());
    ASSERT_FALSE(run.timedOut) << ReadFile(Log());
    EXPECT_EQ(run.status, 0) << ReadFile(Log());
    EXPECT_TRUE(NoSanitizerReport(run)) << run.err;
    const std::vector<std::string> log = LogMessages(Log());
    const auto shown = std::ranges::find_if(
        log, [](const std::string& m) { return m.starts_with("[info] In a message box for the player: "); });
    EXPECT_EQ(std::count_if(shown, log.end(),
                            [](const std::string& m) { return m.starts_with("[info] In a message box"); }),
              1)
        << ReadFile(Log());
    ASSERT_NE(shown, log.end());
    EXPECT_TRUE(IsUtf8(*shown)) << *shown;
    EXPECT_TRUE(shown->find(": not valid JSON at line ") != std::string::npos) << *shown;
    EXPECT_TRUE(shown->ends_with(". Mend the file, then choose the pack again in Options.")) << *shown;
    EXPECT_EQ(CountMessages(log, "[info] The message box was closed: the program was asked to end."),
              c.closeFirst ? 0u : 1u)
        << ReadFile(Log());
    EXPECT_EQ(CountMessages(log, "[info] The player closed the message box."), c.closeFirst ? 1u : 0u)
        << ReadFile(Log());
    // A box the signal closed was not read: its words stay for the next
    // start to tell. One the player closed was read, and they go.
    EXPECT_EQ(fs::exists(settingsFile.string() + ".loading-mod"), !c.closeFirst);
    EXPECT_TRUE(std::ranges::none_of(log, [](const std::string& m) { return m.starts_with("[error] Cannot save"); }))
        << ReadFile(Log());
    // Saved by the run's end, after the signal: the player's setting kept,
    // the defaults added.
    EXPECT_EQ(settingsAtSignal, settingsBefore);
    const GameConfig settings = LoadIni(settingsFile);
    EXPECT_EQ(GetIniString(settings, "Game", "PlayMusic"), "0");
    for (const SettingDefault& d : kSettingDefaults) {
      EXPECT_TRUE(GetIniString(settings, d.section, d.key)) << d.section << "/" << d.key;
    }
    // The whole message in a box that a window of 640 pixels holds, on the
    // screen.
    ASSERT_TRUE(boxWindow);
    EXPECT_LE(boxWindow->width, 640) << boxWindow->x << "+" << boxWindow->width;
    EXPECT_GE(boxWindow->x, 0);
    EXPECT_LE(boxWindow->x + boxWindow->width, test::ScreenWidth());
  }
}

// A mod refused at the door (a named pipe as its menus table) whose box is
// on screen when the game is killed (a crash, a power cut): the box's own
// process ends with the game, not left on screen with nothing behind it,
// and the next start tells the refusal again, plays the imported pack, and
// lets the refusal go once told. Started twice: the first watched by a
// player (no script), the second scripted.
TEST_F(ProgramRunTest, ARefusalWhoseBoxWasOpenWhenTheGameWasKilledIsToldAtTheNextStart) {
  ASSERT_EQ(FreshRoot(), std::nullopt);
  test::MenuPackFixture menus = MenusWithoutIntro();
  menus.packJson["mainMenuIdleSeconds"] = 3600.0;
  menus.Write(Data());
  ASSERT_TRUE(WriteImportFiles(Data() / "assets" / "default"));
  const fs::path mod = Data() / "assets" / "mymod";
  WriteFile(mod / "pack.json", "{}");
  fs::create_directories(mod / "n64" / "base" / "data");
  ASSERT_EQ(::mkfifo((mod / "n64" / "base" / "data" / "menus.json").c_str(), 0600), 0);
  const fs::path settingsFile = Config() / "HaleRally.ini";
  WriteFile(settingsFile, "[Game]\r\nAssetPack=mymod\r\n");

  // The orphans of the test's children come to the test, which sees how
  // the box's process ends.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
  std::vector<int> box;
  std::optional<std::chrono::steady_clock::time_point> boxSeen;
  bool killed = false;
  const test::ProgramResult first = test::RunProgram(
      ProgramPath(), SmallWindow({}), Environment(), "", cwd_, std::chrono::seconds(240), [&](int pid) {
        if (killed) return;
        const std::vector<int> children = ChildrenOf(pid);
        if (ReadFile(Log()).find("[info] In a message box for the player: ") == std::string::npos ||
            children.empty()) {
          boxSeen.reset();
          return;
        }
        if (!boxSeen) boxSeen = std::chrono::steady_clock::now();
        if (std::chrono::steady_clock::now() - *boxSeen < std::chrono::seconds(1)) return;
        box = children;
        kill(pid, SIGKILL);
        killed = true;
      });
  bool boxEnded = true;
  for (const int child : box) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
      boxEnded = false;
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
  ASSERT_TRUE(killed) << ReadFile(Log());
  EXPECT_FALSE(first.timedOut);
  EXPECT_TRUE(boxEnded) << "the box stayed on screen after the game was killed";
  const std::vector<std::string> firstLog = LogMessages(Log());
  const auto shown = std::ranges::find_if(
      firstLog, [](const std::string& m) { return m.starts_with("[info] In a message box for the player: "); });
  ASSERT_NE(shown, firstLog.end());
  const std::string told = shown->substr(std::string_view("[info] In a message box for the player: ").size());
  EXPECT_TRUE(told.starts_with("Asset pack mymod is left out: ")) << told;
  EXPECT_EQ(GetIniString(LoadIni(settingsFile), "Game", "AssetPack"), "default") << "written at once";

  const test::ProgramResult second = RunScript("40 screenshot\n60 quit\n");
  ASSERT_FALSE(second.timedOut) << ReadFile(Log());
  EXPECT_EQ(second.status, 0) << ReadFile(Log());
  const std::vector<std::string> log = LogMessages(Log());
  EXPECT_EQ(PacksUsed(log), std::vector<std::string>{"default"}) << ReadFile(Log());
  EXPECT_EQ(CountMessages(log, "[info] For the player: " + told), 1u) << ReadFile(Log());
  EXPECT_FALSE(fs::exists(settingsFile.string() + ".loading-mod")) << "told, the refusal goes";
}

// A car file that the loader once accepted though the physics cannot drive
// it (every wheel point the same, so the chassis has no length between its
// axles), as the car of a mod pack that the player picks with --asset-pack:
// a one-lap arcade race from the menus refuses the car as the race loads
// it, the log names the file and why, the race ends through the engine's
// error path and the menus come back; the run then ends normally, with no
// undefined behaviour on the way (the runner fails the test on any
// sanitizer report). The other cars found with the same fault are refused
// by the same check (the car file tests), so one run stands for them.
TEST_F(ProgramRunTest, AModCarThePhysicsCannotDriveIsRefusedAndTheMenusComeBack) {
  const fs::path cars = BRACKWIND_CAR_REGRESSIONS;
  const std::string script = ReadFile(fs::path(BRACKWIND_APP_TEST_DATA) / "one-lap-arcade-race.txt");
  ASSERT_FALSE(script.empty());
  {
    const char* name = "car-file-misaligned-vertex.bin";
    ASSERT_EQ(FreshRoot(), std::nullopt);
    test::MenuPackFixture menus = test::MakeMenuPackFixture();
    menus.packJson["mainMenuIdleSeconds"] = 3600.0;
    menus.Write(Data());
    const fs::path pack = Data() / "assets" / "default";
    AddRaceFiles(pack);
    ASSERT_TRUE(WriteImportFiles(pack));
    ASSERT_TRUE(CheckImport(pack));
    const fs::path mod = Data() / "assets" / "mymod";
    WriteFile(mod / "pack.json", "{}");
    WriteFile(mod / "cars" / (std::string(CarCode(0)) + ".rca"), ReadFile(cars / name));
    WriteFile(cwd_ / "script.txt", script);
    const test::ProgramResult run = test::RunProgram(ProgramPath(), SmallWindow({"--asset-pack", "mymod", "run-script", "script.txt"}),
                                                     Environment(), "", cwd_, std::chrono::seconds(600));
    KeepScreenshots();
    ASSERT_FALSE(run.timedOut) << ReadFile(Log());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(NoSanitizerReport(run)) << run.err;
    const std::vector<std::string> log = LogMessages(Log());
    EXPECT_EQ(CountMessages(log, "[critical] Car file cars/ce.rca is damaged: its front and rear wheels are not apart."),
              1u)
        << ReadFile(Log());
    EXPECT_EQ(CountMessages(log, "[info] The race engine stopped; back to the menus."), 1u);
    // No race view was loaded, and the menus are back after the refusal.
    EXPECT_FALSE(std::ranges::any_of(log, [](const std::string& m) { return m.starts_with("[info] Loaded "); }));
    for (int frame : {1200, 1400}) {
      const std::optional<Picture> menu = ReadPicture(Shot(frame));
      ASSERT_TRUE(menu) << frame;
      EXPECT_GT(menu->Colours(), 20u) << frame;
    }
    EXPECT_TRUE(fs::exists(Config() / "HaleRally.ini"));
  }
}

}  // namespace
// A mod's demo recordings nested deeper than any reader takes: the idle
// main menu's demo cannot play them, and they take their pack's way as any
// race-time file does: the mod is left out, the recording named by its
// place in the mod. The second start neither tries the mod nor tells it.
TEST_F(ProgramRunTest, AModsDeepDemoRecordingIsLeftOutWhenTheIdleDemoMeetsIt) {
  ASSERT_EQ(FreshRoot(), std::nullopt);
  test::MenuPackFixture menus = MenusWithoutIntro();
  menus.packJson["mainMenuIdleSeconds"] = 1.0;
  menus.packJson["mainMenuAttractDemo"] = true;
  menus.Write(Data());
  const fs::path pack = Data() / "assets" / "default";
  AddRaceFiles(pack);
  // The game reads a recording's ".json" twin where the recording is not:
  // the imported pack's recordings are such twins, which the mod's replace.
  for (const char* name : {"RallyIntro1", "RallyIntro2"}) {
    const std::string bytes = ReadFile(pack / (std::string(name) + ".dat"));
    const std::optional<nlohmann::ordered_json> json =
        GhostRecordToJson(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(json);
    WriteFile(pack / (std::string(name) + ".json"), json->dump());
    fs::remove(pack / (std::string(name) + ".dat"));
  }
  ASSERT_TRUE(WriteImportFiles(pack));
  const fs::path mod = Data() / "assets" / "mymod";
  WriteFile(mod / "pack.json", "{}");
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  WriteFile(mod / "RallyIntro1.json", deep);
  WriteFile(mod / "RallyIntro2.json", deep);
  WriteFile(Config() / "HaleRally.ini", "[Game]\r\nAssetPack=mymod\r\n");
  for (const int start : {1, 2}) {
    SCOPED_TRACE(start == 1 ? "the first start" : "the second start");
    const test::ProgramResult run = RunScript(start == 1 ? "240 quit\n" : "60 quit\n");
    KeepScreenshots();
    ASSERT_FALSE(run.timedOut) << ReadFile(Log());
    EXPECT_EQ(run.status, 0) << ReadFile(Log());
    EXPECT_TRUE(NoSanitizerReport(run)) << run.err;
    const std::vector<std::string> log = LogMessages(Log());
    const std::vector<std::string> packsUsed = PacksUsed(log);
    if (start == 2) {
      EXPECT_EQ(packsUsed, std::vector<std::string>{"default"}) << ReadFile(Log());
      EXPECT_EQ(CountMessages(log, "[info] For the player: Asset pack mymod is left out"), 0u) << ReadFile(Log());
      continue;
    }
    EXPECT_EQ(packsUsed, (std::vector<std::string>{"mymod", "default"})) << ReadFile(Log());
    EXPECT_EQ(CountMessages(log, "[error] Asset pack mymod is left out: its file " +
                                     (mod / "RallyIntro1.json").string() + " cannot be used."),
              1u)
        << ReadFile(Log());
    EXPECT_EQ(CountMessages(log, "[info] For the player: Asset pack mymod is left out: its file RallyIntro1.json "
                                 "cannot be used: it nests arrays and objects more than 64 deep. Mend the file, "
                                 "then choose the pack again in Options."),
              1u)
        << ReadFile(Log());
    EXPECT_EQ(GetIniString(LoadIni(Config() / "HaleRally.ini"), "Game", "AssetPack"), "default");
  }
}

// A race of a mod whose sky reflection is damaged runs without it to its
// end; the results page shows the race's place and times, and only once
// the player leaves it is the mod left out, the sky named. The second
// start runs the imported pack without a word.
TEST_F(ProgramRunTest, ARaceWithADamagedSkyShowsItsResultsBeforeTheModIsLeftOut) {
  ASSERT_EQ(test::WriteFixtureDataRoot(Data()), std::nullopt);
  test::MenuPackFixture menus = test::MakeMenuPackFixture();
  menus.packJson["intro"] = nlohmann::json::array();
  menus.packJson["mainMenuIdleSeconds"] = 3600.0;
  menus.Write(Data());
  const fs::path pack = Data() / "assets" / "default";
  // Half the default loop keeps the lap short, as in the arcade race.
  test::ArenaOptions arena = test::LoopArena();
  arena.loop.radius = 100.0f;
  arena.start[0] = arena.loop.centre[0] + arena.loop.radius;
  arena.sky = true;
  AddRaceFiles(pack, arena);
  ASSERT_TRUE(WriteImportFiles(pack));
  const std::string sky = "cargfx/skytex" + fs::path(TrackFileName(0)).stem().string() + ".png";
  ASSERT_TRUE(fs::exists(pack / sky));
  const fs::path mod = Data() / "assets" / "mymod";
  WriteFile(mod / "pack.json", "{}");
  WriteFile(mod / sky, "not a picture");
  WriteFile(Config() / "HaleRally.ini", "[Game]\r\nAssetPack=mymod\r\n[Player1]\r\nCamera=1\r\n");
  // As the arcade race: the race starts at frame 630 and its results show
  // from about 2560 on; A at 2700 leaves them.
  const std::string race =
      "autopilot\n100 press right 2\n150 press a 2\n210 press a 2\n270 press left 2\n320 press left 2\n"
      "370 press down 2\n390 press down 2\n410 press down 2\n430 press down 2\n480 press a 2\n520 press left 2\n"
      "550 press a 2\n630 press start 2\n2560 press start 2\n2650 screenshot\n2700 press a 2\n2900 screenshot\n"
      "2910 quit\n";
  for (const int start : {1, 2}) {
    SCOPED_TRACE(start == 1 ? "the first start" : "the second start");
    WriteFile(cwd_ / "script.txt", start == 1 ? race : "60 screenshot\n70 quit\n");
    const test::ProgramResult run =
        test::RunProgram(ProgramPath(), SmallWindow({"run-script", "script.txt"}), Environment(), "", cwd_, std::chrono::seconds(600));
    KeepScreenshots();
    ASSERT_FALSE(run.timedOut) << ReadFile(Log());
    EXPECT_EQ(run.status, 0) << ReadFile(Log());
    EXPECT_TRUE(NoSanitizerReport(run)) << run.err;
    const std::vector<std::string> log = LogMessages(Log());
    const std::vector<std::string> packsUsed = PacksUsed(log);
    if (start == 2) {
      EXPECT_EQ(packsUsed, std::vector<std::string>{"default"}) << ReadFile(Log());
      EXPECT_EQ(CountMessages(log, "[info] For the player: Asset pack mymod is left out"), 0u) << ReadFile(Log());
      continue;
    }
    EXPECT_EQ(packsUsed, (std::vector<std::string>{"mymod", "default"})) << ReadFile(Log());
    // The race ran to its end and its results were on screen before the way
    // was taken.
    EXPECT_EQ(CountMessages(log, "[info] Shutting down the race session."), 1u) << ReadFile(Log());
    const auto results = std::ranges::find_if(
        log, [](const std::string& m) { return m.starts_with("[info] Saved frame ") && m.find("frame-002650") != std::string::npos; });
    const auto leftOut = std::ranges::find_if(log, [&](const std::string& m) {
      return m == "[error] Asset pack mymod is left out: its file " + (mod / sky).string() + " cannot be used.";
    });
    ASSERT_NE(results, log.end()) << ReadFile(Log());
    ASSERT_NE(leftOut, log.end()) << ReadFile(Log());
    EXPECT_LT(results, leftOut) << ReadFile(Log());
    EXPECT_EQ(CountMessages(log, "[info] For the player: Asset pack mymod is left out: its file " + sky +
                                     " cannot be used: it is not a readable PNG picture. Mend the file, then choose "
                                     "the pack again in Options."),
              1u)
        << ReadFile(Log());
    // The results page: the menus' frame with the race's lines of text in
    // white where the main menu has none.
    const std::optional<Picture> shot = ReadPicture(Shot(2650));
    ASSERT_TRUE(shot);
    const auto white = [](const std::array<uint8_t, 3>& c) { return c[0] > 230 && c[1] > 230 && c[2] > 230; };
    const int w = shot->width;
    const int h = shot->height;
    // 1000 pixels of a 1280 x 720 frame.
    EXPECT_GT(shot->Count(w * 34 / 100, h * 30 / 100, w * 66 / 100, h * 40 / 100, white), static_cast<size_t>(w * h) / 921);
    EXPECT_EQ(GetIniString(LoadIni(Config() / "HaleRally.ini"), "Game", "AssetPack"), "default");
  }
}

}  // namespace brackwind
