// Whole races through the race session on the synthetic loop arena and car.
#include "race/race_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/engine_runtime.h"
#include "engine/ghost_console.h"
#include "engine/ghost_record.h"
#include "engine/model_loader.h"
#include "engine/race_end.h"
#include "engine/race_globals.h"
#include "engine/race_load.h"
#include "engine/race_process.h"
#include "engine/track.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "engine/vehicle_pad.h"
#include "support/log_capture.h"
#include "support/vehicle_fixtures.h"

namespace brackwind {
namespace {

void LoadArena(std::int32_t number) {
  ASSERT_FALSE(LoadTrackImage(test::BuildArenaTrack(test::LoopArena()), number).has_value());
}
void LoadFixtureCar(Vehicle& v, std::int32_t slot, std::int32_t) {
  static const std::vector<std::uint8_t> bytes = test::BuildCarFile().bytes;
  ASSERT_FALSE(LoadCarImage(carSlots[slot], bytes).has_value());
  ResetVehicle(v);
}

class RaceSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateModelLoader(&loader_);
    runtime_ = std::make_unique<EngineRuntime>();
    raceLoadHooks = RaceLoadHooks{};
    raceLoadHooks.loadTrack = LoadArena;
    raceLoadHooks.setupCar = LoadFixtureCar;
    raceLoad.carLoaded.fill(0);
    SetMillisecondSource([] { return std::uint32_t{0}; });
  }
  void TearDown() override {
    SetProcess(nullptr);
    SetMillisecondSource(nullptr);
    DestroyEngineRuntime(runtime_.get());
    DestroyModelLoader(loader_);
  }
  // Ticks until a code other than 0, at most `cap` ticks.
  static int RunToEnd(RaceSession& session, int cap, int* ticks) {
    int code = 0;
    for (*ticks = 0; *ticks < cap && code == 0; ++*ticks) code = session.Tick();
    return code;
  }
  std::unique_ptr<EngineRuntime> runtime_;
  ModelLoader* loader_ = nullptr;
};

TEST_F(RaceSessionTest, OneLapArcadeRaceOnAutopilotEndsWithAResultAfterItsReplay) {
  test::LogCapture log;
  RaceSetup setup;
  setup.mode = kModeArcade;
  setup.track = 0;
  setup.laps = 1;
  setup.autopilot = true;
  setup.players[0].camera = 7;  // clamped to the trackside camera
  RaceSession session;
  session.Start(setup, "no-such-music-dir", false);
  EXPECT_EQ(race.vehicleCount, 2);
  EXPECT_EQ(race.lapCount, 1);
  EXPECT_EQ(session.cameras[0], 3);
  EXPECT_EQ(*GetRaceStartedFlag(), 1);  // no waiting for start
  EXPECT_TRUE(session.musicPending);

  int ticks = 0;
  const int code = RunToEnd(session, 30 * 60 * 5, &ticks);
  ASSERT_EQ(code, kRaceFinished) << "after " << ticks << " ticks";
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
  EXPECT_EQ(session.Tick(), kRaceQuit);
}

TEST_F(RaceSessionTest, ATimeAttackReturnsTheRecordingAsAConsoleGhost) {
  RaceSetup setup;
  setup.mode = kModeTimeAttack;
  setup.track = 0;
  setup.laps = 1;
  setup.autopilot = true;
  setup.players[0].car = 5;
  RaceSession session;
  session.Start(setup, "no-such-music-dir", false);
  EXPECT_EQ(race.vehicleCount, 1);  // no ghost to race against
  int ticks = 0;
  ASSERT_EQ(RunToEnd(session, 30 * 60 * 5, &ticks), kRaceFinished);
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
  session.Start(setup, "no-such-music-dir", false);
  ASSERT_EQ(session.consoleGhost.size(), 10u);
  EXPECT_EQ(session.consoleGhost[0], 0);  // the set-up's track and weather
  EXPECT_EQ(session.consoleGhost[7], 0);
  EXPECT_EQ(race.vehicleCount, 2);
  EXPECT_EQ(padStates[1].playback, session.consoleGhost.data());
  EXPECT_EQ(padStates[1].playLimit, 10);
  EXPECT_EQ(IsGhostRecording(), 1);
  session.Abort();
  int ticks = 0;
  EXPECT_EQ(RunToEnd(session, 3, &ticks), kRaceQuit);
}

}  // namespace
}  // namespace brackwind
