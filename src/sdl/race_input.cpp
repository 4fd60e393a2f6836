/*
 * Turns SDL device state into the flag word, steering and throttle that the race engine reads, and
 * drives force feedback for player 1. Each poll samples keys, pads and mouse into a current and a
 * previous buffer, then evaluates control slots against both, so a press is a difference between
 * two polls. Engine values are reached through the linked pointers in gEngine, while per-race
 * state lives in one RaceInput found through an SDL global property. The link and the RaceInput
 * must both exist before a poll can report anything useful. AcquireRaceGamepad opens the gamepad
 * and creates the haptic effects that the rumble and steering-force functions later update, until
 * the matching ReleaseRaceGamepad.
 */
#include "sdl/race_input.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "sdl/input_bindings.h"

namespace brackwind {

namespace {

// Starts with every pointer null, so before SetRaceEngineLink runs each value reads as 0 and
// writes are dropped by Put.
RaceEngineLink gEngine;

int32_t Get(const int32_t* value) { return value ? *value : 0; }
void Put(int32_t* target, int32_t value) {
  if (target) {
    *target = value;
  }
}

// DirectInput keyboard codes follow the keyboard's scan-code set 1; SDL's
// scancodes follow USB HID usages. The table pairs the two for every key a
// standard keyboard has.
constexpr std::array<SDL_Scancode, 256> MakeKeyTable() {
  // Zero-filled, and zero is SDL_SCANCODE_UNKNOWN, so any code not assigned below maps to no key.
  std::array<SDL_Scancode, 256> t{};
  const SDL_Scancode row1[] = {
      SDL_SCANCODE_ESCAPE,      SDL_SCANCODE_1,           SDL_SCANCODE_2,
      SDL_SCANCODE_3,           SDL_SCANCODE_4,           SDL_SCANCODE_5,
      SDL_SCANCODE_6,           SDL_SCANCODE_7,           SDL_SCANCODE_8,
      SDL_SCANCODE_9,           SDL_SCANCODE_0,           SDL_SCANCODE_MINUS,
      SDL_SCANCODE_EQUALS,      SDL_SCANCODE_BACKSPACE,   SDL_SCANCODE_TAB,
      SDL_SCANCODE_Q,           SDL_SCANCODE_W,           SDL_SCANCODE_E,
      SDL_SCANCODE_R,           SDL_SCANCODE_T,           SDL_SCANCODE_Y,
      SDL_SCANCODE_U,           SDL_SCANCODE_I,           SDL_SCANCODE_O,
      SDL_SCANCODE_P,           SDL_SCANCODE_LEFTBRACKET, SDL_SCANCODE_RIGHTBRACKET,
      SDL_SCANCODE_RETURN,      SDL_SCANCODE_LCTRL,       SDL_SCANCODE_A,
      SDL_SCANCODE_S,           SDL_SCANCODE_D,           SDL_SCANCODE_F,
      SDL_SCANCODE_G,           SDL_SCANCODE_H,           SDL_SCANCODE_J,
      SDL_SCANCODE_K,           SDL_SCANCODE_L,           SDL_SCANCODE_SEMICOLON,
      SDL_SCANCODE_APOSTROPHE,  SDL_SCANCODE_GRAVE,       SDL_SCANCODE_LSHIFT,
      SDL_SCANCODE_BACKSLASH,   SDL_SCANCODE_Z,           SDL_SCANCODE_X,
      SDL_SCANCODE_C,           SDL_SCANCODE_V,           SDL_SCANCODE_B,
      SDL_SCANCODE_N,           SDL_SCANCODE_M,           SDL_SCANCODE_COMMA,
      SDL_SCANCODE_PERIOD,      SDL_SCANCODE_SLASH,       SDL_SCANCODE_RSHIFT,
      SDL_SCANCODE_KP_MULTIPLY, SDL_SCANCODE_LALT,        SDL_SCANCODE_SPACE,
      SDL_SCANCODE_CAPSLOCK,    SDL_SCANCODE_F1,          SDL_SCANCODE_F2,
      SDL_SCANCODE_F3,          SDL_SCANCODE_F4,          SDL_SCANCODE_F5,
      SDL_SCANCODE_F6,          SDL_SCANCODE_F7,          SDL_SCANCODE_F8,
      SDL_SCANCODE_F9,          SDL_SCANCODE_F10,         SDL_SCANCODE_NUMLOCKCLEAR,
      SDL_SCANCODE_SCROLLLOCK,  SDL_SCANCODE_KP_7,        SDL_SCANCODE_KP_8,
      SDL_SCANCODE_KP_9,        SDL_SCANCODE_KP_MINUS,    SDL_SCANCODE_KP_4,
      SDL_SCANCODE_KP_5,        SDL_SCANCODE_KP_6,        SDL_SCANCODE_KP_PLUS,
      SDL_SCANCODE_KP_1,        SDL_SCANCODE_KP_2,        SDL_SCANCODE_KP_3,
      SDL_SCANCODE_KP_0,        SDL_SCANCODE_KP_PERIOD,
  };
  // The list is positional: one missing or extra key would shift every later code onto the wrong
  // key.
  static_assert(sizeof(row1) / sizeof(row1[0]) == 83);
  // Code 0 means no key, so the list starts at code 1: Return is entry 27 and lands on code 28,
  // which is kKeyReturn (0x1C).
  for (size_t i = 0; i < 83; ++i) {
    t[i + 1] = row1[i];
  }
  t[86] = SDL_SCANCODE_NONUSBACKSLASH;
  t[87] = SDL_SCANCODE_F11;
  t[88] = SDL_SCANCODE_F12;
  // The extended keys carry the scan code of their plain twin plus 0x80: keypad Enter is 0x1C +
  // 0x80 = 0x9C, right Ctrl 0x1D + 0x80 = 0x9D.
  t[0x9C] = SDL_SCANCODE_KP_ENTER;
  t[0x9D] = SDL_SCANCODE_RCTRL;
  t[0xB5] = SDL_SCANCODE_KP_DIVIDE;
  t[0xB7] = SDL_SCANCODE_PRINTSCREEN;
  t[0xB8] = SDL_SCANCODE_RALT;
  t[0xC5] = SDL_SCANCODE_PAUSE;
  t[0xC7] = SDL_SCANCODE_HOME;
  t[0xC8] = SDL_SCANCODE_UP;
  t[0xC9] = SDL_SCANCODE_PAGEUP;
  t[0xCB] = SDL_SCANCODE_LEFT;
  t[0xCD] = SDL_SCANCODE_RIGHT;
  t[0xCF] = SDL_SCANCODE_END;
  t[0xD0] = SDL_SCANCODE_DOWN;
  t[0xD1] = SDL_SCANCODE_PAGEDOWN;
  t[0xD2] = SDL_SCANCODE_INSERT;
  t[0xD3] = SDL_SCANCODE_DELETE;
  t[0xDB] = SDL_SCANCODE_LGUI;
  t[0xDC] = SDL_SCANCODE_RGUI;
  t[0xDD] = SDL_SCANCODE_APPLICATION;
  return t;
}
constexpr std::array<SDL_Scancode, 256> kKeyTable = MakeKeyTable();

// Key codes the poll names itself.
constexpr int kKeyEscape = 0x01;
constexpr int kKeyReturn = 0x1C;
// F5 to F9 have consecutive codes, which the poll relies on when it adds 0 to 4 to this one.
constexpr int kKeyF5 = 0x3F;
constexpr int kKeyF12 = 0x58;
constexpr int kKeyPadEnter = 0x9C;

// The engine slot each race action feeds.
constexpr int kActionSlot[kRaceActionCount] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 16};

// The race action that feeds a slot, or -1.
int SlotAction(int slot) {
  for (int action = 0; action < kRaceActionCount; ++action) {
    if (kActionSlot[action] == slot) {
      return action;
    }
  }
  // Reached for slots such as 7 and 11, which no race action feeds; PadValue then reads them as 0.
  return -1;
}

// Accumulated mouse counts that make a full deflection of 128, by sensitivity setting: 803 counts
// at setting 0, but only 128 at setting 7.
constexpr int32_t kMouseSensitivity[8] = {803, 618, 475, 366, 281, 216, 166, 128};

// Code 0 marks an empty entry, so it must not count as a key.
bool IsKeyboardCode(uint16_t code) { return code >= 1 && code <= 255; }
bool IsGamepadCode(uint16_t code) { return code == control_code::kGamepad || (code >= 0x8000 && code <= 0x85FF); }
bool IsMouseButtonCode(uint16_t code) { return code >= 0x0300 && code <= 0x0303; }
// Three axes of 0x200 codes each, from kMouseX up to the end of the kMouseWheel range.
bool IsMouseAxisCode(uint16_t code) { return code >= 0x8600 && code <= 0x8BFF; }

// Clamped because the result indexes controlSets, whatever number the engine holds.
int32_t DeviceType() { return std::clamp(Get(gEngine.inputDeviceType), 0, kRaceControlSets - 1); }

// Falls back to three empty codes, so callers can index entries 0 to 2 without a null check. The
// set is not checked here: callers pass 0 or the clamped DeviceType().
const uint16_t* SlotCodes(int set, int slot) {
  static constexpr uint16_t kNone[3] = {0, 0, 0};
  if (!gEngine.controlSets || slot < 0 || slot >= kRaceControlSlots) {
    return kNone;
  }
  return gEngine.controlSets[set][slot];
}

// Answers questions about a slot from the two latest samples in a RaceInput. A slot's first code
// may name any device, while its second and third count only when they are keyboard codes. The
// control set is fixed at construction, so one reader serves one poll, and the RaceInput must
// outlive it.
class SlotReader {
 public:
  explicit SlotReader(const RaceInput& input) : in_(input), codes_set_(DeviceType()) {}

  bool KeyDown(int code, bool current) const {
    return code > 0 && code < 256 && in_.keys[current ? in_.currentKeys : in_.previousKeys][code] != 0;
  }
  bool KeyWentDown(int code) const { return KeyDown(code, true) && !KeyDown(code, false); }

  // Pad samples are stored by action, not by slot, hence the translation first.
  int32_t PadValue(int slot, bool current) const {
    const int action = SlotAction(slot);
    return action < 0 ? 0 : in_.pads[current ? in_.currentPad : in_.previousPad][action];
  }

  int32_t MouseAxis(uint16_t code, bool current) const {
    const RaceMouseRecord& m = in_.mouse[current ? in_.currentMouse : in_.previousMouse];
    // Each axis spans 0x200 codes, so the shift drops the direction bit 0x100: 0x8900 - 0x8600 =
    // 0x300, shifted by 9 is 1, the y axis.
    switch ((code - control_code::kMouseX) >> 9) {
      case 0:
        return m.x;
      case 1:
        return m.y;
      default:
        return m.wheel;
    }
  }

  // The first code's own state at one sample.
  bool FirstHeld(int slot, bool current) const {
    const uint16_t code = SlotCodes(codes_set_, slot)[0];
    if (IsKeyboardCode(code)) {
      return KeyDown(code, current);
    }
    if (IsGamepadCode(code)) {
      // Scales 0..32768 to 0..128 and asks for more than 50, so a pad action counts as held from
      // 13056 upwards (13056 * 128 / 32768 = 51).
      return PadValue(slot, current) * 128 / 32768 > 50;
    }
    if (IsMouseButtonCode(code)) {
      return in_.mouse[current ? in_.currentMouse : in_.previousMouse].buttons[code - 0x0300] != 0;
    }
    if (IsMouseAxisCode(code)) {
      const int32_t a = MouseAxis(code, current);
      // The direction bit selects one half of the axis, which lets two slots share a mouse axis,
      // one for each direction.
      return (code & control_code::kPositive) ? a > 50 : a < -50;
    }
    return false;
  }

  bool Held(int slot) const {
    const uint16_t* codes = SlotCodes(codes_set_, slot);
    return FirstHeld(slot, true) || (IsKeyboardCode(codes[1]) && KeyDown(codes[1], true)) ||
           (IsKeyboardCode(codes[2]) && KeyDown(codes[2], true));
  }

  // Edges are taken per code, not per slot: pressing the second key while the first is still down
  // counts as a new press.
  bool Pressed(int slot) const {
    const uint16_t* codes = SlotCodes(codes_set_, slot);
    return (FirstHeld(slot, true) && !FirstHeld(slot, false)) || (IsKeyboardCode(codes[1]) && KeyWentDown(codes[1])) ||
           (IsKeyboardCode(codes[2]) && KeyWentDown(codes[2]));
  }

  // Whether one of the slot's keyboard codes went down at this sample.
  bool KeyboardPressed(int slot) const {
    const uint16_t* codes = SlotCodes(codes_set_, slot);
    return std::any_of(codes, codes + 3, [&](uint16_t c) { return IsKeyboardCode(c) && KeyWentDown(c); });
  }

  // Gives an analogue deflection of 0 to 80, or -1 for "nothing to report", which tells the caller
  // to keep its own value. Slots whose first code is a key, a mouse button or kGamepad give -1, so
  // their steering shows only in the flag bits.
  int32_t AxisValue(int slot) const {
    const uint16_t* codes = SlotCodes(codes_set_, slot);
    const uint16_t code = codes[0];
    if (code >= 0x8000 && code <= 0x85FF) {
      int32_t c = PadValue(slot, true) * 128 / 32768;
      // A held keyboard alternative overrides the pad with full deflection, 128, which becomes 80
      // below.
      if ((IsKeyboardCode(codes[1]) && KeyDown(codes[1], true)) ||
          (IsKeyboardCode(codes[2]) && KeyDown(codes[2], true))) {
        c = 128;
      }
      return c > 0 ? c * 80 / 128 : -1;
    }
    if (IsMouseAxisCode(code)) {
      const int32_t a = MouseAxis(code, true);
      if (code & control_code::kPositive) {
        // Rescales 128 to the engine's 80: a deflection of 64 gives 40.
        return a > 0 ? a * 80 / 128 : -1;
      }
      return a < 0 ? -a * 80 / 128 : -1;
    }
    return -1;
  }

 private:
  const RaceInput& in_;
  int codes_set_;
};

// Effects need device type 1 or 2, the engine's switch on, a gamepad found capable by
// AcquireRaceGamepad, and a live race rather than a replay.
bool ForceFeedbackAllowed(const RaceInput& input) {
  const int32_t type = Get(gEngine.inputDeviceType);
  return (type == 1 || type == 2) && Get(gEngine.forceFeedback) != 0 && input.rumbleCapable &&
         Get(gEngine.replayState) == 0;
}

void SampleKeys(RaceInput& input) {
  // Swapping before filling turns the last sample into the previous one; the older buffer is then
  // overwritten.
  std::swap(input.currentKeys, input.previousKeys);
  uint8_t* keys = input.keys[input.currentKeys];
  std::fill(keys, keys + 256, 0);
  for (int code = 1; code < 256; ++code) {
    const SDL_Scancode scancode = kKeyTable[static_cast<size_t>(code)];
    if (scancode != SDL_SCANCODE_UNKNOWN && IsKeyDown(scancode)) {
      // 0x80 follows the DirectInput convention for a key that is down; the readers here test only
      // for nonzero.
      keys[code] = 0x80;
    }
  }
  const bool keyboardDrives = GetPlayerDevices(0, Get(gEngine.humanPlayers)).keyboard;
  // The clearing is skipped while paused, so the keyboard can still work the pause menu.
  if (!keyboardDrives && Get(gEngine.pauseState) == 0) {
    // Player 1 drives with a gamepad: the keyboard belongs to someone else.
    for (const int set : {0, DeviceType()}) {
      // Clears the key bytes themselves, for slots 0 to 10 of both the keyboard set and the active
      // set. A key that is also bound to a higher slot goes silent there too.
      for (int slot = 0; slot <= 10; ++slot) {
        for (int i = 0; i < 3; ++i) {
          const uint16_t code = SlotCodes(set, slot)[i];
          if (IsKeyboardCode(code)) {
            keys[code] = 0;
          }
        }
      }
    }
  }
}

void SamplePads(RaceInput& input) {
  std::swap(input.currentPad, input.previousPad);
  int32_t* values = input.pads[input.currentPad];
  std::fill(values, values + 33, 0);
  // With several gamepads the strongest value wins for each action, so an idle one does not cancel
  // another in use.
  for (SDL_Gamepad* gamepad : GetPlayerDevices(0, Get(gEngine.humanPlayers)).gamepads) {
    for (int action = 0; action < kRaceActionCount; ++action) {
      values[action] = std::max(values[action], ActionValue(gamepad, action));
    }
  }
}

// Scales raw counts so that f gives 128, and cuts an overshoot back to f. With f = 366, raw 400
// would give 139, so normal becomes 128 and raw 366. Without the cut, moving the mouse back would
// first have to unwind the excess before the deflection changed.
void NormaliseAxis(int32_t& raw, int32_t& normal, int32_t f) {
  normal = raw * 128 / f;
  if (normal < -128) {
    normal = -128;
    raw = -f;
  } else if (normal > 128) {
    normal = 128;
    raw = f;
  }
}

int32_t AddMotion(int32_t raw, double motion) {
  // Adding in double avoids integer overflow, and the limit of a million keeps the later raw * 128
  // inside 32 bits.
  const double sum = static_cast<double>(raw) + std::trunc(motion);
  return static_cast<int32_t>(std::clamp(sum, -1.0e6, 1.0e6));
}

void SampleMouse(RaceInput& input) {
  std::swap(input.currentMouse, input.previousMouse);
  const RaceMouseRecord& before = input.mouse[input.previousMouse];
  RaceMouseRecord& now = input.mouse[input.currentMouse];
  float dx = 0.0f;
  float dy = 0.0f;
  // SDL returns the motion since the previous call and resets it, so this must run once per poll,
  // and another caller would take counts away from the race.
  const SDL_MouseButtonFlags buttons = SDL_GetRelativeMouseState(&dx, &dy);
  const int32_t wheel = DropMouseWheelSteps();
  // Only the accumulators carry over from the previous record; positions and buttons are rebuilt
  // from this sample.
  now = {};
  now.rawX = AddMotion(before.rawX, dx);
  now.rawY = AddMotion(before.rawY, dy);
  now.rawWheel = AddMotion(before.rawWheel, wheel);
  const int32_t f = kMouseSensitivity[std::clamp(Get(gEngine.mouseSensitivity), 0, 7)];
  NormaliseAxis(now.rawX, now.x, f);
  NormaliseAxis(now.rawY, now.y, f);
  NormaliseAxis(now.rawWheel, now.wheel, f);
  // The order must match RaceMouseRecord::buttons, because codes 0x0300 to 0x0303 index that
  // array.
  const SDL_MouseButtonFlags masks[4] = {SDL_BUTTON_LMASK, SDL_BUTTON_RMASK, SDL_BUTTON_MMASK, SDL_BUTTON_X1MASK};
  for (int i = 0; i < 4; ++i) {
    now.buttons[i] = (buttons & masks[i]) ? 0x80 : 0;
  }
}

// Runs on each press of slot 16 outside replays, not just the first, so in mode 2 the recording
// callback can be called more than once in a race.
void MarkRaceStarted() {
  Put(gEngine.raceStarted, 1);
  if (Get(gEngine.gameMode) == 2 && gEngine.startGhostRecording) {
    gEngine.startGhostRecording();
  }
}

// Null while no RaceInput is published; the entry points below check for that and then do nothing
// or report zeros.
RaceInput* FindRaceInput() {
  return static_cast<RaceInput*>(SDL_GetPointerProperty(SDL_GetGlobalProperties(), kRaceInputProperty, nullptr));
}

}  // namespace

// A and up share one key, as do B and down, so a key cannot be mapped back to a single bit.
const std::array<RaceKeyRow, 12> kRaceKeyTable = {{
    {pad_bits::kA, SDL_SCANCODE_UP},
    {pad_bits::kUp, SDL_SCANCODE_UP},
    {pad_bits::kB, SDL_SCANCODE_DOWN},
    {pad_bits::kDown, SDL_SCANCODE_DOWN},
    {pad_bits::kLeft, SDL_SCANCODE_LEFT},
    {pad_bits::kRight, SDL_SCANCODE_RIGHT},
    {pad_bits::kStart, SDL_SCANCODE_ESCAPE},
    {pad_bits::kZ, SDL_SCANCODE_SPACE},
    {pad_bits::kCUp, SDL_SCANCODE_DELETE},
    {pad_bits::kCLeft, SDL_SCANCODE_END},
    {pad_bits::kCDown, SDL_SCANCODE_PAGEDOWN},
    {pad_bits::kCRight, SDL_SCANCODE_RETURN},
}};

// The struct is copied, so the caller's own may go away, but the values it points to must stay
// alive until the link is replaced or cleared.
void SetRaceEngineLink(const RaceEngineLink* link) { gEngine = link ? *link : RaceEngineLink{}; }

SDL_Scancode KeyCodeToScancode(int code) {
  return (code >= 0 && code < 256) ? kKeyTable[static_cast<size_t>(code)] : SDL_SCANCODE_UNKNOWN;
}

// The raw address is published, so the object must stay where it was built. A later RaceInput
// replaces an earlier one as the published object.
RaceInput::RaceInput() { SDL_SetPointerProperty(SDL_GetGlobalProperties(), kRaceInputProperty, this); }

RaceInput::~RaceInput() {
  // Clears the property only if it still names this object, so destroying an older RaceInput does
  // not unpublish a newer one.
  if (FindRaceInput() == this) {
    SDL_ClearProperty(SDL_GetGlobalProperties(), kRaceInputProperty);
  }
  openCount = 1;
  // The haptic device was opened from the gamepad's joystick, so it is closed first.
  if (haptic) {
    SDL_CloseHaptic(haptic);
  }
  if (gamepad) {
    SDL_CloseGamepad(gamepad);
  }
}

namespace {

// One poll: samples, then the flag word; steering and throttle stay 0 on
// every path that does not set them.
uint32_t EvaluateRaceControls(RaceInput& input, int32_t& steering, int32_t& throttle) {
  // Stops at 0x7FFF instead of overflowing, so the start-up test on the overlay key stays passed
  // in a long session.
  if (input.frameCount < 0x7FFF) {
    ++input.frameCount;
  }
  ++input.pollCount;
  // Sampling comes before any early return, so each poll compares against the poll just before it.
  SampleKeys(input);
  const int32_t deviceType = Get(gEngine.inputDeviceType);
  if (deviceType == 1 || deviceType == 2) {
    SamplePads(input);
  }
  SampleMouse(input);

  const SlotReader slots(input);
  const int32_t pauseState = Get(gEngine.pauseState);
  const bool paused = pauseState != 0;
  const int32_t replay = Get(gEngine.replayState);
  const int32_t mode = Get(gEngine.gameMode);
  const bool demoOrWinner = mode == 4 || mode == 5;

  // Slot 15 has two meanings: while paused it returns 0x8000 at once, otherwise it raises a pause
  // request with 0x4000.
  const bool pausePressed = slots.Pressed(15);
  if (pausePressed && paused) {
    // Only a keyboard press writes the menu choice, 1 in pause state 2 and 0 otherwise; a pad
    // press leaves the choice as it was.
    if (slots.KeyboardPressed(15)) {
      Put(gEngine.pauseChoice, pauseState == 2 ? 1 : 0);
    }
    return 0x8000;
  }
  const bool enter = slots.KeyWentDown(kKeyReturn) || slots.KeyWentDown(kKeyPadEnter);
  // A paused press of slot 15 has already returned, so here it means a running race. Enter also
  // asks for the pause in a replay, and Enter or Escape in mode 5.
  if (pausePressed || (replay != 0 && enter) || (mode == 5 && (enter || slots.KeyWentDown(kKeyEscape)))) {
    input.pauseRequest = 1;
    return 0x4000;
  }
  // Until the race is started, only slot 16 has an effect beyond the pause handling above, and
  // steering and throttle stay 0.
  if (Get(gEngine.raceStarted) == 0 && replay == 0) {
    if (slots.Pressed(16)) {
      MarkRaceStarted();
    }
    return 0;
  }

  // F5 to F9 flip switches 0 to 4: F7 gives i = 2, the lap times.
  for (int i = 0; i < 5; ++i) {
    if (slots.KeyWentDown(kKeyF5 + i) && gEngine.toggleHudSwitch) {
      gEngine.toggleHudSwitch(i);
    }
  }
  if (slots.KeyWentDown(kKeyF12) && gEngine.playNextRaceMusic) {
    gEngine.playNextRaceMusic();
  }
  // Read directly from the keyboard, not from the sampled codes, so it needs its own memory of the
  // last state to act once per press. Presses during the first 15 polls are ignored.
  const bool overlayKey = IsKeyDown(SDL_SCANCODE_F);
  if (overlayKey && !input.overlayKeyWasDown && input.frameCount > 15) {
    OverlayMode = (OverlayMode + 1) % 3;
  }
  input.overlayKeyWasDown = overlayKey ? 1 : 0;

  uint32_t flags = 0;
  if (replay != 0) {
    if (replay == 2) {
      for (int slot = 8; slot <= 10; ++slot) {
        if (slots.Pressed(slot)) {
          flags |= 1u << slot;
        }
      }
    }
    if (slots.Pressed(11)) {
      flags |= 0x0800;
    }
    if (slots.Pressed(21)) {
      // Sets bit 20 for slot 21 together with 0x400, the bit that slot 10 uses.
      flags |= 0x100400;
    }
    // These repeat while held, unlike the presses around them. The bit is the slot number minus
    // one: slot 22 sets bit 21.
    for (int slot = 22; slot <= 25; ++slot) {
      if (slots.Held(slot)) {
        flags |= 1u << (slot - 1);
      }
    }
    if (slots.Pressed(26)) {
      flags |= 0x200000;
    }
    if (slots.Pressed(27)) {
      flags |= 0x400000;
    }
    return flags;
  }

  if (slots.Pressed(16)) {
    // Two presses at most 15 polls apart ask for a respawn: polls 100 and 110 do, while 100 and
    // 116 make the second press the start of a new pair. Zero means no press is pending, and
    // clearing it keeps a third quick press from completing another pair. While paused or in modes
    // 4 and 5 the pair is used up without a request.
    if (input.lastRespawnPress != 0 && input.pollCount - input.lastRespawnPress <= 15) {
      input.lastRespawnPress = 0;
      if (!paused && !demoOrWinner) {
        input.respawnRequest = 1;
      }
    } else {
      input.lastRespawnPress = input.pollCount;
    }
    MarkRaceStarted();
  }
  // Slot 14 does not use its own bit, 0x4000, because that reports a pause request; it shares
  // 0x8000 with slot 15 pressed while paused.
  if (slots.Pressed(14)) {
    flags |= 0x8000;
  }
  if (!demoOrWinner) {
    // Left is negative and right positive. Right is read second, so it wins when both are
    // deflected, and -1 leaves the earlier value alone.
    if (const int32_t left = slots.AxisValue(0); left != -1) {
      steering = -left;
    }
    if (const int32_t right = slots.AxisValue(1); right != -1) {
      steering = right;
    }
  }
  if (paused) {
    // The menu gets presses, not held states, so holding a direction moves one step only.
    for (const int slot : {12, 13, 0, 1, 2}) {
      if (slots.Pressed(slot)) {
        flags |= 1u << slot;
      }
    }
    return flags;
  }
  if (slots.Held(2)) {
    flags |= 1u << 2;
    // Codes below 0x8000 are on/off inputs and give full throttle. An analogue code supplies its
    // own value, but only once Held passes its threshold, so pad throttle starts at 51 * 80 / 128
    // = 31 instead of rising from 0.
    if (SlotCodes(DeviceType(), 2)[0] < 0x8000) {
      throttle = 80;
    }
    if (const int32_t value = slots.AxisValue(2); value != -1) {
      throttle = value;
    }
  }
  if (slots.Held(3)) {
    flags |= 1u << 3;
  }
  if (slots.Held(4)) {
    flags |= 1u << 4;
    // Comes after slot 2 so that reverse overrides the throttle when both are held; both flag bits
    // still stand.
    throttle = -80;
  }
  if (!demoOrWinner) {
    for (const int slot : {0, 1}) {
      if (slots.Held(slot)) {
        flags |= 1u << slot;
      }
    }
  }
  for (const int slot : {5, 6, 7}) {
    if (slots.Held(slot)) {
      flags |= 1u << slot;
    }
  }
  for (const int slot : {8, 9, 10}) {
    if (slots.Pressed(slot)) {
      flags |= 1u << slot;
    }
  }
  for (int slot = 17; slot <= 20; ++slot) {
    if (slots.Pressed(slot)) {
      // Slot 16 has no flag, so the slots after it move down one bit: slot 17 sets bit 16, or
      // 0x10000.
      flags |= 1u << (slot - 1);
    }
  }
  return flags;
}

}  // namespace

// Either output pointer may be null; a non-null one is written on every call, including polls that
// return early.
uint32_t ReadRaceControls(RaceInput& input, int32_t* steeringOut, int32_t* throttleOut) {
  int32_t steering = 0;
  int32_t throttle = 0;
  // Stored on every path: the pause menu reads its bits from the record.
  input.controlFlags = EvaluateRaceControls(input, steering, throttle);
  if (steeringOut) {
    *steeringOut = steering;
  }
  if (throttleOut) {
    *throttleOut = throttle;
  }
  return input.controlFlags;
}

RaceInput* GetRaceInput() { return FindRaceInput(); }

uint32_t PollRaceControls(int32_t* steering, int32_t* throttle) {
  RaceInput* input = FindRaceInput();
  // Zeroes the outputs as well, so the engine does not go on with values from an earlier poll.
  if (!input) {
    if (steering) *steering = 0;
    if (throttle) *throttle = 0;
    return 0;
  }
  return ReadRaceControls(*input, steering, throttle);
}

// Counts its users: the first call opens the gamepad and sets up the effects, later ones only
// raise the count. Returns the device type, or 0 when there is no race input, the type is
// keyboard, or no gamepad opens. Each successful call needs one ReleaseRaceGamepad.
int32_t AcquireRaceGamepad() {
  RaceInput* input = FindRaceInput();
  const int32_t type = Get(gEngine.inputDeviceType);
  if (!input || type == 0) {
    return 0;
  }
  if (input->openCount++ > 0) {
    return type;
  }
  const PlayerDevices devices = GetPlayerDevices(0, Get(gEngine.humanPlayers));
  if (!devices.gamepads.empty()) {
    // SDL counts opens of the same gamepad, so the race holds its own reference and its later
    // close does not end another holder's use.
    input->gamepad = SDL_OpenGamepad(SDL_GetGamepadID(devices.gamepads.front()));
  }
  if (!input->gamepad) {
    // Nothing is held open, so nothing needs releasing: a later race can try
    // again with a gamepad plugged in meanwhile.
    input->openCount = 0;
    return 0;
  }
  const char* name = SDL_GetGamepadName(input->gamepad);
  SDL_LogInfo(SDL_LOG_CATEGORY_INPUT, "Using gamepad %s for the race.", name ? name : "");
  if (gEngine.controlSets) {
    RaceControlSet& set = gEngine.controlSets[std::clamp(type, 0, kRaceControlSets - 1)];
    for (int action = 0; action < kRaceActionCount; ++action) {
      // Replaces only the first code, so keyboard alternatives in the other two entries keep
      // working. kAnalogue lets AxisValue return a deflection, while kGamepad makes the slot
      // on/off only.
      set[kActionSlot[action]][0] = HasAxisBinding(action) ? control_code::kAnalogue : control_code::kGamepad;
    }
  }
  input->rumbleCapable = false;
  if (Get(gEngine.forceFeedback) != 0) {
    input->haptic = SDL_OpenHapticFromJoystick(SDL_GetGamepadJoystick(input->gamepad));
    if (input->haptic) {
      const Uint32 features = SDL_GetHapticFeatures(input->haptic);
      // The device's own centring would otherwise add to the spring that UpdateSteeringForce
      // controls.
      if (features & SDL_HAPTIC_AUTOCENTER) {
        SDL_SetHapticAutocenter(input->haptic, 0);
      }
      if (features & SDL_HAPTIC_SPRING) {
        SDL_HapticEffect& e = input->spring;
        e = {};
        e.condition.type = SDL_HAPTIC_SPRING;
        e.condition.direction.type = SDL_HAPTIC_CARTESIAN;
        e.condition.length = SDL_HAPTIC_INFINITY;
        for (int axis = 0; axis < 2; ++axis) {
          e.condition.right_sat[axis] = 0xFFFF;
          e.condition.left_sat[axis] = 0xFFFF;
        }
        // 3276 is a tenth of 0x7FFF and matches the starting springLevel of 1000 out of 10000. The
        // second axis stays at 26213, about 80 percent, since later updates touch only the first.
        e.condition.right_coeff[0] = e.condition.left_coeff[0] = 3276;
        e.condition.right_coeff[1] = e.condition.left_coeff[1] = 26213;
        const int id = SDL_CreateHapticEffect(input->haptic, &e);
        if (id >= 0) {
          input->springEffect = id;
          input->springLevel = 1000;
          // The effect exists but does not run yet; the first engaged UpdateSteeringForce starts
          // it.
          input->springStopped = true;
        }
      }
      if (features & SDL_HAPTIC_SQUARE) {
        SDL_HapticEffect& e = input->jolt;
        e = {};
        e.periodic.type = SDL_HAPTIC_SQUARE;
        e.periodic.direction.type = SDL_HAPTIC_CARTESIAN;
        e.periodic.period = 250;
        e.periodic.magnitude = 0x7FFF;
        // joltDuration is in microseconds and SDL wants milliseconds: 125000 gives 125.
        e.periodic.length = static_cast<Uint32>(input->joltDuration / 1000);
        const int id = SDL_CreateHapticEffect(input->haptic, &e);
        if (id >= 0) {
          input->joltEffect = id;
        }
      }
    }
    // Plain rumble is enough, because PlayRumble falls back to it when there is no jolt effect.
    input->rumbleCapable =
        input->springEffect >= 0 || input->joltEffect >= 0 ||
        SDL_GetBooleanProperty(SDL_GetGamepadProperties(input->gamepad), SDL_PROP_GAMEPAD_CAP_RUMBLE_BOOLEAN, false);
  }
  return type;
}

void ReleaseRaceGamepad() {
  RaceInput* input = FindRaceInput();
  if (!input || input->openCount <= 0) {
    return;
  }
  if (--input->openCount > 0) {
    return;
  }
  if (input->haptic) {
    SDL_CloseHaptic(input->haptic);
    input->haptic = nullptr;
  }
  // Closing the haptic device destroys its effects, so the old ids must not be used after the next
  // open.
  input->springEffect = -1;
  input->joltEffect = -1;
  input->rumbleCapable = false;
  if (input->gamepad) {
    SDL_CloseGamepad(input->gamepad);
    input->gamepad = nullptr;
  }
}

// Drops the accumulated mouse deflection, so steering does not start from where the mouse was
// left. Keys, pads and the open gamepad are untouched.
void ResetRaceInput() {
  if (RaceInput* input = FindRaceInput()) {
    input->mouse[0] = {};
    input->mouse[1] = {};
    input->currentMouse = 1;
    input->previousMouse = 0;
  }
}

void SetShortRumble() {
  RaceInput* input = FindRaceInput();
  if (input && ForceFeedbackAllowed(*input)) {
    input->joltDuration = 125000;
  }
}

void SetRumbleDirection(int32_t sign) {
  RaceInput* input = FindRaceInput();
  if (input && ForceFeedbackAllowed(*input)) {
    input->joltDirection = sign;
  }
}

void PlayRumble() {
  RaceInput* input = FindRaceInput();
  if (!input || !ForceFeedbackAllowed(*input)) {
    return;
  }
  const Uint32 milliseconds = static_cast<Uint32>(std::max(input->joltDuration, 0) / 1000);
  // The jolt effect is preferred because it carries a direction. Duration and direction are
  // uploaded just before it runs, so the setters only need to store them.
  if (input->joltEffect >= 0 && input->haptic) {
    input->jolt.periodic.length = milliseconds;
    input->jolt.periodic.direction.dir[0] = input->joltDirection;
    input->jolt.periodic.direction.dir[1] = input->joltDirectionY;
    SDL_UpdateHapticEffect(input->haptic, input->joltEffect, &input->jolt);
    SDL_RunHapticEffect(input->haptic, input->joltEffect, 1);
  } else if (input->gamepad) {
    const bool left = input->joltDirection < 0;
    // Plain rumble has no direction, so the side is suggested by strength: the motor on that side
    // runs at full power, the other at about half.
    SDL_RumbleGamepad(input->gamepad, left ? 0xFFFF : 0x8000, left ? 0x8000 : 0xFFFF, milliseconds);
  }
}

// Moves the centring spring one step per call towards a limit, and starts or stops it when engaged
// changes. With strength 10000 and level 0, the target is 10000 * 8 * 1000 / 10000 = 8000, so
// repeated calls raise the spring 1000, 2000, 3000 and so on up to 8000.
void UpdateSteeringForce(int32_t reduce, int32_t engaged, int32_t level) {
  RaceInput* input = FindRaceInput();
  if (!input || !ForceFeedbackAllowed(*input)) {
    return;
  }
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  input->springTarget = static_cast<int32_t>(
      std::clamp<int64_t>(int64_t{input->strength} * (int64_t{level} + 8) * 1000 / 10000, -kMax, kMax));
  const bool haveSpring = input->springEffect >= 0 && input->haptic;
  if (!engaged) {
    // springStopped is tracked even without a spring effect, so the engage step below runs once
    // per engagement on rumble-only gamepads too.
    if (!input->springStopped) {
      if (haveSpring) {
        SDL_StopHapticEffect(input->haptic, input->springEffect);
      }
      input->springStopped = true;
    }
    return;
  }
  if (input->springStopped) {
    if (haveSpring) {
      SDL_RunHapticEffect(input->haptic, input->springEffect, 1);
    }
    if (ForceFeedbackAllowed(*input)) {
      // Engaging lengthens later jolts to 250 ms, until SetShortRumble brings them back to 125.
      input->joltDuration = 250000;
    }
    input->springStopped = false;
  }
  const int64_t step = int64_t{input->strength} * 1000 / 10000;
  const int64_t before = input->springLevel;
  int64_t levelNow = before;
  if (reduce) {
    // The floor is strength * springFloor / 10000, or 2000 by default. A level still below it,
    // such as the initial 1000, is lifted to the floor even when reducing.
    levelNow = std::max(levelNow - step, int64_t{input->strength} * input->springFloor / 10000);
  } else {
    // If the target has dropped below the current level, the level falls to it at once, not step
    // by step.
    levelNow = std::min(levelNow + step, int64_t{input->strength} * input->springTarget / 10000);
  }
  input->springLevel = static_cast<int32_t>(std::clamp<int64_t>(levelNow, -kMax, kMax));
  if (input->springLevel != before) {
    // Level 8000 becomes 8000 * 0x7FFF / 10000 = 26213. Limiting to 10000 first keeps the product
    // within 32 bits and the result within Sint16.
    const auto coefficient = static_cast<Sint16>(std::clamp(input->springLevel, -10000, 10000) * 0x7FFF / 10000);
    input->spring.condition.right_coeff[0] = coefficient;
    input->spring.condition.left_coeff[0] = coefficient;
    if (haveSpring) {
      SDL_UpdateHapticEffect(input->haptic, input->springEffect, &input->spring);
    }
  }
}

// Builds the pad afresh from live device state, without the double-buffered samples, so it reports
// held buttons and no edges. Keys come from control set 0 whatever device player 1 uses, and the
// pad reports itself connected even when the player has no devices.
ControllerPad RacePlayer2Pad(const PlayerDevices& devices) {
  struct Row {
    int action;
    int slot;
    uint16_t bit;
  };
  // Accelerate and Reverse both press A; the stick pulled to -80 below is what tells them apart.
  static constexpr Row kRows[] = {
      {ControlAction::Accelerate, 2, pad_bits::kA},       {ControlAction::Brake, 3, pad_bits::kB},
      {ControlAction::Reverse, 4, pad_bits::kA},          {ControlAction::GearUp, 5, pad_bits::kR},
      {ControlAction::GearDown, 6, pad_bits::kL},         {ControlAction::CockpitCamera, 8, pad_bits::kCUp},
      {ControlAction::BumperCamera, 9, pad_bits::kCLeft}, {ControlAction::ChaseCamera, 10, pad_bits::kCDown},
      {ControlAction::Pause, 15, pad_bits::kStart},
  };
  const auto keysHeld = [&](int slot) {
    if (!devices.keyboard) {
      return false;
    }
    const uint16_t* codes = SlotCodes(0, slot);
    return std::any_of(codes, codes + 3, [](uint16_t c) {
      const SDL_Scancode scancode = KeyCodeToScancode(c);
      return IsKeyboardCode(c) && scancode != SDL_SCANCODE_UNKNOWN && IsKeyDown(scancode);
    });
  };
  const auto padPressed = [&](int action) {
    return std::any_of(devices.gamepads.begin(), devices.gamepads.end(),
                       [&](SDL_Gamepad* gamepad) { return ActionValue(gamepad, action) > 0x4000; });
  };
  ControllerPad pad;
  pad.connected = 1;
  for (const Row& row : kRows) {
    if (keysHeld(row.slot) || padPressed(row.action)) {
      pad.buttons = static_cast<uint16_t>(pad.buttons | row.bit);
    }
  }
  pad.stickY = (keysHeld(4) || padPressed(ControlAction::Reverse)) ? -80 : 0;
  int32_t v = 0;
  for (SDL_Gamepad* gamepad : devices.gamepads) {
    const int32_t value =
        ActionValue(gamepad, ControlAction::SteerRight) - ActionValue(gamepad, ControlAction::SteerLeft);
    // The gamepad deflected furthest in either direction decides, so an idle second one does not
    // pull the stick to the centre.
    if (std::abs(value) > std::abs(v)) {
      v = value;
    }
  }
  // Half deflection, 16384, gives 40. A held right key makes that 120, which the clamp brings back
  // to 80, and left and right keys together cancel out.
  int32_t x = v * 80 / 32768;
  if (keysHeld(1)) {
    x += 80;
  }
  if (keysHeld(0)) {
    x -= 80;
  }
  pad.stickX = static_cast<int8_t>(std::clamp(x, -80, 80));
  return pad;
}

int32_t MillisecondsBetween(uint64_t startCounter, uint64_t counter, uint64_t frequency) {
  // Guards the division below.
  if (frequency == 0) {
    return 0;
  }
  // A 128-bit product: a nanosecond counter times 1000 leaves 64 bits after
  // some 213 days of uptime.
  const auto milliseconds = [frequency](uint64_t value) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(value) * 1000u + 500u) / frequency);
  };
  // Each reading is converted to whole milliseconds before subtracting: at 1000000000 ticks a
  // second, 1500000 and 4600000 become 1 and 4, giving 3. Only the low 32 bits of the difference
  // are kept.
  return static_cast<int32_t>(static_cast<uint32_t>(milliseconds(counter) - milliseconds(startCounter)));
}

int32_t MillisecondClock() {
  // Set once, on the first call, so the clock starts at about 0.
  static const uint64_t start = SDL_GetPerformanceCounter();
  return MillisecondsBetween(start, SDL_GetPerformanceCounter(), SDL_GetPerformanceFrequency());
}

}  // namespace brackwind
