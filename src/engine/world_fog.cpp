/*
 * Turns the race's weather into the fog and light colours of the view being drawn. SetWeatherFlags
 * picks the weather; SetupFog then derives the fog colour, range, multiplier and offset and
 * appends two commands to the display list. SetupLights mixes its colours from fog.color, so it
 * must follow SetupFog for the same view. FogAmountAt works with the multiplier and offset that
 * SetupFog last stored, so its answer holds for that view.
 */
#include "engine/world_fog.h"

#include <cmath>
#include <limits>

#include "engine/engine_math.h"
#include "engine/race_globals.h"
#include "engine/world_display.h"
#include "engine/world_particles.h"

namespace brackwind {

WeatherFlags weatherFlags;
FogState fog;
LightState lights;
void (*applyWeatherToCars)() = nullptr;

// Type 1 sets weatherActive alone, which SetupFog treats as height-dependent fog. A type outside
// 0..4 clears the three specific flags but leaves weatherActive as it was.
void SetWeatherFlags(int type) {
  weatherFlags.rainWeather = type == 2;
  weatherFlags.snowWeather = type == 3;
  weatherFlags.nightWeather = type == 4;
  if (type >= 0 && type <= 4) weatherFlags.weatherActive = type != 0;
}

void SetWeather(int type) {
  SetWeatherFlags(type);
  if (applyWeatherToCars != nullptr) applyWeatherToCars();
}

namespace {

// A float truncated to a byte; anything outside the integer range gives 0.
std::uint8_t TruncByte(double value) {
  // The negated test also catches NaN, which fails both comparisons. A value in range keeps its
  // low byte after truncation, so 168.9 gives 168.
  if (!(value > -2147483648.0 && value < 2147483648.0)) return 0;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(value));
}

// Elements 12 to 14 of the camera matrix are its position. The result is null without a camera, so
// it must be tested before use.
const float* CameraPosition() {
  return currentView.camera != nullptr ? currentView.camera->matrix + 12 : nullptr;
}

}  // namespace

void SetupFog() {
  const bool two = race.humanPlayers == 2;
  std::uint8_t* c = fog.color;
  const float* eye = CameraPosition();
  if (weatherFlags.nightWeather) {
    c[0] = c[1] = c[2] = 0;
    c[3] = 64;
    fog.fogNear = two ? 992 : 968;
    fog.fogFar = 1020;
  } else if (weatherFlags.snowWeather) {
    c[0] = 184, c[1] = 184, c[2] = 216, c[3] = 64;
    fog.fogNear = two ? 950 : 800;
    fog.fogFar = two ? 1000 : 1050;
  } else if (weatherFlags.rainWeather) {
    c[0] = 96, c[1] = 104, c[2] = 112, c[3] = 64;
    // Only odd counter values light up the fog. The share d falls with the ground distance to the
    // strike: 1 at the point itself, 0.5 at 100 units, where red goes from 96 to 168.
    if (lightning.counter > 0 && (lightning.counter & 1) != 0 && eye != nullptr) {
      const float dx = eye[0] - lightning.point[0];
      const float dy = eye[1] - lightning.point[1];
      const float d = 100.0f / (std::sqrt(dx * dx + dy * dy) + 100.0f);
      const float target[3] = {240, 248, 255};
      for (int i = 0; i < 3; ++i) c[i] = TruncByte(c[i] * (1.0f - d) + target[i] * d);
    }
    fog.fogNear = two ? 930 : 850;
    fog.fogFar = two ? 1000 : 1025;
  } else if (weatherFlags.weatherActive) {
    const Vehicle& player = vehicles[currentView.view];
    const float z = player.chassis.state.position[2];
    // The fog's strength follows the player's height: 0 at trackStart, 255 at trackEnd, 127
    // halfway. An infinite or NaN result fails the range test below and leaves alpha at 0.
    const float a = 255.0f * (z - fog.trackStart) / (fog.trackEnd - fog.trackStart);
    std::int32_t alpha = 0;
    if (a > -2147483648.0f && a < 2147483648.0f) alpha = static_cast<std::int32_t>(a);
    c[3] = static_cast<std::uint8_t>(alpha < 0 ? 0 : alpha > 255 ? 255 : alpha);
    for (int i = 0; i < 3; ++i) c[i] = fog.trackColor[i];
    if (race.trackNumber == 0 && eye != nullptr && eye[1] > 1024.0f) {
      // Blends towards grey 160 by the product of an x share and a y share; an eye at x 1000, y
      // 2024 gives about 0.44 * 0.88 = 0.39.
      const float m = (eye[0] * 0.00043945312f) * ((eye[1] - 1024.0f) * 0.00087890622f);
      for (int i = 0; i < 3; ++i) c[i] = TruncByte(fog.trackColor[i] * (1.0f - m) + 160.0f * m);
    }
    fog.fogNear = two ? 995 : 980;
    fog.fogFar = 1000;
  } else {
    c[0] = c[1] = c[2] = 0;
    c[3] = 255;
    fog.fogNear = 0;
    fog.fogFar = 1000;
  }
  // Both divisions need fogFar to differ from fogNear, which holds in each branch above. Snow with
  // one player (800 to 1050) gives 128000 / 250 = 512 and -300 * 256 / 250 = -307.
  fog.multiplier = 128000 / (fog.fogFar - fog.fogNear);
  fog.offset = ((500 - fog.fogNear) * 256) / (fog.fogFar - fog.fogNear);
  // The multiplier takes the high half and the offset the low half; without the mask a negative
  // offset would overwrite the multiplier's bits.
  AppendCommand(0xBC000008u, (static_cast<std::uint32_t>(fog.multiplier) << 16) |
                                 (static_cast<std::uint32_t>(fog.offset) & 0xFFFFu));
  // The low byte is fixed at 0xFF, so c[3] does not reach the command; SetupLights reads it from
  // fog.color instead.
  AppendCommand(0xF8000000u, static_cast<std::uint32_t>(c[0]) << 24 | static_cast<std::uint32_t>(c[1]) << 16 |
                                 static_cast<std::uint32_t>(c[2]) << 8 | 0xFFu);
}

// Projects the point and applies multiplier and offset to its depth ratio, clamped to 0..1. With
// 512 and -307, a ratio of 0.8 gives 102.6 / 255, about 0.4.
float FogAmountAt(const float point[3]) {
  if (weatherFlags.weatherActive == 0) return 0.0f;
  float h[4];
  TransformPoint4(h, point, currentView.viewProjection);
  float c;
  if (h[3] != 0.0f) {
    c = h[2] / h[3];
  } else if (h[2] == 0.0f) {
    return 0.0f;
  } else {
    // With a zero w the ratio is infinite and its sign comes from both parts; signbit is needed
    // because the zero itself may be negative.
    const bool negative = (h[2] < 0.0f) != std::signbit(h[3]);
    c = negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  const float amount = (static_cast<float>(fog.multiplier) * c + static_cast<float>(fog.offset)) / 255.0f;
  return amount < 0.0f ? 0.0f : amount > 1.0f ? 1.0f : amount;
}

namespace {
std::uint32_t ColourWord(const std::uint8_t c[3]) {
  return static_cast<std::uint32_t>(c[0]) << 24 | static_cast<std::uint32_t>(c[1]) << 16 |
         static_cast<std::uint32_t>(c[2]) << 8;
}
std::uint8_t Byte(int v) { return static_cast<std::uint8_t>(v); }
}  // namespace

void SetupLights() {
  // At night the direction is left as it was; otherwise it is the unit vector of (15, 10, 20),
  // about (0.56, 0.37, 0.74).
  if (weatherFlags.nightWeather == 0) {
    float d[3] = {15, 10, 20};
    VecNormalize(d);
    for (int i = 0; i < 3; ++i) lights.direction[i] = d[i];
  }
  const int r = fog.color[0], g = fog.color[1], b = fog.color[2], a = fog.color[3];
  std::uint8_t* L = lights.light;
  std::uint8_t* A = lights.ambient;
  if (weatherFlags.snowWeather || weatherFlags.rainWeather) {
    // One part fog colour to three parts of the clear light 255, 255, 204 (765 and 612 are three
    // times those). Snow's red of 184 gives 949 / 4 = 237.
    L[0] = Byte((r + 765) / 4), L[1] = Byte((g + 765) / 4), L[2] = Byte((b + 612) / 4);
    A[0] = Byte(r * 5 / 8), A[1] = Byte(g * 5 / 8), A[2] = Byte(b * 5 / 8);
  } else if (weatherFlags.nightWeather) {
    L[0] = 221, L[1] = 238, L[2] = 255;
    A[0] = 60, A[1] = 57, A[2] = 54;
  } else if (weatherFlags.weatherActive) {
    // Fog strength a moves the light from its clear value (a = 0) to halfway towards the fog
    // colour (a = 255): a fog red of 55 ends at 155. The ambient colour moves towards four fifths
    // of the fog colour in the same way.
    L[0] = Byte(255 + a * ((r + 255) / 2 - 255) / 255);
    L[1] = Byte(255 + a * ((g + 255) / 2 - 255) / 255);
    L[2] = Byte(204 + a * ((b + 204) / 2 - 204) / 255);
    A[0] = Byte(102 + a * (r * 4 / 5 - 102) / 255);
    A[1] = Byte(102 + a * (g * 4 / 5 - 102) / 255);
    A[2] = Byte(119 + a * (b * 4 / 5 - 119) / 255);
  } else {
    L[0] = 255, L[1] = 255, L[2] = 204;
    A[0] = 102, A[1] = 102, A[2] = 119;
  }
  for (int ch = 0; ch < 3; ++ch) {
    std::uint8_t* ramp = lights.ramp[ch];
    if (weatherFlags.nightWeather) {
      ramp[0] = 0x22, ramp[1] = 0x44, ramp[2] = 0x66, ramp[3] = 0xFF;
    } else if (weatherFlags.snowWeather) {
      if (ch < 2) {
        ramp[0] = 0xD0, ramp[1] = 0xE0, ramp[2] = 0xF0, ramp[3] = 0xFF;
      } else {
        ramp[0] = 0xF0, ramp[1] = ramp[2] = ramp[3] = 0xFF;
      }
    } else {
      // Quarter, half, three quarters and full light, with integer division: 255 gives 63, 127,
      // 190, 255.
      const int c = L[ch];
      ramp[0] = Byte(c / 4), ramp[1] = Byte(c / 2), ramp[2] = Byte(c / 2 + c / 4), ramp[3] = Byte(c);
    }
  }
  lights.lightWord = ColourWord(L);
  lights.ambientWord = ColourWord(A);
  // The ramp is stored by channel, but each word needs one level of all three channels.
  for (int k = 0; k < 4; ++k) {
    const std::uint8_t c[3] = {lights.ramp[0][k], lights.ramp[1][k], lights.ramp[2][k]};
    lights.rampWords[k] = ColourWord(c);
  }
}

}  // namespace brackwind
