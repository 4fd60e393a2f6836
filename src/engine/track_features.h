#pragma once
// The track's specials: instances that turn about one axis every race step,
// an aeroplane that flies once along a path of points when a player reaches
// its trigger on the final lap, and waterfalls whose instances are sound
// sources. They move the instance records themselves, so the race view draws
// the moved instances from the same matrices.
#include <cstdint>
#include <span>

namespace brackwind {

inline constexpr int kMaxWaterfalls = 16;

struct AeroplaneState {
  std::int32_t instance;  // 0: no aeroplane (none, disabled or flight over)
  std::int32_t trigger;   // the ground owner that starts the flight
  std::int32_t triggerLap;
  std::int32_t triggered;
  std::int32_t point;  // the path point being flown towards
  std::int32_t pointCount;
  float scale;
  const float* leftPath;  // pointCount points of three floats
  const float* rightPath;
  float travelled;
  float segmentLength;
  float previousDirection[3];
  float direction[3];
  float nextDirection[3];
};
extern AeroplaneState aeroplane;

struct WaterfallList {
  std::int32_t instances[kMaxWaterfalls];
  std::int32_t count;
};
extern WaterfallList waterfalls;

// Reads the specials of the loaded track (race load, right after the track).
// Also disables the aeroplane on the desert track (0 and 6) unless the
// weather is night.
void SetUpTrackSpecials();
// One race step of the specials. The aeroplane takes off when a human
// player's vehicle on its last lap stands on the trigger's ground.
void RunTrackSpecials();
// One step of the aeroplane's flight.
void FlyAeroplane();

}  // namespace brackwind
