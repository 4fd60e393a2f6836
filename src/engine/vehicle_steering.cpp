/*
 * Turns steering input into the wheel angle in two ways: ShapeSteering moves the angle step by
 * step towards a target limited by speed, while MapAnalogueSteering sets it straight from a
 * response curve. In both, positive input gives a negative angle. The steering mode selects the
 * constants or the curve, and UsesPlayerSteering decides which set of constants ShapeSteering
 * gets.
 */
#include <cmath>

#include "engine/body_math.h"
#include "engine/engine_math.h"
#include "engine/vehicle_control.h"
#include "engine/vehicle_pad.h"
#include "engine/vehicle_physics.h"

namespace brackwind {

std::int32_t steeringSpeedReduction = 1;

namespace {

constexpr float kDegrees = 0.01745329238474369f;

constexpr SteeringConstants kSteeringTable[8] = {
    {6, 0.008f, 14, 10}, {5, 0.01f, 14, 10},  {4, 0.013f, 14, 10}, {3, 0.017f, 14, 10},
    {3, 0.022f, 14, 10}, {3, 0.03f, 14, 10},  {3, 0.05f, 14, 10},  {16, 0.07f, 17, 14},
};

}  // namespace

SteeringConstants SteeringTable(std::int32_t mode, bool player) {
  if (player) {
    if (mode == 2) return {16, 0.1f, 17, 14};
    return {mode == 1 ? 3.0f : 6.0f, 0.01f, 14, 10};
  }
  if (mode < 0) mode = 0;
  return kSteeringTable[mode > 7 ? 7 : mode];
}

bool UsesPlayerSteering(const Vehicle& v) {
  if (v.driverRoutine != HumanDriverRoutine) return false;
  const bool human = v.vehicleIndex < race.humanPlayers && race.gameMode != kModeDemo && race.gameMode != kModeSeasonWinner;
  // A ghost that replays recorded input counts as a player, so that input is shaped with the same
  // constants as live driving.
  const bool ghost = race.gameMode == kModeTimeAttack && v.pad != nullptr && v.pad->playback != nullptr && v.pad->playLimit > 8;
  return human || ghost;
}

void ShapeSteering(Vehicle& v, float input) {
  float x;
  if (input > 0.0f) {
    // The dead zone is subtracted, not just cut off, so the response starts from zero: 0.5 becomes
    // 0.43.
    x = input - 0.07f;
    if (x < 0.0f) x = 0.0f;
  } else {
    x = input + 0.07f;
    if (x > 0.0f) x = 0.0f;
  }
  float local[3];
  RotateToLocal(local, v.chassis.orientation, v.chassis.state.velocity);
  float speed = local[0];
  if (speed < 10.0f) speed = 10.0f;
  if (speed > 70.0f) speed = 70.0f;
  const SteeringConstants k = SteeringTable(v.steeringMode, UsesPlayerSteering(v));
  // With a base of 14 and a reduction of 10 the lock is about 12.9 degrees at speed 10 and 6.2 at
  // speed 70.
  const float lock = (k.baseLock - speed * 0.011111111f * k.reduction) * kDegrees;
  float t;
  if (std::fabs(x) < 0.001f) {
    t = 0.0f;
  } else if (x < -0.75f) {
    t = lock;
  } else if (x > 0.75f) {
    t = -lock;
  } else {
    t = -(k.gain * kDegrees * x);
  }
  if (t > lock) t = lock;
  if (t < -lock) t = -lock;

  float a = v.wheelAngle;
  float step = k.rate;
  bool snap = false;
  if (a == 0.0f) {
    v.steerDirection = 0;
  } else {
    // The wheel snaps when it moves back towards the centre or changes side; turning further out
    // keeps the gradual rate.
    snap = SignOf(a) != SignOf(t) || (a > 0.0f && t < a) || (a < 0.0f && t > a);
  }
  if (t < a && v.steerDirection < 0) snap = true;
  if ((t > a && v.steerDirection > 0) || snap) {
    // One radian exceeds every lock, so the target is reached in a single step. If it lies on the
    // other side, the wheel stops at zero first.
    step = 1.0f;
    v.steerDirection = static_cast<std::int8_t>(t < a ? -1 : 1);
    if (SignOf(t) != SignOf(a)) t = 0.0f;
  } else {
    v.steerDirection = 0;
  }
  if (std::fabs(a - t) >= step) {
    a += t > a ? step : -step;
  } else {
    a = t;
  }
  v.wheelAngle = a;
}

void MapAnalogueSteering(Vehicle& v, float input) {
  const double x = input;
  const double s = SignOf(input);
  double k = 1.0;
  if (steeringSpeedReduction != 0 && v.speedMph > 50.0f) {
    // The factor falls from 1 at 50 to 0.95 at 100 without a jump; 75 gives 0.975.
    k = v.speedMph < 100.0f ? 1.0 - (static_cast<double>(v.speedMph) - 50.0) * 0.001 : 0.95;
  }
  const double ax = std::fabs(x);
  double angle;
  switch (v.steeringMode < 0 ? 0 : (v.steeringMode > 7 ? 7 : v.steeringMode)) {
    // The curve rises from 0 to 1 over the input range, so half input yields only about 0.23 of
    // the full angle; s restores the sign that ax lost.
    case 0: angle = (std::pow(11.0, ax) - 1.0) * s * 0.1 * k * -0.07853982; break;
    case 1: angle = (std::pow(11.0, ax) - 1.0) * s * 0.1 * k * -0.08726647; break;
    case 2: angle = (std::pow(2.0, ax) - 1.0) * s * k * -0.08726647; break;
    case 3: angle = (std::pow(2.0, ax) - 1.0) * s * k * -0.09599311; break;
    case 4: angle = k * x * -0.08726647; break;
    case 5: angle = k * x * -0.10471976; break;
    case 6: angle = k * x * -0.12217305; break;
    default: angle = x * x * s * k * -0.1308997; break;
  }
  v.wheelAngle = static_cast<float>(angle);
}

}  // namespace brackwind
