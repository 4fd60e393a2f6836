#pragma once
// The console-style controller record that the input service fills once a
// frame and that the menus and the race engine's second player read.
#include <cstdint>

namespace brackwind {

// 6 bytes, the layout of the console's controller read-out.
struct ControllerPad {
  uint16_t buttons = 0;
  int8_t stickX = 0;  // right positive, -80..80
  int8_t stickY = 0;  // up positive, -80..80
  uint8_t connected = 0;
  uint8_t spare = 0;
  bool operator==(const ControllerPad&) const = default;
};
static_assert(sizeof(ControllerPad) == 6);

namespace pad_bits {
inline constexpr uint16_t kA = 0x8000;
inline constexpr uint16_t kB = 0x4000;
inline constexpr uint16_t kZ = 0x2000;
inline constexpr uint16_t kStart = 0x1000;
inline constexpr uint16_t kUp = 0x0800;
inline constexpr uint16_t kDown = 0x0400;
inline constexpr uint16_t kLeft = 0x0200;
inline constexpr uint16_t kRight = 0x0100;
inline constexpr uint16_t kL = 0x0020;
inline constexpr uint16_t kR = 0x0010;
inline constexpr uint16_t kCUp = 0x0008;
inline constexpr uint16_t kCDown = 0x0004;
inline constexpr uint16_t kCLeft = 0x0002;
inline constexpr uint16_t kCRight = 0x0001;
// The buttons that choose in the menus and skip the intro and the demos.
inline constexpr uint16_t kSelectButtons = kA | kZ | kStart;
inline constexpr uint16_t kCButtons = kCUp | kCDown | kCLeft | kCRight;
}  // namespace pad_bits

}  // namespace brackwind
