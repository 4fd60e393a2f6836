/*
 * Turns and moves a free-flying camera and builds the view matrix from its position and two
 * angles. Update and ViewMatrix derive the same axes from yaw and pitch, so a sign changed in one
 * must change in the other.
 */
#include "render/free_camera.h"

#include <algorithm>
#include <cmath>

#include "sdl/angles.h"

namespace brackwind {

void FreeCamera::Reset() { *this = FreeCamera{}; }

float FreeCamera::Update(float speed, const std::array<float, 3>& movement, const std::array<float, 2>& deltas) {
  yaw = std::remainder(yaw + deltas[0], kTwoPi);
  // The limit lies just short of a quarter turn (about 1.5708), so cp stays above 0 and the view
  // cannot tip over backwards.
  pitch = std::clamp(pitch + deltas[1], -1.55f, 1.55f);
  speed = std::clamp(speed, 0.0f, 0.1f);
  const float sy = std::sin(yaw);
  const float cy = std::cos(yaw);
  const float sp = std::sin(pitch);
  const float cp = std::cos(pitch);
  const float forward[3] = {-sy * cp, sp, -cy * cp};
  const float right[3] = {cy, 0.0f, -sy};
  x += speed * (movement[0] * forward[0] + movement[1] * right[0]);
  // Rising follows world Y, not the camera's tilted up axis.
  y += speed * (movement[0] * forward[1] + movement[2]);
  z += speed * (movement[0] * forward[2] + movement[1] * right[2]);
  return y;
}

std::array<float, 16> FreeCamera::ViewMatrix() const {
  const float sy = std::sin(yaw);
  const float cy = std::cos(yaw);
  const float sp = std::sin(pitch);
  const float cp = std::cos(pitch);
  const float rows[3][3] = {{cy, 0.0f, -sy}, {sp * sy, cp, sp * cy}, {cp * sy, -sp, cp * cy}};
  std::array<float, 16> m{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m[static_cast<size_t>(c * 4 + r)] = rows[r][c];
    m[static_cast<size_t>(12 + r)] = -(rows[r][0] * x + rows[r][1] * y + rows[r][2] * z);
  }
  m[15] = 1.0f;
  return m;
}

}  // namespace brackwind
