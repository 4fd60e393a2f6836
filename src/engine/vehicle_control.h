#pragma once
// The control of a player's vehicle: the pad's steering and throttle axes,
// the camera buttons, the season winner's victory lap, the event bytes of
// the race input, and the rumble of a virtual weight that follows the car;
// and the driver routines that run a vehicle each step.
#include <cstdint>

#include "engine/vehicle.h"

namespace brackwind {

// The race input's flags that raise the vehicle's event bytes, and the
// current ones (the shell's race input writes them each step).
extern std::uint32_t raceInputFlags;
// A respawn asked for by the race input (cleared when taken).
extern std::int32_t respawnRequest;

void ReadPlayerControls(Vehicle& v);
void UpdatePlayerVehicle(Vehicle& v);

// Driver routines: a human's vehicle (its pad, a respawn when asked, the
// physics and the track progress), and one that only rolls on with the
// controls its pad holds.
void HumanDriverRoutine(Vehicle& v);
void CoastingDriverRoutine(Vehicle& v);
// A computer's vehicle: the computer driver fills its pad, then it moves
// like a player's.
void ComputerDriverRoutine(Vehicle& v);
// What a computer driver's speed is scaled by: in a season race by the
// first player's stage and race and the driver's class.
float ComputerPaceFactor(const Vehicle& v);
// Looks along the path and writes the pad's accelerate, brake and reverse
// bits and its steering; once a step before the physics.
void UpdateComputerDriver(Vehicle& v);

// The rumble asked for by the last step of each vehicle (0 for none).
using RumbleSink = void (*)(int vehicleIndex, float strength);
void SetRumbleSink(RumbleSink sink);

}  // namespace brackwind
