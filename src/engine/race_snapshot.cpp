/*
 * Keeps recent race steps as copies and mixes two of them for drawing. A step takes a slot from
 * NextSnapshotSlot and hands it to SaveSnapshot, which fills it from the live vehicles, drivers,
 * first view, lights and particles. InterpolateRaceState later blends the slots that snapshotState
 * calls previousButOne and previous, so the slot just written is not read yet. A driver's vehicle
 * pointer and a vehicle's view pointers are redirected into each copy, or they would still lead to
 * the source.
 */
#include "engine/race_snapshot.h"

#include <cstring>

namespace brackwind {

SnapshotState snapshotState;
RenderSnapshot renderSnapshots[kSnapshotSlots];

namespace {

RenderSnapshot interpolated;

// InterpolateRaceState reads vehicle 0 whatever the count, so one vehicle is copied even when the
// count is 0.
int FilledVehicles() {
  const int n = race.vehicleCount > 1 ? race.vehicleCount : 1;
  return n < kMaxVehicles ? n : kMaxVehicles;
}
int FilledDrivers() { return race.driverCount < 0 ? 0 : (race.driverCount > kMaxDrivers ? kMaxDrivers : race.driverCount); }

// Matches by address: a pointer to the source's cameras[2] becomes the destination's cameras[2].
// Null, or a camera outside this source, gives null.
ViewCamera* Rebase(const Vehicle& source, ViewCamera* camera, Vehicle& destination) {
  for (int i = 0; i < 5; ++i) {
    if (camera == &source.cameras[i]) return &destination.cameras[i];
  }
  return nullptr;
}

// A copied driver's vehicle designates the copy of the same vehicle.
void CopyDriver(Driver& destination, const Driver& source, RenderSnapshot& snapshot, const Vehicle* base) {
  destination = source;
  if (source.vehicle != nullptr) {
    // The base must be the start of the array the pointer leads into, the live vehicles when
    // saving and the older snapshot's when blending; otherwise the subtraction has no meaning.
    const std::ptrdiff_t index = source.vehicle - base;
    destination.vehicle = index >= 0 && index < kMaxVehicles ? &snapshot.vehicles[index] : nullptr;
  }
}

float Blend(float a, float b, float t) {
  return static_cast<float>(static_cast<double>(a) + (static_cast<double>(b) - static_cast<double>(a)) * static_cast<double>(t));
}

}  // namespace

void ResetRenderSnapshots() {
  // Repeated calls keep the history; only EndRenderSnapshots lets the next call clear it.
  if (snapshotState.initialised != 0) return;
  for (std::int32_t& flag : snapshotState.slotInUse) flag = 0;
  snapshotState.newest = snapshotState.previous = snapshotState.previousButOne = -1;
  for (RenderSnapshot& s : renderSnapshots) s.stamp = 0;
  snapshotState.initialised = 1;
}

void EndRenderSnapshots() { snapshotState.initialised = 0; }

int NextSnapshotSlot() {
  const int n = snapshotState.newest;
  int chosen = -1;
  for (int i = 0; i < kSnapshotSlots; ++i) {
    if (i == n || snapshotState.slotInUse[i] != 0) continue;
    // The lowest stamp is the oldest step, and a tie goes to the higher index: after a reset the
    // first three steps take slots 4, 3 and 2. Blending becomes possible with the third.
    if (chosen < 0 || renderSnapshots[i].stamp <= renderSnapshots[chosen].stamp) chosen = i;
  }
  if (chosen < 0) return n;  // every other slot is held: keep writing the newest
  const std::uint32_t stamp = (n >= 0 ? renderSnapshots[n].stamp : 0u) + 1u;
  snapshotState.previousButOne = snapshotState.previous;
  snapshotState.previous = n;
  snapshotState.newest = chosen;
  renderSnapshots[chosen].stamp = stamp;
  return chosen;
}

void CopyVehicleForSnapshot(Vehicle& destination, const Vehicle& source) {
  std::memcpy(static_cast<void*>(&destination), &source, sizeof(Vehicle));
  // The byte copy has left both view pointers aimed at the source's cameras.
  destination.activeView = Rebase(source, source.activeView, destination);
  destination.shownView = Rebase(source, source.shownView, destination);
}

void SaveSnapshot(int slot) {
  if (slot < 0 || slot >= kSnapshotSlots) return;
  RenderSnapshot& s = renderSnapshots[slot];
  for (int i = 0; i < FilledVehicles(); ++i) CopyVehicleForSnapshot(s.vehicles[i], vehicles[i]);
  for (int i = 0; i < FilledDrivers(); ++i) CopyDriver(s.drivers[i], drivers[i], s, vehicles);
  s.view = views[0];
  SnapshotLights(s.lights);
  s.particles = particles;
}

void InterpolateVehicle(Vehicle& output, const Vehicle& older, const Vehicle& newer, float t) {
  CopyVehicleForSnapshot(output, older);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 3; ++c) {
      output.worldMatrix[4 * r + c] = Blend(older.worldMatrix[4 * r + c], newer.worldMatrix[4 * r + c], t);
    }
  }
  // Only the wheel's position, elements 12 to 14, is blended; its rotation stays that of the older
  // snapshot.
  for (int w = 0; w < 4; ++w) {
    for (int c = 0; c < 3; ++c) {
      output.wheelMatrices[w][12 + c] = Blend(older.wheelMatrices[w][12 + c], newer.wheelMatrices[w][12 + c], t);
    }
  }
  for (int k = 0; k < 5; ++k) {
    ViewCamera& out = output.cameras[k];
    const ViewCamera& a = older.cameras[k];
    const ViewCamera& b = newer.cameras[k];
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 3; ++c) out.matrix[4 * r + c] = Blend(a.matrix[4 * r + c], b.matrix[4 * r + c], t);
      // The last column is written outright as 0, 0, 0, 1, so the camera matrix stays affine.
      out.matrix[4 * r + 3] = r == 3 ? 1.0f : 0.0f;
    }
    out.fieldOfView = Blend(a.fieldOfView, b.fieldOfView, t);
  }
}

void InterpolateSnapshot(RenderSnapshot& output, const RenderSnapshot& older, const RenderSnapshot& newer, float t) {
  for (int i = 0; i < FilledDrivers(); ++i) CopyDriver(output.drivers[i], older.drivers[i], output, older.vehicles);
  for (int i = 0; i < FilledVehicles(); ++i) InterpolateVehicle(output.vehicles[i], older.vehicles[i], newer.vehicles[i], t);
  output.view = older.view;
  output.lights = older.lights;
  output.particles = older.particles;
}

const RenderSnapshot* InterpolateRaceState(float fraction) {
  if (snapshotState.previous < 0 || snapshotState.previousButOne < 0) return nullptr;
  const RenderSnapshot& older = renderSnapshots[snapshotState.previousButOne];
  const RenderSnapshot& newer = renderSnapshots[snapshotState.previous];
  float t = fraction;
  const ViewCamera* a = older.vehicles[0].activeView;
  const ViewCamera* b = newer.vehicles[0].activeView;
  if (a != nullptr && b != nullptr) {
    double d = 0.0;
    for (int i = 0; i < 3; ++i) {
      const double e = static_cast<double>(b->matrix[12 + i]) - static_cast<double>(a->matrix[12 + i]);
      d += e * e;
    }
    // The distance is still squared here, so 100 means 10 units. A move of (6, 8, 0) gives exactly
    // 100 and is blended; (6, 8, 1) gives 101, and every vehicle then takes its newer pose.
    if (d > 100.0) t = 1.0f;
  }
  // Written as a negation so that a NaN fraction also becomes 0.
  if (!(t >= 0.0f)) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  InterpolateSnapshot(interpolated, older, newer, t);
  for (int i = 0; i < FilledVehicles(); ++i) {
    const Driver* da = older.vehicles[i].driver;
    const Driver* db = newer.vehicles[i].driver;
    // Driver pointers are copied unchanged, so differing addresses mean another driver. The newer
    // vehicle is then taken whole, replacing the blend already made.
    if (da != db) CopyVehicleForSnapshot(interpolated.vehicles[i], newer.vehicles[i]);
  }
  return &interpolated;
}

}  // namespace brackwind
