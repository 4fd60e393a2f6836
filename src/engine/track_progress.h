#pragma once
// Where a vehicle is on the track's path: its sector-grid cell, the path
// segment it has reached, its continuous race distance and the track's
// direction at it, and the blinking wrong-way message while it faces against
// the track. Nothing happens on a track without a path.
#include <cstdint>

#include "engine/track_path.h"
#include "engine/vehicle.h"

namespace brackwind {


// A vehicle whose index is not below the number of human players belongs to
// a computer driver, which never takes a closed branch outside time attack.
void UpdateVehicleCell(Vehicle& vehicle);
void UpdateTrackProgress(Vehicle& vehicle);
// wrongWay: the race's text for "race.wrongWay"; compared by address.
void UpdateWrongWayWarning(Vehicle& vehicle, const char* wrongWay);

}  // namespace brackwind
