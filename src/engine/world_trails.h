#pragma once
// Wheel trails and dust: every wheel trails a short ribbon of spray from
// water and, in rain, from wet tarmac; a sliding car throws dust on loose
// surfaces in clear weather and fog.
#include <cstdint>

#include "engine/vehicle.h"

namespace brackwind {

void ResetWheelTrails(Vehicle& v);
// Samples the four wheels and writes the heads of their trails.
void UpdateWheelTrails(Vehicle& v);
// Re-centres the trail reference, rebuilds the trail matrix, takes on new
// points and moves the stored ones (a = step factor, g = gravity step).
void AdvanceWheelTrails(Vehicle& v, std::int32_t a, std::int16_t g);
void AdvanceAllWheelTrails();
void SetTrailColours(Vehicle& v, int slot);
void SpawnWheelDust(Vehicle& v);
// The vehicles' weather pass: snow puffs, dust and trail sampling by the
// weather, for every vehicle that is driven.
void UpdateVehicleWeatherPass();

// The wheel body each trail slot reads (front left, front right, rear right,
// rear left).
inline constexpr int kTrailWheel[4] = {kWheelFrontLeft, kWheelFrontRight, kWheelRearRight, kWheelRearLeft};

}  // namespace brackwind
