/*
 * Checks that constructing an EngineRuntime publishes it to the global getters and destroying it
 * withdraws it, then that skid mark counters advance as rings. Heads and tails form one array,
 * tails 32 entries after heads, so the ring test needs only a local array.
 */
#include <gtest/gtest.h>

#include "engine/engine_runtime.h"

#include <memory>

namespace brackwind {
namespace {

TEST(EngineRuntime, InitialValuesAndPublication) {
  // Fails if an earlier test in the process left a runtime published.
  EXPECT_EQ(GetEngineRuntime(), nullptr);
  EXPECT_EQ(GetRaceStartedFlag(), nullptr);
  auto storage = std::make_unique<EngineRuntime>();
  EngineRuntime& runtime = *storage;
  EXPECT_EQ(GetEngineRuntime(), &runtime);
  EXPECT_EQ(FindEngineRuntime(), &runtime);
  EXPECT_EQ(runtime.damageLimit, 256);
  EXPECT_EQ(runtime.laps, 3);
  EXPECT_EQ(runtime.handling, 4);
  EXPECT_EQ(runtime.tires, 1);
  EXPECT_EQ(runtime.suspension, 1);
  EXPECT_EQ(runtime.car, 1);
  EXPECT_EQ(runtime.drawOption, 1);
  EXPECT_EQ(runtime.configPath[0], '\0');
  EXPECT_EQ(runtime.transmission, 0);
  EXPECT_EQ(runtime.raceStarted, 0);
  for (std::int32_t v : runtime.skidMarkTails) EXPECT_EQ(v, 0);

  EXPECT_EQ(GetEngineRuntimeLimit(), &runtime.damageLimit);
  EXPECT_EQ(GetRaceStartedFlag(), &runtime.raceStarted);
  EXPECT_EQ(GetSnapshotSlotFlags(), runtime.snapshotSlotLocks);
  std::int32_t* counters = GetEngineRuntimeCounters();
  EXPECT_EQ(counters, runtime.skidMarkHeads);
  EXPECT_EQ(&counters[32 + 5], &runtime.skidMarkTails[5]);

  DestroyEngineRuntime(&runtime);
  EXPECT_EQ(GetEngineRuntime(), nullptr);
}

TEST(EngineRuntime, SkidMarkRingsDropTheirOldestMark) {
  std::int32_t counters[64] = {};
  // From 499 the head wraps to 0, where the tail stands, and pushes the tail on to 1.
  counters[3] = 499;
  AdvanceSkidMarkHead(counters, 3);
  EXPECT_EQ(counters[3], 0);
  EXPECT_EQ(counters[32 + 3], 1);  // the head met the tail
  AdvanceSkidMarkHead(counters, 3);
  EXPECT_EQ(counters[3], 1);
  EXPECT_EQ(counters[32 + 3], 2);
  // Head 11 does not meet tail 0, so the tail stays.
  counters[4] = 10;
  AdvanceSkidMarkHead(counters, 4);
  EXPECT_EQ(counters[4], 11);
  EXPECT_EQ(counters[32 + 4], 0);
  // Beyond 499 the result is 0, not a remainder: 0x7FFFFFFF modulo 500 would give 147.
  EXPECT_EQ(NextSkidMarkPosition(0x7FFFFFFE), 0);
  EXPECT_EQ(NextSkidMarkPosition(-5), -4);
  EXPECT_EQ(NextSkidMarkPosition(498), 499);
}

}  // namespace
}  // namespace brackwind
