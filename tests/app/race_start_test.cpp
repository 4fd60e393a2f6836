// A race started from the menus on the real race session and race view
// loader, in this process under Xvfb: a race whose view cannot be loaded
// (an asset directory without the race's documents) is aborted, reported
// to the menus as a quit race and leaves the engine idle.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/race_runner.h"
#include "app/top_level_states.h"
#include "engine/checked_file.h"
#include "engine/engine_runtime.h"
#include "engine/model_loader.h"
#include "engine/race_globals.h"
#include "engine/race_load.h"
#include "engine/race_process.h"
#include "engine/race_view.h"
#include "race/race_services.h"
#include "race/race_session.h"
#include "render/gpu_window.h"
#include "render/scene_renderer.h"
#include "sdl/decode_budget.h"
#include "sdl/refused_files.h"
#include "support/game_sounds_fixture.h"
#include "support/gpu_test.h"
#include "support/log_capture.h"
#include "support/race_assets.h"
#include "support/race_pack_files.h"
#include "support/temp_dir.h"
#include "support/vehicle_race.h"
#include "race_engine_rig.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

// Menus that start one race and note how the race was finished.
class RaceMenus final : public StateScreens {
 public:
  explicit RaceMenus(MenuAction action = MenuAction::kRace) : action_(action) {}
  bool HasIntro() const override { return false; }
  void RestartIntro() override {}
  IntroResult TickIntro(SceneRenderer&, float, const IntroInput&) override { return IntroResult::kRunning; }
  bool IntroPlayingVideo() const override { return false; }
  bool IntroShowsVideoControls() const override { return false; }
  void DrawVideoControls(SceneRenderer&, uint32_t, uint32_t, float) override {}
  bool HasMenus() const override { return true; }
  void ReturnToMainMenu() override {}
  MenuAction ProcessMenus(SceneRenderer&, float, const MenuButtons&, bool, const MenuInput&) override {
    return std::exchange(action_, MenuAction::kNone);
  }
  int32_t MenuPlayerCount() const override { return 1; }
  bool MainMenuShown() const override { return true; }
  void StartMenuMusic() override {}
  void StopMenuMusic() override {}
  void FillRaceSetup(RaceSetup& setup) override {
    setup.mode = kModeArcade;
    setup.track = 0;
    setup.laps = 1;
    setup.playerCount = players;
    // Each player's own colour, as the car select hands it on.
    for (int p = 0; p < players && p < 2; ++p) {
      setup.players[static_cast<size_t>(p)].car = cars[static_cast<size_t>(p)];
      setup.players[static_cast<size_t>(p)].color = {static_cast<uint8_t>(200 - 150 * p), 40, static_cast<uint8_t>(50 + 150 * p)};
      setup.players[static_cast<size_t>(p)].hasColor = true;
    }
  }
  void FinishRace(RaceTickResult end, const RaceResult& result, bool, uint64_t) override {
    finished.push_back(end);
    finishedLaps.push_back(result.laps);
  }
  void OpenOptions() override {}
  bool WantsTextInput() const override { return false; }
  bool MainMenuAttractDemo() const override { return false; }
  void LoadCredits() override {}
  void AdvanceCredits(float) override {}
  void HideCredits() override {}

  std::vector<RaceTickResult> finished;
  std::vector<int32_t> finishedLaps;
  int players = 1;
  std::array<int32_t, 2> cars{0, 0};

 private:
  MenuAction action_ = MenuAction::kRace;
};

IntroKeys NoKeys() { return {}; }

// The converted model lights the engine reads at the race load (its console
// bytes as the document's residual bytes), and nothing the race view needs.
void WriteEngineModelLights(const fs::path& assets) {
  std::string blob(0xC0, '\0');
  ASSERT_TRUE(test::ReadModelLightsFixture("misc\\modelLights.blob", reinterpret_cast<uint8_t*>(blob.data()),
                                           blob.size()));
  fs::create_directories(assets / "HaleRally");
  test::WriteFile(assets / "HaleRally" / "modellights.bin", blob);
  const nlohmann::json gltf = {
      {"asset", {{"version", "2.0"}}},
      {"buffers", {{{"uri", "modellights.bin"}, {"byteLength", blob.size()}}}},
      {"bufferViews", {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", blob.size()}}}},
      {"extras",
       {{"brackwindModel",
         {{"imageOffset", 0}, {"residualBufferView", 0}, {"vertexRuns", nlohmann::json::array()},
          {"attributes", nlohmann::json::object()}}}}}};
  test::WriteFile(assets / "HaleRally" / "modellights.gltf", gltf.dump());
}

using RaceStart = test::GpuTest;

// What a race pass runs on: a window and its renderer, and the engine's
// rig (race_engine_rig.h).
struct RaceRig {
  std::unique_ptr<GpuWindow> window;
  std::unique_ptr<SceneRenderer> renderer;
  test::RaceEngineRig engine;

  explicit RaceRig(std::unique_ptr<GpuWindow> opened)
      : window(std::move(opened)), renderer(window ? SceneRenderer::Create(*window, false) : nullptr) {}
};

TEST_F(RaceStart, ARaceWhoseViewDoesNotLoadIsFinishedAsQuitAndTheEngineIsIdle) {
  {
    RaceRig rig(OpenGpuWindow("race start test", test::GpuTestOptions(160, 120)));
    ASSERT_NE(rig.renderer, nullptr);
    const std::unique_ptr<SceneRenderer>& renderer = rig.renderer;
    const fs::path previous = fs::current_path();
    {
      test::TempDir assets("race-start-assets");  // no track, car or font documents
      WriteEngineModelLights(assets.path());
      RaceSession session;
      bool soundStarted = false;
      PassRaceSetup setup;
      setup.renderer = renderer.get();
      setup.session = &session;
      setup.assets = PackTreeRoot(assets.path());
      setup.playEffects = false;
      setup.raceSoundStarted = &soundStarted;
      auto screens = std::make_unique<RaceMenus>();
      RaceMenus& menus = *screens;
      GameStates states(std::move(screens), MakePassRaceRunner(setup), RaceOptions{}, &NoKeys);

      test::LogCapture log;
      StateFrame frame;
      frame.frameSeconds = 1.0f / 60.0f;
      EXPECT_EQ(states.StepAndDraw(*renderer, frame), MenuAction::kRace);
      states.AfterPresent();

      EXPECT_TRUE(soundStarted);
      EXPECT_EQ(fs::current_path(), previous) << "the working directory is the process's own";
      EXPECT_EQ(EngineFileRoot(), PackTreeRoot(assets.path())) << "the engine reads the asset directory";
      EXPECT_EQ(log.Count("Stopping the menu music."), 1u);
      EXPECT_EQ(states.State(), TopLevelState::kMenus);
      EXPECT_FALSE(states.HasRaceView());
      EXPECT_EQ(menus.finished, std::vector<RaceTickResult>{RaceTickResult::kQuit});
      EXPECT_EQ(menus.finishedLaps, std::vector<int32_t>{0}) << "an empty result";
      // The engine loaded the race on the session's first step; the abort
      // leaves it idle, quitting.
      EXPECT_EQ(race.dataLoaded, 0);
      EXPECT_TRUE(IsProcess(ProcessRaceQuit));
      fs::current_path(previous);
    }
  }
}

// The real runner hands on why the engine refused a run: credits without
// their recording tell the player why, and the reason an attract demo was
// not played is logged (never shown: nobody asked for it).
TEST_F(RaceStart, TheRunnerHandsOnWhyTheCreditsAndTheDemoWereRefused) {
  RaceRig rig(OpenGpuWindow("race start test", test::GpuTestOptions(160, 120)));
  ASSERT_NE(rig.renderer, nullptr);
  test::TempDir assets("race-start-assets");  // no recordings
  WriteEngineModelLights(assets.path());
  for (const MenuAction action : {MenuAction::kCredits, MenuAction::kAttractDemo}) {
    const bool credits = action == MenuAction::kCredits;
    SCOPED_TRACE(credits ? "credits" : "attract demo");
    RaceSession session;
    bool soundStarted = false;
    PassRaceSetup setup;
    setup.renderer = rig.renderer.get();
    setup.session = &session;
    setup.assets = PackTreeRoot(assets.path());
    setup.playEffects = false;
    setup.raceSoundStarted = &soundStarted;
    std::vector<std::string> shown;
    RaceOptions options;
    options.showMessage = [&shown](const std::string& text) { shown.push_back(text); };
    GameStates states(std::make_unique<RaceMenus>(action), MakePassRaceRunner(setup), std::move(options), &NoKeys);
    test::LogCapture log;
    StateFrame frame;
    frame.frameSeconds = 1.0f / 60.0f;
    for (int i = 0; i < 3; ++i) {
      states.StepAndDraw(*rig.renderer, frame);
      states.AfterPresent();
    }
    EXPECT_EQ(states.State(), TopLevelState::kMenus);
    if (credits) {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_TRUE(shown[0].starts_with("Cannot play " + (assets.path() / "RallyCredits.dat").string() + ": "))
          << shown[0];
    } else {
      EXPECT_TRUE(shown.empty());
      EXPECT_EQ(log.Count("The attract demo is not played: Cannot play attract demo "), 1u);
    }
  }
}

// A race whose cars were all loaded before the start draws them without
// loading one more, in one- and two-player races (split screen draws every
// detail level), with each player's own colour from the first frame.
TEST_F(RaceStart, NoCarIsLoadedDuringARace) {
  struct Case {
    const char* what;
    int players;
    std::array<int32_t, 2> cars;
  } cases[] = {
      {"one player", 1, {0, 0}},
      {"two players", 2, {0, 0}},
  };
  RaceRig rig(OpenGpuWindow("race start test", test::GpuTestOptions(160, 120)));
  ASSERT_NE(rig.renderer, nullptr);
  const std::unique_ptr<SceneRenderer>& renderer = rig.renderer;
  test::TempDir assets("race-start-assets");
  test::RaceAssetOptions files;
  test::WriteRaceAssets(assets.path(), files);
  test::AddEngineModelLights(assets.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    raceLoad.carLoaded.fill(0);
    RaceSession session;
    bool soundStarted = false;
    PassRaceSetup setup;
    setup.renderer = renderer.get();
    setup.session = &session;
    setup.assets = PackTreeRoot(assets.path());
    setup.playEffects = false;
    setup.raceSoundStarted = &soundStarted;
    auto screens = std::make_unique<RaceMenus>();
    screens->players = c.players;
    screens->cars = c.cars;
    RaceOptions options;
    options.autopilot = true;
    GameStates states(std::move(screens), MakePassRaceRunner(setup), std::move(options), &NoKeys);

    test::LogCapture log;
    StateFrame frame;
    frame.frameSeconds = 1.0f / 30.0f;
    EXPECT_EQ(states.StepAndDraw(*renderer, frame), MenuAction::kRace);
    states.AfterPresent();
    ASSERT_EQ(states.State(), TopLevelState::kRace) << [&] {
      std::string text;
      for (const test::LogLine& line : log.Lines()) text += line.text + "\n";
      return text;
    }();
    // Past the start: the cars stand and move on the track, drawn each
    // frame in every view.
    for (int i = 0; i < 90 && states.State() == TopLevelState::kRace; ++i) {
      states.StepAndDraw(*renderer, frame);
      states.AfterPresent();
    }
    EXPECT_EQ(states.State(), TopLevelState::kRace);
    EXPECT_EQ(viewCount, c.players);
    EXPECT_EQ(log.Count("Loaded "), 1u);
    EXPECT_EQ(log.Count("during race."), 0u);
    if (log.Count("during race.") != 0) {
      for (const test::LogLine& line : log.Lines()) {
        if (line.text.find("during race.") != std::string::npos) std::cerr << "  log: " << line.text << "\n";
      }
    }
    states.AbortRace();
  }
}

// A race's load begins when its session starts: the car sounds, engine
// files and music the engine reads then are charged to the race's budget
// with the scene's models and pictures. The fixture race with a long car
// engine sound (its heaviest file) loads within the race's figure, and the
// figure the log gives holds the sound; one byte less and the race is
// refused naming that sound, and the menus come back.
TEST_F(RaceStart, ARacesSoundsAreChargedToItsBudgetAndOnePastItIsRefusedNamingTheHeaviest) {
  // The race's sounds are read only while they can be played.
  SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
  RaceRig rig(OpenGpuWindow("race start test", test::GpuTestOptions(160, 120)));
  ASSERT_NE(rig.renderer, nullptr);
  test::TempDir assets("race-start-assets");
  test::WriteRaceAssets(assets.path(), {});
  test::AddEngineModelLights(assets.path());
  test::GameSoundOptions sounds;
  sounds.menuMusic = false;
  sounds.engineSamples = size_t{3} << 20;
  test::WriteGameSounds(assets.path(), sounds);
  const fs::path engine = assets / "sfx" / "ce.wav";
  const uint64_t engineBytes = fs::file_size(engine);

  const auto run = [&](std::optional<uint64_t> budget) {
    raceLoad.carLoaded.fill(0);
    RaceSession session;
    bool soundStarted = false;
    PassRaceSetup setup;
    setup.renderer = rig.renderer.get();
    setup.session = &session;
    setup.assets = PackTreeRoot(assets.path());
    setup.playEffects = true;
    setup.raceSoundStarted = &soundStarted;
    setup.raceDecodeBytes = budget;
    auto screens = std::make_unique<RaceMenus>();
    RaceMenus& menus = *screens;
    RaceOptions options;
    options.autopilot = true;
    GameStates states(std::move(screens), MakePassRaceRunner(setup), std::move(options), &NoKeys);
    StateFrame frame;
    frame.frameSeconds = 1.0f / 30.0f;
    states.StepAndDraw(*rig.renderer, frame);
    states.AfterPresent();
    const TopLevelState state = states.State();
    states.AbortRace();
    StopRaceSounds();
    return std::pair{state, menus.finished};
  };

  uint64_t whole = 0;
  {
    test::LogCapture log;
    const auto [state, finished] = run(std::nullopt);
    ASSERT_EQ(state, TopLevelState::kRace);
    ASSERT_EQ(log.Count("Cannot start race sound effects."), 0u);
    for (const test::LogLine& line : log.Lines()) {
      const std::string prefix = "The race's load took ";
      if (!line.text.starts_with(prefix)) continue;
      // "... took N MiB of its budget of 64 MiB."
      whole = std::stoull(line.text.substr(prefix.size())) << 20;
    }
    ASSERT_GT(whole, 0u);
    EXPECT_GE(whole, engineBytes) << "the car's sound is charged to the race";
  }
  // Whole mebibytes as the log gives them: the race's figure is no more
  // than `whole` and more than a mebibyte less.
  test::LogCapture log;
  const uint64_t budget = whole - (uint64_t{3} << 20) / 2;
  const auto [state, finished] = run(budget);
  EXPECT_EQ(state, TopLevelState::kMenus);
  EXPECT_EQ(finished, std::vector<RaceTickResult>{RaceTickResult::kQuit});
  const std::string refusal = "The race's files would take more than its budget of " + SizeText(budget) +
                              "; the heaviest is " + engine.string() + " (" + SizeText(engineBytes) + ").";
  EXPECT_TRUE(std::ranges::any_of(log.Lines(), [&](const test::LogLine& line) { return line.text == refusal; }))
      << refusal;
  EXPECT_EQ(RefusalReason(engine).rfind("with the race's other files it would take more than the race's budget of ", 0),
            0u)
      << RefusalReason(engine);
}

}  // namespace
}  // namespace brackwind
