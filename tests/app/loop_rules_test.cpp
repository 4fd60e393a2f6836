// The main loop's rules on their own: the frame-time ring, pacing against an
// absolute deadline, the double-Escape quit, the restart latch, the window
// shortcuts, the diagnostic colour and the names of regions.
#include <gtest/gtest.h>

#include "app/loop_rules.h"

#include <SDL3/SDL_scancode.h>

#include <set>
#include <vector>

#include "app/region_names.h"

namespace brackwind {
namespace {

TEST(FrameTimes, TheFirstFrameFillsTheRingAndLaterOnesRotate) {
  DisplayFrameTimes ring;
  FrameRateCounter counter;
  SampleFrameTime(counter, ring, 1000);  // the first reading measures nothing
  EXPECT_EQ(ring.newest, 0);
  for (int32_t t : ring.times) EXPECT_EQ(t, 0);
  SampleFrameTime(counter, ring, 1017);
  EXPECT_EQ(ring.newest, 1);
  EXPECT_EQ(ring.times[1], 17);

  DisplayFrameTimes fresh;
  FrameRateCounter later{1000u, 30.0f};  // a reading kept from before
  SampleFrameTime(later, fresh, 1020);
  EXPECT_EQ(fresh.newest, 0);
  for (int32_t t : fresh.times) EXPECT_EQ(t, 20);
  for (uint32_t now : {1040u, 1060u, 1080u, 1100u}) SampleFrameTime(later, fresh, now);
  EXPECT_EQ(fresh.newest, 4);
  EXPECT_FLOAT_EQ(UpdateDisplayedRate(later, fresh), 30.0f);  // recomputed only at index 0
  SampleFrameTime(later, fresh, 1125);
  EXPECT_EQ(fresh.newest, 0);
  EXPECT_FLOAT_EQ(UpdateDisplayedRate(later, fresh), 5000.0f / 105.0f);
  // A wrapped millisecond clock still gives the short interval.
  FrameRateCounter wrapping{0xFFFFFFF0u, 30.0f};
  DisplayFrameTimes ring2;
  SampleFrameTime(wrapping, ring2, 0x10u);
  EXPECT_EQ(ring2.times[0], 32);

  // The heads-up display reads the same ring.
  LoopHudSource source(fresh);
  EXPECT_EQ(source.FrameTimeCount(), 5);
  EXPECT_EQ(source.NewestFrameIndex(), 0);
  EXPECT_FLOAT_EQ(source.FrameTime(0), 25.0f);
  EXPECT_FLOAT_EQ(source.FrameTime(5), 0.0f);
}

TEST(Pacing, AnAbsoluteDeadlineWithoutCatchingUp) {
  constexpr uint64_t kInterval = 16'666'666;
  uint64_t deadline = 1'000'000'000;
  // On time: wait for the rest of the interval.
  EXPECT_EQ(PaceFrame(deadline, kInterval, 1'010'000'000), 1'016'666'666u - 1'010'000'000u);
  EXPECT_EQ(deadline, 1'016'666'666u);
  // A steady rate does not drift: the next deadline is one interval later,
  // however late in the previous interval the wait ended.
  EXPECT_EQ(PaceFrame(deadline, kInterval, 1'030'000'000), 1'033'333'332u - 1'030'000'000u);
  // Late: no wait, and the deadline restarts from now (no burst after).
  EXPECT_EQ(PaceFrame(deadline, kInterval, 1'200'000'000), 0u);
  EXPECT_EQ(deadline, 1'200'000'000u);
  EXPECT_EQ(PaceFrame(deadline, kInterval, 1'200'000'001), kInterval - 1);
  // No interval: nothing waited, deadline kept.
  EXPECT_EQ(PaceFrame(deadline, 0, 1'500'000'000), 0u);
  EXPECT_EQ(deadline, 1'216'666'666u);
}

TEST(Pacing, PresetsAndTheLimitSetting) {
  struct Case {
    const char* preset;
    int32_t limit;
    uint64_t interval;
  };
  for (const Case& c : {Case{"n64", 0, 33'333'333}, Case{"worst", 144, 33'333'333}, Case{"hr", 0, 16'666'666},
                        Case{"low-power", 0, 16'666'666}, Case{"ultra", 30, 0}, Case{"", 0, 0},
                        Case{"", 50, 20'000'000}, Case{"", -5, 0}}) {
    EXPECT_EQ(FrameIntervalLimit(c.preset, c.limit), c.interval) << c.preset << " " << c.limit;
  }
}

TEST(EscapeQuitTest, TwiceWithinHalfASecondQuits) {
  constexpr float kFrame = 1.0f / 60.0f;
  auto run = [](const std::vector<bool>& escape, bool applies) {
    EscapeQuit quit;
    for (size_t i = 0; i < escape.size(); ++i) {
      if (quit.Step(escape[i], applies, kFrame)) return static_cast<int>(i);
    }
    return -1;
  };
  std::vector<bool> quick(40, false);
  quick[2] = quick[20] = true;
  EXPECT_EQ(run(quick, true), 20);
  EXPECT_EQ(run(quick, false), -1);  // a race or a submenu
  std::vector<bool> slow(60, false);
  slow[2] = slow[35] = true;  // 33 frames: more than 0.5 s
  EXPECT_EQ(run(slow, true), -1);
  std::vector<bool> held(40, true);  // held down counts once
  EXPECT_EQ(run(held, true), -1);
}

TEST(RestartKeys, HeldKeysRestartOnceAndAgainAfterRelease) {
  bool latch = false;
  std::vector<bool> fired;
  for (bool down : {false, true, true, true, false, true, true}) fired.push_back(RestartKeysPressed(latch, down));
  EXPECT_EQ(fired, (std::vector<bool>{false, true, false, false, false, true, false}));
}

TEST(WindowShortcuts, OrderAllowancesAndSwallowedKeys) {
  std::set<int32_t> down;
  std::vector<int32_t> swallowed;
  auto isDown = [&](int32_t code) { return down.contains(code); };
  auto swallow = [&](int32_t code) { swallowed.push_back(code); };
  ShortcutKeys held;
  down = {SDL_SCANCODE_LALT, SDL_SCANCODE_RETURN, SDL_SCANCODE_F};
  EXPECT_EQ(HandleWindowShortcuts(held, true, true, isDown, swallow), WindowShortcut::kFullScreen);
  EXPECT_EQ(swallowed, std::vector<int32_t>{SDL_SCANCODE_RETURN});
  // F was down in the previous frame: no overlay now.
  down = {SDL_SCANCODE_F};
  EXPECT_EQ(HandleWindowShortcuts(held, true, true, isDown, swallow), WindowShortcut::kNone);
  down = {};
  HandleWindowShortcuts(held, true, true, isDown, swallow);
  down = {SDL_SCANCODE_F};
  EXPECT_EQ(HandleWindowShortcuts(held, false, true, isDown, swallow), WindowShortcut::kNone);  // a race, or typing
  down = {};
  HandleWindowShortcuts(held, true, true, isDown, swallow);
  down = {SDL_SCANCODE_F, SDL_SCANCODE_V, SDL_SCANCODE_RCTRL, SDL_SCANCODE_U};
  EXPECT_EQ(HandleWindowShortcuts(held, true, true, isDown, swallow), WindowShortcut::kUnlockedFrameRate);
  down = {};
  HandleWindowShortcuts(held, true, true, isDown, swallow);
  down = {SDL_SCANCODE_F, SDL_SCANCODE_V};
  EXPECT_EQ(HandleWindowShortcuts(held, true, true, isDown, swallow), WindowShortcut::kVsync);
  down = {};
  HandleWindowShortcuts(held, true, true, isDown, swallow);
  down = {SDL_SCANCODE_F, SDL_SCANCODE_V};
  EXPECT_EQ(HandleWindowShortcuts(held, true, false, isDown, swallow), WindowShortcut::kOverlay);
  down = {SDL_SCANCODE_F11};
  EXPECT_EQ(HandleWindowShortcuts(held, false, false, isDown, swallow), WindowShortcut::kFullScreen);
  EXPECT_EQ(HandleWindowShortcuts(held, false, false, isDown, swallow), WindowShortcut::kNone);  // held F11
}

TEST(DiagnosticFrame, ColourOfPortOne) {
  ControllerPad pad;
  EXPECT_EQ(DiagnosticColour(pad), (std::array<float, 4>{0.5f, 0.5f, 0.2f, 1.0f}));
  pad.stickX = 80;
  pad.stickY = -80;
  pad.buttons = 0x8000;
  EXPECT_EQ(DiagnosticColour(pad), (std::array<float, 4>{1.0f, 0.0f, 0.6f, 1.0f}));
}

TEST(ScriptScreenshots, ListedFramesAndTheInterval) {
  Script script;
  script.screenshotFrames = {3};
  script.screenshotEvery = 10;
  std::vector<int32_t> due;
  for (int32_t f = 1; f <= 30; ++f) {
    if (ScriptScreenshotDue(script, f)) due.push_back(f);
  }
  EXPECT_EQ(due, (std::vector<int32_t>{3, 10, 20, 30}));
}

TEST(RegionNames, DisplayNames) {
  EXPECT_EQ(RegionDisplayName("usa"), "USA");
  EXPECT_EQ(RegionDisplayName("eur"), "Europe");
  EXPECT_EQ(RegionDisplayName("jpn"), "Japan");
  EXPECT_EQ(RegionDisplayName(""), "none");
  EXPECT_EQ(RegionDisplayName("mars"), "\"mars\"");
}

}  // namespace
}  // namespace brackwind
