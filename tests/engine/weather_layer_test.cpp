// The weather layer: the particle cloud's motion and the command stream of
// a seeded rain step, decoded into rectangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/display_list_commands.h"
#include "engine/engine_math.h"
#include "engine/offset_anchor.h"
#include "engine/race_console.h"
#include "engine/race_globals.h"
#include "engine/vehicle.h"
#include "engine/weather_layer.h"
#include "engine/world_display.h"
#include "engine/world_fog.h"
#include "engine/world_view.h"

namespace brackwind {
namespace {

struct LayerRect {
  int x0, y0, x1, y1;
};

// The layer's stream as the race view reads it: set-up commands, the
// streak texture, the colour, one textured rectangle a particle, close.
struct DecodedLayer {
  std::vector<std::uint32_t> setupWords;
  std::uint32_t colour = 0;
  bool texelUpdate = false;
  std::vector<LayerRect> rects;
  std::vector<std::uint32_t> closingWords;
};

// Rectangles and texel updates as the game's decoder reads them.
class LayerReader final : public GfxVisitor {
 public:
  explicit LayerReader(DecodedLayer& d) : d_(d) {}
  bool taken = false;
  void Vertices(std::uint32_t, std::uint32_t, const GfxVertex*) override {}
  void TwoTriangles(const std::uint8_t*, const std::uint8_t*) override {}
  void SelectTexture(std::uint32_t) override {}
  void ReplaceTexels(std::uint32_t, const std::uint16_t*) override { d_.texelUpdate = taken = true; }
  void Rectangle(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) override {
    d_.rects.push_back(LayerRect{int(x0), int(y0), int(x1), int(y1)});
    taken = true;
  }

 private:
  DecodedLayer& d_;
};

DecodedLayer DecodeLayer(const std::vector<GfxCommand>& list) {
  DecodedLayer d;
  LayerReader reader(d);
  for (const GfxCommand& c : list) {
    reader.taken = false;
    DecodeGfxCommand(c, reader);
    if (reader.taken) continue;
    if ((c.w0 >> 24) == 0xFA) {
      d.colour = c.w1;
    } else if (d.rects.empty()) {
      d.setupWords.push_back(c.w0);
    } else {
      d.closingWords.push_back(c.w0);
    }
  }
  return d;
}

std::vector<GfxCommand> Draw() {
  std::vector<GfxCommand> list(2000);
  displayList = {list.data(), list.data() + list.size(), 0};
  DrawWeather();
  list.resize(static_cast<std::size_t>(displayList.next - list.data()));
  displayList = {};
  return list;
}

// A row-vector projection of camera space (x forward, y left, z up) to
// clip space: screen x grows to the right, y downwards, w is the depth.
void SimpleProjection(float p[16]) {
  const float m[16] = {0, 0, 0, 1, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0};
  std::memcpy(p, m, sizeof m);
}

TEST(WeatherLayer, SeededRainStepGivesItsGoldenStream) {
  // A seeded rain race of one view; the camera turned 0.3 about z, tilted
  // a little, and moving 1 unit a step.
  race = RaceGlobals{};
  viewCount = 1;
  SetWeatherFlags(2);
  ResetWeatherLayer();
  SeedEngineRandom(4242);
  wind = Wind{};
  lightning = Lightning{};
  vehicles[0] = Vehicle{};
  vehicles[0].activeView = &vehicles[0].cameras[kCameraChase];
  float* cm = vehicles[0].cameras[kCameraChase].matrix;
  const float a = 0.3f, tilt = 0.1f;
  const float rows[16] = {std::cos(a) * std::cos(tilt), std::sin(a) * std::cos(tilt), -std::sin(tilt), 0,
                          -std::sin(a), std::cos(a), 0, 0,
                          std::cos(a) * std::sin(tilt), std::sin(a) * std::sin(tilt), std::cos(tilt), 0,
                          300, 400, 12, 1};
  std::memcpy(cm, rows, sizeof rows);
  UpdateWeather();  // seeds
  cm[12] += 1.0f;
  UpdateWeather();
  const Vehicle& v = vehicles[0];
  ASSERT_NE(v.activeView, nullptr);
  currentView = CurrentView{};
  currentView.camera = v.activeView;
  SimpleProjection(currentView.projection);
  weatherTextures.viewIds[0] = 0x123;
  const std::vector<GfxCommand> list = Draw();
  const DecodedLayer d = DecodeLayer(list);

  EXPECT_EQ(d.setupWords, std::vector<std::uint32_t>({0xE7000000u, 0xBA001402u, 0xBB000001u, 0xBA000C02u, 0xFCFFFFFFu,
                                                      0xB900031Du, 0xDC000123u, 0xF2002002u, 0xB6000000u}));
  EXPECT_TRUE(d.texelUpdate);
  EXPECT_EQ(d.colour, 0x788088FFu);
  EXPECT_EQ(d.closingWords, std::vector<std::uint32_t>({0xE7000000u, 0xBA001301u}));

  // Every particle in front of the camera and on screen, computed here in
  // double precision from its raw coordinates, is one rectangle of 128 / w
  // quarter pixels with its corner at the projected point.
  const float* m = v.activeView->matrix;
  // Particles on an edge of a test (depth 0.1, the screen's edge, a
  // rectangle of 2) may fall either way in single precision.
  struct Expected {
    LayerRect rect;
    bool edge;
  };
  std::vector<Expected> expected;
  // The camera's axes need not be exactly orthonormal: invert them
  // (world = local x R + position, so local = (world - position) x R^-1).
  double R[3][3];
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) R[a][b] = m[4 * a + b];
  }
  const double det = R[0][0] * (R[1][1] * R[2][2] - R[1][2] * R[2][1]) - R[0][1] * (R[1][0] * R[2][2] - R[1][2] * R[2][0]) +
                     R[0][2] * (R[1][0] * R[2][1] - R[1][1] * R[2][0]);
  double inv[3][3];
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      const int a1 = (b + 1) % 3, a2 = (b + 2) % 3, b1 = (a + 1) % 3, b2 = (a + 2) % 3;
      inv[a][b] = (R[a1][b1] * R[a2][b2] - R[a1][b2] * R[a2][b1]) / det;
    }
  }
  auto near = [](double a, double b) { return std::fabs(a - b) < 1e-3; };
  for (int i = 0; i < weatherLayer.perView; ++i) {
    const WeatherParticle& p = weatherVectorBlocks[0].triples[i];
    const double q[3] = {p.x - m[12], p.y - m[13], p.z - m[14]};
    double local[3];
    for (int a = 0; a < 3; ++a) local[a] = (q[0] * inv[0][a] + q[1] * inv[1][a] + q[2] * inv[2][a]) / 16383.5;
    const double w = local[0];
    const double k = 0.5 / w;
    const double sx = -local[1] * k, sy = -local[2] * k;
    const bool edge = near(w, 0.1) || near(std::fabs(sx), 1) || near(std::fabs(sy), 1) || near(128 * k, 2);
    if (w < 0.1 || sx < -1 || sx > 1 || sy < -1 || sy > 1 || int(128 * k) < 2) {
      if (edge) expected.push_back(Expected{{-1, -1, -1, -1}, true});
      continue;
    }
    const int e = int(128 * k);
    const int X = 320 * 4 + int(sx * 2 * 640), Y = 240 * 4 + int(sy * 2 * 480);
    expected.push_back(Expected{LayerRect{X >> 2, Y >> 2, (X + e) >> 2, (Y + e) >> 2}, edge});
  }
  ASSERT_GT(expected.size(), 10u);
  auto matches = [](const LayerRect& a, const LayerRect& b) {
    return std::abs(a.x0 - b.x0) <= 1 && std::abs(a.y0 - b.y0) <= 1 && std::abs(a.x1 - b.x1) <= 1 &&
           std::abs(a.y1 - b.y1) <= 1;
  };
  std::size_t j = 0;
  int edges = 0;
  for (const Expected& e : expected) {
    if (j < d.rects.size() && matches(d.rects[j], e.rect)) {
      ++j;
    } else {
      EXPECT_TRUE(e.edge) << "particle rectangle " << j << " differs";
      ++edges;
    }
  }
  EXPECT_EQ(j, d.rects.size());
  EXPECT_LE(edges, 3);
  // The seeded stream itself, pinned: any change in the seeding, the motion
  // or the projection shows here.
  std::uint32_t hash = 2166136261u;
  for (const GfxCommand& c : list) {
    for (std::uint32_t w : {c.w0 >> 24 == 0xDD ? 0u : c.w0, c.w0 >> 24 == 0xDD ? 0u : c.w1}) {
      hash = (hash ^ w) * 16777619u;
    }
  }
  EXPECT_EQ(d.rects.size(), 166u);
  EXPECT_EQ(hash, 2102318901u);

  // The streak: sixteen plots fading in along the drops' motion, each a
  // 5 x 5 square without corners.
  int opaque = 0, any = 0;
  for (int t = 0; t < 64 * 64; ++t) {
    const std::uint8_t* texel = weatherTextures.texels[0] + 4 * t;
    if (texel[3] != 0) {
      ++any;
      EXPECT_EQ(texel[0], 0xFF);
      EXPECT_EQ(texel[3] >> 4, texel[3] & 15);
    }
    if (texel[3] == 0xFF) ++opaque;
  }
  EXPECT_EQ(opaque, 21);
  EXPECT_GT(any, 21);
  currentView = CurrentView{};
}

// The world's display list: a routine that fills it to its end appends
// nothing past it, and what it could not append is counted.
TEST(WeatherLayer, AFullWorldListTakesNothingPastItsEnd) {
  std::vector<GfxCommand> list(5, GfxCommand{0xAAAAAAAAu, 0xAAAAAAAAu});
  displayList = {list.data(), list.data() + 4, 0};  // the fifth is a guard
  for (std::uint32_t i = 0; i < 6; ++i) AppendCommand(0xE7000000u, i);
  EXPECT_EQ(displayList.next, list.data() + 4);
  EXPECT_EQ(displayList.dropped, 2u);
  EXPECT_EQ(list[3].w1, 3u);
  EXPECT_EQ(list[4].w0, 0xAAAAAAAAu);
  EXPECT_EQ(list[4].w1, 0xAAAAAAAAu);
  displayList = {};
}

TEST(WeatherLayer, CloudMotionByViewsSpeedAndWeather) {
  race = RaceGlobals{};
  race.humanPlayers = 2;
  viewCount = 2;
  ResetWeatherLayer();
  SetWeatherFlags(2);
  for (int i = 0; i < 2; ++i) {
    vehicles[i] = Vehicle{};
    vehicles[i].activeView = &vehicles[i].cameras[kCameraChase];
    vehicles[i].cameras[kCameraChase].matrix[0] = 1.0f;  // forward +x
  }
  SeedEngineRandom(77);
  weatherVectorCount = 0;
  UpdateWeather();
  // The first step fills the random vector tables, which are the cloud.
  EXPECT_EQ(weatherVectorCount, 512);
  EXPECT_EQ(weatherLayer.perView, 512);  // the seeding step moves all
  WeatherVectorBlock before[2];
  std::copy_n(weatherVectorBlocks, 2, before);
  // A camera standing still: rain still falls by 2 dt a step, plus the wind.
  UpdateWeather();
  EXPECT_EQ(weatherLayer.perView, 256);
  EXPECT_EQ(weatherLayer.lastFactor, 1.0f);
  const auto dz = std::int16_t(int(2.0f * race.stepTime * 16383.5f));
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(weatherVectorBlocks[0].triples[i].z, std::int16_t(before[0].triples[i].z + dz));
  }
  // Particles past the view's count stay where they are.
  EXPECT_EQ(weatherVectorBlocks[0].triples[300].z, before[0].triples[300].z);
  // At 100 km/h the cloud moves by a tenth of the camera's move.
  for (int i = 0; i < 2; ++i) vehicles[i].cameras[kCameraChase].matrix[12] += 27.777778f * race.stepTime;
  UpdateWeather();
  EXPECT_NEAR(weatherLayer.lastFactor, 0.1f, 1e-4);

  // Snow writes no texel update and leaves the textures alone.
  SetWeatherFlags(3);
  std::memset(weatherTextures.texels, 0x5A, sizeof weatherTextures.texels);
  weatherTextures.viewIds[0] = 0x123;
  weatherTextures.snowflakeId = 0x77;
  currentView = CurrentView{};
  currentView.camera = &vehicles[0].cameras[kCameraChase];
  SimpleProjection(currentView.projection);
  const DecodedLayer d = DecodeLayer(Draw());
  EXPECT_FALSE(d.texelUpdate);
  EXPECT_EQ(d.colour, 0xE0E0FFFFu);
  EXPECT_EQ(weatherTextures.texels[1][100], 0x5A);
  // It draws with the flake's texture, not the view's streak...
  EXPECT_NE(std::ranges::find(d.setupWords, GfxSelectTexture(0x77).w0), d.setupWords.end());
  EXPECT_EQ(std::ranges::find(d.setupWords, GfxSelectTexture(0x123).w0), d.setupWords.end());
  // ...and each flake half again as high as it is wide (96 by 144 quarter
  // pixels at unit depth; rain's drops are square): summed over the cloud,
  // so that the rounding of each small rectangle to pixels evens out.
  ASSERT_GT(d.rects.size(), 20u);
  double wide = 0, high = 0;
  for (const LayerRect& r : d.rects) {
    wide += r.x1 - r.x0;
    high += r.y1 - r.y0;
  }
  ASSERT_GT(wide, 0.0);
  EXPECT_NEAR(high / wide, 1.5, 0.15);
  // Clear weather writes nothing at all.
  SetWeatherFlags(0);
  EXPECT_TRUE(Draw().empty());
  currentView = CurrentView{};
  viewCount = 1;
  race = RaceGlobals{};
}

}  // namespace
}  // namespace brackwind
