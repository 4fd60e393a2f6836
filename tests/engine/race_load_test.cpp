// Loading a race for each game mode on the synthetic loop arena and car.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/engine_runtime.h"
#include "engine/engine_sound.h"
#include "engine/ghost_record.h"
#include "engine/ground_query.h"
#include "engine/hud_display_list.h"
#include "engine/model_loader.h"
#include "engine/race_driver.h"
#include "engine/race_end.h"
#include "engine/race_globals.h"
#include "engine/race_init.h"
#include "engine/race_load.h"
#include "engine/race_phase.h"
#include "engine/race_process.h"
#include "engine/race_view.h"
#include "engine/texture_driver.h"
#include "engine/track.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "engine/vehicle_control.h"
#include "engine/vehicle_pad.h"
#include "engine/world_ambient_sound.h"
#include "support/sound_recorder.h"
#include "support/vehicle_fixtures.h"

namespace brackwind {
namespace {

int tracksLoaded = 0;
int carsLoaded = 0;
std::vector<int> musicTracks;
std::vector<std::uint8_t>& CarBytes() {
  static std::vector<std::uint8_t> bytes = test::BuildCarFile().bytes;
  return bytes;
}

void LoadArena(std::int32_t number) {
  ++tracksLoaded;
  ASSERT_FALSE(LoadTrackImage(test::BuildArenaTrack(test::LoopArena()), number).has_value());
}
void LoadFixtureCar(Vehicle& v, std::int32_t slot, std::int32_t) {
  ++carsLoaded;
  ASSERT_FALSE(LoadCarImage(carSlots[slot], CarBytes()).has_value());
  ResetVehicle(v);
}

class RaceLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateModelLoader(&loader_);
    runtime_ = std::make_unique<EngineRuntime>();
    race = RaceGlobals{};
    racePhases = RacePhaseState{};
    raceLoad.demoKind = 0;
    raceLoad.bestNumber = 0;
    raceEnd = RaceEndState{};
    raceLoad.carLoaded.fill(0);
    raceLoad.ghostFlag.fill(0);
    raceLoadHooks = RaceLoadHooks{};
    raceLoadHooks.loadTrack = LoadArena;
    raceLoadHooks.setupCar = LoadFixtureCar;
    raceLoadHooks.startMusic = [](std::int32_t track) { musicTracks.push_back(track); };
    tracksLoaded = carsLoaded = 0;
    musicTracks.clear();
    ghostReadValues.recordingBlock.fill(0xFF);
    InitRace();
    SetProcess(nullptr);
  }
  void TearDown() override {
    SetProcess(nullptr);
    DestroyEngineRuntime(runtime_.get());
    DestroyModelLoader(loader_);
  }
  std::unique_ptr<EngineRuntime> runtime_;
  ModelLoader* loader_ = nullptr;
};

TEST_F(RaceLoadTest, ModesSetTheirDriversVehiclesAndLaps) {
  struct Case {
    std::int32_t mode;
    std::int32_t players;
    std::int32_t askedLaps;
    std::int32_t drivers;
    std::int32_t vehicles;
    std::int32_t laps;
    std::int32_t replayAfter;
  };
  const Case cases[] = {
      {kModeSeason, 1, 5, 20, 3, 3, 1},  {kModeArcade, 1, 5, 2, 2, 5, 1},
      {kModePractice, 2, 1, 2, 2, 3, 0}, {kModeAllDriven, 1, 2, 1, 1, 2, 0},
  };
  for (const Case& c : cases) {
    if (&c != cases) {
      TearDown();
      SetUp();
    }
    race.gameMode = c.mode;
    race.humanPlayers = c.players;
    race.lapCount = c.askedLaps;
    LoadRaceData();
    EXPECT_EQ(race.driverCount, c.drivers) << c.mode;
    EXPECT_EQ(race.vehicleCount, c.vehicles) << c.mode;
    EXPECT_EQ(race.lapCount, c.laps) << c.mode;
    EXPECT_EQ(racePhases.replayAfterRace, c.replayAfter) << c.mode;
    EXPECT_EQ(race.dataLoaded, 1);
    EXPECT_EQ(tracksLoaded, 1);
    EXPECT_EQ(carsLoaded, c.vehicles);
    EXPECT_EQ(racePhases.racePhase, 0);
    for (int i = 0; i < c.vehicles; ++i) {
      // Practice gives no computer opponents.
      EXPECT_EQ(vehicles[i].driverRoutine == ComputerDriverRoutine, i >= c.players) << c.mode << " " << i;
    }
  }
}

TEST_F(RaceLoadTest, TheLoadFillsTheTracksTimeTable) {
  race.gameMode = kModeArcade;
  race.trackNumber = 1;
  std::memset(trackTimeTable, 0, sizeof trackTimeTable);
  LoadRaceData();
  EXPECT_EQ(trackTimeTable[22 + 6], 90.0f);                   // class 0, dry
  EXPECT_EQ(trackTimeTable[22 + 21 * 2 + 7 + 6], 50.0f);      // class 2, rain
  EXPECT_EQ(trackTimeTable[22 + 21 * 2 + 7 * 2 + 6], 60.0f);  // class 2, snow
}

TEST_F(RaceLoadTest, TimeAttackReplaysAGhostOfThisTrackAndWeatherOnly) {
  struct Case {
    const char* name;
    std::uint8_t track;
    std::uint8_t weather;
    std::int32_t length;
    std::int32_t vehicles;
  };
  const Case cases[] = {
      {"header only", 3, 2, 8, 2},
      {"a recording", 3, 2, 120, 2},
      {"another track", 4, 2, 120, 1},
      {"another weather", 3, 0, 120, 1},
  };
  for (const Case& c : cases) {
    if (&c != cases) {
      TearDown();
      SetUp();
    }
    race.gameMode = kModeTimeAttack;
    race.trackNumber = 3;
    raceSetup.selectedWeather = 2;
    ghostReadValues.recordingBlock = {c.track, 17, 1, 0, 2, 1, 5, c.weather, 0, 0, 0, 0, 0, 0, 0, 0};
    raceSetup.savedRecordingLength = c.length;
    runtime_->car = 4;
    LoadRaceData();
    EXPECT_EQ(race.vehicleCount, c.vehicles) << c.name;
    EXPECT_EQ(race.driverCount, c.vehicles) << c.name;
    if (c.vehicles == 2) {
      EXPECT_EQ(padStates[1].playIndex, 8) << c.name;
      EXPECT_EQ(padStates[1].playLimit, c.length) << c.name;
      EXPECT_EQ(vehicles[1].carNumber, 1) << c.name;  // car 17: the alternate set
      EXPECT_EQ(vehicles[1].altCarSet, 1) << c.name;
      EXPECT_EQ(vehicles[1].tyreSetting, 2) << c.name;  // the ghost's own set-up
      EXPECT_EQ(raceLoad.ghostFlag[1], 2) << c.name;
      EXPECT_FLOAT_EQ(lapRecords.finishOpacity[1], 0.375f) << c.name;
    } else {
      EXPECT_EQ(padStates[1].playback, nullptr) << c.name;
    }
    // The player's own recording starts with its header.
    const std::uint8_t* rec = padStates[0].recording[0];
    ASSERT_NE(rec, nullptr) << c.name;
    EXPECT_EQ(rec[0], 3);
    EXPECT_EQ(rec[1], 4);
    EXPECT_EQ(rec[7], 2);
    EXPECT_EQ(padStates[0].recIndex[0], 8);
    EXPECT_EQ(padStates[0].recLimit[0], 56924);
    EXPECT_EQ(racePhases.replayAfterRace, 0);
  }
}

TEST_F(RaceLoadTest, ADemonstrationOfAnUnknownKindReadsNoRecording) {
  race.gameMode = kModeDemo;
  raceLoad.demoKind = 7;
  ghostReadValues.recordingBlock = {2, 3, 0, 1, 2, 1, 5, 3, 0, 0, 0, 0, 0, 0, 0, 0};
  bool asked = false;
  static bool* flag = nullptr;
  flag = &asked;
  raceLoadHooks.attractDemoFile = [] {
    *flag = true;
    return std::filesystem::path("missing.dat");
  };
  LoadRaceData();
  EXPECT_FALSE(asked);
  // The header already there drives the run: track, car and weather.
  EXPECT_EQ(race.trackNumber, 2);
  EXPECT_EQ(vehicles[0].carNumber, 3);
  EXPECT_EQ(race.weather, 3);
  EXPECT_EQ(race.vehicleCount, 1);
  EXPECT_EQ(vehicles[0].colour[0], 255);
  EXPECT_EQ(IsGhostRecording(), 1);
}

TEST_F(RaceLoadTest, AReplayLoadKeepsTrackModelsMusicAndClock) {
  race.gameMode = kModeArcade;
  race.humanPlayers = 2;
  LoadRaceData();
  EXPECT_EQ(race.replayState, kReplayLive);
  EXPECT_EQ(viewCount, 2);
  ASSERT_EQ(musicTracks.size(), 1u);
  EXPECT_EQ(musicTracks[0], -1);
  // The first player began the last lap first, so the frames start from
  // its store, though the replay follows the second player.
  stepClock.accumulated = 7.25;
  racePhases.finishers = 1;
  SaveLastLapState(carSlots[15].bytes);
  std::memset(carSlots[14].bytes, 0, kLastLapBlockSize);
  raceEnd.lastLapStore = 0;
  raceLoad.bestNumber = 1;
  vehicles[0].lapsDone = 2;  // changed after the save
  drivers[1].flags |= kDriverFinished;
  racePhases.finishers = 2;
  stepClock.accumulated = 12.5;
  ghostSlots.frameCounts = {300, 300, 300, 300, 300, 300, 300, 300};
  ghostSlots.playPositions = {299, 299, 0, 0, 0, 0, 0, 0};
  racePhases.replayMode = 1;
  race.dataLoaded = 0;
  LoadRaceData();
  EXPECT_EQ(tracksLoaded, 1);
  EXPECT_EQ(carsLoaded, 2);
  EXPECT_EQ(musicTracks.size(), 1u);
  // The clock, the vehicles, the drivers and the finishers come back from
  // the store, not from a reset.
  EXPECT_EQ(stepClock.accumulated, 7.25);
  EXPECT_EQ(vehicles[0].lapsDone, 0);
  EXPECT_EQ(drivers[1].flags & kDriverFinished, 0);
  EXPECT_EQ(racePhases.finishers, 1);
  EXPECT_EQ(racePhases.racePhase, 4);
  EXPECT_EQ(racePhases.replayAfterRace, 0);
  EXPECT_EQ(race.dataLoaded, 1);
  // The frames play from the first one, on one view of the replayed car.
  EXPECT_EQ(race.replayState, kReplayPlaying);
  EXPECT_EQ(ghostSlots.frameCounts[0], 300);
  EXPECT_EQ(ghostSlots.playPositions[0], 0);
  EXPECT_EQ(ghostSlots.playPositions[1], 0);
  EXPECT_EQ(viewCount, 1);
  EXPECT_EQ(views[0].vehicle, 1);

  // A live race loaded after it is live again.
  racePhases.replayMode = 0;
  race.dataLoaded = 0;
  LoadRaceData();
  EXPECT_EQ(race.replayState, kReplayLive);
  EXPECT_EQ(viewCount, 2);
  EXPECT_EQ(ghostSlots.frameCounts[0], 0);
}

// Every race starts with empty skid-mark rings and a display list begun on
// its views, laid out for its players.
TEST_F(RaceLoadTest, ALoadEmptiesTheSkidRingsAndBeginsADisplayListOnItsViews) {
  race.gameMode = kModeArcade;
  race.humanPlayers = 2;
  std::int32_t* counters = GetEngineRuntimeCounters();
  ASSERT_NE(counters, nullptr);
  counters[5] = 7;   // a head
  counters[40] = 3;  // a tail
  engineFrame.width = 640;
  engineFrame.height = 480;
  views[0] = views[1] = ViewRecord{};
  LoadRaceData();
  EXPECT_EQ(counters[5], 0);
  EXPECT_EQ(counters[40], 0);
  const auto rect = [](const ViewRecord& v) { return std::vector<std::int32_t>{v.x, v.y, v.width, v.height}; };
  EXPECT_EQ(rect(views[0]), (std::vector<std::int32_t>{8, 8, 544, 232}));
  EXPECT_EQ(rect(views[1]), (std::vector<std::int32_t>{8, 241, 544, 232}));
}

// The ground cache keeps planes of the track it was filled on: the next race,
// on a track whose ground lies 1.5 units higher, must stand on its own.
float groundTrackHeight = 10.0f;
void LoadArenaOfGroundHeight(std::int32_t number) {
  test::ArenaOptions o = test::LoopArena();
  o.height = groundTrackHeight;
  o.start[2] = groundTrackHeight;
  ASSERT_FALSE(LoadTrackImage(test::BuildArenaTrack(o), number).has_value());
}

TEST_F(RaceLoadTest, TheNextRaceOnAnotherTrackFindsThatTracksGround) {
  raceLoadHooks.loadTrack = LoadArenaOfGroundHeight;
  race.gameMode = kModePractice;
  groundTrackHeight = 10.0f;
  LoadRaceData();
  const float point[3] = {100.0f, 100.0f, 11.0f};
  EXPECT_FLOAT_EQ(GetGroundHeight(point), 1.0f);
  groundTrackHeight = 11.5f;
  race.trackNumber = 1;
  race.dataLoaded = 0;
  LoadRaceData();
  EXPECT_FLOAT_EQ(GetGroundHeight(point), -0.5f);
  groundTrackHeight = 10.0f;
}

// The instant replay's ambient voice starts afresh: the race's source,
// marked as started though the race end silenced every voice, and the
// effect row of its last start beep do not carry over.
TEST_F(RaceLoadTest, AReplayLoadStartsTheAmbientSoundAfresh) {
  race.gameMode = kModeArcade;
  LoadRaceData();
  SaveLastLapState(carSlots[15].bytes);
  ambientSelection.instance = ambientSelection.previousInstance = 3;
  ambientSelection.row = ambientSelection.previousRow = 2;
  ambientSelection.started = 1;
  ambientSelection.distance = 40.0f;
  lastEffectRow = 7;
  racePhases.replayMode = 1;
  race.dataLoaded = 0;
  LoadRaceData();
  ASSERT_EQ(race.replayState, kReplayPlaying);
  EXPECT_EQ(ambientSelection.started, 0);
  EXPECT_EQ(ambientSelection.instance, -1);
  EXPECT_EQ(ambientSelection.previousInstance, -1);
  EXPECT_EQ(ambientSelection.row, -1);
  EXPECT_EQ(ambientSelection.previousRow, -1);
  EXPECT_EQ(ambientSelection.distance, 8589934592.0f);
  EXPECT_EQ(lastEffectRow, -1);
}

int textureClears = 0;
EngineTextureCallbacks countingDriver{};

TEST_F(RaceLoadTest, ALoadEmptiesTheTexturesStartsTheSoundsAndSetsTheFrameClock) {
  countingDriver.clearTextures = [] { ++textureClears; };
  SetEngineTextureEntry([] { return &countingDriver; });
  textureClears = 0;
  test::SoundRecorder sound;
  SetMillisecondSource([] { return std::uint32_t{1234}; });
  race.gameMode = kModeArcade;
  race.humanPlayers = 1;
  LoadRaceData();
  EXPECT_EQ(textureClears, 1);
  // Both cars' engine loops run (silent until the vehicles ask for a level)
  // and the race's effects are loaded.
  ASSERT_NE(voices[0].sample, nullptr);
  ASSERT_NE(voices[2].sample, nullptr);
  EXPECT_EQ(sound.Playing(), 2);
  EXPECT_NE(SlotSample(13, 3), nullptr);  // the countdown beep
  // 1234 ms stands for frame 12 * 3 + 34 / 33 at 30 frames a second.
  EXPECT_EQ(ghostRaceClock.milliseconds, 1234);
  EXPECT_EQ(ghostRaceClock.frame, 37);
  EXPECT_EQ(ghostRaceClock.stepIndex, 0);

  // The instant replay keeps the race's textures but starts the loops again
  // after the race end stopped them.
  std::uint8_t store[kLastLapBlockSize];
  SaveLastLapState(store);
  std::memcpy(carSlots[15].bytes, store, sizeof store);
  ResetVoices();
  EXPECT_EQ(sound.Playing(), 0);
  racePhases.replayMode = 1;
  race.dataLoaded = 0;
  LoadRaceData();
  EXPECT_EQ(textureClears, 1);
  EXPECT_EQ(sound.Playing(), 2);
  SetMillisecondSource(nullptr);
  SetEngineTextureEntry(nullptr);
}

}  // namespace
}  // namespace brackwind
