#pragma once
// The input service of a pass: it opens every gamepad and follows hot-plug,
// holds the gamepad bindings, dead zone and both players' device choices,
// decides which devices belong to player 1 and player 2, keeps a keyboard
// state of its own (keys a run script holds, keys a shortcut swallowed),
// accumulates the mouse wheel and owns the race controls. Once a frame it
// turns the devices into console-style controller records.
//
// One object per pass, published as the SDL global pointer property
// "brackwind.input-bindings"; the plain functions below look it up and give
// a neutral answer without it.
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_scancode.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sdl/control_bindings.h"
#include "sdl/controller_pad.h"
#include "sdl/settings.h"

namespace brackwind {

inline constexpr const char* kInputBindingsProperty = "brackwind.input-bindings";

struct RaceInput;

// The devices of one player.
struct PlayerDevices {
  bool keyboard = false;
  std::vector<SDL_Gamepad*> gamepads;
  bool operator==(const PlayerDevices&) const = default;
};

class InputBindings {
 public:
  // Builds the bindings from [Controls], creates the race controls, opens
  // every connected gamepad, publishes the service and logs the devices.
  explicit InputBindings(const GameConfig& config);
  // Clears the property, closes the gamepads and destroys the race controls.
  ~InputBindings();
  InputBindings(const InputBindings&) = delete;
  InputBindings& operator=(const InputBindings&) = delete;

  // False when the gamepad is open already or SDL cannot open it.
  bool OpenGamepad(SDL_JoystickID id);
  // Gamepad hot-plug and the mouse wheel; other events are ignored.
  void HandleEvent(const SDL_Event& event);
  // Both players are resolved together; returns the requested one's devices.
  PlayerDevices ParseDeviceList(int player, int playerCount) const;
  // The action's value on a gamepad, 0..0x8000.
  int32_t ActionValue(SDL_Gamepad* gamepad, int action) const;

  std::array<std::vector<ControlBinding>, kControlActionCount> bindings;
  // Trimmed, lower case; "auto" when unset.
  std::array<std::string, 2> deviceSetting;
  // In gamepad axis units, 0..29491.
  int32_t deadZone = 0;
  std::vector<int32_t> heldKeys;
  std::vector<int32_t> swallowedKeys;
  // Buttons (low 16 bits), stick x, stick y of the second player's pad.
  uint32_t secondPad = 0;
  bool secondPadConnected = false;
  // In the order opened; "gamepad1" names the first.
  std::vector<SDL_Gamepad*> gamepads;
  // In units of 1/120 of a notch.
  float wheelAmount = 0.0f;
  std::unique_ptr<RaceInput> raceInput;
};

InputBindings* GetInputBindings();
PlayerDevices GetPlayerDevices(int player, int playerCount);
// Fills the first two of the main loop's four pads.
void ReadPlayerPads(std::span<ControllerPad, 4> pads, int playerCount, bool inRace);
// Every keyboard read of the shell and the race controls goes through here:
// SDL's state or a scripted hold, and a swallowed key reads up until it is
// let go.
bool IsKeyDown(int32_t scancode);
void SwallowKey(int32_t scancode);
void SetScriptedKeys(std::span<const int32_t> scancodes);
void SetScriptedPad(const ControllerPad& pad);
// The stored second pad for the engine's controller read; false (and zeros)
// when it is not connected or there is no service.
bool GetScriptedPad(uint16_t* buttons, int8_t* stickX, int8_t* stickY);
void ResetMouseWheel();
// Whole wheel units (1/120 notch) taken out of the accumulator.
int32_t DropMouseWheelSteps();
void LogPlayerDevices();
std::string DescribePlayerDevices(const PlayerDevices& devices);

// The console pad of one player's gamepads and keyboard outside a race.
// Exposed for the race controls and tests.
int8_t StickValue(const InputBindings& service, SDL_Gamepad* gamepad, int negative, int positive);
void KeyboardPad(ControllerPad& pad);

}  // namespace brackwind
