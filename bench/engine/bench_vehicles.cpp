// bench-vehicles [steps]: 16 vehicles driven on a dense synthetic track
// (72 ground triangles and walls in every sector cell), packed so close
// that they touch each other, stepped through the race step. Prints the
// microseconds of a step (median and 99th percentile) against the goal of
// 1 ms, and the same for one vehicle alone as the reference of what the
// other fifteen and their contacts cost.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/race_console.h"
#include "engine/vehicle.h"
#include "support/vehicle_race.h"

namespace {

using namespace brackwind;

struct Figures {
  double median;
  double p99;
  int contacts;
};

Figures Run(int vehicleCount, int steps) {
  test::VehicleRaceOptions o;
  o.vehicles = vehicleCount;
  o.gameMode = kModeArcade;
  o.arena.firstColumn = 8;
  o.arena.firstRow = 8;
  o.arena.columns = 12;
  o.arena.rows = 12;
  o.arena.split = 6;
  o.arena.start[0] = 400.0f;
  o.arena.start[1] = 400.0f;
  // A wall across every cell of the block, parallel to the driving line.
  for (int c = 0; c < 12; ++c) {
    for (int r = 0; r < 12; ++r) {
      const float x = 32.0f * static_cast<float>(8 + c);
      const float y = 32.0f * static_cast<float>(8 + r) + 30.0f;
      o.arena.walls.push_back({{x + 31.0f, y}, {x + 1.0f, y}, 5.0f, 15.0f});
    }
  }
  test::VehicleRace race(o);
  // A pack of 4 x 4 cars 4.5 apart along and 2.2 across: neighbours touch.
  for (int i = 0; i < vehicleCount; ++i) {
    SetVehiclePosition(vehicles[i], 330.0f + 4.5f * static_cast<float>(i / 4),
                       316.0f + 2.2f * static_cast<float>(i % 4), 10.2f);
    SetVehicleHeading(vehicles[i], 0.0f);
  }
  for (int i = 0; i < 30; ++i) race.Step();
  std::vector<double> times;
  int contacts = 0;
  for (int s = 0; s < steps; ++s) {
    // Everyone drives the same controls (the pads of the computer cars
    // follow the first player's), weaving as they go.
    race.flags = race_input::kAccelerateUp | ((s / 45) % 2 == 0 ? race_input::kLeft : race_input::kRight);
    for (int i = 1; i < vehicleCount; ++i) consolePads[i] = consolePads[0];
    const auto start = std::chrono::steady_clock::now();
    race.Step();
    const auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    for (int i = 0; i < vehicleCount; ++i) contacts += vehicles[i].chassis.carContactFree == 0 ? 1 : 0;
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 99 / 100)], contacts};
}

}  // namespace

int main(int argc, char** argv) {
  const int steps = argc > 1 ? std::max(100, std::atoi(argv[1])) : 3000;
  const Figures one = Run(1, steps);
  const Figures all = Run(16, steps);
  std::printf("bench-vehicles: %d steps on a track of 72 ground triangles and a wall in every cell\n", steps);
  std::printf("16 vehicles: %.1f us per step median, %.1f us p99 (goal 1000 us: %.2fx of the goal at the median)\n",
              all.median, all.p99, all.median / 1000.0);
  std::printf("car contacts seen: %d vehicle-steps in contact with another car\n", all.contacts);
  std::printf("reference, 1 vehicle: %.1f us per step median, %.1f us p99 (16 vehicles cost %.1fx one)\n", one.median,
              one.p99, all.median / one.median);
  return 0;
}
