#pragma once
// The switches of the race's drawing that the engine keeps beside its
// configuration: the specular pass of the cars' highlighted parts, the
// linear variant of the cars' sky reflection projection, and the size of
// the rear-view mirror inset (1 small, 2 medium, anything else large;
// 0 none), and the one switch that shows or hides the heads-up display.
#include <cstdint>

namespace brackwind {

struct RaceDrawSettings {
  std::int32_t highlightSwitch = 1;
  std::int32_t linearTexGenSwitch = 0;
  std::int32_t rearMirrorSize = 3;
  std::int32_t hudSwitch = 1;
};
extern RaceDrawSettings raceDrawSettings;

}  // namespace brackwind
