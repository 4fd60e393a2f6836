/*
 * Replaces the car's motion along the ground by what its two axles allow. ApplyAxleFriction takes
 * the velocity of each axle in the body frame, decides from the load whether that axle holds or
 * slides, takes off the gripped part of its sideways speed, and rebuilds the chassis velocity and
 * yaw rate from the two results. The grip comes from a table by tyre, weather and surface, which
 * TyreGripFactor weakens as the load grows. The sliding flags are read before they are written, so
 * a caller must keep them from step to step.
 */
#include <cmath>

#include "engine/body_math.h"
#include "engine/engine_math.h"
#include "engine/track.h"
#include "engine/vehicle_physics.h"

namespace brackwind {

namespace {

// Base grip by (tyre setting, weather row) and surface, for the two track
// sets.
constexpr float kBaseGrip[2][9][8] = {
    {
        {0.082f, 0.082f, 0.082f, 0.08f, 0.082f, 0.082f, 0.082f, 0.082f},
        {0.082f, 0.082f, 0.072f, 0.072f, 0.082f, 0.082f, 0.082f, 0.082f},
        {0.065f, 0.065f, 0.065f, 0.065f, 0.065f, 0.065f, 0.065f, 0.065f},
        {0.08f, 0.08f, 0.08f, 0.085f, 0.08f, 0.08f, 0.08f, 0.08f},
        {0.08f, 0.08f, 0.07f, 0.075f, 0.08f, 0.08f, 0.08f, 0.08f},
        {0.06f, 0.06f, 0.06f, 0.06f, 0.06f, 0.06f, 0.06f, 0.06f},
        {0.078f, 0.078f, 0.078f, 0.09f, 0.078f, 0.078f, 0.078f, 0.078f},
        {0.078f, 0.078f, 0.068f, 0.075f, 0.078f, 0.078f, 0.078f, 0.078f},
        {0.06f, 0.06f, 0.06f, 0.06f, 0.06f, 0.06f, 0.06f, 0.06f},
    },
    {
        {0.075f, 0.075f, 0.075f, 0.08f, 0.075f, 0.075f, 0.075f, 0.075f},
        {0.072f, 0.072f, 0.072f, 0.072f, 0.072f, 0.072f, 0.072f, 0.072f},
        {0.065f, 0.065f, 0.065f, 0.065f, 0.065f, 0.065f, 0.065f, 0.065f},
        {0.07f, 0.07f, 0.07f, 0.085f, 0.07f, 0.07f, 0.07f, 0.07f},
        {0.07f, 0.07f, 0.07f, 0.075f, 0.07f, 0.07f, 0.07f, 0.07f},
        {0.06f, 0.06f, 0.06f, 0.06f, 0.06f, 0.06f, 0.06f, 0.06f},
        {0.065f, 0.065f, 0.065f, 0.09f, 0.065f, 0.065f, 0.065f, 0.065f},
        {0.068f, 0.068f, 0.068f, 0.075f, 0.068f, 0.068f, 0.068f, 0.068f},
        {0.06f, 0.06f, 0.06f, 0.06f, 0.06f, 0.06f, 0.06f, 0.06f},
    },
};

// The smallest load that counts; at or below it the factor is the base grip times 20.
constexpr float kReferenceLoad = 3000.0f;

// The velocity of the body point (x, 0, 0) in the body frame.
void AxleVelocity(float out[3], const RigidBody& chassis, float x) {
  const float point[3] = {x, 0.0f, 0.0f};
  float r[3], wr[3], world[3];
  RotateToWorld(r, chassis.orientation, point);
  VecCrossSingle(wr, chassis.state.spin, r);
  for (int i = 0; i < 3; ++i) world[i] = chassis.state.velocity[i] + wr[i];
  RotateToLocal(out, chassis.orientation, world);
}

// Lifts a weak grip at low speed so that a slow car does not drift on: the floor is 0.1 at rest,
// 0.05 at speed 13.5 and gone at 27. A higher grip passes through unchanged.
float LowSpeedAssist(const RigidBody& chassis, float g) {
  const float s = std::sqrt(chassis.state.velocity[0] * chassis.state.velocity[0] +
                            chassis.state.velocity[1] * chassis.state.velocity[1] +
                            chassis.state.velocity[2] * chassis.state.velocity[2]);
  if (s < 27.0f) {
    const float assist = (27.0f - s) * 0.0037037039f;
    if (assist > g) g = assist;
  }
  return g;
}

}  // namespace

// A tyre setting outside 0 to 2 counts as 0, but weatherRow must already be 0 to 2. Tyre 2 in
// weather row 1 reads row 7.
float BaseGrip(int tyre, int weatherRow, int surface) {
  const int set = trackTableSet == 0 ? 0 : 1;
  return kBaseGrip[set][(tyre < 0 || tyre > 2 ? 0 : tyre) * 3 + weatherRow][surface & 7];
}

// Capping the load keeps a floor under the grip: a lower limit leaves more of it in a hard slide.
float LoadLimit(int weatherRow, int surface) {
  if (weatherRow == 2) return 120000.0f;
  if (weatherRow == 0 && surface == 3) return 80000.0f;
  return 90000.0f;
}

// The sign comes from the wheel's spin and the stored torque counts by size only. A negative spin
// gives a positive term, which the caller subtracts from the speed along the car.
float WheelBrakeTerm(const RigidBody& wheel) {
  return static_cast<float>(SignOf(wheel.spinRate)) * std::fabs(wheel.brakeTorque) * -2.0f / wheel.radius;
}

// Grip falls as one over the load: base 0.08 at load 8000 gives 3000 / 8000 * 0.08 * 20 = 0.6, or
// 0.9 with the front wheels exactly straight. The result is the share of sideways speed removed in
// a step, hence the cap at 1.
float TyreGripFactor(const RigidBody& chassis, float baseGrip, int weatherRow, int surface, float load) {
  float l = load < LoadLimit(weatherRow, surface) ? load : LoadLimit(weatherRow, surface);
  if (l < kReferenceLoad) l = kReferenceLoad;
  double g = 3000.0 / l * baseGrip * 20.0;
  if (chassis.wheels[kWheelFrontRight]->steerAngle == 0.0f) g *= 1.5;
  return std::fabs(g) > 1.0 ? 1.0f : static_cast<float>(g);
}

// Must run after the velocities are integrated and before the rotation rate is derived from the
// spin. Mass, dt and the wheel radius must not be zero.
void ApplyAxleFriction(RigidBody& chassis, float dt, float rearDrive, float frontDrive, std::uint8_t& rearSliding,
                       std::uint8_t& frontSliding) {
  RigidBody& rearRight = *chassis.wheels[kWheelRearRight];
  RigidBody& rearLeft = *chassis.wheels[kWheelRearLeft];
  RigidBody& frontRight = *chassis.wheels[kWheelFrontRight];
  RigidBody& frontLeft = *chassis.wheels[kWheelFrontLeft];
  for (RigidBody* wheel : chassis.wheels) {
    if (wheel->groundPlane == nullptr) wheel->contactCount = 0;
  }
  const bool rearTouches = rearRight.contactCount != 0 || rearLeft.contactCount != 0;
  const bool frontTouches = frontRight.contactCount != 0 || frontLeft.contactCount != 0;
  const float mass = chassis.mass;
  auto brake = [&](const RigidBody& wheel) {
    float b = WheelBrakeTerm(wheel) / (mass * 0.25f) * dt * dt;
    // Any brake step above 1 becomes exactly 1.5, so 1.2 and 4 brake alike.
    if (std::fabs(b) > 1.0f) b = static_cast<float>(SignOf(b)) * 1.5f;
    return b;
  };
  const float bFront = brake(frontRight);
  const float bRear = brake(rearRight);
  const int row = WeatherRow();
  const float xr = rearRight.state.position[0];
  const float xf = frontRight.state.position[0];

  float rear[3];
  AxleVelocity(rear, chassis, xr);
  chassis.skidFlag = 0;
  float slide = 0.0f;
  // The yaw rate comes from the difference between the axles, so with either one off the ground
  // the velocity and spin stay as they are.
  if (!(rearTouches && frontTouches)) {
    rearSliding = 0;
  } else {
    // Rear axle.
    const float bonus = std::fabs(bRear) <= 0.0001f ? 0.0f : (std::fabs(bFront) > 0.0001f ? 10000.0f : 100000.0f);
    // Sideways speed counts as the force that would stop it in one step. Either brake bonus is
    // above both thresholds, so a braked rear axle slides; braked without the front, it gets ten
    // times the bonus and hardly any grip.
    const float rearLoad = std::fabs(rear[1]) * mass / dt + std::fabs(rearDrive) + bonus;
    // A sliding axle has to fall below 5600 to hold again, while a holding one breaks loose at
    // 8000; the gap stops it flickering between the two.
    const float rearThreshold = rearSliding != 0 ? 5600.0f : 8000.0f;
    rearSliding = 0;
    const int rearSurface = (rearRight.surface + rearLeft.surface + 1) / 2;
    float g = TyreGripFactor(chassis, BaseGrip(chassis.tyreSetting, row, rearSurface), row, rearSurface, rearLoad);
    float ry;
    if (rearLoad >= rearThreshold) {
      g = LowSpeedAssist(chassis, g);
      rearSliding = 1;
      // With sideways speed 2 and grip 0.6, 0.8 remains and slide becomes 0.48. Below the
      // threshold the axle loses its whole sideways speed.
      ry = rear[1] - rear[1] * g;
      slide = g * ry;
    } else {
      ry = 0.0f;
    }
    // Near standstill the ratio of sideways to forward speed would blow up, so the sideways speed
    // is tested alone.
    if (std::fabs(rear[0]) <= 1.0f) {
      chassis.skidFlag = std::fabs(ry) > 1.0f ? 128 : 0;
    } else {
      chassis.skidFlag = std::fabs(ry / rear[0]) > 0.25f ? 128 : 0;
    }
    // Brakes stop the rear axle's motion along the car but never speed it
    // up: the brake takes its direction from the wheels' spin, which lags
    // the car when it creeps at a standstill.
    float rx = rear[0] - bRear;
    if (std::fabs(rx) > 0.00001f && (SignOf(rx) != SignOf(rear[0]) || std::fabs(rx) > std::fabs(rear[0]))) rx = 0.0f;

    // Front axle.
    float front[3];
    AxleVelocity(front, chassis, xf);
    const float a = frontRight.steerAngle;
    const float cosA = std::cos(a);
    const float sinA = std::sin(a);
    // Splits the front axle's velocity into the part along the steered wheels, which rolls freely,
    // and the rest, which the tyres resist.
    const float p = cosA * front[0] + sinA * front[1];
    const float rolling[3] = {cosA * p, sinA * p, 0.0f};
    const float sideways[3] = {front[0] - cosA * p, front[1] - sinA * p, front[2]};
    const float sideSpeed = std::sqrt(sideways[0] * sideways[0] + sideways[1] * sideways[1] + sideways[2] * sideways[2]);
    const float frontLoad =
        sideSpeed * mass / dt + std::fabs(frontDrive) + (std::fabs(bFront) > 0.0001f ? 10000.0f : 0.0f);
    const float frontThreshold = frontSliding != 0 ? 5600.0f : 8000.0f;
    frontSliding = 0;
    float fx, fy;
    if (frontLoad > frontThreshold) {
      const int frontSurface = (frontRight.surface + frontLeft.surface + 1) / 2;
      float gf = TyreGripFactor(chassis, BaseGrip(chassis.tyreSetting, row, frontSurface), row, frontSurface, frontLoad);
      gf = LowSpeedAssist(chassis, gf);
      frontSliding = 1;
      fx = front[0] - gf * sideways[0];
      fy = front[1] - gf * sideways[1];
    } else {
      fx = rolling[0];
      fy = rolling[1];
    }

    // Rebuild the motion from the two axles.
    float spin[3];
    RotateToLocal(spin, chassis.orientation, chassis.state.spin);
    // Sideways speed changes linearly along the car. With axles at -1 and 1, ry 0 and fy 2, the
    // yaw rate is 1 and the centre moves sideways at 1. Roll, pitch and vertical speed are kept.
    spin[2] = (ry - fy) / (xr - xf);
    RotateToWorld(chassis.state.spin, chassis.orientation, spin);
    float velocity[3];
    RotateToLocal(velocity, chassis.orientation, chassis.state.velocity);
    velocity[0] = (fx + rx) * 0.5f;
    velocity[1] = ry - xr * spin[2];
    RotateToWorld(chassis.state.velocity, chassis.orientation, velocity);
  }

  // Body roll.
  if (slide > 0.5f) slide = 0.5f;
  if (slide < -0.5f) slide = -0.5f;
  // The lean reaches at most 4 either way and changes by 4/15 a step, so going from level to full
  // takes 15 steps.
  const float target = slide * 2.0f * -4.0f;
  if (std::fabs(chassis.bodyRoll - target) < 0.26666668f) {
    chassis.bodyRoll = target;
  } else {
    chassis.bodyRoll += chassis.bodyRoll < target ? 0.26666668f : -0.26666668f;
  }
}

}  // namespace brackwind
