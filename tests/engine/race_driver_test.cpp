// Drivers, race order, the computer driver and whole races run headless on
// the loop arena.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/display_list_commands.h"
#include "engine/engine_config.h"
#include "engine/engine_math.h"
#include "engine/hud_layout.h"
#include "engine/hud_pause_menu.h"
#include "engine/hud_race.h"
#include "engine/hud_race_strings.h"
#include "engine/offset_anchor.h"
#include "engine/vehicle_car_file.h"
#include "engine/race_console.h"
#include "engine/race_driver.h"
#include "engine/race_phase.h"
#include "engine/race_process.h"
#include "engine/race_snapshot.h"
#include "engine/track.h"
#include "engine/vehicle.h"
#include "engine/vehicle_control.h"
#include "engine/vehicle_pad.h"
#include "support/vehicle_race.h"

namespace brackwind {
namespace {

using test::LoopArena;
using test::VehicleRace;
using test::VehicleRaceOptions;

VehicleRaceOptions ArcadeRace() {
  VehicleRaceOptions o;
  o.arena = LoopArena();
  o.gameMode = kModeArcade;
  o.vehicles = 2;
  o.drivers = 20;
  o.computerDrivers = true;
  o.lapCount = 6;  // no abstract driver starts beyond the finish
  return o;
}

bool Finite3(const float* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// Every driver's race position, 0..driver count - 1 each exactly once.
bool PositionsArePermutation() {
  std::vector<int> seen(static_cast<std::size_t>(race.driverCount), 0);
  for (int i = 0; i < race.driverCount; ++i) {
    const Driver& d = drivers[i];
    const int p = d.vehicle != nullptr ? d.vehicle->raceOrder : d.racePosition;
    if (p < 0 || p >= race.driverCount || seen[static_cast<std::size_t>(p)]++ != 0) return false;
  }
  return true;
}

TEST(RaceSoak, ComputerDriversRaceFromTheStartToTheRaceOver) {
  VehicleRaceOptions o = ArcadeRace();
  o.countdown = true;
  VehicleRace r(o);
  // The arcade clock runs: every gate gives the player half a minute more,
  // as a track's time table does, so six laps are driven before time is up.
  for (int g = 0; g < 6; ++g) {
    for (int c = 0; c < 3; ++c) trackTimeTable[22 + 21 * c + g] = 30.0f;
  }
  constexpr int kCap = 30 * 60 * 10;
  int steps = 0;
  int lapsAtFinish[2] = {0, 0};
  while (IsProcess(ProcessRace) && steps < kCap) {
    r.Step();
    ++steps;
    // (The step that ends the race gives the players their kept results.)
    if (IsProcess(ProcessRace)) {
      ASSERT_TRUE(PositionsArePermutation()) << "step " << steps;
    }
    for (int i = 0; i < race.driverCount; ++i) {
      const Driver& d = drivers[i];
      ASSERT_TRUE(Finite3(d.vehicle != nullptr ? VehiclePosition(*d.vehicle) : d.position)) << "driver " << i;
      ASSERT_TRUE(std::isfinite(d.distance)) << "driver " << i;
    }
    for (int v = 0; v < 2; ++v) lapsAtFinish[v] = vehicles[v].lapsDone;
    // The display reads the player's race from its driver.
    const HudRaceRecord hud = HudRecordOf(vehicles[0]);
    ASSERT_EQ(hud.laps, vehicles[0].driver->lapsDone) << "step " << steps;
    ASSERT_EQ(hud.place, vehicles[0].driver->racePosition) << "step " << steps;
    ASSERT_EQ(hud.completedLaps, std::min(vehicles[0].lapsDone, 12)) << "step " << steps;
    ASSERT_EQ(hud.lapTimes, vehicleLapTimes[0]);
    if (hud.completedLaps > 0) {
      ASSERT_EQ(hud.bestLap, *std::min_element(hud.lapTimes, hud.lapTimes + hud.completedLaps)) << "step " << steps;
    }
  }
  ASSERT_TRUE(IsProcess(ProcessRaceOver)) << "no race over after " << steps << " steps; laps " << lapsAtFinish[0]
                                          << ", " << lapsAtFinish[1] << " phase " << racePhases.racePhase
                                          << " time left " << vehicles[0].timeLeft << " end " << racePhases.endKind;
  for (int v = 0; v < 2; ++v) EXPECT_GE(lapsAtFinish[v], 1) << "vehicle " << v;
  EXPECT_EQ(savedResults.finished, 1);
  EXPECT_EQ(savedResults.players[0].lapsDone, 6);
  // Laps are timed: two laps of the loop take more than their lap time.
  EXPECT_GT(savedResults.players[0].raceTime, savedResults.players[0].lapTimes[0]);
  EXPECT_GT(savedResults.players[0].lapTimes[0], 5.0f);
  // After the finish the display shows the best of the six laps.
  const HudRaceRecord hud = HudRecordOf(vehicles[0]);
  EXPECT_EQ(hud.completedLaps, 6);
  EXPECT_EQ(hud.bestLap, *std::min_element(savedResults.players[0].lapTimes, savedResults.players[0].lapTimes + 6));
  EXPECT_GT(hud.bestLap, 5.0f);
}


TEST(RaceSoak, ASeasonRaceLendsItsSpareVehiclesAsTheFieldSpreads) {
  VehicleRaceOptions o = ArcadeRace();
  o.gameMode = kModeSeason;
  o.vehicles = 4;
  VehicleRace r(o);
  int changes = 0;
  const Driver* owners[4] = {};
  for (int step = 0; step < 3000; ++step) {
    r.Step();
    ASSERT_TRUE(PositionsArePermutation()) << "step " << step;
    for (int v = 0; v < 4; ++v) {
      ASSERT_TRUE(Finite3(VehiclePosition(vehicles[v]))) << "vehicle " << v << " step " << step;
      if (vehicles[v].driver != nullptr) {
        ASSERT_EQ(vehicles[v].driver->vehicle, &vehicles[v]);
      }
      if (vehicles[v].driver != owners[v]) ++changes;
      owners[v] = vehicles[v].driver;
    }
    for (int i = 0; i < race.driverCount; ++i) ASSERT_TRUE(Finite3(drivers[i].position)) << "driver " << i;
  }
  // The player keeps the first vehicle throughout; the spare ones pass
  // between computer drivers.
  EXPECT_EQ(vehicles[0].driver, &drivers[0]);
  EXPECT_GT(changes, 2);
}

// What a step leaves behind, bit for bit.
std::vector<std::uint8_t> StepDigest(bool pads = true) {
  std::vector<std::uint8_t> bytes;
  auto put = [&bytes](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  };
  for (int v = 0; v < race.vehicleCount; ++v) {
    put(vehicles[v].worldMatrix, sizeof vehicles[v].worldMatrix);
    put(&vehicles[v].chassis.state, sizeof vehicles[v].chassis.state);
    put(&vehicles[v].raceDistance, 4);
    if (pads) {
      put(&vehicles[v].pad->buttons, 4);
      put(&vehicles[v].pad->steer, 4);
    }
  }
  for (int i = 0; i < race.driverCount; ++i) {
    put(drivers[i].position, 12);
    put(&drivers[i].distance, 4);
    put(&drivers[i].racePosition, 4);
  }
  put(&engineRandomState, 4);
  return bytes;
}

TEST(RaceSoak, TwoRunsWithTheSameSeedAreIdenticalAndAPauseFreezesTheRace) {
  std::vector<std::vector<std::uint8_t>> first;
  {
    VehicleRace r(ArcadeRace());
    for (int i = 0; i < 900; ++i) {
      r.Step();
      first.push_back(StepDigest());
    }
  }
  VehicleRace r(ArcadeRace());
  for (int i = 0; i < 450; ++i) {
    r.Step();
    ASSERT_EQ(StepDigest(), first[static_cast<std::size_t>(i)]) << "step " << i;
  }
  // A pause of 300 steps: nothing moves, and the seed and the step clock
  // come back as they were.
  pauseMenu.pauseRequest = 1;  // the pause key
  r.Step();
  ASSERT_NE(race.pauseWord, 0);
  const std::uint32_t seed = engineRandomState;
  const StepClock clock = stepClock;
  // (The computer drivers' pads are cleared each step, paused or not.)
  const std::vector<std::uint8_t> frozen = StepDigest(false);
  for (int i = 0; i < 300; ++i) r.Step();
  EXPECT_EQ(StepDigest(false), frozen);
  r.flags = kMenuConfirm;  // "continue" in the pause menu
  r.Step();
  r.flags = 0;
  EXPECT_EQ(race.pauseWord, 0);
  EXPECT_EQ(engineRandomState, seed);
  EXPECT_EQ(stepClock.accumulated, clock.accumulated);
  EXPECT_EQ(stepClock.currentMilliseconds, clock.currentMilliseconds);
  // The race goes on as if the pause had not happened (one step later).
  for (int i = 451; i < 900; ++i) {
    r.Step();
    ASSERT_EQ(StepDigest(), first[static_cast<std::size_t>(i)]) << "step " << i;
  }
}

bool ShowsMessage(const char* message, std::string_view text) { return message != nullptr && text == message; }

// The messages of a race run out on race time: the checkpoint's after
// 0.4 s, then the time line under it after 0.9 s more, a lap's number
// after 1 s.
TEST(RaceMessages, CheckpointAndLapMessagesRunOutOnRaceTime) {
  static const bool keys = [] {
    FillRaceStringTable([](std::string_view) -> const char* { return nullptr; });  // texts are their keys
    return true;
  }();
  (void)keys;
  VehicleRace r(ArcadeRace());
  for (int g = 0; g < 6; ++g) {
    for (int c = 0; c < 3; ++c) trackTimeTable[22 + 21 * c + g] = 30.0f;
  }
  const Vehicle& v = vehicles[0];
  int steps = 0;
  const auto stepWhile = [&](auto&& shown, int limit = 300) {
    int n = 0;
    while (shown() && n < limit) {
      r.Step();
      ++n;
    }
    steps += n;
    return n;
  };
  // Shown for `seconds` of race time: gone in the step that reaches it (or,
  // rounding, the next).
  const auto expectShownFor = [](int n, float seconds, const std::string& what) {
    EXPECT_GE(static_cast<float>(n) * kPhysicsStep, seconds - 1e-4f) << what << ": " << n << " steps";
    EXPECT_LE(static_cast<float>(n - 1) * kPhysicsStep, seconds + 1e-4f) << what << ": " << n << " steps";
  };
  stepWhile([&] { return !ShowsMessage(v.message, "race.checkPoint"); }, 30 * 120);
  ASSERT_TRUE(ShowsMessage(v.message, "race.checkPoint")) << "no checkpoint in " << steps << " steps";
  ASSERT_NE(v.message2, nullptr);
  const std::string line = v.message2;
  EXPECT_NE(line.find("Left"), std::string::npos) << line;
  const int checkpoint = stepWhile([&] { return ShowsMessage(v.message, "race.checkPoint"); });
  expectShownFor(checkpoint, 0.4f, "checkpoint");
  // The display shows the time line once the checkpoint has gone.
  EXPECT_EQ(v.message, nullptr);
  EXPECT_TRUE(ShowsMessage(v.message2, line));
  const int timeLine = stepWhile([&] { return v.message == nullptr && ShowsMessage(v.message2, line); });
  expectShownFor(timeLine, 0.9f, line);
  EXPECT_EQ(v.message2, nullptr);

  const int laps = v.lapsDone;
  stepWhile([&] { return v.lapsDone == laps; }, 30 * 120);
  ASSERT_GT(v.lapsDone, laps) << "no lap in " << steps << " steps";
  ASSERT_NE(v.message, nullptr);
  const std::string lap = v.message;
  const int lapSteps = stepWhile([&] { return ShowsMessage(v.message, lap); });
  expectShownFor(lapSteps, 1.0f, lap);
}

// Facing against the track, the warning shows from the 48th step on and
// blinks 16 steps on, 16 off; its own quarter second never cuts a beat
// short, since the warning puts it back in the step that clears it.
TEST(RaceMessages, TheWrongWayWarningBlinksInBeatsOfSixteenSteps) {
  VehicleRaceOptions o;
  o.arena = LoopArena();
  o.arena.heading += 3.1415927f;
  VehicleRace r(o);
  int backward = 0;
  for (int step = 0; step < 300 && backward < 112; ++step) {
    r.Step();
    if (backward == 0 && vehicles[0].wrongWayCount == 0) continue;
    ASSERT_EQ(vehicles[0].wrongWayCount, backward + 1) << "step " << step;
    ++backward;
    const bool expected = backward >= 48 && (backward - 48) / 16 % 2 == 0;
    EXPECT_EQ(ShowsMessage(vehicles[0].message, "race.wrongWay"), expected) << "backward step " << backward;
  }
  EXPECT_EQ(backward, 112);
}

TEST(RaceDrivers, DriversGetVehiclesOrStartAlongThePath) {
  struct Case {
    std::int32_t mode;
    std::int32_t track;
    int driver;
    bool owns;
    std::int32_t group;
    float distance;  // along the path from the grid; the arena's lap is shorter than most
  };
  const Case cases[] = {
      {kModeSeason, 2, 0, true, 0, 0.0f},     {kModeSeason, 2, 5, false, 0, 2600.0f},
      {kModeSeason, 0, 5, false, 0, 2750.0f}, {kModeSeason, 0, 13, false, 0, 7150.0f},
      {kModeSeason, 0, 14, false, 1, 40.0f},  {kModeSeason, 0, 15, false, 1, 640.0f},
      {kModeArcade, 0, 1, true, 0, 0.0f},     {kModeArcade, 0, 2, false, 0, 1100.0f},
      {kModePractice, 0, 3, true, 0, 0.0f},
      // Every driver drives in this mode, but only 16 vehicle records exist.
      {kModeAllDriven, 0, 15, true, 1, 0.0f}, {kModeAllDriven, 0, 16, false, 1, 1240.0f},
      {kModeAllDriven, 0, 19, false, 1, 3040.0f},
  };
  for (const Case& c : cases) {
    VehicleRaceOptions o;
    o.arena = LoopArena();
    o.gameMode = c.mode;
    o.vehicles = c.mode == kModeAllDriven ? 16 : 4;
    o.drivers = 20;
    VehicleRace r(o);
    race.trackNumber = c.track;
    InitDrivers();
    const Driver& d = drivers[c.driver];
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " driver " << c.driver);
    EXPECT_EQ(d.vehicle != nullptr, c.owns);
    EXPECT_EQ(d.group, c.group);
    if (c.owns) {
      EXPECT_EQ(d.vehicle, &vehicles[c.driver]);
      EXPECT_EQ(vehicles[c.driver].driver, &d);
    } else {
      // A driver placed past the finish line starts as far into the first
      // lap as it was into its own, with no lap done; one inside the first
      // lap stays where it was placed.
      EXPECT_EQ(d.distance, std::fmod(c.distance, TrackLapLength()));
      EXPECT_EQ(d.lapsDone, 0);
      EXPECT_TRUE(Finite3(d.position));
      EXPECT_EQ(d.racePosition, 19 - c.driver);
      // The first value of the track's row for the car's class (1 here).
      EXPECT_EQ(d.timeAllowance, c.track == 2 ? 50.0f : 60.0f);
    }
  }
  for (const Vehicle& v : vehicles) {
    if (v.driver != nullptr) {
      EXPECT_LT(v.driver->index, kMaxVehicles);
    }
  }
}

TEST(RaceDrivers, AbstractDriversFollowThePathAndRaceOrderLeavesFinishersAlone) {
  VehicleRaceOptions o = ArcadeRace();
  VehicleRace r(o);
  Driver& d = drivers[5];
  ASSERT_EQ(d.vehicle, nullptr);
  // The reserve vehicle (number 1) is in use, so the driver moves at its
  // speed; without it, 2.22 a step.
  vehicles[1].driver = nullptr;
  const float before = d.distance;
  const float start[3] = {d.position[0], d.position[1], d.position[2]};
  UpdateDriver(d);
  EXPECT_NEAR(d.distance - before, 2.22f, 1e-3f);
  EXPECT_NEAR(std::hypot(d.position[0] - start[0], d.position[1] - start[1]), 2.22f, 0.01f);
  EXPECT_NEAR(std::hypot(d.velocity[0], d.velocity[1]), 2.22f * 30.0f, 0.5f);
  vehicles[1].driver = &drivers[1];
  vehicles[1].velocity[0] = 30.0f;
  vehicles[1].velocity[1] = 0.0f;
  vehicles[1].velocity[2] = 0.0f;
  const float next = d.distance;
  UpdateDriver(d);
  EXPECT_NEAR(d.distance - next, 1.0f, 1e-5f);

  // Race order: distances decide; finished drivers keep their places.
  for (int i = 0; i < race.driverCount; ++i) {
    drivers[i].flags = 0;
    drivers[i].distance = static_cast<float>(100 * i);
    if (drivers[i].vehicle != nullptr) drivers[i].vehicle->raceDistance = static_cast<float>(100 * i);
  }
  drivers[19].flags = kDriverFinished;
  drivers[19].racePosition = 0;
  drivers[3].distance = 5000.0f;  // ahead of everyone still racing
  UpdateRaceOrder();
  EXPECT_EQ(drivers[19].racePosition, 0);
  EXPECT_EQ(drivers[3].racePosition, 1);
  EXPECT_EQ(vehicles[0].raceOrder, 19);
  EXPECT_EQ(drivers[18].racePosition, 2);
  EXPECT_TRUE(PositionsArePermutation());
}

TEST(RaceDrivers, TheNearestComputerDriversGetTheSpareVehiclesOfASeasonRace) {
  VehicleRaceOptions o;
  o.arena = LoopArena();
  o.gameMode = kModeSeason;
  o.vehicles = 3;
  o.drivers = 20;
  o.computerDrivers = true;
  VehicleRace r(o);
  // Only the player owns a vehicle at the start; the first sharing hands the
  // group's reserve vehicles to the nearest computer drivers of each group.
  ASSERT_EQ(drivers[1].vehicle, nullptr);
  ShareVehicles(vehicles[0]);
  int lent = 0;
  for (int i = 1; i < 20; ++i) {
    if (drivers[i].vehicle == nullptr) continue;
    ++lent;
    EXPECT_EQ(drivers[i].vehicle->driver, &drivers[i]);
    EXPECT_EQ(drivers[i].vehicle->fadeLevel, 1.0f);
    EXPECT_NEAR(VehiclePosition(*drivers[i].vehicle)[2], drivers[i].position[2] + 0.1f, 1e-4f);
  }
  EXPECT_EQ(lent, 2);
  EXPECT_EQ(vehicles[1].driver != nullptr && vehicles[2].driver != nullptr, true);

  // A far driver gives its vehicle back once its cooldown has run out: the
  // nearest keeps its vehicle, the next beyond a key of 80000 returns it.
  Driver& far = *vehicles[2].driver;
  const Driver& other = *vehicles[1].driver;
  ASSERT_NE(&far, &other);
  if (far.group == other.group) {
    SetVehiclePosition(vehicles[2], VehiclePosition(vehicles[0])[0] + 290.0f, VehiclePosition(vehicles[0])[1], 10.0f);
    vehicles[2].raceDistance = vehicles[0].raceDistance;
    vehicles[2].sharingCooldown = 0;
    ShareVehicles(vehicles[0]);
    EXPECT_EQ(far.vehicle, nullptr);
    EXPECT_EQ(vehicles[2].sharingCooldown, 60);
  }
}

TEST(ComputerDriver, AnAimBehindBrakesFirstThenReverses) {
  VehicleRaceOptions o = ArcadeRace();
  VehicleRace r(o);
  for (int i = 0; i < 60; ++i) r.Step();
  Vehicle& v = vehicles[0];
  ASSERT_GT(v.chassis.state.velocity[1], 5.0f);
  // Turn the car round: the path now lies behind it while it still rolls
  // backwards along its own axis.
  float m[16];
  std::memcpy(m, v.worldMatrix, sizeof m);
  for (int i = 0; i < 8; ++i) m[i] = -m[i];
  SetVehicleMatrix(v, m);
  std::memset(v.aimPoint, 0, sizeof v.aimPoint);
  v.backOffCounter = 0;
  v.brakeOutCounter = 0;
  SetVehicleVelocity(v, 0.0f, -10.0f, 0.0f);  // forward speed along the new x axis
  v.pad->buttons = 0;
  UpdateComputerDriver(v);
  EXPECT_LT(v.forwardAlignment, 0.0f);
  EXPECT_NE(v.pad->buttons & pad::kBrake, 0u);
  EXPECT_EQ(v.pad->buttons & pad::kReverse, 0u);
  SetVehicleVelocity(v, 0.0f, 0.0f, 0.0f);
  v.pad->buttons = 0;
  UpdateComputerDriver(v);
  EXPECT_EQ(v.pad->buttons & (pad::kAccelerate | pad::kReverse), pad::kAccelerate | pad::kReverse);
  EXPECT_EQ(std::fabs(v.pad->steer), 1.0f);
}

TEST(ComputerDriver, ACarStuckAgainstAWallBacksOutForSixtySteps) {
  VehicleRaceOptions o = ArcadeRace();
  VehicleRace r(o);
  Vehicle& v = vehicles[0];
  for (int i = 0; i < 5; ++i) r.Step();
  // Held still while it asks to drive: past 30 steps below a speed of 1 it
  // reverses for 60 steps.
  int reversing = 0;
  for (int i = 0; i < 120; ++i) {
    SetVehicleVelocity(v, 0.0f, 0.0f, 0.0f);
    v.pad->buttons = 0;
    UpdateComputerDriver(v);
    if ((v.pad->buttons & pad::kReverse) != 0) ++reversing;
  }
  EXPECT_EQ(reversing, 60);
}

// Poses vehicle 0 at its path record's centre moved `out` units towards
// the record's right edge, heading along the road turned `turn` radians
// towards that edge, at `speed`; returns the road's unit left direction.
std::array<float, 3> PoseOnRecord(Vehicle& v, float out, float turn, float speed) {
  const PathPoint& here = v.pathSection->Point(v.pathPoint + 1);
  const PathPoint& next = v.pathSection->Point(v.pathPoint + 2);
  float t[3], w[3];
  VecDirection(t, here.centre, next.centre);
  VecDirection(w, here.right, here.left);
  float m[16] = {};
  for (int i = 0; i < 3; ++i) {
    m[i] = t[i] * std::cos(turn) - w[i] * std::sin(turn);
    m[12 + i] = here.centre[i] - out * w[i];
  }
  m[4] = -m[1];  // the left axis, level
  m[5] = m[0];
  m[10] = 1.0f;
  m[15] = 1.0f;
  SetVehicleMatrix(v, m);
  SetVehiclePosition(v, m[12], m[13], m[14]);
  SetVehicleVelocity(v, m[0] * speed, m[1] * speed, 0.0f);
  std::memset(v.aimPoint, 0, sizeof v.aimPoint);
  v.backOffCounter = v.brakeOutCounter = v.driveCounter = v.reverseCounter = 0;
  v.pad->buttons = 0;
  v.pad->steer = 0.0f;
  return {w[0], w[1], w[2]};
}

// The steering that the aim alone asks for (the aim the driver ended with).
float AimSteering(const Vehicle& v) {
  float d[3];
  VecDirection(d, v.chassis.state.position, v.aimPoint);
  const auto e = static_cast<float>(VecDot(v.worldMatrix + 4, d));
  return -(e >= 0.0f ? 1.0f - std::pow(1.0f - e, 4.0f) : std::pow(e + 1.0f, 4.0f) - 1.0f);
}

TEST(ComputerDriver, PastTheCorridorsEdgeItSteersBackHarderThanItsAim) {
  VehicleRace r(ArcadeRace());
  for (int i = 0; i < 20; ++i) r.Step();
  Vehicle& v = vehicles[0];
  ASSERT_NE(v.pathSection, nullptr);
  // The road is 32 wide: the corridor's margin lies 13 from the centre.
  // Slow cars (speed 8) heading along the road, or turned towards the edge
  // they are on (out) or back towards the road (back). Past the margin the
  // driver steers back harder than its aim asks, unless it already heads
  // back steeply, when it eases off so as not to cross the road.
  enum Expect { kAsAim, kHarder, kEases };
  struct Case {
    const char* name;
    float out;   // towards the right edge; negative: the left edge
    float turn;  // radians towards the right edge
    Expect expect;
  };
  for (const Case c : {Case{"right, inside", 2.0f, 0.0f, kAsAim}, Case{"right, beyond", 14.0f, 0.0f, kHarder},
                       Case{"right, beyond, heading out", 14.0f, 0.17f, kHarder},
                       Case{"right, beyond, heading back", 15.5f, -0.35f, kEases},
                       Case{"left, inside", -2.0f, 0.0f, kAsAim}, Case{"left, beyond", -14.0f, 0.0f, kHarder},
                       Case{"left, beyond, heading out", -14.0f, -0.17f, kHarder},
                       Case{"left, beyond, heading back", -15.5f, 0.35f, kEases}}) {
    SCOPED_TRACE(c.name);
    PoseOnRecord(v, c.out, c.turn, 8.0f);
    UpdateComputerDriver(v);
    const float aim = AimSteering(v);
    // Towards the road: a car on the right steers left (negative).
    const float toRoad = c.out > 0.0f ? -1.0f : 1.0f;
    const float more = (v.pad->steer - aim) * toRoad;
    switch (c.expect) {
      case kAsAim: EXPECT_NEAR(v.pad->steer, aim, 1e-5f); break;
      case kHarder: EXPECT_GT(more, 0.05f); break;
      case kEases: EXPECT_LT(more, -0.05f); break;
    }
  }
}

TEST(ComputerDriver, AWallAcrossTheDeepestSegmentInSightBrakes) {
  // A loop of twelve straight segments: from a record, the next gate is
  // in sight and the one after it lies round a 30 degree bend.
  VehicleRaceOptions o = ArcadeRace();
  o.arena.loop.segments = 12;
  VehicleRace r(o);
  r.Step();
  Vehicle& v = vehicles[0];
  ASSERT_NE(v.pathSection, nullptr);
  struct Case {
    float speed;
    bool brakes;
  };
  for (const Case c : {Case{5.0f, false}, Case{30.0f, true}}) {
    SCOPED_TRACE(c.speed);
    PoseOnRecord(v, 0.0f, 0.0f, c.speed);
    UpdateComputerDriver(v);
    ASSERT_EQ(pathSight.bestDepth, 2);
    // Along the first segment nothing closes; across the bend half the
    // speed does, more than a second segment may close at (12).
    EXPECT_EQ((v.pad->buttons & pad::kBrake) != 0, c.brakes);
    EXPECT_EQ((v.pad->buttons & pad::kAccelerate) != 0, !c.brakes);
  }
}

bool ConnectedSecondPad(void*, std::uint16_t* buttons, std::int8_t* x, std::int8_t* y) {
  *buttons = console::kA;
  *x = 50;
  *y = 0;
  return true;
}

TEST(ControllerPoll, OnlyThePlayersInTheRaceHaveTheirPadsUpdated) {
  race = RaceGlobals{};
  for (int p = 0; p < 2; ++p) {
    padStates[p] = PadState{};
    ResetPadState(&padStates[p]);
  }
  RaceControlSource source;
  source.scriptedPad = ConnectedSecondPad;
  SetRaceControlSource(source);
  race.humanPlayers = 1;
  PollControllers();
  EXPECT_EQ(controllerBusy, 0);
  EXPECT_EQ(controllerDataValid, 1);
  EXPECT_EQ(consolePads[1].buttons, console::kA);  // read, but not used
  EXPECT_EQ(padStates[1].buttons, 0u);
  EXPECT_EQ(padStates[1].stickX, 0.0f);
  race.humanPlayers = 2;
  PollControllers();
  EXPECT_NE(padStates[1].buttons & pad::kA, 0u);
  EXPECT_GT(padStates[1].stickX, 0.0f);
  SetRaceControlSource(RaceControlSource{});
}

TEST(ControllerPoll, TheShellsRaceInputReadsTheEnginesControlSets) {
  ConnectShellRaceInput();
  EXPECT_NE(GetRaceControlSource().poll, nullptr);
  const EngineConfig saved = engineConfig;
  engineConfig.controlSets = {};
  engineConfig.controlSets[1].slots[0][0] = 0x8100;  // the wheel steers left with an axis
  engineConfig.inputDeviceType = 0;
  EXPECT_FALSE(RaceActionIsAnalogue(0));
  engineConfig.inputDeviceType = 1;
  EXPECT_TRUE(RaceActionIsAnalogue(0));
  EXPECT_FALSE(RaceActionIsAnalogue(1));
  // Without the shell's services the controllers read idle and absent.
  ConsolePad records[2] = {};
  EXPECT_FALSE(ReadControllerPad(records));
  EXPECT_EQ(records[0].buttons, 0);
  EXPECT_EQ(records[1].error, console::kNoController);
  DisconnectShellRaceInput();
  engineConfig = saved;
  EXPECT_EQ(GetRaceControlSource().poll, nullptr);
}

TEST(ControllerPoll, EachDisplayKeyTurnsOneSwitchOfTheHeadsUpDisplay) {
  const HudSwitches savedSwitches = hudSwitches;
  const bool savedList = hudFrame.lapListOn;
  const auto state = [] {
    return std::array<bool, 5>{hudSwitches.showLaps, hudSwitches.showTimes, hudFrame.lapListOn,
                               hudSwitches.showSpeed, hudSwitches.showPlace};
  };
  for (int which = 0; which < 5; ++which) {
    SCOPED_TRACE(which);
    hudSwitches = HudSwitches{};
    hudFrame.lapListOn = true;
    const std::array<bool, 5> before = state();
    ToggleHudSwitch(which);
    const std::array<bool, 5> after = state();
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(after[k], before[k] != (static_cast<int>(k) == which)) << k;
    EXPECT_EQ(hudSwitches.showGauge, HudSwitches{}.showGauge);
    EXPECT_EQ(hudSwitches.useMph, HudSwitches{}.useMph);
    ToggleHudSwitch(which);
    EXPECT_EQ(state(), before);
  }
  hudSwitches = savedSwitches;
  hudFrame.lapListOn = savedList;
}

TEST(CarWeatherLists, RenderModesTakeTheVariantOfTheFogAndWeather) {
  struct Case {
    std::int32_t words[4];
    std::uint8_t fadeState;
    std::uint32_t key;
    std::uint32_t expected;
    bool combinerReplaced;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 0, 0x0C1848F8, 0x0C1849D8, true},  {{0, 1, 0, 0}, 0, 0x0C1848F8, 0xC81049D8, false},
      {{1, 0, 0, 1}, 0, 0x0C1848F8, 0xC81048F8, false}, {{1, 0, 0, 0}, 0, 0x2C184B58, 0xE8104B58, true},
      {{0, 0, 0, 0}, 2, 0x0C192038, 0x0D1849D8, true},  {{0, 1, 0, 0}, 2, 0x0C192078, 0xC91049D8, false},
      {{0, 0, 0, 0}, 0, 0x12345678, 0x12345678, true},
  };
  for (const Case& c : cases) {
    VehicleRaceOptions o;
    VehicleRace r(o);
    std::memcpy(race.weatherWords, c.words, sizeof c.words);
    vehicles[0].fadeState = c.fadeState;
    // Every body slot of the synthetic car names one list: give it a render
    // mode, a combiner and its end.
    const std::uint8_t* model = carSlots[0].bytes + 0x8000;
    std::int32_t offset;
    std::memcpy(&offset, model + 0x18, 4);
    ASSERT_NE(offset, 0);
    auto* list = AnchorPointer<GfxCommand>(offset);
    list[0] = {0xB900031Du, c.key};
    list[1] = {0xFC127E08u, 0xF3FFF2F8u};
    list[2] = {0xB8000000u, 0};
    PatchCarDisplayListsForWeather();
    SCOPED_TRACE(testing::Message() << std::hex << c.key << " fade " << int{c.fadeState});
    EXPECT_EQ(list[0].w1, c.expected);
    EXPECT_EQ(list[0].w0, 0xB900031Du);
    EXPECT_EQ(list[1].w0, c.combinerReplaced ? 0xFC26A004u : 0xFC127E08u);
    EXPECT_EQ(list[1].w1, c.combinerReplaced ? 0x1FFC93F8u : 0xF3FFF2F8u);
  }
}

TEST(EngineClock, EachCallAdvancesOneStep) {
  engineClock = 0;
  EXPECT_EQ(GetEngineTime(), 1562500u);
  EXPECT_EQ(GetEngineTime(), 3125000u);
}

}  // namespace
}  // namespace brackwind
