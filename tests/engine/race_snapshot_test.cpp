// Render snapshots and their interpolation, and the season table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/race_driver.h"
#include "engine/race_globals.h"
#include "engine/race_snapshot.h"
#include "engine/world_paint_parts.h"
#include "engine/engine_config.h"
#include "engine/season.h"
#include "engine/vehicle.h"
#include "engine/vehicle_control.h"

namespace brackwind {
namespace {

// Checks how race steps are saved into a ring of five snapshots and blended for drawing, and how
// race results carry a player through the season. Step writes known values into the live engine
// globals and saves them to the next slot, and the tests then compare what InterpolateRaceState
// returns with hand-worked blends. The season tests hang a PlayerSetup record on vehicles[0], call
// the season functions and read the record or the race globals back. All of this is shared global
// state, so both fixtures rebuild what they use, and tests that loop over cases call SetUp again
// for a clean start.
class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    race = RaceGlobals{};
    race.vehicleCount = 2;
    race.driverCount = 2;
    for (int i = 0; i < 2; ++i) {
      vehicles[i] = Vehicle{};
      // The view points into the vehicle's own camera array, which lets a test check that a
      // snapshot redirects it to the copied vehicle.
      vehicles[i].activeView = &vehicles[i].cameras[kCameraChase];
      drivers[i] = Driver{};
      drivers[i].index = i;
      drivers[i].vehicle = &vehicles[i];
      vehicles[i].driver = &drivers[i];
    }
    // A reset does nothing while the ring is still initialised, so it has to be ended first;
    // otherwise the slots of the previous test would remain.
    EndRenderSnapshots();
    ResetRenderSnapshots();
  }
  // One race step's snapshot with vehicle x positions and the chase camera;
  // the world's light count follows the position.
  void Step(float x, float camera) {
    // The casts limit x: it must not be negative, and x + 100 has to fit a byte. The tests stay
    // within 0 to 10.
    engineLights.counts[1] = static_cast<std::uint16_t>(x);
    engineLights.records[255].bytes[31] = static_cast<std::uint8_t>(x + 100.0f);
    particles.heads[kDustList] = static_cast<std::uint16_t>(x + 1.0f);
    particles.slots[255].position[2] = x;
    for (int i = 0; i < 2; ++i) {
      // Vehicle 1 sits one unit beyond vehicle 0, so a mix-up of the two records shows in the
      // expected values.
      vehicles[i].worldMatrix[12] = x + static_cast<float>(i);
      vehicles[i].wheelMatrices[0][13] = x;
      vehicles[i].cameras[kCameraChase].matrix[12] = camera;
      vehicles[i].cameras[kCameraChase].fieldOfView = x;
    }
    SaveSnapshot(NextSnapshotSlot());
  }
};

TEST_F(SnapshotTest, SlotsRunDownFromFourAndTheFirstTwoStepsDrawTheLiveState) {
  EXPECT_EQ(InterpolateRaceState(0.5f), nullptr);
  Step(0.0f, 0.0f);
  EXPECT_EQ(snapshotState.newest, 4);
  EXPECT_EQ(InterpolateRaceState(0.5f), nullptr);
  Step(2.0f, 0.0f);
  EXPECT_EQ(snapshotState.newest, 3);
  EXPECT_EQ(InterpolateRaceState(0.5f), nullptr);
  Step(4.0f, 0.0f);
  // The two snapshots before the newest are blended.
  const RenderSnapshot* s = InterpolateRaceState(0.25f);
  // The saved positions are 0, 2 and 4, and the newest is left out. A quarter of the way from 0 to
  // 2 gives 0.5, and vehicle 1 goes from 1 to 3, giving 1.5.
  ASSERT_NE(s, nullptr);
  EXPECT_FLOAT_EQ(s->vehicles[0].worldMatrix[12], 0.5f);
  EXPECT_FLOAT_EQ(s->vehicles[1].worldMatrix[12], 1.5f);
  EXPECT_FLOAT_EQ(s->vehicles[0].wheelMatrices[0][13], 0.5f);
  EXPECT_FLOAT_EQ(s->vehicles[0].cameras[kCameraChase].fieldOfView, 0.5f);
  EXPECT_EQ(s->vehicles[0].cameras[kCameraChase].matrix[15], 1.0f);
  // Pointers point into the copy.
  EXPECT_EQ(s->vehicles[1].activeView, &s->vehicles[1].cameras[kCameraChase]);
  EXPECT_EQ(s->drivers[1].vehicle, &s->vehicles[1]);
  // The lights are not blended: the older snapshot's, whole, and the race
  // view draws with them.
  EXPECT_EQ(s->lights.counts[1], 0);
  EXPECT_EQ(s->lights.records[255].bytes[31], 100);
  EXPECT_EQ(renderSnapshots[snapshotState.newest].lights.counts[1], 4);
  SetDrawLights(s->lights);
  EXPECT_EQ(drawingLights.records[255].bytes[31], 100);
  // So are the particles, lists and pool.
  EXPECT_EQ(s->particles.heads[kDustList], 1);
  EXPECT_EQ(s->particles.slots[255].position[2], 0.0f);
  EXPECT_EQ(renderSnapshots[snapshotState.newest].particles.heads[kDustList], 5);
  // Fractions outside 0..1 draw the snapshots themselves.
  EXPECT_FLOAT_EQ(InterpolateRaceState(1.7f)->vehicles[0].worldMatrix[12], 2.0f);
  EXPECT_FLOAT_EQ(InterpolateRaceState(-0.2f)->vehicles[0].worldMatrix[12], 0.0f);
  // These steps fill slots 1 and 0 and then wrap to 4, overwriting the first snapshot. Stamps
  // count the saves since the reset, so the sixth save leaves 6 there.
  for (int k = 0; k < 3; ++k) Step(6.0f + 2.0f * static_cast<float>(k), 0.0f);
  EXPECT_EQ(snapshotState.newest, 4);  // 4, 3, 2, 1, 0, then 4 again
  EXPECT_EQ(renderSnapshots[4].stamp, 6u);
}

TEST_F(SnapshotTest, CameraJumpsBeyondTenUnitsAndDriverChangesAreNotBlended) {
  struct Case {
    float jump;
    float expected;  // x of the first vehicle at a fraction of 0.5
  };
  // The blended pair holds x = 0 and x = 2, with the camera jump between them. A jump of exactly
  // 10 still blends to the midpoint, 1; anything larger, in either direction, takes the newer
  // value, 2.
  for (const Case c : {Case{10.0f, 1.0f}, Case{10.01f, 2.0f}, Case{-12.0f, 2.0f}}) {
    SetUp();
    Step(0.0f, 100.0f);
    Step(0.0f, 100.0f);
    Step(2.0f, 100.0f + c.jump);
    Step(4.0f, 100.0f + c.jump);
    const RenderSnapshot* s = InterpolateRaceState(0.5f);
    ASSERT_NE(s, nullptr);
    EXPECT_FLOAT_EQ(s->vehicles[0].worldMatrix[12], c.expected) << c.jump;
  }
  // A vehicle that changed its driver between the snapshots is drawn as in
  // the newer one; the other is blended.
  SetUp();
  Step(0.0f, 0.0f);
  Step(0.0f, 0.0f);
  // Cleared between the second and third steps, so the change falls inside the blended pair.
  // Vehicle 1 then shows its newer position, 2 + 1 = 3, while vehicle 0 shows the midpoint of 0
  // and 2.
  vehicles[1].driver = nullptr;
  Step(2.0f, 0.0f);
  Step(4.0f, 0.0f);
  const RenderSnapshot* s = InterpolateRaceState(0.5f);
  EXPECT_FLOAT_EQ(s->vehicles[0].worldMatrix[12], 1.0f);
  EXPECT_FLOAT_EQ(s->vehicles[1].worldMatrix[12], 3.0f);
}

TEST_F(SnapshotTest, WithoutVehiclesTheFirstRecordIsStillKept) {
  race.vehicleCount = 0;
  race.driverCount = 0;
  Step(0.0f, 0.0f);
  Step(2.0f, 0.0f);
  Step(4.0f, 0.0f);
  // Record 0 is saved and blended even with a vehicle count of 0: halfway between 0 and 2 is 1.
  EXPECT_FLOAT_EQ(InterpolateRaceState(0.5f)->vehicles[0].worldMatrix[12], 1.0f);
}

TEST_F(SnapshotTest, AResetWaitsForTheEndOfTheRace) {
  Step(0.0f, 0.0f);
  Step(2.0f, 0.0f);
  ResetRenderSnapshots();  // still initialised: nothing happens
  EXPECT_EQ(snapshotState.newest, 3);
  EndRenderSnapshots();
  ResetRenderSnapshots();
  // With newest at -1 and the stamps at 0, the ring is empty and the next save starts at slot 4
  // again.
  EXPECT_EQ(snapshotState.newest, -1);
  EXPECT_EQ(renderSnapshots[3].stamp, 0u);
}

// ---- Season -----------------------------------------------------------------

class SeasonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    race = RaceGlobals{};
    race.gameMode = kModeSeason;
    race.humanPlayers = 1;
    record = PlayerSetup{};
    vehicles[0] = Vehicle{};
    vehicles[1] = Vehicle{};
    vehicles[0].season = &record;
    savedResults = ResultsSaveArea{};
    // Season results are stored and advanced only after a finished race, so the tests start with
    // one and clear the flag to check the refusal.
    savedResults.finished = 1;
  }
  // The pointers lead to records that live no longer than the test, so they must not stay in the
  // global vehicles.
  void TearDown() override { vehicles[0].season = vehicles[1].season = nullptr; }
  // Plays a whole stage at once. Positions count from 0 for the winner, and there must be one for
  // each race of the stage, since AdvanceSeason judges the points only after its last race.
  void Finish(int stage, std::initializer_list<int> positions) {
    record.season = static_cast<std::uint8_t>(stage);
    record.seasonRace = 0;
    int k = 0;
    for (int p : positions) {
      // A stage owns four consecutive entries: the last race of stage 2 lands at 4 * 2 + 3 = 11.
      record.seasonPlaces[static_cast<std::size_t>(4 * stage + k)] = static_cast<std::uint8_t>(p);
      record.seasonPoints[static_cast<std::size_t>(4 * stage + k)] = static_cast<std::int16_t>(SeasonPoints(p));
      ++k;
    }
    record.seasonRace = static_cast<std::uint8_t>(k - 1);
    AdvanceSeason();
  }
  PlayerSetup record;
};

TEST_F(SeasonTest, PointsByPlaceAndStagesPassedOrRunAgain) {
  const int points[20] = {9, 6, 5, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int p = 0; p < 20; ++p) EXPECT_EQ(SeasonPoints(p), points[p]) << p;
  // A place beyond the table scores 0 as well.
  EXPECT_EQ(SeasonPoints(25), 0);

  struct Case {
    int stage;
    std::initializer_list<int> positions;
    int stageAfter;
    std::uint16_t carBits;
  };
  const Case cases[] = {
      {0, {1, 0}, 1, 0x0081},           // 6 + 9 = 15 of 10
      {0, {2, 1}, 1, 0x0081},           // 5 + 6 = 11
      {0, {1, 4}, 0, 0x0000},           // 6 + 2 = 8: run again
      {0, {0, 6}, 0, 0x0000},           // 9 + 0
      {1, {2, 2, 2}, 2, 0x0050},        // 5 + 5 + 5 = 15 of 15
      {1, {3, 3, 3}, 1, 0x0000},        // 9 of 15: run again
      {2, {0, 0, 3, 6}, 3, 0x000C},     // 9 + 9 + 3 + 0 = 21 of 20
      {2, {0, 0, 7, 19}, 2, 0x0000},    // 18 of 20
  };
  for (const Case& c : cases) {
    SetUp();
    Finish(c.stage, c.positions);
    SCOPED_TRACE(testing::Message() << "stage " << c.stage);
    // The race number returns to 0 whether the stage was passed or has to be run again.
    EXPECT_EQ(record.seasonRace, 0);
    EXPECT_EQ(record.season, c.stageAfter);
    EXPECT_EQ(record.carBits, c.carBits);
    // The next race's track and weather are marked as reached.
    const auto& entry = seasonStageTable[record.season].entries[0];
    // The entry holds the track first and the weather second, each used as a bit number. The
    // season count is 0 here, so the table's track is not mirrored.
    EXPECT_NE(record.trackBits & (1u << entry[0]), 0u);
    EXPECT_NE(record.weatherBits & (1u << entry[1]), 0u);
  }
  // Within a stage the race only moves on.
  SetUp();
  record.season = 2;
  record.seasonRace = 1;
  AdvanceSeason();
  EXPECT_EQ(record.seasonRace, 2);
  EXPECT_EQ(record.season, 2);
  // Not a season race, or no finished race: nothing.
  SetUp();
  savedResults.finished = 0;
  AdvanceSeason();
  EXPECT_EQ(record.seasonRace, 0);
}

TEST_F(SeasonTest, TheLastStageCompletesTheSeason) {
  struct Case {
    std::int32_t season;
    std::initializer_list<int> positions;
    std::uint16_t trackBits;  // beyond the next race's track
    std::uint16_t carBits;
  };
  // Four wins add a bonus track, bit 3 in even seasons and its mirror, bit 9, in odd ones; a
  // single second place loses it. The cars depend on the season number instead, and 0x0020 comes
  // with each completion.
  const Case cases[] = {
      {0, {0, 0, 0, 0}, 1u << 3, 0x0020 | 0x0400},
      {1, {0, 0, 0, 0}, 1u << 9, 0x0020 | 0x2200},
      {0, {0, 1, 0, 0}, 0, 0x0020 | 0x0400},
      {5, {0, 0, 0, 0}, 1u << 9, 0x0020},
      {4, {0, 0, 0, 0}, 1u << 3, 0x0020 | 0x8000},
  };
  for (const Case& c : cases) {
    SetUp();
    record.flags = static_cast<std::uint32_t>(c.season);
    Finish(5, c.positions);
    SCOPED_TRACE(c.season);
    // Completing the last stage goes back to stage 0, and flags counts the completed seasons.
    EXPECT_EQ(record.season, 0);
    EXPECT_EQ(record.flags, static_cast<std::uint32_t>(c.season + 1));
    EXPECT_EQ(record.carBits, c.carBits);
    // The next season's first track (2, mirrored to 8 in odd seasons).
    const std::uint16_t next = (c.season + 1) % 2 == 1 ? (1u << 8) : (1u << 2);
    // Four wins in season 0 lead to season 1, whose first track is 8, so the bits are 1 << 3 and 1
    // << 8, or 0x0108.
    EXPECT_EQ(record.trackBits, c.trackBits | next);
  }
}

TEST_F(SeasonTest, OddSeasonsRunTheMirroredTracks) {
  // An odd count in flags moves the table's track by six, wrapping at twelve: 2 becomes 8, and 10
  // becomes 4.
  record.flags = 1;
  SetSeasonTrack();
  EXPECT_EQ(race.trackNumber, 8);
  EXPECT_EQ(race.weather, 0);
  record.season = 4;
  record.seasonRace = 2;  // table track 10
  SetSeasonTrack();
  EXPECT_EQ(race.trackNumber, 4);
  EXPECT_EQ(race.weather, 3);
  record.flags = 2;
  SetSeasonTrack();
  EXPECT_EQ(race.trackNumber, 10);
}

TEST_F(SeasonTest, LoadingHandsTheSeasonBlockToBothPlayersButKeepsTheSecondPlayersCarSetUp) {
  PlayerSetup second{};
  vehicles[1].season = &second;
  // These two settings differ from the block's values below, so an overwrite of the second
  // player's own choice would show.
  second.steeringMode = 10;
  second.controllerLayout = 14;
  seasonBlock = PlayerSetup{};
  seasonBlock.flags = 3;
  seasonBlock.season = 2;
  seasonBlock.steeringMode = 99;
  seasonBlock.controllerLayout = 7;
  EXPECT_EQ(LoadSeason(0, 0), 1);
  EXPECT_EQ(record.flags, 3u);
  EXPECT_EQ(second.season, 2);
  EXPECT_EQ(record.steeringMode, 99);
  EXPECT_EQ(record.controllerLayout, 7);
  EXPECT_EQ(second.steeringMode, 10);
  EXPECT_EQ(second.controllerLayout, 14);
  // The load-by-kind entry reaches it for kind 0 only.
  seasonBlock.season = 4;
  EXPECT_TRUE(LoadByKind(0, false));
  EXPECT_EQ(record.season, 4);
  // The block now differs from the record, so a load by the wrong kind would change the 4 checked
  // below.
  seasonBlock.season = 5;
  EXPECT_FALSE(LoadByKind(4, false));
  EXPECT_EQ(record.season, 4);
}

TEST_F(SeasonTest, ComputerDriversKeepThePaceOfTheStageAndRace) {
  Driver near{}, far{};
  near.index = 3;
  far.index = 15;  // beyond the first 13 computer drivers
  // This car is given only a driver; the stage and race come from the record hung on vehicles[0].
  Vehicle car{};
  record.flags = 1;  // the pass does not choose the row
  record.season = 3;
  record.seasonRace = 0;
  car.driver = &near;
  EXPECT_EQ(ComputerPaceFactor(car), 0.993f);
  car.driver = &far;
  EXPECT_EQ(ComputerPaceFactor(car), 0.9954f);
  record.seasonRace = 2;
  EXPECT_EQ(ComputerPaceFactor(car), 0.9978f);
  // Outside season mode the factor is 1, whatever stage the record holds.
  race.gameMode = kModePractice;
  EXPECT_EQ(ComputerPaceFactor(car), 1.0f);
}

TEST_F(SeasonTest, TheRaceEndWritesThePlayersPlaceIntoTheSeason) {
  race.lapCount = 3;
  record.season = 1;
  record.seasonRace = 2;
  savedResults.players[0].racePosition = 2;
  savedResults.players[0].raceTime = 123.9f;
  // Brings the saved place back into the vehicle's raceOrder before the season result is stored.
  RestorePlayerResults();
  StoreSeasonResult();
  // Stage 1, race 2 is entry 4 * 1 + 2 = 6, and place 2 earns 5 points.
  EXPECT_EQ(record.seasonPoints[6], 5);
  EXPECT_EQ(record.seasonPlaces[6], 2);
  EXPECT_FLOAT_EQ(record.seasonTimes[6], 123.9f);  // the time keeps its fraction
  EXPECT_EQ(vehicles[0].raceOrder, 2);
  // Outside season mode, or without a finished race, nothing is stored.
  for (const std::int32_t mode : {static_cast<std::int32_t>(kModeArcade), static_cast<std::int32_t>(kModeSeason)}) {
    record = PlayerSetup{};
    race.gameMode = mode;
    // Each pass breaks just one condition: arcade mode with a finished race, then season mode
    // without one. The cleared record points at stage 0, race 0, so a wrong store would land in
    // entry 0.
    savedResults.finished = mode == kModeSeason ? 0 : 1;
    StoreSeasonResult();
    EXPECT_EQ(record.seasonPoints[0], 0);
    EXPECT_EQ(record.seasonTimes[0], 0.0f);
  }
}

}  // namespace
}  // namespace brackwind
