// The passes and the loop with top-level states plugged in through the
// front-end factory, in this process under Xvfb: what the states are given
// each frame, the menus' reinitialise and quit answers, and the race that a
// quit finds loaded being ended with its shutdown; and the states over the
// pass's real screens, where a race's refused file waits for what the race
// earned to be saved, and the player's own paint is told, not blamed on a
// pack.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ios>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "app/front_end.h"
#include "app/menus_paint_shop.h"
#include "app/mod_start_mark.h"
#include "app/pass_state.h"
#include "app/refusal_way.h"
#include "app/startup.h"
#include "app/top_level_states.h"
#include "assets/asset_store.h"
#include "assets/import_state.h"
#include "audio/ear_mix_buffer.h"
#include "audio/n64_mixer.h"
#include "convert/cartridge_tables.h"
#include "engine/engine_config.h"
#include "engine/fatal_error.h"
#include "engine/race_globals.h"
#include "engine/vehicle_car_file.h"
#include "frontend/menus.h"
#include "frontend/race_flow.h"
#include "race/race_session.h"
#include "render/game_text.h"
#include "render/scene_renderer.h"
#include "sdl/pack_file.h"
#include "sdl/refused_files.h"
#include "sdl/command_line.h"
#include "sdl/controller_pad.h"
#include "sdl/controller_pak.h"
#include "sdl/settings.h"
#include "support/inert_race_runner.h"
#include "support/menus_setup.h"
#include "support/pack_entry_at.h"
#include "support/data_root_fixture.h"
#include "support/gpu_test.h"
#include "support/log_capture.h"
#include "support/menu_pack_fixture.h"
#include "support/paint_shop_fixture.h"
#include "support/race_assets.h"
#include "support/race_pack_files.h"
#include "support/permission_bits.h"
#include "support/temp_dir.h"
#include "race_engine_rig.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

struct Record {
  // Called once a notice is shown (the request's messageTold), when set.
  std::function<void(const std::string&)> told;
  int built = 0;
  int aborted = 0;
  int presented = 0;
  std::vector<int32_t> frames;  // the frame numbers the states stepped
  std::vector<float> frameSeconds;
  std::vector<bool> freeCamera;  // the renderer's free camera when the states drew
  std::vector<std::string> packNames;
  std::vector<int32_t> skipFrames;  // the frames whose skip request was set
  struct VideoControls {
    uint32_t width, height;
    float aspect;
  };
  std::vector<VideoControls> videoControls;  // what the overlay pass drew the intro's controls with
  std::vector<std::string> notices;          // told to the player over the menus
};

// States that answer from a list: the answer for their n-th frame, and the
// state they are in from a given frame on.
class ScriptedStates final : public TopLevelStates {
 public:
  ScriptedStates(Record& record, std::vector<MenuAction> answers, int raceFrom)
      : record_(record), answers_(std::move(answers)), raceFrom_(raceFrom) {}
  TopLevelState State() const override { return inMenus ? TopLevelState::kMenus : state_; }
  int32_t PlayerCount() const override { return 1; }
  bool MainMenuShown() const override { return true; }
  bool IntroPlayingVideo() const override { return false; }
  bool IntroShowsVideoControls() const override { return showsVideoControls; }
  MenuAction StepAndDraw(SceneRenderer& renderer, const StateFrame& frame) override {
    record_.frames.push_back(frame.frame);
    record_.frameSeconds.push_back(frame.frameSeconds);
    record_.freeCamera.push_back(renderer.Settings().freeCamera);
    if (frame.skipRequest) record_.skipFrames.push_back(frame.frame);
    const float black[4] = {0, 0, 0, 1};
    renderer.BeginScene(black);
    const size_t n = count_++;
    if (raceFrom_ >= 0 && static_cast<int>(n) >= raceFrom_) state_ = TopLevelState::kRace;
    if (onStep) onStep(n);
    return n < answers_.size() ? answers_[n] : MenuAction::kNone;
  }
  void DrawVideoControls(SceneRenderer&, uint32_t width, uint32_t height, float aspect) override {
    record_.videoControls.push_back({width, height, aspect});
  }
  void AfterPresent() override { ++record_.presented; }
  void AbortRace() override { ++record_.aborted; }
  // Shown at once, as the menus would show it once on screen; then told.
  void Notify(const std::string& message) override {
    record_.notices.push_back(message);
    if (record_.told) record_.told(message);
  }
  std::optional<FrontEndRefusal> TakeRefusal() override { return std::exchange(refusal, std::nullopt); }

  // Called with the frame's index after the state is set.
  std::function<void(size_t)> onStep;
  // What a screen refused, taken after the next frame.
  std::optional<FrontEndRefusal> refusal;
  bool showsVideoControls = false;
  bool inMenus = false;  // the menus from the first frame

 private:
  Record& record_;
  std::vector<MenuAction> answers_;
  int raceFrom_;
  size_t count_ = 0;
  TopLevelState state_ = TopLevelState::kIntro;
};

using FrontEndPasses = test::GpuTest;

// A scripted pass over the fixture data root in `root`, from the command
// line `args` (a scripted frame lasts 1/60 s); the caller adds the script's
// steps.
void PrepareScriptedRun(GameRun& run, CommandLine& line, const fs::path& root, const std::vector<std::string>& args) {
  std::ostringstream err;
  ASSERT_TRUE(line.Parse(args, err)) << err.str();
  run.commandLine = &line;
  run.paths = {root / "config", root / "data", root / "state", root / "cache", false, false};
  ASSERT_TRUE(CreateGamePathDirectories(run.paths));
  ASSERT_EQ(test::WriteFixtureDataRoot(run.paths.dataDirectory), std::nullopt);
  run.settingsFile = root / "config" / "HaleRally.ini";
  run.script.script.screenshotFrames = {10'000};
  run.scriptGiven = true;
  run.dataDirectoryGiven = true;
}

// A scripted pass in a folder of its own, as most rows start one: the
// program's arguments name no more than the script.
struct ScriptedPass {
  explicit ScriptedPass(std::string_view label) : root(label) {
    PrepareScriptedRun(run, line, root.path(), {"brackwind", "--no-vsync", "run-script", "script.txt"});
  }
  test::TempDir root;
  CommandLine line;
  GameRun run;
};

TEST_F(FrontEndPasses, StatesAreSteppedReinitialisedAndARaceIsAbortedAtTheQuit) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  test::TempDir root("front-end");
  GameRun run;
  CommandLine line;
  PrepareScriptedRun(run, line, root.path(), {"brackwind", "--no-vsync", "--debug-gpu", "run-script", "script.txt"});
  if (HasFatalFailure()) return;
  // F8 switches the loop's free camera on (kept for the pass); Escape
  // switches it off.
  run.script.script.keySteps = {{2, "F8", 1, 1}, {21, "F8", 1, 2}, {22, "Escape", 1, 3}};
  run.script.keyScancodes = {SDL_SCANCODE_F8, SDL_SCANCODE_F8, SDL_SCANCODE_ESCAPE};

  Record record;
  SetFrontEndFactory([&](FrontEndRequest& request) -> std::unique_ptr<TopLevelStates> {
    record.packNames.push_back(request.packName);
    EXPECT_NE(request.renderer, nullptr);
    EXPECT_EQ(request.settings != nullptr && request.settingsFile == run.settingsFile, true);
    // A scripted run never opens a box that waits for a click.
    EXPECT_FALSE(request.showMessage);
    // The first pass reinitialises at its third frame; the second starts a
    // race at its second frame and quits at its fourth.
    if (record.built++ == 0) {
      return std::make_unique<ScriptedStates>(
          record, std::vector<MenuAction>{MenuAction::kNone, MenuAction::kNone, MenuAction::kReinitialise}, -1);
    }
    return std::make_unique<ScriptedStates>(
        record, std::vector<MenuAction>{MenuAction::kNone, MenuAction::kNone, MenuAction::kNone, MenuAction::kQuit},
        1);
  });
  test::LogCapture log;
  const int status = RunGame(run);
  SetFrontEndFactory({});

  EXPECT_EQ(status, 0);
  EXPECT_EQ(record.built, 2);
  EXPECT_EQ(record.packNames, (std::vector<std::string>{"default", "default"}));
  // Three frames, then the message frames (16 when scripted) with no state
  // stepped, then the new pass goes on with the next frame numbers.
  ASSERT_EQ(record.frames.size(), 7u);
  EXPECT_EQ(std::vector<int32_t>(record.frames.begin(), record.frames.begin() + 3), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(record.frames[3], 3 + 16 + 1);
  EXPECT_EQ(record.frames[6], record.frames[3] + 3);
  for (float seconds : record.frameSeconds) EXPECT_FLOAT_EQ(seconds, 1.0f / 60.0f);
  EXPECT_EQ(record.presented, 7);
  EXPECT_EQ(record.freeCamera, (std::vector<bool>{false, true, true, false, true, false, false}));
  // The quit found a race loaded: it was ended with its shutdown first.
  EXPECT_EQ(record.aborted, 1);
  EXPECT_EQ(log.Count("Reinitializing game after Options."), 1u);
  EXPECT_TRUE(fs::is_regular_file(run.settingsFile));
}

// A mod whose file is refused is left out, whether the build refused it or
// a screen did later, with one message that names the file inside the mod,
// says what its reader found wrong and how to have the mod back;
// the pass that runs instead tells the options which pack runs, the
// settings name it, and a mod the player chooses there again is tried again
// (and refused again, said again) rather than passed over in silence.
TEST_F(FrontEndPasses, AModLeftOutIsSaidOnceAndTriedAgainWhenChosen) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ScriptedPass pass("front-end-mod");
  auto& [root, line, run] = pass;
  if (HasFatalFailure()) return;
  const fs::path mod = run.paths.dataDirectory / "assets" / "mymod";
  test::WriteFile(mod / "pack.json", "{}");
  test::WriteFile(mod / "n64" / "base" / "data" / "menus.json", "{}");
  test::WriteFile(mod / "n64" / "base" / "cars" / "type-ce" / "model.gltf", "{}");
  test::WriteFile(mod / "n64" / "base" / "cars" / "type-ce" / "mesh.bin", "{}");
  test::WriteFile(run.settingsFile, "[Game]\nAssetPack=mymod\n");

  Record record;
  int modPasses = 0;
  SetFrontEndFactory([&](FrontEndRequest& request) -> std::unique_ptr<TopLevelStates> {
    record.packNames.push_back(request.packName);
    // A mod that is never left out would be refused and restarted for
    // ever: the run takes four passes, and one more than twice that ends it.
    if (record.packNames.size() > 8) {
      ADD_FAILURE() << "pass " << record.packNames.size() << " on " << request.packName;
      return std::make_unique<ScriptedStates>(record, std::vector<MenuAction>{MenuAction::kQuit}, -1);
    }
    // The files are noted as a reader opens them, in the pass's asset tree
    // (a cache path), and the pass's one decision names them.
    const PackTreeOrigin origin = PassTreeOrigin(request);
    if (request.packName == "mymod" && modPasses++ == 0) {
      const fs::path menus = request.assetDirectory / "n64" / "base" / "data" / "menus.json";
      NoteRefusedFile(menus, "The car TYPE ES has drive type 3 of 3.");
      request.refusal = WayOfRefusedFiles(origin, TakeRefusedFiles());
      return nullptr;
    }
    if (request.packName == "mymod") {
      // A car model that a screen loads later; the refusal ends the pass
      // before its quit. Its reason names its own path and another file
      // of the mod, both in the cache, in two sentences; the next time,
      // the buffer is refused, and the model's reason names it again.
      auto states = std::make_unique<ScriptedStates>(
          record, std::vector<MenuAction>{MenuAction::kNone, MenuAction::kNone, MenuAction::kQuit}, -1);
      const fs::path car = request.assetDirectory / "n64" / "base" / "cars" / "type-ce" / "model.gltf";
      const fs::path buffer = car.parent_path() / "mesh.bin";
      if (modPasses == 2) {  // counted on the way in
        NoteRefusedFile(car, car.string() + " is not a glTF document. " + buffer.string() +
                                 " holds 12 of its 999 bytes.\n");
      } else {
        NoteRefusedFile(buffer, car.string() + " has a truncated glTF buffer: " + buffer.string() +
                                    " holds 12 of its 999 bytes.");
      }
      states->refusal = WayOfRefusedFiles(origin, TakeRefusedFiles());
      return states;
    }
    auto states = std::make_unique<ScriptedStates>(
        record, std::vector<MenuAction>{MenuAction::kNone, MenuAction::kNone, MenuAction::kReinitialise}, -1);
    if (record.built++ < 2) {
      EXPECT_TRUE(request.packChosen);
      // The options' pack row names the mod in the settings again.
      states->onStep = [chosen = request.packChosen, settings = request.settings](size_t n) {
        if (n == 1 && chosen) {
          SetIniValue(*settings, "Game", "AssetPack", "mymod");
          chosen("mymod");
        }
      };
    } else {
      return std::make_unique<ScriptedStates>(record, std::vector<MenuAction>{MenuAction::kQuit}, -1);
    }
    return states;
  });
  test::LogCapture log;
  const int status = RunGame(run);
  SetFrontEndFactory({});

  EXPECT_EQ(status, 0);
  EXPECT_EQ(record.packNames, (std::vector<std::string>{"mymod", "default", "mymod", "default", "mymod", "default"}));
  EXPECT_EQ(record.notices,
            (std::vector<std::string>{
                // The reason goes on the sentence in lower case.
                "Asset pack mymod is left out: its file n64/base/data/menus.json cannot be used: the car TYPE ES has "
                "drive type 3 of 3. Mend the file, then choose the pack again in Options.",
                // A reason that begins with the file names it once, in one
                // sentence with its cause; every path in it is the file's
                // place in the mod, not the cache's.
                "Asset pack mymod is left out: its file n64/base/cars/type-ce/model.gltf is not a glTF document: "
                "n64/base/cars/type-ce/mesh.bin holds 12 of its 999 bytes. Mend the file, then choose the pack again "
                "in Options.",
                // A reason that names the file again keeps its words.
                "Asset pack mymod is left out: its file n64/base/cars/type-ce/mesh.bin cannot be used: "
                "n64/base/cars/type-ce/model.gltf has a truncated glTF buffer: n64/base/cars/type-ce/mesh.bin holds "
                "12 of its 999 bytes. Mend the file, then choose the pack again in Options."}));
  // The log names the file where it lies.
  EXPECT_EQ(log.Count("Asset pack mymod is left out: its file " + (mod / "n64").string()), 3u);
  // The settings name the pack that ran, so that the next start does not
  // refuse the mod again until the player chooses it.
  EXPECT_EQ(GetIniString(LoadIni(run.settingsFile), "Game", "AssetPack"), "default");
}

// A mod whose own description cannot be read (a pack.json that is no JSON
// object, an alias file that is damaged) is not used, and the player is
// told so as of a mod whose file was refused; the pass runs the default
// pack.
TEST_F(FrontEndPasses, AModWhoseDescriptionCannotBeReadIsToldAndLeftOut) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const struct Case {
    const char* file;
    const char* bytes;
    const char* notice;
  } cases[] = {
      {"pack.json", "[1, 2",
       "Asset pack mymod is left out: its file pack.json cannot be used: not valid JSON at line 1, column 6: the file "
       "ends there, cut short before its JSON is complete. Mend the file, then choose the pack again in Options."},
      {"asset-aliases.txt", "\"a\" nonsense",
       "Asset pack mymod is left out: its file asset-aliases.txt cannot be used: it is not a list of aliases the "
       "game can read. Mend the file, then choose the pack again in Options."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    test::TempDir root("front-end-mod-unread");
    GameRun run;
    CommandLine line;
    PrepareScriptedRun(run, line, root.path(), {"brackwind", "--no-vsync", "--asset-pack", "mymod", "run-script",
                                                "script.txt"});
    if (HasFatalFailure()) return;
    const fs::path mod = run.paths.dataDirectory / "assets" / "mymod";
    test::WriteFile(mod / "pack.json", "{}");
    test::WriteFile(mod / c.file, c.bytes);
    Record record;
    SetFrontEndFactory([&](FrontEndRequest& request) -> std::unique_ptr<TopLevelStates> {
      record.packNames.push_back(request.packName);
      return std::make_unique<ScriptedStates>(record, std::vector<MenuAction>{MenuAction::kNone, MenuAction::kQuit},
                                              -1);
    });
    const int status = RunGame(run);
    SetFrontEndFactory({});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(record.packNames, std::vector<std::string>{"default"});
    ASSERT_EQ(record.notices.size(), 1u);
    EXPECT_TRUE(record.notices[0].starts_with(c.notice)) << record.notices[0];
    EXPECT_EQ(record.notices[0].find(run.paths.dataDirectory.string()), std::string::npos) << record.notices[0];
  }
}

// An imported file whose size is no longer the one the import recorded
// fails the start-up check: the file is named by its place in the data
// folder for the setup wizard's first screen (and the log), and a script
// that cannot operate the wizard ends the run.
TEST_F(FrontEndPasses, AnImportedFileOfAnotherSizeIsNamedForTheWizard) {
  ScriptedPass pass("front-end-cut");
  auto& [root, line, run] = pass;
  if (HasFatalFailure()) return;
  const fs::path assets = run.paths.dataDirectory / "assets";
  // The first file the import's inventory lists, cut by one byte.
  const std::string inventory = test::ReadFile(assets / "default" / kImportFilesName);
  const size_t open = inventory.find('"', inventory.find('\n'));
  ASSERT_NE(open, std::string::npos);
  const std::string listed = inventory.substr(open + 1, inventory.find('"', open + 1) - open - 1);
  const std::string bytes = test::ReadFile(assets / listed);
  ASSERT_FALSE(bytes.empty()) << listed;
  test::WriteFile(assets / listed, bytes.substr(1));
  test::LogCapture log;
  EXPECT_EQ(RunGame(run), 1);
  EXPECT_EQ(log.Count("Your imported game file assets/" + listed +
                      " is damaged. A new import of your game files mends it: import them again to continue."),
            1u);
  EXPECT_EQ(log.Count("Missing game data. Use brackwind import --cd DISC --rom ROM."), 1u);
}

// A mod that changed only fonts/base while the language's region has a font
// set of its own is told, in the log, that its layout is not read.
TEST_F(FrontEndPasses, AModsHiddenFontLayoutIsLogged) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  test::TempDir root("front-end-hidden-fonts");
  GameRun run;
  CommandLine line;
  PrepareScriptedRun(run, line, root.path(), {"brackwind", "--no-vsync", "--asset-pack", "mymod", "run-script",
                                              "script.txt"});
  if (HasFatalFailure()) return;
  const fs::path data = run.paths.dataDirectory;
  test::WriteFile(data / "assets" / "default" / "fonts" / "usa" / "fonts.json", "{}");
  ASSERT_TRUE(WriteImportFiles(data / "assets" / "default"));
  test::WriteFile(data / "assets" / "mymod" / "pack.json", "{}");
  test::WriteFile(data / "assets" / "mymod" / "fonts" / "base" / "fonts.json", "{}");
  Record record;
  SetFrontEndFactory([&](FrontEndRequest&) -> std::unique_ptr<TopLevelStates> {
    return std::make_unique<ScriptedStates>(record, std::vector<MenuAction>{MenuAction::kQuit}, -1);
  });
  test::LogCapture log;
  EXPECT_EQ(RunGame(run), 0);
  SetFrontEndFactory({});
  EXPECT_EQ(log.Count("Asset pack mymod: its "), 1u);
  EXPECT_EQ(log.Count("which a mod changes in its own fonts/usa folder."), 1u);
}

// A pass whose pack holds a front end and builds neither an intro nor menus
// is refused as any load that could not build what it must show, whether
// the factory returned nothing or threw, and whether or not a reader noted
// a file: with a mod in play the mod is left out (the mark it left while it
// loaded is gone once the run ends); without one a new import is asked for,
// naming the screens (a scripted run cannot import: status 1). A quit
// waiting while such a pack loads ends the run as a quit. No pass is
// restarted for ever: the factory fails past a bound that names what it
// waited for.
TEST_F(FrontEndPasses, APassWithNothingToShowIsRefusedByItsOutcome) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  enum class Build { kNothing, kThrows, kEngineThrows, kQuitWhileLoading, kBuiltQuitWhileLoading };
  const struct Case {
    const char* what;
    bool mod;
    Build build;
    int status;
    std::vector<std::string> packs;  // the packs of the passes, in order
    const char* logged;
    const char* setting = "default";  // the pack setting afterwards
    // The start of the words a mark left for the next start; empty: no mark.
    const char* marked = "";
    bool menusTable = true;  // else the pack holds a font layout and no menus table
    // What the setup wizard's first screen says (and the log); empty: not
    // checked.
    const char* wizard = "";
  } cases[] = {
      {"no mod, nothing built", false, Build::kNothing, 1, {"default"},
       "The imported packs cannot show the intro and the menus.", "default", "", true,
       "Your imported game files cannot show the intro and the menus: they are damaged."},
      // A font layout is a front end's too: a pack that holds one and
      // builds nothing is refused, not run on the diagnostic frame.
      {"no mod, a font layout but no menus table, nothing built", false, Build::kNothing, 1, {"default"},
       "The imported packs cannot show the intro and the menus.", "default", "", false},
      {"no mod, the factory throws", false, Build::kThrows, 1, {"default"},
       "The intro and the menus cannot be built: basic_filebuf::underflow error reading the file"},
      {"no mod, a quit while loading", false, Build::kQuitWhileLoading, 0, {"default"}, ""},
      {"a mod, nothing built", true, Build::kNothing, 0, {"mymod", "default"},
       "Asset pack mymod is left out: the intro and the menus cannot be used."},
      {"a mod, the factory throws", true, Build::kThrows, 0, {"mymod", "default"},
       "Asset pack mymod is left out: the intro and the menus cannot be used."},
      // The engine names the file it was reading: that file is refused.
      {"a mod, the engine fails on its file while the screens are built", true, Build::kEngineThrows, 0,
       {"mymod", "default"}, "mymod/cars/ce.rca cannot be used."},
      // The mod is still left out, its setting written; the player, who did
      // not see why, is told at the next start.
      {"a mod, a quit while loading", true, Build::kQuitWhileLoading, 0, {"mymod"},
       "Asset pack mymod is left out: the intro and the menus cannot be used.", "default",
       "Asset pack mymod is left out: the game cannot show the intro and the menus with it."},
      // A mod that loaded let the start finish, however soon it ends.
      {"a mod that loads, a quit while loading", true, Build::kBuiltQuitWhileLoading, 0, {"mymod"}, "", "mymod"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPass pass("front-end-nothing");
    auto& [root, line, run] = pass;
    if (HasFatalFailure()) return;
    // The pack holds menus (a bare pack of engine files runs the loop's
    // diagnostic frame instead).
    // A pass that ran the diagnostic frame instead would end here, not
    // refused.
    run.script.script.quitFrame = 300;
    const fs::path pack = run.paths.dataDirectory / "assets" / "default";
    test::WriteFile(c.menusTable ? pack / "n64" / "base" / "data" / "menus.json" : pack / "fonts" / "base" / "fonts.json",
                    "{}");
    ASSERT_TRUE(WriteImportFiles(pack));
    if (c.mod) {
      test::WriteFile(run.paths.dataDirectory / "assets" / "mymod" / "pack.json", "{}");
      test::WriteFile(run.paths.dataDirectory / "assets" / "mymod" / "cars" / "ce.rca", "not a car");
      test::WriteFile(run.settingsFile, "[Game]\nAssetPack=mymod\n");
    }
    std::vector<std::string> packs;
    bool markWhileLoading = false;
    bool toldWhileDefaultLoads = false;
    bool toldMarkAtMenus = false;
    Record record;
    SetFrontEndFactory([&](FrontEndRequest& request) -> std::unique_ptr<TopLevelStates> {
      packs.push_back(request.packName);
      if (packs.size() > 3) {
        ADD_FAILURE() << "a pass with nothing to show was restarted: pass " << packs.size();
        return std::make_unique<ScriptedStates>(record, std::vector<MenuAction>{MenuAction::kQuit}, -1);
      }
      if (request.packName == "default" && c.mod) {
        // A start killed while the pack in the mod's place loads still
        // tells, at the next start, why the mod was left out: until its box
        // is seen, the refusal stays in the mark.
        const std::optional<ModStartMark> mark = FindModStartMark(run.settingsFile);
        toldWhileDefaultLoads = mark && mark->mod == "mymod" && mark->told.starts_with("Asset pack mymod is left out");
        toldMarkAtMenus = mark.has_value();
        record.told = request.messageTold;
        return std::make_unique<ScriptedStates>(record, std::vector<MenuAction>{MenuAction::kQuit}, -1);
      }
      markWhileLoading = FindModStartMark(run.settingsFile).has_value();
      if (c.build == Build::kThrows) {
        throw std::ios_base::failure("basic_filebuf::underflow error reading the file");
      }
      if (c.build == Build::kEngineThrows) {
        throw EngineError("not a car file: cars/ce.rca", request.assetDirectory / "cars" / "ce.rca");
      }
      if (c.build == Build::kQuitWhileLoading || c.build == Build::kBuiltQuitWhileLoading) {
        SDL_Event quit{};
        quit.type = SDL_EVENT_QUIT;
        SDL_PushEvent(&quit);
      }
      if (c.build == Build::kBuiltQuitWhileLoading) {
        return std::make_unique<ScriptedStates>(record, std::vector<MenuAction>{}, -1);
      }
      return nullptr;
    });
    test::LogCapture log;
    const int status = RunGame(run);
    SetFrontEndFactory({});
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(packs, c.packs);
    if (*c.logged != '\0') {
      EXPECT_EQ(log.Count(c.logged), 1u);
    }
    if (*c.wizard != '\0') {
      EXPECT_EQ(log.Count(std::string(c.wizard) + " A new import of your game files mends them"), 1u);
    }
    EXPECT_EQ(log.Count("For the player"), 0u) << "no box before a pass has menus";
    EXPECT_EQ(markWhileLoading, c.mod) << "the mark is left before a mod loads";
    EXPECT_EQ(toldWhileDefaultLoads, c.mod && c.packs.size() > 1);
    const std::optional<ModStartMark> mark = FindModStartMark(run.settingsFile);
    if (*c.marked == '\0') {
      EXPECT_EQ(mark, std::nullopt);
      if (c.mod && packs.size() > 1) {
        EXPECT_TRUE(toldMarkAtMenus) << "the mark went before its box was seen";
      }
    } else {
      ASSERT_TRUE(mark);
      EXPECT_TRUE(mark->told.starts_with(c.marked)) << mark->told;
    }
    EXPECT_EQ(GetIniString(LoadIni(run.settingsFile), "Game", "AssetPack").value_or("default"), c.setting);
    EXPECT_TRUE(fs::is_regular_file(run.settingsFile)) << "ended through its own steps";
  }
}

// A mod's start finished once its menus are on screen: the mark stays
// through the intro (a start that dies there did not finish) and goes at
// the menus' first frame, so that a crash later in the run (mid-race) does
// not leave the mod out at the next start.
TEST_F(FrontEndPasses, AModsStartMarkGoesAtTheFirstMenusFrame) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ScriptedPass pass("front-end-mark");
  auto& [root, line, run] = pass;
  if (HasFatalFailure()) return;
  test::WriteFile(run.paths.dataDirectory / "assets" / "mymod" / "pack.json", "{}");
  test::WriteFile(run.settingsFile, "[Game]\nAssetPack=mymod\n");
  Record record;
  std::vector<bool> marked;  // whether the mark is there, by frame
  SetFrontEndFactory([&](FrontEndRequest&) -> std::unique_ptr<TopLevelStates> {
    marked.push_back(FindModStartMark(run.settingsFile).has_value());
    std::vector<MenuAction> answers(4, MenuAction::kNone);
    answers.push_back(MenuAction::kQuit);
    auto states = std::make_unique<ScriptedStates>(record, answers, -1);
    // Three frames of the intro, then the menus.
    states->onStep = [&, states = states.get()](size_t n) {
      marked.push_back(FindModStartMark(run.settingsFile).has_value());
      if (n == 2) states->inMenus = true;
    };
    return states;
  });
  const int status = RunGame(run);
  SetFrontEndFactory({});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(marked, (std::vector<bool>{true, true, true, true, false, false}))
      << "left while loading, kept through the intro, gone at the menus";
  EXPECT_EQ(GetIniString(LoadIni(run.settingsFile), "Game", "AssetPack"), "mymod");
}

// A mod refused at the door leaves its words in the mark: they stay past
// the menus' first frame, while their box waits for the menus' picture,
// and past any other box that closes; they go once the player has closed
// the box that tells them. A start killed before that tells them again.
TEST_F(FrontEndPasses, ARefusalsMarkStaysUntilItsOwnBoxIsClosed) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  test::TempDir root("front-end-told");
  GameRun run;
  CommandLine line;
  PrepareScriptedRun(run, line, root.path(), {"brackwind", "--no-vsync", "run-script", "script.txt"});
  if (HasFatalFailure()) return;
  const fs::path mod = run.paths.dataDirectory / "assets" / "mymod";
  test::WriteFile(mod / "pack.json", "{}");
  fs::create_directories(mod / "n64" / "base" / "data");
  ASSERT_EQ(::mkfifo((mod / "n64" / "base" / "data" / "menus.json").c_str(), 0600), 0);
  test::WriteFile(run.settingsFile, "[Game]\nAssetPack=mymod\n");
  Record record;
  std::vector<std::string> marks;  // what the mark holds at each look ("-": no mark)
  const auto look = [&] {
    const std::optional<ModStartMark> mark = FindModStartMark(run.settingsFile);
    marks.push_back(mark ? mark->told : "-");
  };
  SetFrontEndFactory([&](FrontEndRequest& request) -> std::unique_ptr<TopLevelStates> {
    record.packNames.push_back(request.packName);
    std::vector<MenuAction> answers(4, MenuAction::kNone);
    answers.push_back(MenuAction::kQuit);
    auto states = std::make_unique<ScriptedStates>(record, answers, -1);
    states->inMenus = true;
    states->onStep = [&, told = request.messageTold](size_t n) {
      if (n != 1 && n != 2) return;
      look();
      told(n == 1 ? std::string("Another box, closed first.") : record.notices.at(0));
      look();
    };
    return states;
  });
  const int status = RunGame(run);
  SetFrontEndFactory({});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(record.packNames, std::vector<std::string>{"default"});
  ASSERT_EQ(record.notices.size(), 1u);
  const std::string& notice = record.notices[0];
  EXPECT_TRUE(notice.starts_with("Asset pack mymod is left out: ")) << notice;
  EXPECT_EQ(marks, (std::vector<std::string>{notice, notice, notice, "-"}))
      << "kept past the menus' first frame and another box, taken with its own";
  EXPECT_EQ(GetIniString(LoadIni(run.settingsFile), "Game", "AssetPack"), "default");
}

// A start that dies while a mod loads (here the folder as it stood at that
// moment, kept and put back, as a kill would leave it) comes back on the
// pack that ran before the mod, not on the default pack: the game's own
// mark says which.
TEST_F(FrontEndPasses, AStartKilledWhileAModLoadsComesBackOnThePackBeforeIt) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  test::TempDir root("front-end-killed");
  test::TempDir kept("front-end-killed-config");
  const std::vector<std::string> args = {"brackwind", "--no-vsync", "run-script", "script.txt"};
  GameRun first;
  CommandLine firstLine;
  PrepareScriptedRun(first, firstLine, root.path(), args);
  if (HasFatalFailure()) return;
  test::WriteFile(first.paths.dataDirectory / "assets" / "mymod" / "pack.json", "{}");
  test::WriteFile(first.settingsFile, "[Game]\nAssetPack=hale\n");
  const fs::path config = first.settingsFile.parent_path();

  Record record;
  SetFrontEndFactory([&](FrontEndRequest& request) -> std::unique_ptr<TopLevelStates> {
    record.packNames.push_back(request.packName);
    if (request.packName == "mymod") {
      // The kill: what is on the disk now is what the next start finds.
      fs::remove_all(kept / "config");
      fs::copy(config, kept / "config", fs::copy_options::recursive);
      return std::make_unique<ScriptedStates>(record, std::vector<MenuAction>{MenuAction::kQuit}, -1);
    }
    auto states = std::make_unique<ScriptedStates>(
        record, std::vector<MenuAction>{MenuAction::kNone, MenuAction::kNone, MenuAction::kReinitialise}, -1);
    states->inMenus = true;
    // The options choose the mod and save the settings, as their pack row
    // does.
    states->onStep = [settings = request.settings, chosen = request.packChosen, file = request.settingsFile](size_t n) {
      if (n != 1) return;
      SetIniValue(*settings, "Game", "AssetPack", "mymod");
      ASSERT_TRUE(SaveIni(*settings, file));
      chosen("mymod");
    };
    return states;
  });
  EXPECT_EQ(RunGame(first), 0);
  EXPECT_EQ(record.packNames, (std::vector<std::string>{"hale", "mymod"}));
  ASSERT_TRUE(fs::exists(kept / "config"));

  fs::remove_all(config);
  fs::copy(kept / "config", config, fs::copy_options::recursive);
  record = Record{};
  SetFrontEndFactory([&](FrontEndRequest& request) -> std::unique_ptr<TopLevelStates> {
    record.packNames.push_back(request.packName);
    return std::make_unique<ScriptedStates>(record, std::vector<MenuAction>{MenuAction::kNone, MenuAction::kQuit}, -1);
  });
  GameRun second;
  CommandLine secondLine;
  PrepareScriptedRun(second, secondLine, root.path(), args);
  if (HasFatalFailure()) return;
  EXPECT_EQ(RunGame(second), 0);
  SetFrontEndFactory({});
  EXPECT_EQ(record.packNames, std::vector<std::string>{"hale"});
  ASSERT_EQ(record.notices.size(), 1u);
  EXPECT_TRUE(record.notices[0].starts_with("Asset pack mymod is left out: the last start with it did not finish."))
      << record.notices[0];
  EXPECT_EQ(GetIniString(LoadIni(second.settingsFile), "Game", "AssetPack"), "hale");
}

// A cache folder the game cannot write is no fault of the imported packs:
// the player is told which folder, and no import is asked for. The pack
// chosen gives way to the default pack, which runs in place, with a word;
// a default pack with aliases (as every import has) needs the cache too,
// and the start ends with the word. Either way the mod's start mark goes
// before anything loads, as the mod never does.
TEST_F(FrontEndPasses, ACacheFolderThatCannotBeWrittenIsToldNotImported) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const struct Case {
    const char* what;
    bool readOnly;  // else a file stands in the folder's place
    bool aliases;
  } cases[] = {
      {"a file in its place", false, false},
      {"a file in its place, an import with aliases", false, true},
      // Tried with the permission bits holding, as for a player's process.
      {"a read-only folder, an import with aliases", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPass pass("front-end-cache");
    auto& [root, line, run] = pass;
    if (HasFatalFailure()) return;
    test::WriteFile(run.paths.dataDirectory / "assets" / "mymod" / "pack.json", "{}");
    test::WriteFile(run.settingsFile, "[Game]\nAssetPack=mymod\n");
    if (c.aliases) {
      const fs::path pack = run.paths.dataDirectory / "assets" / "default";
      test::WriteFile(pack / "asset-aliases.txt",
                      "brackwind-asset-aliases 1\nself \"cars/ce-copy.gltf\" \"cars/ce.gltf\"\nend\n");
      ASSERT_TRUE(WriteImportFiles(pack));
    }
    fs::remove_all(run.paths.cacheDirectory);
    if (c.readOnly) {
      fs::create_directories(run.paths.cacheDirectory);
      fs::permissions(run.paths.cacheDirectory, fs::perms::owner_read | fs::perms::owner_exec);
    } else {
      test::WriteFile(run.paths.cacheDirectory, "not a folder");
    }
    Record record;
    std::vector<bool> marked;  // whether the mod's mark is there as each pass loads
    SetFrontEndFactory([&](FrontEndRequest& request) -> std::unique_ptr<TopLevelStates> {
      record.packNames.push_back(request.packName);
      marked.push_back(FindModStartMark(run.settingsFile).has_value());
      return std::make_unique<ScriptedStates>(record, std::vector<MenuAction>{MenuAction::kNone, MenuAction::kQuit},
                                              -1);
    });
    test::LogCapture log;
    int status = 0;
    {
      test::PermissionBitsHold bits;
      ASSERT_TRUE(bits.Active());
      status = RunGame(run);
    }
    SetFrontEndFactory({});
    fs::permissions(run.paths.cacheDirectory, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(log.Count("Cannot write the cache folder " + run.paths.cacheDirectory.string()), 1u);
    EXPECT_EQ(log.Count("Import them again"), 0u);
    EXPECT_EQ(FindModStartMark(run.settingsFile), std::nullopt);
    if (c.aliases) {
      EXPECT_EQ(status, 1);
      EXPECT_TRUE(record.packNames.empty());
      EXPECT_EQ(log.Count("For the player: The game cannot write its cache folder "), 1u);
      continue;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(record.packNames, std::vector<std::string>{"default"});
    EXPECT_EQ(marked, std::vector<bool>{false});
    ASSERT_EQ(record.notices.size(), 1u);
    EXPECT_TRUE(record.notices[0].starts_with("The game cannot write its cache folder ")) << record.notices[0];
    EXPECT_TRUE(record.notices[0].ends_with("then start the game again.")) << record.notices[0];
  }
}

// Any folder of the cache the trees are written in is looked at, not only
// its root: a sub-folder made a file, with an import that holds aliases
// (every real import does, so the default pack cannot run in place), is
// named whole to the player, and no import is asked for.
TEST_F(FrontEndPasses, ACacheSubFolderThatCannotBeWrittenIsToldNotImported) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  for (const char* sub : {"asset-sources", "assets/packs"}) {
    SCOPED_TRACE(sub);
    ScriptedPass pass("front-end-cache-sub");
    auto& [root, line, run] = pass;
    if (HasFatalFailure()) return;
    const fs::path defaultPack = run.paths.dataDirectory / "assets" / "default";
    test::WriteFile(defaultPack / "kept" / "source.txt", "kept");
    test::WriteFile(defaultPack / kAssetAliasesFileName,
                    "brackwind-asset-aliases 1\nself \"kept/alias.txt\" \"kept/source.txt\"\nend\n");
    test::WriteFile(run.paths.dataDirectory / "assets" / "mymod" / "pack.json", "{}");
    test::WriteFile(run.settingsFile, "[Game]\nAssetPack=mymod\n");
    fs::remove_all(run.paths.cacheDirectory);
    const fs::path blocked = run.paths.cacheDirectory / sub;
    test::WriteFile(blocked, "not a folder");
    Record record;
    SetFrontEndFactory([&](FrontEndRequest& request) -> std::unique_ptr<TopLevelStates> {
      record.packNames.push_back(request.packName);
      return std::make_unique<ScriptedStates>(record, std::vector<MenuAction>{MenuAction::kNone, MenuAction::kQuit},
                                              -1);
    });
    test::LogCapture log;
    RunGame(run);
    SetFrontEndFactory({});
    EXPECT_EQ(log.Count("Import them again"), 0u);
    EXPECT_EQ(log.Count("Cannot write the cache folder " + blocked.string()), 1u);
    const size_t told = log.Count("The game cannot write its cache folder " + blocked.string() + ":") +
                        static_cast<size_t>(std::ranges::count_if(record.notices, [&](const std::string& notice) {
                          return notice.starts_with("The game cannot write its cache folder " + blocked.string() + ":");
                        }));
    EXPECT_GE(told, 1u) << "the player is told which folder";
  }
}

// An imported file that a new import this run left refused is not asked
// for again: the player is told which file and what to do, and the pass
// ends; the first time, a new import is asked for with that file named.
TEST(FrontEndWay, AnImportThatDidNotMendAFileIsNotAskedForAgain) {
  GameRun game;
  RunState run(game);
  PassState pass(run);
  FrontEndRefusal refusal;
  refusal.way = RefusalWay::kNewImport;
  refusal.pack = "default";
  refusal.shown = "assets/default/HaleRally/modellights.gltf";
  refusal.reason = "The glTF buffer is truncated.";
  EXPECT_EQ(UnmendedByImport(run, refusal), std::nullopt);
  EXPECT_EQ(TakeTheWay(pass, refusal), PassEnd::kReimport);
  EXPECT_EQ(run.reimportFor, refusal.shown);
  NewImportMade(run);
  EXPECT_EQ(UnmendedByImport(run, refusal),
            "The imported file assets/default/HaleRally/modellights.gltf is still damaged after a new import: the glTF "
            "buffer is truncated. The game files you import from may be damaged: import undamaged copies with "
            "brackwind import --cd DISC --rom ROM.");
  EXPECT_EQ(TakeTheWay(pass, refusal), PassEnd::kFailed);
  // Another file is asked for as the first was.
  refusal.shown = "assets/default/strings/en-us.json";
  EXPECT_EQ(TakeTheWay(pass, refusal), PassEnd::kReimport);
}

// Messages for the player go to a box over the window only in a run that
// nobody scripts (a box would stop an unattended run until someone clicks).
TEST_F(FrontEndPasses, OnlyARunWithoutAScriptShowsMessagesInABox) {
  GameRun run;
  RunState state(run);
  EXPECT_FALSE(MessageBoxFor(state)) << "no window";
  state.window = OpenGpuWindow("message box test", test::GpuTestOptions(160, 120));
  ASSERT_NE(state.window, nullptr);
  run.scriptGiven = true;
  EXPECT_FALSE(MessageBoxFor(state));
  run.scriptGiven = false;
  EXPECT_TRUE(MessageBoxFor(state));
}

// The skip of the intro and the demos is a new press of A, Z or Start: a
// Start held for four frames asks once, a second press asks again.
TEST_F(FrontEndPasses, AHeldStartAsksForOneSkip) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ScriptedPass pass("front-end-skip");
  auto& [root, line, run] = pass;
  if (HasFatalFailure()) return;
  run.script.script.keySteps = {{3, "Return", 4, 1}, {10, "Return", 1, 2}};
  run.script.keyScancodes = {SDL_SCANCODE_RETURN, SDL_SCANCODE_RETURN};

  Record record;
  SetFrontEndFactory([&](FrontEndRequest&) -> std::unique_ptr<TopLevelStates> {
    std::vector<MenuAction> answers(14, MenuAction::kNone);
    answers.push_back(MenuAction::kQuit);
    return std::make_unique<ScriptedStates>(record, answers, -1);
  });
  const int status = RunGame(run);
  SetFrontEndFactory({});
  EXPECT_EQ(status, 0);
  ASSERT_EQ(record.skipFrames.size(), 2u) << "held Start asked more than once";
  EXPECT_GE(record.skipFrames[0], 3);
  EXPECT_GE(record.skipFrames[1], 10);
}

// The loop switches the effects off in a race while the running race's own
// effects level is 0: the level the pause menu steps, not the one the last
// race saved. A race whose level is up is heard even after an earlier race
// saved 0, and turning the level down to 0 in a race pauses the effects.
TEST_F(FrontEndPasses, TheRaceEffectsFollowTheRunningRacesLevel) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  test::TempDir root("front-end-effects");
  GameRun run;
  CommandLine line;
  PrepareScriptedRun(run, line, root.path(), {"brackwind", "--no-vsync", "--debug-gpu", "run-script", "script.txt"});
  if (HasFatalFailure()) return;

  const int32_t savedRaceLevel = race.effectsLevel;
  const int32_t savedConfigLevel = engineConfig.effectsLevel;
  // The levels (running race, saved configuration) set in a frame, and
  // whether the effects run in the next one.
  struct Levels {
    int32_t running;
    int32_t saved;
    bool heard;
  };
  const std::vector<Levels> levels = {{5, 0, true}, {0, 9, false}, {3, 9, true}, {0, 0, false}};
  std::vector<bool> running;
  Record record;
  SetFrontEndFactory([&](FrontEndRequest&) -> std::unique_ptr<TopLevelStates> {
    std::vector<MenuAction> answers(levels.size() + 1, MenuAction::kNone);
    answers.back() = MenuAction::kQuit;
    auto states = std::make_unique<ScriptedStates>(record, answers, 0);
    states->onStep = [&](size_t n) {
      running.push_back(ear::EarIsAudioRunning());
      if (n < levels.size()) {
        race.effectsLevel = levels[n].running;
        engineConfig.effectsLevel = levels[n].saved;
      }
    };
    return states;
  });
  const int status = RunGame(run);
  SetFrontEndFactory({});
  race.effectsLevel = savedRaceLevel;
  engineConfig.effectsLevel = savedConfigLevel;

  EXPECT_EQ(status, 0);
  ASSERT_EQ(running.size(), levels.size() + 1);
  for (size_t n = 0; n < levels.size(); ++n) {
    EXPECT_EQ(running[n + 1], levels[n].heard) << "running level " << levels[n].running << ", saved "
                                               << levels[n].saved;
  }
}

// The intro's controls are drawn in the overlay pass over the whole window,
// with the window's presentation aspect ratio, so that the progress bar
// spans the picture and not the bars beside it.
TEST_F(FrontEndPasses, TheIntroControlsAreDrawnWithTheWindowsAspectRatio) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  struct Case {
    std::vector<std::string> options;
    float aspect;  // what the controls are drawn with
  } cases[] = {
      {{"--aspect-ratio", "4:3"}, 4.0f / 3.0f},
      {{"--aspect-ratio", "2.5"}, 2.5f},
      {{}, 0.0f},  // the window's own shape: the whole output
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aspect);
    test::TempDir root("front-end-aspect");
    GameRun run;
    CommandLine line;
    std::vector<std::string> args = {"brackwind", "--no-vsync", "--width", "1280", "--height", "720"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"run-script", "script.txt"});
    PrepareScriptedRun(run, line, root.path(), args);
    if (HasFatalFailure()) return;

    Record record;
    SetFrontEndFactory([&](FrontEndRequest&) -> std::unique_ptr<TopLevelStates> {
      auto states = std::make_unique<ScriptedStates>(
          record, std::vector<MenuAction>{MenuAction::kNone, MenuAction::kNone, MenuAction::kQuit}, -1);
      states->showsVideoControls = true;
      return states;
    });
    const int status = RunGame(run);
    SetFrontEndFactory({});
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(record.videoControls.empty());
    for (const Record::VideoControls& drawn : record.videoControls) {
      EXPECT_FLOAT_EQ(drawn.aspect, c.aspect);
      // The overlay's output is the window's, 16:9, bars included.
      EXPECT_EQ(drawn.width * 9, drawn.height * 16) << drawn.width << "x" << drawn.height;
    }
  }
}

// The program's own front end starts its menus with what the run forced:
// the "n64" preset's cartridge sound effects set the effects level the
// menus start at (10 of 10, where the settings' own choice gives 4).
TEST_F(FrontEndPasses, TheProgramsMenusStartWithTheRunsForcedSoundEffects) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // An intro of no steps, and none at all: a pack whose intro cannot be
  // built (it names no sequence and its splash lacks a title part), though
  // no reader refused a file, runs its menus.
  for (const bool intro : {true, false}) {
    SCOPED_TRACE(intro ? "an intro of no steps" : "no intro");
    test::TempDir root("front-end-overrides");
    GameRun run;
    CommandLine line;
    PrepareScriptedRun(run, line, root.path(),
                       {"brackwind", "--no-vsync", "--preset", "n64", "run-script", "script.txt"});
    if (HasFatalFailure()) return;
    // The fixture root with menus in its pack, sealed again.
    test::MenuPackFixture menus = test::MakeMenuPackFixture();
    menus.packJson["intro"] = nlohmann::json::array();
    if (!intro) menus.packJson.erase("intro");
    menus.Write(run.paths.dataDirectory);
    const fs::path pack = run.paths.dataDirectory / "assets" / "default";
    if (!intro) fs::remove_all(pack / "n64" / "base" / "constants" / "splash_title_a.gltf");
    ASSERT_TRUE(WriteImportFiles(pack));

    Record record;
    std::optional<uint8_t> effectsVolume;
    std::optional<TopLevelState> first;
    SetFrontEndFactory([&](FrontEndRequest& request) -> std::unique_ptr<TopLevelStates> {
      std::unique_ptr<TopLevelStates> built = BuildGameStates(request);
      EXPECT_NE(built, nullptr);
      if (built) first = built->State();
      if (const N64MixerState* mixer = GetN64MixerState()) effectsVolume = mixer->sfxVolume;
      return std::make_unique<ScriptedStates>(record, std::vector<MenuAction>{MenuAction::kQuit}, -1);
    });
    const int status = RunGame(run);
    SetFrontEndFactory({});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(effectsVolume, std::optional<uint8_t>(255));
    EXPECT_EQ(first, intro ? TopLevelState::kIntro : TopLevelState::kMenus);
  }
}

// A race the test scripts, for the pass's real screens: loading its view
// notes the files it is given, as the race view's readers note what a race
// goes without (a sky), and the race ends at its first step with its
// result.
class ScriptedRace final : public test::InertRaceRunner {
 public:
  void StartSession(const RaceSetup& setup) override { track_ = setup.track; }
  int32_t TrackIndex() override { return track_; }
  RaceResult SessionResult() override { return result; }
  uint64_t VolumeLevels() override { return levels; }
  bool LoadView(int32_t, std::span<const RaceCarEntry>) override {
    for (const auto& [file, reason] : viewNotes) NoteRefusedFile(file, reason);
    view_ = true;
    return view_;
  }
  void DestroyView() override { view_ = false; }
  bool HasView() const override { return view_; }
  void Draw(SceneRenderer& renderer, float) override {
    const float black[4] = {0, 0, 0, 1};
    renderer.BeginScene(black);
  }

  std::vector<std::pair<fs::path, std::string>> viewNotes;
  RaceResult result;
  uint64_t levels = 0;  // the engine's effects and music levels at the end

 private:
  int32_t track_ = 0;
  bool view_ = false;
};

// The pass's real screens, but that the player's start of a race (the car
// select's) is given by the test, with the paint the car select hands on
// for decals the player wrote.
class RaceChosen final : public StateScreens {
 public:
  explicit RaceChosen(std::unique_ptr<StateScreens> screens) : real_(std::move(screens)) {}
  bool HasIntro() const override { return real_->HasIntro(); }
  void RestartIntro() override { real_->RestartIntro(); }
  IntroResult TickIntro(SceneRenderer& renderer, float seconds, const IntroInput& input) override {
    return real_->TickIntro(renderer, seconds, input);
  }
  bool IntroPlayingVideo() const override { return real_->IntroPlayingVideo(); }
  bool IntroShowsVideoControls() const override { return real_->IntroShowsVideoControls(); }
  void DrawVideoControls(SceneRenderer& overlay, uint32_t width, uint32_t height, float aspect) override {
    real_->DrawVideoControls(overlay, width, height, aspect);
  }
  bool HasMenus() const override { return real_->HasMenus(); }
  void ReturnToMainMenu() override { real_->ReturnToMainMenu(); }
  MenuAction ProcessMenus(SceneRenderer& renderer, float seconds, const MenuButtons& buttons, bool twoControllers,
                          const MenuInput& input) override {
    const MenuAction action = real_->ProcessMenus(renderer, seconds, buttons, twoControllers, input);
    return std::exchange(startRace, false) ? MenuAction::kRace : action;
  }
  int32_t MenuPlayerCount() const override { return real_->MenuPlayerCount(); }
  bool MainMenuShown() const override { return real_->MainMenuShown(); }
  bool MenusOnScreen() const override { return real_->MenusOnScreen(); }
  bool ShowsRaceOutcome() const override { return real_->ShowsRaceOutcome(); }
  void StartMenuMusic() override { real_->StartMenuMusic(); }
  void StopMenuMusic() override { real_->StopMenuMusic(); }
  void FillRaceSetup(RaceSetup& setup) override {
    real_->FillRaceSetup(setup);
    if (carChoice) carChoice(setup);
    if (paint) setup.players[0].paintPath = paint;
  }
  void FinishRace(RaceTickResult end, const RaceResult& result, bool effectsChanged, uint64_t levels) override {
    real_->FinishRace(end, result, effectsChanged, levels);
  }
  void OpenOptions() override { real_->OpenOptions(); }
  bool WantsTextInput() const override { return real_->WantsTextInput(); }
  bool MainMenuAttractDemo() const override { return real_->MainMenuAttractDemo(); }
  std::optional<fs::path> CarPath(int32_t car) const override { return real_->CarPath(car); }
  void LoadCredits() override { real_->LoadCredits(); }
  void AdvanceCredits(float seconds) override { real_->AdvanceCredits(seconds); }
  void HideCredits() override { real_->HideCredits(); }
  FrontEndRefusal RefusalOf(const std::vector<fs::path>& files) override { return real_->RefusalOf(files); }
  bool IsPackFile(const fs::path& file) const override { return real_->IsPackFile(file); }

  bool startRace = false;  // the next menus frame starts a race
  // What the car select chose for the race, when the test chooses it.
  std::function<void(RaceSetup&)> carChoice;
  std::optional<fs::path> paint;

 private:
  std::unique_ptr<StateScreens> real_;
};

IntroKeys NoKeys() { return {}; }

// The states over the pass's real screens: the menus of the menu pack with
// the paint shop's pictures (which the data screens draw with), in the
// imported default pack used in place as the tree, over a scripted race or
// the pass's real one; no automatic save, so that a race's end asks to save
// what it earned.
struct RealScreens {
  std::unique_ptr<GpuWindow> window;
  std::unique_ptr<SceneRenderer> renderer;
  test::TempDir root{"front-end-screens"};
  GameConfig settings;
  ScopedCartridgeTables tables{test::PaintShopCartridgeTables()};
  std::unique_ptr<GameText> text;
  PackTreeOrigin origin;
  Menus* menus = nullptr;
  RaceChosen* screens = nullptr;
  ScriptedRace* race = nullptr;
  std::vector<std::string> told;  // shown to the player over the menus
  RaceSession session;
  bool soundStarted = false;
  std::unique_ptr<GameStates> states;
  int32_t frame = 0;

  // With `realRace`, the pass's race runner over the pack's race files,
  // which the caller writes (`race` is then null).
  explicit RealScreens(std::unique_ptr<GpuWindow> opened, bool realRace = false) : window(std::move(opened)) {
    if (window) renderer = SceneRenderer::Create(*window, false);
    if (!renderer) return;
    const test::MenuPackFixture fixture = test::MakeMenuPackFixture();
    const fs::path d = fixture.Write(root.path());
    test::WritePaintShopCartridge(d);
    text = GameText::Load(PackTreeRoot(d.parent_path().parent_path()), "en-us");
    SetIniValue(settings, "Game", "AutoSave", "false");
    MenusSetup setup = test::FixtureMenusSetup(d, root.path(), settings);
    setup.assetPack = "default";
    setup.packMetadata = fixture.packJson;
    std::unique_ptr<Menus> built = BuildMenus(*renderer, setup);
    if (!built) return;
    menus = built.get();
    origin.packName = "default";
    origin.assetsRoot = root.path();
    origin.dataDirectory = root.path();
    origin.assetDirectory = root / "assets" / "default";
    auto chosen = std::make_unique<RaceChosen>(
        MakeFrontEndScreens(nullptr, std::move(built), {}, {}, test::BaseAt(d), nullptr, origin));
    screens = chosen.get();
    std::unique_ptr<RaceRunner> runner;
    if (realRace) {
      PassRaceSetup raceSetup;
      raceSetup.renderer = renderer.get();
      raceSetup.session = &session;
      raceSetup.assets = PackTreeRoot(origin.assetDirectory);
      raceSetup.dataDirectory = root.path();
      raceSetup.playEffects = false;
      raceSetup.raceSoundStarted = &soundStarted;
      runner = MakePassRaceRunner(raceSetup);
    } else {
      auto scripted = std::make_unique<ScriptedRace>();
      race = scripted.get();
      race->levels = (uint64_t{static_cast<uint32_t>(EngineLevelFromMenu(menus->sfxLevel))} << 32) |
                     static_cast<uint32_t>(EngineLevelFromMenu(menus->bgmLevel));
      runner = std::move(scripted);
    }
    RaceOptions options;
    options.showMessage = [this](const std::string& message) { told.push_back(message); };
    states = std::make_unique<GameStates>(std::move(chosen), std::move(runner), std::move(options), &NoKeys);
  }
  // One frame as the loop runs it, player 1 pressing `press`: the states'
  // step, their step after the present, then the refusal whose way the
  // pass would take now.
  std::optional<FrontEndRefusal> Frame(uint16_t press = 0) {
    StateFrame step;
    step.frame = ++frame;
    step.frameSeconds = 1.0f / 30.0f;
    step.newPresses[0] = press;
    step.heldWords[0] = press;
    states->StepAndDraw(*renderer, step);
    states->AfterPresent();
    return states->TakeRefusal();
  }
};

// A race that went without a pack's file (its sky) takes that file's way
// only after the player has seen what the race earned and answered the
// question to save it: the season or the ghost is saved before the pass
// ends for the new import.
TEST_F(FrontEndPasses, WhatARaceEarnedIsSavedBeforeThePacksFileTakesItsWay) {
  RaceResult finished;
  finished.laps = 3;
  finished.players[0].lap = 3;
  finished.players[0].raceTime = 180.0f;
  RaceResult record = finished;
  record.consoleGhost = {0, 0, 0, 0, 0, 0, 0, 0, 5, 6};
  record.ghostFrames.assign(24, 5);
  const struct Case {
    const char* what;
    int32_t mode;
    const RaceResult& result;
    MenuContext::DataEntry question;
    std::string_view note;
  } cases[] = {
      {"a championship race", Menus::kChampionship, finished, MenuContext::DataEntry::kSeasonQuestion,
       kSeasonNoteName},
      {"a time-attack record", Menus::kTimeAttack, record, MenuContext::DataEntry::kGhostQuestion, kGhostNoteName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealScreens rig(OpenGpuWindow("front-end screens", test::GpuTestOptions(320, 240)));
    ASSERT_NE(rig.states, nullptr);
    Menus& menus = *rig.menus;
    ASSERT_TRUE(menus.pak);
    menus.mode = c.mode;
    menus.track = 2;
    const fs::path sky = rig.origin.assetDirectory / "n64" / "base" / "tracks" / "track-2.gltf";
    test::WriteFile(sky, "{\"asset\": 1}");  // a reader notes only what is there
    rig.race->viewNotes = {{sky, "its sky cannot be read"}};
    rig.race->result = c.result;
    rig.screens->startRace = true;
    (void)TakeRefusedFiles();
    // Select, now and then, takes the player through the results and
    // answers the question (its one row is to save).
    std::optional<FrontEndRefusal> refusal;
    bool asked = false;
    bool savedFirst = false;
    for (int i = 0; i < 900 && !refusal; ++i) {
      refusal = rig.Frame(i % 8 == 7 ? pad_bits::kA : 0);
        asked = asked || (menus.CurrentScreen() == MenuScreen::kDataLoadSave && menus.dataEntry == c.question);
      if (refusal) savedFirst = menus.pak->ReadNote(c.note).has_value();
    }
    ASSERT_TRUE(refusal) << "the way was never taken; the menus show screen "
                         << static_cast<int>(menus.CurrentScreen());
    EXPECT_TRUE(asked);
    EXPECT_TRUE(savedFirst) << "the pass would end before the save";
    EXPECT_EQ(refusal->way, RefusalWay::kNewImport);
    EXPECT_EQ(refusal->file, sky);
    EXPECT_TRUE(rig.told.empty());
  }
}

// Makes every picture a document's buffer holds unreadable, at its size.
void DamagePictures(const fs::path& document) {
  fs::path buffer = document;
  buffer.replace_extension(".bin");
  std::string bytes = test::ReadFile(buffer);
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  size_t damaged = 0;
  for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 1), ++damaged) {
    bytes.replace(at, signature.size(), signature.size(), 'X');
  }
  ASSERT_NE(damaged, 0u) << buffer;
  test::WriteFile(buffer, bytes);
}

// The real race refused for the player's own paint (the decals they wrote,
// kept in the cache) whose picture is damaged: the race view's reader notes
// the paint, the player is told why the race did not start, and no pack is
// blamed. One refused for a pack's car takes that pack's way and tells
// nothing else.
TEST_F(FrontEndPasses, ARaceRefusedForThePlayersPaintIsToldAndBlamesNoPack) {
  const struct Case {
    const char* what;
    bool playersPaint;  // else the pack's car
  } cases[] = {{"the player's paint", true}, {"a pack's car", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RaceEngineRig engine;
    RealScreens rig(OpenGpuWindow("front-end screens", test::GpuTestOptions(320, 240)), true);
    ASSERT_NE(rig.states, nullptr);
    test::WriteRaceAssets(rig.origin.assetDirectory);
    test::AddEngineModelLights(rig.origin.assetDirectory);
    const fs::path paint = rig.root / "cache" / "decals" / "player1" / "car.gltf";
    const fs::path car = rig.origin.assetDirectory / "cars" / (std::string(CarCode(0)) + ".gltf");
    test::WriteCustomPaint(paint, {255, 0, 255});
    DamagePictures(c.playersPaint ? paint : car);
    if (HasFatalFailure()) return;
    // The car select's choice: car 0 on the pack's track 0, with the paint
    // the player's decals were written to.
    rig.screens->carChoice = [](RaceSetup& setup) {
      setup.mode = kModeArcade;
      setup.track = 0;
      setup.laps = 1;
      setup.playerCount = 1;
      setup.players[0].car = 0;
    };
    rig.screens->paint = paint;
    rig.screens->startRace = true;
    (void)TakeRefusedFiles();
    test::LogCapture log;
    std::optional<FrontEndRefusal> refusal;
    for (int i = 0; i < 200 && !refusal && rig.told.empty(); ++i) refusal = rig.Frame();
    EXPECT_EQ(rig.states->State(), TopLevelState::kMenus);
    EXPECT_FALSE(rig.states->HasRaceView());
    EXPECT_GE(log.Count("Cannot load car 0 "), 1u) << "the race view refused the car";
    if (c.playersPaint) {
      ASSERT_EQ(rig.told.size(), 1u);
      EXPECT_TRUE(rig.told[0].starts_with("Cannot load car 0 ")) << rig.told[0];
      EXPECT_FALSE(refusal) << "no pack is blamed for the player's paint";
      EXPECT_EQ(rig.states->TakeRefusal(), std::nullopt);
    } else {
      ASSERT_TRUE(refusal);
      EXPECT_EQ(refusal->way, RefusalWay::kNewImport);
      EXPECT_EQ(refusal->pack, "default");
      // A pass that goes on after the way (an import that did not mend the
      // file is not asked for again) tells nothing of the race itself.
      for (int i = 0; i < 150; ++i) rig.Frame();
      EXPECT_TRUE(rig.told.empty());
    }
  }
}

}  // namespace
}  // namespace brackwind
