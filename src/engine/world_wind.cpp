#include "engine/world_wind.h"

#include <cmath>

#include "engine/engine_math.h"
#include "engine/race_globals.h"
#include "engine/world_particles.h"
#include "sdl/angles.h"

namespace brackwind {

Wind wind;

void UpdateWind() {
  const float t = race.stepTime;
  const auto r1 = static_cast<float>(EngineRandom() & 0xFFFFu);
  const auto r2 = static_cast<float>(EngineRandom() & 0xFFFFu);
  wind.angle += t * (r1 * 0.000030518044f - 1.0f);
  if (wind.angle < 0.0f) {
    wind.angle += kTwoPi;
  } else if (wind.angle >= kTwoPi) {
    wind.angle -= kTwoPi;
  }
  wind.strength += t * (r2 * 0.000030518044f - 1.0f);
  wind.strength = wind.strength < 0.5f ? 0.5f : wind.strength > 1.0f ? 1.0f : wind.strength;
  windDrift[0] = std::cos(wind.angle) * wind.strength * t;
  windDrift[1] = std::sin(wind.angle) * wind.strength * t;
  windDrift[2] = 0.0f;
}

}  // namespace brackwind
