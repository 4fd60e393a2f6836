#include <gtest/gtest.h>

#include "engine/hud_pause_menu.h"

#include <string>
#include <vector>

#include "engine/engine_runtime.h"
#include "engine/engine_sound.h"
#include "engine/hud_display_list.h"
#include "engine/hud_race_strings.h"
#include "engine/hud_text.h"
#include "engine/race_globals.h"
#include "engine/race_load.h"
#include "engine/race_phase.h"
#include "engine/race_snapshot.h"
#include "engine/vehicle.h"
#include "engine/vehicle_control.h"
#include "engine/vehicle_pad.h"
#include "engine/world_fog.h"
#include "hud_test_decoder.h"

namespace brackwind {
namespace {

std::vector<std::string> calls;
int mixerMusic = -1;
int mixerEffects = -1;

// Only the volume bytes: the menu's level rows touch nothing else.
EngineSoundBackend MixerOnly() {
  EngineSoundBackend b{};
  b.setMusicVolume = [](std::uint8_t v) { mixerMusic = v; };
  b.setEffectsVolumeByte = [](std::uint8_t v) { mixerEffects = v; };
  return b;
}

const char* Texts(std::string_view key) {
  static std::string storage;
  if (key == "pc.race.musicVolume") return "%sMusic %d%%";
  if (key == "race.pause.sfxVolume") return "%sEffects %d %s%n";  // a second %s stays as it is
  storage.assign(key);
  return storage.c_str();
}

class PauseMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    race = RaceGlobals{};
    race.gameMode = kModeArcade;
    race.humanPlayers = 1;
    pauseMenu = PauseMenuState{};
    racePhases = RacePhaseState{};
    raceLoad.demoSkipped = 0;
    hudFrame = HudFrameState{};
    viewCount = 1;
    textState = TextState{};
    calls.clear();
    wipe = WipeState{};
    audioFade = AudioFadeState{};
    vehicles[0].pad = &padStates[0];
    vehicles[1].pad = &padStates[1];
    PauseMenuActions a;
    a.freeCars = [] { calls.push_back("free cars"); };
    a.freeSounds = [] { calls.push_back("free sounds"); };
    a.musicVolumeByte = []() -> std::uint8_t { return 20; };
    a.resumeRaceMusic = [] { calls.push_back("resume music"); };
    a.setRaceMusicVolume = [](std::uint8_t v) { calls.push_back("music volume " + std::to_string(v)); };
    SetPauseMenuActions(a);
    FillRaceStringTable(Texts);
  }
  void TearDown() override {
    SetPauseMenuActions({});
    raceInputFlags = 0;
    FreeRaceStrings();
  }
  // One step of the race with the input given. What the step did to the
  // world's wipe and audio fade and to the snapshots is recorded with the
  // calls of the session's actions: wipe and fade first, the snapshots last.
  int Step(int page, std::uint32_t flags) {
    raceInputFlags = flags;
    wipe.hold = 0;
    audioFade.hold = 0;
    snapshotState.initialised = 1;
    std::vector<std::string> before = calls;
    calls.clear();
    page = page == 0 ? CheckPauseRequest(page) : UpdatePauseMenu(page);
    race.pauseWord = page;
    raceInputFlags = 0;
    std::vector<std::string> world;
    if (wipe.hold != 0) {
      // Every way out closes the wipe in a fifth of a second.
      EXPECT_EQ(wipe.target, 0.0f);
      EXPECT_TRUE(IsWipeClosing());
      world.push_back("wipe");
    }
    if (audioFade.hold != 0) {
      EXPECT_EQ(audioFade.rate, audioFade.target == 0.0f ? -5.0f : 5.0f);
      world.push_back("fade " + std::to_string(static_cast<int>(audioFade.target)));
    }
    before.insert(before.end(), world.begin(), world.end());
    before.insert(before.end(), calls.begin(), calls.end());
    if (snapshotState.initialised == 0) before.push_back("end snapshots");
    calls = before;
    return page;
  }
};

TEST_F(PauseMenuTest, RowsVolumesAndTheQuitPageAsASequenceOfInputs) {
  const EngineSoundBackend mixer = MixerOnly();
  SetEngineSoundBackend(&mixer);
  int page = 0;
  pauseMenu.pauseRequest = 1;
  page = Step(page, 0);
  EXPECT_EQ(page, 1);
  EXPECT_EQ(pauseMenu.choice, 0);
  EXPECT_EQ(pauseMenu.pauseRequest, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"fade 0"}));

  struct Input {
    std::uint32_t flags;
    int choice;
    int music;
    int effects;
    int musicByte = -1;  // the mixer's bytes after the step, -1 unchanged
    int effectsByte = -1;
  };
  const Input inputs[] = {
      {kMenuUp, 5, 9, 9},          // up from the first row wraps to the last
      {kMenuDown, 0, 9, 9},        // and back
      {kMenuDown, 1, 9, 9},
      {kMenuDown, 2, 9, 9},
      {kMenuIncrease, 2, 9, 9},    // stops at 9
      {kMenuDecrease, 2, 8, 9, 43, 255},  // at once, no confirm needed
      {kMenuConfirm, 2, 8, 9},     // confirm on a volume row does nothing
      {kMenuDown, 3, 8, 9},
      {kMenuDecrease, 3, 8, 8, 43, 240},
      {kMenuAccelerate, 3, 8, 8},  // accelerate confirms only the first row
  };
  for (const Input& in : inputs) {
    mixerMusic = mixerEffects = -1;
    page = Step(page, in.flags);
    EXPECT_EQ(mixerMusic, in.musicByte) << in.flags;
    EXPECT_EQ(mixerEffects, in.effectsByte) << in.flags;
    EXPECT_EQ(page, 1);
    EXPECT_EQ(pauseMenu.choice, in.choice) << in.flags;
    EXPECT_EQ(race.musicLevel, in.music) << in.flags;
    EXPECT_EQ(race.effectsLevel, in.effects) << in.flags;
  }
  for (int i = 0; i < 12; ++i) {
    mixerEffects = -1;
    page = Step(page, kMenuDecrease);
  }
  EXPECT_EQ(race.effectsLevel, 0);  // stops at 0
  EXPECT_EQ(mixerEffects, -1);       // and the last steps set nothing
  SetEngineSoundBackend(nullptr);

  // Quit the game: the question opens on "no"; confirming "no" resumes the
  // race directly.
  page = Step(page, kMenuDown);
  page = Step(page, kMenuDown);
  EXPECT_EQ(pauseMenu.choice, 5);
  page = Step(page, kMenuConfirm);
  EXPECT_EQ(page, 2);
  EXPECT_EQ(pauseMenu.choice, 1);
  calls.clear();
  page = Step(page, kMenuConfirm);
  EXPECT_EQ(page, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"fade 1"}));

  // Again, and this time "yes".
  pauseMenu.pauseRequest = 1;
  page = Step(page, 0);
  page = Step(page, kMenuUp);
  page = Step(page, kMenuConfirm);
  ASSERT_EQ(page, 2);
  page = Step(page, kMenuDown);  // toggles to "yes"
  EXPECT_EQ(pauseMenu.choice, 0);
  calls.clear();
  page = Step(page, kMenuConfirm);
  EXPECT_EQ(page, 2);
  EXPECT_EQ(racePhases.endKind, 2);
  EXPECT_EQ(racePhases.replayAfterRace, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"wipe", "fade 0"}));
}

TEST_F(PauseMenuTest, ContinueRestartAndQuitTheRace) {
  struct Case {
    int row;
    std::uint32_t flags;
    int page;
    int endKind;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {0, kMenuConfirm, 0, 0, {"fade 1"}},
      {0, kMenuAccelerate, 0, 0, {"fade 1"}},
      {0, kMenuAccelerate | kMenuDown, 1, 0, {}},
      {1, kMenuConfirm, 1, 0, {"wipe", "free cars", "free sounds", "end snapshots"}},
      {4, kMenuConfirm, 1, 1, {"wipe", "fade 0", "resume music", "music volume 20"}},
  };
  EngineRuntime runtime;  // holds the race-started flag
  for (const Case& c : cases) {
    pauseMenu = PauseMenuState{};
    race.dataLoaded = 1;
    runtime.raceStarted = 1;
    racePhases.endKind = -1;
    pauseMenu.choice = c.row;
    calls.clear();
    const int page = Step(1, c.flags);
    EXPECT_EQ(page, c.page) << c.row;
    EXPECT_EQ(calls, c.calls) << c.row;
    if (c.row == 1) {
      EXPECT_EQ(race.dataLoaded, 0);
      EXPECT_EQ(runtime.raceStarted, 0);
      EXPECT_EQ(racePhases.endKind, 0);
    }
    if (c.row == 4) {
      EXPECT_EQ(racePhases.endKind, 1);
    }
    if (c.row != 1) {
      EXPECT_EQ(race.dataLoaded, 1) << c.row;
      EXPECT_EQ(runtime.raceStarted, 1) << c.row;
    }
  }
  DestroyEngineRuntime(&runtime);
}

TEST_F(PauseMenuTest, ReplaysAndDemonstrations) {
  // The pause key ends an instant replay instead of pausing.
  race.replayState = 1;
  racePhases.replayAfterRace = 1;
  pauseMenu.pauseRequest = 1;
  EXPECT_EQ(Step(0, 0), 0);
  EXPECT_EQ(racePhases.endKind, 1);
  EXPECT_EQ(racePhases.replayAfterRace, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"wipe", "fade 0"}));

  // A skip in a demonstration works once: while the wipe closes, no more.
  race.replayState = 0;
  race.gameMode = kModeDemo;
  wipe = WipeState{};  // a new run, its wipe open
  calls.clear();
  EXPECT_EQ(Step(0, kMenuSkip), 0);
  EXPECT_EQ(raceLoad.demoSkipped, 1);
  ASSERT_TRUE(IsWipeClosing());
  Step(0, kMenuSkip);
  EXPECT_EQ(calls, (std::vector<std::string>{"wipe"}));
  // And the pause key does nothing there.
  pauseMenu.pauseRequest = 1;
  EXPECT_EQ(Step(0, 0), 0);
}

TEST_F(PauseMenuTest, DrawsItsRowsAndEndsTheVirtualFrame) {
  hudFrame.windowWidth = 1920;
  hudFrame.windowHeight = 1080;
  const ViewRecord views[1] = {MakeView(0, 0, 1920, 1080, 0)};
  race.pauseWord = 1;
  pauseMenu.choice = 2;
  race.musicLevel = 7;
  race.effectsLevel = 3;
  race.gameMode = kModeSeason;
  test::TextRecorder recorder;
  test::HudBuffer buffer;
  DrawPauseMenu(views);
  // Frame 853 x 480: x = 426; title at 480 x 5 / 16, rows from 480 x 5 / 11.
  const std::vector<std::pair<std::string, int>> expected = {
      {"race.pause.paused", 150},
      {"race.pause.continue", 218},
      {"race.pause.restartRace", 238},
      {"%y1Music 7%%", 258},
      {"%ryEffects 3 %s%n", 278},
      {"pc.race.quitChampionship", 298},
      {"pc.race.quitGame", 318},
  };
  std::vector<std::pair<std::string, int>> lines;
  for (const auto& t : recorder.texts) {
    lines.emplace_back(t.text, t.y);
    EXPECT_EQ(t.x, 426);
    EXPECT_EQ(t.align, 2);
  }
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(recorder.texts[0].size, 40);
  EXPECT_EQ(recorder.texts[1].size, 20);
  const auto list = buffer.Written();
  EXPECT_EQ(list.front().w0, 0xD8000000u);
  EXPECT_EQ(list.front().w1, 853u * 65536u + 480u);
  EXPECT_EQ(list.back().w0, 0xD8000000u);
  EXPECT_EQ(list.back().w1, 0u);
  // Drawing may cover the whole virtual frame.
  const auto clips = test::Decode(list).clips;
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0], (test::Clip{0, 0, 853, 480}));
  EXPECT_EQ(GetFrameWidth(), 1920);

  race.pauseWord = 2;
  pauseMenu.choice = 1;
  recorder.texts.clear();
  DrawPauseMenu(views);
  lines.clear();
  for (const auto& t : recorder.texts) lines.emplace_back(t.text, t.y);
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, int>>{{"race.pause.paused", 150},
                                                             {"pc.race.reallyQuitGame", 218},
                                                             {"pc.race.yes", 258},
                                                             {"pc.race.noSelected", 278}}));
}

}  // namespace
}  // namespace brackwind
