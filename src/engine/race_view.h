#pragma once
// The race's views: one, or two stacked when two players race. Each follows
// a vehicle and shows that car's rev-counter gauge.
#include <cstdint>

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
// The gear digit each view shows; -1 asks for the current gear's.
extern std::int32_t lastGearDigit[2];

// Creates the gauge and gear digit textures of every player's view from its
// car, and expands the car's gear digits to 16-bit colour in place.
void SetupPlayerCarTextures();

}  // namespace brackwind
