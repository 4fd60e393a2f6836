#pragma once
// The race controls. The race engine describes every driving control by up
// to three device codes (its control sets) and was written for keyboard,
// mouse and joystick state read into arrays once a step. RaceInput keeps that
// model on top of SDL: each engine step it samples the keyboard (through
// IsKeyDown), player 1's gamepads (through the action bindings) and the mouse
// into double-buffered arrays, evaluates the engine's control codes and hands
// back a flag word with analogue steering and throttle. It also drives force
// feedback on player 1's gamepad (a centring spring and short jolts) and
// builds the second player's console pad during a race.
//
// Owned by the input service and published as "brackwind.race-input"; the
// engine reaches it only through the plain entry points below.
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_haptic.h>
#include <SDL3/SDL_scancode.h>

#include <array>
#include <cstdint>

#include "sdl/controller_pad.h"
#include "sdl/overlay_mode.h"

namespace brackwind {

inline constexpr const char* kRaceInputProperty = "brackwind.race-input";

inline constexpr int kRaceControlSets = 4;  // keyboard, wheel, joystick, mouse
inline constexpr int kRaceControlSlots = 28;

// A control set: 28 slots of three 16-bit codes.
using RaceControlSet = uint16_t[kRaceControlSlots][3];

// Control codes of a slot.
namespace control_code {
inline constexpr uint16_t kGamepad = 0x0100;
inline constexpr uint16_t kMouseButton0 = 0x0300;
inline constexpr uint16_t kAnalogue = 0x8000;
inline constexpr uint16_t kMouseX = 0x8600;
inline constexpr uint16_t kMouseY = 0x8800;
inline constexpr uint16_t kMouseWheel = 0x8A00;
inline constexpr uint16_t kPositive = 0x0100;  // with a mouse axis code
}  // namespace control_code

// The race engine's values that the race controls read and write. The engine
// owns them and hands their addresses over with SetRaceEngineLink; the shell
// never sees the engine's own records. A null pointer reads as 0 and is never
// written; a null callback does nothing.
struct RaceEngineLink {
  RaceControlSet* controlSets = nullptr;  // kRaceControlSets sets
  int32_t* inputDeviceType = nullptr;     // 0 keyboard, 1 wheel, 2 joystick, 3 mouse
  int32_t* forceFeedback = nullptr;       // the force-feedback switch
  int32_t* humanPlayers = nullptr;
  int32_t* pauseState = nullptr;   // 0 running; 2 also takes a keyboard pause as the menu choice
  int32_t* pauseChoice = nullptr;  // the word after the pause state
  int32_t* replayState = nullptr;  // 0 live race
  int32_t* gameMode = nullptr;
  int32_t* mouseSensitivity = nullptr;  // 0..7
  int32_t* raceStarted = nullptr;
  void (*startGhostRecording)() = nullptr;
  // Heads-up display switches: 0 lap counter, 1 race time, 2 lap times,
  // 3 speed, 4 race position.
  void (*toggleHudSwitch)(int which) = nullptr;
  void (*playNextRaceMusic)() = nullptr;
};
// Copies the link; null unlinks (the race controls then see no engine).
void SetRaceEngineLink(const RaceEngineLink* link);

struct RaceMouseRecord {
  int32_t x = 0, y = 0, wheel = 0;           // normalised, -128..128
  int32_t rawX = 0, rawY = 0, rawWheel = 0;  // accumulators
  uint8_t buttons[4] = {};                   // left, right, middle, first side; 0x80 down
};

struct RaceInput {
  // Sets the initial values and publishes the property.
  RaceInput();
  // Clears the property and closes the race gamepad whatever its count.
  ~RaceInput();
  RaceInput(const RaceInput&) = delete;
  RaceInput& operator=(const RaceInput&) = delete;

  uint32_t controlFlags = 0;
  int32_t waiting = 0;
  uint32_t pauseRequest = 0;
  uint32_t respawnRequest = 0;
  uint8_t keys[2][256] = {};
  int32_t currentKeys = 1, previousKeys = 0;
  int32_t pads[2][33] = {};
  int32_t currentPad = 1, previousPad = 0;
  RaceMouseRecord mouse[2] = {};
  int32_t currentMouse = 1, previousMouse = 0;
  int32_t frameCount = 0;
  uint8_t overlayKeyWasDown = 0;
  SDL_Gamepad* gamepad = nullptr;
  SDL_Haptic* haptic = nullptr;
  int32_t openCount = 0;
  bool rumbleCapable = false;
  int32_t springEffect = -1, joltEffect = -1;
  SDL_HapticEffect spring{};
  SDL_HapticEffect jolt{};
  int32_t springLevel = 0;
  bool springStopped = false;
  int32_t strength = 10000, springFloor = 2000, springTarget = 10000;
  int32_t joltDuration = 125000, joltDirection = -1, joltDirectionY = 0;
  uint32_t lastRespawnPress = 0;
  uint32_t pollCount = 0;
};

// Engine entry points; each looks "brackwind.race-input" up.
RaceInput* GetRaceInput();
uint32_t PollRaceControls(int32_t* steering, int32_t* throttle);
int32_t AcquireRaceGamepad();
void ReleaseRaceGamepad();
void ResetRaceInput();
void SetShortRumble();
void SetRumbleDirection(int32_t sign);
void PlayRumble();
void UpdateSteeringForce(int32_t reduce, int32_t engaged, int32_t level);

// The poll itself, for one RaceInput.
uint32_t ReadRaceControls(RaceInput& input, int32_t* steering, int32_t* throttle);

struct PlayerDevices;
// The second player's console pad during a race.
ControllerPad RacePlayer2Pad(const PlayerDevices& devices);

// SDL scancode of a DirectInput keyboard code; SDL_SCANCODE_UNKNOWN outside
// the table.
SDL_Scancode KeyCodeToScancode(int code);

struct RaceKeyRow {
  uint16_t bit;
  SDL_Scancode key;
};
// During a race, buttons a script presses on port 1 become held keys.
extern const std::array<RaceKeyRow, 12> kRaceKeyTable;

// Milliseconds since the first call, from the performance counter.
int32_t MillisecondClock();
// The same arithmetic on given counter values (the first call's counter and
// the current one); exposed so that the wrap of the counter can be tested.
int32_t MillisecondsBetween(uint64_t startCounter, uint64_t counter, uint64_t frequency);

}  // namespace brackwind
