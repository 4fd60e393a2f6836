#pragma once
// The start lights: the model-lights file, loaded once a race, whose vertex
// animations play once through the countdown. The start sequence asks for
// them every step it shows them (the weather-object request: 1 runs them on
// by the step time, -1 holds them on their pose); the race view draws the
// model posed at each animation's time.
#include <cstdint>

namespace brackwind {

struct TrackAnimation;

inline constexpr const char* kModelLightsName = "misc\\modelLights.blob";
inline constexpr std::size_t kModelLightsBytes = 64 * 1024;

struct StartLights {
  // The loaded model's animation list (a count, then anchor offsets), null
  // while no model is loaded.
  const std::int32_t* animations = nullptr;
};
extern StartLights startLights;

// Reads and prepares the model and sets its animations to play once. A host
// without converted models (no reader installed) races without it.
void LoadStartLights();
// One step of the lights: nothing without a request.
void StepStartLights(std::int32_t request, float stepTime);
// For the race view: how many animations the lights have, and the engine's
// time of animation i (0 outside the list).
int StartLightAnimationCount();
float StartLightAnimationTime(int i);

}  // namespace brackwind
