#pragma once
// The ribbon each wheel trails: nine points in 1/127 world units relative to
// the vehicle's trail reference point, with 16-bit drift velocities.
#include <cstdint>

namespace brackwind {

struct TrailVertex {
  float x, y, z;  // 1/127 units from the trail reference
  float s, t;     // texture coordinates (s 16 or 1040, t point x 2048)
  float red, green, blue;
};
static_assert(sizeof(TrailVertex) == 32);

struct TrailPoint {
  TrailVertex ground;  // the edge that stays at ground level
  TrailVertex raised;  // the edge the spray throws up
  std::int16_t groundDrift[3];
  std::int16_t raisedDrift[3];
  std::int16_t surface;  // -1: a surface without trail colours
};

inline constexpr int kTrailPoints = 9;

// One wheel's slot: slot 0 front left, 1 front right, 2 rear right, 3 rear
// left (the order of the vehicle's wheel matrices).
struct WheelTrail {
  float dustAccumulator;
  float lastDustPoint[3];
  float trailTimer;
  std::int32_t trailSurface;
  float trailPhase;
  std::int32_t newTrailPoint;
  float lastTrailPoint[3];
  TrailPoint points[kTrailPoints];
};

}  // namespace brackwind
