#pragma once
// Where the race engine meets the program's race input. The engine keeps
// the calls of a console's controller and timer services; these routines
// answer them from the race input, which the shell hands in as a source of
// plain functions (tests fill the same source with their own). Without a
// source the first controller reads as idle and the second as absent.
#include <cstdint>

#include "engine/vehicle_pad.h"

namespace brackwind {

// The race input's flag bits that the controller read-out understands.
namespace race_input {
inline constexpr std::uint32_t kLeft = 0x0001, kRight = 0x0002, kAccelerateUp = 0x0004, kBrake = 0x0008;
inline constexpr std::uint32_t kAccelerateDown = 0x0010, kGearUp = 0x0020, kGearDown = 0x0040;
inline constexpr std::uint32_t kCameraUp = 0x0100, kCameraLeft = 0x0200, kCameraDown = 0x0400, kPause = 0x8000;
}  // namespace race_input

struct RaceControlSource {
  // The race input's flag word and its two analogue values (steering,
  // throttle); their low bytes become the first stick.
  std::uint32_t (*poll)(void* context, std::int32_t* steering, std::int32_t* throttle) = nullptr;
  // The second player's pad: false when there is none.
  bool (*scriptedPad)(void* context, std::uint16_t* buttons, std::int8_t* stickX, std::int8_t* stickY) = nullptr;
  // The first control code bound to a race action (0 steer left, 1 steer
  // right, 2 accelerate, 3 ...); a code with bit 0x8000 is analogue.
  std::uint32_t (*controlCode)(void* context, int action) = nullptr;
  void* context = nullptr;
};
void SetRaceControlSource(const RaceControlSource& source);
const RaceControlSource& GetRaceControlSource();

// The engine's tick clock: 46,875,000 ticks a second, advanced by exactly
// one 1/30 s step per call whatever the real time.
inline constexpr std::uint64_t kEngineTicksPerStep = 1562500;
extern std::uint64_t engineClock;
std::uint64_t GetEngineTime();
// Always 1: the console's message queues are not needed here.
std::int32_t MessageQueueStub(void* queue, void* message, std::int32_t flags);
// Fills the two players' controller records; returns whether the second
// player is present.
bool ReadControllerPad(ConsolePad records[2]);
// Whether the first code of a race action is analogue.
bool RaceActionIsAnalogue(int action);
// The controller block's poll state: busy only during a poll; the data is
// valid (1) once a read has finished.
extern std::int32_t controllerBusy;
extern std::int32_t controllerDataValid;

// The mouse sensitivity that the shell's race input reads (0..7); the
// control sets, the input device and the force-feedback switch are the
// engine configuration's.
extern std::int32_t mouseSensitivity;
// The race music lives above the engine: the race services install the
// routine that moves it on to the next track (the race input's music key).
struct RaceMusicHooks {
  void (*playNext)() = nullptr;
};
extern RaceMusicHooks raceMusicHooks;
// The display keys: 0 lap counter, 1 race time, 2 the list of lap times,
// 3 speed, 4 race position; each press turns one on or off.
void ToggleHudSwitch(int which);

// Hands the engine's values to the shell's race input and reads the
// controllers from it (player 1's race controls, player 2's stored pad);
// Disconnect undoes both.
void ConnectShellRaceInput();
void DisconnectShellRaceInput();

// The controller shim starts over for a race: no poll under way, no data
// read yet, every controller record idle. No accessory is ever reported.
void InitControllers();

// One step of the engine's controller poll: the two players' records, then
// their pads (pad 1 also while it replays a ghost in time attack).
void PollControllers();

}  // namespace brackwind
