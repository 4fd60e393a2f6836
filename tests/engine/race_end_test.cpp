// The race end: which player an instant replay shows, where a finished run
// goes next, and what an end without a request stops.
#include <gtest/gtest.h>

#include <memory>

#include "engine/engine_runtime.h"
#include "engine/engine_sound.h"
#include "engine/ghost_record.h"
#include "engine/race_driver.h"
#include "engine/race_end.h"
#include "engine/race_globals.h"
#include "engine/race_init.h"
#include "engine/race_load.h"
#include "engine/race_phase.h"
#include "engine/race_process.h"
#include "engine/race_driver.h"
#include "engine/vehicle.h"
#include "engine/vehicle_pad.h"
#include "engine/vehicle_physics.h"
#include "engine/vehicle_sound.h"
#include "support/sound_recorder.h"

namespace brackwind {
namespace {

// Drives EndRace from hand-set global state and checks what it leaves in the globals: the next
// process routine, the replay buffers, the season records and the voices. The tests share the
// engine's globals, so each one starts from the fixture's reset, and table-driven tests repeat
// that reset for every case. The end kind, game mode and result flags are set first, EndRace runs
// once, and the expectations read the state afterwards. The season and sound tests also run the
// steps that come before or after it in a race.
int quits = 0;

class RaceEndTest : public ::testing::Test {
 protected:
  // Table loops also call this directly between cases. It resets only three fields of raceLoad and
  // leaves playerSetups, the ghost recording flag and the vehicles' fields other than pad as they
  // were, so a test that depends on those must set them itself.
  void SetUp() override {
    race = RaceGlobals{};
    racePhases = RacePhaseState{};
    raceEnd = RaceEndState{};
    raceEndHooks = RaceEndHooks{};
    raceEndHooks.quitGame = [] { ++quits; };
    quits = 0;
    raceLoad.demoKind = 0;
    raceLoad.demoSkipped = 0;
    raceLoad.raceResultReady = 0;
    for (int i = 0; i < kMaxVehicles; ++i) {
      padStates[i] = PadState{};
      vehicles[i].pad = &padStates[i];
    }
    // Starting from 1 makes both outcomes visible: an end that leaves the race must clear it to 0,
    // and one without a request must keep it.
    race.dataLoaded = 1;
    SetProcess(ProcessRace);
  }
  void TearDown() override { SetProcess(nullptr); }
};

// endKind keeps its reset value here, which is what makes this an end without a request. The
// process, the loaded data and the replay mode must therefore stay as they were.
TEST_F(RaceEndTest, AnEndWithoutARequestOnlyStopsRecordingsAndPlaybacks) {
  static std::uint8_t ghost[16];
  padStates[0].recIndex[0] = 40;
  padStates[0].recLimit[0] = 14400;
  padStates[1].playback = ghost;
  raceEnd.fixedStep = 1;
  EndRace();
  // The limit drops from 14400 to the current index of 40, so the recording has no room left to
  // grow.
  EXPECT_EQ(padStates[0].recLimit[0], 40);
  EXPECT_EQ(padStates[1].playback, nullptr);
  EXPECT_EQ(raceEnd.fixedStep, 0);
  EXPECT_TRUE(IsProcess(ProcessRace));
  EXPECT_EQ(race.dataLoaded, 1);
  EXPECT_EQ(racePhases.replayMode, 0);
}

TEST_F(RaceEndTest, TheReplayShowsThePlayerWithTheShorterLastLap) {
  struct Case {
    std::int32_t steps0;
    std::int32_t steps1;
    std::int32_t best;
  };
  // Fewer steps mean a shorter lap: 420 beats 500, so player 1 is shown, while 300 beats 420 for
  // player 0. A tie goes to player 0.
  const Case cases[] = {{500, 420, 1}, {300, 420, 0}, {420, 420, 0}};
  // Every player and store pair has its own address, so comparing pointers shows exactly which
  // store the replay took.
  static std::uint8_t areas[2][2][8];
  for (const Case& c : cases) {
    SetUp();
    race.humanPlayers = 2;
    racePhases.endKind = 1;
    racePhases.replayAfterRace = 1;
    EnableGhostRecording();  // the last lap was recorded from store 1 on
    raceEnd.lastLapStore = 1;
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 2; ++j) padStates[i].recording[j] = areas[i][j];
    }
    padStates[0].recIndex[0] = c.steps0;
    padStates[1].recIndex[1] = c.steps1;
    // Player 0's last lap is in store 0 and player 1's in store 1. These two counts belong to the
    // other stores and are smaller than any real lap here, so a comparison that read the wrong
    // store would pick the wrong winner.
    padStates[0].recIndex[1] = 11;
    padStates[1].recIndex[0] = 22;
    EndRace();
    EXPECT_EQ(raceLoad.bestNumber, c.best);
    EXPECT_EQ(raceEnd.bestIndex, c.best == 0 ? c.steps0 : c.steps1);
    EXPECT_EQ(raceEnd.replayBuffer[0], areas[0][c.best]);
    // Both players replay from the winner's store. If player 0 wins, player 1's length comes from
    // its store 0, which holds 22; if player 1 wins, it is that player's own step count.
    EXPECT_EQ(raceEnd.replayLength[1], c.best == 0 ? 22 : c.steps1);
    EXPECT_EQ(padStates[1].recording[0], nullptr);
    EXPECT_EQ(racePhases.replayMode, 1);
    EXPECT_EQ(race.dataLoaded, 0);
    EXPECT_TRUE(IsProcess(ProcessRace));  // the replay loads on the next step
  }
  // Without a recorded last lap there is nothing to replay: the race is over.
  SetUp();
  // replayAfterRace is still requested below, so the missing recording alone turns the end into a
  // race-over.
  race.gameMode = kModeArcade;
  racePhases.endKind = 1;
  racePhases.replayAfterRace = 1;
  raceLoad.raceResultReady = 1;
  ResetGhostRecording();
  EndRace();
  EXPECT_TRUE(IsProcess(ProcessRaceOver));
  EXPECT_EQ(racePhases.replayMode, 0);
}

TEST_F(RaceEndTest, FinishedRunsLeaveForTheirExitRoutine) {
  struct Case {
    const char* name;
    std::int32_t mode;
    std::int32_t endKind;
    std::int32_t resultReady;
    std::int32_t demoKind;
    std::int32_t demoSkipped;
    std::uint8_t season;
    ProcessFunction next;
    int quits;
    std::int32_t modeAfter;
  };
  // End kind 1 is a finished run and 2 a quit. A quit calls the quit hook in arcade mode, but in a
  // demonstration only when it was skipped and its kind is 0, so leaving the credits does not
  // close the game.
  const Case cases[] = {
      {"arcade result", kModeArcade, 1, 1, 0, 0, 0, ProcessRaceOver, 0, kModeArcade},
      {"practice", kModePractice, 1, 0, 0, 0, 0, ProcessRaceQuit, 0, kModePractice},
      {"quit the game", kModeArcade, 2, 0, 0, 0, 0, ProcessRaceQuit, 1, kModeArcade},
      {"quit an unskipped demo", kModeDemo, 2, 0, 0, 0, 0, ProcessRaceQuit, 0, kModeDemo},
      {"quit a skipped demo", kModeDemo, 2, 0, 0, 1, 0, ProcessRaceQuit, 1, kModeDemo},
      {"quit the credits", kModeDemo, 2, 0, 1, 1, 0, ProcessRaceQuit, 0, kModeDemo},
      {"season winner in a season", kModeSeasonWinner, 1, 0, 0, 0, 2, ProcessSeasonEnd, 0, kModeSeason},
      {"season winner, no season", kModeSeasonWinner, 1, 0, 0, 0, 0, ProcessRace, 0, kModeDemo},
  };
  for (const Case& c : cases) {
    SetUp();
    race.gameMode = c.mode;
    race.trackMirrored = 1;
    racePhases.endKind = c.endKind;
    raceLoad.raceResultReady = c.resultReady;
    raceLoad.demoKind = c.demoKind;
    raceLoad.demoSkipped = c.demoSkipped;
    // Written in every case, zero included, because the reset does not touch playerSetups and
    // season 2 from one row would otherwise reach the next.
    playerSetups[0].season = c.season;
    EndRace();
    EXPECT_TRUE(IsProcess(c.next)) << c.name;
    EXPECT_EQ(quits, c.quits) << c.name;
    EXPECT_EQ(race.gameMode, c.modeAfter) << c.name;
    EXPECT_EQ(race.trackMirrored, 0) << c.name;
    EXPECT_EQ(race.dataLoaded, 0) << c.name;
  }
  // The season winner without a season goes on into the closing run.
  EXPECT_EQ(raceLoad.demoKind, 2);
}

TEST_F(RaceEndTest, ASeasonRaceStoresEachPlayersResultAndTheSeasonMovesOn) {
  race.gameMode = kModeSeason;
  race.humanPlayers = 2;
  race.lapCount = 3;
  racePhases.endKind = 1;
  raceLoad.raceResultReady = 1;
  for (int p = 0; p < 2; ++p) {
    playerSetups[p] = PlayerSetup{};
    playerSetups[p].season = 2;
    playerSetups[p].seasonRace = 1;
    // The result is stored through this pointer, so it lands in the player's own set-up.
    vehicles[p].season = &playerSetups[p];
  }
  vehicles[0].raceOrder = 3;
  vehicles[0].totalTime = 181.25f;
  vehicles[1].raceOrder = 0;
  vehicles[1].totalTime = 175.5f;
  // EndRace must store the values kept by this call. If it read the vehicles instead, both players
  // would get place 5 and a time of 20 seconds.
  SavePlayerResults();  // at the finish
  // The instant replay drove the cars again since.
  vehicles[0].raceOrder = vehicles[1].raceOrder = 5;
  vehicles[0].totalTime = vehicles[1].totalTime = 20.0f;

  EndRace();
  ASSERT_TRUE(IsProcess(ProcessRaceOver));
  struct Expected {
    std::uint8_t place;
    std::int16_t points;
    float time;
  };
  // Places count from 0: order 0 is the winner with 9 points, and order 3 is fourth with 3 points.
  const Expected expected[2] = {{3, 3, 181.25f}, {0, 9, 175.5f}};
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(playerSetups[p].seasonPlaces[9], expected[p].place);  // stage 2, race 1
    EXPECT_EQ(playerSetups[p].seasonPoints[9], expected[p].points);
    EXPECT_EQ(playerSetups[p].seasonTimes[9], expected[p].time);
    EXPECT_EQ(playerSetups[p].seasonPoints[8], 0);
  }

  // The race-over routine moves player 0 on to the next race, hands the
  // record back to the season block and chooses the next track.
  seasonBlock = PlayerSetup{};
  // Runs the routine asserted above. seasonBlock was just cleared, so the values found in it can
  // only have come from player 0's record, whose race number goes from 1 to 2.
  CallProcess();
  EXPECT_EQ(seasonBlock.seasonRace, 2);
  EXPECT_EQ(seasonBlock.seasonPoints[9], 3);
  EXPECT_EQ(seasonBlock.seasonTimes[9], 181.25f);
  EXPECT_EQ(race.trackNumber, 2);
  EXPECT_EQ(race.weather, 2);
  // The reset leaves these pointers alone, so they are dropped here to keep later tests from
  // writing season results.
  for (int p = 0; p < 2; ++p) vehicles[p].season = nullptr;
}

TEST_F(RaceEndTest, ASeasonWinnerRunReturnsToTheNextSeasonRace) {
  struct Case {
    std::uint32_t passes;
    std::uint8_t season;
    std::uint8_t seasonRace;
    std::int32_t track;
    std::int32_t weather;
  };
  // Season 4, race 2 is track 10 on pass 0 and 10 - 6 = 4 on pass 1, with weather 3 both times.
  // Mirroring changes the track number only.
  const Case cases[] = {
      {0, 4, 2, 10, 3},  // mirrored from 6 up
      {1, 4, 2, 4, 3},
      {1, 3, 2, 8, 4},   // + 6 below 6
      {2, 1, 0, 0, 0},
      {3, 5, 3, 4, 2},
  };
  for (const Case& c : cases) {
    SetUp();
    race.gameMode = kModeSeasonWinner;
    // No case expects track 12, so a track number left unchanged would fail.
    race.trackNumber = 12;
    race.trackMirrored = 1;
    racePhases.endKind = 1;
    playerSetups[0] = PlayerSetup{};
    playerSetups[0].flags = c.passes;
    playerSetups[0].season = c.season;
    playerSetups[0].seasonRace = c.seasonRace;
    vehicles[0].season = &playerSetups[0];
    EndRace();
    SCOPED_TRACE(testing::Message() << "pass " << c.passes << " season " << int{c.season});
    EXPECT_TRUE(IsProcess(ProcessSeasonEnd));
    EXPECT_EQ(race.gameMode, kModeSeason);
    EXPECT_EQ(race.trackNumber, c.track);
    EXPECT_EQ(race.weather, c.weather);
    EXPECT_EQ(race.trackMirrored, 0);
  }
  vehicles[0].season = nullptr;
}

TEST_F(RaceEndTest, TheLastLapIsSavedOnceWhenThePlayerStartsIt) {
  race.humanPlayers = 1;
  race.gameMode = kModeArcade;
  race.lapCount = 3;
  vehicles[0].vehicleIndex = 0;
  ResetGhostRecording();
  // With three laps, the last one starts once two are done. At 1 the call must do nothing; at 2 it
  // opens the recording.
  vehicles[0].lapsDone = 1;
  SaveLastLap(&vehicles[0]);
  EXPECT_EQ(IsGhostRecording(), 0);
  vehicles[0].lapsDone = 2;
  SaveLastLap(&vehicles[0]);
  EXPECT_EQ(IsGhostRecording(), 1);
  EXPECT_NE(padStates[0].recording[0], nullptr);
  EXPECT_EQ(padStates[0].recLimit[0], 14400);
  // Time attack keeps its own recording.
  ResetGhostRecording();
  race.gameMode = kModeTimeAttack;
  // The arcade call above filled this slot, so it must be emptied for the null check to say
  // anything about time attack.
  padStates[0].recording[0] = nullptr;
  SaveLastLap(&vehicles[0]);
  EXPECT_EQ(IsGhostRecording(), 0);
  EXPECT_EQ(padStates[0].recording[0], nullptr);
}

TEST_F(RaceEndTest, TheRaceBeepsTheCountdownAndStopsEverySoundAtTheEnd) {
  // Must exist before the audio starts, so that it sees every sound the race plays.
  test::SoundRecorder sound;
  race.vehicleCount = 2;
  vehicles[0].carNumber = 3;
  vehicles[1].carNumber = 5;
  StartRaceAudio();
  ASSERT_TRUE(PlaySlotLooping(24, 0, 0x00200020u));  // a horn held at the finish
  // One engine loop for each of the two cars, plus the horn.
  ASSERT_EQ(sound.Playing(), 3);
  // The race's own hooks, as the program runs them: three countdown beeps,
  // then the start beep.
  ASSERT_NE(racePhaseHooks.countdownBeep, nullptr);
  for (int i = 0; i < 3; ++i) racePhaseHooks.countdownBeep(false);
  racePhaseHooks.countdownBeep(true);
  EXPECT_EQ(sound.Plays(13), 3);
  EXPECT_EQ(sound.Plays(14), 1);
  // No end kind is set, so the sounds must stop even when the race end has no request to carry
  // out.
  EndRace();
  EXPECT_EQ(sound.Playing(), 0);
  // Checks all voices, not just the three that were playing, and their pending requests too.
  for (int v = 0; v < kVoices; ++v) {
    EXPECT_EQ(voices[v].sample, nullptr) << v;
    EXPECT_EQ(voiceRequests[v].pitch, 0u) << v;
  }
}

}  // namespace
}  // namespace brackwind
