// Drivers, race order, the computer driver and whole races run headless on
// the loop arena.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/engine_math.h"
#include "engine/race_console.h"
#include "engine/race_driver.h"
#include "engine/race_process.h"
#include "engine/race_snapshot.h"
#include "engine/track.h"
#include "engine/vehicle.h"
#include "engine/vehicle_control.h"
#include "engine/vehicle_pad.h"
#include "support/vehicle_race.h"

namespace brackwind {
namespace {

using test::LoopArena;
using test::VehicleRace;
using test::VehicleRaceOptions;

VehicleRaceOptions ArcadeRace() {
  VehicleRaceOptions o;
  o.arena = LoopArena();
  o.gameMode = kModeArcade;
  o.vehicles = 2;
  o.drivers = 20;
  o.computerDrivers = true;
  o.lapCount = 6;  // no abstract driver starts beyond the finish
  return o;
}

bool Finite3(const float* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// Every driver's race position, 0..driver count - 1 each exactly once.
bool PositionsArePermutation() {
  std::vector<int> seen(static_cast<std::size_t>(race.driverCount), 0);
  for (int i = 0; i < race.driverCount; ++i) {
    const Driver& d = drivers[i];
    const int p = d.vehicle != nullptr ? d.vehicle->raceOrder : d.racePosition;
    if (p < 0 || p >= race.driverCount || seen[static_cast<std::size_t>(p)]++ != 0) return false;
  }
  return true;
}

TEST(RaceSoak, ComputerDriversRaceFromTheStartToTheRaceOver) {
  VehicleRace r(ArcadeRace());
  constexpr int kCap = 30 * 60 * 6;
  int steps = 0;
  int lapsAtFinish[2] = {0, 0};
  while (!IsProcess(ProcessRaceOver) && steps < kCap) {
    r.Step();
    ++steps;
    ASSERT_TRUE(PositionsArePermutation()) << "step " << steps;
    for (int i = 0; i < race.driverCount; ++i) {
      const Driver& d = drivers[i];
      ASSERT_TRUE(Finite3(d.vehicle != nullptr ? VehiclePosition(*d.vehicle) : d.position)) << "driver " << i;
      ASSERT_TRUE(std::isfinite(d.distance)) << "driver " << i;
    }
    for (int v = 0; v < 2; ++v) lapsAtFinish[v] = vehicles[v].lapsDone;
  }
  ASSERT_TRUE(IsProcess(ProcessRaceOver)) << "no race over after " << steps << " steps; laps " << lapsAtFinish[0]
                                          << ", " << lapsAtFinish[1];
  for (int v = 0; v < 2; ++v) EXPECT_GE(lapsAtFinish[v], 1) << "vehicle " << v;
  EXPECT_EQ(savedResults.finished, 1);
  EXPECT_EQ(savedResults.players[0].lapsDone, 6);
  // Laps are timed: two laps of the loop take more than their lap time.
  EXPECT_GT(savedResults.players[0].raceTime, savedResults.players[0].lapTimes[0]);
  EXPECT_GT(savedResults.players[0].lapTimes[0], 5.0f);
}

}  // namespace
}  // namespace brackwind
