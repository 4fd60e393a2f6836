#pragma once
// The race's views: one, or two stacked when two players race. Each follows
// a vehicle and shows that car's rev-counter gauge.
#include <cstdint>

#include "engine/hud_tachometer.h"  // lastGearDigit, one per view

namespace brackwind {

struct ViewRecord {
  std::int32_t x;
  std::int32_t y;
  std::int32_t width;
  std::int32_t height;
  std::int32_t vehicle;  // also the car slot whose gauge the view shows
  std::int32_t gaugeTextures[16];  // 0 the plain gauge, 1..15 its palette steps
  std::int32_t digitTexture;
};

extern ViewRecord views[2];
extern std::int32_t viewCount;

// Creates the gauge and gear digit textures of every player's view from its
// car, and expands the car's gear digits to 16-bit colour in place.
void SetupPlayerCarTextures();

}  // namespace brackwind
