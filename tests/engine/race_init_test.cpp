// Race initialisation: the players' set-ups from the season block, the
// car options and the legacy configuration file, read once.
#include <gtest/gtest.h>

#include "engine/race_init.h"

#include <cstring>
#include <memory>

#include "engine/engine_config.h"
#include "engine/engine_runtime.h"
#include "engine/hud_race.h"
#include "engine/race_globals.h"
#include "engine/race_process.h"
#include "engine/vehicle.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

class RaceInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime = std::make_unique<EngineRuntime>();
    seasonBlock = {};
    seasonBlock.flags = 3;
    seasonBlock.season = 2;
    seasonBlock.bestLap[4] = 61.0f;
    seasonBlock.carBits = 0x21;
    seasonBlock.steeringMode = 1, seasonBlock.transmission = 0, seasonBlock.tires = 1;
    seasonBlock.suspension = 2, seasonBlock.controllerLayout = 3;
    raceSetup.carOptions = {2, 1, 0, 3};
    raceSetup.selectedWeather = 3;
    race.gameMode = kModeArcade;
    legacyConfigPath.clear();
    hudSwitches.useMph = false;
  }
  void TearDown() override {
    DestroyEngineRuntime(runtime.get());
    legacyConfigPath.clear();
  }
  std::unique_ptr<EngineRuntime> runtime;
};

bool Same(const PlayerSetup& a, const PlayerSetup& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(RaceInitTest, PlayersTakeTheSeasonBlockAndTheCarOptions) {
  InitRace();
  PlayerSetup expected0 = seasonBlock;
  expected0.steeringMode = 2, expected0.transmission = 1, expected0.suspension = 0, expected0.tires = 3;
  EXPECT_TRUE(Same(playerSetups[0], expected0));
  PlayerSetup expected1 = seasonBlock;
  expected1.steeringMode = 0, expected1.transmission = 1, expected1.tires = 2, expected1.suspension = 1;
  expected1.controllerLayout = 5;
  EXPECT_TRUE(Same(playerSetups[1], expected1));
  EXPECT_EQ(race.weather, 3);
  EXPECT_EQ(race.vehicleCount, 2);
  EXPECT_EQ(race.dataLoaded, 0);
  EXPECT_TRUE(IsProcess(ProcessRace));
  EXPECT_EQ(*GetRaceStartedFlag(), 0);

  const PlayerSetup once0 = playerSetups[0], once1 = playerSetups[1];
  InitRace();
  EXPECT_TRUE(Same(playerSetups[0], once0));
  EXPECT_TRUE(Same(playerSetups[1], once1));

  race.gameMode = kModeDemo;
  InitRace();
  EXPECT_EQ(*GetRaceStartedFlag(), 1);
  race.gameMode = kModeArcade;
}

TEST_F(RaceInitTest, ASeasonRaceTakesItsTrackFromTheSeasonTable) {
  struct Case {
    std::uint32_t passes;
    std::uint8_t season;
    std::uint8_t seasonRace;
    std::int32_t track;
  };
  // Stage 4's third race is track 10; stage 3's third, track 2.
  const Case cases[] = {{0, 4, 2, 10}, {1, 4, 2, 4}, {1, 3, 2, 8}, {2, 3, 2, 2}};
  for (const Case& c : cases) {
    seasonBlock.flags = c.passes;
    seasonBlock.season = c.season;
    seasonBlock.seasonRace = c.seasonRace;
    race.gameMode = kModeSeason;
    race.trackNumber = 13;
    InitRace();
    EXPECT_EQ(race.trackNumber, c.track) << c.passes << " " << int{c.season};
    EXPECT_EQ(race.weather, 3);  // the set-up's weather replaces the table's
  }
  // The players' vehicles carry their records; the others none.
  EXPECT_EQ(vehicles[0].season, &playerSetups[0]);
  EXPECT_EQ(vehicles[1].season, &playerSetups[1]);
  EXPECT_EQ(vehicles[2].season, nullptr);
  // Outside season mode the track is the set-up's.
  race.gameMode = kModeArcade;
  race.trackNumber = 13;
  InitRace();
  EXPECT_EQ(race.trackNumber, 13);
}

TEST_F(RaceInitTest, LegacyConfigurationFileIsReadOnceEvenWhenShort) {
  test::TempDir dir("legacy-init");
  legacyConfigPath = dir / "RallyConfig.dat";
  std::string blocks(256, '\0');
  blocks[8] = 1;          // miles an hour
  blocks[128 + 16] = 4;   // controller layout
  test::WriteFile(legacyConfigPath, blocks.substr(0, 200));
  InitRace();  // returns although the file stays short
  EXPECT_TRUE(hudSwitches.useMph);
  EXPECT_EQ(playerSetups[0].controllerLayout, 3);  // the season block's

  hudSwitches.useMph = false;
  test::WriteFile(legacyConfigPath, blocks);
  InitRace();
  EXPECT_TRUE(hudSwitches.useMph);
  EXPECT_EQ(playerSetups[0].controllerLayout, 4);
  EXPECT_EQ(playerSetups[0].steeringMode, 2);  // the car options still win
}

}  // namespace
}  // namespace brackwind
