// bench-race [steps]: a whole race step with 16 vehicles and 20 drivers (the
// four without a vehicle drive along the path) on a dense synthetic track
// (72 ground triangles in every sector cell, a circular path with
// checkpoints), through the program's own race step: the race phases, gate
// and lap counting, computer drivers, physics, collisions, race order,
// sounds of the world, the render snapshot, the race end's checks and the
// race clocks. Prints the microseconds of a step (median and 99th
// percentile) and the steps per second against the goal of 1 ms a step,
// and the same race with one vehicle and one driver as the reference.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/race_driver.h"
#include "engine/race_process.h"
#include "engine/vehicle.h"
#include "support/vehicle_race.h"

namespace {

using namespace brackwind;

struct Figures {
  double median;
  double p99;
  double stepsPerSecond;
  int laps;
};

Figures Run(int vehicleCount, int driverCount, int steps) {
  test::VehicleRaceOptions o;
  o.arena = test::LoopArena(6);
  o.vehicles = vehicleCount;
  o.drivers = driverCount;
  o.gameMode = kModeAllDriven;
  o.computerDrivers = true;
  o.lapCount = 1000;  // nobody finishes during the run
  test::VehicleRace race(o);
  std::vector<double> times;
  double total = 0.0;
  for (int s = 0; s < steps; ++s) {
    const auto start = std::chrono::steady_clock::now();
    race.Step();
    const auto end = std::chrono::steady_clock::now();
    const double us = std::chrono::duration<double, std::micro>(end - start).count();
    times.push_back(us);
    total += us;
  }
  int laps = 0;
  for (int i = 0; i < vehicleCount; ++i) laps += vehicles[i].lapsDone;
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 99 / 100)],
          1e6 * static_cast<double>(steps) / total, laps};
}

}  // namespace

int main(int argc, char** argv) {
  const int steps = argc > 1 ? std::max(100, std::atoi(argv[1])) : 3000;
  const Figures one = Run(1, 1, steps);
  const Figures all = Run(16, 20, steps);
  std::printf("bench-race: %d race steps on a loop track of 72 ground triangles a cell\n", steps);
  std::printf("16 vehicles, 20 drivers: %.1f us per step median, %.1f us p99, %.0f steps per second"
              " (goal 1000 us: %.2fx of the goal at the median; %.1fx faster than the 33,333 us a step has)\n",
              all.median, all.p99, all.stepsPerSecond, all.median / 1000.0, 33333.3 / all.median);
  std::printf("laps completed by the 16 vehicles: %d\n", all.laps);
  std::printf("reference, 1 vehicle and 1 driver: %.1f us median, %.1f us p99; ratio %.1fx\n", one.median, one.p99,
              all.median / one.median);
  return 0;
}
