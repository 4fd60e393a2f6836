/*
 * Carries out one step of a vehicle driven by a player, or of one left to coast. The pad is turned
 * into steering and throttle axes, a season winner's lap then overrides the motion, and events and
 * rumble are worked out before respawning and physics run. The path frame comes last, so it
 * reflects the position after the move. Input flags and the respawn request are globals read here,
 * and rumble leaves through a sink that may be unset.
 */
#include "engine/vehicle_control.h"

#include <cmath>
#include <cstring>

#include "engine/camera_vehicle.h"
#include "engine/engine_math.h"
#include "engine/track_progress.h"
#include "engine/vehicle_car_file.h"
#include "engine/vehicle_pad.h"
#include "engine/vehicle_physics.h"

namespace brackwind {

std::uint32_t raceInputFlags = 0;
std::int32_t respawnRequest = 0;

namespace {

RumbleSink rumbleSink = nullptr;

float Squared(float v) { return v * v; }

// Probes the track 15 units ahead by moving the car there for a moment. The second progress update
// is essential: it makes direction, distance and path frame belong to the car's real position
// again.
void VictoryLap(Vehicle& v) {
  // The path tangent ahead, then the track position at the car itself.
  float* p = VehiclePosition(v);
  const float saved[3] = {p[0], p[1], p[2]};
  for (int i = 0; i < 3; ++i) p[i] = saved[i] + 15.0f * v.worldMatrix[i];
  UpdateTrackProgress(v);
  const float ahead[3] = {v.trackDirection[0], v.trackDirection[1], v.trackDirection[2]};
  std::memcpy(p, saved, sizeof saved);
  UpdateTrackProgress(v);
  PadState* pad = v.pad;
  if (pad != nullptr) pad->buttons &= ~(pad::kRecorded | pad::kCameraButtons);
  const float d = v.raceDistance;
  float target[3];
  if (d >= 114.5f) {
    // Slows evenly with distance: at 114.5 the formula gives 27, the cruising speed below, so
    // there is no jump, and past 168.4 the car stands still.
    const float speed = d > 168.4f ? 0.0f : (168.5f - d) * 0.5f;
    VecScaleTo(target, v.trackDirection, speed);
    if (pad != nullptr) pad->buttons |= d > 167.5f ? pad::kBrake : pad::kAccelerateBrake;
  } else {
    VecScaleTo(target, v.trackDirection, 27.0f);
    if (pad != nullptr) pad->buttons |= pad::kAccelerateBrake;
  }
  target[0] -= 0.2f * v.pathFrame.lateralOffset;
  target[1] -= 0.2f * v.pathFrame.lateralOffset;
  v.displayedSteering = 3.0f * static_cast<float>(VecDot(ahead, v.worldMatrix + 4));
  SetVehicleVelocity(v, target[0], target[1], target[2]);
}

}  // namespace

void SetRumbleSink(RumbleSink sink) { rumbleSink = sink; }

void ReadPlayerControls(Vehicle& v) {
  const PadState* pad = v.pad;
  if (pad == nullptr) return;
  const float s = pad->steer;
  // A dead zone of 0.1, then the rest stretched to 0..1 and squared, with the sign reversed: 0.55
  // gives -0.25 and -1 gives 1.
  v.steeringAxis = s > 0.1f ? -Squared((s - 0.1f) * 1.1111112f) : (s < -0.1f ? Squared((s + 0.1f) * 1.1111112f) : 0.0f);
  UpdateViewCamera(v);
  const float y = pad->stickY;
  v.throttleAxis = y > 0.25f ? Squared((y - 0.25f) * 1.3333334f) : (y < -0.25f ? -Squared((y + 0.25f) * 1.3333334f) : 0.0f);
  const std::uint32_t b = pad->buttons;
  // Buttons override the stick, and later tests win: down beats up, left beats right.
  if ((b & (pad::kZ | pad::kUp)) != 0) v.throttleAxis = 1.0f;
  if ((b & pad::kDown) != 0) v.throttleAxis = -1.0f;
  if ((b & pad::kRight) != 0) v.steeringAxis = -1.0f;
  if ((b & pad::kLeft) != 0) v.steeringAxis = 1.0f;
}

void UpdatePlayerVehicle(Vehicle& v) {
  // Flips the pad's own value, so the pad needs a fresh reading before each call.
  if (race.trackMirrored != 0 && v.pad != nullptr) v.pad->steer = -v.pad->steer;
  ReadPlayerControls(v);
  if (race.gameMode == kModeSeasonWinner) VictoryLap(v);
  static constexpr std::uint32_t kEventFlags[5] = {0x10000, 0x20000, 0x40000, 0x80000, 0x80};
  for (int i = 0; i < 5; ++i) {
    if ((raceInputFlags & kEventFlags[i]) != 0) v.controlEvents[i] = 128;
  }
  float p[3];
  // This point lies off the car's origin along its first two axes, so turning moves it as well as
  // driving.
  for (int i = 0; i < 3; ++i) p[i] = v.worldMatrix[12 + i] + v.worldMatrix[i] + v.worldMatrix[4 + i];
  float pull[3];
  VecSub(pull, v.rumbleWeight, p);
  const float a = VecLength(pull);
  // Squeezes the length below 1, so 3 becomes 0.75; zero is skipped to avoid dividing by it.
  if (a != 0.0f) VecScale(pull, (a / (a + 1.0f)) / a);
  const float m = std::sqrt(VecDistance(pull, v.rumblePull)) / (VecLength(v.rumbleVelocity) + 1.0f);
  std::memcpy(v.rumblePull, pull, sizeof pull);
  v.rumbleStrength = m > 0.025f ? 2.0f * m : 0.0f;
  if (v.rumbleStrength > 0.0f && rumbleSink != nullptr) rumbleSink(v.vehicleIndex, v.rumbleStrength);
  float next[3];
  // Needs last step's weight and velocity, so it must come before both are overwritten.
  for (int i = 0; i < 3; ++i) next[i] = p[i] - (v.rumbleWeight[i] + v.rumbleVelocity[i]);
  std::memcpy(v.rumbleWeight, p, sizeof p);
  std::memcpy(v.rumbleVelocity, next, sizeof next);
  v.rumbleVelocity[2] -= 0.32666668f;
}

void HumanDriverRoutine(Vehicle& v) {
  UpdatePlayerVehicle(v);
  if (v.vehicleIndex == 0) ConsumeRespawnRequest(v, respawnRequest);
  RespawnVehicle(v);
  // Saved after a respawn and before the physics, so a respawn jump does not count as movement in
  // this step.
  std::memcpy(v.previousPosition, VehiclePosition(v), 3 * sizeof(float));
  UpdateVehicle(v);
  UpdateVehicleCell(v);
  if (v.pathSection != nullptr && v.pathPoint >= 0 && v.pathPoint < v.pathSection->segmentCount) {
    UpdatePathFrame(v.pathFrame, v.pathSection, v.pathPoint, VehiclePosition(v));
  }
}

void CoastingDriverRoutine(Vehicle& v) {
  // Metres per second to miles per hour, 10 giving 22.4. With the front right wheel off the ground
  // the last reading stays.
  if (v.wheels[kWheelFrontRight].contactCount != 0) v.speedMph = VecLength(v.chassis.state.velocity) * 2.24f;
  UpdateVehicle(v);
}

}  // namespace brackwind
