#pragma once
// The one ambient sound of a race: each step the source nearest to a view's
// camera (the flying aeroplane or a waterfall) is chosen and played on voice
// 3, which the two start beeps also use.
#include <cstdint>

#include "engine/vehicle.h"

namespace brackwind {

struct AmbientSelection {
  float position[3];
  float previousPosition[3];
  const ViewCamera* camera;
  const ViewCamera* previousCamera;
  float listenerPrevious[3];
  std::int32_t row;
  std::int32_t previousRow;
  std::int32_t instance;
  std::int32_t previousInstance;
  float distance;
  float rate;
  std::int32_t volume;
  std::int32_t started;
};
extern AmbientSelection ambientSelection;
extern std::int32_t lastEffectRow;
void ResetAmbientSound();
void BeginAmbientSelection();
void ConsiderAmbientSource(std::int32_t instance, std::int32_t row, std::int32_t volume, float rate,
                           const float position[3], const ViewCamera& camera);
// Whether the aeroplane of the track is heard (tracks 2, 4, 8 and 10), and
// the car whose engine it is heard through.
bool AeroplaneHeardOn(std::int32_t track);
inline constexpr int kAeroplaneEngineCar = 0;
void OfferAeroplaneSource(std::int32_t instance, const float position[3], const ViewCamera& camera);
void OfferWaterfallSource(std::int32_t instance, const float position[3], const ViewCamera& camera);
void PlayStartBeep();
void PlayStartGo();
// Plays the ambient source the race step selected (the aeroplane or the
// nearest waterfall) on voice 3, the one positional sound of the track's
// specials: started once, then every step its rate with the Doppler shift
// against the listening camera and its positional level, held while a
// view's camera jumps. A start beep that holds voice 3 keeps it until it
// has sounded; a change of source fades the old one for a step before the
// new one starts; with no source the voice is silenced.
inline constexpr int kAmbientVoice = 3;
void UpdateAmbientSound();

}  // namespace brackwind
