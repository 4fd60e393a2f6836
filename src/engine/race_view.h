#pragma once
// The race's views: one, or two stacked when two players race. Each follows
// a vehicle and shows that car's rev-counter gauge. This is the one record
// of a view: the layout, the world's per-view work, the snapshots, the car
// textures and the heads-up display all read it (the display scales copies
// of it into its frame).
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

inline constexpr int kMaxViews = 2;
extern ViewRecord views[kMaxViews];
extern std::int32_t viewCount;  // 1 or 2

// A view placed in frame pixels, following a vehicle, with no textures yet.
inline ViewRecord MakeView(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                           std::int32_t vehicle) {
  ViewRecord v{};
  v.x = x, v.y = y, v.width = width, v.height = height, v.vehicle = vehicle;
  return v;
}

// Creates the gauge and gear digit textures of every player's view from its
// car, and expands the car's gear digits to 16-bit colour in place.
void SetupPlayerCarTextures();

}  // namespace brackwind
