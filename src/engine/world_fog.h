#pragma once
// The look of a race by its weather: the weather flags and the fog and
// light colours of the view being drawn.
#include <cstdint>

#include "engine/vehicle.h"
// Callers of the lightning, the snow puffs, the wipe and the audio fade
// often reach them through this header.
#include "engine/world_weather_effects.h"
#include "engine/world_wipe.h"

namespace brackwind {

struct WeatherFlags {
  std::int32_t weatherActive = 0;
  std::int32_t rainWeather = 0;
  std::int32_t snowWeather = 0;
  std::int32_t nightWeather = 0;
};
extern WeatherFlags weatherFlags;

struct FogState {
  std::uint8_t color[4] = {0, 0, 0, 255};
  std::int32_t fogNear = 0;
  std::int32_t fogFar = 1000;
  std::int32_t multiplier = 128;
  std::int32_t offset = 128;
  // From the track: the fog colour and the heights between which the fog of
  // foggy weather thickens.
  std::uint8_t trackColor[3] = {0, 0, 0};
  float trackStart = 0.0f;
  float trackEnd = 100.0f;
};
extern FogState fog;

struct LightState {
  std::uint8_t light[3] = {255, 255, 204};
  std::uint8_t ambient[3] = {102, 102, 119};
  std::uint32_t lightWord = 0;
  std::uint32_t ambientWord = 0;
  std::uint8_t ramp[3][4] = {};
  std::uint32_t rampWords[4] = {};
  float direction[3] = {0, 0, 1};
};
extern LightState lights;

void SetWeatherFlags(int type);
// The flags, then the loaded cars' display lists adapt through the hook.
void SetWeather(int type);
extern void (*applyWeatherToCars)();

// Fog of the current view (currentView), with its two commands appended to
// the current display list.
void SetupFog();
void SetupLights();
float FogAmountAt(const float point[3]);

}  // namespace brackwind
