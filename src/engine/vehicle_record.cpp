/*
 * Builds and resets a vehicle's state: the figures from its car, the chassis and wheel bodies with
 * their force lists, its pose and its race counters. ResetVehicle prepares a start: car figures
 * first, then bodies, then the place, because the bodies read the car class and the placing
 * replaces the rest position they leave. RespawnVehicle rebuilds the bodies and returns a stuck or
 * fallen vehicle to its path. The chassis holds three motion states, and the setters write the
 * same value to all three, so a change to one alone leaves them disagreeing.
 */
#include <cmath>
#include <cstring>

#include "engine/body_math.h"
#include "engine/camera_vehicle.h"
#include "engine/engine_math.h"
#include "engine/track.h"
#include "engine/vehicle.h"
#include "engine/world_trails.h"
#include "engine/vehicle_car_file.h"
#include "engine/world_animation.h"
#include "sdl/angles.h"

namespace brackwind {

Vehicle vehicles[kMaxVehicles];

namespace {


void InitBody(RigidBody& body) {
  for (RigidBody*& wheel : body.wheels) wheel = nullptr;
  body.contactCount = 0;
  body.groundPlane = nullptr;
  body.steerAngle = 0.174f;
  body.spinRate = 0.0f;
  body.radius = kWheelRadius;
  body.brakeTorque = 0.0f;
  // Indices 0, 4 and 8 are the diagonal of the 3x3 matrix; a wheel keeps this identity because the
  // box formula below passes it by.
  for (int i = 0; i < 9; ++i) body.inertia[i] = (i % 4 == 0) ? 1.0f : 0.0f;
  if (body.shape == 0 || body.shape == kShapeBox) {
    const float* s = body.size;
    const float twelfth = 0.0833333358168602f;
    body.inertia[0] = (s[1] * s[1] + s[2] * s[2]) * body.mass * twelfth;
    body.inertia[4] = (s[2] * s[2] + s[0] * s[0]) * body.mass * twelfth;
    body.inertia[8] = (s[1] * s[1] + s[0] * s[0]) * body.mass * twelfth;
  }
  // The inverse holds just the three diagonal terms, which is enough because the off-diagonal ones
  // are zero. A box needs a nonzero mass and size, or these become infinite.
  if (body.shape != kShapeWheel) {
    body.inverseInertia[0] = 1.0f / body.inertia[0];
    body.inverseInertia[1] = 1.0f / body.inertia[4];
    body.inverseInertia[2] = 1.0f / body.inertia[8];
  }
  body.bodyRoll = 0.0f;
  body.spinAngle = 0.0f;
}

void ClearMotion(BodyState& state) {
  VecZero(state.velocity);
  VecZero(state.spin);
}

// The rotation is a quaternion with its scalar part first, so 1, 0, 0, 0 means no turn.
void SetIdentityRotation(BodyState& state) {
  state.rotation[0] = 1.0f;
  state.rotation[1] = state.rotation[2] = state.rotation[3] = 0.0f;
}

// The matrix is derived from the state's quaternion, so it has to be made again after the rotation
// changes.
void RemakeOrientation(RigidBody& body) { QuaternionToMatrix(body.orientation, body.state); }

// The force lists: A (four corners and the weight), B (four corners and
// the drag), and each wheel's own force followed by its axle's weight.
void LinkForces(Vehicle& v) {
  static constexpr float kCorners[4][2] = {{-1.5f, -1.0f}, {-1.5f, 1.0f}, {1.5f, -1.0f}, {1.5f, 1.0f}};
  ForcePoint* f = v.forces;
  for (int i = 0; i < 4; ++i) {
    SetForcePoint(&f[i], 0, 0, 0, kCorners[i][0], kCorners[i][1], 0, 1);
    // With i = 3 this links to the closing node, so list A runs 0, 1, 2, 3, 4 and list B runs 5,
    // 6, 7, 8, 9.
    f[i].next = &f[i + 1];
    SetForcePoint(&f[5 + i], 0, 0, 0, kCorners[i][0], kCorners[i][1], 0, 1);
    f[5 + i].next = &f[5 + i + 1];
  }
  SetForcePoint(&f[4], 0, 0, kChassisWeight, 0, 0, 0, 0);
  f[4].next = nullptr;
  SetForcePoint(&f[9], 0, 0, 0, 0, 0, 0, 0);
  f[9].next = nullptr;
  SetForcePoint(&f[14], 0, 0, kWheelWeight, 0, 0, 0, 0);
  f[14].next = nullptr;
  SetForcePoint(&f[15], 0, 0, kWheelWeight, 0, 0, 0, 0);
  f[15].next = nullptr;
  // Each wheel's force acts at the wheel's present position, so the wheels must be placed before
  // this runs.
  for (int w = 0; w < 4; ++w) {
    RigidBody& wheel = v.wheels[w];
    ForcePoint& own = f[10 + w];
    SetForcePoint(&own, 0, 0, 0, wheel.state.position[0], wheel.state.position[1], wheel.state.position[2], 1);
    // Wheels 0 and 1 share node 14 as their tail, and wheels 2 and 3 share node 15. Sharing works
    // because both nodes end their list; linking anything after one would add it to two wheels.
    own.next = w < 2 ? &f[14] : &f[15];
    wheel.wheelForce = &own;
    wheel.forceList = &own;
  }
  // These links point into the vehicle itself, so a plain memory copy of a vehicle would still
  // refer to the forces of its source.
  v.chassis.forceList = &f[0];
}

}  // namespace

void ResetVehicleCopies(Vehicle& v) {
  // Sets just the fourth element of each matrix row, to 0, 0, 0 and 1; the axes and the
  // translation are left for the placing code to fill.
  auto column = [](float m[16]) {
    m[3] = m[7] = m[11] = 0.0f;
    m[15] = 1.0f;
  };
  column(v.worldMatrix);
  for (auto& m : v.wheelMatrices) column(m);
  for (ViewCamera& camera : v.cameras) {
    column(camera.matrix);
    camera.fieldOfView = kFieldOfView;
  }
  v.activeView = &v.cameras[kCameraInCar];
  VecZero(v.chassis.state.velocity);
  VecZero(v.chassis.scratchState.velocity);
  VecZero(v.chassis.backupState.velocity);
  VecZero(v.lastVelocity);
  v.pathSection = nullptr;
  v.shownView = nullptr;
  // Without a car the gear, torque and collision figures keep their former values.
  if (v.car != nullptr) {
    const CarData& car = *v.car;
    // The file holds consecutive four-byte floats, so the last ratio, i = 6, lies 24 bytes after
    // the first.
    for (int i = 0; i < 7; ++i) v.gearRatios[i] = CarFloat(car, car_file::kGearRatios + 4 * static_cast<std::size_t>(i));
    for (int i = 0; i < 4; ++i) v.torqueCurve[i] = CarFloat(car, car_file::kTorqueCurve + 4 * static_cast<std::size_t>(i));
    v.finalDrive = CarFloat(car, car_file::kFinalDrive);
    v.gearCount = CarByte(car, car_file::kGearCount);
    v.carClass[0] = CarByte(car, car_file::kClassNumbers);
    v.carClass[1] = CarByte(car, car_file::kClassNumbers + 1);
    v.driveLayout = CarByte(car, car_file::kDriveLayout);
    for (int i = 0; i < 3; ++i) {
      v.chassis.boxSize[i] = CarFloat(car, car_file::kCollisionValues + 4 * static_cast<std::size_t>(i));
    }
    v.chassis.boxOffset = CarFloat(car, car_file::kCollisionValues + 12);
  }
  v.automatic = v.transmissionSetting;
}

void ResetVehicleBodies(Vehicle& v) {
  v.firstStep = 1;
  v.gear = 0;
  v.wheelAngle = 0.0f;
  v.engineRpm = 0.0f;
  v.frontSliding = v.rearSliding = 0;
  // Without a car only the driving state above is cleared, because the wheel positions below come
  // from the car.
  if (v.car == nullptr) return;
  RigidBody& c = v.chassis;
  // Shape, size and mass have to stand before InitBody, which computes the inertia from them.
  c.shape = kShapeBox;
  c.size[0] = 3.5f;
  c.size[1] = 2.0f;
  c.size[2] = 1.5f;
  c.mass = kChassisMass;
  InitBody(c);
  c.state.position[0] = 0.0f;
  c.state.position[1] = 0.0f;
  c.state.position[2] = 2.0f;
  SetIdentityRotation(c.state);
  ClearMotion(c.state);
  RemakeOrientation(c);
  c.damperRate = -3000.0f;
  // Setting 0 gives 20 x 16000 = 320000, and each further step adds 64000.
  c.springRate = (static_cast<float>(v.suspensionSetting) * 4.0f + 20.0f) * 16000.0f;
  // The class is forced into 0 to 2, so -1 becomes 0 and 5 becomes 2.
  c.carClass = static_cast<std::uint8_t>(v.carClass[0] < 0 ? 0 : (v.carClass[0] > 2 ? 2 : v.carClass[0]));
  for (int w = 0; w < 4; ++w) {
    RigidBody& wheel = v.wheels[w];
    wheel.shape = kShapeWheel;
    InitBody(wheel);
    float offset[2];
    CarWheelOffset(*v.car, w >= 2, offset);
    wheel.state.position[0] = offset[0];
    // Even and odd wheels mirror each other across the centre line, while w >= 2 selects the other
    // axle's offset: wheels 0 and 1 form one axle, 2 and 3 the other.
    wheel.state.position[1] = (w % 2 == 0) ? offset[1] : -offset[1];
    wheel.state.position[2] = -0.1f;
    for (int i = 0; i < 3; ++i) wheel.hubPoint[i] = wheel.state.position[i];
    ClearMotion(wheel.state);
    SetIdentityRotation(wheel.state);
    RemakeOrientation(wheel);
    wheel.travel = -0.1f;
    c.wheels[w] = &wheel;
  }
  LinkForces(v);
  c.tyreSetting = static_cast<std::uint8_t>(v.tyreSetting);
  v.steerDirection = 0;
  v.frontDriveForce = v.rearDriveForce = 0.0f;
}

// The vehicle keeps the pointer, not a copy, so the car must outlive its use here. A null car is
// accepted: the paint is skipped and the bodies stay as they were.
void AssignVehicleCar(Vehicle& v, CarData* car) {
  v.car = car;
  // The car's paint takes the vehicle's colour (five bits a component).
  if (car != nullptr) SetCarPaint(*car, v.colour[0] >> 3, v.colour[1] >> 3, v.colour[2] >> 3);
  ResetVehicleBodies(v);
}

// Picks up a changed colour, suspension or tyre setting. The rebuild leaves the chassis at its
// rest position of 0, 0, 2, so the vehicle needs placing again afterwards.
void ReapplyVehicleCar(Vehicle& v) { AssignVehicleCar(v, v.car); }

// Elements 12 to 14 of the world matrix are the translation; they and the three states must agree
// on where the car is.
void SetVehiclePosition(Vehicle& v, float x, float y, float z) {
  const float p[3] = {x, y, z};
  std::memcpy(v.worldMatrix + 12, p, sizeof p);
  std::memcpy(v.chassis.state.position, p, sizeof p);
  std::memcpy(v.chassis.scratchState.position, p, sizeof p);
  std::memcpy(v.chassis.backupState.position, p, sizeof p);
  std::memcpy(v.trailReference, p, sizeof p);
  RemakeOrientation(v.chassis);
}

// The angle turns about the z axis. A quarter turn gives a first row of 0, 1, 0, a second row of
// -1, 0, 0 and the half-angle quaternion 0.707, 0, 0, 0.707, so matrix and states describe the
// same heading.
void SetVehicleHeading(Vehicle& v, float a) {
  const float c = std::cos(a), s = std::sin(a);
  const float axes[3][3] = {{c, s, 0.0f}, {std::cos(a + kHalfPi), std::sin(a + kHalfPi), 0.0f}, {0.0f, 0.0f, 1.0f}};
  for (int r = 0; r < 3; ++r) std::memcpy(v.worldMatrix + 4 * r, axes[r], sizeof axes[r]);
  const float q[4] = {std::cos(a / 2.0f), 0.0f, 0.0f, std::sin(a / 2.0f)};
  for (BodyState* state : {&v.chassis.state, &v.chassis.scratchState, &v.chassis.backupState}) {
    std::memcpy(state->rotation, q, sizeof q);
  }
  RemakeOrientation(v.chassis);
}

// The world matrix takes everything, translation included, but the three states receive only the
// rotation; their positions are not touched.
void SetVehicleMatrix(Vehicle& v, const float matrix[16]) {
  std::memcpy(v.worldMatrix, matrix, 16 * sizeof(float));
  float q[4];
  MatrixToQuaternion(matrix, q);
  for (BodyState* state : {&v.chassis.state, &v.chassis.scratchState, &v.chassis.backupState}) {
    std::memcpy(state->rotation, q, sizeof q);
  }
}

// lastVelocity is set too, because the loudness of the rolling sound is taken from it.
void SetVehicleVelocity(Vehicle& v, float x, float y, float z) {
  const float p[3] = {x, y, z};
  for (BodyState* state : {&v.chassis.state, &v.chassis.scratchState, &v.chassis.backupState}) {
    std::memcpy(state->velocity, p, sizeof p);
  }
  std::memcpy(v.lastVelocity, p, sizeof p);
}

void SetVehicleSpin(Vehicle& v, float x, float y, float z) {
  const float p[3] = {x, y, z};
  for (BodyState* state : {&v.chassis.state, &v.chassis.scratchState, &v.chassis.backupState}) {
    std::memcpy(state->spin, p, sizeof p);
  }
}

void RotateVehicle(Vehicle& v, float az, float ay, float ax) {
  float* q = v.chassis.state.rotation;
  const float rz[4] = {std::cos(az / 2.0f), 0.0f, 0.0f, std::sin(az / 2.0f)};
  const float ry[4] = {std::cos(ay / 2.0f), 0.0f, std::sin(ay / 2.0f), 0.0f};
  const float rx[4] = {std::cos(ax / 2.0f), std::sin(ax / 2.0f), 0.0f, 0.0f};
  // Quaternion products depend on their order, so z, then y, then x must stay as it is.
  // Normalising before the copies removes the rounding drift and gives all three states the same
  // unit quaternion.
  QuaternionMultiply(q, q, rz);
  QuaternionMultiply(q, q, ry);
  QuaternionMultiply(q, q, rx);
  QuaternionNormalize(q);
  std::memcpy(v.chassis.scratchState.rotation, q, 4 * sizeof(float));
  std::memcpy(v.chassis.backupState.rotation, q, 4 * sizeof(float));
}

void PlaceVehicle(Vehicle& v, int row, float side) {
  const float angle = trackHeader.startHeading;
  const float o = side - 0.5f;
  const float r = static_cast<float>(row + 1);
  const float x = trackHeader.start[0] - std::cos(angle + kHalfPi) * o * 3.0f - std::cos(angle) * r * 8.0f;
  const float y = trackHeader.start[1] - std::sin(angle + kHalfPi) * o * 3.0f - std::sin(angle) * r * 8.0f;
  const float z = trackHeader.start[2] + 0.1f;
  SetVehiclePosition(v, x, y, z);
  v.raceDistance = (static_cast<float>(row) + 0.5f) * -8.0f;
  SetVehicleHeading(v, angle);
  // The remembered positions move along with the car, so the next movement measured from them does
  // not include the jump from its old place.
  const float p[3] = {x, y, z};
  std::memcpy(v.previousPosition, p, sizeof p);
  std::memcpy(v.listenerPosition, p, sizeof p);
  std::memcpy(v.lastStepPosition, p, sizeof p);
  InitVehicleCameras(v);
  v.stuckTimer = 0;
  v.timer = -180;
  SetVehicleVelocity(v, 0, 0, 0);
  SetVehicleSpin(v, 0, 0, 0);

  const TrackNode* root = TrackRootNode();
  if (root != nullptr) {
    v.totalTime = v.lapTime = v.raceTimer = 0.0f;
    v.pathSection = root;
    v.pathPoint = 0;
    VecDirection(v.trackDirection, root->Point(1).centre, root->Point(2).centre);
  } else {
    // With no track nodes the direction falls back to the x axis, which keeps it a unit vector.
    v.trackDirection[0] = 1.0f;
    v.trackDirection[1] = v.trackDirection[2] = 0.0f;
  }
  v.lapsDone = 0;
  v.raceOrder = 0;
  v.checkpointsDone = 0;
  const bool human = v.vehicleIndex < race.humanPlayers;
  const bool mode = race.gameMode == kModeArcade || race.gameMode == kModeTimeAttack || race.gameMode == kModeDemo ||
                    race.gameMode == kModeAllDriven;
  // A human player starts at -1 in every mode, and so does each vehicle in the four modes above;
  // the remaining drivers start at 0.
  v.lap = v.checkpoint = (human || mode) ? -1 : 0;
  // With six drivers, vehicle 0 gets 5 and vehicle 5 gets 0.
  v.handicap = race.driverCount - v.vehicleIndex - 1;
  v.speedMph = 0.0f;
  v.groundResult = 0;
  std::memset(v.damage, 0, sizeof v.damage);
  std::memset(v.damageZones, 0, sizeof v.damageZones);
  v.doppler = 1.0f;
  v.teleported = 0;
  v.surfaceSound = v.surfaceVolume = v.surfaceTimer = 0;
}

void ResetVehicle(Vehicle& v) {
  // The handling comes from the car of the vehicle's slot.
  CarData* car = &carSlots[v.vehicleIndex < 0 || v.vehicleIndex >= kMaxVehicles ? 0 : v.vehicleIndex];
  // The pointer must be set before the copies are reset, since they read the gear, torque and
  // class figures through it.
  v.car = car;
  ResetVehicleCopies(v);
  v.car = nullptr;
  const bool grid = race.gameMode == kModeArcade || race.gameMode == kModeSeasonWinner ||
                    race.gameMode == kModeAllDriven || (race.gameMode == kModePractice && race.humanPlayers == 2);
  int row = 0;
  float side = 0.5f;
  if (grid) {
    AssignVehicleCar(v, car);
    // Two vehicles share a row: 0 and 1 take sides 1 and 0 of row 0, and vehicle 5 takes side 0 of
    // row 2. Outside the grid modes everyone keeps row 0 on the centre line.
    row = v.vehicleIndex >> 1;
    side = static_cast<float>(1 - (v.vehicleIndex & 1));
  } else {
    v.car = car;
    ResetVehicleBodies(v);
  }
  PlaceVehicle(v, row, side);
  ResetWheelTrails(v);
}

void RespawnVehicle(Vehicle& v) {
  // Does nothing unless the stuck timer is negative or the car is more than 10 below the lowest
  // point of the track, so it can be called freely.
  if (!(v.stuckTimer < 0 || VehiclePosition(v)[2] < trackHeader.minZ - 10.0f)) return;
  ResetVehicleBodies(v);
  float p[3] = {VehiclePosition(v)[0], VehiclePosition(v)[1], VehiclePosition(v)[2]};
  if (v.pathSection != nullptr) {
    const PathPoint& record = v.pathSection->Point(v.pathPoint + 1);
    // Outside a time attack, a shift of 0.01 per vehicle index keeps cars that respawn at the same
    // path point from coinciding exactly.
    p[0] = record.centre[0] + (race.gameMode == kModeTimeAttack ? 0.0f : static_cast<float>(v.vehicleIndex) * 0.01f);
    p[1] = record.centre[1];
    p[2] = record.centre[2] + 2.0f;
  }
  SetVehiclePosition(v, p[0], p[1], p[2]);
  SetVehicleHeading(v, Atan2Approx(v.trackDirection[0], v.trackDirection[1]));
  SetVehicleVelocity(v, 0, 0, 0);
  SetVehicleSpin(v, 0, 0, 0);
  for (RigidBody& wheel : v.wheels) {
    wheel.groundPlane = nullptr;
    wheel.contactCount = 0;
    wheel.surface = 2;
  }
  v.stuckTimer = 0;
  v.timer = -180;
  v.fadeState = 2;
  v.fadeLevel = 0.1f;
  PlaceChaseCamera(v, kCameraChase, 1.0f);
  // The sound update mutes pitch and balance changes while this is set, so the jump is not heard
  // as a Doppler shift.
  v.teleported = 1;
  // Taken after the chase camera has been placed, so the saved position is the new one.
  std::memcpy(v.chaseSaved, v.cameras[kCameraChase].matrix + 12, 3 * sizeof(float));
  ResetWheelTrails(v);
}

}  // namespace brackwind
