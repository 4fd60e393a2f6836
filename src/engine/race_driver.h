#pragma once
// The race's drivers: up to 20, each either driving one of the 16 vehicles,
// which the physics moves, or driving "abstractly" along the track path
// while no vehicle is near enough to matter. Every step updates each driver,
// lends the spare vehicles of a season race to the computer drivers nearest
// to a player, and sorts everyone into race order.
#include <cstdint>

#include "engine/track_path.h"
#include "engine/vehicle.h"

namespace brackwind {

inline constexpr int kMaxDrivers = 20;

// Driver flags.
inline constexpr std::int32_t kDriverStopped = 0x1;
inline constexpr std::int32_t kDriverFinished = 0x2;

struct Driver {
  float position[3];
  float previousPosition[3];
  float velocity[3];
  float speedValue;
  const TrackNode* pathNode;
  std::int32_t pathIndex;
  float lapTime;
  float raceValue;
  float raceTime;
  float timeAllowance;
  std::int32_t lapsDone;
  std::int32_t lap;
  std::int32_t checkpointsDone;
  std::int32_t checkpoint;
  float distance;
  std::int32_t racePosition;  // 0 = leading
  std::uint8_t colour[3];
  Vehicle* vehicle;  // null for an abstract driver
  std::int32_t index;
  std::int32_t flags;
  std::int32_t group;  // 1 for the drivers far back on the grid
};

extern Driver drivers[kMaxDrivers];

// The flags of the driver who owns the vehicle (none for a vehicle without
// a driver).
inline std::int32_t DriverFlags(const Vehicle& v) { return v.driver != nullptr ? v.driver->flags : 0; }

// The season points of a finishing position (0 = first); 0 beyond 19.
int SeasonPoints(int position);
// The time allowance of the arcade countdown on a track for a car class and
// weather number.
float TrackTimeAllowance(int track, int carClass, int weather);
// The same by weather row: 0 for dry weather and fog, 1 rain, 2 snow.
float TrackTimeAllowanceRow(int track, int carClass, int weatherRow);

void InitDriver(Driver& driver);
// Sets up the race's drivers in index order.
void InitDrivers();
void UpdateDriver(Driver& driver);
void UpdateDriverVehicle(Driver& driver);
void ShareVehicles(Vehicle& focus);
void UpdateRaceOrder();

// The players' results of a finished race, kept from the finish to the race
// end.
struct PlayerResults {
  std::int32_t racePosition;
  float raceTime;
  float raceValue;
  float timer;
  std::int32_t lapsDone;
  float lapTimes[12];
};
struct ResultsSaveArea {
  PlayerResults players[2];
  std::int32_t finished;
};
extern ResultsSaveArea savedResults;
// The lap time of each completed lap of each vehicle (the race clocks write
// them as laps end).
extern float vehicleLapTimes[kMaxVehicles][12];
void SavePlayerResults();
void RestorePlayerResults();

// The sight search of the computer driver: how far along the path a straight
// line from the vehicle stays inside the gates of the path records. Depth 0
// holds the gate of the vehicle's own record, depths 1..bestDepth the gates
// in sight; corridor segment k runs from gate k - 1 to gate k.
struct PathSight {
  float points[9][5][3];  // per depth 1..8: left gate, centre, right gate, left-centre, right-centre
  std::int32_t bestDepth;
  const TrackNode* bestNode;
  std::int32_t bestSegment;
  std::int32_t sideFlags[2];
  std::int32_t blocked;
  float targets[2][3];  // the centres of the best depth and of half of it
  float left[9][3];
  float centre[9][3];
  float right[9][3];
};
extern PathSight pathSight;
int FindPathSight(const Vehicle& vehicle, int depth, std::int32_t segment, const TrackNode* node);

}  // namespace brackwind
