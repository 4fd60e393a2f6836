// The phases of a race, the counting of gates and laps, the arcade time
// limit and the time-attack ghost decision, on a straight row of gates.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_runtime.h"
#include "engine/ghost_record.h"
#include "engine/hud_race_strings.h"
#include "engine/race_driver.h"
#include "engine/race_globals.h"
#include "engine/race_init.h"
#include "engine/race_phase.h"
#include "engine/track.h"
#include "engine/vehicle.h"
#include "engine/vehicle_pad.h"
#include "engine/world_fog.h"

namespace brackwind {
namespace {

std::vector<int> beeps;
float beepTimes[8];
void Beep(bool start) {
  if (beeps.size() < 8) beepTimes[beeps.size()] = racePhases.phaseTime;
  beeps.push_back(start ? 1 : 0);
}

// Gates are vertical lines at x = 0 (the start line), 10 and 20.
class RacePhaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every text is its own key here.
    static const bool filled = [] {
      FillRaceStringTable([](std::string_view) -> const char* { return nullptr; });
      return true;
    }();
    (void)filled;
    runtime_ = std::make_unique<EngineRuntime>();
    runtime_->raceStarted = 1;
    race = RaceGlobals{};
    race.humanPlayers = 1;
    race.driverCount = 2;
    race.vehicleCount = 2;
    race.gameMode = kModeArcade;
    race.lapCount = 2;
    race.trackNumber = 3;
    racePhases = RacePhaseState{};
    lapRecords = LapRecordState{};
    savedHooks_ = racePhaseHooks;
    racePhaseHooks = RacePhaseHooks{};
    racePhaseHooks.countdownBeep = Beep;
    beeps.clear();
    std::memset(trackTimeTable, 0, sizeof trackTimeTable);
    for (int i = 0; i < 2; ++i) {
      std::memset(static_cast<void*>(&vehicles[i]), 0, sizeof(Vehicle));
      std::memset(static_cast<void*>(&drivers[i]), 0, sizeof(Driver));
      vehicles[i].vehicleIndex = i;
      vehicles[i].driver = &drivers[i];
      drivers[i].vehicle = &vehicles[i];
      drivers[i].index = i;
      // A player's car starts on the grid behind the start line.
      vehicles[i].lap = vehicles[i].checkpoint = -1;
    }
    playerSetups[0].bestLap.fill(0.0f);
    playerSetups[0].bestRace.fill(0.0f);
    savedTrackHeader_ = trackHeader;
    trackHeader.rootNode = 0;
    trackHeader.checkpointCount = 3;
    for (int g = 0; g < 3; ++g) {
      const auto x = static_cast<float>(10 * g);
      trackHeader.checkpoints[g] = CheckpointLine{{x, -50.0f}, {x, 50.0f}, 0};
    }
  }
  void TearDown() override {
    trackHeader = savedTrackHeader_;
    race = RaceGlobals{};
    racePhaseHooks = savedHooks_;  // the race's own beeps and result again
  }
  RacePhaseHooks savedHooks_;
  // Moves player 0's car from x0 to x1 over `seconds` of lap clock.
  void Drive(float x0, float x1, float seconds = 1.0f) {
    Vehicle& v = vehicles[0];
    v.previousPosition[0] = x0;
    SetVehiclePosition(v, x1, 0.0f, 0.0f);
    v.lapTime += seconds;
    v.totalTime += seconds;
    UpdateGates(&drivers[0]);
  }
  // One full lap forward: gates 1, 2, then the start line.
  void Lap(float seconds) {
    Drive(5, 15, seconds / 3);
    Drive(15, 25, seconds / 3);
    Drive(-1, 1, seconds / 3);
  }
  std::unique_ptr<EngineRuntime> runtime_;
  TrackHeader savedTrackHeader_;
};

void Steps(int n) {
  for (int i = 0; i < n; ++i) UpdateRacePhase();
}

TEST_F(RacePhaseTest, WithoutTheStartFlagThePhasesStayInTheFirstRow) {
  runtime_->raceStarted = 0;
  racePhases.phaseTime = -5.0f;
  Steps(200);
  EXPECT_EQ(racePhases.phaseRow, 0);
  EXPECT_EQ(racePhases.racePhase, 0);
  EXPECT_EQ(racePhases.startLights, -1);
  // The prompt is shown while the race waits to start, and every driver is held.
  EXPECT_STREQ(vehicles[0].message, "pc.race.pressSpaceToStart");
  EXPECT_NE(drivers[1].flags & kDriverStopped, 0);
  runtime_->raceStarted = 1;
  UpdateRacePhase();
  EXPECT_EQ(vehicles[0].message, nullptr);
  EXPECT_EQ(racePhases.phaseRow, 1);
}

TEST_F(RacePhaseTest, CountdownBeepsFourTimesAndTheRaceBegins) {
  int steps = 0;
  while (racePhases.racePhase != 4 && steps < 1000) {
    UpdateRacePhase();
    ++steps;
  }
  ASSERT_EQ(racePhases.racePhase, 4);
  ASSERT_EQ(beeps, (std::vector<int>{0, 0, 0, 1}));
  const float thresholds[4] = {2.15f, 1.5f, 0.85f, 0.2f};
  for (int i = 0; i < 4; ++i) {
    // Each beep sounds in the first step that passed its threshold.
    EXPECT_LT(beepTimes[i], thresholds[i]);
    EXPECT_GT(beepTimes[i] + race.stepTime, thresholds[i]) << i;
  }
  EXPECT_EQ(drivers[0].flags & kDriverStopped, 0);  // released during the lights
  // Arcade: the players start with the track's time.
  EXPECT_GT(vehicles[0].timeLeft, 0.0f);
  // 2.2 + 2.3 + 2.0 s of phases, a step each 1/30 s.
  EXPECT_NEAR(steps, 6.5 * 30 + 3, 3);
}

TEST_F(RacePhaseTest, APauseFreezesThePhaseTime) {
  Steps(3);
  const float before = racePhases.phaseTime;
  race.pauseWord = 1;
  Steps(50);
  EXPECT_EQ(racePhases.phaseTime, before);
  race.pauseWord = 0;
  UpdateRacePhase();
  EXPECT_LT(racePhases.phaseTime, before);
}

TEST_F(RacePhaseTest, FinishedRaceGoesThroughResultAndFadeOut) {
  int recorded = 0;
  static int* counter = nullptr;
  counter = &recorded;
  racePhaseHooks.recordRaceResult = [] { ++*counter; };
  racePhases.phaseRow = 4;
  racePhases.racePhase = 4;
  drivers[0].flags |= kDriverFinished;
  UpdateRacePhase();
  EXPECT_EQ(racePhases.racePhase, 5);
  UpdateRacePhase();
  EXPECT_EQ(recorded, 1);
  EXPECT_EQ(racePhases.racePhase, 6);
  Steps(70);
  EXPECT_EQ(racePhases.racePhase, 7);
  EXPECT_EQ(racePhases.endKind, 1);
  EXPECT_TRUE(IsWipeClosing());
  SetWipeLevel(1.0f);
  StartWipe(1.0f, 0.2f);
}

TEST_F(RacePhaseTest, ArcadeTimeUpOnlyForOnePlayer) {
  vehicles[0].timeLeft = 0.0f;
  EXPECT_EQ(CheckRaceOver(), 1);
  EXPECT_STREQ(vehicles[0].message, "%ryTIME UP!");
  EXPECT_STREQ(vehicles[1].message, "%ryTIME UP!");
  EXPECT_EQ(vehicles[0].messageTime, 2.0f);

  vehicles[0].message = vehicles[1].message = nullptr;
  vehicles[0].timeLeft = 0.01f;
  EXPECT_EQ(CheckRaceOver(), 0);
  race.humanPlayers = 2;
  vehicles[0].timeLeft = 0.0f;
  EXPECT_EQ(CheckRaceOver(), 0);
  EXPECT_EQ(vehicles[0].message, nullptr);
}

TEST_F(RacePhaseTest, DemonstrationsEndByTimeThroughTheWipe) {
  struct Case {
    std::int32_t mode;
    std::int32_t closing;
    float before;
    float after;
  };
  const Case cases[] = {{kModeDemo, 0, 39.5f, 39.7f}, {kModeDemo, 1, 139.9f, 140.1f},
                        {kModeSeasonWinner, 0, 15.9f, 16.1f}};
  for (const Case& c : cases) {
    SetWipeLevel(1.0f);
    StartWipe(1.0f, 0.2f);
    racePhases.endKind = 0;
    race.gameMode = c.mode;
    racePhases.closingRun = c.closing;
    vehicles[0].totalTime = c.before;
    EXPECT_EQ(CheckRaceOver(), 0);
    EXPECT_FALSE(IsWipeClosing()) << c.mode;
    vehicles[0].totalTime = c.after;
    // The vehicle never finishes: the closed wipe ends the race, not the phases.
    EXPECT_EQ(CheckRaceOver(), 0);
    EXPECT_TRUE(IsWipeClosing()) << c.mode << " " << c.closing;
    EXPECT_EQ(racePhases.endKind, 1);
  }
  SetWipeLevel(1.0f);
  StartWipe(1.0f, 0.2f);
}

TEST_F(RacePhaseTest, LapsCountForwardOnlyAndTheFinishIsPlaced) {
  race.gameMode = kModeSeason;
  Drive(-1, 1, 0.0f);  // leaving the grid: no lap
  EXPECT_EQ(vehicles[0].lapsDone, 0);
  Lap(30.0f);
  EXPECT_EQ(vehicles[0].lapsDone, 1);
  EXPECT_FLOAT_EQ(vehicleLapTimes[0][0], 30.0f);
  EXPECT_STREQ(vehicles[0].message, "pc.race.finalLap");
  EXPECT_STREQ(vehicles[0].message2, "race.newLapRecord");
  EXPECT_FLOAT_EQ(playerSetups[0].bestLap[3], 30.0f);

  // Back over the start line and forward again: no lap.
  Drive(1, -1);
  EXPECT_EQ(vehicles[0].checkpoint, 2);
  Drive(-1, 1);
  EXPECT_EQ(vehicles[0].lapsDone, 1);
  EXPECT_EQ(drivers[0].flags & kDriverFinished, 0);

  racePhases.finishers = 0;
  Drive(5, 15, 10);
  Drive(15, 25, 10);
  Drive(-1, 1, 10.5f);
  EXPECT_EQ(vehicles[0].lapsDone, 2);
  EXPECT_NE(drivers[0].flags & kDriverFinished, 0);
  EXPECT_EQ(racePhases.finishers, 1);
  EXPECT_EQ(vehicles[0].raceOrder, 0);
  EXPECT_STREQ(vehicles[0].message, "race.place.first");
  EXPECT_EQ(vehicles[0].messageTime, 5.0f);
  EXPECT_EQ(vehicles[0].lapTime, 0.0f);
  EXPECT_EQ(lapRecords.bestLapNumber[0], 0);  // the first lap stays the best
}

TEST_F(RacePhaseTest, TheLapTextIsNotUsedAsAFormat) {
  race.gameMode = kModeSeason;
  race.lapCount = 5;
  static const char* lapText = nullptr;
  const auto Fill = [](const char* text) {
    lapText = text;
    FillRaceStringTable([](std::string_view key) -> const char* { return key == "race.lapNumber" ? lapText : nullptr; });
  };
  Fill("Lap %d %s%n of it");
  Drive(-1, 1, 0.0f);
  Lap(30.0f);
  EXPECT_STREQ(vehicles[0].message, "Lap 2 %s%n of it");
  Fill("");
  Lap(30.0f);
  EXPECT_STREQ(vehicles[0].message, "");
  FillRaceStringTable([](std::string_view) -> const char* { return nullptr; });
}

TEST_F(RacePhaseTest, PracticeDoesNotCountTheFirstCrossing) {
  race.gameMode = kModePractice;
  race.lapCount = 5;
  Drive(-1, 1, 0.0f);  // from the grid over the start line
  EXPECT_EQ(vehicles[0].lapsDone, 0);
  // The first line crossing after gates 1 and 2 is taken back, but its
  // time still counts for the best lap.
  Lap(21.0f);
  EXPECT_EQ(vehicles[0].lapsDone, 0);
  EXPECT_EQ(vehicles[0].checkpointsDone, 0);
  EXPECT_FLOAT_EQ(lapRecords.bestLap[0], 21.0f);
  EXPECT_EQ(vehicles[0].message, nullptr);
  Lap(18.0f);
  EXPECT_FLOAT_EQ(lapRecords.bestLap[0], 18.0f);
  EXPECT_EQ(drivers[0].flags & kDriverFinished, 0);
}

TEST_F(RacePhaseTest, TheRaceLoadFillsTheStartingTimesOfEveryClassAndWeather) {
  struct Case {
    int track;
    float times[3][3];  // by time class, then dry, rain, snow
  };
  const Case cases[] = {
      {3, {{60, 60, 60}, {58, 58, 58}, {25, 25, 30}}},
      {9, {{60, 60, 60}, {58, 58, 58}, {25, 25, 30}}},  // the mirror of 3
      {1, {{90, 90, 90}, {90, 90, 90}, {50, 50, 60}}},
      {12, {{120, 120, 120}, {120, 120, 120}, {120, 120, 120}}},
      {14, {{90, 90, 90}, {90, 90, 90}, {50, 50, 60}}},
  };
  for (const Case& c : cases) {
    trackTimeTable[22 + 3] = 4.0f;  // left over from another track
    FillTrackTimeTable(c.track);
    for (int d = 0; d < 3; ++d) {
      for (int w = 0; w < 3; ++w) {
        const int at = 22 + 21 * d + 7 * w;
        EXPECT_EQ(trackTimeTable[at + 6], c.times[d][w]) << c.track << " class " << d << " weather " << w;
        for (int gate = 0; gate < 6; ++gate) EXPECT_EQ(trackTimeTable[at + gate], 0.0f);
      }
    }
  }
  // The start reads the table for the player's class and the race's
  // weather: fog and night count as dry weather.
  std::memset(trackTimeTable, 0, sizeof trackTimeTable);
  trackTimeTable[22 + 21 + 7 + 6] = 77.0f;  // class 1, rain
  trackTimeTable[22 + 21 + 6] = 33.0f;      // class 1, dry
  vehicles[0].chassis.carClass = 1;
  for (const auto& [weather, expected] : {std::pair{2, 77.0f}, std::pair{1, 33.0f}, std::pair{4, 33.0f}}) {
    racePhases = RacePhaseState{};
    race.weather = weather;
    vehicles[0].timeLeft = 0.0f;
    UpdateRacePhase();
    EXPECT_EQ(vehicles[0].timeLeft, expected) << weather;
  }
}

TEST_F(RacePhaseTest, ArcadeCheckpointAddsTheGateBonus) {
  trackTimeTable[22 + 1] = 7.5f;  // time class 0, dry weather, gate 1
  vehicles[0].timeLeft = 10.0f;
  Drive(-1, 1, 0.0f);
  Drive(5, 15);
  EXPECT_FLOAT_EQ(vehicles[0].timeLeft, 17.5f);
  EXPECT_STREQ(vehicles[0].message, "race.checkPoint");
  EXPECT_EQ(std::string(vehicles[0].message2), "%ry0:17.50 Left");
  race.weather = 2;  // rain reads the second block
  trackTimeTable[22 + 7 + 2] = 1.0f;
  Drive(15, 25);
  EXPECT_FLOAT_EQ(vehicles[0].timeLeft, 18.5f);
}

TEST_F(RacePhaseTest, TimeAttackKeepsAGhostThatWasNotBeaten) {
  struct Case {
    const char* name;
    std::int32_t place;
    int savedTrack;
    std::int32_t savedLength;
    std::int32_t vehicleCount;
    bool newGhost;
  };
  const Case cases[] = {
      {"behind the ghost on its track", 1, 3, 16, 2, false},
      {"ahead of the ghost", 0, 3, 16, 2, true},
      {"a ghost of another track", 1, 4, 16, 2, true},
      {"no ghost", 1, 3, 8, 1, true},
      {"behind a ghost of frames or a cartridge ghost", 1, 3, 8, 2, false},
  };
  race.humanPlayers = 1;
  race.gameMode = kModeTimeAttack;
  std::uint8_t header[8] = {3, 1, 2, 3, 4, 5, 6, 7};
  for (const Case& c : cases) {
    PadState pad{};
    pad.recording[0] = header;
    vehicles[0].pad = &pad;
    vehicles[0].raceOrder = c.place;
    vehicles[0].message = nullptr;
    drivers[0].flags = kDriverFinished;
    ghostReadValues.recordingBlock.fill(0xEE);
    ghostReadValues.recordingBlock[0] = static_cast<std::uint8_t>(c.savedTrack);
    raceSetup.savedRecordingLength = c.savedLength;
    race.vehicleCount = c.vehicleCount;
    EXPECT_EQ(CheckRaceOver(), 1) << c.name;
    EXPECT_EQ(pad.recording[0], nullptr) << c.name;  // the slot is closed in every case
    if (c.newGhost) {
      EXPECT_EQ(raceSetup.savedRecordingLength, 16) << c.name;
      EXPECT_EQ(std::memcmp(ghostReadValues.recordingBlock.data(), header, 8), 0) << c.name;
      EXPECT_EQ(ghostReadValues.recordingBlock[8], 0) << c.name;
      EXPECT_STREQ(vehicles[0].message, "race.newRecord") << c.name;
    } else {
      EXPECT_EQ(ghostReadValues.recordingBlock[8], 0xEE) << c.name;
      EXPECT_EQ(vehicles[0].message, nullptr) << c.name;
    }
  }
  vehicles[0].pad = nullptr;
}

}  // namespace
}  // namespace brackwind
