#pragma once
// Gamepad bindings as text: each of the 33 control actions names SDL gamepad
// buttons and axis directions ("a,righttrigger", "leftx-,dpleft"). Seven
// built-in presets give a full set; [Controls] picks one, may override single
// actions, chooses each player's devices and sets the dead zone.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sdl/settings.h"

struct SDL_Gamepad;

namespace brackwind {

class InputBindings;

inline constexpr int kControlActionCount = 33;

// Action numbers: 0-14 race actions, 15-28 the menus' console buttons,
// 29-32 the menus' stick.
struct ControlAction {
  enum : int {
    SteerLeft = 0,
    SteerRight,
    Accelerate,
    Brake,
    Reverse,
    GearUp,
    GearDown,
    CockpitCamera,
    BumperCamera,
    ChaseCamera,
    PauseMenuUp,
    PauseMenuDown,
    PauseMenuSelect,
    Pause,
    StartOrRespawn,
    MenuA,
    MenuB,
    MenuZ,
    MenuStart,
    MenuL,
    MenuR,
    MenuCUp,
    MenuCDown,
    MenuCLeft,
    MenuCRight,
    MenuDUp,
    MenuDDown,
    MenuDLeft,
    MenuDRight,
    MenuStickLeft,
    MenuStickRight,
    MenuStickUp,
    MenuStickDown,
  };
};
inline constexpr int kRaceActionCount = 15;

// One parsed token of a binding text.
struct ControlBinding {
  bool isAxis = false;
  int32_t index = 0;  // SDL_GamepadButton, or SDL_GamepadAxis when isAxis
  int32_t sign = 1;   // +1 or -1; +1 for buttons
  bool operator==(const ControlBinding&) const = default;
};

struct ControlPreset {
  std::string_view name;
  std::array<std::string_view, kControlActionCount> texts;
};

extern const std::array<ControlPreset, 7> kControlPresets;

// The action's [Controls] key and name ("SteerLeft").
std::string_view ControlActionName(int action);

// One token ("a", "leftx-", "righttrigger"): the binding, or false when SDL
// knows no such button or axis.
bool ParseBindingToken(std::string_view token, ControlBinding& binding);

// A whole binding text; invalid tokens are dropped with a warning naming the
// action, empty pieces are skipped.
std::vector<ControlBinding> ParseControlBinding(std::string_view actionName, std::string_view text);

// Sets up the lists, device settings and dead zone of a new service.
void InitControlBindings(InputBindings& bindings, const GameConfig& config);
// Applies [Controls]: preset, per-action overrides, devices, dead zone.
void ApplyControlPreset(InputBindings& bindings, const GameConfig& config);
// Applies [Controls] to the running service, if there is one.
void ReapplyControls(const GameConfig& config);

// The action's value on a gamepad, 0..0x8000; 0 without the service.
int32_t ActionValue(SDL_Gamepad* gamepad, int action);
// Whether any binding of the action is an axis; false without the service.
bool HasAxisBinding(int action);

}  // namespace brackwind
