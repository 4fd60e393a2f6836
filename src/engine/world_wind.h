#pragma once
// The wind of the weather: an angle and a strength that wander a little
// every step, and the drift they give the effect particles.
#include <cstdint>

namespace brackwind {

struct Wind {
  float angle = 0.0f;
  float strength = 0.5f;
};
extern Wind wind;
void UpdateWind();

}  // namespace brackwind
