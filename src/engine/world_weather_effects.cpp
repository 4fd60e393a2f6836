#include "engine/world_weather_effects.h"

#include "engine/engine_math.h"
#include "engine/race_globals.h"
#include "engine/world_fog.h"
#include "engine/world_particles.h"

namespace brackwind {

Lightning lightning;

void UpdateLightning() {
  if (lightning.counter >= 0) {
    lightning.thunderDistance += race.stepTime * 343.0f;
    if (lightning.counter > 0) {
      --lightning.counter;
    } else if (lightning.thunderDistance > 2048.0f) {
      lightning.counter = -1;
    }
    return;
  }
  const std::uint32_t r = EngineRandom();
  if ((r & 0xFFFFu) < 128u) {
    lightning.counter = 3;
    lightning.thunderDistance = 0.0f;
    const std::uint32_t r1 = EngineRandom();
    const std::uint32_t r2 = EngineRandom();
    lightning.point[0] = static_cast<float>(r1 & 0x7FFu);
    lightning.point[1] = static_cast<float>(r2 & 0x7FFu);
    lightning.point[2] = fog.trackStart;
  }
}

void EmitSnowPuff(Vehicle& v) {
  const std::uint32_t r = EngineRandom();
  const float speed = v.speedMph;
  v.puffClock += race.stepTime * (static_cast<float>(r & 0x1FFFu) / 65536.0f + speed * 0.001f + 1.0f);
  if (!(v.puffClock > 0.25f) || particles.heads[kFreeList] == 0) return;
  v.puffClock = 0.0f;
  Particle& p = particles.slots[SpawnParticle(kPuffList)];
  const float e = speed * 0.001f;
  const float* F = v.worldMatrix;
  const float* L = v.worldMatrix + 4;
  const float* U = v.worldMatrix + 8;
  VecScaleTo(p.velocity, F, -1.5f - e);
  // The rear reference point: midway between the rear wheels.
  float q[3];
  VecMidpoint(q, v.wheelMatrices[2] + 12, v.wheelMatrices[3] + 12);
  VecSubFrom(q, F);
  VecAddScaledTo(q, U, 0.2f);
  VecAddScaledTo(q, L, 0.2f);
  const float t = static_cast<float>(EngineRandom() & 0xFFFFu) / 65535.0f;
  for (int i = 0; i < 3; ++i) p.position[i] = q[i] + (v.lastPuffPoint[i] - q[i]) * (t * t);
  for (int i = 0; i < 3; ++i) v.lastPuffPoint[i] = q[i];
  p.age = (e * 0.1f + 1.0f) * 0.15f;
  p.strength = 255;
  const float level = 255.0f / (VecLength(v.chassis.state.velocity) + e * 0.1f + 1.0f);
  p.level = static_cast<std::uint8_t>(TruncateToInt32(level));
}

}  // namespace brackwind
