#pragma once
// Rain and snow as a screen-space layer: per view a cloud of particles in a
// small wrapping cube that travels with the camera, moved every step and
// drawn as one textured rectangle a particle. Rain draws with a streak
// texture redrawn every frame along the drops' motion on screen.
#include <cstdint>

#include "engine/body_math.h"

namespace brackwind {

inline constexpr int kWeatherBlockParticles = 512;
inline constexpr float kWeatherUnit = 16383.5f;  // coordinate units per world unit

// The particles themselves are the random vector tables (one block a view),
// drawn once when the weather starts.
struct WeatherLayer {
  std::int32_t perView = kWeatherBlockParticles;
  float previousFocus[2][3] = {};
  float streak[2][3] = {};
  std::int32_t seeded = 0;
  float lastSpeed = 0;   // the compressed camera speed
  float lastFactor = 1;  // the compression factor
};
extern WeatherLayer weatherLayer;

// The weather textures of the engine texture bridge.
struct WeatherTextures {
  std::uint32_t snowflakeId = 0;
  std::uint32_t viewIds[2] = {0, 0};
  std::int32_t sizeValue = 0;  // units of 4096 bytes
  alignas(16) std::uint8_t texels[2][64 * 64 * 4] = {};
};
extern WeatherTextures weatherTextures;

void ResetWeatherLayer();
void UpdateWeather();
void DrawWeather();
void PlotWeatherTexel(int view, int row, int column, int n);
void SetWeatherTextureSize();

}  // namespace brackwind
