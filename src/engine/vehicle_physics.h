#pragma once
// The per-step update of one vehicle: engine and gearbox, the split of drive
// and brake torque over the wheels, the fixed-step integration of the
// chassis in two force passes with a sign-preserving clamp, the collision
// pass, the wheel display matrices and the speed read-out; the shaping of
// the steering input; and the sideways grip of the two axles.
#include <cstdint>

#include "engine/vehicle.h"

namespace brackwind {

void UpdateVehicle(Vehicle& v);
void UpdateDriveControls(Vehicle& v);
void StepVehiclePhysics(Vehicle& v);
// Records the car's state into its ghost slot, or poses the car from a
// recorded frame (during a replay, for a time-attack ghost without input
// steps, for a demonstration run); then the wheels' display matrices.
void UpdateVehicleRecording(Vehicle& v);
// The wheels' display matrices from the chassis and the wheels.
void UpdateWheelMatrices(Vehicle& v);
// Whether the chassis's place, motion and turn and the car's world position
// are all numbers: a step that leaves one not finite cannot go on.
bool VehicleMotionFinite(const Vehicle& v);

// ---- Steering ---------------------------------------------------------------------

struct SteeringConstants {
  float gain;  // degrees at full deflection inside 0.75
  float rate;  // radians per step
  float baseLock;  // degrees
  float reduction;
};
SteeringConstants SteeringTable(std::int32_t mode, bool player);
bool UsesPlayerSteering(const Vehicle& v);
void ShapeSteering(Vehicle& v, float input);
void MapAnalogueSteering(Vehicle& v, float input);
// The analogue shaper's speed reduction (on unless a setting turns it off).
extern std::int32_t steeringSpeedReduction;

// ---- Grip ---------------------------------------------------------------------------

// base[(tyre x 3 + weather row) x 8 + surface] of the track's set.
float BaseGrip(int tyre, int weatherRow, int surface);
float LoadLimit(int weatherRow, int surface);
float WheelBrakeTerm(const RigidBody& wheel);
float TyreGripFactor(const RigidBody& chassis, float baseGrip, int weatherRow, int surface, float load);
void ApplyAxleFriction(RigidBody& chassis, float dt, float rearDrive, float frontDrive, std::uint8_t& rearSliding,
                       std::uint8_t& frontSliding);

// What a step calls that is wired in as its parts land: the ghost recording
// and playback, the chase camera of the view vehicles.
struct VehicleStepHooks {
  void (*recordGhostFrame)(Vehicle&) = nullptr;
  void (*updateChaseCamera)(Vehicle&) = nullptr;
};
extern VehicleStepHooks vehicleStepHooks;

}  // namespace brackwind
