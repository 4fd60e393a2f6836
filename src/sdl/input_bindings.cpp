/*
 * Device ownership is not stored: ParseDeviceList works it out from the two settings and the open
 * gamepads whenever it is asked, so a hot-plug shows in the next read. ReadPlayerPads takes that
 * answer, merges a player's gamepads through ActionValue and StickValue, then lays KeyboardPad on
 * top. The free functions find the service through the SDL global property, so they see it between
 * the end of construction and the start of destruction. Scripted keys, swallowed keys, the packed
 * second pad and the wheel sum live in the service and are changed by these functions.
 */
#include "sdl/input_bindings.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "sdl/text.h"
#include "sdl/race_input.h"

namespace brackwind {

namespace {

struct PadRow {
  int action;
  uint16_t bit;
};

// The four stick actions are absent here because ReadPlayerPads reads them in pairs through
// StickValue.
constexpr PadRow kGamepadLayout[] = {
    {ControlAction::MenuA, pad_bits::kA},         {ControlAction::MenuB, pad_bits::kB},
    {ControlAction::MenuZ, pad_bits::kZ},         {ControlAction::MenuStart, pad_bits::kStart},
    {ControlAction::MenuL, pad_bits::kL},         {ControlAction::MenuR, pad_bits::kR},
    {ControlAction::MenuCUp, pad_bits::kCUp},     {ControlAction::MenuCDown, pad_bits::kCDown},
    {ControlAction::MenuCLeft, pad_bits::kCLeft}, {ControlAction::MenuCRight, pad_bits::kCRight},
    {ControlAction::MenuDUp, pad_bits::kUp},      {ControlAction::MenuDDown, pad_bits::kDown},
    {ControlAction::MenuDLeft, pad_bits::kLeft},  {ControlAction::MenuDRight, pad_bits::kRight},
};

struct KeyRow {
  SDL_Scancode key;
  uint16_t bit;
};

// The keyboard's console layout is fixed; the arrow keys drive the stick.
constexpr KeyRow kKeyboardLayout[] = {
    {SDL_SCANCODE_X, pad_bits::kA},       {SDL_SCANCODE_C, pad_bits::kB},
    {SDL_SCANCODE_Z, pad_bits::kZ},       {SDL_SCANCODE_RETURN, pad_bits::kStart},
    {SDL_SCANCODE_A, pad_bits::kL},       {SDL_SCANCODE_S, pad_bits::kR},
    {SDL_SCANCODE_I, pad_bits::kCUp},     {SDL_SCANCODE_K, pad_bits::kCDown},
    {SDL_SCANCODE_J, pad_bits::kCLeft},   {SDL_SCANCODE_L, pad_bits::kCRight},
    {SDL_SCANCODE_KP_8, pad_bits::kUp},   {SDL_SCANCODE_KP_2, pad_bits::kDown},
    {SDL_SCANCODE_KP_4, pad_bits::kLeft}, {SDL_SCANCODE_KP_6, pad_bits::kRight},
};

// A device setting "gamepad" followed by digits only: the 1-based position,
// 0 when the digits do not fit (which then names no gamepad at all).
std::optional<uint32_t> GamepadIndex(std::string_view setting) {
  constexpr std::string_view kPrefix = "gamepad";
  // A bare "gamepad" or one followed by other text yields nothing, and ParseDeviceList then
  // searches for it as part of a device name.
  if (!setting.starts_with(kPrefix) || setting.size() == kPrefix.size()) {
    return std::nullopt;
  }
  const std::string_view digits = setting.substr(kPrefix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    // Overflow gives 0 rather than nothing, so that "gamepad99999999999" is not taken for a device
    // name.
    return 0u;
  }
  return value;
}

void AppendDevices(PlayerDevices& to, const PlayerDevices& from) {
  to.keyboard = to.keyboard || from.keyboard;
  to.gamepads.insert(to.gamepads.end(), from.gamepads.begin(), from.gamepads.end());
}

}  // namespace

InputBindings::InputBindings(const GameConfig& config) {
  InitControlBindings(*this, config);
  raceInput = std::make_unique<RaceInput>();
  int count = 0;
  if (SDL_JoystickID* ids = SDL_GetGamepads(&count)) {
    for (int i = 0; i < count; ++i) {
      OpenGamepad(ids[i]);
    }
    SDL_free(ids);
  }
  // Published before the log line, because LogPlayerDevices reaches this object through the
  // property and would otherwise report no input devices.
  SDL_SetPointerProperty(SDL_GetGlobalProperties(), kInputBindingsProperty, this);
  LogPlayerDevices();
}

InputBindings::~InputBindings() {
  // Cleared only while it still points here, so that destroying one service does not unpublish
  // another that has replaced it.
  if (SDL_GetPointerProperty(SDL_GetGlobalProperties(), kInputBindingsProperty, nullptr) == this) {
    SDL_ClearProperty(SDL_GetGlobalProperties(), kInputBindingsProperty);
  }
  for (SDL_Gamepad* gamepad : gamepads) {
    SDL_CloseGamepad(gamepad);
  }
  gamepads.clear();
  raceInput.reset();
}

// SDL also sends an added event for gamepads present at startup, which the constructor may have
// opened already. The id check keeps such a gamepad from being listed twice and shifting the
// positions that settings like "gamepad2" refer to.
bool InputBindings::OpenGamepad(SDL_JoystickID id) {
  for (SDL_Gamepad* gamepad : gamepads) {
    if (SDL_GetGamepadID(gamepad) == id) {
      return false;
    }
  }
  SDL_Gamepad* gamepad = SDL_OpenGamepad(id);
  if (!gamepad) {
    SDL_LogWarn(SDL_LOG_CATEGORY_INPUT, "Cannot open gamepad: %s", SDL_GetError());
    return false;
  }
  gamepads.push_back(gamepad);
  const char* name = SDL_GetGamepadName(gamepad);
  SDL_LogInfo(SDL_LOG_CATEGORY_INPUT, "Using gamepad %d (%s).", static_cast<int>(gamepads.size()), name ? name : "");
  return true;
}

void InputBindings::HandleEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_EVENT_GAMEPAD_ADDED:
      if (OpenGamepad(event.gdevice.which)) {
        LogPlayerDevices();
      }
      break;
    case SDL_EVENT_GAMEPAD_REMOVED: {
      const auto found = std::find_if(gamepads.begin(), gamepads.end(), [&](SDL_Gamepad* gamepad) {
        return SDL_GetGamepadID(gamepad) == event.gdevice.which;
      });
      if (found != gamepads.end()) {
        // The handle is dead after this, so a PlayerDevices obtained earlier must not be used any
        // more. Later gamepads move down one place: with the first of two removed, "gamepad1"
        // names the former second.
        SDL_CloseGamepad(*found);
        gamepads.erase(found);
        LogPlayerDevices();
      }
      break;
    }
    case SDL_EVENT_MOUSE_WHEEL: {
      const float y = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
      // One notch adds 120 units; a smooth wheel's 0.25 adds 30, and fractions stay in the sum
      // until DropMouseWheelSteps finds a whole unit.
      wheelAmount += y * 120.0f;
      break;
    }
    default:
      break;
  }
}

// Explicit settings are served first, player 1 before player 2, and a gamepad claimed there is not
// handed out again. The "auto" players then share what is left. With both on "auto" and one
// gamepad, player 1 gets it and player 2 the keyboard; with three, player 1 gets the first, the
// third and the keyboard, player 2 the second.
PlayerDevices InputBindings::ParseDeviceList(int player, int playerCount) const {
  PlayerDevices devices[2];
  std::vector<int> autoPlayers;
  std::vector<bool> used(gamepads.size(), false);
  for (int p = 0; p < 2; ++p) {
    const std::string& setting = deviceSetting[static_cast<size_t>(p)];
    if (setting == "auto") {
      autoPlayers.push_back(p);
    } else if (setting == "none") {
    } else if (setting == "keyboard") {
      devices[p].keyboard = true;
    } else if (const std::optional<uint32_t> index = GamepadIndex(setting)) {
      // A position that is out of range or already claimed leaves the player without a gamepad;
      // there is no fallback to another one.
      if (*index >= 1 && *index <= gamepads.size() && !used[*index - 1]) {
        used[*index - 1] = true;
        devices[p].gamepads.push_back(gamepads[*index - 1]);
      }
    } else {
      for (size_t i = 0; i < gamepads.size(); ++i) {
        const char* name = SDL_GetGamepadName(gamepads[i]);
        // The first unclaimed match wins, so the same name text in both settings gives two
        // identical gamepads to different players.
        if (!used[i] && LowerAscii(name ? name : "").find(setting) != std::string::npos) {
          used[i] = true;
          devices[p].gamepads.push_back(gamepads[i]);
          break;
        }
      }
    }
  }
  const bool keyboardTaken = devices[0].keyboard || devices[1].keyboard;
  if (!autoPlayers.empty()) {
    size_t handed = 0;
    for (size_t i = 0; i < gamepads.size(); ++i) {
      if (used[i]) {
        continue;
      }
      // One gamepad per auto player in turn; the surplus goes to the first of them.
      const int to = handed < autoPlayers.size() ? autoPlayers[handed] : autoPlayers.front();
      devices[to].gamepads.push_back(gamepads[i]);
      ++handed;
    }
    if (!keyboardTaken) {
      int keyboardTo = autoPlayers.front();
      for (size_t a = 0; a < autoPlayers.size(); ++a) {
        // Only the first `handed` auto players received a gamepad here.
        if (a >= handed) {
          keyboardTo = autoPlayers[a];
          break;
        }
      }
      devices[keyboardTo].keyboard = true;
    }
  }
  // Merged after the sharing, so that a lone player can use the devices assigned to either player.
  if (playerCount < 2) {
    AppendDevices(devices[0], devices[1]);
    devices[1] = {};
  }
  return devices[player == 1 ? 1 : 0];
}

// The strongest binding wins. A pressed button counts as 0x8000, which an axis reaches too when
// -32768 is read with sign -1. The dead zone cuts but does not rescale: with 8000, an axis at 8000
// gives 0 and one at 8001 gives 8001.
int32_t InputBindings::ActionValue(SDL_Gamepad* gamepad, int action) const {
  if (!gamepad || action < 0 || action >= kControlActionCount) {
    return 0;
  }
  int32_t best = 0;
  for (const ControlBinding& binding : bindings[static_cast<size_t>(action)]) {
    int32_t value = 0;
    if (binding.isAxis) {
      const int32_t v =
          static_cast<int32_t>(SDL_GetGamepadAxis(gamepad, static_cast<SDL_GamepadAxis>(binding.index))) * binding.sign;
      value = (v > 0 && v > deadZone) ? v : 0;
    } else {
      value = SDL_GetGamepadButton(gamepad, static_cast<SDL_GamepadButton>(binding.index)) ? 0x8000 : 0;
    }
    best = std::max(best, value);
  }
  return best;
}

InputBindings* GetInputBindings() {
  return static_cast<InputBindings*>(
      SDL_GetPointerProperty(SDL_GetGlobalProperties(), kInputBindingsProperty, nullptr));
}

PlayerDevices GetPlayerDevices(int player, int playerCount) {
  const InputBindings* service = GetInputBindings();
  return service ? service->ParseDeviceList(player, playerCount) : PlayerDevices{};
}

// Maps the difference of two opposite actions to -80..80. A full 32768 is clamped to 32767 and
// gives 80, 16384 gives 40, and differences up to 409 truncate to 0.
int8_t StickValue(const InputBindings& service, SDL_Gamepad* gamepad, int negative, int positive) {
  int64_t v = static_cast<int64_t>(service.ActionValue(gamepad, positive)) - service.ActionValue(gamepad, negative);
  v = std::clamp<int64_t>(v, -32768, 32767);
  return static_cast<int8_t>(std::clamp<int64_t>(v * 80 / 32767, -80, 80));
}

void KeyboardPad(ControllerPad& pad) {
  bool typing = false;
  int count = 0;
  if (SDL_Window** windows = SDL_GetWindows(&count)) {
    // Letters typed into a text field must not press pad buttons; the arrow keys below are read
    // regardless.
    typing = count > 0 && SDL_TextInputActive(windows[0]);
    SDL_free(windows);
  }
  if (!typing) {
    for (const KeyRow& row : kKeyboardLayout) {
      if (IsKeyDown(row.key)) {
        pad.buttons = static_cast<uint16_t>(pad.buttons | row.bit);
      }
    }
  }
  const int x = (IsKeyDown(SDL_SCANCODE_RIGHT) ? 80 : 0) - (IsKeyDown(SDL_SCANCODE_LEFT) ? 80 : 0);
  const int y = (IsKeyDown(SDL_SCANCODE_UP) ? 80 : 0) - (IsKeyDown(SDL_SCANCODE_DOWN) ? 80 : 0);
  // Opposite arrows cancel to 0, and a 0 leaves the stick value a gamepad has already set.
  if (x != 0) {
    pad.stickX = static_cast<int8_t>(x);
  }
  if (y != 0) {
    pad.stickY = static_cast<int8_t>(y);
  }
}

void ReadPlayerPads(std::span<ControllerPad, 4> pads, int playerCount, bool inRace) {
  std::fill(pads.begin(), pads.end(), ControllerPad{});
  const InputBindings* service = GetInputBindings();
  const int players = std::min(playerCount, 2);
  for (int i = 0; i < players; ++i) {
    const PlayerDevices devices = GetPlayerDevices(i, playerCount);
    ControllerPad& pad = pads[static_cast<size_t>(i)];
    // Player 2's race pad comes from the race controls; player 1 keeps the bindings below in a
    // race as well.
    if (inRace && i == 1) {
      pad = RacePlayer2Pad(devices);
      continue;
    }
    if (service) {
      for (SDL_Gamepad* gamepad : devices.gamepads) {
        for (const PadRow& row : kGamepadLayout) {
          // More than half of the full 0x8000 counts as pressed, so an axis bound to a button
          // triggers at 16385, not at 16384.
          if (service->ActionValue(gamepad, row.action) > 0x4000) {
            pad.buttons = static_cast<uint16_t>(pad.buttons | row.bit);
          }
        }
        const int8_t x = StickValue(*service, gamepad, ControlAction::MenuStickLeft, ControlAction::MenuStickRight);
        // Up is passed as the negative side, so full up reads -80 and is negated to the pad's +80.
        const int8_t y = static_cast<int8_t>(
            -StickValue(*service, gamepad, ControlAction::MenuStickUp, ControlAction::MenuStickDown));
        // Skipping 0 keeps a centred gamepad from wiping out the deflection of an earlier one.
        if (x != 0) {
          pad.stickX = x;
        }
        if (y != 0) {
          pad.stickY = y;
        }
      }
    }
    if (devices.keyboard) {
      KeyboardPad(pad);
    }
  }
  // Set after the loop, which may replace a whole pad record.
  pads[0].connected = 1;
  // Asked as for two players: with a count of 1, player 2's devices are merged into player 1's and
  // the second pad would look unplugged.
  const PlayerDevices second = GetPlayerDevices(1, 2);
  pads[1].connected = (second.keyboard || !second.gamepads.empty()) ? 1 : 0;
}

// Reading can change state: the first read that finds a swallowed key released drops it from the
// list, and the next press counts again. A scripted hold counts as down here, so it keeps the key
// swallowed too.
bool IsKeyDown(int32_t scancode) {
  int count = 0;
  const bool* state = SDL_GetKeyboardState(&count);
  const bool physical = state && scancode >= 0 && scancode < count && state[scancode];
  InputBindings* service = GetInputBindings();
  if (!service) {
    return physical;
  }
  const bool down =
      physical || std::find(service->heldKeys.begin(), service->heldKeys.end(), scancode) != service->heldKeys.end();
  const auto swallowed = std::find(service->swallowedKeys.begin(), service->swallowedKeys.end(), scancode);
  if (swallowed != service->swallowedKeys.end()) {
    if (!down) {
      service->swallowedKeys.erase(swallowed);
    }
    return false;
  }
  return down;
}

void SwallowKey(int32_t scancode) {
  if (InputBindings* service = GetInputBindings()) {
    auto& keys = service->swallowedKeys;
    // IsKeyDown erases one entry per read, so a duplicate would outlive the release.
    if (std::find(keys.begin(), keys.end(), scancode) == keys.end()) {
      keys.push_back(scancode);
    }
  }
}

void SetScriptedKeys(std::span<const int32_t> scancodes) {
  if (InputBindings* service = GetInputBindings()) {
    // Replaces the previous set; an empty span releases the scripted keys.
    service->heldKeys.assign(scancodes.begin(), scancodes.end());
  }
}

void SetScriptedPad(const ControllerPad& pad) {
  if (InputBindings* service = GetInputBindings()) {
    // The casts through uint8_t stop sign extension: a stickX of -1 must fill bits 16 to 23 alone,
    // not spill into stickY.
    service->secondPad = static_cast<uint32_t>(pad.buttons) |
                         (static_cast<uint32_t>(static_cast<uint8_t>(pad.stickX)) << 16) |
                         (static_cast<uint32_t>(static_cast<uint8_t>(pad.stickY)) << 24);
    service->secondPadConnected = pad.connected != 0;
  }
}

bool GetScriptedPad(uint16_t* buttons, int8_t* stickX, int8_t* stickY) {
  const InputBindings* service = GetInputBindings();
  // Without a service the word is 0, so the outputs are still written, as zeros. Null pointers are
  // skipped.
  const uint32_t word = service ? service->secondPad : 0;
  if (buttons) {
    *buttons = static_cast<uint16_t>(word & 0xFFFF);
  }
  if (stickX) {
    *stickX = static_cast<int8_t>(static_cast<uint8_t>((word >> 16) & 0xFF));
  }
  if (stickY) {
    *stickY = static_cast<int8_t>(static_cast<uint8_t>((word >> 24) & 0xFF));
  }
  return service && service->secondPadConnected;
}

void ResetMouseWheel() {
  if (InputBindings* service = GetInputBindings()) {
    service->wheelAmount = 0.0f;
  }
}

int32_t DropMouseWheelSteps() {
  InputBindings* service = GetInputBindings();
  // An infinite or NaN sum would stay so through later additions, so it is reset.
  if (!service || !std::isfinite(service->wheelAmount)) {
    if (service) {
      service->wheelAmount = 0.0f;
    }
    return 0;
  }
  const float whole = std::trunc(service->wheelAmount);
  // A wheel that ran away for hours must not overflow the integer.
  const float clamped = std::clamp(whole, -2147483520.0f, 2147483520.0f);
  // Takes off the unclamped whole part: 150.5 returns 150 and keeps 0.5, while an excess beyond
  // the clamp is discarded instead of returned by later calls.
  service->wheelAmount -= whole;
  return static_cast<int32_t>(clamped);
}

std::string DescribePlayerDevices(const PlayerDevices& devices) {
  std::string text;
  for (SDL_Gamepad* gamepad : devices.gamepads) {
    const char* name = SDL_GetGamepadName(gamepad);
    if (!text.empty()) {
      text += ", ";
    }
    text += (name && *name) ? name : "a gamepad";
  }
  if (devices.keyboard) {
    text += text.empty() ? "the keyboard" : ", the keyboard";
  }
  return text.empty() ? std::string("no input devices") : text;
}

void LogPlayerDevices() {
  for (int player = 0; player < 2; ++player) {
    // Uses a count of 2 to show the two-player split, whatever the current game uses.
    const std::string text = DescribePlayerDevices(GetPlayerDevices(player, 2));
    SDL_LogInfo(SDL_LOG_CATEGORY_INPUT, "Using %s for player %d.", text.c_str(), player + 1);
  }
}

}  // namespace brackwind
