// Whole races through the race session on the synthetic loop arena and car.
#include <gtest/gtest.h>

#include "race/race_session.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/camera_vehicle.h"
#include "engine/engine_runtime.h"
#include "engine/ghost_console.h"
#include "engine/ghost_record.h"
#include "engine/hud_pause_menu.h"
#include "engine/hud_race.h"
#include "engine/offset_anchor.h"
#include "engine/model_loader.h"
#include "engine/race_console.h"
#include "engine/race_driver.h"
#include "engine/race_end.h"
#include "engine/race_globals.h"
#include "engine/race_load.h"
#include "engine/race_phase.h"
#include "engine/race_process.h"
#include "engine/race_view.h"
#include "engine/track.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "engine/vehicle_control.h"
#include "engine/vehicle_pad.h"
#include "engine/world_animation.h"
#include "engine/world_start_lights.h"
#include "engine/world_view.h"
#include "support/log_capture.h"
#include "support/vehicle_fixtures.h"
#include "support/vehicle_race.h"

namespace brackwind {
namespace {

class RaceSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateModelLoader(&loader_);
    runtime_ = std::make_unique<EngineRuntime>();
    raceLoadHooks = RaceLoadHooks{};
    raceLoadHooks.loadTrack = test::LoadLoopArenaTrack;
    raceLoadHooks.setupCar = test::LoadFixtureCarInSlot;
    raceLoad.carLoaded.fill(0);
    SetMillisecondSource([] { return std::uint32_t{0}; });
  }
  void TearDown() override {
    SetRaceControlSource(RaceControlSource{});
    SetProcess(nullptr);
    SetMillisecondSource(nullptr);
    DestroyEngineRuntime(runtime_.get());
    DestroyModelLoader(loader_);
  }
  // Ticks until the race stops, at most `cap` ticks.
  static RaceTickResult RunToEnd(RaceSession& session, int cap, int* ticks) {
    RaceTickResult code = RaceTickResult::kGoesOn;
    for (*ticks = 0; *ticks < cap && code == RaceTickResult::kGoesOn; ++*ticks) code = session.Tick();
    return code;
  }
  // Starts a race on autopilot (one lap in arcade; a season race has three)
  // and drives it live up to the step before its instant replay loads.
  // Keeps vehicle 0's position after every step that recorded a frame, and
  // its race time when the result was recorded.
  void DriveToTheReplay(RaceSession& session, std::int32_t mode = kModeArcade) {
    RaceSetup setup;
    setup.mode = mode;
    setup.track = 0;
    setup.laps = 1;
    setup.autopilot = true;
    session.Start(setup, PackEntry(), false);
    livePositions_.clear();
    liveTime_ = -1.0f;
    liveFinish_ = -1;
    for (int tick = 0; racePhases.replayMode == 0; ++tick) {
      ASSERT_LT(tick, 30 * 60 * 10);
      // The last lap's recording begins at the start of the step that
      // follows the line, so that step's pose is its first frame.
      ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
      ASSERT_EQ(race.replayState, kReplayLive);
      const bool recording = IsGhostRecording() != 0;
      if (recording) {
        const float* p = vehicles[0].chassis.state.position;
        livePositions_.push_back({p[0], p[1], p[2]});
      }
      if (liveFinish_ < 0 && recording && (drivers[0].flags & kDriverFinished) != 0) {
        liveFinish_ = static_cast<std::int32_t>(livePositions_.size()) - 1;
      }
      if (liveTime_ < 0.0f && raceLoad.raceResultReady != 0) liveTime_ = vehicles[0].totalTime;
    }
    ASSERT_GT(liveTime_, 5.0f);
    // One frame a step from the step after the last lap began.
    ASSERT_EQ(static_cast<std::size_t>(ghostSlots.frameCounts[0]), livePositions_.size());
  }
  // The frame of a slot, unpacked over the vehicle's current state.
  static GhostState Frame(int slot, std::int32_t position) {
    GhostFrame frame;
    std::copy_n(GhostSlot(slot).begin() + static_cast<std::ptrdiff_t>(position) * 24, 24, frame.begin());
    GhostState state{};
    GatherGhostState(vehicles[slot], state);
    UnpackGhostFrame(state, frame);
    return state;
  }
  // Vehicle 0 stands exactly on its frame, and that frame is the live pose
  // of the same step within the quantum of the frame format.
  void ExpectPoseOfFrame(std::int32_t position) {
    ASSERT_LT(static_cast<std::size_t>(position), livePositions_.size());
    const GhostState f = Frame(0, position);
    const float* p = vehicles[0].chassis.state.position;
    const float* q = vehicles[0].chassis.state.rotation;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i], f[static_cast<std::size_t>(4 + i)]) << "frame " << position;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(q[i], f[static_cast<std::size_t>(i)]) << "frame " << position;
    const auto& live = livePositions_[static_cast<std::size_t>(position)];
    // x and y give their lowest three and two bits to event flags.
    EXPECT_NEAR(p[0], live[0], 8.0 / 8192) << "frame " << position;
    EXPECT_NEAR(p[1], live[1], 4.0 / 8192) << "frame " << position;
    EXPECT_NEAR(p[2], live[2], 1.0 / 128) << "frame " << position;
  }
  // The play position the next step plays: 0 on the step that loads the
  // replay.
  static std::int32_t NextPlayed() { return race.dataLoaded == 0 ? 0 : ghostSlots.playPositions[0]; }

  std::unique_ptr<EngineRuntime> runtime_;
  ModelLoader* loader_ = nullptr;
  std::vector<std::array<float, 3>> livePositions_;
  float liveTime_ = -1.0f;
  std::int32_t liveFinish_ = -1;  // the frame of the step the player finished in
};

// The race input as a test sets it: a flag word and the two analogue values.
std::uint32_t inputFlags = 0;
std::uint32_t PollInput(void*, std::int32_t* steering, std::int32_t* throttle) {
  *steering = -80;  // hard over, throttle open: nothing a replay may follow
  *throttle = 80;
  return inputFlags;
}
void SetInput(std::uint32_t flags) {
  inputFlags = flags;
  RaceControlSource source;
  source.poll = PollInput;
  SetRaceControlSource(source);
}

TEST_F(RaceSessionTest, OneLapArcadeRaceOnAutopilotEndsWithAResultAfterItsReplay) {
  test::LogCapture log;
  RaceSetup setup;
  setup.mode = kModeArcade;
  setup.track = 0;
  setup.laps = 1;
  setup.autopilot = true;
  setup.players[0].camera = 7;  // clamped to the trackside camera
  RaceSession session;
  session.Start(setup, PackEntry(), false);
  EXPECT_EQ(race.vehicleCount, 2);
  EXPECT_EQ(race.lapCount, 1);
  EXPECT_EQ(session.cameras[0], 3);
  EXPECT_EQ(*GetRaceStartedFlag(), 1);  // no waiting for start
  EXPECT_TRUE(session.musicPending);

  int ticks = 0;
  const RaceTickResult code = RunToEnd(session, 30 * 60 * 5, &ticks);
  ASSERT_EQ(code, RaceTickResult::kFinished) << "after " << ticks << " ticks";
  EXPECT_FALSE(session.musicPending);  // the opening fade finished
  const RaceResult& r = session.Result();
  EXPECT_EQ(r.laps, 1);
  EXPECT_EQ(r.players[0].lap, 1);
  EXPECT_GT(r.players[0].raceTime, 5.0f);
  EXPECT_GT(r.players[0].lapTimes[0], 5.0f);
  EXPECT_FLOAT_EQ(r.players[0].bestLapTime, r.players[0].lapTimes[0]);
  EXPECT_EQ(r.players[1].lap, 0);  // one player: the second slot stays zero
  EXPECT_TRUE(r.consoleGhost.empty());
  EXPECT_EQ(raceEnd.replaysRun, 1);
  EXPECT_EQ(log.Count("SAVING LAST LAP INFO"), 1u);
  EXPECT_EQ(log.Count("bestNumber = 0"), 1u);
  EXPECT_EQ(log.Count("Shutting down the race session."), 1u);
  EXPECT_EQ(log.Count("Shut down the race session."), 1u);
  // After the end the engine stays parked: a further tick reports the quit.
  EXPECT_EQ(session.Tick(), RaceTickResult::kQuit);
}

// A scripted two-player race ends only when both players have finished, so
// the autopilot drives both players' cars: the race reaches its result with
// a lap for each of them.
TEST_F(RaceSessionTest, TwoPlayerArcadeRaceOnAutopilotFinishesForBothPlayers) {
  RaceSetup setup;
  setup.mode = kModeArcade;
  setup.track = 0;
  setup.laps = 1;
  setup.playerCount = 2;
  setup.autopilot = true;
  RaceSession session;
  session.Start(setup, PackEntry(), false);
  ASSERT_EQ(race.humanPlayers, 2);
  int ticks = 0;
  ASSERT_EQ(RunToEnd(session, 30 * 60 * 5, &ticks), RaceTickResult::kFinished) << "after " << ticks << " ticks";
  const RaceResult& r = session.Result();
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(r.players[i].lap, 1) << "player " << i + 1;
    EXPECT_GT(r.players[i].raceTime, 5.0f) << "player " << i + 1;
  }
}

// An arcade race against the computer, driven as a player would: the
// accelerator held from the first step. Until the lights release the field
// at the end of the countdown nobody moves and no clock runs; the finished
// player's clocks stand; a camera switch marks only the step it happened in.
TEST_F(RaceSessionTest, NobodyJumpsTheStartAndFinishedClocksStand) {
  RaceSetup setup;
  setup.mode = kModeArcade;
  setup.track = 0;
  setup.laps = 1;
  setup.players[0].car = 3;
  vehicles[1].carNumber = 9;  // left over from an earlier race
  SetInput(race_input::kAccelerateUp);
  RaceSession session;
  session.Start(setup, PackEntry(), false);
  EXPECT_EQ(vehicles[1].carNumber, 3);  // the arcade opponent drives the player's car
  EXPECT_EQ(vehicles[1].altCarSet, 0);
  float start[2][2];
  for (int v = 0; v < 2; ++v) {
    start[v][0] = vehicles[v].chassis.state.position[0];
    start[v][1] = vehicles[v].chassis.state.position[1];
  }
  int held = 0;
  for (; racePhases.racePhase < 3; ++held) {
    ASSERT_LT(held, 30 * 10);
    ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
    for (int v = 0; v < 2; ++v) {
      EXPECT_EQ(drivers[v].flags & kDriverStopped, kDriverStopped);
      EXPECT_NEAR(vehicles[v].chassis.state.position[0], start[v][0], 0.05f) << "vehicle " << v << " step " << held;
      EXPECT_NEAR(vehicles[v].chassis.state.position[1], start[v][1], 0.05f) << "vehicle " << v << " step " << held;
      EXPECT_EQ(vehicles[v].totalTime, 0.0f) << "vehicle " << v << " step " << held;
      EXPECT_EQ(vehicles[v].gear, 0) << "vehicle " << v;  // held out of gear
    }
    // No camera changed during the countdown (the start's own choice
    // included).
    EXPECT_EQ(vehicleCameras[0].mode, 0);
  }
  // The countdown: 2.2 + 2.3 s once the race has started.
  EXPECT_GE(held, 130);
  EXPECT_LE(held, 140);
  // Released: both cars drive off and their clocks run.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
  for (int v = 0; v < 2; ++v) {
    EXPECT_EQ(drivers[v].flags & kDriverStopped, 0);
    EXPECT_NEAR(vehicles[v].totalTime, 60 * kPhysicsStep, 1e-3f) << "vehicle " << v;
    const float dx = vehicles[v].chassis.state.position[0] - start[v][0];
    const float dy = vehicles[v].chassis.state.position[1] - start[v][1];
    EXPECT_GT(dx * dx + dy * dy, 4.0f) << "vehicle " << v;
    EXPECT_LT(dx * dx + dy * dy, 60.0f * 60.0f) << "vehicle " << v;
  }
  // A camera press marks its step; the next step clears the mark.
  SetInput(race_input::kAccelerateUp | race_input::kCameraDown);
  ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
  EXPECT_EQ(vehicleCameras[0].mode, 1);
  SetInput(race_input::kAccelerateUp);
  ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
  EXPECT_EQ(vehicleCameras[0].mode, 0);
  // The player is driven home; from the finish its clocks stand.
  vehicles[0].driverRoutine = ComputerDriverRoutine;
  vehicles[0].computer = true;
  int ticks = 0;
  while ((drivers[0].flags & kDriverFinished) == 0) {
    ASSERT_LT(++ticks, 30 * 60 * 3);
    ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
  }
  const float total = vehicles[0].totalTime;
  const float lap = vehicles[0].lapTime;
  EXPECT_GT(total, 5.0f);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
  EXPECT_EQ(vehicles[0].totalTime, total);
  EXPECT_EQ(vehicles[0].lapTime, lap);
  session.Abort();
}

// The start lights run through the countdown: held on their first pose
// before it, played once while it runs, still once the race is on.
TEST_F(RaceSessionTest, TheStartLightsPlayOnceThroughTheCountdown) {
  SetConvertedModelReader(test::ReadModelLightsFixture);
  RaceSetup setup;
  setup.mode = kModeArcade;
  setup.track = 0;
  setup.laps = 1;
  RaceSession session;
  session.Start(setup, PackEntry(), false);
  ASSERT_EQ(StartLightAnimationCount(), 1);
  // Placed at the track's start, facing along its start heading.
  ASSERT_TRUE(startLights.placed);
  EXPECT_EQ(startLights.start[0], trackHeader.start[0]);
  EXPECT_EQ(startLights.start[1], trackHeader.start[1]);
  EXPECT_EQ(startLights.height, trackHeader.start[2]);
  EXPECT_NEAR(startLights.aim[0] - startLights.start[0], std::cos(trackHeader.startHeading), 1e-5f);
  EXPECT_NEAR(startLights.aim[1] - startLights.start[1], std::sin(trackHeader.startHeading), 1e-5f);
  const auto* animation = AnchorPointer<const TrackAnimation>(startLights.animations[1]);
  EXPECT_EQ(animation->flags & (kAnimationLoop | kAnimationBackAndForth), 0);
  const float* output = AnchorPointer<const float>(animation->output);
  ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
  EXPECT_TRUE(StartLightsShowing());
  while (racePhases.racePhase == 0) ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
  EXPECT_EQ(StartLightAnimationTime(0), 0.0f);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
  EXPECT_NEAR(StartLightAnimationTime(0), 30 * kPhysicsStep, 1e-4f);
  EXPECT_NEAR(output[0], 500.0f, 1.0f);
  while (racePhases.racePhase < 4) ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
  EXPECT_EQ(output[0], 1000.0f);
  const float time = StartLightAnimationTime(0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
  EXPECT_FALSE(StartLightsShowing());
  EXPECT_EQ(StartLightAnimationTime(0), time);
  session.Abort();
  SetConvertedModelReader(nullptr);
}

// A season race: the opponents' cars come from the stage's table, whatever
// their records held before.
TEST_F(RaceSessionTest, SeasonOpponentsDriveTheStagesCars) {
  struct Case {
    std::uint8_t stage;
    std::int32_t firstOpponent;   // the stage's car
    std::int32_t secondOpponent;  // the lowest car of the stage's car mask
  };
  for (const Case c : {Case{0, 1, 0}, Case{1, 0, 4}, Case{2, 4, 2}, Case{5, 5, 5}}) {
    SCOPED_TRACE(static_cast<int>(c.stage));
    RaceSetup setup;
    setup.mode = kModeSeason;
    setup.season = c.stage;
    setup.players[0].car = 7;
    vehicles[1].carNumber = vehicles[2].carNumber = 11;
    RaceSession session;
    session.Start(setup, PackEntry(), false);
    ASSERT_EQ(race.vehicleCount, 3);
    EXPECT_EQ(vehicles[0].carNumber, 7);
    EXPECT_EQ(vehicles[1].carNumber, c.firstOpponent);
    EXPECT_EQ(vehicles[2].carNumber, c.secondOpponent);
    session.Abort();
  }
}

// A car of the alternate set keeps its own car number in the list the race
// view loads its models from: the set is a flag beside the number.
TEST_F(RaceSessionTest, TheRaceCarsOfAnAlternateSetCarCarryItsCarNumber) {
  RaceSetup setup;
  setup.mode = kModeArcade;
  setup.track = 0;
  setup.laps = 1;
  setup.players[0].car = 17;  // car 1 of the alternate set
  RaceSession session;
  session.Start(setup, PackEntry(), false);
  ASSERT_EQ(race.vehicleCount, 2);
  EXPECT_EQ(vehicles[0].altCarSet, 1);
  EXPECT_EQ(vehicles[1].altCarSet, 0);  // the arcade opponent drives the standard set
  const std::vector<RaceCarEntry> cars = CollectRaceCars();
  ASSERT_EQ(cars.size(), 2u);
  for (std::size_t i = 0; i < cars.size(); ++i) {
    EXPECT_EQ(cars[i].car, 1) << "vehicle " << i;
    for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(cars[i].color[c], vehicles[i].colour[c]) << "vehicle " << i;
  }
  session.Abort();
}

// A championship race of 20 drivers, three laps, on the fixture's short
// lap, driven by the autopilot.
void StartShortLapChampionship(RaceSession& session) {
  RaceSetup setup;
  setup.mode = kModeSeason;
  setup.track = 0;
  setup.autopilot = true;
  session.Start(setup, PackEntry(), false);
  ASSERT_EQ(race.driverCount, 20);
  ASSERT_EQ(race.lapCount, 3);
}

// A championship race of 20 drivers on a lap far shorter than the field's
// spread. The place the display shows is the player's rank on the road, so
// the place it finishes in is the one shown just before the line: every
// driver ahead on the road has crossed the line first. A driver started
// past the finish would never finish and rank ahead all race.
TEST_F(RaceSessionTest, AChampionshipRaceFinishesInThePlaceTheDisplayShowedBeforeTheLine) {
  RaceSession session;
  ASSERT_NO_FATAL_FAILURE(StartShortLapChampionship(session));
  ASSERT_LT(TrackLapLength() * 3.0f, 7150.0f);  // the field reaches past the finish
  for (int i = 1; i < race.driverCount; ++i) EXPECT_LT(drivers[i].lapsDone, race.lapCount) << "driver " << i;
  std::int32_t shown = -1;
  std::int32_t ticks = 0;
  for (; (drivers[0].flags & kDriverFinished) == 0; ++ticks) {
    ASSERT_LT(ticks, 30 * 60 * 5);
    shown = HudRecordOf(vehicles[0]).place;
    ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
  }
  const std::int32_t finished = HudRecordOf(vehicles[0]).place;
  EXPECT_EQ(finished, vehicles[0].raceOrder);
  EXPECT_EQ(finished, shown) << "shown " << shown + 1 << " before the line, finished " << finished + 1;
  session.Abort();
}

// The same field on the same short lap: the drivers placed a lap or two
// ahead of the grid start on their first lap, where they stood in their
// own, so each one drives the line three times over before it finishes and
// covers the race's whole distance from where it started.
TEST_F(RaceSessionTest, EveryDriverOfAFieldLongerThanTheLapDrivesTheWholeRace) {
  RaceSession session;
  ASSERT_NO_FATAL_FAILURE(StartShortLapChampionship(session));
  const float lap = TrackLapLength();
  ASSERT_GT(lap, 0.0f);
  ASSERT_LT(lap * 2.0f, 7150.0f);  // the field reaches two laps past the grid
  const auto distanceOf = [](const Driver& d) { return d.vehicle != nullptr ? d.vehicle->raceDistance : d.distance; };
  std::array<float, 20> start{};
  for (int i = 0; i < race.driverCount; ++i) {
    EXPECT_EQ(drivers[i].lapsDone, 0) << "driver " << i;
    start[static_cast<std::size_t>(i)] = distanceOf(drivers[i]);
    EXPECT_LT(start[static_cast<std::size_t>(i)], lap) << "driver " << i;
  }
  std::array<bool, 20> finished{};
  int finishers = 0;
  for (int ticks = 0; (drivers[0].flags & kDriverFinished) == 0; ++ticks) {
    ASSERT_LT(ticks, 30 * 60 * 5);
    ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
    for (int i = 0; i < race.driverCount; ++i) {
      const auto k = static_cast<std::size_t>(i);
      if (finished[k] || (drivers[i].flags & kDriverFinished) == 0) continue;
      finished[k] = true;
      ++finishers;
      // From where it started in its lap, three times past the line.
      const float covered = distanceOf(drivers[i]) - start[k];
      EXPECT_GT(covered, 3.0f * lap - std::fmod(start[k], lap) - 0.05f * lap)
          << "driver " << i << " started " << start[k] << " along a lap of " << lap;
    }
  }
  EXPECT_GE(finishers, 10) << "the drivers that started ahead finished";
  session.Abort();
}

TEST_F(RaceSessionTest, ATimeAttackReturnsTheRecordingAsAConsoleGhost) {
  RaceSetup setup;
  setup.mode = kModeTimeAttack;
  setup.track = 0;
  setup.laps = 1;
  setup.autopilot = true;
  setup.players[0].car = 5;
  RaceSession session;
  session.Start(setup, PackEntry(), false);
  EXPECT_EQ(race.vehicleCount, 1);  // no ghost to race against
  int ticks = 0;
  ASSERT_EQ(RunToEnd(session, 30 * 60 * 5, &ticks), RaceTickResult::kFinished);
  const RaceResult& r = session.Result();
  EXPECT_EQ(r.players[0].lap, 1);
  // The header, then two bytes a step up to the finish.
  ASSERT_GT(r.consoleGhost.size(), 8u + 2u * 150u);
  EXPECT_EQ(r.consoleGhost.size() % 2, 0u);
  EXPECT_EQ(r.consoleGhost[0], 0);  // the track
  EXPECT_EQ(r.consoleGhost[1], 5);  // the car
  EXPECT_TRUE(IsValidConsoleGhost(r.consoleGhost));
  const auto note = EncodeConsoleGhost(r.consoleGhost);
  ASSERT_TRUE(note.has_value());
  const auto back = DecodeConsoleGhost(*note);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(back->begin(), back->begin() + static_cast<std::ptrdiff_t>(r.consoleGhost.size())),
            r.consoleGhost);

  // One 24-byte frame a step; the last one is the car where it stopped.
  ASSERT_GE(r.ghostFrames.size(), 24u * 150u);
  ASSERT_EQ(r.ghostFrames.size() % 24, 0u);
  GhostFrame last;
  std::copy_n(r.ghostFrames.end() - 24, 24, last.begin());
  GhostState actual{};
  GatherGhostState(vehicles[0], actual);
  GhostState replayed = actual;
  UnpackGhostFrame(replayed, last);
  EXPECT_NEAR(replayed[4], actual[4], 8.0 / 8192);
  EXPECT_NEAR(replayed[5], actual[5], 8.0 / 8192);
  EXPECT_NEAR(replayed[6], actual[6], 1.0 / 128);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(replayed[i], actual[i], 2.0 / 32768) << i;
}

TEST_F(RaceSessionTest, ATimeAttackGhostOfFramesDrivesTheSecondCarAlongTheRecordedRun) {
  // A first run on autopilot gives the ghost: its frames, and its header
  // as the ghost's settings.
  RaceSetup setup;
  setup.mode = kModeTimeAttack;
  setup.track = 0;
  setup.laps = 1;
  setup.autopilot = true;
  std::vector<std::array<float, 3>> firstRun;
  RaceResult first;
  {
    RaceSession session;
    session.Start(setup, PackEntry(), false);
    for (int tick = 0; tick < 30 * 60 * 5; ++tick) {
      if (session.Tick() != RaceTickResult::kGoesOn) break;
      if (IsGhostRecording() != 0 && ghostSlots.frameCounts[0] > static_cast<std::int32_t>(firstRun.size())) {
        const float* p = vehicles[0].chassis.state.position;
        firstRun.push_back({p[0], p[1], p[2]});
      }
    }
    first = session.Result();
  }
  ASSERT_GE(first.ghostFrames.size(), 24u * 150u);
  ASSERT_GE(first.consoleGhost.size(), 8u);

  // The second run races that ghost: vehicle 1 stands on the recorded
  // frame of each step, and the first run's car stood there too.
  setup.autopilot = false;
  setup.ghostFrames = first.ghostFrames;
  std::copy_n(first.consoleGhost.begin(), 8, setup.ghostSettings.begin());
  RaceSession session;
  session.Start(setup, PackEntry(), false);
  ASSERT_EQ(race.vehicleCount, 2);
  ASSERT_NE(padStates[1].playback, nullptr);
  EXPECT_EQ(padStates[1].playLimit, 8);  // the header alone: no input steps
  float travelled = 0.0f;
  const float start[3] = {vehicles[1].chassis.state.position[0], vehicles[1].chassis.state.position[1],
                          vehicles[1].chassis.state.position[2]};
  for (int tick = 0; tick < 200; ++tick) {
    const std::int32_t played = ghostSlots.playPositions[1];
    ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
    const float* p = vehicles[1].chassis.state.position;
    ASSERT_LT(static_cast<std::size_t>(played), firstRun.size());
    const auto& recorded = firstRun[static_cast<std::size_t>(played)];
    EXPECT_NEAR(p[0], recorded[0], 8.0 / 8192) << "tick " << tick;
    EXPECT_NEAR(p[1], recorded[1], 8.0 / 8192) << "tick " << tick;
    EXPECT_NEAR(p[2], recorded[2], 1.0 / 128) << "tick " << tick;
    travelled = std::max(travelled, std::hypot(p[0] - start[0], p[1] - start[1]));
  }
  EXPECT_GT(travelled, 20.0f);  // the ghost drove off, it did not stand on its first frame
  session.Abort();
}

TEST_F(RaceSessionTest, CartridgeGhostsOfOddOrOutOfRangeLengthsAreIgnored) {
  struct Case {
    std::size_t size;
    bool accepted;
  };
  const Case cases[] = {{9, false}, {10, true}, {8, false}, {56924, true}, {56926, false}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> ghost(c.size, 0x11);
    EXPECT_EQ(IsValidConsoleGhost(ghost), c.accepted) << c.size;
  }
  RaceSetup setup;
  setup.mode = kModeTimeAttack;
  setup.track = 0;
  setup.weather = 0;
  setup.autopilot = true;
  setup.consoleGhost = std::vector<std::uint8_t>(10, 0x11);
  RaceSession session;
  session.Start(setup, PackEntry(), false);
  ASSERT_EQ(session.consoleGhost.size(), 10u);
  EXPECT_EQ(session.consoleGhost[0], 0);  // the set-up's track and weather
  EXPECT_EQ(session.consoleGhost[7], 0);
  EXPECT_EQ(race.vehicleCount, 2);
  EXPECT_EQ(padStates[1].playback, session.consoleGhost.data());
  EXPECT_EQ(padStates[1].playLimit, 10);
  EXPECT_EQ(IsGhostRecording(), 1);
  session.Abort();
  int ticks = 0;
  EXPECT_EQ(RunToEnd(session, 3, &ticks), RaceTickResult::kQuit);
}

TEST_F(RaceSessionTest, TheInstantReplayPlaysTheRecordedLastLapAndEndsAtTheLine) {
  test::LogCapture log;
  // A season race lends its three cars among twenty drivers: its replay
  // must begin with them lent and finished as they were.
  for (const std::int32_t mode : {kModeArcade, kModeSeason}) {
    SCOPED_TRACE(mode);
    RaceSession session;
    DriveToTheReplay(session, mode);
    // The player's controls now steer hard and accelerate, and drive vehicle 0
    // in place of the computer driver once the replay has loaded.
    SetInput(race_input::kLeft | race_input::kAccelerateDown);
    std::int32_t replayFinish = -1;
    bool endedByTheLine = false;
    RaceTickResult code = RaceTickResult::kGoesOn;
    for (int tick = 0; code == RaceTickResult::kGoesOn; ++tick) {
      ASSERT_LT(tick, static_cast<int>(livePositions_.size()) + 30);
      const bool ran = IsProcess(ProcessRace);
      const std::int32_t played = NextPlayed();
      code = session.Tick();
      if (!ran || !IsProcess(ProcessRace) || race.replayState == kReplayLive) continue;
      if (tick == 0) {
        ASSERT_EQ(race.replayState, kReplayPlaying);
        ASSERT_EQ(drivers[0].flags & kDriverFinished, 0);  // the last lap lies ahead
        EXPECT_EQ(viewCount, 1);
        EXPECT_EQ(views[0].vehicle, 0);
        vehicles[0].driverRoutine = HumanDriverRoutine;
      }
      ExpectPoseOfFrame(played);
      if (replayFinish < 0 && (drivers[0].flags & kDriverFinished) != 0) replayFinish = played;
      if (!endedByTheLine && racePhases.endKind != 0) {
        endedByTheLine = ghostSlots.playPositions[0] < ghostSlots.frameCounts[0] - 1;
      }
    }
    ASSERT_EQ(code, RaceTickResult::kFinished);
    // The replayed car crosses the line on the same frame as in the race.
    EXPECT_EQ(replayFinish, liveFinish_);
    EXPECT_TRUE(endedByTheLine);
    EXPECT_EQ(raceEnd.replaysRun, 1);
    EXPECT_EQ(race.replayState, kReplayLive);
    const RaceResult& r = session.Result();
    EXPECT_EQ(r.players[0].lap, race.lapCount);
    EXPECT_FLOAT_EQ(r.players[0].raceTime, liveTime_);
  }

  // The next race is a live one from its start.
  SetInput(0);
  RaceSession next;
  RaceSetup setup;
  setup.mode = kModeArcade;
  setup.laps = 1;
  setup.autopilot = true;
  next.Start(setup, PackEntry(), false);
  EXPECT_EQ(race.replayState, kReplayLive);
  EXPECT_EQ(IsGhostRecording(), 0);
  EXPECT_EQ(log.Count("SAVING LAST LAP INFO"), 2u);  // once a race, not again in its replay
}

TEST_F(RaceSessionTest, TheReplayControlsMoveThePlayPositionsAndThePauseKeyEndsTheReplay) {
  RaceSession session;
  DriveToTheReplay(session);
  SetInput(0);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
  ASSERT_EQ(race.replayState, kReplayPlaying);
  const std::int32_t at = ghostSlots.playPositions[0];
  ASSERT_EQ(at, 40);
  struct Step {
    std::uint32_t flags;
    std::int32_t state;
    std::int32_t moved;  // by the end of the step
  };
  const Step steps[] = {
      {kReplayJumpBackBit, kReplayStepping, -10}, {kReplayJumpBackBit, kReplayStepping, -20},
      {0, kReplayPaused, -20},                    {0, kReplayPaused, -20},
      {kReplayStepForwardBit, kReplayStepping, -19}, {kReplayJumpForwardBit, kReplayStepping, -9},
      {kReplayPlayBit, kReplayPlaying, -8},       {0, kReplayPlaying, -7},
  };
  for (const Step& step : steps) {
    SetInput(step.flags);
    const std::int32_t played = NextPlayed();
    ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
    EXPECT_EQ(race.replayState, step.state) << step.flags;
    ExpectPoseOfFrame(played);
    for (int slot = 0; slot < 2; ++slot) EXPECT_EQ(ghostSlots.playPositions[slot], at + step.moved) << step.flags;
  }
  // Back at the start no key goes further back.
  SetInput(kReplayJumpBackBit);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
  EXPECT_EQ(ghostSlots.playPositions[0], 0);

  // The pause key ends the replay (it does not pause it) and the race's own
  // result stands.
  SetInput(0);
  pauseMenu.pauseRequest = 1;
  int ticks = 0;
  EXPECT_EQ(RunToEnd(session, 30, &ticks), RaceTickResult::kFinished);
  EXPECT_EQ(race.pauseWord, 0);
  EXPECT_FLOAT_EQ(session.Result().players[0].raceTime, liveTime_);
}

TEST_F(RaceSessionTest, AReplayEndsWhenItsFramesRunOutShortOfTheLine) {
  RaceSession session;
  DriveToTheReplay(session);
  // As if the lap had been longer than a slot holds.
  for (std::int32_t& count : ghostSlots.frameCounts) count = 25;
  int ticks = 0;
  EXPECT_EQ(RunToEnd(session, 25 + 30, &ticks), RaceTickResult::kFinished);
  EXPECT_EQ(drivers[0].flags & kDriverFinished, 0);  // the car stopped short of the line
  EXPECT_FLOAT_EQ(session.Result().players[0].raceTime, liveTime_);
}

TEST_F(RaceSessionTest, AnAbortedReplayLeavesTheNextRaceLive) {
  RaceSession session;
  DriveToTheReplay(session);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(session.Tick(), RaceTickResult::kGoesOn);
  ASSERT_EQ(race.replayState, kReplayPlaying);
  session.Abort();
  EXPECT_EQ(race.replayState, kReplayLive);
  RaceSession next;
  RaceSetup setup;
  setup.mode = kModeArcade;
  setup.laps = 2;
  setup.autopilot = true;
  next.Start(setup, PackEntry(), false);
  EXPECT_EQ(race.replayState, kReplayLive);
  EXPECT_EQ(racePhases.racePhase, 0);  // from the start, not the replay's race phase
  EXPECT_EQ(race.lapCount, 2);
}

}  // namespace
}  // namespace brackwind
