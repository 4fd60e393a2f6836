/*
 * Moves and draws rain or snow as a cloud of particles whose 16-bit coordinates wrap, so a
 * particle leaving one side of the cube comes back in at the other. UpdateWeather turns a view's
 * camera motion, the fall and, in rain, the wind into one step and adds it to that view's particle
 * block. DrawWeather projects the block of the current view and appends one rectangle for each
 * visible particle. The two share weatherLayer: the update sets the particle count and the streak
 * vector that the drawing reads, so it has to run first.
 */
#include "engine/weather_layer.h"

#include <cmath>
#include <cstring>

#include "engine/engine_math.h"
#include "engine/offset_anchor.h"
#include "engine/race_globals.h"
#include "engine/track.h"
#include "engine/vehicle.h"
#include "engine/world_display.h"
#include "engine/world_fog.h"
#include "engine/world_view.h"

namespace brackwind {

WeatherLayer weatherLayer;
WeatherTextures weatherTextures;

namespace {

// Converts world units to particle units and keeps the low 16 bits: 3.0 gives 49150, which becomes
// -16386, the same place in a cube about four units wide. NaN and values beyond 32 bits give 0,
// because casting them would be undefined.
std::int16_t Raw(float value) {
  const double scaled = static_cast<double>(value) * kWeatherUnit;
  if (!(scaled > -2147483648.0 && scaled < 2147483648.0)) return 0;
  return static_cast<std::int16_t>(static_cast<std::int32_t>(scaled));
}

std::int16_t Wrap(std::int32_t value) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(value)); }

// The view number is used directly as the vehicle index; a vehicle without an active view falls
// back to its chase camera.
const ViewCamera* ViewCameraOf(int view) {
  const Vehicle& v = vehicles[view];
  return v.activeView != nullptr ? v.activeView : &v.cameras[kCameraChase];
}

}  // namespace

// Clearing seeded makes the next UpdateWeather with a view shown draw new random particles and
// restart the focus history.
void ResetWeatherLayer() { weatherLayer = WeatherLayer{}; }

// Four units of 4096 bytes are 16384, exactly one view's 64 by 64 texels at four bytes each, so
// DrawWeather clears the whole texture.
void SetWeatherTextureSize() { weatherTextures.sizeValue = 4; }

// Writes white with n as the opacity, repeating its four bits in both halves of the byte: 8 gives
// 0x88 and 15 gives 0xFF. Nothing is checked here, so row and column must be 0 to 63 and n 0 to
// 15.
void PlotWeatherTexel(int view, int row, int column, int n) {
  std::uint8_t* t = weatherTextures.texels[view] + (row * 64 + column) * 4;
  t[0] = t[1] = t[2] = 0xFF;
  t[3] = static_cast<std::uint8_t>(n | n << 4);
}

void UpdateWeather() {
  UpdateWind();
  const bool rain = weatherFlags.rainWeather != 0;
  const bool snow = weatherFlags.snowWeather != 0;
  if (rain) UpdateLightning();
  const std::int32_t shown = viewCount;
  if (shown <= 0) return;
  weatherLayer.perView = kWeatherBlockParticles / shown;
  const float dt = race.stepTime;
  for (int view = 0; view < shown && view < 2; ++view) {
    const float* m = ViewCameraOf(view)->matrix;
    float focus[3];
    VecAddScaled(focus, m + 12, m, 3.0f);
    // Runs once until the next reset, even in clear weather. The full block count holds for this
    // one step; the next call divides it by the views again.
    if (weatherLayer.seeded == 0) {
      FillRandomVectors();
      weatherLayer.perView = kWeatherBlockParticles;
      for (auto& previous : weatherLayer.previousFocus) std::memcpy(previous, focus, sizeof focus);
      weatherLayer.seeded = 1;
    }
    if (!rain && !snow) return;
    float d[3];
    VecSub(d, focus, weatherLayer.previousFocus[view]);
    const float speed = VecLength(d) / dt;
    float s = 1.0f;
    // Compresses fast camera motion to its square root, so particles drift past instead of jumping
    // through the cube. A speed of 10 gives s = 6 * 0.2777778 / 10, about 0.167, hence 1.67; at
    // the threshold s is 1, so the curve has no step.
    if (speed > 0.2777778f) {
      s = std::sqrt(3.6f * speed) * 0.2777778f / speed;
      VecScale(d, s);
    }
    weatherLayer.lastSpeed = speed * s;
    weatherLayer.lastFactor = s;
    float step[3];
    float jitter[2] = {0, 0};
    if (rain) {
      const float wx = std::cos(wind.angle) * wind.strength * dt;
      const float wy = std::sin(wind.angle) * wind.strength * dt;
      float* streak = weatherLayer.streak[view];
      // d already carries s here, so the camera's share of the streak is reduced by s a second
      // time and halved, while the particles move by d as it is.
      streak[0] = wx + d[0] * (s * 0.5f);
      streak[1] = wy + d[1] * (s * 0.5f);
      streak[2] = 2.0f * dt + d[2] * (s * 0.5f);
      step[0] = d[0] + wx, step[1] = d[1] + wy, step[2] = d[2] + 2.0f * dt;
    } else {
      step[0] = d[0], step[1] = d[1], step[2] = d[2] + 0.5f * dt;
      for (float& j : jitter) j = dt * (static_cast<float>(EngineRandom() & 0xFFFFu) / 32767.5f - 1.0f) * 0.25f;
    }
    std::memcpy(weatherLayer.previousFocus[view], focus, sizeof focus);
    std::int32_t cx = static_cast<std::int32_t>(EngineRandom() & 15u);
    std::int32_t cy = static_cast<std::int32_t>(EngineRandom() & 15u);
    const std::int16_t rx = Raw(step[0]), ry = Raw(step[1]), rz = Raw(step[2]);
    std::int16_t jx = Raw(jitter[0]), jy = Raw(jitter[1]);
    WeatherParticle* block = weatherVectorBlocks[view].triples;
    for (int i = 0; i < weatherLayer.perView; ++i) {
      WeatherParticle& p = block[i];
      std::int32_t x = p.x + rx;
      // Sideways jitter goes to one particle after a random gap of 0 to 15 others, changing sign
      // each time so the cloud does not drift as a whole. In rain the jitter is zero.
      if (cx == 0) {
        x += jx;
        jx = static_cast<std::int16_t>(-jx);
        cx = static_cast<std::int32_t>(EngineRandom() & 15u);
      } else {
        --cx;
      }
      std::int32_t y = p.y + ry;
      if (cy == 0) {
        y += jy;
        jy = static_cast<std::int16_t>(-jy);
        cy = static_cast<std::int32_t>(EngineRandom() & 15u);
      } else {
        --cy;
      }
      p.x = Wrap(x);
      p.y = Wrap(y);
      p.z = Wrap(p.z + rz);
    }
  }
}

void DrawWeather() {
  const bool rain = weatherFlags.rainWeather != 0;
  const bool snow = weatherFlags.snowWeather != 0;
  if (!rain && !snow) return;
  const TrackInstance* instances = TrackInstances();
  for (int i = 0; i < currentView.cameraInstanceCount; ++i) {
    const std::uint16_t n = currentView.cameraInstances[i];
    // One instance with this flag at the camera's position suppresses the whole layer. The index
    // is compared with the instance count before the table is read.
    if (instances != nullptr && n < trackHeader.instanceCount && (instances[n].flags & 0x10u) != 0) return;
  }
  const int view = currentView.view;
  AppendCommand(0xE7000000u, 0);
  AppendCommand(0xBA001402u, 0);
  AppendCommand(0xBB000001u, 0xFFFFFFFFu);
  AppendCommand(0xBA000C02u, static_cast<std::uint32_t>(currentView.textureFilter));
  AppendCommand(0xFCFFFFFFu, 0xFFFDF2F9u);
  AppendCommand(0xB900031Du, 0x00504240u);
  if (rain) {
    const std::uint32_t id = weatherTextures.viewIds[view];
    // The command carries the buffer's anchor offset, so it can be queued before the streak is
    // painted into the buffer further down.
    AppendCommand(GfxReplaceTexels(id, AnchorOffset(weatherTextures.texels[view])));
    AppendCommand(GfxSelectTexture(id));
  } else {
    AppendCommand(GfxSelectTexture(weatherTextures.snowflakeId));
  }
  // The layer draws its texture as a tile of 64 by 64 texels.
  AppendCommand(GfxTileSize(64 * 4 - 2, 64 * 4 - 2));
  AppendCommand(0xB6000000u, 0x3000u);
  AppendCommand(0xFA00FFFFu, snow ? 0xE0E0FFFFu : 0x788088FFu);

  const ViewCamera* camera = currentView.camera != nullptr ? currentView.camera : ViewCameraOf(view);
  float m[16];
  InvertMatrix(m, camera->matrix);
  const float inverse = 1.0f / kWeatherUnit;
  const float scale[16] = {inverse, 0, 0, 0, 0, inverse, 0, 0, 0, 0, inverse, 0, 0, 0, 0, 1};
  MatrixMultiply(m, m, scale);
  const bool mirrored = (race.trackMirrored != 0) != (currentView.flipped != 0);
  if (rain) {
    std::size_t bytes = static_cast<std::size_t>(weatherTextures.sizeValue) * 4096u;
    if (bytes > sizeof weatherTextures.texels[view]) bytes = sizeof weatherTextures.texels[view];
    std::memset(weatherTextures.texels[view], 0, bytes);
    float o[3];
    // This needs m before the projection is multiplied in. The unit scale already in m does not
    // matter, since the vector is normalized next.
    VecRotate(o, weatherLayer.streak[view], m);
    VecNormalize(o);
    if (mirrored) o[0] = -o[0];
    // A camera that is no direction (a degenerate matrix) draws no streak.
    const bool aimed = std::fabs(o[0]) <= 1.0f && std::fabs(o[1]) <= 1.0f;
    for (int n = 0; aimed && n < 16; ++n) {
      // Sixteen dots run through the texture's centre, fading in from n = 0 to 15. With o[0] = 1
      // the columns go from 7 over 32 (n = 7) to 60; rows take the opposite sign.
      const auto column = static_cast<int>(32.0f - 28.0f * o[0] + 3.5f * o[0] * static_cast<float>(n + 1));
      const auto row = static_cast<int>(32.0f + 28.0f * o[1] - 3.5f * o[1] * static_cast<float>(n + 1));
      // Keeps the whole five by five dot inside the texture, as PlotWeatherTexel does not check.
      if (row - 2 < 0 || row - 2 > 59 || column - 2 < 0 || column - 2 > 59) continue;
      for (int r = row - 2; r <= row + 2; ++r) {
        const int reach = (r == row - 2 || r == row + 2) ? 1 : 2;
        for (int c = column - reach; c <= column + reach; ++c) PlotWeatherTexel(view, r, c, n);
      }
    }
  }
  MatrixMultiply(m, m, currentView.projection);
  const std::int32_t w = currentView.frameWidth, h = currentView.frameHeight;
  const std::int32_t wSigned = mirrored ? -w : w;
  const float wide = snow ? 96.0f : 128.0f;
  const float high = snow ? 144.0f : 128.0f;
  const WeatherParticle* block = weatherVectorBlocks[view].triples;
  for (int i = 0; i < weatherLayer.perView; ++i) {
    const float p[3] = {static_cast<float>(block[i].x), static_cast<float>(block[i].y), static_cast<float>(block[i].z)};
    float c[4];
    TransformPoint4(c, p, m);
    if (!(c[3] >= 0.1f)) continue;
    const float k = 0.5f / c[3];
    const float sy = c[1] * k;
    const float sx = c[0] * k;
    if (!(sx >= -1.0f && sx <= 1.0f && sy >= -1.0f && sy <= 1.0f)) continue;
    const auto ex = static_cast<std::int32_t>(wide * k);
    const auto ey = static_cast<std::int32_t>(high * k);
    if (ex < 2 || ey < 2) continue;
    // Positions are in quarter pixels from the centre, and sx from -1 to 1 spans the frame: at
    // width 640, sx = 0.5 gives 1280 + 640 = 1920, which is pixel 480. A negative wSigned mirrors
    // the position only, not the rectangle's extent.
    const std::int32_t X = (w / 2) * 4 + static_cast<std::int32_t>(sx * 2.0f * static_cast<float>(wSigned));
    const std::int32_t Y = (h / 2) * 4 + static_cast<std::int32_t>(sy * 2.0f * static_cast<float>(h));
    // Quarter pixels to pixels.
    const auto pixels = [](std::int32_t v) { return static_cast<std::uint32_t>(v >> 2); };
    AppendCommand(GfxRectangle(pixels(X), pixels(Y), pixels(X + ex), pixels(Y + ey)));
  }
  AppendCommand(0xE7000000u, 0);
  AppendCommand(0xBA001301u, 0x00080000u);
}

}  // namespace brackwind
