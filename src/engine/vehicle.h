#pragma once
// The race engine's record of one car on the track, 16 of them in one static
// array. A vehicle gets its car from a car slot, reads its controls from its
// pad, and is moved once per step by its driver routine. The world is Z-up;
// a vehicle's frame has X forward, Y to the left and Z up. Wheels are
// numbered 0 rear right, 1 rear left, 2 front right, 3 front left.
#include <cstdint>

#include "engine/body_math.h"
#include "engine/ground_query.h"
#include "engine/race_globals.h"
#include "engine/track_path.h"
#include "engine/world_trail_record.h"

namespace brackwind {

struct CarData;
struct Driver;
struct PlayerSetup;
struct PadState;
struct Vehicle;

inline constexpr int kWheelRearRight = 0;
inline constexpr int kWheelRearLeft = 1;
inline constexpr int kWheelFrontRight = 2;
inline constexpr int kWheelFrontLeft = 3;

inline constexpr float kChassisMass = 1000.0f;
inline constexpr float kChassisWeight = -15450.75f;
inline constexpr float kWheelWeight = -103.005005f;
inline constexpr float kWheelRadius = 0.5f;
inline constexpr float kFieldOfView = 0.5235988f;
inline constexpr int kTouchedInstances = 32;  // as many as a ground query lists

// The shapes of a body.
inline constexpr std::int32_t kShapeBox = 1;
inline constexpr std::int32_t kShapeWheel = 2;

// A chassis or a wheel. The chassis uses the body fields, a wheel the wheel
// fields; both are initialised alike.
struct RigidBody {
  RigidBody* wheels[4];
  ForcePoint* forceList;
  std::int32_t shape;
  float size[3];
  float mass;
  float inertia[9];
  float inverseInertia[3];
  BodyState state;
  float linearAccel[3];
  float angularAccel[3];
  BodyState scratchState;  // the state within a collision substep
  BodyState backupState;   // the committed state of the collision pass
  float orientation[16];

  // Chassis.
  float springRate;
  float damperRate;
  float bodyRoll;  // degrees of visual roll about the forward axis
  std::uint8_t tyreSetting;
  std::uint8_t skidFlag;     // 128 while the rear axle slides sideways
  std::uint8_t landingFlag;  // 128 when a wheel touches down
  std::uint8_t carClass;     // row of the drive table
  // The collision box: full lengths and the z offset of its centre in box
  // units (the car's four collision values).
  float boxSize[3];
  float boxOffset;
  std::uint8_t impactMagnitude;  // 0..27
  std::uint8_t impactSound;      // 128..255 until the sound code takes it
  std::uint8_t carContactSound;
  std::uint8_t contactFree;     // substeps without world contact, up to 40
  std::uint8_t carContactFree;  // substeps without car contact
  std::uint8_t eventBytes[4];   // further event bytes of a step
  std::uint8_t scrape;
  float impactPoint[3];

  // Wheel: state.position holds the attachment point (x, y) in the chassis
  // frame and the hang (z, -0.4..0).
  const GroundPlane* groundPlane;
  std::uint8_t surface;
  float plane[4];
  std::int32_t contactCount;
  float steerAngle;
  float spinRate;
  float radius;
  float driveTorque;
  float brakeTorque;
  float spinAngle;  // degrees, 0..360
  float travel;     // minus the ray's distance to the ground, -100 for none
  float hubPoint[3];
  ForcePoint* wheelForce;
  float wheelTotal[3];  // the wheel's summed forces of the current pass
};

struct ViewCamera {
  float matrix[16];  // rows forward, left, up, position
  float fieldOfView;
};

enum CameraView : int { kCameraInCar = 0, kCameraChase = 1, kCameraBumper = 2, kCameraTrackside = 3, kCameraMirror = 4 };

using DriverRoutine = void (*)(Vehicle& vehicle);

struct Vehicle {
  // Pose.
  float worldMatrix[16];
  float wheelMatrices[4][16];  // front left, front right, rear right, rear left
  float previousPosition[3];
  float listenerPosition[3];
  std::int32_t teleported;

  // Identity.
  std::int32_t vehicleIndex;
  std::int32_t carNumber;
  std::int32_t altCarSet;
  std::uint8_t colour[3];
  DriverRoutine driverRoutine;
  PadState* pad;
  CarData* car;
  bool computer;              // driven by a computer driver
  // The driver who owns the vehicle, null while lent out. The driver's flags
  // rule the vehicle: held at the start (engine out of gear, clocks stopped,
  // no computer driving) and finished (clocks stopped, the director's
  // cameras).
  Driver* driver;
  PlayerSetup* season;        // a player's set-up and season record, null for none

  // Bodies and forces: 0-4 list A, 5-9 list B, 10-13 the wheels' own
  // forces, 14 and 15 the rear and front wheel weights.
  RigidBody chassis;
  RigidBody wheels[4];
  ForcePoint forces[16];

  // Settings.
  std::int32_t tyreSetting;
  std::int32_t suspensionSetting;
  std::int32_t steeringMode;
  std::int32_t transmissionSetting;

  // Drive train, from the car.
  float gearRatios[7];
  float torqueCurve[4];  // cubic, square, linear, constant
  float finalDrive;
  std::int32_t gearCount;
  std::int32_t carClass[2];
  std::int32_t automatic;
  std::int32_t driveLayout;  // 0 front, 1 rear, else four-wheel drive

  // Engine and controls.
  float wheelAngle;
  float engineRpm;
  float driveTorque;
  float brakeTorque;
  std::int32_t gear;
  float frontDriveForce;
  float rearDriveForce;
  std::uint8_t frontSliding;
  std::uint8_t rearSliding;
  std::int8_t steerDirection;
  std::int32_t firstStep;
  float steeringAxis;  // the player's shaped axes, -1..1
  float throttleAxis;
  float displayedSteering;

  // Motion read-outs.
  float speedMph;
  float lastVelocity[3];
  std::int32_t groundResult;
  std::uint16_t groundOwner;
  // The track instances under the vehicle at its last ground query (their
  // indices come from the track file and are not checked here).
  std::uint16_t touchedInstances[kTouchedInstances];
  std::int32_t touchedInstanceCount;
  std::uint8_t visibleCell[2];
  std::uint16_t sectorNumber;

  // Respawn and path.
  std::int32_t stuckTimer;
  float lastStepPosition[3];
  const TrackNode* pathSection;
  std::int32_t pathPoint;
  float trackDirection[3];
  float raceDistance;
  PathFrame pathFrame;
  std::int32_t handicap;
  std::int32_t timer;

  // Race progress.
  std::int32_t lapsDone;
  std::int32_t lap;
  std::int32_t checkpointsDone;
  std::int32_t checkpoint;
  std::int32_t raceOrder;
  float totalTime;
  float lapTime;
  float raceTimer;
  float timeLeft;

  // Driver update: the motion of the last step, the heading (radians) and
  // the distance driven, the steps until a lent vehicle may be taken back,
  // and the drivers nearest to a player's vehicle.
  float velocity[3];
  float heading;
  float distanceTravelled;
  std::int32_t sharingCooldown;
  Driver* nearDrivers[20];

  // Computer driver: the smoothed aim point (all zero before the first
  // aim), its alignment with the car's forward axis, the stored lateral
  // shift for cars ahead, and the recovery counters.
  float aimPoint[3];
  float forwardAlignment;
  float lateralShift;
  std::int32_t backOffCounter;
  std::int32_t brakeOutCounter;
  std::int32_t reverseCounter;
  std::int32_t driveCounter;
  std::int32_t spinLimit;  // limits the computer car's spin to 1 radian a second

  // Messages: the heads-up display shows `message`, or `message2` once the
  // first is gone; each time is the seconds its message has left (0: it
  // stays until replaced).
  const char* message;
  const char* message2;
  float messageTime;
  float message2Time;
  std::int32_t wrongWayCount;

  // Cameras.
  ViewCamera cameras[5];
  ViewCamera* activeView;
  ViewCamera* shownView;
  float chaseSmoothing[3];
  float chaseSaved[3];
  std::int32_t blockedFollow;
  float chaseDistance;
  std::int32_t cameraRecord;  // -1 for none

  // Visibility and drawing.
  std::uint8_t fadeState;
  float fadeLevel;
  float fogLevel;
  float trailReference[3];
  std::int16_t damage[9];  // eight zone totals and a jitter value
  std::int32_t damageZones[8];
  std::uint8_t carBlock[32];

  // Sound and rumble.
  std::int32_t surfaceSound;
  std::int32_t surfaceVolume;
  std::int32_t surfaceTimer;
  std::int16_t skidCount;
  float doppler;
  std::uint8_t controlEvents[5];  // four taunts and the horn, 128 when pressed this step
  std::uint8_t hornLast;          // the horn byte of the step before
  float rumbleWeight[3];
  float rumbleVelocity[3];
  float rumblePull[3];
  float rumbleStrength;  // the last rumble asked for, 0 for none

  // Debug flight.
  std::int32_t flying;
  float turnRates[3];
  float flightSpeed;

  // World effects: wheel trails and dust, snow puffs, the chase camera's
  // smoothing and the trail matrix the ribbons are drawn with.
  WheelTrail trails[4];
  float trailMatrix[16];
  float puffClock;
  float lastPuffPoint[3];
  float spinFollow;
  float speedFollow;
  float groundClearance;  // of the last ground query
};

extern Vehicle vehicles[kMaxVehicles];

inline float* VehiclePosition(Vehicle& v) { return v.chassis.state.position; }
inline const float* VehicleForward(const Vehicle& v) { return v.worldMatrix; }

// ---- Record and state -------------------------------------------------------

// Cameras, copies and the drive train from the car (the car link is cleared).
void ResetVehicleCopies(Vehicle& v);
void ResetVehicle(Vehicle& v);
void AssignVehicleCar(Vehicle& v, CarData* car);
void ReapplyVehicleCar(Vehicle& v);
void ResetVehicleBodies(Vehicle& v);
// Places the vehicle on the start grid (row, side 0..1).
void PlaceVehicle(Vehicle& v, int row, float side);
void RespawnVehicle(Vehicle& v);
void SetVehiclePosition(Vehicle& v, float x, float y, float z);
void SetVehicleHeading(Vehicle& v, float angle);
void SetVehicleMatrix(Vehicle& v, const float matrix[16]);
void SetVehicleVelocity(Vehicle& v, float x, float y, float z);
void SetVehicleSpin(Vehicle& v, float x, float y, float z);
void RotateVehicle(Vehicle& v, float az, float ay, float ax);
// Adds damage in the zone the impact direction (body frame) points at and
// dents the car model's vertices there, unless the zone reached the damage
// limit.
void DentVehicle(Vehicle& v, const float direction[3], int strength);
int DentZone(const float direction[3]);

}  // namespace brackwind
