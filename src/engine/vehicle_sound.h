#pragma once
// Each vehicle's sounds once a step: the engine voice's pitch from the engine
// speed with a Doppler shift against the listener and its stereo balance, the
// surface voice (skidding or rolling by ground and weather), the one-shot
// effects the physics and the player flagged, the horn loop and the jolts.
#include <cstdint>

#include "engine/vehicle.h"

namespace brackwind {

struct StartupEntry {
  std::int32_t row = 0;
  bool looping = true;
};
extern StartupEntry startupTable[25];

struct PositionalGains {
  float left = 0.0f;
  float right = 0.0f;
  std::int32_t volume = 0;
};

// Force feedback the impacts ask for (installed by the race session).
struct VehicleJolts {
  void (*shortRumble)() = nullptr;
  void (*playRumble)() = nullptr;
};
void SetVehicleJolts(const VehicleJolts& jolts);

void UpdateVehicleSounds(Vehicle& v);
void UpdateSurfaceSound(Vehicle& v, int voice, std::int32_t previousSound, const ViewCamera& listener);
void PlayVehicleEvents(Vehicle& v, const ViewCamera& listener);
void StartRaceAudio();
void SilenceHorns();
void EffectsLevelDown();
void EffectsLevelUp();
void MusicLevelDown();
void MusicLevelUp();

std::uint32_t PackVolume(std::int32_t volume, float left, float right);
std::int64_t PitchToFixed(float value);
float DopplerFactor(const float source[3], const float sourcePrevious[3], const float listener[3],
                    const float listenerPrevious[3]);
PositionalGains PositionalVolume(const float source[3], const ViewCamera& listener, bool reduced);

}  // namespace brackwind
