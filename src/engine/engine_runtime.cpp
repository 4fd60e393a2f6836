/*
 * Holds one zero-filled runtime record and lets the rest of the engine find it by pointer through
 * SDL's global properties. The accessors without an argument look the record up and pass it to
 * their overloads, which turn a null record into a null result. The skid-mark helpers work on the
 * counter array that GetEngineRuntimeCounters hands out.
 */
#include "engine/engine_runtime.h"

#include <SDL3/SDL.h>

#include <cstddef>
#include <cstring>

namespace brackwind {

static_assert(offsetof(EngineRuntime, skidMarkTails) == offsetof(EngineRuntime, skidMarkHeads) + 4 * kSkidMarkSlots,
              "the tails must follow the heads directly");

EngineRuntime::EngineRuntime() {
  // This has to come first, since it would wipe the non-zero defaults set below.
  std::memset(static_cast<void*>(this), 0, sizeof *this);
  tires = 1;
  suspension = 1;
  car = 1;
  laps = 3;
  handling = 4;
  drawOption = 1;
  damageLimit = 256;
  SDL_SetPointerProperty(SDL_GetGlobalProperties(), kEngineRuntimeProperty, this);
}

void DestroyEngineRuntime(EngineRuntime* runtime) {
  // If a later record has been published over this one, its property must stay.
  if (SDL_GetPointerProperty(SDL_GetGlobalProperties(), kEngineRuntimeProperty, nullptr) == runtime) {
    SDL_ClearProperty(SDL_GetGlobalProperties(), kEngineRuntimeProperty);
  }
}

EngineRuntime* GetEngineRuntime() {
  return static_cast<EngineRuntime*>(SDL_GetPointerProperty(SDL_GetGlobalProperties(), kEngineRuntimeProperty, nullptr));
}
EngineRuntime* FindEngineRuntime() { return GetEngineRuntime(); }

std::int16_t* GetEngineRuntimeLimit(EngineRuntime* runtime) { return runtime ? &runtime->damageLimit : nullptr; }
std::int32_t* GetRaceStartedFlag(EngineRuntime* runtime) { return runtime ? &runtime->raceStarted : nullptr; }
std::int32_t* GetEngineRuntimeCounters(EngineRuntime* runtime) { return runtime ? runtime->skidMarkHeads : nullptr; }
std::int32_t* GetSnapshotSlotFlags(EngineRuntime* runtime) { return runtime ? runtime->snapshotSlotLocks : nullptr; }
std::int16_t* GetEngineRuntimeLimit() { return GetEngineRuntimeLimit(GetEngineRuntime()); }
std::int32_t* GetRaceStartedFlag() { return GetRaceStartedFlag(GetEngineRuntime()); }
std::int32_t* GetEngineRuntimeCounters() { return GetEngineRuntimeCounters(GetEngineRuntime()); }
std::int32_t* GetSnapshotSlotFlags() { return GetSnapshotSlotFlags(GetEngineRuntime()); }

std::int32_t NextSkidMarkPosition(std::int32_t position) {
  if (position >= kSkidMarksPerSlot - 1 && position <= 0x7FFFFFFE) return 0;
  // 0x7FFFFFFF wraps as the engine's 32-bit arithmetic does.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(position) + 1u);
}

void AdvanceSkidMarkHead(std::int32_t* counters, int slot) {
  std::int32_t& head = counters[slot];
  // Reaches past the heads array into the tails, which is why the layout is asserted at the top.
  std::int32_t& tail = counters[kSkidMarkSlots + slot];
  head = NextSkidMarkPosition(head);
  // For example, head 499 and tail 0 become head 0 and tail 1, so a full ring holds 499 marks, not
  // 500.
  if (head == tail) tail = NextSkidMarkPosition(tail);
}

}  // namespace brackwind
