#pragma once
// A rectangle of the 640 x 480 virtual screen, y down: what the 2-D layer
// draws and what the pointer is tested against.
#include <cstdint>

namespace brackwind {

struct LayerRect {
  int32_t x = 0, y = 0, w = 0, h = 0;

  // Both edges count as inside.
  bool Contains(int32_t px, int32_t py) const { return x <= px && px <= x + w && y <= py && py <= y + h; }
};

}  // namespace brackwind
