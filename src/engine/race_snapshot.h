#pragma once
// The race steps 30 times a second while the view draws at the display's
// rate. Every step ends by copying what drawing needs into one of five
// snapshot slots; a drawn frame asks for a state between the two snapshots
// before the newest one. Vehicle poses and cameras are blended, everything
// else comes from the older snapshot; a camera jump of more than 10 units or
// a vehicle that changed its driver is not blended across.
#include <cstdint>

#include "engine/race_driver.h"
#include "engine/race_view.h"
#include "engine/vehicle.h"
#include "engine/world_paint_parts.h"
#include "engine/world_particles.h"

namespace brackwind {

struct RenderSnapshot {
  std::uint32_t stamp;  // the step number
  Driver drivers[kMaxDrivers];
  Vehicle vehicles[kMaxVehicles];
  ViewRecord view;  // the first view
  LightTable lights;  // the world's lights of the step
  ParticlePool particles;  // the effect particles (live lists and pool)
};

inline constexpr int kSnapshotSlots = 5;

struct SnapshotState {
  std::int32_t newest = -1;
  std::int32_t previous = -1;
  std::int32_t previousButOne = -1;
  std::int32_t initialised = 0;
  std::int32_t slotInUse[kSnapshotSlots] = {};
};
extern SnapshotState snapshotState;
extern RenderSnapshot renderSnapshots[kSnapshotSlots];

void ResetRenderSnapshots();
void EndRenderSnapshots();
int NextSnapshotSlot();
void SaveSnapshot(int slot);
// The blended state, or null while fewer than two earlier snapshots exist
// (the live state is drawn then).
const RenderSnapshot* InterpolateRaceState(float fraction);
void InterpolateSnapshot(RenderSnapshot& output, const RenderSnapshot& older, const RenderSnapshot& newer, float t);
void InterpolateVehicle(Vehicle& output, const Vehicle& older, const Vehicle& newer, float t);
void CopyVehicleForSnapshot(Vehicle& destination, const Vehicle& source);

}  // namespace brackwind
