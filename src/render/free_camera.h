#pragma once
// A fly-through camera for looking at menu and intro scenes from anywhere.
// Y is up; at yaw 0 and pitch 0 it looks along -Z.
#include <array>

namespace brackwind {

struct FreeCamera {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float yaw = 0.0f;    // radians, kept within -pi..pi
  float pitch = 0.0f;  // radians, within -1.55..1.55

  void Reset();
  // Turns by `deltas` (yaw, pitch), then moves by speed (clamped to 0..0.1)
  // times movement (forward, right, up); returns the new height y.
  float Update(float speed, const std::array<float, 3>& movement, const std::array<float, 2>& deltas);
  // The view matrix, column-major: the camera's rotation after moving the
  // world by -position.
  std::array<float, 16> ViewMatrix() const;
};

}  // namespace brackwind
