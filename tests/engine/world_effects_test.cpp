// The race world's effects in a running race: wheel trails, dust and skid
// marks of a sliding car, the weather layer's command stream, the effect
// particles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "engine/race_console.h"
#include "engine/offset_anchor.h"
#include "engine/race_driver.h"
#include "engine/race_globals.h"
#include "engine/track.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "engine/weather_layer.h"
#include "engine/world_display.h"
#include "engine/world_fog.h"
#include "engine/camera_vehicle.h"
#include "engine/world_particles.h"
#include "engine/world_trails.h"
#include "engine/world_view.h"
#include "support/vehicle_race.h"

namespace brackwind {
namespace {

using race_input::kAccelerateUp;
using race_input::kLeft;

struct SlideLog {
  std::vector<int> newPointSteps[4];
  int slidingSteps = 0;
  int dustSpawned = 0;
  float topSpeed = 0;
};

// A car accelerating in a left-hand circle on the marking surface for 600
// steps; the race view's skid-mark update runs once a step, as a frame would.
SlideLog Slide(test::VehicleRace& r, int steps = 600) {
  SlideLog log;
  Vehicle& v = vehicles[0];
  for (int step = 0; step < steps; ++step) {
    r.flags = kAccelerateUp | (step > 60 ? kLeft : 0u);
    const int before = 255 - CountParticles(kFreeList);
    r.Step();
    UpdateSkidMarks();
    log.dustSpawned += std::max(0, 255 - CountParticles(kFreeList) - before);
    if (v.chassis.skidFlag != 0) ++log.slidingSteps;
    log.topSpeed = std::max(log.topSpeed, v.speedMph);
    for (int k = 0; k < 4; ++k) {
      if (v.trails[k].newTrailPoint != 0) log.newPointSteps[k].push_back(step);
    }
  }
  return log;
}

test::VehicleRaceOptions MarkingArena(std::int32_t weather) {
  test::VehicleRaceOptions o;
  o.arena.surface = 3;
  o.arena.columns = 40;
  o.arena.rows = 40;
  o.arena.start[0] = 640, o.arena.start[1] = 640;
  o.weather = weather;
  return o;
}

// The world position of a stored trail vertex.
void TrailWorld(const Vehicle& v, const TrailVertex& p, float out[3]) {
  for (int i = 0; i < 3; ++i) {
    out[i] = p.x * v.trailMatrix[i] + p.y * v.trailMatrix[4 + i] + p.z * v.trailMatrix[8 + i] + v.trailMatrix[12 + i];
  }
}

TEST(WorldTrails, SlidingCarKeepsRingsTrailsAndDustInBounds) {
  test::VehicleRace r(MarkingArena(0));
  const SlideLog log = Slide(r);
  ASSERT_GT(log.slidingSteps, 300);  // the fixture does slide
  ASSERT_GT(log.topSpeed, 40.0f);

  // Clear weather: a new trail point on every sixth step of every wheel.
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(log.newPointSteps[k].size(), 100u) << k;
    for (std::size_t i = 0; i < log.newPointSteps[k].size(); ++i) EXPECT_EQ(log.newPointSteps[k][i], int(6 * i + 5));
  }
  // Dry marking surface: trails lie exactly under the wheels, without drift
  // or colour of their own (the surface has none).
  const Vehicle& v = vehicles[0];
  for (int k = 0; k < 4; ++k) {
    const TrailPoint& p = v.trails[k].points[1];
    float world[3];
    TrailWorld(v, p.ground, world);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(world[i], v.wheelMatrices[k][12 + i], 2.5f / 127.0f) << k;
    EXPECT_EQ(p.surface, -1);
    EXPECT_EQ(p.raisedDrift[2], 0);
  }

  // Dust: only from the sliding car's surface-3 list, with the strength of
  // its speed.
  EXPECT_GT(log.dustSpawned, 10);
  EXPECT_EQ(CountParticles(kDustList), 0);
  for (std::uint16_t s = particles.heads[kDustSurface3List]; s != 0; s = particles.slots[s].next) {
    EXPECT_GE(particles.slots[s].strength, 90);
    EXPECT_LE(particles.slots[s].strength, 183);
  }

  // Skid rings: never more than a ring holds, and the walk hands on
  // continuous strips: walking back from the head it never skips a mark
  // that continues a strip.
  const std::int32_t* heads = r.runtime().skidMarkHeads;
  const std::int32_t* tails = r.runtime().skidMarkTails;
  for (int ring = 0; ring < 4; ++ring) {
    ASSERT_GE(heads[ring], 0);
    ASSERT_LT(heads[ring], kSkidMarksPerRing);
    const int held = (heads[ring] - tails[ring] + kSkidMarksPerRing) % kSkidMarksPerRing;
    EXPECT_GT(held, 50) << ring;
    EXPECT_LT(held, kSkidMarksPerRing);
  }
  struct Walk {
    std::map<int, std::vector<int>> byRing;
  } walk;
  std::int32_t count = 0;
  ForEachSkidMark(
      [](std::int32_t index, std::uint64_t, const float*, const float*, const SkidMark&, const SkidMark&, void* c) {
        static_cast<Walk*>(c)->byRing[index / kSkidMarksPerRing].push_back(index % kSkidMarksPerRing);
      },
      &walk, nullptr, &count);
  int segments = 0;
  for (const auto& [ring, indices] : walk.byRing) {
    const SkidMark* marks = skidMarks + ring * kSkidMarksPerRing;
    for (std::size_t i = 1; i < indices.size(); ++i) {
      const int expected = (indices[i - 1] + kSkidMarksPerRing - 1) % kSkidMarksPerRing;
      if (indices[i] != expected) {
        // A gap is a strip's end: the mark the walk stepped over ends it.
        EXPECT_EQ(marks[expected].flags & kSkidContinues, 0u) << ring << " at " << expected;
      }
    }
    segments += static_cast<int>(indices.size());
  }
  EXPECT_GT(segments, 100);
  EXPECT_EQ(count, 4 * segments);
  // Near the vertex limit the walk hands on what fits and stops.
  count = 7996 - 4 * 10;
  walk = Walk{};
  ForEachSkidMark(
      [](std::int32_t index, std::uint64_t, const float*, const float*, const SkidMark&, const SkidMark&, void* c) {
        static_cast<Walk*>(c)->byRing[index / kSkidMarksPerRing].push_back(index);
      },
      &walk, nullptr, &count);
  int late = 0;
  for (const auto& entry : walk.byRing) late += static_cast<int>(entry.second.size());
  EXPECT_EQ(late, 10);
  EXPECT_EQ(count, 7996);
}

TEST(WorldTrails, RainOnTheMarkingSurfaceThrowsSprayEveryStep) {
  test::VehicleRace r(MarkingArena(2));
  const SlideLog log = Slide(r, 240);
  // Sampled on every step once the wheels are wet.
  for (int k = 0; k < 4; ++k) {
    const auto& steps = log.newPointSteps[k];
    ASSERT_GT(steps.size(), 200u);
    EXPECT_EQ(steps.back() - steps[steps.size() - 100], 99);
  }
  const Vehicle& v = vehicles[0];
  for (int k = 0; k < 4; ++k) {
    const TrailPoint& head = v.trails[k].points[1];
    EXPECT_EQ(head.surface, 3);
    EXPECT_EQ(std::vector<float>({head.ground.red, head.ground.green, head.ground.blue}),
              std::vector<float>({100, 104, 108}));
    EXPECT_EQ(std::vector<float>({head.raised.red, head.raised.green, head.raised.blue}),
              std::vector<float>({160, 168, 176}));
    EXPECT_EQ(head.ground.s, 1040.0f);
    EXPECT_EQ(head.raised.s, 16.0f);
    for (int n = 1; n < 9; ++n) EXPECT_EQ(v.trails[k].points[n].ground.t, float(n * 2048));
    // The spray rises, falls and lands on the ground edge, never below it.
    bool thrown = false;
    for (int n = 2; n < 8; ++n) {
      const TrailPoint& p = v.trails[k].points[n];
      EXPECT_GE(p.raised.z, p.ground.z);
      thrown = thrown || p.raised.z > p.ground.z;
    }
    EXPECT_TRUE(thrown) << k;
    EXPECT_GT(v.trails[k].points[1].raisedDrift[2], 0) << k;
  }
  // Rain draws no dust.
  EXPECT_EQ(log.dustSpawned, 0);
}

class WorldTrailParts : public ::testing::Test {
 protected:
  void SetUp() override {
    race = RaceGlobals{};
    race.vehicleCount = 1;
    SetWeatherFlags(0);
    ResetEffectParticles();
    Vehicle& v = vehicles[0];
    v = Vehicle{};
    v.driverRoutine = [](Vehicle&) {};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 50, 2, 1};
    std::memcpy(v.worldMatrix, identity, sizeof identity);
    for (int k = 0; k < 4; ++k) {
      std::memcpy(v.wheelMatrices[k], identity, sizeof identity);
      v.wheelMatrices[k][12] = k < 2 ? 101.5f : 98.5f;
      v.wheelMatrices[k][13] = (k == 0 || k == 3) ? 50.8f : 49.2f;
      v.wheelMatrices[k][14] = 1.5f;
    }
    std::memcpy(v.trailReference, identity + 12, 3 * sizeof(float));
    ResetWheelTrails(v);
    // The world visits the vehicles of the drivers.
    race.driverCount = 1;
    drivers[0] = Driver{};
    drivers[0].vehicle = &v;
    v.driver = &drivers[0];
  }
  void TearDown() override {
    race = RaceGlobals{};
    drivers[0] = Driver{};
    vehicles[1] = Vehicle{};
    SetWeatherFlags(0);
  }
};

TEST_F(WorldTrailParts, StepFactorGravityAndTheLastPoint) {
  Vehicle& v = vehicles[0];
  TrailPoint& p3 = v.trails[0].points[3];
  p3.raisedDrift[0] = 4096;
  p3.raisedDrift[2] = 100;
  p3.groundDrift[0] = -4096;
  p3.raised.z = 50;
  v.trails[0].points[8].ground.x = 33;
  v.trails[0].points[8].raisedDrift[0] = 4096;
  v.trails[0].points[0].ground.y = 7;
  // A spare vehicle that no driver has is left alone, driver routine or not.
  race.vehicleCount = 2;
  Vehicle& spare = vehicles[1];
  spare = Vehicle{};
  spare.driverRoutine = [](Vehicle&) {};
  ResetWheelTrails(spare);
  spare.trails[0].points[3].raisedDrift[0] = 4096;
  AdvanceAllWheelTrails();
  EXPECT_EQ(spare.trails[0].points[3].raised.x, 0.0f);
  // dt = 1/30: a step factor of 136 and a gravity step of 41.
  EXPECT_EQ(p3.raised.x, 136.0f);
  EXPECT_EQ(p3.ground.x, -136.0f);
  EXPECT_EQ(p3.raisedDrift[2], 100 - 41);
  EXPECT_EQ(v.trails[0].points[8].ground.x, 33.0f);  // the last point never moves
  EXPECT_EQ(v.trails[0].points[1].ground.y, 7.0f);   // point 1 follows the head
  EXPECT_EQ(v.trailMatrix[0], 1.0f / 127.0f);
  EXPECT_EQ(v.trailMatrix[12], 100.0f);
  // Paused or in a paused replay nothing moves.
  race.replayState = 2;
  AdvanceAllWheelTrails();
  EXPECT_EQ(p3.raised.x, 136.0f);
}

TEST_F(WorldTrailParts, AWheelOffTheGroundSamplesTwoMoreStepsThenSitsOnTheWheel) {
  Vehicle& v = vehicles[0];
  v.speedMph = 50;
  v.chassis.state.velocity[0] = 20;
  for (RigidBody& w : v.wheels) {
    w.contactCount = 1;
    w.surface = 4;  // water: spray
  }
  auto sample = [&] {
    for (WheelTrail& t : v.trails) t.trailPhase = 0.7f;  // a sampling step
    UpdateWheelTrails(v);
  };
  sample();
  const TrailPoint& head = v.trails[0].points[0];
  EXPECT_NE(head.raisedDrift[2], 0);
  EXPECT_EQ(head.groundDrift[0], head.raisedDrift[0] >> 1);
  for (RigidBody& w : v.wheels) w.contactCount = 0;
  std::vector<float> timers;
  for (int i = 0; i < 3; ++i) {
    sample();
    timers.push_back(v.trails[0].trailTimer);
  }
  EXPECT_EQ(timers, std::vector<float>({2, 1, 0}));
  for (int k = 0; k < 4; ++k) {
    const TrailPoint& h = v.trails[k].points[0];
    EXPECT_EQ(h.raisedDrift[0], 0);
    EXPECT_EQ(h.raisedDrift[2], 0);
    for (int i = 0; i < 3; ++i) {
      const float stored = (&h.ground.x)[i];
      EXPECT_EQ(stored, std::trunc((v.wheelMatrices[k][12 + i] - v.trailReference[i]) * 127.0f)) << k;
    }
  }
  // Water colours by track and weather.
  struct Case {
    std::int32_t track, weather;
    float ground[3];
  } cases[] = {{2, 3, {70, 100, 100}}, {8, 0, {50, 100, 95}}, {3, 0, {16, 16, 0}}, {5, 0, {48, 24, 8}},
               {5, 2, {56, 44, 36}},   {5, 4, {24, 12, 4}}};
  for (const Case& c : cases) {
    race.trackNumber = c.track;
    SetWeatherFlags(c.weather);
    v.trails[0].points[0].surface = 4;
    SetTrailColours(v, 0);
    const TrailVertex& g = v.trails[0].points[0].ground;
    EXPECT_EQ(std::vector<float>({g.red, g.green, g.blue}), std::vector<float>(c.ground, c.ground + 3))
        << c.track << "/" << c.weather;
  }
}

TEST_F(WorldTrailParts, DustNeedsSpeedSlideContactAndAFreeParticle) {
  Vehicle& v = vehicles[0];
  v.chassis.skidFlag = 128;
  for (RigidBody& w : v.wheels) {
    w.contactCount = 1;
    w.surface = 1;
  }
  v.speedMph = 40;  // exactly 40: nothing
  for (int i = 0; i < 20; ++i) SpawnWheelDust(v);
  EXPECT_EQ(CountParticles(kDustList), 0);
  EXPECT_FLOAT_EQ(v.trails[3].dustAccumulator, 0.45f);
  v.speedMph = 40.01f;
  int steps = 0;
  while (CountParticles(kDustList) == 0 && steps < 10) {
    SpawnWheelDust(v);
    ++steps;
  }
  // Slot 3 starts at 0.45 and is first over 0.75.
  EXPECT_EQ(steps, 2);
  const Particle& p = particles.slots[particles.heads[kDustList]];
  EXPECT_EQ(p.strength, 90);
  EXPECT_EQ(p.level, 25);
  EXPECT_EQ(p.age, 0.4f);
  // With the pool used up the accumulators still empty.
  while (SpawnParticle(kPuffList) != 0) {
  }
  for (WheelTrail& t : v.trails) t.dustAccumulator = 0.74f;
  SpawnWheelDust(v);
  for (const WheelTrail& t : v.trails) EXPECT_EQ(t.dustAccumulator, 0.0f);
}

TEST(WorldParticles, PuffsFadeWithAgeAndDustFallsOut) {
  race = RaceGlobals{};
  ResetEffectParticles();
  windDrift[0] = windDrift[1] = windDrift[2] = 0;
  EXPECT_EQ(CountParticles(kFreeList), 255);
  const std::uint16_t puff = SpawnParticle(kPuffList);
  Particle& p = particles.slots[puff];
  p = Particle{};
  p.next = 0;
  p.age = 0.15f - race.stepTime * 0.3f;  // 0.15 after the step's ageing
  p.strength = 255;
  p.velocity[0] = 1;
  UpdatePuffParticles();
  EXPECT_EQ(p.level, 255);
  EXPECT_NEAR(p.position[0], 255.0 * 255.0 / 65280.0 * race.stepTime, 1e-6);
  EXPECT_NEAR(p.position[2], 0.8f * race.stepTime, 1e-6);
  // A weak puff (strength x level below 2040) goes back to the pool.
  p.strength = 7;
  UpdatePuffParticles();
  EXPECT_EQ(CountParticles(kPuffList), 0);
  EXPECT_EQ(CountParticles(kFreeList), 255);

  const std::uint16_t dust = SpawnParticle(kDustList);
  Particle& d = particles.slots[dust];
  d.age = 0.4f;
  d.level = 25;
  d.strength = 150;
  d.velocity[2] = -29.0f;
  UpdateDustParticles();
  EXPECT_EQ(CountParticles(kDustList), 1);
  EXPECT_EQ(d.level, std::uint8_t(102.0f / (0.4f + race.stepTime * 0.7f)));
  UpdateDustParticles();  // now falling faster than 30
  EXPECT_EQ(CountParticles(kDustList), 0);
}

}  // namespace
}  // namespace brackwind
