/*
 * Sets the order in which the race world is reset at load and advanced in each step.
 * ResetRaceWorld needs the track header and race.weather in place. The step functions mostly call
 * other modules in a fixed order, and SelectAmbientSource offers candidate sounds for up to two
 * views.
 */
#include "engine/world_step.h"

#include "engine/race_globals.h"
#include "engine/track.h"
#include "engine/track_features.h"
#include "engine/vehicle.h"
#include "engine/weather_layer.h"
#include "engine/world_fog.h"
#include "engine/world_particles.h"
#include "engine/world_start_lights.h"
#include "engine/world_trails.h"
#include "engine/world_view.h"

namespace brackwind {

void ResetRaceWorld() {
  SetupRaceViews(0);
  SetWeatherFlags(race.weather);
  // The track's fog colour, and the heights between which fog thickens:
  // the track's own height range.
  for (int i = 0; i < 3; ++i) fog.trackColor[i] = trackHeader.fog[i];
  fog.trackStart = trackHeader.minZ;
  // The end is kept above the start because SetupFog divides by their difference; a flat track at
  // height 50 gets 50 to 51.
  fog.trackEnd = trackHeader.maxZ > trackHeader.minZ ? trackHeader.maxZ : trackHeader.minZ + 1.0f;
  wind = Wind{};
  lightning = Lightning{};
  ResetEffectParticles();
  ResetWeatherLayer();
  SetWeatherTextureSize();
  ResetAmbientSound();
  // Covers every vehicle slot, whether or not a driver has it.
  for (int i = 0; i < kMaxVehicles; ++i) ResetWheelTrails(vehicles[i]);
}

void StepWorldWeather() {
  // The vehicles go first, so dust spawned here is already moved by the particle updates below.
  UpdateVehicleWeatherPass();
  UpdateWeather();
  UpdatePuffParticles();
  UpdateDustParticles();
}

void SelectAmbientSource() {
  BeginAmbientSelection();
  const TrackInstance* instances = TrackInstances();
  if (instances == nullptr) return;
  const auto translation = [instances](std::int32_t n) -> const float* {
    // An instance number outside the track's list gives null, and the source is then not offered.
    return n >= 0 && static_cast<std::uint32_t>(n) < trackHeader.instanceCount ? instances[n].matrix + 12 : nullptr;
  };
  for (int view = 0; view < viewCount && view < 2; ++view) {
    const Vehicle& v = vehicles[views[view].vehicle & (kMaxVehicles - 1)];
    const ViewCamera* camera = v.activeView;
    // Instance 0 means no aeroplane here, whereas a waterfall may be instance 0.
    if (aeroplane.instance != 0 && aeroplane.triggered != 0 && camera != nullptr) {
      if (const float* p = translation(aeroplane.instance)) OfferAeroplaneSource(aeroplane.instance, p, *camera);
    }
    if (camera == nullptr) continue;
    for (int i = 0; i < waterfalls.count && i < kMaxWaterfalls; ++i) {
      if (const float* p = translation(waterfalls.instances[i])) OfferWaterfallSource(waterfalls.instances[i], p, *camera);
    }
  }
}

void StepAmbientEffects() {
  // A pause holds the start lights as well as the trails.
  if (race.pauseWord != 0) return;
  StepStartLights(race.weatherObjectRequest, race.stepTime);
  AdvanceAllWheelTrails();
}

}  // namespace brackwind
