#pragma once
// The one looping positional sound of the active track special: a Doppler
// rate against the listener and a stereo level, faded out when the source
// goes away.
#include <cstdint>

namespace brackwind {

struct SpecialSound {
  // Set by the specials: the current source (-1 none), the object's
  // position, the sample row, its base frequency (negative: the rate is
  // taken against the listener's motion only) and its gain (0..256).
  std::int32_t current = -1;
  const float* object = nullptr;
  std::int32_t row = 0;
  float baseFrequency = 11000.0f;
  std::int32_t gain = 256;
  // Kept from step to step.
  std::int32_t previous = -1;
  const float* previousObject = nullptr;
  std::int32_t started = 0;
  std::int32_t pendingReset = 0;
  float listenerPrevious[3] = {0, 0, 0};
  float objectPrevious[3] = {0, 0, 0};
  // The voice: 32.32 playback rate and packed level (left high, right low).
  std::int64_t rate = 0;
  std::uint32_t level = 0;
};
extern SpecialSound specialSound;

void UpdateSpecialSound();

}  // namespace brackwind
