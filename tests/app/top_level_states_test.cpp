// The top-level state machine over fake intro and menus: every transition
// it builds as a table of frame scripts, what the menus receive in the
// frame the intro hands over, the menu music around an intro movie, and the
// intro's key input (escape, pause, repeating seek, the build line).
#include "app/top_level_states.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "frontend/menus.h"
#include "render/scene_renderer.h"
#include "support/log_capture.h"

namespace brackwind {
namespace {

// What the fakes were asked to do, in order.
struct Calls {
  std::vector<std::string> log;
  std::vector<MenuButtons> menuButtons;
  std::string Joined() const {
    std::string text;
    for (const std::string& call : log) text += (text.empty() ? "" : " ") + call;
    return text;
  }
};

class FakeScreens final : public StateScreens {
 public:
  FakeScreens(Calls& calls, bool intro, bool menus, std::vector<int32_t> introAnswers,
              std::vector<uint32_t> menuActions)
      : calls_(calls), intro_(intro), menus_(menus), introAnswers_(std::move(introAnswers)),
        menuActions_(std::move(menuActions)) {}

  bool HasIntro() const override { return intro_; }
  void RestartIntro() override { calls_.log.push_back("restart-intro"); }
  int32_t TickIntro(SceneRenderer&, float, const IntroInput&) override {
    calls_.log.push_back("intro");
    return introTicks_ < introAnswers_.size() ? introAnswers_[introTicks_++] : kIntroRunning;
  }
  bool IntroPlayingVideo() const override { return video; }
  bool IntroShowsVideoControls() const override { return video; }
  void DrawVideoControls(SceneRenderer&, uint32_t, uint32_t) override { calls_.log.push_back("controls"); }
  bool HasMenus() const override { return menus_; }
  void ReturnToMainMenu() override { calls_.log.push_back("main-menu"); }
  uint32_t ProcessMenus(SceneRenderer&, float, const MenuButtons& buttons, bool, const MenuInput&) override {
    calls_.log.push_back("menus");
    calls_.menuButtons.push_back(buttons);
    return menuTicks_ < menuActions_.size() ? menuActions_[menuTicks_++] : 0;
  }
  int32_t MenuPlayerCount() const override { return 2; }
  bool MainMenuShown() const override { return true; }
  void StartMenuMusic() override { calls_.log.push_back("music-on"); }
  void StopMenuMusic() override { calls_.log.push_back("music-off"); }

  bool video = false;

 private:
  Calls& calls_;
  bool intro_;
  bool menus_;
  std::vector<int32_t> introAnswers_;
  std::vector<uint32_t> menuActions_;
  size_t introTicks_ = 0;
  size_t menuTicks_ = 0;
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

struct TransitionCase {
  const char* what;
  bool intro;
  bool menus;
  std::vector<int32_t> introAnswers;
  std::vector<uint32_t> menuActions;
  int frames;  // frames stepped (each followed by the present)
  TopLevelState finalState;
  MenuAction lastAction;
  const char* calls;      // the fakes' calls over all frames
  const char* warning;    // a warning that must have been logged, or null
};

TEST(TopLevelStates, Transitions) {
  const TransitionCase cases[] = {
      {"a pack without intro starts in the main menu", false, true, {}, {}, 1, TopLevelState::kMenus,
       MenuAction::kNone, "main-menu menus", nullptr},
      {"an intro runs until it answers", true, true, {0, 0}, {}, 2, TopLevelState::kIntro, MenuAction::kNone,
       "intro intro", nullptr},
      {"an intro ended by input goes to the main menu in the same frame", true, true, {0, 1}, {}, 3,
       TopLevelState::kMenus, MenuAction::kNone, "intro intro main-menu menus menus", nullptr},
      {"an intro that ran out would start the demo: the main menu instead", true, true, {2}, {}, 1,
       TopLevelState::kMenus, MenuAction::kNone, "intro main-menu menus", "The attract demo is not built yet"},
      {"without menus a skipped intro plays again", true, false, {1}, {}, 1, TopLevelState::kIntro,
       MenuAction::kNone, "intro restart-intro", "The attract demo is not built yet; playing the intro again."},
      {"quit from the menus", false, true, {}, {1}, 1, TopLevelState::kMenus, MenuAction::kQuit,
       "main-menu menus", nullptr},
      {"the menus' idle answer restarts the intro", true, true, {1}, {2}, 2, TopLevelState::kIntro,
       MenuAction::kNone, "intro main-menu menus restart-intro intro", nullptr},
      {"back to the intro without one stays in the menus", false, true, {}, {2}, 1, TopLevelState::kMenus,
       MenuAction::kIntro, "main-menu menus", "This pack has no intro; staying in the menus."},
      {"the attract demo from the menus", false, true, {}, {3}, 1, TopLevelState::kMenus,
       MenuAction::kAttractDemo, "main-menu menus main-menu", "The attract demo is not built yet"},
      {"a race start returns to the menus after the present", false, true, {}, {4}, 1, TopLevelState::kMenus,
       MenuAction::kRace, "main-menu menus main-menu", "Races are not built yet; showing the main menu."},
      {"credits start returns to the menus after the present", false, true, {}, {5}, 1, TopLevelState::kMenus,
       MenuAction::kCredits, "main-menu menus main-menu", "The credits are not built yet"},
      {"apply settings is the loop's", false, true, {}, {6}, 1, TopLevelState::kMenus, MenuAction::kApplySettings,
       "main-menu menus", nullptr},
      {"reinitialise is the loop's", false, true, {}, {7}, 1, TopLevelState::kMenus, MenuAction::kReinitialise,
       "main-menu menus", nullptr},
      {"an unknown action does nothing", false, true, {}, {99}, 1, TopLevelState::kMenus, MenuAction::kNone,
       "main-menu menus", nullptr},
  };
  for (const TransitionCase& c : cases) {
    SCOPED_TRACE(c.what);
    Calls calls;
    test::LogCapture log;
    GameStates states(std::make_unique<FakeScreens>(calls, c.intro, c.menus, c.introAnswers, c.menuActions),
                      &FakeKeys);
    MenuAction action = MenuAction::kNone;
    for (int f = 0; f < c.frames; ++f) {
      action = states.StepAndDraw(UnusedRenderer(), Frame());
      states.AfterPresent();
    }
    EXPECT_EQ(states.State(), c.finalState);
    EXPECT_EQ(action, c.lastAction);
    EXPECT_EQ(calls.Joined(), c.calls);
    if (c.warning != nullptr) {
      EXPECT_GE(log.Count(c.warning), 1u);
    }
    EXPECT_EQ(states.PlayerCount(), c.finalState == TopLevelState::kMenus ? 2 : 1);
    EXPECT_EQ(states.MainMenuShown(), c.finalState == TopLevelState::kMenus);
  }
}

TEST(TopLevelStates, ThePressThatSkipsTheIntroDoesNotSelectInTheMenus) {
  Calls calls;
  GameStates states(std::make_unique<FakeScreens>(calls, true, true, std::vector<int32_t>{1},
                                                  std::vector<uint32_t>{}),
                    &FakeKeys);
  constexpr uint16_t kA = 0x8000;
  states.StepAndDraw(UnusedRenderer(), Frame(kA));
  ASSERT_EQ(calls.menuButtons.size(), 1u);
  EXPECT_FALSE(calls.menuButtons[0].players[0].select);
  // The next press reaches the menus.
  states.StepAndDraw(UnusedRenderer(), Frame(kA));
  ASSERT_EQ(calls.menuButtons.size(), 2u);
  EXPECT_TRUE(calls.menuButtons[1].players[0].select);
}

TEST(TopLevelStates, AnIntroMovieSilencesTheMenuMusicWhileItPlays) {
  Calls calls;
  auto screens = std::make_unique<FakeScreens>(calls, true, true, std::vector<int32_t>{},
                                               std::vector<uint32_t>{});
  FakeScreens& fake = *screens;
  GameStates states(std::move(screens), &FakeKeys);
  states.StepAndDraw(UnusedRenderer(), Frame());
  fake.video = true;
  states.StepAndDraw(UnusedRenderer(), Frame());
  states.StepAndDraw(UnusedRenderer(), Frame());
  EXPECT_TRUE(states.IntroPlayingVideo());
  EXPECT_TRUE(states.IntroShowsVideoControls());
  states.DrawVideoControls(UnusedRenderer(), 640, 480);
  fake.video = false;
  states.StepAndDraw(UnusedRenderer(), Frame());
  EXPECT_EQ(calls.Joined(), "intro intro music-off intro controls intro music-on");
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
