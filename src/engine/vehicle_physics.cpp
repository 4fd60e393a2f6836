/*
 * Runs one step of a vehicle, from its pad to its drawn matrices. UpdateVehicle either flies the
 * car freely or queries the ground, has UpdateDriveControls turn the pad into gear, torque and
 * revs, shares the torque among the wheels and calls StepVehiclePhysics. UpdateVehicleRecording
 * then records the new pose, or poses a car whose physics was skipped from its recorded frame, and
 * rebuilds the matrices. Speed and camera come last because they read the finished pose.
 */
#include "engine/vehicle_physics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/camera_vehicle.h"
#include "engine/collision.h"
#include "engine/engine_math.h"
#include "engine/engine_runtime.h"
#include "engine/ghost_record.h"
#include "engine/ground_query.h"
#include "engine/gu_matrix.h"
#include "engine/race_console.h"
#include "engine/race_driver.h"
#include "engine/vehicle_control.h"
#include "engine/vehicle_pad.h"

namespace brackwind {

// With no camera hook set, UpdateVehicle falls back to UpdateChaseCamera.
VehicleStepHooks vehicleStepHooks{[](Vehicle& v) { RecordGhostFrame(v); }, nullptr};

namespace {

bool HasGhost(const Vehicle& v) { return v.pad != nullptr && v.pad->playback != nullptr; }
// The length of the playback stream tells two kinds of ghost apart: from 9 up the ghost is driven
// through the physics by its recorded input, below that it is posed from recorded frames.
std::int32_t GhostCounter(const Vehicle& v) { return v.pad != nullptr ? v.pad->playLimit : 0; }

bool PhysicsRaceStarted() {
  const std::int32_t* flag = GetRaceStartedFlag();
  return flag != nullptr && *flag != 0;
}

// The largest race distance of the race's vehicles.
float LeadingDistance() {
  // Starts from 0, so vehicles with a negative distance do not count, nor do slots without a
  // driver routine.
  float m = 0.0f;
  for (int i = 0; i < race.vehicleCount && i < kMaxVehicles; ++i) {
    if (vehicles[i].driverRoutine != nullptr && vehicles[i].raceDistance > m) m = vehicles[i].raceDistance;
  }
  return m;
}

void RebuildWheelOrientations(Vehicle& v) {
  for (RigidBody& wheel : v.wheels) QuaternionToMatrix(wheel.orientation, wheel.state);
}

void Matrix4(float (*out)[4], const float m[16]) { std::memcpy(out, m, 16 * sizeof(float)); }

}  // namespace

// Leaves its results in the vehicle: driveTorque and a brakeTorque that is zero or negative, which
// UpdateVehicle hands to the wheels, and the gear and revs for the next step.
void UpdateDriveControls(Vehicle& v) {
  PadState* pad = v.pad;
  const std::uint32_t f = pad != nullptr ? pad->buttons : 0;
  float p = v.throttleAxis < 0.0f ? 0.0f : (v.throttleAxis > 1.0f ? 1.0f : v.throttleAxis);
  const float s = pad != nullptr ? pad->steer : 0.0f;
  bool analogueThrottle = RaceActionIsAnalogue(2);
  // The input stream holds button bits but no pedal depth, so a ghost driven from it gets an
  // on/off throttle.
  if (race.gameMode == kModeTimeAttack && HasGhost(v) && GhostCounter(v) > 8) analogueThrottle = false;

  if (UsesPlayerSteering(v) || !(RaceActionIsAnalogue(0) || RaceActionIsAnalogue(1))) {
    ShapeSteering(v, s);
  } else {
    MapAnalogueSteering(v, s);
  }

  // The stored revs are kept before the floor of 800 is applied, because the limit on their change
  // at the end is measured from them.
  const float r0 = v.engineRpm;
  if (v.engineRpm < 800.0f) v.engineRpm = 800.0f;
  const float r = v.engineRpm;

  if (v.automatic == 0) {
    if (v.gear >= 1 && (f & pad::kGearDown) != 0) {
      // Consuming the press makes a held button shift one gear instead of one each step.
      if (pad != nullptr) ConsumeButtons(pad, pad::kGearDown);
      --v.gear;
    } else if (v.gear < v.gearCount && (f & (pad::kGearUp | pad::kReverse)) == pad::kGearUp) {
      if (pad != nullptr) ConsumeButtons(pad, pad::kGearUp);
      ++v.gear;
    }
  } else {
    float down = 4000.0f;
    float up = 6000.0f;
    // A lighter pedal shifts earlier: at 0.5 the gears change up above 5000 and down below 3000.
    // The gap of 2000 keeps the gearbox from hunting.
    if (analogueThrottle && p > 0.4f) {
      up = 4000.0f + 2000.0f * p;
      down = up - 2000.0f;
    }
    if (v.gear >= 2 && r < down) {
      --v.gear;
    } else if (v.gear < v.gearCount && r > up && (f & pad::kReverse) == 0) {
      ++v.gear;
    }
  }

  float bonus = 0.0f;
  if (race.gameMode == kModeArcade && v.handicap != 0) {
    // Help for a car that trails: nothing up to a gap of 36, 12 at a gap of 60, and the full 30
    // from 96 on.
    bonus = std::fabs(LeadingDistance() - v.raceDistance) * 0.5f - 18.0f;
    if (bonus < 0.0f) bonus = 0.0f;
    if (bonus > 30.0f) bonus = 30.0f;
  } else if (race.gameMode == kModeAllDriven) {
    bonus = v.handicap == 0 ? 0.0f : (v.handicap == 1 ? 20.0f : 30.0f);
  }
  const float* k = v.torqueCurve;
  // The curve is a cubic in the revs with the highest power first. The bonus is added before the
  // accelerate test, so it gives no drive with the button up.
  float torque = ((k[0] * r + k[1]) * r + k[2]) * r + k[3] + bonus;
  if (v.automatic == 0) torque *= 1.03f;
  if ((f & pad::kAccelerate) == 0) torque = 0.0f;
  // A pedal reading of 0 with accelerate held means the button alone was pressed, and gives full
  // torque.
  v.driveTorque = (analogueThrottle && p > 0.0f) ? torque * 7.0f * p : torque * 7.0f;

  float n;
  // A stopped car revs freely in gear 0 without driving the wheels. Otherwise gear 0 is turned
  // back into 1, so shifting down cannot leave a moving car in neutral.
  if ((DriverFlags(v) & kDriverStopped) != 0) {
    v.gear = 0;
    n = (f & pad::kAccelerate) != 0 ? r + 300.0f : r - 200.0f;
    v.driveTorque = 0.0f;
  } else {
    if (v.gear == 0) v.gear = 1;
    const int g = (f & pad::kReverse) != 0 ? 1 : v.gear;
    // Converts the front right wheel's spin from radians a second to turns a minute through the
    // gearing; the sign is dropped below. Reverse uses the first gear's ratio.
    n = v.gearRatios[g < 0 ? 0 : (g > 6 ? 6 : g)] * v.finalDrive * v.wheels[kWheelFrontRight].spinRate * 0.15915494f *
        -60.0f;
  }
  n = std::fabs(n);
  // Written as a negation so that NaN also ends up at 900.
  if (!(n >= 900.0f)) n = 900.0f;
  if (n > 8000.0f) n = 8000.0f;
  // Gear 0 remains only for a stopped car, whose free revs are limited by the pedal: half throttle
  // holds them at 4000.
  if (analogueThrottle && v.gear == 0) {
    const float limit = p * 8000.0f > 900.0f ? p * 8000.0f : 900.0f;
    if (n > limit) n = limit;
  }
  float d = n - r0;
  // Revs move by at most 400 a step, which smooths the jump at a gear change.
  if (std::fabs(d) > 400.0f) d = d > 0.0f ? 400.0f : -400.0f;
  v.engineRpm = r0 + d;
  v.brakeTorque = (f & pad::kBrake) != 0 ? -140000.0f : 0.0f;
}

// Works in two passes: springs, traction and axle friction first, then drag and dampers, whose
// effect is tried on a copy so that it can be limited. Collisions, wheel rays and wheel
// orientations follow on the result.
void StepVehiclePhysics(Vehicle& v) {
  constexpr float dt = kPhysicsStep;
  RigidBody& c = v.chassis;
  ForcePoint* listA[4] = {&v.forces[0], &v.forces[1], &v.forces[2], &v.forces[3]};
  ForcePoint* listB[4] = {&v.forces[5], &v.forces[6], &v.forces[7], &v.forces[8]};
  c.forceList = &v.forces[0];
  for (RigidBody& wheel : v.wheels) {
    wheel.forceList = wheel.wheelForce;
    VecZero(wheel.wheelForce->force);
  }
  UpdateWheelSprings(c, listA);
  // The first step after the flag is set runs on the springs without wheel traction.
  if (v.firstStep == 0) {
    v.rearDriveForce = 0.0f;
    v.frontDriveForce = 0.0f;
    v.rearSliding = 0;
    UpdateWheelTraction(c, v.wheels[0], v.rearDriveForce, v.rearSliding, dt);
    UpdateWheelTraction(c, v.wheels[1], v.rearDriveForce, v.rearSliding, dt);
    UpdateWheelTraction(c, v.wheels[2], v.frontDriveForce, v.frontSliding, dt);
    UpdateWheelTraction(c, v.wheels[3], v.frontDriveForce, v.frontSliding, dt);
  }
  v.firstStep = 0;
  // The sums are cleared before forces are gathered, or the previous pass would count again.
  VecZero(c.linearAccel);
  VecZero(c.angularAccel);
  AccumulateBodyForces(c);
  IntegrateVelocities(c.state, c.linearAccel, c.angularAccel, dt);
  // Friction rewrites the yaw rate, so the rotation rate is derived after it.
  ApplyAxleFriction(c, dt, v.rearDriveForce, v.frontDriveForce, v.rearSliding, v.frontSliding);
  UpdateRotationRate(c.state);

  // Switches to the second set of forces and drops the wheels' own, so that nothing from the first
  // pass acts twice.
  c.forceList = &v.forces[5];
  for (RigidBody& wheel : v.wheels) wheel.forceList = nullptr;
  ApplyBodyDrag(c, v.forces[9]);
  UpdateWheelDampers(c, listB);
  VecZero(c.linearAccel);
  VecZero(c.angularAccel);
  AccumulateBodyForces(c);
  c.backupState = c.state;
  IntegrateVelocities(c.backupState, c.linearAccel, c.angularAccel, dt);
  // Drag and damping may stop a motion, never reverse it.
  for (int i = 0; i < 3; ++i) {
    // A component that goes from 0.2 to -0.1 in the trial becomes 0; one that keeps its sign takes
    // the trial value.
    c.state.velocity[i] = SignOf(c.backupState.velocity[i]) != SignOf(c.state.velocity[i]) ? 0.0f : c.backupState.velocity[i];
    c.state.spin[i] = SignOf(c.backupState.spin[i]) != SignOf(c.state.spin[i]) ? 0.0f : c.backupState.spin[i];
  }
  c.scratchState = c.state;
  UpdateRotationRate(c.scratchState);
  UpdateRotationRate(c.scratchState);
  StepVehicleCollisions(v, c);
  // The step's result is whatever backupState holds after the collision step; changes made to
  // state before this line are lost.
  c.state = c.backupState;
  // The matrix must match the new rotation before the rays are cast, as they start from the car's
  // pose.
  QuaternionToMatrix(c.orientation, c.state);
  CastWheelRays(c);
  RebuildWheelOrientations(v);
}

void UpdateWheelMatrices(Vehicle& v) {
  float roll[4][4], chassis[4][4], world[4][4];
  guRotateMatrixF(roll, v.chassis.bodyRoll, 1.0f, 0.0f, 0.0f);
  Matrix4(chassis, v.chassis.orientation);
  // The body's lean is in the drawn car matrix only; the wheels below use the plain chassis matrix
  // and stay level with the road.
  guMatrixConcatF(roll, chassis, world);
  std::memcpy(v.worldMatrix, world, sizeof world);
  // Display slot of each wheel: front left, front right, rear right, rear
  // left.
  static constexpr int kSlot[4] = {2, 3, 1, 0};
  for (int w = 0; w < 4; ++w) {
    const RigidBody& wheel = v.wheels[w];
    float spin[4][4], out[4][4];
    guRotateMatrixF(spin, wheel.spinAngle, 0.0f, 1.0f, 0.0f);
    if (w >= 2) {
      float steer[4][4], spinSteer[4][4];
      // The factor is twice the one from radians to degrees, so front wheels are drawn turned
      // twice as far as the physics steers them: 0.1 shows as about 11.5 degrees.
      guRotateMatrixF(steer, wheel.steerAngle * 114.59155f, 0.0f, 0.0f, 1.0f);
      guMatrixConcatF(spin, steer, spinSteer);
      guMatrixConcatF(spinSteer, chassis, out);
    } else {
      guMatrixConcatF(spin, chassis, out);
    }
    const float hub[3] = {wheel.hubPoint[0], wheel.hubPoint[1], wheel.hubPoint[2] + 0.254f};
    float at[3];
    TransformToWorld(at, v.chassis.orientation, hub);
    // Replaces the chassis position that came with the product by the wheel's own place in the
    // world.
    out[3][0] = at[0];
    out[3][1] = at[1];
    out[3][2] = at[2];
    std::memcpy(v.wheelMatrices[kSlot[w]], out, sizeof out);
  }
}

// The ghost and demonstration tests mirror those that skip the physics in UpdateVehicle and must
// change together with them; otherwise a car would be both simulated and posed, or neither.
void UpdateVehicleRecording(Vehicle& v) {
  // The cars whose physics the step skipped for a recording: a time-attack
  // ghost without input steps plays its own slot, a demonstration run the
  // playback slot.
  const bool frameGhost =
      race.gameMode == kModeTimeAttack && v.vehicleIndex == 1 && HasGhost(v) && GhostCounter(v) < 9;
  const bool demoRun = race.gameMode == kModeDemo && v.vehicleIndex == 0 && HasGhost(v);
  if (race.replayState != 0 || frameGhost || demoRun) {
    // The car is posed from its recorded frame; only the wheels look for
    // their ground again under the new pose.
    if (race.replayState == 0 && demoRun) {
      PlayGhostFrameFromSlot(v, 1);
    } else {
      PlayGhostFrame(v);
    }
    CastWheelRays(v.chassis);
    RebuildWheelOrientations(v);
  } else if (vehicleStepHooks.recordGhostFrame != nullptr) {
    vehicleStepHooks.recordGhostFrame(v);
  }
  UpdateWheelMatrices(v);
}

// False as soon as one value of the motion, or of the drawn position, is NaN or infinite.
bool VehicleMotionFinite(const Vehicle& v) {
  const BodyState& s = v.chassis.state;
  const auto finite = [](const float* values, int count) {
    for (int i = 0; i < count; ++i) {
      if (!std::isfinite(values[i])) return false;
    }
    return true;
  };
  return finite(s.position, 3) && finite(s.velocity, 3) && finite(s.rotation, 4) && finite(s.spin, 3) &&
         finite(v.worldMatrix + 12, 3);
}

void UpdateVehicle(Vehicle& v) {
  PadState* pad = v.pad;
  if (v.flying != 0) {
    float p[3];
    // Moves along the first row of the drawn matrix, the car's forward axis; velocity and spin are
    // zeroed so that no earlier motion carries over.
    for (int i = 0; i < 3; ++i) p[i] = v.worldMatrix[12 + i] + v.worldMatrix[i] * v.flightSpeed * race.stepTime * 100.0f;
    SetVehiclePosition(v, p[0], p[1], p[2]);
    SetVehicleVelocity(v, 0, 0, 0);
    SetVehicleSpin(v, 0, 0, 0);
    v.engineRpm = 0.0f;
    const float k = race.stepTime * 1.2566371f;
    RotateVehicle(v, v.turnRates[0] * k, v.turnRates[1] * k, v.turnRates[2] * k);
    QuaternionToMatrix(v.chassis.orientation, v.chassis.state);
    if (pad != nullptr && (pad->buttons & pad::kLevel) != 0) {
      float* m = v.chassis.orientation;
      m[8] = 0.0f;
      m[9] = 0.0f;
      m[10] = 1.0f;
      VecCross(m + 4, m + 8, m);
      VecCross(m + 8, m, m + 4);
      // The rotation in the state is what the matrix is rebuilt from, so the levelled matrix has
      // to be written back to it.
      MatrixToQuaternion(m, v.chassis.state.rotation);
      ConsumeButtons(pad, pad::kLevel);
    }
  } else {
    std::uint16_t owners[kGroundOwners];
    std::uint16_t list[kGroundListValues];
    int ownerCount = 0, listCount = 0, triangle = 0;
    float clearance = 0.0f;
    float ground[3] = {0.0f, 0.0f, 0.0f};
    v.groundResult = QueryGround(ground, nullptr, VehiclePosition(v), owners, &ownerCount, list, &listCount, &clearance,
                                 &triangle);
    v.groundOwner = owners[0];
    static_assert(kTouchedInstances == kGroundListValues);
    // The count is clamped because it sizes the copy into touchedInstances.
    v.touchedInstanceCount = listCount < 0 ? 0 : listCount > kTouchedInstances ? kTouchedInstances : listCount;
    std::copy_n(list, v.touchedInstanceCount, v.touchedInstances);
    v.groundClearance = clearance;
    v.wheels[kWheelRearRight].steerAngle = 0.0f;
    v.wheels[kWheelRearLeft].steerAngle = 0.0f;
    UpdateDriveControls(v);
    v.wheels[kWheelFrontRight].steerAngle = v.wheelAngle;
    v.wheels[kWheelFrontLeft].steerAngle = v.wheelAngle;
    // Torques are set anew each step, so a released pedal leaves nothing behind.
    for (RigidBody& wheel : v.wheels) wheel.driveTorque = wheel.brakeTorque = 0.0f;
    float t = v.driveTorque;
    if (t > 0.0f) {
      if (pad != nullptr && (pad->buttons & pad::kReverse) != 0) {
        t = -t;
        v.driveTorque = t;
      }
      // Each layout sums to -4t over the four wheels: 2 * 0.1 - 2 * 2.1, 2 * -2 and 4 * -1. Layout
      // 0 drives mainly the front, layout 1 the rear and the others all four.
      if (v.driveLayout == 0) {
        v.wheels[0].driveTorque = v.wheels[1].driveTorque = 0.1f * t;
        v.wheels[2].driveTorque = v.wheels[3].driveTorque = -2.1f * t;
      } else if (v.driveLayout == 1) {
        v.wheels[0].driveTorque = v.wheels[1].driveTorque = -2.0f * t;
      } else {
        for (RigidBody& wheel : v.wheels) wheel.driveTorque = -t;
      }
    }
    const float b = v.brakeTorque;
    if (b < 0.0f) {
      v.wheels[0].brakeTorque = v.wheels[1].brakeTorque = -b;
      v.wheels[0].driveTorque = v.wheels[1].driveTorque = 0.0f;
      // Driven front wheels are left unbraked, so braking under power acts on the rear alone, the
      // case to which ApplyAxleFriction gives its larger bonus.
      if (std::fabs(v.wheels[kWheelFrontRight].driveTorque) < 0.0001f) {
        v.wheels[2].brakeTorque = v.wheels[3].brakeTorque = -b;
      }
    }
    if (race.replayState == 0) {
      bool run;
      switch (race.gameMode) {
        case kModeTimeAttack:
          run = !(v.vehicleIndex == 1 && HasGhost(v) && GhostCounter(v) < 9);
          break;
        case kModeDemo:
          run = !(v.vehicleIndex == 0 && HasGhost(v));
          break;
        case kModeSeasonWinner:
          run = true;
          break;
        default:
          // Before the start the car settles on its springs, then stands.
          run = PhysicsRaceStarted() || v.wheels[kWheelFrontRight].contactCount <= 90;
          break;
      }
      if (run) StepVehiclePhysics(v);
    }
  }
  if (race.replayState == 0) UpdateVehicleRecording(v);
  // With the front right wheel off the ground the last speed stays on show. 2.24 converts metres a
  // second to miles an hour.
  if (v.wheels[kWheelFrontRight].contactCount != 0) {
    const float* u = v.chassis.state.velocity;
    const double speed = std::sqrt(static_cast<double>(u[0]) * u[0] + static_cast<double>(u[1]) * u[1] +
                                   static_cast<double>(u[2]) * u[2]);
    v.speedMph = static_cast<float>(speed * 2.24);
  }
  if (IsViewVehicle(v)) {
    if (vehicleStepHooks.updateChaseCamera != nullptr) {
      vehicleStepHooks.updateChaseCamera(v);
    } else {
      UpdateChaseCamera(v);
    }
  }
}

}  // namespace brackwind
