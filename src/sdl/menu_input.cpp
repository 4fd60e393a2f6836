/*
 * Condenses pads, pointer and keys into the records that the menus read. MenuButtonTracker::Update
 * adds stick directions to each pad's buttons and compares the result with the previous call's, so
 * it reports changes and should run once per frame. BuildMenuInput instead reports what is down at
 * the moment, and remembers just the pointer position, in the caller's PointerState.
 * MapMouseToVirtualFrame keeps no state and turns window coordinates into menu coordinates.
 */
#include "sdl/menu_input.h"

#include <SDL3/SDL_scancode.h>

#include <algorithm>
#include <cmath>

#include "sdl/input_bindings.h"

namespace brackwind {

namespace {

struct FlagRow {
  uint16_t bit;
  uint32_t flag;
};

constexpr FlagRow kFlagTable[] = {
    {pad_bits::kUp, MenuInputFlag::Up},       {pad_bits::kDown, MenuInputFlag::Down},
    {pad_bits::kLeft, MenuInputFlag::Left},   {pad_bits::kRight, MenuInputFlag::Right},
    {pad_bits::kA, MenuInputFlag::Accept},    {pad_bits::kB, MenuInputFlag::Cancel},
    {pad_bits::kL, MenuInputFlag::L},         {pad_bits::kR, MenuInputFlag::R},
    {pad_bits::kZ, MenuInputFlag::Z},         {pad_bits::kStart, MenuInputFlag::Start},
    {pad_bits::kCUp, MenuInputFlag::CUp},     {pad_bits::kCRight, MenuInputFlag::CRight},
    {pad_bits::kCDown, MenuInputFlag::CDown}, {pad_bits::kCLeft, MenuInputFlag::CLeft},
};

}  // namespace

// The limits are exclusive: 40 adds nothing, 41 adds right. The D-pad's own bits stay, so D-pad
// left with the stick pushed right yields both directions.
uint16_t StickToDpadBits(const ControllerPad& pad) {
  uint16_t bits = pad.buttons;
  if (pad.stickX < -40) bits |= pad_bits::kLeft;
  if (pad.stickX > 40) bits |= pad_bits::kRight;
  if (pad.stickY > 40) bits |= pad_bits::kUp;
  if (pad.stickY < -40) bits |= pad_bits::kDown;
  return bits;
}

PlayerMenuButtons PadToMenuButtons(uint16_t pressed, uint16_t held, const ControllerPad& pad, bool freeCamera) {
  PlayerMenuButtons b;
  b.left = (pressed & pad_bits::kLeft) != 0;
  b.right = (pressed & pad_bits::kRight) != 0;
  b.up = (pressed & pad_bits::kUp) != 0;
  b.down = (pressed & pad_bits::kDown) != 0;
  b.select = (pressed & pad_bits::kSelectButtons) != 0;
  b.start = (pressed & pad_bits::kStart) != 0;
  b.back = (pressed & pad_bits::kB) != 0;
  // held includes the stick's directions, so a pushed stick alone makes the player active.
  b.active = held != 0 || freeCamera;
  b.cDown = (pressed & pad_bits::kCDown) != 0;
  b.held = pad.buttons;
  b.stickY = pad.stickY;
  return b;
}

MenuButtons MenuButtonTracker::Update(const ControllerPad& first, const ControllerPad& second, bool freeCamera) {
  MenuButtons result;
  const ControllerPad* pads[2] = {&first, &second};
  for (size_t i = 0; i < 2; ++i) {
    const uint16_t held = StickToDpadBits(*pads[i]);
    // Bits set now but not in the last call: held 0b11 after 0b01 gives 0b10. As the stick is
    // merged in first, passing from D-pad to stick in the same direction without a gap is no new
    // press.
    const auto pressed = static_cast<uint16_t>(held & ~previous_[i]);
    previous_[i] = held;
    result.players[i] = PadToMenuButtons(pressed, held, *pads[i], freeCamera);
  }
  return result;
}

MenuInput BuildMenuInput(const ControllerPad& first, PointerState& pointer) {
  MenuInput input;
  for (const FlagRow& row : kFlagTable) {
    if (first.buttons & row.bit) {
      input.flags |= row.flag;
    }
  }
  if (pointer.buttons & kPointerLeft) input.flags |= MenuInputFlag::Accept;
  if (pointer.buttons & kPointerRight) input.flags |= MenuInputFlag::Cancel;
  // Scaled but not clamped: 35 gives 0.5, and a reading beyond 70 gives more than 1.
  input.stickX = static_cast<float>(first.stickX) / 70.0f;
  input.stickY = static_cast<float>(first.stickY) / 70.0f;
  input.enter = IsKeyDown(SDL_SCANCODE_RETURN) || IsKeyDown(SDL_SCANCODE_KP_ENTER);
  input.escape = IsKeyDown(SDL_SCANCODE_ESCAPE);
  input.shift = (first.buttons & pad_bits::kZ) != 0 || IsKeyDown(SDL_SCANCODE_LSHIFT) || IsKeyDown(SDL_SCANCODE_RSHIFT);
  const std::pair<int32_t, int32_t> position{pointer.x, pointer.y};
  // With no previous position, the first call reports the pointer even if it has not moved.
  if (!pointer.previous || *pointer.previous != position) {
    input.mouse = position;
  }
  pointer.previous = position;
  return input;
}

std::pair<int32_t, int32_t> MapMouseToVirtualFrame(const FrameGeometry& g, float x, float y) {
  // At least 1, so that a window without size does not lead to a division by zero.
  const double w = std::max(1.0, static_cast<double>(g.windowWidth));
  const double h = std::max(1.0, static_cast<double>(g.windowHeight));
  const double frameHeight = g.frameHeight == 0.0f ? 1.0 : static_cast<double>(g.frameHeight);
  double aspect = static_cast<double>(g.frameWidth) / frameHeight;
  // The negated comparison also catches NaN.
  if (!(aspect > 0.0) || !std::isfinite(aspect)) {
    // A frame without width has no shape to fit; treat it as square.
    aspect = 1.0;
  }
  // The largest frame of this aspect that fits the window, centred by the offsets below.
  const double fh = std::min(h, w / aspect);
  const double fw = fh * aspect;
  const double offsetX = (w - fw) / 2.0;
  const double offsetY = (h - fh) / 2.0;
  // The share of the frame that a centred 4:3 menu area takes. A 16:9 frame filling a 1920x1080
  // window gives sx 0.75 and sy 1, so x 240 maps to 0, 960 to 320 and 1680 to 640; x 0 lies
  // outside, at -106.
  const double sx = std::min(1.0, (4.0 / 3.0) / aspect);
  const double sy = std::min(1.0, aspect / (4.0 / 3.0));
  const double menuX = (((static_cast<double>(x) - offsetX) / fw * 2.0 - 1.0) / sx + 1.0) * 320.0;
  const double menuY = (((static_cast<double>(y) - offsetY) / fh * 2.0 - 1.0) / sy + 1.0) * 240.0;
  const auto toInt = [](double v) {
    // Converting a non-finite or out-of-range double to an integer is undefined, hence the check
    // here and the clamp before the cast.
    if (!std::isfinite(v)) return int32_t{0};
    return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
  };
  return {toInt(menuX), toInt(menuY)};
}

}  // namespace brackwind
