#pragma once
// The runtime block: the part of the race engine's state that belongs to the
// program around it (file paths, the player's race options, season progress,
// skid-mark ring positions, snapshot slot locks, the race-started flag and
// the damage limit). The shell constructs one per pass in storage it owns;
// the constructor publishes it as the SDL global property
// "brackwind.engine-runtime" and DestroyEngineRuntime clears the property.
// The engine reaches it through the plain entry functions below, which look
// the property up on every call and return null when none is published.
#include <cstdint>

namespace brackwind {

inline constexpr const char* kEngineRuntimeProperty = "brackwind.engine-runtime";
inline constexpr int kSkidMarkSlots = 32;
inline constexpr std::int32_t kSkidMarksPerSlot = 500;

struct EngineRuntime {
  // Zeroes the record, sets the initial values and publishes the property.
  EngineRuntime();

  char configPath[4096];
  char seasonPath[260];
  char ghostPath[260];
  std::int32_t firstPlayerCar;
  std::int32_t transmission;
  std::int32_t tires;
  std::int32_t suspension;
  std::int32_t car;
  std::int32_t laps;
  std::uint32_t seasonProgressA;
  std::uint32_t seasonProgressB;
  std::int32_t handling;
  std::int32_t controlsOption;
  std::int32_t raceOption;
  std::int32_t drawOption;
  std::int32_t skidMarkHeads[kSkidMarkSlots];
  std::int32_t skidMarkTails[kSkidMarkSlots];
  std::int32_t snapshotSlotLocks[5];
  std::int32_t raceStarted;
  std::int16_t damageLimit;
};

// Clears the property (the storage belongs to its owner).
void DestroyEngineRuntime(EngineRuntime* runtime);

EngineRuntime* GetEngineRuntime();
EngineRuntime* FindEngineRuntime();
std::int16_t* GetEngineRuntimeLimit();
std::int32_t* GetRaceStartedFlag();
// skidMarkHeads; skidMarkTails follows directly (element 32 + s is the tail
// of slot s).
std::int32_t* GetEngineRuntimeCounters();
std::int32_t* GetSnapshotSlotFlags();
std::int16_t* GetEngineRuntimeLimit(EngineRuntime* runtime);
std::int32_t* GetRaceStartedFlag(EngineRuntime* runtime);
std::int32_t* GetEngineRuntimeCounters(EngineRuntime* runtime);
std::int32_t* GetSnapshotSlotFlags(EngineRuntime* runtime);

// The next position of a skid-mark ring: 0 after 499 (and for any position
// from 499 up), else the position plus one.
std::int32_t NextSkidMarkPosition(std::int32_t position);
// Advances the head of a wheel slot; when it meets the slot's tail, the tail
// advances too (the oldest mark is dropped).
void AdvanceSkidMarkHead(std::int32_t* counters, int slot);

}  // namespace brackwind
