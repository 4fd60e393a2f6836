/*
 * Runs a field of drivers that can be larger than the set of vehicle records. UpdateDriver steers
 * a driver's vehicle through its routine, or moves an abstract driver, one without a vehicle,
 * along the path; UpdateDriverVehicle must follow in the same step, as it derives velocity from
 * the position saved there. ShareVehicles passes vehicles to computer drivers near a focus
 * vehicle, and the race state is copied between the two records at each hand-over. UpdateRaceOrder
 * ranks the drivers by distance. FindPathSight is a separate search for the gates in view ahead,
 * with its result in pathSight.
 */
#include "engine/race_driver.h"

#include <cmath>
#include <cstring>

#include "engine/engine_math.h"
#include "engine/race_console.h"
#include "engine/race_phase.h"
#include "engine/season.h"
#include "engine/track.h"
#include "engine/track_progress.h"
#include "engine/vehicle_car_file.h"
#include "engine/vehicle_control.h"
#include "engine/vehicle_pad.h"
#include "sdl/race_input.h"

namespace brackwind {

Driver drivers[kMaxDrivers];
ResultsSaveArea savedResults;
// Rows belong to vehicle records, not drivers; SavePlayerResults can use the player number because
// humans hold the first vehicles.
float vehicleLapTimes[kMaxVehicles][12];
PathSight pathSight;

namespace {

constexpr std::uint8_t kDefaultColours[kMaxDrivers][3] = {
    {0, 127, 0},     {255, 175, 0},   {0, 0, 175},     {200, 0, 0},     {160, 0, 140},
    {255, 255, 255}, {0, 48, 0},      {0, 0, 0},       {240, 120, 0},   {96, 48, 16},
    {128, 255, 140}, {128, 128, 128}, {128, 184, 255}, {88, 0, 72},     {208, 200, 128},
    {128, 128, 128}, {200, 0, 100},   {0, 190, 160},   {255, 148, 160}, {0, 0, 64},
};

// Compared with SightKey, which adds the straight distance to the square of the gap along the lap.
// A gap of 283 exceeds it alone (80089); one of 282 (79524) needs more than 476 units of distance
// as well.
constexpr std::int32_t kReleaseKey = 80000;
// Set when a vehicle is released and counted down by UpdateDriverVehicle, so it runs only while
// the vehicle has a driver and the race is not paused. ShareVehicles takes a vehicle back only at
// 0.
constexpr std::int32_t kSharingCooldown = 60;

const char* WrongWayText() { return "race.wrongWay"; }

void Copy3(float dst[3], const float src[3]) { std::memcpy(dst, src, 3 * sizeof(float)); }

// Relies on the human players having the lowest driver indexes.
bool IsComputer(const Driver& d) { return d.index >= race.humanPlayers; }

// The number of drivers that get a vehicle from the start, bounded by the
// vehicle records that exist.
int StartingVehicleCount() {
  // In a season only the humans start with a vehicle; the computer drivers begin abstract and
  // depend on ShareVehicles for one.
  int n = race.vehicleCount;
  switch (race.gameMode) {
    case kModeSeason: n = race.humanPlayers; break;
    case kModeArcade: n = 2; break;
    case kModeAllDriven: n = race.driverCount; break;
    default: break;
  }
  if (n > kMaxVehicles) n = kMaxVehicles;
  return n < 0 ? 0 : n;
}

// A driver's vehicle (or, for an abstract driver, the driver) in one view.
struct Progress {
  float* position;
  float* speed;
  std::int32_t* lapsDone;
  std::int32_t* lap;
  std::int32_t* checkpointsDone;
  std::int32_t* checkpoint;
  float* lapTime;
  float* distance;
};

// Copies the driver's race state into the vehicle. ReleaseVehicle copies the same fields back, so
// a field added to one belongs in the other, or its value is lost at a hand-over. Position and
// race order are left to PlaceLentVehicle.
void BindVehicle(Driver& d, Vehicle& v) {
  v.speedMph = d.speedValue;
  v.pathSection = d.pathNode;
  v.pathPoint = d.pathIndex;
  v.lapTime = d.lapTime;
  v.raceTimer = d.raceValue;
  v.totalTime = d.raceTime;
  v.timeLeft = d.timeAllowance;
  v.lapsDone = d.lapsDone;
  v.lap = d.lap;
  v.checkpointsDone = d.checkpointsDone;
  v.checkpoint = d.checkpoint;
  v.raceDistance = d.distance;
}

// The driver must have a vehicle. Everything is copied out before the two links are cut, since the
// driver goes on as an abstract one from exactly these values.
void ReleaseVehicle(Driver& d) {
  Vehicle& v = *d.vehicle;
  Copy3(d.position, VehiclePosition(v));
  d.speedValue = v.speedMph;
  d.pathNode = v.pathSection;
  d.pathIndex = v.pathPoint;
  d.lapTime = v.lapTime;
  d.raceValue = v.raceTimer;
  d.raceTime = v.totalTime;
  d.timeAllowance = v.timeLeft;
  d.lapsDone = v.lapsDone;
  d.lap = v.lap;
  d.checkpointsDone = v.checkpointsDone;
  d.checkpoint = v.checkpoint;
  d.distance = v.raceDistance;
  d.racePosition = v.raceOrder;
  d.vehicle = nullptr;
  v.driver = nullptr;
  v.sharingCooldown = kSharingCooldown;
}

// Puts a free vehicle on the path where its abstract driver is, facing along the segment and
// already moving, so that the driver carries on instead of starting from rest.
void PlaceLentVehicle(Driver& d, Vehicle& v) {
  BindVehicle(d, v);
  v.driver = &d;
  d.vehicle = &v;
  v.fadeState = 0;
  v.fadeLevel = 1.0f;
  v.raceOrder = d.racePosition;
  ResetVehicleBodies(v);
  Copy3(v.previousPosition, d.previousPosition);
  // The vehicle is set 0.1 above the path point along z.
  SetVehiclePosition(v, d.position[0], d.position[1], d.position[2] + 0.1f);
  v.fadeState = 0;
  v.fadeLevel = 1.0f;
  std::memcpy(v.colour, d.colour, 3);
  float matrix[16];
  // Copied after the position is set: the code below replaces the three axis rows, and elements 12
  // to 15 keep the vehicle's values.
  std::memcpy(matrix, v.worldMatrix, sizeof matrix);
  // Without a path node the vehicle faces along the world's x axis.
  float forward[3] = {1.0f, 0.0f, 0.0f}, side[3] = {0.0f, 1.0f, 0.0f}, up[3];
  if (d.pathNode != nullptr) {
    // Segment i of a node runs from Point(i + 1) to Point(i + 2); the same offset applies wherever
    // pathIndex is used here.
    const PathPoint& a = d.pathNode->Point(d.pathIndex + 1);
    const PathPoint& b = d.pathNode->Point(d.pathIndex + 2);
    VecDirection(forward, a.centre, b.centre);
    float sa[3], sb[3];
    // The sideways direction is the mean of the centre-to-left-edge vectors at both ends of the
    // segment.
    VecSub(sa, a.left, a.centre);
    VecSub(sb, b.left, b.centre);
    VecMidpoint(side, sa, sb);
  }
  // That mean need not be at right angles to forward. Taking up from the two and then side again
  // from up and forward makes the three axes perpendicular, as a rotation matrix needs.
  VecCross(up, forward, side);
  VecNormalize(up);
  VecCross(side, up, forward);
  VecNormalize(side);
  Copy3(matrix, forward);
  Copy3(matrix + 4, side);
  Copy3(matrix + 8, up);
  matrix[3] = matrix[7] = matrix[11] = 0.0f;
  SetVehicleMatrix(v, matrix);
  Copy3(v.trackDirection, forward);
  // A stopped driver's vehicle is placed at rest; the others get 50 units a second along the
  // segment.
  if ((d.flags & kDriverStopped) != 0) {
    SetVehicleVelocity(v, 0.0f, 0.0f, 0.0f);
  } else {
    SetVehicleVelocity(v, forward[0] * 50.0f, forward[1] * 50.0f, forward[2] * 50.0f);
  }
  for (RigidBody& wheel : v.wheels) {
    wheel.groundPlane = nullptr;
    wheel.contactCount = 0;
    wheel.surface = 2;
  }
  // What the start-grid placement also resets.
  v.stuckTimer = 0;
  v.teleported = 0;
  v.timer = -180;
  // Replaces the speed that BindVehicle copied from the driver.
  v.speedMph = 40.0f;
  v.groundResult = 0;
}

// Rates how close a driver is to the focus vehicle; smaller is closer. The gap along the lap is
// squared, so a road that passes nearby but lies far along the lap still rates as distant.
float SightKey(const Vehicle& focus, const float position[3], float distance, std::int32_t lap) {
  const float L = TrackLapLength();
  auto gap = static_cast<float>((focus.raceDistance - distance) + static_cast<float>(lap - focus.lap) * L);
  // Wraps the gap to at most half a lap either way. With a lap of 1000, a focus at 2950 in lap 2
  // and a driver at 3050 in lap 3 give -100 + 1000 = 900, which becomes -100.
  if (gap > L * 0.5f) {
    gap -= L;
  } else if (gap < L * -0.5f) {
    gap += L;
  }
  float p[3];
  Copy3(p, VehiclePosition(const_cast<Vehicle&>(focus)));
  return VecDistance(p, position) + gap * gap;
}

// QuickSort gets whole entries together with a comparison for floats, so the key has to stay the
// first member.
struct SortEntry {
  float key;
  std::int32_t driver;
};
static_assert(sizeof(SortEntry) == 8);

}  // namespace

// Position counts from 0 for the winner; anything outside 0..19 scores nothing.
int SeasonPoints(int position) { return position >= 0 && position < 20 ? seasonPointsTable[position] : 0; }

float TrackTimeAllowanceRow(int track, int carClass, int weatherRow) {
  static constexpr float kRows[7][9] = {
      {60, 60, 60, 60, 60, 60, 40, 40, 40},       {90, 90, 90, 90, 90, 90, 50, 50, 60},
      {50, 50, 50, 50, 50, 50, 40, 40, 40},       {60, 60, 60, 58, 58, 58, 25, 25, 30},
      {60, 60, 60, 60, 60, 60, 30, 30, 30},       {90, 90, 90, 90, 90, 90, 50, 50, 60},
      {120, 120, 120, 120, 120, 120, 120, 120, 120},
  };
  int row = 5;
  // Tracks 0 to 11 share six rows, track 12 has its own, and any other number uses row 5. Each car
  // class takes three columns, one per weather row: track 9, class 2, weather row 2 reads row 3,
  // column 8, which is 30.
  if (track >= 0 && track <= 11) row = track % 6;
  if (track == 12) row = 6;
  const int k = carClass < 0 ? 0 : (carClass > 2 ? 2 : carClass);
  const int w = weatherRow < 0 ? 0 : (weatherRow > 2 ? 2 : weatherRow);
  return kRows[row][3 * k + w];
}

float TrackTimeAllowance(int track, int carClass, int weather) {
  // Weather 1..3 becomes row 0..2; any other value counts as row 0.
  return TrackTimeAllowanceRow(track, carClass, weather >= 1 && weather <= 3 ? weather - 1 : 0);
}

void InitDriver(Driver& d) {
  d = Driver{};
  // The index comes from the driver's address, so d must be an element of drivers. It is set after
  // the reset above, which wipes it.
  d.index = static_cast<std::int32_t>(&d - drivers);
  std::memcpy(d.colour, kDefaultColours[d.index], 3);
  // With one human player, drivers 0 to 13 are group 0 and the rest group 1. The group selects the
  // reserve vehicle in UpdateDriver and ShareVehicles.
  d.group = d.index >= race.humanPlayers + 13 ? 1 : 0;
  // A driver with a vehicle is finished here, as its race state lives in the vehicle while it has
  // one.
  if (d.index < StartingVehicleCount()) {
    d.vehicle = &vehicles[d.index];
    vehicles[d.index].driver = &d;
    return;
  }
  if (d.group == 0) {
    d.distance = static_cast<float>(d.index) * (race.trackNumber == 2 || race.trackNumber == 8 ? 520.0f : 550.0f);
  } else {
    // With one human player, driver 14 starts at 13 x 600 - 7760 = 40 and driver 19 at 3040.
    d.distance = static_cast<float>(d.index - race.humanPlayers) * 600.0f - 7760.0f;
  }
  const TrackNode* root = TrackRootNode();
  if (root != nullptr) {
    // PlaceAtDistance leaves its answer in the shared pathResult, which is first set to the start
    // of the root node.
    pathResult.node = root;
    pathResult.segment = 0;
    Copy3(pathResult.point, root->Point(1).centre);
    PlaceAtDistance(root, d.distance);
    // The field spreads up to 7150 units ahead of the grid. On a lap
    // shorter than that, a driver placed past the finish line would start
    // with laps done that it never drove, and finish the race after part of
    // its distance (or, placed past the whole race, never finish and rank
    // ahead of everyone all race): it starts as far into the first lap as
    // it was into its own instead.
    const float lap = TrackLapLength();
    if (pathResult.laps > 0 && lap > 0.0f) {
      d.distance = std::fmod(d.distance, lap);
      pathResult.node = root;
      pathResult.segment = 0;
      Copy3(pathResult.point, root->Point(1).centre);
      PlaceAtDistance(root, d.distance);
    }
    Copy3(d.position, pathResult.point);
    d.pathNode = pathResult.node;
    d.pathIndex = pathResult.segment;
    d.checkpointsDone = d.checkpoint = pathResult.checkpoints;
    d.lapsDone = d.lap = pathResult.laps;
  }
  Copy3(d.previousPosition, d.position);
  d.lapTime = d.raceValue = d.raceTime = 0.0f;
  // The class is read from vehicle 0, so that record must be set up before the drivers are.
  d.timeAllowance = TrackTimeAllowance(race.trackNumber, vehicles[0].chassis.carClass, race.weather);
  // A provisional order with the highest index in front: of 20 drivers, index 19 gets 0.
  // UpdateRaceOrder replaces it with one by distance.
  d.racePosition = race.driverCount - d.index - 1;
}

void InitDrivers() {
  // The links are cleared before the loop because InitDriver sets them again for the vehicles in
  // use from the start.
  for (Vehicle& v : vehicles) v.driver = nullptr;
  for (int i = 0; i < kMaxDrivers; ++i) {
    if (i < race.driverCount) {
      InitDriver(drivers[i]);
    } else {
      drivers[i] = Driver{};
      drivers[i].index = i;
    }
  }
  std::memset(vehicleLapTimes, 0, sizeof vehicleLapTimes);
}

void UpdateDriver(Driver& d) {
  Vehicle* v = d.vehicle;
  // Under the computer routine the pad keeps just its camera buttons and its steering is zeroed,
  // so held controls do not reach the driving. This comes before the pause test and so applies
  // during a pause too.
  if (v != nullptr && v->driverRoutine == ComputerDriverRoutine && race.gameMode != kModeSeasonWinner &&
      v->pad != nullptr) {
    v->pad->buttons &= pad::kCameraButtons;
    v->pad->steer = 0.0f;
  }
  if (race.pauseWord != 0) return;
  const auto Drive = [](Vehicle& vehicle) {
    // Saved before the routine runs, because UpdateDriverVehicle derives the velocity from the
    // difference to this position.
    Copy3(vehicle.previousPosition, VehiclePosition(vehicle));
    if (vehicle.driverRoutine != nullptr) vehicle.driverRoutine(vehicle);
  };
  if ((d.flags & kDriverStopped) != 0) {
    if (v == nullptr) return;
    if (v->pad != nullptr) v->pad->buttons |= pad::kBrake;
    v->throttleAxis = 0.0f;
    Drive(*v);
    // Cleared once more, so that a value written by the routine does not outlast the step.
    v->throttleAxis = 0.0f;
    return;
  }
  if ((d.flags & kDriverFinished) != 0) {
    if (v == nullptr) return;
    if (race.gameMode != kModeSeason || !IsComputer(d)) {
      if (v->pad != nullptr) {
        v->pad->buttons = pad::kBrake | pad::kAccelerateBrake;
        // 129 read as a signed byte is -127, the byte form of the full deflection set below.
        v->pad->steerByte = static_cast<std::int8_t>(129 - 256);
        v->pad->steer = -1.0f;
      }
    } else {
      // A finished computer driver in a season fades out. State 2 with level 0 is what
      // ShareVehicles looks for when it takes the vehicle back for another driver.
      v->fadeState = 2;
      v->fadeLevel = v->fadeLevel - race.stepTime < 0.0f ? 0.0f : v->fadeLevel - race.stepTime;
    }
    Drive(*v);
    return;
  }
  if (v != nullptr) {
    if (v->fadeState == 2) {
      v->fadeLevel += race.stepTime * 1.6f;
      // In time attack, vehicles other than driver 0's stop at 0.375 and stay in fade state 2, so
      // they are never fully faded in here.
      if (race.gameMode == kModeTimeAttack && d.index != 0) {
        if (v->fadeLevel > 0.375f) v->fadeLevel = 0.375f;
      } else if (v->fadeLevel >= 1.0f) {
        v->fadeLevel = 1.0f;
        v->fadeState = 0;
      }
    }
    Drive(*v);
    v->distanceTravelled += v->speedMph * race.stepTime;
    return;
  }
  // An abstract driver moves along the path.
  Copy3(d.previousPosition, d.position);
  if (d.pathNode == nullptr) return;
  const float L = TrackLapLength();
  const float d1 = d.pathNode->Point(d.pathIndex + 1).distanceToGo;
  const float d2 = d.pathNode->Point(d.pathIndex + 2).distanceToGo;
  const float span = d1 - d2;
  // The share of the segment still ahead. With a lap of 1000, distance 230 in lap 0 and a segment
  // from 800 to 750 to go, it is (1000 - 230 - 750) / 50 = 0.4. A segment of zero length gives 0
  // instead of a division by zero.
  const float fraction = span != 0.0f ? (static_cast<float>(d.lap + 1) * L - d.distance - d2) / span : 0.0f;
  const int reserve = race.humanPlayers + d.group;
  // The step length is 2.22 unless the group's reserve vehicle has a driver; then the abstract
  // drivers keep pace with that vehicle.
  float s = 2.22f;
  if (reserve < kMaxVehicles && vehicles[reserve].driver != nullptr) {
    s = race.stepTime * VecLength(vehicles[reserve].velocity);
  }
  // AdvanceAlongPath works on the shared pathResult, so it is loaded with this driver's place
  // first and read back afterwards.
  pathResult.node = d.pathNode;
  pathResult.segment = d.pathIndex;
  Copy3(pathResult.point, d.position);
  AdvanceAlongPath(d.pathNode, d.pathIndex, fraction, s);
  d.distance += s;
  Copy3(d.position, pathResult.point);
  d.pathNode = pathResult.node;
  d.pathIndex = pathResult.segment;
  for (int i = 0; i < 3; ++i) d.velocity[i] = (d.position[i] - d.previousPosition[i]) * (1.0f / race.stepTime);
  UpdateGates(&d);
}

void UpdateDriverVehicle(Driver& d) {
  if (race.pauseWord != 0 || d.vehicle == nullptr) return;
  Vehicle& v = *d.vehicle;
  RigidBody& chassis = v.chassis;
  // Clearing the magnitude at the end makes each impact count once. One below 10 sets the rumble
  // direction but leaves no dent.
  if (chassis.impactMagnitude != 0) {
    const std::int32_t a = TruncateToInt32(Atan2Approx(chassis.impactPoint[0], chassis.impactPoint[1]) * 57.2957763671875f);
    SetRumbleDirection(a > 180 ? 1 : -1);
    if (chassis.impactMagnitude >= 10) DentVehicle(v, chassis.impactPoint, chassis.impactMagnitude);
    chassis.impactMagnitude = 0;
  }
  UpdateVehicleRaceClocks(v);
  UpdateVehicleTimers(v);
  UpdateWrongWayWarning(v, WrongWayText());
  UpdateGates(&d);
  UpdateVehicleCell(v);
  // Distance, speed and velocity are mirrored to the driver here every step; ReleaseVehicle brings
  // its position and the remaining race state up to date.
  d.distance = v.raceDistance;
  d.speedValue = v.speedMph;
  for (int i = 0; i < 3; ++i) v.velocity[i] = (VehiclePosition(v)[i] - v.previousPosition[i]) * (1.0f / race.stepTime);
  Copy3(d.velocity, v.velocity);
  v.heading = Atan2Approx(v.worldMatrix[0], v.worldMatrix[1]);
  if (v.sharingCooldown > 0) v.sharingCooldown -= 1;
}

// Sorts the drivers by closeness to the focus vehicle. Then, for each of the two groups, it first
// collects vehicles from computer drivers that are far away or faded out and afterwards lends them
// to the nearest ones without a vehicle.
void ShareVehicles(Vehicle& focus) {
  const int count = race.driverCount < kMaxDrivers ? race.driverCount : kMaxDrivers;
  if (focus.driver == nullptr || count <= 0) return;
  SortEntry entries[kMaxDrivers];
  for (int j = 0; j < count; ++j) {
    const Driver& d = drivers[j];
    const bool finishedComputer = IsComputer(d) && (d.flags & kDriverFinished) != 0;
    // Human players other than the focus get 1e10 and sort last. Computer drivers that have
    // finished a season race get 1e9, once faded out if they still have a vehicle, and so sort
    // behind those still racing.
    float key;
    if (d.vehicle != nullptr) {
      const Vehicle& v = *d.vehicle;
      if (&v != &focus && d.index < race.humanPlayers) {
        key = 1e10f;
      } else if (race.gameMode == kModeSeason && finishedComputer && v.fadeState == 2 && v.fadeLevel == 0.0f) {
        key = 1e9f;
      } else {
        key = SightKey(focus, VehiclePosition(const_cast<Vehicle&>(v)), v.raceDistance, v.lap);
      }
    } else if (race.gameMode == kModeSeason && finishedComputer) {
      key = 1e9f;
    } else {
      key = SightKey(focus, d.position, d.distance, d.lap);
    }
    entries[j] = SortEntry{key, j};
  }
  const int own = focus.driver->index;
  // The focus driver goes to the front and stays out of the sort. The swap works because entry j
  // was filled from driver j, so the focus driver's index must be below count.
  std::swap(entries[0], entries[own]);
  QuickSort(entries + 1, static_cast<std::size_t>(count - 1), sizeof(SortEntry), CompareFloats);

  Vehicle* stack[kMaxVehicles + 2];
  int top = 0;
  for (int g = 0; g < 2; ++g) {
    bool first = true;
    bool anyOwned = false;
    for (int k = 0; k < count; ++k) {
      Driver& d = drivers[entries[k].driver];
      if (!IsComputer(d) || d.group != g) continue;
      // Noted before anything is released, so a group that gives up its vehicles in this call does
      // not also ask for its reserve one.
      if (d.vehicle != nullptr) anyOwned = true;
      const bool spent = (d.flags & kDriverFinished) != 0 && d.vehicle != nullptr && d.vehicle->fadeState == 2 &&
                         d.vehicle->fadeLevel == 0.0f;
      // The group's nearest computer driver keeps its vehicle whatever the distance, unless the
      // vehicle has faded out completely.
      if (first) {
        first = false;
        if (!spent) continue;
      }
      if (d.vehicle != nullptr && d.vehicle->sharingCooldown == 0 && (spent || entries[k].key > kReleaseKey)) {
        Vehicle* freed = d.vehicle;
        ReleaseVehicle(d);
        if (top < kMaxVehicles + 2) stack[top++] = freed;
      }
    }
    // The reserve is the vehicle after the humans' for group 0 and the next for group 1: with one
    // player, vehicles 1 and 2. It brings a group without any vehicle into play.
    const int reserve = race.humanPlayers + g;
    if (!anyOwned && reserve < kMaxVehicles && vehicles[reserve].driver == nullptr && top < kMaxVehicles + 2) {
      stack[top++] = &vehicles[reserve];
    }
    // Entries run from near to far, so the closest drivers are served first. What group 0 leaves
    // on the stack remains available to group 1.
    for (int k = 0; k < count && top > 0; ++k) {
      Driver& d = drivers[entries[k].driver];
      focus.nearDrivers[k] = &d;
      if (!IsComputer(d) || d.group != g || (d.flags & kDriverFinished) != 0 || d.vehicle != nullptr) continue;
      PlaceLentVehicle(d, *stack[--top]);
    }
  }
}

void UpdateRaceOrder() {
  SortEntry entries[kMaxDrivers];
  int n = 0;
  const int count = race.driverCount < kMaxDrivers ? race.driverCount : kMaxDrivers;
  for (int i = 0; i < count; ++i) {
    const Driver& d = drivers[i];
    // Finished drivers are left out and keep the position they had.
    if ((d.flags & kDriverFinished) != 0) continue;
    entries[n++] = SortEntry{d.vehicle != nullptr ? d.vehicle->raceDistance : d.distance, i};
  }
  QuickSort(entries, static_cast<std::size_t>(n), sizeof(SortEntry), CompareFloats);
  for (int l = 0; l < n; ++l) {
    Driver& d = drivers[entries[l].driver];
    // The sort ascends, so the last entry leads. With 20 drivers of whom 3 have finished, n is 17
    // and the leader gets 20 - 16 - 1 = 3, right behind positions 0 to 2.
    const std::int32_t position = race.driverCount - l - 1;
    if (d.vehicle != nullptr) {
      d.vehicle->raceOrder = position;
    }
    d.racePosition = position;
  }
}

void SavePlayerResults() {
  for (int p = 0; p < race.humanPlayers && p < 2; ++p) {
    const Vehicle& v = vehicles[p];
    PlayerResults& r = savedResults.players[p];
    r.racePosition = v.raceOrder;
    r.raceTime = v.totalTime;
    r.raceValue = v.raceTimer;
    r.timer = v.timeLeft;
    r.lapsDone = v.lapsDone;
    // Laps beyond the race's lap count are saved as 0; RestorePlayerResults leaves those places in
    // the table untouched.
    for (int l = 0; l < 12; ++l) r.lapTimes[l] = l < race.lapCount ? vehicleLapTimes[p][l] : 0.0f;
  }
  savedResults.finished = 1;
}

// Does not look at savedResults.finished, so the caller has to know that results were saved.
void RestorePlayerResults() {
  for (int p = 0; p < race.humanPlayers && p < 2; ++p) {
    Vehicle& v = vehicles[p];
    const PlayerResults& r = savedResults.players[p];
    v.raceOrder = r.racePosition;
    v.totalTime = r.raceTime;
    v.raceTimer = r.raceValue;
    v.timeLeft = r.timer;
    v.lapsDone = r.lapsDone;
    for (int l = 0; l < 12 && l < race.lapCount; ++l) vehicleLapTimes[p][l] = r.lapTimes[l];
  }
}

namespace {

// Declared ahead because SightStep and ContinueSight call each other.
int SightStep(const Vehicle& vehicle, int d, std::int32_t i, const TrackNode* n);

// A record's gate as the sight sees it: its edges drawn in by a fifth of
// the width, the centre, and the two points halfway between.
void SightGate(const PathPoint& record, float (&p)[5][3]) {
  for (int k = 0; k < 3; ++k) {
    // With the left edge at 0, the right at 10 and the centre at 5, the drawn-in edges are 2 and 8
    // and the halfway points 3.5 and 6.5.
    p[0][k] = record.left[k] + 0.2f * (record.right[k] - record.left[k]);
    p[2][k] = record.right[k] + 0.2f * (record.left[k] - record.right[k]);
    p[1][k] = record.centre[k];
  }
  VecMidpoint(p[3], p[0], p[1]);
  VecMidpoint(p[4], p[2], p[1]);
}

// Goes one gate further: to the next segment of the node or, at its end, into the following node
// and every alternative linked to it. A node without a next one leads back to the root, which
// closes the lap.
int ContinueSight(const Vehicle& vehicle, int d, std::int32_t i, const TrackNode* n) {
  if (i + 1 != n->segmentCount) return SightStep(vehicle, d + 1, i + 1, n);
  const TrackNode* m = n->next != 0 ? AnchorPointer<const TrackNode>(n->next) : TrackRootNode();
  int found = 0;
  int guard = 0;
  // The counter ends the walk after 64 alternatives, even if their links form a loop.
  while (m != nullptr && guard++ < 64) {
    found |= SightStep(vehicle, d + 1, 0, m);
    if (m->alternative == 0) break;
    m = AnchorPointer<const TrackNode>(m->alternative);
  }
  return found;
}

int SightStep(const Vehicle& vehicle, int d, std::int32_t i, const TrackNode* n) {
  // Depth 8 is the last gate looked at, which bounds the recursion; a closed node ends its branch.
  if (d > 8 || n == nullptr || (n->flags & kTrackNodeClosed) != 0) return 0;
  if (i < 0 || i >= n->segmentCount) return 0;
  const PathPoint& record = n->Point(i + 1);
  // Branches overwrite each other's points at equal depth, which is why the best corridor is
  // copied out below.
  float(&p)[5][3] = pathSight.points[d];
  SightGate(record, p);
  const float target[2] = {(record.left[0] + record.right[0]) * 0.5f, (record.left[1] + record.right[1]) * 0.5f};
  const float* from = vehicle.chassis.state.position;
  bool crossed = true;
  // The line from the vehicle to this gate's middle must cross the gates from 2 up to the one
  // before it. At depths 1 and 2 there is nothing to cross, so those gates count as in sight.
  for (int g = 2; g <= d - 1; ++g) {
    if (Intersect2D(pathSight.points[g][0], pathSight.points[g][2], from, target) == 0) {
      crossed = false;
      break;
    }
  }
  if (!crossed) {
    pathSight.blocked = 1;
    // A hidden gate does not end the search, since one further on may be in line again.
    return ContinueSight(vehicle, d, i, n);
  }
  int found = 0;
  // Only a strictly deeper gate replaces the best, so of two branches that reach the same depth
  // the first one stays.
  if (d > pathSight.bestDepth) {
    pathSight.bestDepth = d;
    pathSight.bestNode = n;
    pathSight.bestSegment = i;
    const float* c3 = pathSight.points[3][1];
    const float(&q)[5][3] = pathSight.points[2];
    // Tells whether the line to gate 3 passes gate 2 in its outer left part (flag 0) or outer
    // right part (flag 1). Both stay 0 below depth 3, where this search has not yet filled gate 3.
    if (d >= 3 && Intersect2D(q[3], q[0], from, c3) != 0) {
      pathSight.sideFlags[0] = 1;
      pathSight.sideFlags[1] = 0;
    } else {
      pathSight.sideFlags[0] = 0;
      pathSight.sideFlags[1] = d >= 3 && Intersect2D(q[4], q[2], from, c3) != 0 ? 1 : 0;
    }
    Copy3(pathSight.targets[0], p[1]);
    // The second target is a gate about halfway: gate 5 for depth 8, gate 3 for depth 4.
    Copy3(pathSight.targets[1], pathSight.points[d / 2 + 1][1]);
    for (int k = 1; k <= d; ++k) {
      Copy3(pathSight.left[k], pathSight.points[k][0]);
      Copy3(pathSight.centre[k], pathSight.points[k][1]);
      Copy3(pathSight.right[k], pathSight.points[k][2]);
    }
    found = 1;
  }
  return ContinueSight(vehicle, d, i, n) | found;
}

}  // namespace

// Depth 0 starts a new search, while a larger depth continues with the best result so far. The
// return value is nonzero when a deeper gate in sight was found; when a new search returns 0,
// bestNode, bestSegment and the targets still hold older values.
int FindPathSight(const Vehicle& vehicle, int depth, std::int32_t segment, const TrackNode* node) {
  if (node == nullptr) {
    node = TrackRootNode();
    segment = 0;
  }
  if (node == nullptr) return 0;
  if (depth == 0) {
    pathSight.bestDepth = 0;
    pathSight.blocked = 0;
    pathSight.sideFlags[0] = pathSight.sideFlags[1] = 0;
    // Depth 0 is the gate of the vehicle's own record: the corridor's first
    // segment runs from it to the first gate in sight.
    if (segment >= 0 && segment < node->segmentCount) {
      SightGate(node->Point(segment + 1), pathSight.points[0]);
      Copy3(pathSight.left[0], pathSight.points[0][0]);
      Copy3(pathSight.centre[0], pathSight.points[0][1]);
      Copy3(pathSight.right[0], pathSight.points[0][2]);
    }
    return ContinueSight(vehicle, depth, segment, node);
  }
  return SightStep(vehicle, depth, segment, node);
}

}  // namespace brackwind
