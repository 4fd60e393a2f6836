// bench-world [steps]: the race world's updates for 16 vehicles racing on
// the dense synthetic track (72 ground triangles and a wall in every
// cell), in rain and in clear weather. Every step the race step runs
// untimed; then one world pass is timed on the live race: the chase and
// car cameras of all 16 vehicles, the view frustum and visible cells, the
// drawing flags of every vehicle, the vehicles' weather pass (trails,
// dust), the weather layer's update and draw, the effect particles, the
// trails' advance and the skid-mark rings. The race step itself already
// runs the per-step part of this pass once; the timed pass runs it a
// second time, so the figure is the cost of a whole world pass. The race
// step's own time is printed beside it as the reference.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/camera_vehicle.h"
#include "engine/race_console.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "engine/weather_layer.h"
#include "engine/world_display.h"
#include "engine/world_fog.h"
#include "engine/world_particles.h"
#include "engine/world_trails.h"
#include "engine/world_view.h"
#include "support/vehicle_race.h"

namespace {

using namespace brackwind;

struct Figures {
  double median;
  double p99;
  double stepMedian;
  int rectangles;
  int particles;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Figures Run(int steps, std::int32_t weather) {
  test::VehicleRaceOptions o;
  o.vehicles = 16;
  o.gameMode = kModeArcade;
  o.weather = weather;
  o.arena.firstColumn = 8;
  o.arena.firstRow = 8;
  o.arena.columns = 12;
  o.arena.rows = 12;
  o.arena.split = 6;
  o.arena.surface = 3;
  o.arena.start[0] = 400.0f;
  o.arena.start[1] = 400.0f;
  for (int c = 0; c < 12; ++c) {
    for (int r = 0; r < 12; ++r) {
      const float x = 32.0f * static_cast<float>(8 + c);
      const float y = 32.0f * static_cast<float>(8 + r) + 30.0f;
      o.arena.walls.push_back({{x + 31.0f, y}, {x + 1.0f, y}, 5.0f, 15.0f});
    }
  }
  test::VehicleRace race(o);
  for (int i = 0; i < 16; ++i) {
    SetVehiclePosition(vehicles[i], 330.0f + 6.0f * static_cast<float>(i / 4),
                       312.0f + 4.0f * static_cast<float>(i % 4), 10.2f);
    SetVehicleHeading(vehicles[i], 0.0f);
    vehicles[i].activeView = &vehicles[i].cameras[kCameraChase];
  }
  static GfxCommand list[4096];
  float projection[16] = {0, 0, 0, 1, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0};
  std::vector<double> world;
  std::vector<double> step;
  int rectangles = 0;
  int particles = 0;
  for (int s = 0; s < steps + 30; ++s) {
    race.flags = race_input::kAccelerateUp | ((s / 45) % 2 == 0 ? race_input::kLeft : race_input::kRight);
    for (int i = 1; i < 16; ++i) consolePads[i] = consolePads[0];
    const auto t0 = std::chrono::steady_clock::now();
    race.Step();
    const auto t1 = std::chrono::steady_clock::now();

    for (int i = 0; i < 16; ++i) UpdateChaseCamera(vehicles[i]);
    const ViewCamera& camera = *vehicles[0].activeView;
    SetupViewFrustum(camera, camera.fieldOfView, 1000.0f, 640.0f, 480.0f);
    BuildVisibleCells();
    for (int i = 0; i < 16; ++i) UpdateVehicleVisibility(vehicles[i], 0);
    UpdateVehicleWeatherPass();
    UpdateWeather();
    UpdatePuffParticles();
    UpdateDustParticles();
    AdvanceAllWheelTrails();
    UpdateSkidMarks();
    currentView.camera = &camera;
    std::copy(projection, projection + 16, currentView.projection);
    displayList = {list, list + 4096, 0};
    DrawWeather();
    const auto t2 = std::chrono::steady_clock::now();

    if (s < 30) continue;
    step.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    world.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    rectangles += static_cast<int>(displayList.next - list);
    particles += 255 - CountParticles(kFreeList);
  }
  displayList = {};
  currentView = CurrentView{};
  std::vector<double> sorted = world;
  std::sort(sorted.begin(), sorted.end());
  return {Median(world), sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)], Median(step), rectangles / steps,
          particles / steps};
}

}  // namespace

int main(int argc, char** argv) {
  const int steps = argc > 1 ? std::max(100, std::atoi(argv[1])) : 3000;
  std::printf("bench-world: %d steps, 16 vehicles on a track of 72 ground triangles and a wall in every cell\n", steps);
  for (std::int32_t weather : {2, 0}) {
    const Figures f = Run(steps, weather);
    std::printf("%s: world pass %.1f us per step median, %.1f us p99 (goal 300 us: %.2fx of the goal at the median)\n",
                weather == 2 ? "rain " : "clear", f.median, f.p99, f.median / 300.0);
    std::printf("       reference, the race step: %.1f us median (the world pass is %.2fx of it); "
                "%d weather commands and %d live particles a step on average\n",
                f.stepMedian, f.median / f.stepMedian, f.rectangles, f.particles);
  }
  return 0;
}
