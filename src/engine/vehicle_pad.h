#pragma once
// The engine's controller record of each vehicle: the engine's button bits
// of the step, the stick and steering values, and the recording and
// playback of input streams (two bytes a step: the steering byte, then the
// accelerate-to-gear bits shifted down by 16) that ghosts and demos are.
#include <cstdint>

#include "engine/race_globals.h"
#include "sdl/controller_pad.h"

namespace brackwind {

// One console controller read-out: buttons in the console's order, the
// stick, and an error byte (8: no controller).
struct ConsolePad {
  std::uint16_t buttons;
  std::int8_t stickX;
  std::int8_t stickY;
  std::uint8_t error;
  std::uint8_t spare;
};
static_assert(sizeof(ConsolePad) == 6);

// The read-out's button bits are the shell's controller bits.
namespace console {
using pad_bits::kA, pad_bits::kB, pad_bits::kZ, pad_bits::kStart;
using pad_bits::kUp, pad_bits::kDown, pad_bits::kLeft, pad_bits::kRight;
using pad_bits::kL, pad_bits::kR;
using pad_bits::kCUp, pad_bits::kCDown, pad_bits::kCLeft, pad_bits::kCRight;
inline constexpr std::uint8_t kNoController = 8;
}  // namespace console

// Engine button bits.
namespace pad {
inline constexpr std::uint32_t kRight = 0x1, kDown = 0x2, kLeft = 0x4, kUp = 0x8;
inline constexpr std::uint32_t kA = 0x10, kB = 0x20, kL = 0x1000, kR = 0x2000, kStart = 0x4000, kZ = 0x8000;
inline constexpr std::uint32_t kCUp = 0x100, kCRight = 0x200, kCDown = 0x400, kCLeft = 0x800;
inline constexpr std::uint32_t kAccelerate = 0x10000, kReverse = 0x20000, kBrake = 0x40000, kAccelerateBrake = 0x80000;
inline constexpr std::uint32_t kGearUp = 0x100000, kGearDown = 0x200000;
inline constexpr std::uint32_t kRecorded = 0x3F0000;
// A held while a stopped car is being righted levels it.
inline constexpr std::uint32_t kLevel = kA;
// Camera requests: the in-car view, a reset of the chase camera, the chase
// view and the bumper view.
inline constexpr std::uint32_t kInCarView = 0x01000000, kCameraReset = 0x02000000;
inline constexpr std::uint32_t kChaseView = 0x04000000, kBumperView = 0x08000000;
inline constexpr std::uint32_t kCameraButtons = kInCarView | kCameraReset | kChaseView | kBumperView;
}  // namespace pad

struct PadState {
  std::uint32_t buttons;
  std::uint32_t consumed;
  float stickX;
  float stickY;
  float steer;
  std::int8_t steerByte;
  std::uint8_t controllerLayout;
  std::uint32_t disconnected;
  std::uint8_t* recording[2];
  std::int32_t recIndex[2];
  std::int32_t recLimit[2];
  const std::uint8_t* playback;
  std::int32_t playIndex;
  std::int32_t playLimit;
  std::int32_t index;
  ConsolePad* status;
};

extern PadState padStates[kMaxVehicles];
// The console status records the pads read, one per vehicle; the console
// shim fills those of the two players.
extern ConsolePad consolePads[kMaxVehicles];

// Whether the race controls are being stepped (the race step is current);
// only then do the pads add the race's extra bits.
bool PadsInRace();

void ResetPadState(PadState* pad);
// Returns the steering value.
const float* UpdatePadState(PadState* pad);
void MaskConsumedButtons(PadState* pad);
std::uint32_t ConsumeButtons(PadState* pad, std::uint32_t bits);

}  // namespace brackwind
