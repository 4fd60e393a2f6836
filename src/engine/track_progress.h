#pragma once
// Where a vehicle is on the track's path: its sector-grid cell, the path
// segment it has reached, its continuous race distance and the track's
// direction at it, and the blinking wrong-way message while it faces against
// the track. Nothing happens on a track without a path.
#include <cstdint>

#include "engine/track_path.h"

namespace brackwind {

// The fields of a vehicle record that track progress reads and writes.
struct TrackProgress {
  std::uint8_t visibleCell[2];  // column, row
  const TrackNode* pathSection;
  std::int32_t pathPoint;
  float trackDirection[3];
  float raceDistance;
  std::int32_t lap;  // -1 before the first crossing of the start line
  std::int32_t lapsDone;
  float position[3];
  float previousPosition[3];
  float forward[3];  // the vehicle's forward axis
  std::int32_t flying;
  const char* message;
  const char* message2;
  float messageTime;
  std::int32_t wrongWayCount;
};

// computer: the vehicle belongs to a computer driver (index not below the
// number of human players).
void UpdateVehicleCell(TrackProgress& vehicle, bool computer);
void UpdateTrackProgress(TrackProgress& vehicle, bool computer);
// wrongWay: the race's text for "race.wrongWay"; compared by address.
void UpdateWrongWayWarning(TrackProgress& vehicle, const char* wrongWay);

}  // namespace brackwind
