#pragma once
// The pool of small effect particles: snow puffs behind the cars and the
// dust the wheels throw up. 256 slots of 32 bytes (slot 0 never holds a
// particle) in linked lists, moved once a step; the render snapshot copies
// the live heads and the whole pool.
#include <cstdint>

namespace brackwind {

struct Particle {
  float position[3];
  float velocity[3];
  float age;             // the spawner's size for dust
  std::uint16_t next;    // 0 ends a list
  std::uint8_t level;    // recomputed every step (the spawner's opacity)
  std::uint8_t strength;
};
static_assert(sizeof(Particle) == 32);

inline constexpr int kParticleSlots = 256;
enum ParticleList : int { kPuffList = 0, kDustSurface3List = 1, kDustList = 2, kFreeList = 3 };

struct ParticlePool {
  Particle slots[kParticleSlots];
  std::uint16_t heads[4];
};
extern ParticlePool particles;

// The wind's displacement of this step (set by the wind update).
extern float windDrift[3];

// Slots 1..255 chained as the free list, the live lists empty, every
// vehicle's puff clock 0.
void ResetEffectParticles();
// Takes the first free particle and pushes it at the head of the list;
// 0 when the pool is full.
std::uint16_t SpawnParticle(int list);
void UpdatePuffParticles();
void UpdateDustParticles();
int CountParticles(int list);

}  // namespace brackwind
