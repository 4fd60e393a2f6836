#include "engine/world_fog.h"

#include <cmath>
#include <limits>

#include "engine/engine_math.h"
#include "engine/race_globals.h"
#include "engine/world_display.h"
#include "engine/world_particles.h"

namespace brackwind {

WeatherFlags weatherFlags;
Lightning lightning;
FogState fog;
LightState lights;
WipeState wipe;
AudioFadeState audioFade;
void (*applyWeatherToCars)() = nullptr;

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
  if (!(value > -2147483648.0 && value < 2147483648.0)) return 0;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(value));
}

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
    const float a = 255.0f * (z - fog.trackStart) / (fog.trackEnd - fog.trackStart);
    std::int32_t alpha = 0;
    if (a > -2147483648.0f && a < 2147483648.0f) alpha = static_cast<std::int32_t>(a);
    c[3] = static_cast<std::uint8_t>(alpha < 0 ? 0 : alpha > 255 ? 255 : alpha);
    for (int i = 0; i < 3; ++i) c[i] = fog.trackColor[i];
    if (race.trackNumber == 0 && eye != nullptr && eye[1] > 1024.0f) {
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
  fog.multiplier = 128000 / (fog.fogFar - fog.fogNear);
  fog.offset = ((500 - fog.fogNear) * 256) / (fog.fogFar - fog.fogNear);
  AppendCommand(0xBC000008u, (static_cast<std::uint32_t>(fog.multiplier) << 16) |
                                 (static_cast<std::uint32_t>(fog.offset) & 0xFFFFu));
  AppendCommand(0xF8000000u, static_cast<std::uint32_t>(c[0]) << 24 | static_cast<std::uint32_t>(c[1]) << 16 |
                                 static_cast<std::uint32_t>(c[2]) << 8 | 0xFFu);
}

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
  if (weatherFlags.nightWeather == 0) {
    float d[3] = {15, 10, 20};
    VecNormalize(d);
    for (int i = 0; i < 3; ++i) lights.direction[i] = d[i];
  }
  const int r = fog.color[0], g = fog.color[1], b = fog.color[2], a = fog.color[3];
  std::uint8_t* L = lights.light;
  std::uint8_t* A = lights.ambient;
  if (weatherFlags.snowWeather || weatherFlags.rainWeather) {
    L[0] = Byte((r + 765) / 4), L[1] = Byte((g + 765) / 4), L[2] = Byte((b + 612) / 4);
    A[0] = Byte(r * 5 / 8), A[1] = Byte(g * 5 / 8), A[2] = Byte(b * 5 / 8);
  } else if (weatherFlags.nightWeather) {
    L[0] = 221, L[1] = 238, L[2] = 255;
    A[0] = 60, A[1] = 57, A[2] = 54;
  } else if (weatherFlags.weatherActive) {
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
      const int c = L[ch];
      ramp[0] = Byte(c / 4), ramp[1] = Byte(c / 2), ramp[2] = Byte(c / 2 + c / 4), ramp[3] = Byte(c);
    }
  }
  lights.lightWord = ColourWord(L);
  lights.ambientWord = ColourWord(A);
  for (int k = 0; k < 4; ++k) {
    const std::uint8_t c[3] = {lights.ramp[0][k], lights.ramp[1][k], lights.ramp[2][k]};
    lights.rampWords[k] = ColourWord(c);
  }
}

void UpdateLightning() {
  if (lightning.counter >= 0) {
    lightning.thunderDistance += race.stepTime * 343.0f;
    if (lightning.counter > 0) {
      --lightning.counter;
    } else if (lightning.thunderDistance > 2048.0f) {
      lightning.counter = -1;
    }
    return;
  }
  const std::uint32_t r = EngineRandom();
  if ((r & 0xFFFFu) < 128u) {
    lightning.counter = 3;
    lightning.thunderDistance = 0.0f;
    const std::uint32_t r1 = EngineRandom();
    const std::uint32_t r2 = EngineRandom();
    lightning.point[0] = static_cast<float>(r1 & 0x7FFu);
    lightning.point[1] = static_cast<float>(r2 & 0x7FFu);
    lightning.point[2] = fog.trackStart;
  }
}

void EmitSnowPuff(Vehicle& v) {
  const std::uint32_t r = EngineRandom();
  const float speed = v.speedMph;
  v.puffClock += race.stepTime * (static_cast<float>(r & 0x1FFFu) / 65536.0f + speed * 0.001f + 1.0f);
  if (!(v.puffClock > 0.25f) || particles.heads[kFreeList] == 0) return;
  v.puffClock = 0.0f;
  Particle& p = particles.slots[SpawnParticle(kPuffList)];
  const float e = speed * 0.001f;
  const float* F = v.worldMatrix;
  const float* L = v.worldMatrix + 4;
  const float* U = v.worldMatrix + 8;
  VecScaleTo(p.velocity, F, -1.5f - e);
  // The rear reference point: midway between the rear wheels.
  float q[3];
  VecMidpoint(q, v.wheelMatrices[2] + 12, v.wheelMatrices[3] + 12);
  VecSubFrom(q, F);
  VecAddScaledTo(q, U, 0.2f);
  VecAddScaledTo(q, L, 0.2f);
  const float t = static_cast<float>(EngineRandom() & 0xFFFFu) / 65535.0f;
  for (int i = 0; i < 3; ++i) p.position[i] = q[i] + (v.lastPuffPoint[i] - q[i]) * (t * t);
  for (int i = 0; i < 3; ++i) v.lastPuffPoint[i] = q[i];
  p.age = (e * 0.1f + 1.0f) * 0.15f;
  p.strength = 255;
  const float level = 255.0f / (VecLength(v.chassis.state.velocity) + e * 0.1f + 1.0f);
  p.level = static_cast<std::uint8_t>(static_cast<std::int32_t>(level));
}

void StartWipe(float target, float seconds) {
  wipe.hold = 1;
  if (target >= wipe.level && target != 0.0f) {
    wipe.target = target;
    wipe.rate = 1.0f / seconds;
  } else if (wipe.level != 1.0f && wipe.rate > 0.0f) {
    wipe.reverse = 1;
  } else {
    wipe.target = target;
    wipe.rate = -1.0f / seconds;
  }
}

void SetWipeLevel(float level) {
  wipe.target = level;
  wipe.level = level;
}

void FadeAudioLevel(float target, float seconds) {
  audioFade.hold = 1;
  audioFade.target = target;
  audioFade.rate = target >= audioFade.level && target != 0.0f ? 1.0f / seconds : -1.0f / seconds;
}

std::uint8_t UpdateFades() {
  const float dt = race.stepTime;
  if (wipe.hold != 0) {
    wipe.hold = 0;
  } else if (wipe.level != wipe.target) {
    wipe.level += dt * wipe.rate;
    if (wipe.rate >= 0.0f) {
      if (wipe.level >= wipe.target) {
        wipe.level = wipe.target;
        if (wipe.reverse != 0) {
          wipe.rate = -wipe.rate;
          wipe.target = 0.0f;
          wipe.reverse = 0;
        }
      }
    } else if (wipe.level < wipe.target) {
      wipe.level = wipe.target;
    }
  }
  wipe.top = 0;
  wipe.height = wipe.frameHeight;
  const std::int32_t w = wipe.frameWidth;
  const auto covered = static_cast<std::int32_t>(static_cast<float>(w) * wipe.level);
  if (wipe.rate > 0.0f) {
    wipe.left = 0;
    wipe.right = (covered + 3) & ~3;
  } else if (wipe.rate == 0.0f) {
    wipe.left = 0;
    wipe.right = w;
  } else {
    const std::int32_t f = (w - covered - wipe.left + 3) & ~3;
    wipe.left += f;
    wipe.right += f;
    if (wipe.right > w) wipe.right = w;
  }

  if (audioFade.hold != 0) {
    audioFade.hold = 0;
  } else if (audioFade.level != audioFade.target) {
    audioFade.level += dt * audioFade.rate;
    if (audioFade.rate >= 0.0f ? audioFade.level >= audioFade.target : audioFade.level < audioFade.target) {
      audioFade.level = audioFade.target;
    }
  }
  audioFadeLevel = static_cast<std::uint8_t>(static_cast<std::int32_t>(audioFade.level * 255.0f));
  return audioFadeLevel;
}

bool IsWipeClosing() { return wipe.rate < 0.0f || wipe.reverse != 0; }
bool IsWipeDone() { return wipe.level == wipe.target && wipe.reverse == 0; }
bool IsWipeClosed() { return wipe.rate < 0.0f && wipe.level == 0.0f && wipe.reverse == 0; }

}  // namespace brackwind
