/*
 * Drives a scripted two-car race and computes, without drawing, what its cameras would show.
 * RunShortRace sets the race up, then feeds input and steps it; after every tenth step it hands
 * cameras of the first car to ViewFrom, which works on the engine's global vehicles. A node index
 * out of range aborts the process, while an engine error only makes the result false.
 */
#include "short_race.h"

#include <algorithm>
#include <cstdlib>
#include <span>

#include "engine/fatal_error.h"
#include "engine/race_globals.h"
#include "engine/vehicle.h"
#include "engine/race_console.h"
#include "raceview/car_draw.h"
#include "raceview/player_view.h"
#include "raceview/visible_set.h"
#include "support/vehicle_race.h"

namespace brackwind::fuzz {

namespace {

// What the view computes from one camera: the visible set, the car shadows
// and each car's sky reflection and highlight.
void ViewFrom(const ViewCamera& camera, std::span<Vehicle> racing, bool wide) {
  EngineVisibilityWorld world;
  const float vfov = PlayerViewFov(camera.fieldOfView, 1, 320, 240, 0.0f, 4.0f / 3.0f);
  const FarDistances far = PlayerViewFar(wide ? 2.0f : 1.0f, 1, false);
  const VisibleSet visible = ViewVisibleSet(world, camera, vfov, far.visible, {320, 240}, racing, 0, wide);
  // -1 is let through; other nodes must be indices into instanceMarks.
  for (const std::int32_t node : visible.opaqueNodes) {
    if (node < -1 || node >= static_cast<std::int32_t>(visible.instanceMarks.size())) std::abort();
  }
  const ShadowSettings settings = EngineShadowSettings();
  // Each car's shadow gets its own bit in a byte: car 7 has 128, and a ninth would be cut to 0.
  for (std::size_t i = 0; i < racing.size() && i < 8; ++i) {
    const Vehicle& car = racing[i];
    (void)CarShadow(nullptr, settings, car, static_cast<std::uint8_t>(1u << i), visible.instanceMarks);
    (void)BuildCarReflection(nullptr, nullptr, camera, car, racing[0], (i & 1) != 0);
    (void)BuildCarHighlight(car, racing[0], camera, nullptr, nullptr);
  }
}

}  // namespace

bool RunShortRace(const ShortRace& shortRace) {
  static const std::vector<std::uint8_t> arena = test::BuildArenaTrack(test::LoopArena());
  test::VehicleRaceOptions options;
  options.trackBytes = shortRace.trackBytes.empty() ? arena : shortRace.trackBytes;
  options.carBytes = shortRace.carBytes;
  options.trackNumber = shortRace.trackNumber;
  options.loader = shortRace.loader;
  options.weather = shortRace.weather;
  options.vehicles = 2;
  try {
    test::VehicleRace r(options);
    // At least one car, because ViewFrom reads racing[0].
    const std::span<Vehicle> racing(vehicles, static_cast<std::size_t>(std::clamp(race.vehicleCount, 1, kMaxVehicles)));
    for (int step = 0; step < shortRace.steps; ++step) {
      // Full throttle, weaving, then braking hard.
      const int phase = step / 15;
      // With 60 steps, throttle lasts through step 39; steering goes left at 15, right at 30 and
      // straight at 45, so braking starts in a right turn.
      r.flags = (step < shortRace.steps - 20 ? race_input::kAccelerateUp : race_input::kBrake) |
                (phase % 3 == 1 ? race_input::kLeft : phase % 3 == 2 ? race_input::kRight : 0u);
      r.Step();
      if (step % 10 != 9) continue;
      const Vehicle& v = vehicles[0];
      for (int c = kCameraInCar; c <= kCameraMirror; ++c) ViewFrom(v.cameras[c], racing, c == kCameraChase);
    }
  } catch (const EngineError&) {
    return false;
  }
  return true;
}

}  // namespace brackwind::fuzz
