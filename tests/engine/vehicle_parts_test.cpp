// The vehicle's parts one at a time: steering, grip, pads and the console
// shim, contact impulses, boxes and triangles, car contacts, damage slots,
// cameras and skid marks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <array>
#include <cstring>

#include "engine/camera_vehicle.h"
#include "engine/collision.h"
#include "engine/engine_math.h"
#include "engine/model_loader.h"
#include "engine/offset_anchor.h"
#include "engine/race_driver.h"
#include "engine/display_list_commands.h"
#include "engine/race_console.h"
#include "engine/race_process.h"
#include "engine/track.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "engine/vehicle_control.h"
#include "engine/vehicle_pad.h"
#include "engine/vehicle_physics.h"
#include "support/vehicle_race.h"

namespace brackwind {
namespace {

// Checks single engine calls against figures worked out by hand, with short call sequences where a
// result hangs on the call before. Small states come from LevelVehicle, Chassis and ContactBody,
// while tests that need loaded cars, an arena or the skid rings build a VehicleRace. Much of what
// the calls read is global, such as race, padStates, trackTableSet, trackFactor and viewCount, so
// the tests set what they rely on and several put a value back at the end. Most tables pair inputs
// with one expected result, and tolerances are tight enough to catch a changed constant.
constexpr float kDegree = 0.01745329238474369f;

// A vehicle record standing level at the origin, moving along +x.
Vehicle& LevelVehicle(float speed, std::int32_t mode) {
  // Each call wipes and returns the same slot 5, so a reference from an earlier call sees the new
  // values. Fields such as wheelAngle, speedMph or the pad have to be set after the call, since
  // the assignment below clears them.
  Vehicle& v = vehicles[5];
  v = Vehicle{};
  v.vehicleIndex = 5;
  v.steeringMode = mode;
  // Rotation 1, 0, 0, 0 is the quaternion for no turn. The matrix is derived from it here because
  // the two are stored apart, and a zeroed orientation would belong to no real attitude.
  v.chassis.state.rotation[0] = 1.0f;
  QuaternionToMatrix(v.chassis.orientation, v.chassis.state);
  v.chassis.state.velocity[0] = speed;
  return v;
}

// ---- Steering -------------------------------------------------------------------

TEST(VehicleSteering, RampedShaperDeadZoneLocksAndSnapsBack) {
  // Steering reads race state as well as the vehicle, so a game mode or player count left by
  // another test could select other constants.
  race = RaceGlobals{};
  struct Case {
    const char* what;
    float speed;
    std::int32_t mode;
    float input;
    float startAngle;
    float expected;  // radians after one call
  };
  // The lock narrows with speed, and speed counts between 10 and 70: the case at 80 expects the
  // figure for 70, and the one at 5 the figure for 10. For 70 that is 14 - 70 x 0.0111 x 10 = 6.22
  // degrees, or about 0.109 radians.
  const float lockFast = (14.0f - 70.0f * 0.011111111f * 10.0f) * kDegree;
  const float lockSlow = (14.0f - 10.0f * 0.011111111f * 10.0f) * kDegree;
  // Input to the right is positive but gives a negative wheel angle. The fast lock case starts at
  // -0.2, beyond the lock of -0.109, and must be pulled in to it at once. The half input case
  // starts at its own target, 3 x 0.43 = 1.29 degrees, so it shows that the shaper holds an angle
  // already reached.
  const Case cases[] = {
      {"inside the dead zone", 30, 0, 0.07f, 0.0f, 0.0f},
      {"full right ramps out at the rate", 30, 0, 1.0f, 0.0f, -0.008f},
      {"full right at the lock, fast", 80, 0, 1.0f, -0.2f, -0.2f + 1.0f > -lockFast ? -lockFast : 0.0f},
      {"full left at the lock, slow", 5, 0, -1.0f, 0.3f, lockSlow},
      {"half input aims at gain x input", 30, 3, 0.5f, -3.0f * kDegree * 0.43f, -3.0f * kDegree * 0.43f},
      {"across the centre stops at 0 first", 30, 0, -1.0f, -0.05f, 0.0f},
      {"mode 7 ramps at 0.07", 30, 7, 0.5f, 0.0f, -0.07f},
  };
  for (const Case& c : cases) {
    // The record is rebuilt for each case, because the shaper works from the wheel angle it finds
    // and would otherwise ramp on from the previous case.
    Vehicle& v = LevelVehicle(c.speed, c.mode);
    v.wheelAngle = c.startAngle;
    ShapeSteering(v, c.input);
    EXPECT_NEAR(v.wheelAngle, c.expected, 1e-6f) << c.what;
  }
  // At 70 or more mode 0 locks at 14 - 7.78 degrees, at 10 or less at 12.89.
  EXPECT_NEAR(lockFast / kDegree, 6.22f, 0.01f);
  EXPECT_NEAR(lockSlow / kDegree, 12.89f, 0.01f);

  // Flicking from full left to full right: back to exactly 0, then out at
  // the ramp rate.
  Vehicle& v = LevelVehicle(30, 0);
  // The left angle of 0.1 is more than twelve steps of 0.008 away from the centre, so landing on
  // exactly 0 after one call proves a snap and not a ramp. The second call then starts from 0 and
  // moves one step out.
  v.wheelAngle = 0.1f;
  ShapeSteering(v, 1.0f);
  EXPECT_EQ(v.wheelAngle, 0.0f);
  ShapeSteering(v, 1.0f);
  EXPECT_NEAR(v.wheelAngle, -0.008f, 1e-7f);
}

TEST(VehicleSteering, AnalogueCurvesByMode) {
  struct Case {
    std::int32_t mode;
    float mph;
    float input;
    double expected;
  };
  // The last factor is full lock in radians: 0.08726647 is 5 degrees, 0.07853982 is 4.5 and
  // 0.1308997 is 7.5. Mode 4 loses 0.001 of its angle for each mph above 50, so 75 mph leaves
  // 0.975. Mode 7 squares the input and keeps its sign: -0.5 becomes -0.25, which gives 1.875
  // degrees to the left.
  const Case cases[] = {
      {4, 40, 0.5f, 0.5 * -0.08726647},         // linear: -2.5 degrees
      {4, 100, 0.5f, 0.95 * 0.5 * -0.08726647},  // 0.95 of it at 100 mph
      {4, 75, 0.5f, (1.0 - 25 * 0.001) * 0.5 * -0.08726647},
      {0, 40, 1.0f, 10.0 * 0.1 * -0.07853982},  // 4.5 degrees at full input
      {2, 40, -1.0f, -1.0 * -0.08726647},
      {7, 40, -0.5f, 0.25 * -1.0 * -0.1308997},
      {9, 40, 0.0f, 0.0},
  };
  for (const Case& c : cases) {
    Vehicle& v = LevelVehicle(0, c.mode);
    // This curve goes by the stored mph figure. LevelVehicle fills in the chassis velocity and
    // leaves speedMph alone, so it is set by hand.
    v.speedMph = c.mph;
    MapAnalogueSteering(v, c.input);
    EXPECT_NEAR(v.wheelAngle, c.expected, 1e-7) << c.mode << " " << c.mph;
  }
}

// Player steering needs several things at once: a vehicle index among the human players, the human
// driver routine and a mode other than the demo. The test starts with all of them met and then
// breaks one at a time, so each refusal has a single cause.
TEST(VehicleSteering, PlayerTuning) {
  race = RaceGlobals{};
  race.humanPlayers = 1;
  Vehicle& v = LevelVehicle(0, 2);
  v.vehicleIndex = 0;
  v.driverRoutine = HumanDriverRoutine;
  EXPECT_TRUE(UsesPlayerSteering(v));
  const SteeringConstants player = SteeringTable(2, true);
  EXPECT_EQ(player.gain, 16.0f);
  EXPECT_EQ(player.rate, 0.1f);
  EXPECT_EQ(SteeringTable(1, true).gain, 3.0f);
  EXPECT_EQ(SteeringTable(5, true).gain, 6.0f);
  race.gameMode = kModeDemo;
  EXPECT_FALSE(UsesPlayerSteering(v));
  // The mode goes back to one that is not the demo before the index changes. Otherwise the refusal
  // below could still come from the demo.
  race.gameMode = kModeSeason;
  v.vehicleIndex = 3;
  EXPECT_FALSE(UsesPlayerSteering(v));
  v.driverRoutine = CoastingDriverRoutine;
  // Index 0 belongs to the human player again, which leaves the coasting routine as the one reason
  // for the refusal.
  v.vehicleIndex = 0;
  EXPECT_FALSE(UsesPlayerSteering(v));
}

// ---- Grip -----------------------------------------------------------------------------

struct Chassis {
  // The body holds pointers into this object's own wheel array. A copy would still point at the
  // wheels of the original, so the tests build each Chassis in place and pass its body by
  // reference.
  RigidBody body{};
  RigidBody wheels[4]{};
  Chassis() {
    body.mass = 1000.0f;
    body.state.rotation[0] = 1.0f;
    QuaternionToMatrix(body.orientation, body.state);
    const float x[4] = {-1.2f, -1.2f, 1.2f, 1.2f};
    for (int i = 0; i < 4; ++i) {
      wheels[i].radius = 0.5f;
      wheels[i].state.position[0] = x[i];
      // Even indexes lie at y -0.8, the right side, and odd ones at 0.8. With x from the table
      // above, wheels 0 and 1 form the rear axle and 2 and 3 the front one.
      wheels[i].state.position[1] = i % 2 == 0 ? -0.8f : 0.8f;
      wheels[i].contactCount = 5;
      // What counts is that the pointer is not null, which marks the wheel as standing on ground;
      // the airborne case clears it. It holds the wheel's own address and not that of a plane, so
      // nothing may be read through it as one.
      wheels[i].groundPlane = reinterpret_cast<const GroundPlane*>(&wheels[i]);
      body.wheels[i] = &wheels[i];
    }
  }
};

TEST(VehicleGrip, GripFactorTablesAndLimits) {
  race = RaceGlobals{};
  trackTableSet = 0;
  Chassis c;
  // A steered front wheel keeps the bonus for straight wheels out of the table below. The check
  // after the loop sets the angle to 0 to bring it in.
  c.wheels[kWheelFrontRight].steerAngle = 0.1f;
  struct Case {
    int tyre, row, surface;
    float load;
    double expected;
  };
  // The factor is 3000 / load x base grip x 20, capped at 1. Tyre 1, row 1, surface 2 under 30000
  // gives 0.1 x 0.07 x 20 = 0.14. Loads of 200000 count as the surface's limit, 80000 or 120000,
  // so grip stops falling there: 3000 / 80000 x 0.09 x 20 = 0.0675.
  const Case cases[] = {
      {0, 0, 0, 3000, 0.082 * 20},              // at the reference load: capped at 1
      {1, 1, 2, 30000, 3000.0 / 30000 * 0.07 * 20},
      {2, 0, 3, 200000, 3000.0 / 80000 * 0.09 * 20},  // dry surface 3 limit 80000
      {0, 2, 5, 200000, 3000.0 / 120000 * 0.065 * 20},
      {1, 0, 1, 100, 1.0},  // below the reference load 3000
  };
  for (const Case& k : cases) {
    const float g = TyreGripFactor(c.body, BaseGrip(k.tyre, k.row, k.surface), k.row, k.surface, k.load);
    // The cap is applied to the expected value here, so the table can show the raw product: the
    // first row works out at 1.64 and is compared as 1.
    EXPECT_NEAR(g, std::min(1.0, k.expected), 1e-6) << k.tyre << k.row << k.surface;
  }
  // Straight wheels grip 1.5 times as much.
  c.wheels[kWheelFrontRight].steerAngle = 0.0f;
  // The same tyre, row, surface and load gave 0.14 in the table with the wheel turned; straight it
  // has to give 0.21.
  EXPECT_NEAR(TyreGripFactor(c.body, BaseGrip(1, 1, 2), 1, 2, 30000), 1.5 * 3000.0 / 30000 * 0.07 * 20, 1e-6);
  // Base grip depends on a global table choice as well as on its arguments. It is set back to 0
  // below, because a later grip calculation would otherwise use the wrong table.
  trackTableSet = 1;
  EXPECT_EQ(BaseGrip(2, 0, 3), 0.09f);
  EXPECT_EQ(BaseGrip(2, 0, 0), 0.065f);
  trackTableSet = 0;
}

TEST(VehicleGrip, AxleThresholdsAndTheAirborneCase) {
  race = RaceGlobals{};
  trackTableSet = 0;
  constexpr float dt = kPhysicsStep;
  // A sideways speed giving a rear load of exactly 8000.
  const float sideways = 8000.0f * dt / 1000.0f;
  struct Case {
    const char* what;
    std::uint8_t rearFlag, frontFlag;
    float speed;  // sideways
    bool rearSlides, frontSlides;
  };
  // The threshold itself counts as sliding: 8000 slides, while 0.999 of it, 7992, grips. The last
  // row gives 5680, too little to start a slide but above the 5600 that applies once the flags are
  // set, so a slide that has begun carries on at a lower load.
  const Case cases[] = {
      {"8000: rear slides, front grips", 0, 0, sideways, true, false},
      {"just below 8000 grips", 0, 0, sideways * 0.999f, false, false},
      {"sliding flags lower both thresholds to 5600", 1, 1, sideways * 0.71f, true, true},
  };
  for (const Case& k : cases) {
    // The call changes the body's velocity and roll, so each case needs a new chassis.
    Chassis c;
    c.body.state.velocity[1] = k.speed;
    // The flags go in as the previous step's state and come back as the new one. They are copied
    // out of the case because the call writes to them.
    std::uint8_t rear = k.rearFlag, front = k.frontFlag;
    ApplyAxleFriction(c.body, dt, 0.0f, 0.0f, rear, front);
    EXPECT_EQ(rear != 0, k.rearSlides) << k.what;
    EXPECT_EQ(front != 0, k.frontSlides) << k.what;
  }
  // Rear brakes alone add 100000 to the rear load: it always slides.
  {
    Chassis c;
    c.wheels[kWheelRearRight].brakeTorque = 140000.0f;
    // A forward rolling wheel has a negative spin rate. With a forward speed of 5, this wheel
    // turns the way the car travels, and its brake works against that.
    c.wheels[kWheelRearRight].spinRate = -10.0f;
    // The capped brake step takes 1.5 off, leaving 3.5. The new velocity is the mean of the old
    // and the braked speed, (5 + 3.5) / 2 = 4.25, which the last check of this block expects.
    c.body.state.velocity[0] = 5.0f;
    std::uint8_t rear = 0, front = 0;
    ApplyAxleFriction(c.body, dt, 0.0f, 0.0f, rear, front);
    EXPECT_EQ(rear, 1);
    // The brake displacement is capped at 1.5 a step.
    EXPECT_NEAR(c.body.state.velocity[0], (5.0f - 1.5f + 5.0f) * 0.5f, 1e-5f);
  }
  // A car creeping backwards at a standstill while its wheels still spin
  // forwards: the brakes hold it, they do not throw it backwards.
  {
    Chassis c;
    for (RigidBody& wheel : c.wheels) {
      wheel.brakeTorque = 140000.0f;
      wheel.spinRate = -0.07f;
    }
    c.body.state.velocity[0] = -0.00002f;
    std::uint8_t rear = 0, front = 0;
    ApplyAxleFriction(c.body, dt, 0.0f, 0.0f, rear, front);
    // The two bounds allow the car to stay at its tiny backward speed or to stop. A brake that
    // followed the wheels' spin instead of the car's motion would push it well past the lower
    // bound.
    EXPECT_GT(c.body.state.velocity[0], -0.0001f);
    EXPECT_LE(c.body.state.velocity[0], 0.0f);
  }
  // One axle in the air: the velocity stays, only the roll relaxes.
  {
    Chassis c;
    c.wheels[kWheelFrontRight].groundPlane = nullptr;
    c.wheels[kWheelFrontLeft].groundPlane = nullptr;
    c.body.state.velocity[1] = 3.0f;
    c.body.bodyRoll = 1.0f;
    // Both flags start set so that a change can be seen. With the front axle in the air, the rear
    // flag is cleared and the front one keeps the value it came with.
    std::uint8_t rear = 1, front = 1;
    ApplyAxleFriction(c.body, dt, 0.0f, 0.0f, rear, front);
    EXPECT_EQ(c.body.state.velocity[1], 3.0f);
    EXPECT_EQ(rear, 0);
    EXPECT_EQ(front, 1);
    EXPECT_EQ(c.wheels[kWheelFrontRight].contactCount, 0);
    EXPECT_NEAR(c.body.bodyRoll, 1.0f - 0.26666668f, 1e-6f);
  }
}

// ---- Pads and the console shim ---------------------------------------------------------

TEST(VehiclePad, ButtonsSteeringAndConsumption) {
  race = RaceGlobals{};
  // The accelerate, brake and gear bits are added to the plain button bits while the race process
  // is the current one. The end of the test switches to the idle process to show that they then
  // stay away.
  SetProcess(ProcessRace);
  PadState& pad = padStates[0];
  pad = PadState{};
  ResetPadState(&pad);
  struct Case {
    std::uint16_t console;
    std::int8_t stickY;
    std::uint8_t error;
    std::uint32_t buttons;
    std::int8_t steerByte;
    std::uint32_t disconnected;
  };
  // A with B gives the combined accelerate and brake bit and not the plain brake bit. Left alone
  // steers by -80, and left with right cancels to 0. Either error value drops the buttons, but 8
  // also reports the pad as disconnected and 4 does not.
  const Case cases[] = {
      {console::kA, 0, 0, pad::kA | pad::kAccelerate, 0, 0},
      {console::kA, -70, 0, pad::kA | pad::kAccelerate | pad::kReverse, 0, 0},
      {console::kA | console::kB, 0, 0, pad::kA | pad::kB | pad::kAccelerate | pad::kAccelerateBrake, 0, 0},
      {console::kB, 0, 0, pad::kB | pad::kBrake, 0, 0},
      {console::kL | console::kR, 0, 0, pad::kL | pad::kR | pad::kGearDown | pad::kGearUp, 0, 0},
      {console::kLeft, 0, 0, pad::kLeft, -80, 0},
      {console::kLeft | console::kRight, 0, 0, pad::kLeft | pad::kRight, 0, 0},
      {console::kCUp | console::kCDown | console::kCLeft | console::kCRight, 0, 0,
       pad::kCUp | pad::kCDown | pad::kCLeft | pad::kCRight | 0x1000000u | 0x4000000u | 0x8000000u, 0, 0},
      {console::kA, 30, 8, 0, 0, 1},
      {console::kA, 30, 4, 0, 0, 0},
  };
  for (const Case& c : cases) {
    consolePads[0] = ConsolePad{c.console, 0, c.stickY, c.error, 0};
    // Nothing consumed may carry over from another case, or a button that is still held could be
    // masked out of the result.
    pad.consumed = 0;
    UpdatePadState(&pad);
    EXPECT_EQ(pad.buttons, c.buttons) << std::hex << c.console;
    EXPECT_EQ(pad.steerByte, c.steerByte) << std::hex << c.console;
    EXPECT_EQ(pad.disconnected, c.disconnected) << std::hex << c.console;
  }
  EXPECT_EQ(pad.stickY, 0.0f);  // an error zeroes the stick

  // A consumed button stays masked while held and reads again after release.
  consolePads[0] = ConsolePad{console::kZ, 0, 0, 0, 0};
  UpdatePadState(&pad);
  // Masking has to follow each update, because the update rebuilds the buttons from the controller
  // and brings the held one back.
  MaskConsumedButtons(&pad);
  // The call returns those of the requested buttons that are down. Start is asked for too but is
  // not pressed, so Z alone comes back and is marked as consumed.
  EXPECT_EQ(ConsumeButtons(&pad, pad::kZ | pad::kStart), pad::kZ);
  for (int i = 0; i < 2; ++i) {
    UpdatePadState(&pad);
    MaskConsumedButtons(&pad);
    EXPECT_EQ(pad.buttons & pad::kZ, 0u);
  }
  // One update with nothing pressed ends the masking. Without this released step the next press
  // would count as the old one still being held.
  consolePads[0] = ConsolePad{};
  UpdatePadState(&pad);
  MaskConsumedButtons(&pad);
  consolePads[0] = ConsolePad{console::kZ, 0, 0, 0, 0};
  UpdatePadState(&pad);
  MaskConsumedButtons(&pad);
  EXPECT_EQ(pad.buttons & pad::kZ, pad::kZ);

  // Outside a race only the low bits.
  SetProcess(ProcessIdle);
  consolePads[0] = ConsolePad{console::kA | console::kL, 0, 0, 0, 0};
  pad.consumed = 0;
  UpdatePadState(&pad);
  EXPECT_EQ(pad.buttons, pad::kA | pad::kL);
  SetProcess(nullptr);
}

TEST(VehiclePad, RecordingAndPlaybackAsStreams) {
  race = RaceGlobals{};
  race.gameMode = kModeTimeAttack;
  SetProcess(ProcessRace);
  PadState& pad = padStates[1];
  pad = PadState{};
  ResetPadState(&pad);
  std::uint8_t stream[8] = {};
  pad.recording[0] = stream;
  pad.recIndex[0] = 0;
  // Each step takes two bytes, steering first and then the buttons, so a limit of 6 leaves room
  // for three of the four inputs. The fourth must leave the last two bytes of the stream at 0.
  pad.recLimit[0] = 6;
  const ConsolePad inputs[4] = {{console::kA, 40, 0, 0, 0}, {console::kB, -20, 0, 0, 0}, {console::kR, 0, 0, 0, 0},
                                {console::kA, 0, 0, 0, 0}};
  for (const ConsolePad& input : inputs) {
    consolePads[1] = input;
    UpdatePadState(&pad);
  }
  const std::uint8_t recorded[8] = {40, 0x01, static_cast<std::uint8_t>(-20), 0x04, 0, 0x10, 0, 0};
  EXPECT_EQ(std::memcmp(stream, recorded, sizeof stream), 0);
  EXPECT_EQ(pad.recIndex[0], 6);

  // Playing it back: the steering byte and the recorded bits replace the
  // controller's; one byte left reads as neutral.
  pad.recording[0] = nullptr;
  // The bytes just recorded serve as the input here, so the test also proves that the two
  // directions agree on the format.
  pad.playback = stream;
  pad.playIndex = 0;
  // With an odd limit, one byte is left after three pairs. That is too little for a step, so the
  // fourth update gives no steering and no buttons, and the index stays at 6.
  pad.playLimit = 7;
  // Z is held on the live controller during playback. It is not one of the recorded bits, so it
  // must come through beside them, while the driving bits come from the stream.
  consolePads[1] = ConsolePad{console::kZ, 0, 0, 0, 0};
  const std::int8_t steer[4] = {40, -20, 0, 0};
  const std::uint32_t bits[4] = {pad::kAccelerate, pad::kBrake, pad::kGearUp, 0};
  for (int i = 0; i < 4; ++i) {
    UpdatePadState(&pad);
    EXPECT_EQ(pad.steerByte, steer[i]) << i;
    EXPECT_EQ(pad.buttons & pad::kRecorded, bits[i]) << i;
    EXPECT_EQ(pad.buttons & pad::kZ, pad::kZ);
  }
  EXPECT_EQ(pad.playIndex, 6);
  // A paused game does not advance playback.
  pad.playIndex = 0;
  race.pauseWord = 1;
  UpdatePadState(&pad);
  EXPECT_EQ(pad.playIndex, 0);
  SetProcess(nullptr);
}

// Stands in for the two callbacks of a control source. They are plain functions that get this
// object back through the context pointer, so a test can change the flags or the second pad's
// presence between reads without registering the source again.
struct ShimSource {
  std::uint32_t flags = 0;
  bool second = false;
  static std::uint32_t Poll(void* c, std::int32_t* steering, std::int32_t* throttle) {
    *steering = -5;
    *throttle = 300;
    return static_cast<ShimSource*>(c)->flags;
  }
  static bool Scripted(void* c, std::uint16_t* buttons, std::int8_t* x, std::int8_t* y) {
    *buttons = console::kStart;
    *x = 12;
    *y = -3;
    return static_cast<ShimSource*>(c)->second;
  }
};

TEST(VehicleConsole, RaceInputFlagsBecomeConsoleButtons) {
  ShimSource shim;
  RaceControlSource source;
  source.poll = ShimSource::Poll;
  source.scriptedPad = ShimSource::Scripted;
  source.context = &shim;
  SetRaceControlSource(source);
  struct Case {
    std::uint32_t flags;
    std::uint16_t buttons;
  };
  // Several flags in one row show that they combine without disturbing each other: the first row
  // gives 0x8000 together with 0x0800 and 0x0400. The last row holds unknown flags and must give
  // no buttons at all.
  const Case cases[] = {
      {race_input::kAccelerateUp | race_input::kAccelerateDown, 0x8C00},
      {race_input::kLeft | race_input::kBrake, 0x4200},
      {race_input::kCameraUp | race_input::kCameraLeft | race_input::kCameraDown, 0x000E},
      {race_input::kPause | race_input::kGearUp | race_input::kGearDown, 0x1030},
      {0x7000080, 0},  // flags the read-out does not know
  };
  ConsolePad records[2] = {};
  // A recognisable value is put in beforehand, so the check further down can tell an untouched
  // error field from one that was set to 0.
  records[0].error = 0x5A;
  for (const Case& c : cases) {
    shim.flags = c.flags;
    EXPECT_FALSE(ReadControllerPad(records));
    EXPECT_EQ(records[0].buttons, c.buttons) << std::hex << c.flags;
    EXPECT_EQ(records[0].buttons & (console::kZ | console::kCRight), 0);
  }
  EXPECT_EQ(records[0].stickX, -5);
  EXPECT_EQ(records[0].stickY, 44);  // the low byte of 300
  EXPECT_EQ(records[0].error, 0x5A);  // never written
  // With the scripted callback returning false, the second record is marked as having no
  // controller. Once it returns true, the error is cleared and the scripted values are copied in.
  EXPECT_EQ(records[1].error, console::kNoController);
  shim.second = true;
  EXPECT_TRUE(ReadControllerPad(records));
  EXPECT_EQ(records[1].error, 0);
  EXPECT_EQ(records[1].buttons, console::kStart);
  EXPECT_EQ(records[1].stickX, 12);
  // An empty source replaces the one whose context points at the local shim, which ends with this
  // test. Reading with no callbacks must give a first pad without buttons and no second pad.
  SetRaceControlSource(RaceControlSource{});
  EXPECT_FALSE(ReadControllerPad(records));
  EXPECT_EQ(records[0].buttons, 0);
  EXPECT_EQ(MessageQueueStub(nullptr, nullptr, 0), 1);
}

TEST(VehicleControl, AxesFromThePad) {
  race = RaceGlobals{};
  cameraState = CameraState{};
  Vehicle& v = LevelVehicle(0, 0);
  PadState pad{};
  v.pad = &pad;
  struct Case {
    float steer, stickY;
    std::uint32_t buttons;
    float steering, throttle;
  };
  // The results fit a dead zone of 0.4 for steer and 0.5 for stickY, with the rest stretched to 1:
  // (0.55 - 0.4) / 0.6 = 0.25 and (0.625 - 0.5) / 0.5 = 0.25. Steering changes sign on the way.
  // When opposite buttons are held, down beats up and left beats right, and Z gives full throttle.
  const Case cases[] = {
      {0.1f, 0.25f, 0, 0.0f, 0.0f},
      {1.0f, 1.0f, 0, -1.0f, 1.0f},
      {-0.55f, -0.625f, 0, 0.25f, -0.25f},
      {0.0f, 0.0f, pad::kUp | pad::kDown, 0.0f, -1.0f},
      {0.0f, 0.0f, pad::kZ | pad::kLeft | pad::kRight, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    pad.steer = c.steer;
    pad.stickY = c.stickY;
    pad.buttons = c.buttons;
    ReadPlayerControls(v);
    EXPECT_NEAR(v.steeringAxis, c.steering, 1e-6f) << c.steer;
    EXPECT_NEAR(v.throttleAxis, c.throttle, 1e-6f) << c.stickY;
  }
}

// ---- Contacts ------------------------------------------------------------------------

RigidBody& ContactBody(float vx, std::uint8_t contactFree) {
  // One body serves all callers and is wiped on each call, so a caller has to finish with it
  // before asking for the next. Its motion goes into backupState, the copy that the contact code
  // reads and changes.
  static RigidBody body;
  body = RigidBody{};
  body.mass = 1000.0f;
  body.inverseInertia[0] = 1.0f / 500.0f;
  body.inverseInertia[1] = 1.0f / 1200.0f;
  body.inverseInertia[2] = 1.0f / 1300.0f;
  body.backupState.rotation[0] = 1.0f;
  QuaternionToMatrix(body.orientation, body.backupState);
  body.backupState.velocity[0] = vx;
  body.contactFree = contactFree;
  return body;
}

TEST(VehicleCollision, HeadOnImpulsesFreshAndRepeated) {
  race = RaceGlobals{};
  trackFactor = 1.0f;
  const float point[3] = {1.75f, 0.0f, 0.0f};
  const float wall[3] = {-1.0f, 0.0f, 0.0f};
  struct Case {
    const char* what;
    float speed;
    std::uint8_t contactFree;
    float factor;
    float after;
    int magnitude, sound;
  };
  // A repeated contact takes 1.05 times the full speed: 10 - 10.5 = -0.5, a small rebound. A fresh
  // one takes 1.05 x 0.9 of it: 10 - 9.45 = 0.55. The track factor scales the speed that is kept,
  // so 0.9 gives 9 - 9.45 = -0.45. At 30 the contact velocity is 27, the most that the magnitude
  // and the sound follow.
  const Case cases[] = {
      {"repeated contact loses 1.05 of it", 10, 5, 1.0f, -0.5f, 10, 0},
      {"fresh: 0.9 of the contact velocity", 10, 40, 1.0f, 10 - 1.05f * 9.0f, 10, 175},
      {"fresh on a track of factor 0.9", 10, 40, 0.9f, 9 - 1.05f * 9.0f, 10, 175},
      {"beyond 27 all sound alike", 30, 40, 1.0f, 30 - 1.05f * 27.0f, 27, 255},
  };
  for (const Case& c : cases) {
    trackFactor = c.factor;
    RigidBody& body = ContactBody(c.speed, c.contactFree);
    EXPECT_EQ(ApplyContactImpulse(body, point, wall, false, 0.0f), 1) << c.what;
    EXPECT_NEAR(body.backupState.velocity[0], c.after, 1e-4f) << c.what;
    EXPECT_NEAR(body.backupState.spin[2], 0.0f, 1e-6f) << c.what;
    EXPECT_EQ(body.impactMagnitude, c.magnitude) << c.what;
    EXPECT_EQ(body.impactSound, c.sound) << c.what;
  }
  trackFactor = 1.0f;
  // A point moving away is left alone.
  RigidBody& away = ContactBody(-3.0f, 40);
  // A result of 0 says that no impulse was applied. The point already moves away from the wall,
  // and an impulse here would pull the body back.
  EXPECT_EQ(ApplyContactImpulse(away, point, wall, false, 0.0f), 0);
  EXPECT_EQ(away.backupState.velocity[0], -3.0f);
  // Off the centre line an impact also turns the body.
  RigidBody& off = ContactBody(10.0f, 5);
  // The push acts along -x at a point 1 to the left of the centre, which gives a positive turn
  // about the vertical axis. The head-on cases had no such arm and no spin.
  const float corner[3] = {1.75f, 1.0f, 0.0f};
  EXPECT_EQ(ApplyContactImpulse(off, corner, wall, false, 0.0f), 1);
  // Pushing the front-left corner back turns the nose to the left.
  EXPECT_GT(off.backupState.spin[2], 0.01f);
}

TEST(VehicleCollision, TwoCarsClosingAt20) {
  test::VehicleRaceOptions o;
  o.vehicles = 2;
  o.gameMode = kModeArcade;
  test::VehicleRace r(o);
  Vehicle& a = vehicles[0];
  Vehicle& b = vehicles[1];
  SetVehiclePosition(a, 100.0f, 100.0f, 10.2f);
  SetVehiclePosition(b, 104.0f, 100.0f, 10.2f);
  SetVehicleHeading(a, 0.0f);
  SetVehicleHeading(b, 3.1415927f);
  SetVehicleVelocity(a, 10.0f, 0.0f, 0.0f);
  SetVehicleVelocity(b, -10.0f, 0.0f, 0.0f);
  // A high count marks the coming contact as fresh, so it is heard. The contact sets the count
  // back to 0, which is why the later one stays silent.
  a.chassis.carContactFree = 41;
  CollideVehicles();
  EXPECT_EQ(a.chassis.carContactSound, 175);
  EXPECT_EQ(b.chassis.carContactSound, 175);
  EXPECT_EQ(a.chassis.carContactFree, 0);
  // Both bounce apart, symmetrically.
  EXPECT_LT(a.chassis.state.velocity[0], 0.0f);
  EXPECT_GT(b.chassis.state.velocity[0], 0.0f);
  EXPECT_NEAR(a.chassis.state.velocity[0], -b.chassis.state.velocity[0], 1e-4f);
  // Apart by 5.75 or more nothing happens; a second contact soon after does
  // not sound again.
  SetVehiclePosition(b, 105.75f, 100.0f, 10.2f);
  SetVehicleVelocity(a, 10.0f, 0.0f, 0.0f);
  // The sound of the first contact is still stored, so it is cleared here; otherwise the last
  // check could not tell a new sound from the old one.
  a.chassis.carContactSound = 0;
  CollideVehicles();
  EXPECT_EQ(a.chassis.state.velocity[0], 10.0f);
  SetVehiclePosition(b, 104.0f, 100.0f, 10.2f);
  SetVehicleVelocity(b, -10.0f, 0.0f, 0.0f);
  CollideVehicles();
  EXPECT_EQ(a.chassis.carContactSound, 0);
}

TEST(VehicleCollision, BoxesAndTrianglesAgainstTheUnitCube) {
  const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const float half[3] = {2.5f, 1.0f, 1.0f};
  const float near[3] = {4.9f, 0.0f, 0.0f};
  const float far[3] = {5.01f, 0.0f, 0.0f};
  // Two half lengths of 2.5 reach 5 along x, so a distance of 4.9 overlaps and 5.01 does not.
  EXPECT_TRUE(BoxesOverlap(identity, near, half, half));
  EXPECT_FALSE(BoxesOverlap(identity, far, half, half));
  // Turned 90 degrees, B's length lies across: 2.5 + 1 is the reach along x.
  const float turned[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  const float reach[3] = {3.4f, 0.0f, 0.0f};
  const float beyond[3] = {3.6f, 0.0f, 0.0f};
  EXPECT_TRUE(BoxesOverlap(turned, reach, half, half));
  EXPECT_FALSE(BoxesOverlap(turned, beyond, half, half));
  // Diagonally offset boxes separated only along an edge cross product.
  const float c = 0.70710677f;
  const float diagonal[3][3] = {{c, c, 0}, {-c, c, 0}, {0, 0, 1}};
  const float cube[3] = {1, 1, 1};
  const float corner[3] = {2.2f, 2.2f, 0.0f};
  EXPECT_FALSE(BoxesOverlap(identity, corner, cube, cube));
  // Turned by 45 degrees, the cube reaches 1.414 along x, and with the other cube's 1 that makes
  // 2.414, more than the distance of 2.3. Without the turn the reach would be 2. The temporary
  // array lives until the call has returned, so its pointer is good for this use.
  EXPECT_TRUE(BoxesOverlap(diagonal, std::array<float, 3>{2.3f, 0.0f, 0.0f}.data(), cube, cube));

  struct Case {
    const char* what;
    float v[3][3];
    bool touches;
  };
  // The cube is centred on the origin and reaches 0.5 each way, so a floor at -0.51 just misses
  // it. The large floor at 0.2 has no corner inside and still has to count as touching.
  const Case cases[] = {
      {"a vertex inside", {{0, 0, 0}, {5, 0, 0}, {0, 5, 0}}, true},
      {"all beyond one face", {{0.6f, -3, -3}, {0.6f, 3, -3}, {0.6f, 0, 3}}, false},
      {"a big floor through the middle", {{-9, -9, 0.2f}, {9, -9, 0.2f}, {0, 9, 0.2f}}, true},
      {"a floor below", {{-9, -9, -0.51f}, {9, -9, -0.51f}, {0, 9, -0.51f}}, false},
      {"an edge across a face", {{-2, 0, 0.4f}, {2, 0, 0.4f}, {0, 3, 5}}, true},
      {"beyond a corner bevel", {{0.6f, 0.6f, 0.6f}, {3, 0.6f, 0.6f}, {0.6f, 3, 0.6f}}, false},
      {"past an edge bevel", {{0.9f, 0.9f, -3}, {0.9f, 0.9f, 3}, {3, 3, 0}}, false},
  };
  for (const Case& k : cases) {
    float e1[3], e2[3], n[3];
    for (int i = 0; i < 3; ++i) {
      e1[i] = k.v[1][i] - k.v[0][i];
      e2[i] = k.v[2][i] - k.v[0][i];
    }
    // The normal is the cross product of two edges and is left at its natural length. For the
    // floor at 0.2 it is (0, 0, 324), so the test under check must not expect a unit normal.
    n[0] = e1[1] * e2[2] - e1[2] * e2[1];
    n[1] = e1[2] * e2[0] - e1[0] * e2[2];
    n[2] = e1[0] * e2[1] - e1[1] * e2[0];
    EXPECT_EQ(TriangleTouchesUnitCube(k.v, n), k.touches) << k.what;
  }
}

TEST(VehicleCollision, DamageSlotsRiseUpTo3) {
  std::int32_t counters[8] = {3, 0, 3, 3, 3, 3, 3, 3};
  // The choice between two neighbours may be random, so the seed is fixed to make runs repeat. The
  // cases below leave at most one neighbour with room, so their results do not hang on the draw.
  std::srand(7);
  BumpNeighbourSlot(2, 0, counters);  // 2 is full, 1 the only neighbour below 3
  EXPECT_EQ(counters[1], 1);
  std::int32_t full[8] = {3, 3, 3, 3, 3, 3, 3, 3};
  BumpNeighbourSlot(0, 0, full);
  for (std::int32_t c : full) EXPECT_EQ(c, 3);
  BumpNeighbourSlot(8, 0, counters);  // zones above 7 are ignored
  // The slot stands at 1, so two bumps fill it and the third must change nothing.
  BumpSlot(1, 0, counters);
  BumpSlot(1, 0, counters);
  BumpSlot(1, 0, counters);
  EXPECT_EQ(counters[1], 3);
  // Neighbours wrap: zone 0's are 7 and 1.
  std::int32_t wrap[8] = {3, 3, 3, 3, 3, 3, 3, 0};
  BumpNeighbourSlot(0, 0, wrap);
  EXPECT_EQ(wrap[7], 1);
}

TEST(VehicleDamage, ZonesLimitsAndDents) {
  struct Case {
    float direction[3];
    int zone;
  };
  // Zones are 45 degrees wide and count anticlockwise from the front: +x is 0, the left side 2,
  // the back 4 and the right side 6.
  const Case cases[] = {{{1, 0, 0}, 0},  {{1, 1, 0}, 1},   {{0, 1, 0}, 2},  {{-1, 1, 0}, 3},
                        {{-1, 0, 0}, 4}, {{-1, -1, 0}, 5}, {{0, -1, 0}, 6}, {{1, -1, 0}, 7}};
  for (const Case& c : cases) EXPECT_EQ(DentZone(c.direction), c.zone) << c.direction[0] << " " << c.direction[1];

  test::VehicleRace r;
  Vehicle& v = vehicles[0];
  v.car = &carSlots[0];
  // The body list's vertices (the same eight for every part and level).
  std::int32_t list;
  // The display list address is stored as four bytes inside the car image. It is copied out and
  // then turned into a pointer; the first command of that list holds the address of the vertices
  // in its second word.
  std::memcpy(&list, v.car->bytes + car_file::kBodyLists, 4);
  const auto* load = AnchorPointer<const GfxCommand>(list);
  auto* vertices = AnchorPointer<ConvertedVertex>(static_cast<std::int32_t>(load->w1));
  ConvertedVertex before[8];
  std::memcpy(before, vertices, sizeof before);
  const float front[3] = {1.75f, 0.0f, 0.5f};
  DentVehicle(v, front, 12);
  EXPECT_EQ(v.damage[0], 48);
  int moved = 0;
  for (int k = 0; k < 8; ++k) {
    const bool changed = std::memcmp(&before[k], &vertices[k], sizeof before[k]) != 0;
    moved += changed ? 1 : 0;
    // Only the front (x 400) is dented; the back (x -400) stays.
    if (before[k].x < 0.0f) {
      EXPECT_FALSE(changed) << k;
    }
  }
  EXPECT_GT(moved, 0);
  int bumped = 0;
  for (std::int32_t level : v.damageZones) bumped += level;
  EXPECT_EQ(bumped, 1);
  // At the damage limit the zone takes no more.
  r.runtime().damageLimit = 48;
  // The vertices are already dented, so a new copy is needed to compare the second blow with.
  std::memcpy(before, vertices, sizeof before);
  DentVehicle(v, front, 12);
  EXPECT_EQ(v.damage[0], 48);
  EXPECT_EQ(std::memcmp(before, vertices, sizeof before), 0);
}

// ---- Cameras ---------------------------------------------------------------------------

TEST(VehicleCamera, PlacementLeadAndWallClipping) {
  test::VehicleRaceOptions o;
  o.arena.walls.push_back({{48.0f, 90.0f}, {48.0f, 40.0f}, 0.0f, 30.0f});
  o.arena.start[0] = 64.0f;
  o.arena.start[1] = 64.0f;
  test::VehicleRace r(o);
  Vehicle& v = vehicles[0];
  race.gameMode = kModePractice;
  viewCount = 1;
  // Follow 1 takes the ideal place 11 behind, 2.4 up.
  PlaceChaseCamera(v, kCameraChase, 1.0f);
  const float* camera = v.cameras[kCameraChase].matrix + 12;
  EXPECT_NEAR(camera[0], v.worldMatrix[12] - 11.0f, 1e-3f);
  EXPECT_NEAR(camera[2], VehiclePosition(v)[2] + 2.4f, 1e-3f);
  // Follow 0 keeps the direction it had, at 11 (19.8 with two views).
  float* position = v.cameras[kCameraChase].matrix + 12;
  // The camera is put 5 to the side of the car, a direction the ideal place behind it would never
  // give. With follow 0 it must keep that direction and move out from 5 to 19.8, which is 1.8
  // times the single view distance.
  position[0] = v.worldMatrix[12];
  position[1] = v.worldMatrix[13] + 5.0f;
  position[2] = v.worldMatrix[14] + 2.4f;
  viewCount = 2;
  PlaceChaseCamera(v, kCameraChase, 0.0f);
  EXPECT_NEAR(position[1] - v.worldMatrix[13], 19.8f, 1e-3f);
  EXPECT_NEAR(position[0], v.worldMatrix[12], 1e-3f);
  viewCount = 1;

  // The look lead: 2 ahead at rest, gone at a spin of 7 or more, back by
  // 0.1 a step.
  UpdateCameraTarget(v);
  EXPECT_NEAR(vehicleCameras[0].target[0], v.worldMatrix[12] + 2.0f, 1e-4f);
  SetVehicleSpin(v, 0.0f, 0.0f, 8.0f);
  // At 0.1 a call the lead of 2 needs 20 calls to fade, so 25 are enough, and the exact 0 shows
  // that it does not run below.
  for (int i = 0; i < 25; ++i) UpdateCameraTarget(v);
  EXPECT_EQ(vehicleCameras[0].lead, 0.0f);
  SetVehicleSpin(v, 0.0f, 0.0f, 0.0f);
  UpdateCameraTarget(v);
  EXPECT_NEAR(vehicleCameras[0].lead, 0.1f, 1e-6f);

  // The wall at x = 48 stands between the car (x 56, the first grid row
  // lies 8 behind the start) and the ideal place (x 45): the camera stops
  // 0.3 in front of it, no farther from the target than before.
  vehicleCameras[0].lead = 2.0f;
  UpdateCameraTarget(v);
  // The camera's earlier place, at x 52, lies on the car's side of the wall. Clipping needs it
  // because the new place at 45 is already past the wall at 48.
  const float before[3] = {52.0f, 64.0f, position[2]};
  PlaceChaseCamera(v, kCameraChase, 1.0f);
  // The distance is taken before the clip moves the camera, so the check after it has something to
  // compare with.
  const float wanted = VecDistance(position, vehicleCameras[0].target);
  EXPECT_TRUE(ClipCameraToWorld(v, kCameraChase, before));
  EXPECT_NEAR(position[0], 48.3f, 1e-3f);
  EXPECT_LE(VecDistance(position, vehicleCameras[0].target), wanted + 1e-4f);
  AimCamera(v, kCameraChase);
  EXPECT_GT(v.cameras[kCameraChase].matrix[0], 0.9f);  // looking east at the car
  // Without a wall in the way nothing moves.
  position[0] = 52.0f;
  const float unchanged = position[0];
  // The present place is also given as the earlier one, so the camera has made no move that could
  // cross a wall.
  EXPECT_FALSE(ClipCameraToWorld(v, kCameraChase, position));
  EXPECT_EQ(position[0], unchanged);
}

TEST(VehicleCamera, ButtonsAndTheDirector) {
  test::VehicleRace r;
  Vehicle& v = vehicles[0];
  PadState& pad = *v.pad;
  viewCount = 2;
  pad.buttons = 0x08000000u;
  UpdateViewCamera(v);
  EXPECT_EQ(v.activeView, &v.cameras[kCameraInCar]);  // slot 2 only with one view
  viewCount = 1;
  pad.buttons = 0x04000000u;
  UpdateViewCamera(v);
  EXPECT_EQ(v.activeView, &v.cameras[kCameraChase]);
  EXPECT_EQ(pad.buttons, 0u);
  // The press that switched the view is taken out of the buttons and noted as consumed, so holding
  // it down does not switch again.
  EXPECT_EQ(pad.consumed, 0x04000000u);
  // With no trackside points the director alternates slots 0 and 1.
  race.gameMode = kModeDemo;
  // The active view is put on the trackside slot before each choice. With no points to use the
  // director has to leave it, first for the chase view and then for the in-car one.
  v.activeView = &v.cameras[kCameraTrackside];
  ChooseTrackCamera(v);
  EXPECT_EQ(v.activeView, &v.cameras[kCameraChase]);
  EXPECT_EQ(cameraState.tracksideHold, 60);
  v.activeView = &v.cameras[kCameraTrackside];
  ChooseTrackCamera(v);
  EXPECT_EQ(v.activeView, &v.cameras[kCameraInCar]);
  // Two points of three coordinates each. The second is 30 from the car along x, and the trackside
  // camera must be placed there and not at the first.
  const float points[6] = {500, 500, 10, v.worldMatrix[12] + 30, v.worldMatrix[13], 12};
  cameraState.points = points;
  cameraState.pointCount = 2;
  ChooseTrackCamera(v);
  EXPECT_EQ(v.activeView, &v.cameras[kCameraTrackside]);
  EXPECT_EQ(v.cameras[kCameraTrackside].matrix[12], points[3]);
  // The points are a local array, so the global pointer is cleared before the array goes away.
  cameraState.points = nullptr;
  cameraState.pointCount = 0;
}

// ---- Skid marks ----------------------------------------------------------------------

TEST(VehicleSkidMarks, RingsReplaceNearMarksAndWalkOnlyExistingRings) {
  test::VehicleRaceOptions o;
  o.arena.surface = 3;
  o.vehicles = 12;
  o.gameMode = kModeArcade;
  test::VehicleRace r(o);
  ResetSkidRings();
  std::memset(skidMarks, 0, sizeof skidMarks);
  Vehicle& v = vehicles[0];
  for (RigidBody& wheel : v.wheels) {
    wheel.contactCount = 10;
    wheel.surface = 3;
  }
  // The wheels have contact and a surface, but marks also depend on this flag. All four wheels
  // slide together, so each of their rings gets the same marks.
  v.chassis.skidFlag = 128;
  const std::int32_t* heads = r.runtime().skidMarkHeads;
  // Sliding along x, a step of 0.5 between marks: marks close to the one
  // before the last replace the last.
  for (int i = 0; i < 6; ++i) {
    for (auto& m : v.wheelMatrices) {
      m[12] = 100.0f + 0.5f * static_cast<float>(i);
      m[13] = 100.0f;
      m[14] = 10.3f;
      m[4] = 0.0f;
      m[5] = 1.0f;
    }
    UpdateVehicleSkidMarks(v);
  }
  // Six updates leave the head at 3, because steps of 0.5 are close enough for later marks to take
  // the place of earlier ones.
  EXPECT_EQ(heads[0], 3);
  // Far steps each add a mark; after 500 the tail follows the head.
  for (int i = 0; i < 600; ++i) {
    // A step of 3 is too far for replacing, so each update adds a mark. 600 of them overrun the
    // ring of 500, which brings in the wrap and the loss of the oldest marks.
    for (auto& m : v.wheelMatrices) m[12] = 200.0f + 3.0f * static_cast<float>(i);
    UpdateVehicleSkidMarks(v);
  }
  const std::int32_t* tails = r.runtime().skidMarkTails;
  // One place stays free between head and tail, so a full ring holds 499 marks and can be told
  // from an empty one.
  EXPECT_EQ((heads[0] + 1) % 500, tails[0]);

  // Vehicle 9 lays no marks, and the walk reads only the 32 rings: with 12
  // vehicles nothing past them is visited.
  vehicles[9].chassis.skidFlag = 128;
  UpdateVehicleSkidMarks(vehicles[9]);
  struct Walk {
    int segments = 0;
    std::int32_t highest = 0;
  } walk;
  std::int32_t count = 0;
  // The callback captures nothing and gets its totals through the context pointer, so it can be
  // passed as a plain function. The count is a running total that the caller sets, and the walk
  // adds 4 for each segment.
  ForEachSkidMark(
      [](std::int32_t index, std::uint64_t, const float*, const float*, const SkidMark&, const SkidMark&, void* c) {
        auto* w = static_cast<Walk*>(c);
        ++w->segments;
        w->highest = std::max(w->highest, index);
      },
      &walk, nullptr, &count);
  // 499 marks a ring give 497 segments: the walk ends at the mark after
  // the tail.
  EXPECT_EQ(walk.segments, 4 * 497);
  EXPECT_LT(walk.highest, kSkidVehicles * 4 * kSkidMarksPerRing);
  EXPECT_EQ(count, 4 * 4 * 497);
  // The walk stops before the count would pass 7996.
  count = 7990;
  walk = Walk{};
  ForEachSkidMark(
      [](std::int32_t, std::uint64_t, const float*, const float*, const SkidMark&, const SkidMark&, void* c) {
        ++static_cast<Walk*>(c)->segments;
      },
      &walk, nullptr, &count);
  EXPECT_EQ(walk.segments, 2);
  EXPECT_EQ(count, 7998);
}

TEST(VehicleSetup, CarNumbersClocksAndTimers) {
  race = RaceGlobals{};
  Vehicle v{};
  // Number 20 becomes car 4 with the other set marked, 16 lower, while 15 below stays as it is and
  // clears the mark again.
  SetVehicleCar(v, 20);
  EXPECT_EQ(v.carNumber, 4);
  EXPECT_EQ(v.altCarSet, 1);
  SetVehicleCar(v, 15);
  EXPECT_EQ(v.carNumber, 15);
  EXPECT_EQ(v.altCarSet, 0);
  race.gameMode = kModeArcade;
  // Two steps are longer than this time, so the exact 0 proves that the clock stops there and does
  // not turn negative.
  v.timeLeft = 0.05f;
  UpdateVehicleRaceClocks(v);
  UpdateVehicleRaceClocks(v);
  EXPECT_EQ(v.timeLeft, 0.0f);
  EXPECT_NEAR(v.lapTime, 2 * kPhysicsStep, 1e-6f);
  race.gameMode = kModePractice;
  UpdateVehicleRaceClocks(v);
  // In practice mode the lap clock stands still while the total goes on, so the lap time stays at
  // two steps and the total reaches three.
  EXPECT_NEAR(v.lapTime, 2 * kPhysicsStep, 1e-6f);
  EXPECT_NEAR(v.totalTime, 3 * kPhysicsStep, 1e-6f);
  // The second message waits under the first, then runs out in its turn.
  v.message = "a";
  v.messageTime = 0.05f;
  v.message2 = "b";
  v.message2Time = 0.05f;
  UpdateVehicleTimers(v);
  EXPECT_STREQ(v.message, "a");
  EXPECT_EQ(v.message2Time, 0.05f);
  UpdateVehicleTimers(v);
  EXPECT_EQ(v.message, nullptr);
  EXPECT_EQ(v.messageTime, 0.0f);
  // The call that ends the first message leaves the second one's time whole, so the second gets
  // its full 0.05 afterwards.
  EXPECT_EQ(v.message2Time, 0.05f);
  UpdateVehicleTimers(v);
  EXPECT_STREQ(v.message2, "b");
  UpdateVehicleTimers(v);
  EXPECT_EQ(v.message2, nullptr);
  EXPECT_EQ(v.message2Time, 0.0f);
  // A message without a time stays until it is replaced.
  v.message = "c";
  UpdateVehicleTimers(v);
  EXPECT_STREQ(v.message, "c");
  // The owning driver's flags: held at the start or finished, the clocks
  // stand and a respawn request is dropped.
  Driver owner{};
  v.driver = &owner;
  for (const std::int32_t flags : {kDriverStopped, kDriverFinished, 0}) {
    SCOPED_TRACE(flags);
    owner.flags = flags;
    // The timer starts from 0 in each round, because an accepted request sets it to -1 and that
    // value would otherwise carry over.
    v.stuckTimer = 0;
    race.gameMode = kModeArcade;
    const float total = v.totalTime;
    UpdateVehicleRaceClocks(v);
    EXPECT_EQ(v.totalTime != total, flags == 0);
    std::int32_t request = 1;
    ConsumeRespawnRequest(v, request);
    // The request is cleared in all three rounds, so one made while held or finished is lost and
    // does not wait. The timer at -1 shows whether it was acted on.
    EXPECT_EQ(request, 0);
    EXPECT_EQ(v.stuckTimer == -1, flags == 0);
  }
}

}  // namespace
}  // namespace brackwind
