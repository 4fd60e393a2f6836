#pragma once
// The race world's share of a race step and of a race load: weather and
// wheel effects, particles, the ambient sound source and the trails.
namespace brackwind {

// At race load: the views, the weather flags from the race's weather, the
// wind, lightning, particles, weather layer, ambient and special sounds and
// every vehicle's trails.
void ResetRaceWorld();
// Before the track specials, unless paused: the vehicles' weather pass,
// the weather layer and the effect particles.
void StepWorldWeather();
// The ambient source nearest to a view's camera.
void SelectAmbientSource();
// The special's looping sound; then, unless paused, the wheel trails move on.
void StepAmbientEffects();

}  // namespace brackwind
