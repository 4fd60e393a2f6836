// A synthetic car on a synthetic track, stepped through the race step:
// driving, braking, settling, hitting a wall and another car, and the same
// run twice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/collision.h"
#include "engine/ghost_record.h"
#include "engine/hud_pause_menu.h"
#include "engine/race_console.h"
#include "engine/race_process.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "engine/vehicle_pad.h"
#include "engine/vehicle_sound.h"
#include "support/engine_error.h"
#include "support/sound_recorder.h"
#include "support/vehicle_race.h"

namespace brackwind {
namespace {

using test::VehicleRace;
using test::VehicleRaceOptions;

constexpr float kGround = 10.0f;

// A long flat strip along x, the car at its west end facing east.
VehicleRaceOptions Strip() {
  VehicleRaceOptions o;
  o.arena.columns = 48;
  o.arena.rows = 8;
  o.arena.start[0] = 48.0f;
  o.arena.start[1] = 128.0f;
  o.arena.start[2] = kGround;
  return o;
}

float Speed(const Vehicle& v) {
  const float* u = v.chassis.state.velocity;
  return std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
}

bool Finite(const Vehicle& v) {
  const BodyState& s = v.chassis.state;
  for (float f : s.position) if (!std::isfinite(f)) return false;
  for (float f : s.velocity) if (!std::isfinite(f)) return false;
  for (float f : s.rotation) if (!std::isfinite(f)) return false;
  for (float f : s.spin) if (!std::isfinite(f)) return false;
  return std::isfinite(v.engineRpm) && std::isfinite(v.wheelAngle);
}

TEST(VehicleDrive, AcceleratesThroughTheGearsAndBrakesToAStandstill) {
  VehicleRace r(Strip());
  Vehicle& car = vehicles[0];
  // Settle on the springs first.
  for (int i = 0; i < 30; ++i) r.Step();
  ASSERT_TRUE(Finite(car));
  const float startX = VehiclePosition(car)[0];
  const float settled = Speed(car);
  EXPECT_LT(settled, 0.5f);

  r.flags = race_input::kAccelerateUp;
  int highestGear = 0;
  float lastSpeed = 0.0f;
  int rising = 0;
  for (int i = 0; i < 300; ++i) {
    r.Step();
    ASSERT_TRUE(Finite(car)) << "step " << i;
    highestGear = std::max(highestGear, car.gear);
    if (i >= 2) {
      EXPECT_GE(car.engineRpm, 900.0f) << "step " << i;
      EXPECT_LE(car.engineRpm, 8000.0f) << "step " << i;
    }
    if (Speed(car) > lastSpeed) ++rising;
    lastSpeed = Speed(car);
  }
  EXPECT_GE(highestGear, 2);
  EXPECT_GT(lastSpeed, 15.0f);
  EXPECT_GT(rising, 200);
  // Forward is +x: the car drove east along the strip, still on its wheels.
  EXPECT_GT(VehiclePosition(car)[0], startX + 100.0f);
  EXPECT_NEAR(VehiclePosition(car)[1], 128.0f, 2.0f);
  EXPECT_GT(car.chassis.orientation[10], 0.9f);

  r.flags = race_input::kBrake;
  int stopped = -1;
  for (int i = 0; i < 300; ++i) {
    r.Step();
    ASSERT_TRUE(Finite(car));
    // Braking stops the car but never drives it backwards.
    EXPECT_GE(car.chassis.state.velocity[0], 0.0f) << "step " << i;
    if (stopped < 0 && Speed(car) < 0.05f) stopped = i;
  }
  EXPECT_GE(stopped, 0);
  EXPECT_LT(Speed(car), 0.05f);
}

TEST(VehicleDrive, TheSameRunTwiceGivesTheSamePosesBitForBit) {
  auto run = [] {
    VehicleRace r(Strip());
    std::vector<float> poses;
    for (int i = 0; i < 240; ++i) {
      r.flags = i < 40 ? 0 : (i < 150 ? race_input::kAccelerateUp | race_input::kLeft : race_input::kBrake);
      r.Step();
      const Vehicle& v = vehicles[0];
      poses.insert(poses.end(), v.worldMatrix, v.worldMatrix + 16);
      poses.insert(poses.end(), v.chassis.state.velocity, v.chassis.state.velocity + 3);
      poses.push_back(v.engineRpm);
      poses.push_back(v.wheelAngle);
    }
    return poses;
  };
  const std::vector<float> first = run();
  const std::vector<float> second = run();
  ASSERT_EQ(first.size(), second.size());
  EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
  // The run did move and turn: a test of standing still would prove nothing.
  EXPECT_NE(first[first.size() - 22 + 12], first[12]);
  EXPECT_NE(first[first.size() - 22 + 1], first[1]);
}

// A step that leaves a car's motion out of the numbers (here put there by
// hand; a car file the loader could not judge, or a damaged recording, would
// do it) raises the engine's error naming the car's file, before the sounds,
// the snapshot or the view use the state; a race that stays finite raises
// nothing.
TEST(VehicleDrive, AStepThatLeavesACarOutOfTheNumbersEndsTheRaceWithTheEngineError) {
  struct Case {
    const char* what;
    int vehicle;
    void (*damage)(Vehicle&);
  } cases[] = {
      {"a velocity not a number", 0, [](Vehicle& v) { v.chassis.state.velocity[0] = std::nanf(""); }},
      {"a spin of infinity", 1, [](Vehicle& v) { v.chassis.state.spin[2] = INFINITY; }},
      {"a position past the float range", 0, [](Vehicle& v) { v.chassis.state.position[1] = -INFINITY; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VehicleRaceOptions o = Strip();
    o.vehicles = 2;
    VehicleRace r(o);
    carSlotNumbers[0] = 3;
    carSlotNumbers[1] = 3;
    r.flags = race_input::kAccelerateUp;
    for (int i = 0; i < 30; ++i) EXPECT_EQ(test::EngineErrorOf([&] { r.Step(); }), "(no engine error)");
    c.damage(vehicles[c.vehicle]);
    EXPECT_EQ(test::EngineErrorOf([&] { r.Step(); }),
              "Car file cars/rs.rca cannot be raced: vehicle " + std::to_string(c.vehicle + 1) +
                  "'s motion is no longer a number.");
  }
}

TEST(VehicleDrive, ADroppedCarSettlesOnItsSpringsOverTwoTriangles) {
  VehicleRaceOptions o;
  o.arena.firstColumn = 2;
  o.arena.firstRow = 2;
  o.arena.columns = 1;
  o.arena.rows = 1;
  o.arena.start[0] = 80.0f;
  o.arena.start[1] = 80.0f;
  o.arena.start[2] = kGround + 1.5f;
  o.gameMode = 0;
  o.started = false;
  VehicleRace r(o);
  // The race step hands the landing to the sound layer, which plays it.
  test::SoundRecorder sound;
  StartRaceAudio();
  Vehicle& car = vehicles[0];
  for (int i = 0; i < 200; ++i) {
    r.Step();
    ASSERT_TRUE(Finite(car));
    EXPECT_EQ(car.chassis.landingFlag, 0) << "the step's sound pass takes the landing";
  }
  EXPECT_GE(sound.Plays(3), 1);
  for (const RigidBody& wheel : car.wheels) {
    EXPECT_GT(wheel.contactCount, 90);
    // The springs carry the weight: 4 c^2 k = 15450.75 with c = travel + 0.3.
    const float c = std::sqrt(15450.75f / (4.0f * car.chassis.springRate));
    EXPECT_NEAR(wheel.travel, c - 0.3f, 0.02f);
  }
  EXPECT_LT(Speed(car), 0.05f);
  EXPECT_NEAR(VehiclePosition(car)[2], kGround + 0.3f - std::sqrt(15450.75f / (4.0f * car.chassis.springRate)), 0.02f);
  // Before the start the car stands still once it has settled.
  const float z = VehiclePosition(car)[2];
  for (int i = 0; i < 30; ++i) r.Step();
  EXPECT_EQ(VehiclePosition(car)[2], z);
}

TEST(VehicleDrive, AHeadOnWallHitStopsTheCarAndRecordsTheImpact) {
  VehicleRaceOptions o = Strip();
  o.arena.walls.push_back({{70.0f, 100.0f}, {70.0f, 156.0f}, kGround - 5.0f, kGround + 5.0f});
  VehicleRace r(o);
  test::SoundRecorder recorder;
  StartRaceAudio();
  Vehicle& car = vehicles[0];
  for (int i = 0; i < 30; ++i) r.Step();
  SetVehicleVelocity(car, 15.0f, 0.0f, 0.0f);
  bool hit = false;
  // The sound pass of the race step plays the impact from its row by its
  // loudness: 19 below 171, 18 below 213, else 2.
  const int rows[3] = {19, 18, 2};
  int firstRow = -1;
  float soundBefore = 0.0f;
  for (int i = 0; i < 120; ++i) {
    const float before = car.chassis.state.velocity[0];
    int plays[3];
    for (int k = 0; k < 3; ++k) plays[k] = recorder.Plays(rows[k]);
    r.Step();
    for (int k = 0; k < 3 && firstRow < 0; ++k) {
      if (recorder.Plays(rows[k]) > plays[k]) firstRow = rows[k], soundBefore = before;
    }
    ASSERT_TRUE(Finite(car));
    // The box's front (1.75 ahead of the centre) never passes the wall.
    EXPECT_LT(VehiclePosition(car)[0] + 1.75f, 70.2f) << "step " << i;
    // The driver update takes the impact within the step that made it.
    EXPECT_EQ(car.chassis.impactMagnitude, 0) << "step " << i;
    EXPECT_EQ(car.chassis.impactSound, 0) << "step " << i;  // and the sound pass its sound
    hit = hit || car.chassis.contactFree == 0;
  }
  EXPECT_TRUE(hit);
  // The first contact after a free run is fresh and sounds at
  // 128 + 4.703704 x its speed into the wall (a little below the speed of
  // the step before, which drag lowers further).
  const auto Row = [](int strength) { return strength < 171 ? 19 : (strength < 213 ? 18 : 2); };
  const int loudest = static_cast<int>(128.0f + 4.703704f * soundBefore);
  const int quietest = static_cast<int>(128.0f + 4.703704f * (soundBefore - 0.5f));
  ASSERT_EQ(Row(loudest), Row(quietest)) << "the bounds straddle a row";
  EXPECT_EQ(firstRow, Row(loudest));
  // It bounces back slowly: repeated contacts lose 1.05 of the speed into
  // the wall.
  EXPECT_LT(car.chassis.state.velocity[0], 0.0f);
  EXPECT_GT(car.chassis.state.velocity[0], -1.0f);
}

TEST(RaceSound, TheRaceStepVoicesTheCarsAndThePauseSilencesThem) {
  VehicleRace r(Strip());
  test::SoundRecorder sound;
  StartRaceAudio();
  r.flags = race_input::kAccelerateUp;
  for (int i = 0; i < 60; ++i) r.Step();
  ASSERT_GT(vehicles[0].engineRpm, 1000.0f);
  EXPECT_GE(sound.AudibleVoices(), 1) << "the engine voice follows the car";

  // The pause silences every voice at once, and they stay silent.
  r.flags = 0;
  pauseMenu.pauseRequest = 1;
  r.Step();
  ASSERT_NE(race.pauseWord, 0);
  EXPECT_GE(sound.Playing(), 1);
  EXPECT_EQ(sound.AudibleVoices(), 0);
  for (int i = 0; i < 10; ++i) r.Step();
  EXPECT_EQ(sound.AudibleVoices(), 0);

  // "Continue": the engine is heard again as the race goes on.
  r.flags = kMenuConfirm;
  r.Step();
  ASSERT_EQ(race.pauseWord, 0);
  r.flags = race_input::kAccelerateUp;
  for (int i = 0; i < 3; ++i) r.Step();
  EXPECT_GE(sound.AudibleVoices(), 1);
}

TEST(VehicleDrive, CarsThatReplayARecordingStandOnItsFramesAndTheOthersDrive) {
  struct Case {
    const char* name;
    std::int32_t mode;
    std::int32_t replayState;
    int vehicle;
    std::int32_t playLimit;  // 0: no recording on the car's pad
    int slot;                // the slot whose frame it plays, -1 none
  };
  const Case cases[] = {
      {"instant replay", 3, kReplayPlaying, 0, 0, 0},
      {"paused replay", 3, kReplayPaused, 1, 0, 1},
      {"demonstration run", 4, kReplayLive, 0, 16, 1},
      {"time-attack ghost without steps", 2, kReplayLive, 1, 8, 1},
      {"time-attack ghost with steps", 2, kReplayLive, 1, 12, -1},
      {"live practice", 3, kReplayLive, 0, 0, -1},
  };
  static std::uint8_t recording[16];
  for (const Case& c : cases) {
    VehicleRaceOptions o = Strip();
    o.vehicles = 2;
    o.gameMode = c.mode;
    VehicleRace r(o);
    for (int i = 0; i < 10; ++i) r.Step();
    Vehicle& car = vehicles[c.vehicle];
    if (c.playLimit != 0) {
      car.pad->playback = recording;
      car.pad->playIndex = 8;
      car.pad->playLimit = c.playLimit;
    }
    // Slot k's frame puts the car 30 + 10 k units east of where it stands.
    GhostState state;
    GatherGhostState(car, state);
    const float startX = state[4];
    GhostFrame frames[2];
    for (int slot = 0; slot < 2; ++slot) {
      GhostState moved = state;
      moved[4] += 30.0f + 10.0f * static_cast<float>(slot);
      frames[slot] = PackGhostFrame(moved);
      std::copy(frames[slot].begin(), frames[slot].end(), GhostSlot(slot).begin());
      ghostSlots.frameCounts[static_cast<std::size_t>(slot)] = 1;
    }
    ghostSlots.playPositions.fill(0);
    race.replayState = c.replayState;
    r.Step();
    race.replayState = kReplayLive;
    if (c.slot >= 0) {
      GhostState played = state;
      UnpackGhostFrame(played, frames[c.slot]);
      EXPECT_EQ(VehiclePosition(car)[0], played[4]) << c.name;
      EXPECT_EQ(VehiclePosition(car)[1], played[5]) << c.name;
      EXPECT_EQ(car.chassis.state.rotation[0], played[0]) << c.name;
    } else {
      EXPECT_LT(std::fabs(VehiclePosition(car)[0] - startX), 1.0f) << c.name;
    }
  }
}

}  // namespace
}  // namespace brackwind
