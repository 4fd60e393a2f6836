#pragma once
// What the menus see of the input: the console-style pads condensed into new
// presses per player (MenuButtons), and one record of flags, stick, pointer
// and keys for the whole menu vocabulary (MenuInput). The menus never read
// devices themselves.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "sdl/controller_pad.h"

namespace brackwind {

struct PlayerMenuButtons {
  bool left = false;
  bool right = false;
  bool up = false;
  bool down = false;
  bool select = false;  // A, Z or Start
  bool start = false;
  bool back = false;
  bool active = false;  // anything held, or the free camera runs
  bool cDown = false;
  uint16_t held = 0;  // the pad's buttons, stick directions not added
  int8_t stickY = 0;
  bool operator==(const PlayerMenuButtons&) const = default;
};

struct MenuButtons {
  std::array<PlayerMenuButtons, 2> players{};
  bool operator==(const MenuButtons&) const = default;
};

// Flags of MenuInput::flags.
struct MenuInputFlag {
  enum : uint32_t {
    Right = 0x0001,
    Down = 0x0002,
    Left = 0x0004,
    Up = 0x0008,
    Accept = 0x0010,
    Cancel = 0x0020,
    CUp = 0x0100,
    CRight = 0x0200,
    CDown = 0x0400,
    CLeft = 0x0800,
    L = 0x1000,
    R = 0x2000,
    Start = 0x4000,
    Z = 0x8000,
  };
};

struct MenuInput {
  uint32_t flags = 0;
  float stickX = 0.0f;
  float stickY = 0.0f;
  // The pointer in the 640x480 menu space, only in a frame in which it moved.
  std::optional<std::pair<int32_t, int32_t>> mouse;
  bool enter = false;
  bool escape = false;
  bool undo = false;
  bool redo = false;
  bool shift = false;
  std::string text;
  bool operator==(const MenuInput&) const = default;
};

// The pointer as the main loop keeps it between frames.
struct PointerState {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t buttons = 0;  // left 1, right 4
  std::optional<std::pair<int32_t, int32_t>> previous;
};

inline constexpr uint32_t kPointerLeft = 1;
inline constexpr uint32_t kPointerRight = 4;

// The pad's buttons with D-pad bits added from a stick beyond ±40.
uint16_t StickToDpadBits(const ControllerPad& pad);

PlayerMenuButtons PadToMenuButtons(uint16_t pressed, uint16_t held, const ControllerPad& pad, bool freeCamera);

// Keeps each player's previous merged word (0 at the start of a pass) and
// turns each frame's pads into new presses.
class MenuButtonTracker {
 public:
  MenuButtons Update(const ControllerPad& first, const ControllerPad& second, bool freeCamera);

 private:
  std::array<uint16_t, 2> previous_{};
};

// Keys are read through IsKeyDown; undo, redo and text are the main loop's.
MenuInput BuildMenuInput(const ControllerPad& first, PointerState& pointer);

// The window and the size of the frame it shows.
struct FrameGeometry {
  float windowWidth = 0.0f;
  float windowHeight = 0.0f;
  float frameWidth = 0.0f;
  float frameHeight = 0.0f;
};

// A window position in the 640x480 menu space; not clamped.
std::pair<int32_t, int32_t> MapMouseToVirtualFrame(const FrameGeometry& geometry, float x, float y);

}  // namespace brackwind
