// The top-level state machine over fake intro, menus and races: every
// transition as a table of frame scripts, what the menus receive in the
// frame the intro hands over, the skip latch of demos, the camera choices
// saved during a race, the menu music around an intro movie, and the
// intro's key input (escape, pause, repeating seek, the build line).
#include <gtest/gtest.h>

#include "app/top_level_states.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/fatal_error.h"
#include "frontend/menus.h"
#include "render/scene_renderer.h"
#include "sdl/refused_files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

// What the fakes were asked to do, in order.
struct Calls {
  std::vector<std::string> log;
  std::vector<MenuButtons> menuButtons;
  std::vector<MenuInput> menuInputs;
  std::vector<bool> demoSkips;
  std::vector<float> introSeconds;
  std::vector<std::filesystem::path> refusedFiles;  // asked of RefusalOf
  std::string Joined() const {
    std::string text;
    for (const std::string& call : log) text += (text.empty() ? "" : " ") + call;
    return text;
  }
};

class FakeScreens final : public StateScreens {
 public:
  FakeScreens(Calls& calls, bool intro, bool menus, std::vector<int32_t> introAnswers,
              std::vector<MenuAction> menuActions)
      : calls_(calls), intro_(intro), menus_(menus), introAnswers_(std::move(introAnswers)),
        menuActions_(std::move(menuActions)) {}

  bool HasIntro() const override { return intro_; }
  void RestartIntro() override { calls_.log.push_back("restart-intro"); }
  IntroResult TickIntro(SceneRenderer&, float seconds, const IntroInput&) override {
    calls_.log.push_back("intro");
    calls_.introSeconds.push_back(seconds);
    return introTicks_ < introAnswers_.size() ? static_cast<IntroResult>(introAnswers_[introTicks_++])
                                              : IntroResult::kRunning;
  }
  bool IntroPlayingVideo() const override { return video; }
  bool IntroShowsVideoControls() const override { return video; }
  void DrawVideoControls(SceneRenderer&, uint32_t, uint32_t, float aspect) override {
    calls_.log.push_back(aspect > 0 ? "controls-" + std::to_string(static_cast<int>(aspect * 100)) : "controls");
  }
  bool HasMenus() const override { return menus_; }
  void ReturnToMainMenu() override {
    calls_.log.push_back("main-menu");
    darkFrames_ = 2;
  }
  MenuAction ProcessMenus(SceneRenderer&, float, const MenuButtons& buttons, bool, const MenuInput& input) override {
    calls_.log.push_back("menus");
    if (darkFrames_ > 0) --darkFrames_;
    if (outcomeFrames_ > 0) --outcomeFrames_;
    calls_.menuButtons.push_back(buttons);
    calls_.menuInputs.push_back(input);
    return menuTicks_ < menuActions_.size() ? menuActions_[menuTicks_++] : MenuAction::kNone;
  }
  int32_t MenuPlayerCount() const override { return 2; }
  bool MainMenuShown() const override { return true; }
  // The menus open from black over two frames whenever they come back.
  bool MenusOnScreen() const override { return darkFrames_ == 0; }
  void StartMenuMusic() override { calls_.log.push_back("music-on"); }
  void StopMenuMusic() override { calls_.log.push_back("music-off"); }
  void FillRaceSetup(RaceSetup& setup) override {
    calls_.log.push_back("fill-setup");
    setup.playerCount = 1;
    setup.players[0].paintPath = "paint.png";
    setup.players[0].customPaint = true;
  }
  void FinishRace(RaceTickResult end, const RaceResult& result, bool effectsChanged, uint64_t) override {
    calls_.log.push_back("finish-" + std::to_string(static_cast<int32_t>(end)) + (result.laps != 0 ? "-result" : "") +
                         (effectsChanged ? "-sfx" : ""));
    darkFrames_ = 2;
    // A finished race's results stay for three menu frames (the one that
    // opens them among them), then the player leaves them.
    if (end == RaceTickResult::kFinished) outcomeFrames_ = 3;
  }
  bool ShowsRaceOutcome() const override { return outcomeFrames_ > 0; }
  void OpenOptions() override {
    calls_.log.push_back("options");
    darkFrames_ = 2;
  }
  bool WantsTextInput() const override { return wantsText; }
  bool MainMenuAttractDemo() const override { return mainMenuDemo; }
  void LoadCredits() override { calls_.log.push_back("credits-load"); }
  void AdvanceCredits(float) override { ++creditSteps; }
  void HideCredits() override { calls_.log.push_back("credits-hide"); }
  // The menus keep a model path with cars 2 and 5 (the demo's car).
  std::optional<std::filesystem::path> CarPath(int32_t car) const override {
    if (car != 2 && car != 5) return std::nullopt;
    return "car-" + std::to_string(car) + ".gltf";
  }
  // The player's own files alone are told, as the pass's rule has it.
  FrontEndRefusal RefusalOf(const std::vector<std::filesystem::path>& files) override {
    calls_.refusedFiles.insert(calls_.refusedFiles.end(), files.begin(), files.end());
    FrontEndRefusal refusal;
    if (std::ranges::none_of(files, [this](const std::filesystem::path& f) { return IsPackFile(f); })) {
      refusal.way = RefusalWay::kTellPlayer;
    }
    return refusal;
  }
  // The packs' files are named "pack-"; any other is the player's own.
  bool IsPackFile(const std::filesystem::path& file) const override {
    return file.filename().string().starts_with("pack-");
  }

  bool video = false;
  bool wantsText = false;
  bool mainMenuDemo = false;
  int creditSteps = 0;

 private:
  Calls& calls_;
  bool intro_;
  bool menus_;
  std::vector<int32_t> introAnswers_;
  std::vector<MenuAction> menuActions_;
  size_t introTicks_ = 0;
  size_t menuTicks_ = 0;
  int darkFrames_ = 0;
  int outcomeFrames_ = 0;
};

// How the fake races behave.
struct RacePlan {
  bool demoStarts = true;
  bool viewLoads = true;
  int demoSteps = 1000;  // DemoStep answers false after this many steps past the first
  bool demoSkipped = false;
  std::vector<int32_t> ticks;  // session results, 0 after the list
  bool effectsChanged = false;
  std::array<int32_t, 2> cameras{-1, -1};
  // Where the engine raises its fatal error: the session's start, the race
  // tick of this number (from 1), the demo step of this number (0: the
  // step that loads it).
  bool startFails = false;
  int failingTick = 0;
  int failingDemoStep = -1;
  // Files that the view's readers refuse as it loads, and that the race's
  // readers refuse at its first tick (a car sound).
  std::vector<std::filesystem::path> viewRefuses;
  std::vector<std::filesystem::path> tickRefuses;
  // The file the engine was reading when its start failed, if any.
  std::filesystem::path failingFile;
};

constexpr const char* kEngineMessage = "Error: Track header size mismatch(0 != 560)";

class FakeRaces final : public RaceRunner {
 public:
  FakeRaces(Calls& calls, RacePlan plan) : calls_(calls), plan_(std::move(plan)) {}

  void EnsureSoundStarted() override { calls_.log.push_back("sound"); }
  void StartSession(const RaceSetup&) override {
    calls_.log.push_back("session");
    if (plan_.startFails) throw EngineError(kEngineMessage, plan_.failingFile);
  }
  RaceTickResult TickSession() override {
    if (++ticksTaken_ == plan_.failingTick) throw EngineError(kEngineMessage);
    if (ticksTaken_ == 1) {
      for (const std::filesystem::path& file : plan_.tickRefuses) NoteRefusedFile(file);
    }
    return ticks_ < plan_.ticks.size() ? static_cast<RaceTickResult>(plan_.ticks[ticks_++]) : RaceTickResult::kGoesOn;
  }
  void AbortSession() override {
    calls_.log.push_back("abort");
    if (abortFails) throw EngineError("abort failed");
  }
  std::vector<RaceCarEntry> CollectCars() override {
    std::vector<RaceCarEntry> cars(3);
    for (size_t i = 0; i < cars.size(); ++i) cars[i].car = static_cast<int32_t>(i);
    return cars;
  }
  int32_t TrackIndex() override { return 2; }
  RaceResult SessionResult() override {
    RaceResult result;
    result.laps = 3;
    return result;
  }
  bool EffectsChanged() override { return plan_.effectsChanged; }
  uint64_t VolumeLevels() override { return 0; }
  std::array<int32_t, 2> Cameras() override { return plan_.cameras; }
  bool LoadView(int32_t track, std::span<const RaceCarEntry> cars) override {
    calls_.log.push_back("load-" + std::to_string(track) + "-" + std::to_string(cars.size()));
    loadedCars.assign(cars.begin(), cars.end());
    for (const std::filesystem::path& file : plan_.viewRefuses) NoteRefusedFile(file);
    view_ = plan_.viewLoads;
    problem_ = view_ ? "" : "Cannot load car 1 (cars/xx) of vehicle 1 for the race.";
    return view_;
  }
  std::string Problem() const override { return problem_; }
  void DestroyView() override {
    if (view_) calls_.log.push_back("destroy");
    view_ = false;
  }
  bool HasView() const override { return view_; }
  void Draw(SceneRenderer&, float fraction) override {
    calls_.log.push_back(view_ ? "draw" : "black");
    fractions.push_back(fraction);
  }
  bool FreeLookActive() const override { return false; }
  void ToggleFreeLook() override {}
  void MoveFreeLook(float, const std::array<float, 3>&, float, float) override {}
  bool StartDemoRace() override {
    calls_.log.push_back("demo");
    demoStepsTaken_ = -1;
    problem_ = plan_.demoStarts ? "" : "Cannot play attract demo RallyIntro1.dat: the recording is damaged.";
    // A recording of the pack that cannot be played is noted as it is read.
    if (!plan_.demoStarts) {
      for (const std::filesystem::path& file : plan_.viewRefuses) NoteRefusedFile(file);
    }
    return plan_.demoStarts;
  }
  bool StartCreditsRace(bool fromRace) override {
    calls_.log.push_back(fromRace ? "closing-run" : "credits-run");
    demoStepsTaken_ = -1;
    problem_ = plan_.demoStarts ? "" : "Cannot play RallyCredits.dat: the recording is damaged.";
    return plan_.demoStarts;
  }
  bool DemoStep(bool skip) override {
    calls_.demoSkips.push_back(skip);
    if (demoStepsTaken_ < 0) calls_.log.push_back("first-step");
    if (demoStepsTaken_ + 1 == plan_.failingDemoStep) throw EngineError(kEngineMessage);
    return ++demoStepsTaken_ <= plan_.demoSteps;
  }
  bool DemoEnding() const override { return plan_.demoSkipped; }
  int32_t DemoCar() const override { return 5; }
  std::array<uint8_t, 3> DemoCarColor() const override { return {1, 2, 3}; }
  int32_t DemoTrack() const override { return 7; }

  std::vector<RaceCarEntry> loadedCars;
  std::vector<float> fractions;
  bool abortFails = false;

 private:
  Calls& calls_;
  RacePlan plan_;
  size_t ticks_ = 0;
  int ticksTaken_ = 0;
  int demoStepsTaken_ = 0;
  bool view_ = false;
  std::string problem_;
};

IntroKeys g_keys;
IntroKeys FakeKeys() { return g_keys; }

// The fakes never touch the renderer; the machine only hands it on.
SceneRenderer& UnusedRenderer() {
  alignas(SceneRenderer) static std::byte storage[sizeof(SceneRenderer)];
  return *reinterpret_cast<SceneRenderer*>(storage);
}

StateFrame Frame(uint16_t newPresses = 0) {
  StateFrame frame;
  frame.frameSeconds = 1.0f / 60.0f;
  frame.newPresses = {newPresses, 0};
  frame.heldWords = {newPresses, 0};
  frame.skipRequest = (newPresses & 0xB000) != 0;
  return frame;
}

std::unique_ptr<GameStates> MakeStates(Calls& calls, std::unique_ptr<FakeScreens> screens, RacePlan plan = {},
                                       RaceOptions options = {}, FakeRaces** races = nullptr) {
  auto fakeRaces = std::make_unique<FakeRaces>(calls, std::move(plan));
  if (races != nullptr) *races = fakeRaces.get();
  return std::make_unique<GameStates>(std::move(screens), std::move(fakeRaces), std::move(options), &FakeKeys);
}

struct TransitionCase {
  const char* what;
  bool intro;
  bool menus;
  std::vector<int32_t> introAnswers;
  std::vector<MenuAction> menuActions;
  RacePlan races;
  int frames;  // frames stepped (each followed by the present)
  TopLevelState finalState;
  MenuAction lastAction;
  const char* calls;      // the fakes' calls over all frames
  const char* warning;    // a warning that must have been logged, or null
  bool mainMenuDemo = false;
};

TEST(TopLevelStates, Transitions) {
  RacePlan noView;
  noView.viewLoads = false;
  RacePlan unplayable;
  unplayable.demoStarts = false;
  RacePlan runsOut;
  runsOut.demoSteps = 0;
  RacePlan skipped = runsOut;
  skipped.demoSkipped = true;
  RacePlan finishes;
  finishes.ticks = {0, 1};
  finishes.effectsChanged = true;
  RacePlan demoMode;
  demoMode.ticks = {4};
  RacePlan demoModeNoCredits = demoMode;
  demoModeNoCredits.demoStarts = false;
  RacePlan loadFails;
  loadFails.startFails = true;
  RacePlan raceFails;
  raceFails.failingTick = 1;
  RacePlan demoLoadFails;
  demoLoadFails.failingDemoStep = 0;
  RacePlan demoFails;
  demoFails.failingDemoStep = 1;
  const TransitionCase cases[] = {
      {"a pack without intro starts in the main menu", false, true, {}, {}, {}, 1, TopLevelState::kMenus,
       MenuAction::kNone, "main-menu menus", nullptr},
      {"an intro runs until it answers", true, true, {0, 0}, {}, {}, 2, TopLevelState::kIntro, MenuAction::kNone,
       "intro intro", nullptr},
      {"an intro ended by input goes to the main menu in the same frame", true, true, {0, 1}, {}, {}, 3,
       TopLevelState::kMenus, MenuAction::kNone, "intro intro main-menu menus menus", nullptr},
      {"an intro that ran out plays the attract demo, drawn in the same frame", true, true, {2}, {}, {}, 1,
       TopLevelState::kAttract, MenuAction::kNone, "intro sound demo first-step load-7-1 draw", nullptr},
      {"without menus a skipped intro plays the attract demo", true, false, {1}, {}, {}, 1,
       TopLevelState::kAttract, MenuAction::kNone, "intro sound demo first-step load-7-1 draw", nullptr},
      {"a demo whose view does not load leaves the engine idle and shows the main menu", true, true, {2}, {},
       noView, 1, TopLevelState::kMenus, MenuAction::kNone,
       "intro sound demo first-step load-7-1 abort main-menu menus", nullptr},
      {"a recording that cannot be played shows the main menu, not the intro again", true, true, {2}, {}, unplayable, 1,
       TopLevelState::kMenus, MenuAction::kNone, "intro sound demo main-menu menus", nullptr},
      {"without menus a recording that cannot be played plays the intro again", true, false, {2}, {}, unplayable, 1,
       TopLevelState::kIntro, MenuAction::kNone, "intro sound demo restart-intro", nullptr},
      {"without an intro a demo that cannot be played shows the main menu", false, true, {}, {MenuAction::kAttractDemo}, unplayable, 1,
       TopLevelState::kMenus, MenuAction::kAttractDemo, "main-menu menus sound demo main-menu", nullptr},
      {"a demo that runs out plays the intro again", true, true, {2}, {}, runsOut, 3, TopLevelState::kIntro,
       MenuAction::kNone, "intro sound demo first-step load-7-1 draw draw destroy restart-intro black", nullptr},
      {"a skipped demo shows the main menu in the same frame", true, true, {2}, {}, skipped, 3,
       TopLevelState::kMenus, MenuAction::kNone, "intro sound demo first-step load-7-1 draw draw destroy main-menu menus",
       nullptr},
      {"a demo that runs out shows the main menu when the pack says so", true, true, {2}, {}, runsOut, 3,
       TopLevelState::kMenus, MenuAction::kNone, "intro sound demo first-step load-7-1 draw draw destroy main-menu menus",
       nullptr, true},
      {"quit from the menus", false, true, {}, {MenuAction::kQuit}, {}, 1, TopLevelState::kMenus, MenuAction::kQuit,
       "main-menu menus", nullptr},
      {"the menus' idle answer restarts the intro", true, true, {1}, {MenuAction::kIntro}, {}, 2, TopLevelState::kIntro,
       MenuAction::kNone, "intro main-menu menus restart-intro intro", nullptr},
      {"back to the intro without one stays in the menus", false, true, {}, {MenuAction::kIntro}, {}, 1, TopLevelState::kMenus,
       MenuAction::kIntro, "main-menu menus", "This pack has no intro; staying in the menus."},
      {"the attract demo from the menus", false, true, {}, {MenuAction::kAttractDemo}, {}, 1, TopLevelState::kAttract,
       MenuAction::kAttractDemo, "main-menu menus sound demo first-step load-7-1", nullptr},
      {"a race starts after the present", false, true, {}, {MenuAction::kRace}, {}, 1, TopLevelState::kRace, MenuAction::kRace,
       "main-menu menus sound music-off fill-setup session load-2-3", nullptr},
      {"a race whose view does not load is aborted and finished as quit", false, true, {}, {MenuAction::kRace}, noView, 1,
       TopLevelState::kMenus, MenuAction::kRace,
       "main-menu menus sound music-off fill-setup session load-2-3 abort finish-2", nullptr},
      {"a finished race goes to the menus with its result in the same frame", false, true, {}, {MenuAction::kRace}, finishes, 5,
       TopLevelState::kMenus, MenuAction::kNone,
       "main-menu menus sound music-off fill-setup session load-2-3 draw draw draw destroy finish-1-result-sfx menus",
       nullptr},
      {"a demo-mode race ends in the closing credits", false, true, {}, {MenuAction::kRace}, demoMode, 3, TopLevelState::kCredits,
       MenuAction::kNone,
       "main-menu menus sound music-off fill-setup session load-2-3 draw destroy music-on sound closing-run "
       "credits-load first-step load-7-1 draw",
       nullptr},
      {"a demo-mode race without closing credits is finished by the menus", false, true, {}, {MenuAction::kRace},
       demoModeNoCredits, 3, TopLevelState::kMenus, MenuAction::kNone,
       "main-menu menus sound music-off fill-setup session load-2-3 draw destroy music-on sound closing-run finish-4 "
       "menus",
       nullptr},
      {"credits from the options return to the options when they end", false, true, {}, {MenuAction::kCredits}, runsOut, 3,
       TopLevelState::kMenus, MenuAction::kNone,
       "main-menu menus sound credits-run credits-load first-step load-7-1 draw destroy credits-hide options menus",
       nullptr},
      {"credits that do not load open the options", false, true, {}, {MenuAction::kCredits}, noView, 1, TopLevelState::kMenus,
       MenuAction::kCredits,
       "main-menu menus sound credits-run credits-load first-step load-7-1 abort credits-hide options", nullptr},
      {"an engine error while a race loads ends it and the menus finish it as quit", false, true, {}, {MenuAction::kRace},
       loadFails, 1, TopLevelState::kMenus, MenuAction::kRace,
       "main-menu menus sound music-off fill-setup session abort finish-2", kEngineMessage},
      {"an engine error during a race ends it and the menus come back in the same frame", false, true, {}, {MenuAction::kRace},
       raceFails, 3, TopLevelState::kMenus, MenuAction::kNone,
       "main-menu menus sound music-off fill-setup session load-2-3 draw abort destroy finish-2 menus",
       kEngineMessage},
      {"an engine error while the attract demo loads shows the main menu", false, true, {}, {MenuAction::kAttractDemo}, demoLoadFails, 1,
       TopLevelState::kMenus, MenuAction::kAttractDemo, "main-menu menus sound demo first-step abort main-menu",
       kEngineMessage},
      {"an engine error during the attract demo shows the main menu, not the intro", true, true, {2}, {},
       demoFails, 3, TopLevelState::kMenus, MenuAction::kNone,
       "intro sound demo first-step load-7-1 draw draw abort destroy main-menu menus", kEngineMessage},
      {"without menus an engine error in the attract demo plays the intro again", true, false, {2}, {}, demoFails,
       3, TopLevelState::kIntro, MenuAction::kNone,
       "intro sound demo first-step load-7-1 draw draw abort destroy restart-intro", kEngineMessage},
      {"an engine error while the credits load opens the options", false, true, {}, {MenuAction::kCredits}, demoLoadFails, 1,
       TopLevelState::kMenus, MenuAction::kCredits,
       "main-menu menus sound credits-run credits-load first-step abort credits-hide options", kEngineMessage},
      {"an engine error during the credits returns to the options", false, true, {}, {MenuAction::kCredits}, demoFails, 3,
       TopLevelState::kMenus, MenuAction::kNone,
       "main-menu menus sound credits-run credits-load first-step load-7-1 draw abort destroy credits-hide options "
       "menus",
       kEngineMessage},
      {"apply settings is the loop's", false, true, {}, {MenuAction::kApplySettings}, {}, 1, TopLevelState::kMenus,
       MenuAction::kApplySettings, "main-menu menus", nullptr},
      {"reinitialise is the loop's", false, true, {}, {MenuAction::kReinitialise}, {}, 1, TopLevelState::kMenus, MenuAction::kReinitialise,
       "main-menu menus", nullptr},
      {"an unknown action does nothing", false, true, {}, {static_cast<MenuAction>(99)}, {}, 1, TopLevelState::kMenus, MenuAction::kNone,
       "main-menu menus", nullptr},
  };
  for (const TransitionCase& c : cases) {
    SCOPED_TRACE(c.what);
    Calls calls;
    test::LogCapture log;
    auto screens = std::make_unique<FakeScreens>(calls, c.intro, c.menus, c.introAnswers, c.menuActions);
    screens->mainMenuDemo = c.mainMenuDemo;
    std::unique_ptr<GameStates> states = MakeStates(calls, std::move(screens), c.races);
    MenuAction action = MenuAction::kNone;
    for (int f = 0; f < c.frames; ++f) {
      action = states->StepAndDraw(UnusedRenderer(), Frame());
      states->AfterPresent();
    }
    EXPECT_EQ(states->State(), c.finalState);
    EXPECT_EQ(action, c.lastAction);
    EXPECT_EQ(calls.Joined(), c.calls);
    if (c.warning != nullptr) {
      EXPECT_GE(log.Count(c.warning), 1u);
    }
    if (c.finalState != TopLevelState::kRace) {
      EXPECT_EQ(states->PlayerCount(), c.finalState == TopLevelState::kMenus ? 2 : 1);
    }
    EXPECT_EQ(states->MainMenuShown(), c.finalState == TopLevelState::kMenus);
  }
}

// A refused run that the player started (a race, the credits): the reason
// is shown each time, once the menus' picture is on screen again (never over
// a race frame or the black of menus still opening); a refused attract demo
// is only logged, so that an unattended game never stops at a box and the
// player's own refusal later is still shown. A message given at the start
// of a pass (a mod left out) opens the menus without the intro, and nothing
// unattended (the intro, the attract demo) takes the screen before the
// player has been told. A run without a way to show a message (a script)
// logs it for the player.
TEST(TopLevelStates, ARefusalThePlayerCausedIsShownEachTimeOverTheMenus) {
  RacePlan noView;
  noView.viewLoads = false;
  RacePlan unplayable;
  unplayable.demoStarts = false;
  RacePlan raceFails;
  raceFails.failingTick = 1;
  RacePlan finishesNoDemo = unplayable;
  finishesNoDemo.ticks = {1};
  const std::string carRefused = "Cannot load car 1 (cars/xx) of vehicle 1 for the race.";
  const std::string creditsRefused = "Cannot play RallyCredits.dat: the recording is damaged.";
  const std::string leftOut = "Asset pack mymod is left out.";
  const struct Case {
    const char* what;
    std::vector<MenuAction> actions;
    RacePlan races;
    // What was shown, by the frame whose present preceded it (from 0).
    std::vector<std::pair<int, std::string>> shown;
    size_t demoLines;  // lines that log a refused attract demo
    bool intro = false;
    std::string notice = {};  // given before the first frame
    TopLevelState end = TopLevelState::kMenus;
  } cases[] = {
      // Refused after the present of frames 0 and 2; the menus take two
      // frames to open each time.
      {"a race whose view does not load, tried twice", {MenuAction::kRace, MenuAction::kNone, MenuAction::kRace},
       noView, {{2, carRefused}, {4, carRefused}}, 0},
      {"an engine error during a race", {MenuAction::kRace}, raceFails, {{3, kEngineMessage}}, 0},
      {"an attract demo refused twice", {MenuAction::kAttractDemo, MenuAction::kAttractDemo}, unplayable, {}, 2},
      // The idle demo meets the refused car first: the player's race with
      // it still says why.
      {"an attract demo, then a race, with a refused car",
       {MenuAction::kAttractDemo, MenuAction::kNone, MenuAction::kRace}, noView, {{4, carRefused}}, 1},
      // The player's race is over: the idle demo after it is nobody's.
      {"a race, then a refused attract demo", {MenuAction::kRace, MenuAction::kNone, MenuAction::kAttractDemo},
       finishesNoDemo, {}, 1},
      {"credits that cannot be played", {MenuAction::kCredits}, unplayable, {{2, creditsRefused}}, 0},
      {"credits whose view does not load", {MenuAction::kCredits}, noView, {{2, carRefused}}, 0},
      // The menus open from black at once, the intro never shown.
      {"a message at a pass's start, with an intro", {}, {}, {{1, leftOut}}, 0, true, leftOut},
      {"a message, then the menus time out into the attract demo", {MenuAction::kAttractDemo}, {}, {{0, leftOut}}, 0,
       false, leftOut, TopLevelState::kAttract},
      {"a message, then the menus time out into the intro", {MenuAction::kIntro}, {}, {{0, leftOut}}, 0, true,
       leftOut, TopLevelState::kIntro},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool watched : {true, false}) {
      SCOPED_TRACE(watched ? "watched" : "scripted");
      test::LogCapture log;
      Calls calls;
      std::vector<std::pair<int, std::string>> shown;
      int frame = 0;
      RaceOptions options;
      if (watched) {
        options.showMessage = [&](const std::string& text) { shown.emplace_back(frame, text); };
      }
      auto states =
          MakeStates(calls, std::make_unique<FakeScreens>(calls, c.intro, true, std::vector<int32_t>{}, c.actions),
                     c.races, std::move(options));
      states->Notify(c.notice);
      for (frame = 0; frame < 8; ++frame) {
        states->StepAndDraw(UnusedRenderer(), Frame());
        states->AfterPresent();
      }
      EXPECT_EQ(states->State(), c.end);
      using Shown = std::vector<std::pair<int, std::string>>;
      EXPECT_EQ(shown, watched ? c.shown : Shown{});
      EXPECT_EQ(log.Count("For the player: "), watched ? 0u : c.shown.size());
      EXPECT_EQ(log.Count("The attract demo is not played: "), c.demoLines);
    }
  }
}

// A message given again before the player saw it (the same refusal met
// twice while the menus opened) is shown once; given again after it was
// shown, it is shown again.
TEST(TopLevelStates, AMessageGivenTwiceBeforeItIsShownIsShownOnce) {
  Calls calls;
  std::vector<std::string> shown;
  // Told only once shown: what a mod's start mark holds goes with it then,
  // and a start killed before the box closed tells it again.
  std::vector<std::string> told;
  RaceOptions options;
  options.showMessage = [&](const std::string& text) { shown.push_back(text); };
  options.messageTold = [&](const std::string& text) {
    EXPECT_EQ(shown.empty() ? "" : shown.back(), text) << "told before it was shown";
    told.push_back(text);
  };
  auto states = MakeStates(calls, std::make_unique<FakeScreens>(calls, false, true, std::vector<int32_t>{},
                                                                std::vector<MenuAction>{}),
                           {}, std::move(options));
  states->Notify("Asset pack mymod is left out.");
  states->Notify("Asset pack mymod is left out.");
  states->Notify("Another.");
  EXPECT_TRUE(told.empty()) << "given is not told";
  for (int frame = 0; frame < 4; ++frame) {
    states->StepAndDraw(UnusedRenderer(), Frame());
    states->AfterPresent();
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"Asset pack mymod is left out.", "Another."}));
  EXPECT_EQ(told, shown);
  states->Notify("Another.");
  states->StepAndDraw(UnusedRenderer(), Frame());
  states->AfterPresent();
  EXPECT_EQ(shown, (std::vector<std::string>{"Asset pack mymod is left out.", "Another.", "Another."}));
}

// A race or demo refused for a damaged file of its pack would be refused
// each time it is chosen: the file takes the front-end files' way (the loop
// then asks for a new import or leaves the mod out). The player's own file
// (a paint written from their decals) is no damage of a pack: the menus come
// back with the race's reason and nothing more. A pack's file that a race
// which loads went without (a sky, a car sound it read while it ran) takes
// the same way once the race is over and the player has left its results,
// never during it and never in place of what it earned.
TEST(TopLevelStates, ARaceRefusedForADamagedPackFileTakesTheFrontEndsWay) {
  test::TempDir dir("refused-race");
  const std::filesystem::path car = dir / "pack-car.gltf";
  const std::filesystem::path sky = dir / "pack-sky.png";
  const std::filesystem::path paint = dir / "player-paint.gltf";
  const std::filesystem::path track = dir / "pack-track.trk";
  const std::filesystem::path sound = dir / "pack-ce.wav";
  const std::filesystem::path recording = dir / "pack-RallyIntro1.json";
  for (const std::filesystem::path& file : {car, sky, paint, track, sound, recording}) {
    test::WriteFile(file, "damaged");
  }
  const struct Case {
    const char* what;
    std::vector<std::filesystem::path> refused;
    bool viewLoads;
    MenuAction action;
    std::optional<std::filesystem::path> routed;  // what the front end's way is asked to put right
    bool engineFails = false;                     // the engine's start fails
    std::filesystem::path engineFile = {};        // reading this file
    std::vector<std::filesystem::path> whileRunning = {};  // refused at the race's first tick
    bool recordingRefused = false;  // the attract demo's recording is `refused`, and cannot be played
  } cases[] = {
      // The engine's sentence is told only beside its file and the way on,
      // which the front end's way gives; without a file it is told alone.
      {"the engine refuses a pack's track", {}, true, MenuAction::kRace, track, true, track},
      {"the engine fails reading no file", {}, true, MenuAction::kRace, std::nullopt, true},
      {"a pack's car model refuses the race", {car}, false, MenuAction::kRace, car},
      {"a pack's car model refuses the attract demo", {car}, false, MenuAction::kAttractDemo, car},
      {"the player's paint refuses the race", {paint}, false, MenuAction::kRace, std::nullopt},
      {"the player's paint and a pack's car model", {paint, car}, false, MenuAction::kRace, car},
      {"a pack's picture that a loaded race goes without", {sky}, true, MenuAction::kRace, sky},
      {"a pack's picture that a loaded attract demo goes without", {sky}, true, MenuAction::kAttractDemo, sky},
      {"the player's paint that a loaded race goes without", {paint}, true, MenuAction::kRace, std::nullopt},
      {"a pack's sound that a race goes without while it runs", {}, true, MenuAction::kRace, sound, false, {},
       {sound}},
      // Nobody is shown a box for an idle demo, but its pack's recording
      // takes its pack's way as a race's file does.
      {"a pack's recording the attract demo cannot play", {recording}, true, MenuAction::kAttractDemo, recording,
       false, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (void)TakeRefusedFiles();
    Calls calls;
    std::vector<std::string> shown;
    RaceOptions options;
    options.showMessage = [&](const std::string& text) { shown.push_back(text); };
    RacePlan plan;
    plan.viewLoads = c.viewLoads;
    plan.viewRefuses = c.refused;
    plan.tickRefuses = c.whileRunning;
    plan.ticks = {0, 1};  // a race that loads is over at its second step
    plan.demoSteps = 2;
    plan.demoStarts = !c.recordingRefused;
    plan.startFails = c.engineFails;
    plan.failingFile = c.engineFile;
    auto screens =
        std::make_unique<FakeScreens>(calls, false, true, std::vector<int32_t>{}, std::vector<MenuAction>{c.action});
    const FakeScreens& menus = *screens;
    auto states = MakeStates(calls, std::move(screens), plan, std::move(options));
    // As the loop does: a frame, its present, then what was refused in it,
    // until the menus are back (a race that loaded hands nothing on when
    // it ends).
    std::optional<FrontEndRefusal> refusal;
    for (int frame = 0; frame < 12 && !refusal; ++frame) {
      states->StepAndDraw(UnusedRenderer(), Frame());
      states->AfterPresent();
      refusal = states->TakeRefusal();
      // Nothing is taken while a race or a demo still runs, nor while the
      // menus show what a race earned.
      if (refusal) {
        EXPECT_EQ(states->State(), TopLevelState::kMenus) << "frame " << frame;
        EXPECT_FALSE(menus.ShowsRaceOutcome()) << "frame " << frame;
      }
    }
    if (c.viewLoads && c.action == MenuAction::kRace && !c.engineFails) {
      EXPECT_NE(calls.Joined().find("finish-1-result"), std::string::npos) << "the results were shown";
    }
    EXPECT_EQ(states->State(), TopLevelState::kMenus);
    EXPECT_EQ(refusal.has_value(), c.routed.has_value());
    EXPECT_EQ(calls.refusedFiles, c.routed ? std::vector{*c.routed} : std::vector<std::filesystem::path>{});
    if (c.engineFails) {
      EXPECT_EQ(shown, c.routed ? std::vector<std::string>{} : std::vector<std::string>{kEngineMessage});
    }
    if (!c.routed && !c.viewLoads && c.action == MenuAction::kRace) {
      // Shown once the menus are drawn again.
      EXPECT_EQ(shown, std::vector<std::string>{"Cannot load car 1 (cars/xx) of vehicle 1 for the race."});
    }
  }
}

// A file refused while the menus show takes its way at the next frame;
// the player's own paint alone ends nothing (the screen that read it told
// the player), and nothing is taken twice.
TEST(TopLevelStates, TheMenusHandOnWhatWasRefusedSaveThePlayersOwnFile) {
  Calls calls;
  auto states = MakeStates(calls, std::make_unique<FakeScreens>(calls, false, true, std::vector<int32_t>{},
                                                                std::vector<MenuAction>{}));
  test::TempDir dir("menus-refused");
  const std::filesystem::path paint = dir / "player-paint.gltf";
  const std::filesystem::path car = dir / "pack-car.gltf";
  for (const std::filesystem::path& file : {paint, car}) test::WriteFile(file, "damaged");
  (void)TakeRefusedFiles();
  states->StepAndDraw(UnusedRenderer(), Frame());
  NoteRefusedFile(paint);
  EXPECT_EQ(states->TakeRefusal(), std::nullopt);
  NoteRefusedFile(paint);
  NoteRefusedFile(car);
  const std::optional<FrontEndRefusal> refusal = states->TakeRefusal();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->way, RefusalWay::kNewImport);
  EXPECT_EQ(calls.refusedFiles, (std::vector<std::filesystem::path>{paint, paint, car}));
  EXPECT_EQ(states->TakeRefusal(), std::nullopt);
}

TEST(TopLevelStates, ARaceTakesThePlayersPaintAndCustomPaintForItsFirstCar) {
  Calls calls;
  FakeRaces* races = nullptr;
  auto states = MakeStates(calls, std::make_unique<FakeScreens>(calls, false, true, std::vector<int32_t>{},
                                                                std::vector<MenuAction>{MenuAction::kRace}),
                           {}, {}, &races);
  states->StepAndDraw(UnusedRenderer(), Frame());
  states->AfterPresent();
  ASSERT_EQ(races->loadedCars.size(), 3u);
  EXPECT_EQ(races->loadedCars[0].paintPath, std::filesystem::path("paint.png"));
  EXPECT_TRUE(races->loadedCars[0].customPaint);
  // Only the set-up's players take a player's paint; the others keep the
  // path the menus keep with their car, when there is one.
  EXPECT_FALSE(races->loadedCars[1].paintPath);
  EXPECT_FALSE(races->loadedCars[1].customPaint);
  EXPECT_EQ(races->loadedCars[2].paintPath, std::filesystem::path("car-2.gltf"));
  EXPECT_FALSE(races->loadedCars[2].customPaint);
}

TEST(TopLevelStates, ADemoCarTakesThePathTheMenusKeepWithIt) {
  Calls calls;
  FakeRaces* races = nullptr;
  auto states = MakeStates(calls, std::make_unique<FakeScreens>(calls, false, true, std::vector<int32_t>{},
                                                                std::vector<MenuAction>{MenuAction::kAttractDemo}),
                           {}, {}, &races);
  states->StepAndDraw(UnusedRenderer(), Frame());
  ASSERT_EQ(races->loadedCars.size(), 1u);
  EXPECT_EQ(races->loadedCars[0].car, 5);
  EXPECT_EQ(races->loadedCars[0].paintPath, std::filesystem::path("car-5.gltf"));
  EXPECT_FALSE(races->loadedCars[0].customPaint);
}

// An error the states cannot recover from (the engine fails again while the
// failed run is let go) leaves them for the loop, which ends the pass.
TEST(TopLevelStates, AnEngineErrorWhileARunIsLetGoReachesTheLoop) {
  Calls calls;
  RacePlan plan;
  plan.startFails = true;
  FakeRaces* races = nullptr;
  auto states = MakeStates(calls, std::make_unique<FakeScreens>(calls, false, true, std::vector<int32_t>{},
                                                                std::vector<MenuAction>{MenuAction::kRace}),
                           plan, {}, &races);
  races->abortFails = true;
  states->StepAndDraw(UnusedRenderer(), Frame());
  EXPECT_THROW(states->AfterPresent(), EngineError);
}

TEST(TopLevelStates, ASkipPressedBetweenDemoStepsSkipsAtTheNextStep) {
  Calls calls;
  auto states = MakeStates(calls, std::make_unique<FakeScreens>(calls, true, true, std::vector<int32_t>{2},
                                                                std::vector<MenuAction>{}));
  constexpr uint16_t kA = 0x8000;
  states->StepAndDraw(UnusedRenderer(), Frame());     // the demo starts: its first step without skip
  states->StepAndDraw(UnusedRenderer(), Frame(kA));   // half a step: no step runs
  states->StepAndDraw(UnusedRenderer(), Frame());     // the step takes the press
  states->StepAndDraw(UnusedRenderer(), Frame());
  states->StepAndDraw(UnusedRenderer(), Frame());     // and clears it
  EXPECT_EQ(calls.demoSkips, (std::vector<bool>{false, true, false}));
}

TEST(TopLevelStates, CameraChoicesAreSavedAtOnceOnlyWhenTheyChange) {
  Calls calls;
  GameConfig settings;
  SetIniValue(settings, "Player2", "Camera", "1");
  std::vector<GameConfig> saves;
  RaceOptions options;
  options.settings = &settings;
  options.saveSettings = [&saves](const GameConfig& s) { saves.push_back(s); };
  RacePlan plan;
  plan.cameras = {2, 1};
  auto states = MakeStates(calls, std::make_unique<FakeScreens>(calls, false, true, std::vector<int32_t>{},
                                                                std::vector<MenuAction>{MenuAction::kRace}),
                           plan, options);
  for (int f = 0; f < 4; ++f) {
    states->StepAndDraw(UnusedRenderer(), Frame());
    states->AfterPresent();
  }
  ASSERT_EQ(states->State(), TopLevelState::kRace);
  // Player 1's choice is new; player 2's is what the file holds. Saved once.
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(GetIniInt(saves[0], "Player1", "Camera", -1), 2);
  EXPECT_EQ(GetIniInt(saves[0], "Player2", "Camera", -1), 1);

  // A settings file that may not be replaced keeps the choice in memory only.
  Calls calls2;
  GameConfig kept;
  RaceOptions refused;
  refused.settings = &kept;
  test::LogCapture log;
  auto refusing = MakeStates(calls2, std::make_unique<FakeScreens>(calls2, false, true, std::vector<int32_t>{},
                                                                   std::vector<MenuAction>{MenuAction::kRace}),
                             plan, refused);
  for (int f = 0; f < 4; ++f) {
    refusing->StepAndDraw(UnusedRenderer(), Frame());
    refusing->AfterPresent();
  }
  EXPECT_EQ(GetIniInt(kept, "Player1", "Camera", -1), 2);
  EXPECT_EQ(log.Count("Camera choices are not saved"), 1u);
}

// A race in which a player made no camera choice (-1) leaves the camera the
// file holds for that player, and with no choice at all nothing is saved.
TEST(TopLevelStates, ARaceWithoutACameraChoiceKeepsTheSavedCamera) {
  struct Case {
    const char* name;
    std::array<int32_t, 2> cameras;
    size_t saves;
  };
  for (const Case& c : {Case{"no choice", {-1, -1}, 0}, Case{"player 2 chose", {-1, 0}, 1}}) {
    SCOPED_TRACE(c.name);
    Calls calls;
    GameConfig settings;
    SetIniValue(settings, "Player1", "Camera", "3");
    SetIniValue(settings, "Player2", "Camera", "2");
    std::vector<GameConfig> saves;
    RaceOptions options;
    options.settings = &settings;
    options.saveSettings = [&saves](const GameConfig& s) { saves.push_back(s); };
    RacePlan plan;
    plan.cameras = {c.cameras[0], c.cameras[1]};
    auto states = MakeStates(calls, std::make_unique<FakeScreens>(calls, false, true, std::vector<int32_t>{},
                                                                  std::vector<MenuAction>{MenuAction::kRace}),
                             plan, options);
    for (int f = 0; f < 4; ++f) {
      states->StepAndDraw(UnusedRenderer(), Frame());
      states->AfterPresent();
    }
    ASSERT_EQ(states->State(), TopLevelState::kRace);
    EXPECT_EQ(saves.size(), c.saves);
    EXPECT_EQ(GetIniInt(settings, "Player1", "Camera", -1), 3);
    EXPECT_EQ(GetIniInt(settings, "Player2", "Camera", -1), c.cameras[1] >= 0 ? c.cameras[1] : 2);
  }
}

TEST(TopLevelStates, TextInputAndFreeCameraFollowTheMenus) {
  Calls calls;
  auto screens = std::make_unique<FakeScreens>(calls, false, true, std::vector<int32_t>{}, std::vector<MenuAction>{});
  FakeScreens& fake = *screens;
  auto states = MakeStates(calls, std::move(screens));
  EXPECT_FALSE(states->WantsTextInput());
  fake.wantsText = true;
  EXPECT_TRUE(states->WantsTextInput());

  std::array<ControllerPad, 4> pads{};
  StateFrame frame = Frame();
  frame.pads = &pads;
  frame.pointer.x = 100;
  frame.pointer.y = 80;
  frame.pointer.buttons = 1;
  states->StepAndDraw(UnusedRenderer(), frame);
  // The pointer moves while the free camera is on: the menus see nothing.
  frame.pointer.x = 140;
  frame.freeCamera = true;
  frame.typedText = "a";
  states->StepAndDraw(UnusedRenderer(), frame);
  ASSERT_EQ(calls.menuInputs.size(), 2u);
  EXPECT_TRUE(calls.menuInputs[0].mouse.has_value());
  EXPECT_FALSE(calls.menuInputs[1].mouse.has_value());
  EXPECT_EQ(calls.menuInputs[1].text, "a");
}

// The menus' frame is cut to the window's 4:3 picture only while the free
// camera looks at it and the menus are not drawn wide.
TEST(TopLevelStates, TheMenusFrameClipHoldsThePictureForTheFreeCameraUnlessWide) {
  struct Case {
    bool freeCamera;
    bool wide;
    float width, height;
    std::optional<std::array<int32_t, 4>> clip;
  };
  for (const Case& c : {Case{false, false, 1280, 720, std::nullopt}, Case{true, true, 1280, 720, std::nullopt},
                        Case{true, false, 1280, 720, std::array<int32_t, 4>{160, 0, 960, 720}},
                        Case{true, false, 640, 480, std::array<int32_t, 4>{0, 0, 640, 480}},
                        Case{false, true, 1280, 720, std::nullopt}}) {
    const std::optional<DrawViewport> clip = MenusFrameClip(c.freeCamera, c.wide, c.width, c.height);
    ASSERT_EQ(clip.has_value(), c.clip.has_value()) << c.freeCamera << c.wide << c.width;
    if (!clip) continue;
    EXPECT_TRUE(clip->enabled);
    EXPECT_EQ((std::array<int32_t, 4>{clip->x, clip->y, clip->width, clip->height}), *c.clip) << c.width;
  }
}

TEST(TopLevelStates, ThePressThatSkipsTheIntroDoesNotSelectInTheMenus) {
  Calls calls;
  auto states = MakeStates(calls, std::make_unique<FakeScreens>(calls, true, true, std::vector<int32_t>{1},
                                                                std::vector<MenuAction>{}));
  constexpr uint16_t kA = 0x8000;
  states->StepAndDraw(UnusedRenderer(), Frame(kA));
  ASSERT_EQ(calls.menuButtons.size(), 1u);
  EXPECT_FALSE(calls.menuButtons[0].players[0].select);
  // The next press reaches the menus.
  states->StepAndDraw(UnusedRenderer(), Frame(kA));
  ASSERT_EQ(calls.menuButtons.size(), 2u);
  EXPECT_TRUE(calls.menuButtons[1].players[0].select);
}

// A long frame (a stall, a window drag) moves the intro on by 0.1 s at most,
// so that its pictures and movie are not skipped through.
TEST(TopLevelStates, TheIntroStepsAtMostATenthOfASecond) {
  Calls calls;
  auto states = MakeStates(calls, std::make_unique<FakeScreens>(calls, true, true, std::vector<int32_t>{},
                                                                std::vector<MenuAction>{}));
  for (const float seconds : {1.0f / 60.0f, 0.1f, 0.25f, 3.0f}) {
    StateFrame frame = Frame();
    frame.frameSeconds = seconds;
    states->StepAndDraw(UnusedRenderer(), frame);
  }
  EXPECT_EQ(calls.introSeconds, (std::vector<float>{1.0f / 60.0f, 0.1f, 0.1f, 0.1f}));
}

TEST(TopLevelStates, AnIntroMovieSilencesTheMenuMusicWhileItPlays) {
  Calls calls;
  auto screens = std::make_unique<FakeScreens>(calls, true, true, std::vector<int32_t>{},
                                               std::vector<MenuAction>{});
  FakeScreens& fake = *screens;
  auto states = MakeStates(calls, std::move(screens));
  states->StepAndDraw(UnusedRenderer(), Frame());
  fake.video = true;
  states->StepAndDraw(UnusedRenderer(), Frame());
  states->StepAndDraw(UnusedRenderer(), Frame());
  EXPECT_TRUE(states->IntroPlayingVideo());
  EXPECT_TRUE(states->IntroShowsVideoControls());
  // The controls go over the picture: the presentation ratio reaches them.
  states->DrawVideoControls(UnusedRenderer(), 1280, 720, 4.0f / 3.0f);
  fake.video = false;
  states->StepAndDraw(UnusedRenderer(), Frame());
  EXPECT_EQ(calls.Joined(), "intro intro music-off intro controls-133 intro music-on");

  // A pass told a message at its start opens at the menus, whose music then
  // plays; its movie, when the intro comes back, silences it again.
  Calls told;
  auto movie = std::make_unique<FakeScreens>(told, true, true, std::vector<int32_t>{},
                                             std::vector<MenuAction>{MenuAction::kIntro});
  movie->video = true;
  auto opened = MakeStates(told, std::move(movie));
  opened->Notify("Asset pack mymod is left out.");
  EXPECT_FALSE(opened->IntroPlayingVideo());
  opened->StepAndDraw(UnusedRenderer(), Frame());
  opened->StepAndDraw(UnusedRenderer(), Frame());
  EXPECT_EQ(told.Joined(), "main-menu menus restart-intro intro music-off");
}

struct KeyStep {
  IntroKeys keys;
  bool movie;
  float seconds;
  uint16_t newPresses;
  uint16_t held;
  IntroInput expected;
};

TEST(TopLevelStates, IntroInputFromKeysAndPads) {
  const IntroKeys none{};
  IntroKeys escape{};
  escape.escape = true;
  IntroKeys space{};
  space.space = true;
  IntroKeys left{};
  left.left = true;
  IntroKeys shiftLeft = left;
  shiftLeft.shift = true;
  IntroKeys right{};
  right.right = true;
  IntroKeys info{};
  info.infoKey = true;
  info.shift = true;
  auto in = [](bool skip, bool version, bool pause, int32_t seek, bool start) {
    return IntroInput{skip, version, pause, seek, start};
  };
  // One reader over the whole script: the previous keys and timers carry.
  const KeyStep steps[] = {
      {escape, false, 0.1f, 0, 0, in(false, false, false, 0, false)},  // Escape skips only a movie
      {none, true, 0.1f, 0, 0, in(false, false, false, 0, false)},
      {escape, true, 0.1f, 0, 0, in(true, false, false, 0, false)},
      {escape, true, 0.1f, 0, 0, in(false, false, false, 0, false)},  // held, not new
      {none, true, 0.1f, 0x8000, 0x8000, in(true, false, false, 0, false)},  // A
      {space, true, 0.1f, 0x8000, 0x8000, in(false, false, true, 0, false)},  // pause clears the skip
      {left, true, 0.1f, 0, 0, in(false, false, false, -1, false)},    // fires at once, 0.35 s to wait
      {left, true, 0.25f, 0, 0, in(false, false, false, 0, false)},    // 0.1 left
      {left, true, 0.125f, 0, 0, in(false, false, false, -1, false)},  // below 0: fires, +0.15
      {left, true, 0.1f, 0, 0, in(false, false, false, 0, false)},
      {left, true, 0.05f, 0, 0, in(false, false, false, -1, false)},
      {none, true, 0.1f, 0, 0, in(false, false, false, 0, false)},
      {shiftLeft, true, 0.1f, 0, 0, in(false, false, false, 0, true)},  // Shift+Left: to the start
      {right, true, 0.1f, 0x8000, 0x8000, in(false, false, false, 1, false)},
      {none, false, 0.1f, 0, 0x000F, in(false, true, false, 0, false)},  // all four C buttons
      {none, false, 0.1f, 0, 0x0007, in(false, false, false, 0, false)},
      {info, false, 0.1f, 0, 0, in(false, true, false, 0, false)},
      {left, false, 0.1f, 0, 0, in(false, false, false, 0, false)},  // no seeking without a movie
  };
  IntroInputReader reader;
  int n = 0;
  for (const KeyStep& step : steps) {
    SCOPED_TRACE(n++);
    StateFrame frame;
    frame.frameSeconds = step.seconds;
    frame.newPresses = {step.newPresses, 0};
    frame.heldWords = {step.held, 0};
    frame.skipRequest = (step.newPresses & 0xB000) != 0;
    const IntroInput got = reader.Read(frame, step.keys, step.movie);
    EXPECT_EQ(got.skip, step.expected.skip);
    EXPECT_EQ(got.showVersion, step.expected.showVersion);
    EXPECT_EQ(got.togglePause, step.expected.togglePause);
    EXPECT_EQ(got.seekStep, step.expected.seekStep);
    EXPECT_EQ(got.seekToStart, step.expected.seekToStart);
  }
}

}  // namespace
}  // namespace brackwind
