#pragma once
// Weather effects of the step: lightning with its thunder travelling out
// from the flash, and the snow puffs that cars throw up.
#include <cstdint>

#include "engine/vehicle.h"

namespace brackwind {

struct Lightning {
  std::int32_t counter = -1;  // -1 idle, 3 at the start of a flash
  float thunderDistance = 0;
  float point[3] = {0, 0, 0};
};
extern Lightning lightning;

void UpdateLightning();
void EmitSnowPuff(Vehicle& vehicle);

}  // namespace brackwind
