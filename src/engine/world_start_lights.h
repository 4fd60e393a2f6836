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
  // Where the lights stand, set with the race's track: the start grid's
  // point on the map (z 0), a point one unit further along the start
  // heading, and the ground's height at the start. The race view raises the
  // lights above that height and faces them down the grid.
  bool placed = false;
  float start[3] = {0.0f, 0.0f, 0.0f};
  float aim[3] = {0.0f, 0.0f, 0.0f};
  float height = 0.0f;
};
extern StartLights startLights;

// Places the lights at the loaded track's start, then reads and prepares
// the model and sets its animations to play once. A host without converted
// models (no reader installed) races without the engine's model; the lights
// are still placed for the race view's own.
void LoadStartLights();
// Whether the start sequence shows the lights at this step.
bool StartLightsShowing();
// One step of the lights: nothing without a request.
void StepStartLights(std::int32_t request, float stepTime);
// For the race view: how many animations the lights have, and the engine's
// time of animation i (0 outside the list).
int StartLightAnimationCount();
float StartLightAnimationTime(int i);

}  // namespace brackwind
