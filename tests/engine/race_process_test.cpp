// The race step's frame: the process routines, the frame-time ring, the
// race clock, the step parity, the pause that freezes the random seed and
// the step clock, and the variable tables.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_math.h"
#include "engine/ground_query.h"
#include "engine/hud_pause_menu.h"
#include "engine/race_console.h"
#include "engine/vehicle_control.h"
#include "engine/world_fog.h"
#include "engine/race_globals.h"
#include "engine/race_process.h"
#include "engine/track.h"
#include "engine/track_features.h"
#include "engine/vehicle.h"
#include "support/engine_error.h"

namespace brackwind {
namespace {

std::uint32_t fakeNow = 0;
int loads = 0;
int shutDowns = 0;
std::uint32_t inputFlags = 0;  // the race input's word the controller poll reads
std::vector<std::string> music;

class RaceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    race = RaceGlobals{};
    trackHeader = TrackHeader{};
    aeroplane = AeroplaneState{};
    raceClock = RaceClock{};
    stepClock = StepClock{};
    stepParity = 0;
    fakeNow = 1000;
    loads = shutDowns = 0;
    inputFlags = 0;
    music.clear();
    pauseMenu = PauseMenuState{};
    audioFade = AudioFadeState{};
    race.humanPlayers = 1;
    RaceControlSource input;
    input.poll = [](void*, std::int32_t*, std::int32_t*) { return inputFlags; };
    SetRaceControlSource(input);
    PauseMenuActions actions;
    actions.pauseRaceMusic = [] { music.push_back("pause"); };
    actions.resumeRaceMusic = [] { music.push_back("resume"); };
    actions.musicVolumeByte = []() -> std::uint8_t { return 20; };
    actions.setRaceMusicVolume = [](std::uint8_t v) { music.push_back("volume " + std::to_string(v)); };
    SetPauseMenuActions(actions);
    SetMillisecondSource([] { return fakeNow; });
    // A load that only marks the race loaded and asks for a clock reset.
    raceStepHooks.loadRaceData = [] {
      ++loads;
      race.dataLoaded = 1;
      raceClock.stepCounter = -1;
    };
    raceStepHooks.shutDownRaceSession = [] { ++shutDowns; };
    SetProcess(ProcessRace);
  }
  void TearDown() override {
    SetRaceControlSource(RaceControlSource{});
    SetPauseMenuActions({});
    pauseMenu = PauseMenuState{};
    SetMillisecondSource(nullptr);
    raceStepHooks = RaceStepHooks{};
    SetProcess(nullptr);
  }
  void StepAfter(std::uint32_t milliseconds) {
    fakeNow += milliseconds;
    CallProcess();
  }
};

TEST_F(RaceProcessTest, FirstStepLoadsTheRaceAndLaterStepsCountTheRaceTime) {
  raceClock.previousReading = 1000;
  StepAfter(40);
  EXPECT_EQ(raceClock.previousReading, 1040u);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(race.dataLoaded, 1);
  EXPECT_EQ(raceClock.stepCounter, -1);  // loading asks for a clock reset
  // The step after the load starts the race time at 0; later steps add
  // their measured durations.
  StepAfter(33);
  EXPECT_EQ(raceClock.raceTime, 0);
  StepAfter(35);
  StepAfter(31);
  EXPECT_EQ(raceClock.raceTime, 66);
  EXPECT_EQ(raceClock.stepCounter, 2);
  EXPECT_EQ(loads, 1);
  // Every step is exactly 1/30 s for the physics.
  EXPECT_EQ(race.stepTime, kPhysicsStep);
}

TEST_F(RaceProcessTest, StepParityHoldsInTheDemoAndWhilePaused) {
  race.dataLoaded = 1;
  CallProcess();
  EXPECT_EQ(stepParity, 1);
  CallProcess();
  EXPECT_EQ(stepParity, 0);
  race.gameMode = kModeDemo;
  for (int i = 0; i < 3; ++i) CallProcess();
  EXPECT_EQ(stepParity, 0);
  race.gameMode = kModeArcade;
  pauseMenu.pauseRequest = 1;  // the pause key
  CallProcess();  // flips once more, then pauses
  const std::int32_t held = stepParity;
  for (int i = 0; i < 3; ++i) CallProcess();
  EXPECT_EQ(stepParity, held);
}

TEST_F(RaceProcessTest, APauseLeavesTheSeedAndTheStepClockAsTheyWere) {
  race.dataLoaded = 1;
  SeedEngineRandom(777);
  for (int i = 0; i < 5; ++i) CallProcess();
  pauseMenu.pauseRequest = 1;  // the pause key opens the menu on its first row
  CallProcess();
  ASSERT_EQ(race.pauseWord, 1);
  EXPECT_EQ(pauseMenu.pauseRequest, 0);
  EXPECT_EQ(music, (std::vector<std::string>{"pause"}));
  EXPECT_EQ(audioFade.target, 0.0f);  // the world's audio fade goes down
  const std::uint32_t seed = engineRandomState;
  const StepClock clock = stepClock;
  // Ten seconds of pause: random numbers drawn and steps taken.
  for (int i = 0; i < 300; ++i) {
    EngineRandom();
    StepAfter(33);
  }
  // Down and up in the menu keep the pause. Up again to "quit the game"
  // turns to the quit page, which is still the pause: more time passes
  // there. Its "no" goes straight back to the race.
  for (std::uint32_t flags : {kMenuDown, kMenuUp, kMenuUp}) {
    inputFlags = flags;
    CallProcess();
    EXPECT_EQ(race.pauseWord, 1);
  }
  EXPECT_EQ(pauseMenu.choice, 5);
  inputFlags = kMenuConfirm;
  CallProcess();
  ASSERT_EQ(race.pauseWord, 2);
  inputFlags = 0;
  for (int i = 0; i < 30; ++i) {
    EngineRandom();
    StepAfter(33);
  }
  EXPECT_EQ(music, (std::vector<std::string>{"pause"}));
  inputFlags = kMenuConfirm;  // "no" is chosen when the page opens
  CallProcess();
  inputFlags = 0;
  EXPECT_EQ(race.pauseWord, 0);
  EXPECT_EQ(music, (std::vector<std::string>{"pause", "resume", "volume 20"}));
  EXPECT_EQ(audioFade.target, 1.0f);
  EXPECT_EQ(engineRandomState, seed);
  EXPECT_EQ(stepClock.accumulated, clock.accumulated);
  EXPECT_EQ(stepClock.currentMilliseconds, clock.currentMilliseconds);
}

TEST_F(RaceProcessTest, ExitRoutinesShutTheSessionDownAndAreKnownByIdentity) {
  SetProcess(ProcessRaceOver);
  EXPECT_TRUE(IsProcess(ProcessRaceOver));
  EXPECT_FALSE(IsProcess(ProcessRace));
  race.gameMode = kModeArcade;
  CallProcess();
  EXPECT_EQ(shutDowns, 1);
  SetProcess(ProcessRaceQuit);
  CallProcess();
  SetProcess(ProcessSeasonEnd);
  CallProcess();
  EXPECT_EQ(shutDowns, 3);
  SetProcess(ProcessIdle);
  CallProcess();
  SetProcess(nullptr);
  CallProcess();  // nothing set: nothing happens
  EXPECT_EQ(shutDowns, 3);
}

TEST(VariableTables, BackToBackAndTheLastLapBlock) {
  std::uint8_t a = 1;
  std::uint32_t b = 0x11223344;
  double c = 2.5;
  const VariableEntry table[] = {{&a, 1}, {&b, 4}, {&c, 8}, {nullptr, 0}};
  std::uint8_t buffer[13];
  SaveVariableTable(table, buffer, sizeof buffer);
  EXPECT_EQ(buffer[0], 1);
  std::uint32_t word;
  std::memcpy(&word, buffer + 1, 4);
  EXPECT_EQ(word, 0x11223344u);
  a = 0;
  b = 0;
  c = 0;
  RestoreVariableTable(table, buffer);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0x11223344u);
  EXPECT_EQ(c, 2.5);

  // The last lap: vehicles and the seed come back, bytes before 28800 of
  // the block are the caller's.
  std::vector<std::uint8_t> block(kLastLapBlockSize, 0xEE);
  vehicles[1].raceDistance = 123.5f;
  SeedEngineRandom(99);
  SaveLastLapState(block.data());
  vehicles[1].raceDistance = 0.0f;
  SeedEngineRandom(5);
  RestoreLastLapState(block.data());
  EXPECT_EQ(vehicles[1].raceDistance, 123.5f);
  EXPECT_EQ(engineRandomState, 99u);
  EXPECT_EQ(block[kLastLapOffset - 1], 0xEE);
}

TEST(VariableTablesErrors, ATableLargerThanItsBufferIsAnEngineError) {
  std::uint32_t a = 0, b = 0;
  const VariableEntry table[] = {{&a, 4}, {&b, 4}, {nullptr, 0}};
  std::uint8_t buffer[8];
  EXPECT_EQ(test::EngineErrorOf([&] { SaveVariableTable(table, buffer, 6); }), "VAR SAVE OVERFLOW (6 avail, 8 used)");
}

}  // namespace
}  // namespace brackwind
