#pragma once
// The angles in radians that angles are wrapped by and turned by across the
// game, as floats, so that every place that wraps an angle wraps it alike.
#include <numbers>

namespace brackwind {

inline constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
inline constexpr float kHalfPi = std::numbers::pi_v<float> / 2.0f;

}  // namespace brackwind
