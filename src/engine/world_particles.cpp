/*
 * Keeps the effect particles in one fixed pool, where slots move between a free list and three
 * live lists by 16-bit index. ResetEffectParticles must run before the first spawn, since a zeroed
 * free head reads as a full pool. The update functions then age and move the live particles and
 * hand the faded ones back.
 */
#include "engine/world_particles.h"

#include "engine/race_globals.h"
#include "engine/vehicle.h"

namespace brackwind {

ParticlePool particles;
float windDrift[3] = {0, 0, 0};

void ResetEffectParticles() {
  for (int i = 1; i < kParticleSlots; ++i) {
    particles.slots[i].next = static_cast<std::uint16_t>(i + 1 < kParticleSlots ? i + 1 : 0);
  }
  particles.slots[0].next = 0;
  particles.heads[kPuffList] = particles.heads[kDustSurface3List] = particles.heads[kDustList] = 0;
  particles.heads[kFreeList] = 1;
  for (Vehicle& v : vehicles) v.puffClock = 0.0f;
}

// Only the links change here: the slot keeps its last particle's values, so the caller must fill
// in the rest.
std::uint16_t SpawnParticle(int list) {
  const std::uint16_t slot = particles.heads[kFreeList];
  if (slot == 0) return 0;
  particles.heads[kFreeList] = particles.slots[slot].next;
  particles.slots[slot].next = particles.heads[list];
  particles.heads[list] = slot;
  return slot;
}

namespace {

// Moves one particle by its velocity scaled by its strength and level, lifts
// it a little and drifts it with the wind; returns the scale of this step.
float MoveParticle(Particle& p, float dt) {
  // 65280 is 255 * 256, so full strength and level give a scale just below 1. The wind is added
  // without dt because it is already a distance for this step.
  const float f = static_cast<float>(p.strength) * static_cast<float>(p.level) / 65280.0f;
  p.position[0] += p.velocity[0] * f * dt + windDrift[0];
  p.position[1] += p.velocity[1] * f * dt + windDrift[1];
  p.position[2] += (p.velocity[2] * f + 0.8f) * dt + windDrift[2];
  return f;
}

template <typename Step>
void WalkList(int list, Step step) {
  // link points at the index that names the current particle, be it the head or a predecessor's
  // next, so unlinking needs no special case for the first one. After a removal it stays put, as
  // it already names the following particle.
  std::uint16_t* link = &particles.heads[list];
  while (*link != 0) {
    const std::uint16_t slot = *link;
    Particle& p = particles.slots[slot];
    if (step(p)) {
      *link = p.next;
      p.next = particles.heads[kFreeList];
      particles.heads[kFreeList] = slot;
    } else {
      link = &p.next;
    }
  }
}

std::uint8_t LevelByte(double value) {
  // The negated test sends NaN to 0 as well.
  if (!(value >= 0.0)) return 0;
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value > 4294967295.0 ? 0.0 : value));
}

}  // namespace

void UpdatePuffParticles() {
  const float dt = race.stepTime;
  WalkList(kPuffList, [dt](Particle& p) {
    p.age += dt * 0.3f;
    // The level falls with the square of the age: about 63 at age 0.3.
    p.level = LevelByte(5.7375006675720215 / (static_cast<double>(p.age) * p.age));
    const float f = MoveParticle(p, dt);
    return f < 1.0f / 32.0f;
  });
}

void UpdateDustParticles() {
  const float dt = race.stepTime;
  for (int list : {kDustSurface3List, kDustList}) {
    WalkList(list, [dt](Particle& p) {
      p.age += dt * 0.7f;
      // The move uses the level of the previous step, which for new dust is the spawner's; the
      // level from the age is set only afterwards.
      const float f = MoveParticle(p, dt);
      p.velocity[2] -= 19.62f * dt;
      p.level = LevelByte(102.0 / p.age);
      return f < 1.0f / 32.0f || p.velocity[2] < -30.0f;
    });
  }
}

int CountParticles(int list) {
  int n = 0;
  // The bound on n ends the count even if the links form a ring.
  for (std::uint16_t s = particles.heads[list]; s != 0 && n <= kParticleSlots; s = particles.slots[s].next) ++n;
  return n;
}

}  // namespace brackwind
