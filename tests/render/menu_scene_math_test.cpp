// The menu view's maths and the free camera as tables: expected values are
// worked out here in double precision from the geometry (where points of the
// virtual screens and of a framed model must land), not read back from the
// code.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <nlohmann/json.hpp>

#include "render/free_camera.h"
#include "render/menu_scene_view.h"

namespace brackwind {
namespace {

struct Clip {
  double x, y, z, w;
};

Clip Apply(const Matrix4& m, double x, double y, double z) {
  auto e = [&m](int r, int c) { return static_cast<double>(m[static_cast<size_t>(c * 4 + r)]); };
  return {e(0, 0) * x + e(0, 1) * y + e(0, 2) * z + e(0, 3), e(1, 0) * x + e(1, 1) * y + e(1, 2) * z + e(1, 3),
          e(2, 0) * x + e(2, 1) * y + e(2, 2) * z + e(2, 3), e(3, 0) * x + e(3, 1) * y + e(3, 2) * z + e(3, 3)};
}

// Normalised device coordinates of a point.
std::array<double, 3> Ndc(const Matrix4& m, double x, double y, double z) {
  const Clip c = Apply(m, x, y, z);
  return {c.x / c.w, c.y / c.w, c.z / c.w};
}

TEST(FreeCameraTest, TurnsAndClamps) {
  FreeCamera camera;
  camera.Update(0, {0, 0, 0}, {3.0f, 0});
  camera.Update(0, {0, 0, 0}, {4.0f, 2.0f});
  EXPECT_NEAR(camera.yaw, 7.0 - 2 * std::numbers::pi, 1e-5);
  EXPECT_EQ(camera.pitch, 1.55f);
  camera.Update(0, {0, 0, 0}, {0, -5.0f});
  EXPECT_EQ(camera.pitch, -1.55f);

  camera.Reset();
  const Matrix4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(camera.ViewMatrix(), identity);
  EXPECT_EQ(camera.x + camera.y + camera.z + camera.yaw + camera.pitch, 0.0f);
}

TEST(FreeCameraTest, MovesAlongItsOwnAxesAtMostAtTopSpeed) {
  struct Case {
    float speed, yaw, pitch;
    std::array<float, 3> movement;
  };
  const Case cases[] = {
      {0.1f, 0.0f, 0.0f, {1, 0, 0}},     // forward is -Z
      {0.05f, 0.7f, 0.3f, {1, 0, 0}},    // forward follows yaw and pitch
      {1.0f, 1.2f, -0.4f, {0, 1, 0}},    // right, speed clamped to 0.1
      {0.1f, -2.0f, 1.0f, {0, 0, 1}},    // up is world up whatever the pitch
      {-1.0f, 0.5f, 0.5f, {1, 1, 1}},    // negative speed: no movement
      {0.08f, 2.5f, -1.0f, {0.5f, -2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.speed << " " << c.yaw << " " << c.pitch);
    FreeCamera camera;
    camera.x = 1.0f;
    camera.y = 2.0f;
    camera.z = 3.0f;
    const float height = camera.Update(c.speed, c.movement, {c.yaw, c.pitch});
    const double s = std::clamp(static_cast<double>(c.speed), 0.0, 0.1);
    const double yaw = c.yaw, pitch = c.pitch;
    const double forward[3] = {-std::sin(yaw) * std::cos(pitch), std::sin(pitch), -std::cos(yaw) * std::cos(pitch)};
    const double right[3] = {std::cos(yaw), 0, -std::sin(yaw)};
    const double up[3] = {0, 1, 0};
    const double start[3] = {1, 2, 3};
    const double at[3] = {camera.x, camera.y, camera.z};
    for (int i = 0; i < 3; ++i) {
      const double expected =
          start[i] + s * (c.movement[0] * forward[i] + c.movement[1] * right[i] + c.movement[2] * up[i]);
      EXPECT_NEAR(at[i], expected, 1e-5) << i;
    }
    EXPECT_EQ(height, camera.y);

    // Seen through the view, the camera sits at the origin, its forward
    // direction is -Z and its right +X.
    const Matrix4 view = camera.ViewMatrix();
    const Clip eye = Apply(view, at[0], at[1], at[2]);
    EXPECT_NEAR(eye.x, 0, 1e-5);
    EXPECT_NEAR(eye.y, 0, 1e-5);
    EXPECT_NEAR(eye.z, 0, 1e-5);
    const Clip ahead = Apply(view, at[0] + forward[0], at[1] + forward[1], at[2] + forward[2]);
    EXPECT_NEAR(ahead.x, 0, 1e-5);
    EXPECT_NEAR(ahead.y, 0, 1e-5);
    EXPECT_NEAR(ahead.z, -1, 1e-5);
    const Clip side = Apply(view, at[0] + right[0], at[1] + right[1], at[2] + right[2]);
    EXPECT_NEAR(side.x, 1, 1e-5);
  }
}

TEST(MenuProjectionTest, FourByThreeAreaAndScreenRectangles) {
  struct Fit {
    float aspect;
    float sx, sy;
  };
  for (const Fit& f : {Fit{16.0f / 9.0f, 0.75f, 1.0f}, Fit{1.0f, 1.0f, 0.75f}, Fit{4.0f / 3.0f, 1.0f, 1.0f}}) {
    const auto fit = FitFourByThree(f.aspect);
    EXPECT_NEAR(fit[0], f.sx, 1e-6) << f.aspect;
    EXPECT_NEAR(fit[1], f.sy, 1e-6) << f.aspect;
    // The 640 x 480 screen's corners land on the corners of that area.
    const Matrix4 screen = MakeScreenProjection(f.aspect);
    const auto topLeft = Ndc(screen, 0, 0, 0.25);
    const auto bottomRight = Ndc(screen, 640, 480, 0.25);
    const auto centre = Ndc(screen, 320, 240, 0);
    EXPECT_NEAR(topLeft[0], -f.sx, 1e-6);
    EXPECT_NEAR(topLeft[1], f.sy, 1e-6);
    EXPECT_NEAR(topLeft[2], 0.25, 1e-7);
    EXPECT_NEAR(bottomRight[0], f.sx, 1e-6);
    EXPECT_NEAR(bottomRight[1], -f.sy, 1e-6);
    EXPECT_NEAR(centre[0], 0, 1e-6);
    EXPECT_NEAR(centre[1], 0, 1e-6);
  }

  struct Rect {
    float width, height, x, y, w, h;
    std::array<int32_t, 4> expected;
  };
  const Rect rects[] = {
      {1920, 1080, 0, 0, 320, 240, {240, 0, 1440, 1080}},
      {640, 480, 10, 20, 30, 40, {20, 40, 60, 80}},
      {1000, 1000, 10, 10, 100, 50, {31, 156, 312, 156}},  // s = 3.125, letterboxed by 125
      {333, 250, 1, 1, 1, 1, {1, 1, 1, 1}},               // s = 1.040625: fractions truncated
  };
  for (const Rect& r : rects) {
    EXPECT_EQ(ScaleRect320x240(r.width, r.height, r.x, r.y, r.w, r.h), r.expected) << r.width << "x" << r.height;
  }
}

TEST(MenuProjectionTest, MenuSceneFillsTheAreaWithDepthZeroToOne) {
  for (const float aspect : {4.0f / 3.0f, 16.0f / 9.0f, 0.8f}) {
    SCOPED_TRACE(aspect);
    const auto fit = FitFourByThree(aspect);
    RendererSettings settings;
    const Matrix4 m = MakeMenuProjection(aspect, 10.0f, 1000.0f, settings);
    // The 320 x 240 plane at z = 0, 290 units from the eye, fills the area
    // (y up in the scene) within the rounding of tan(22.5 degrees).
    const double tanHalf = std::tan(std::numbers::pi / 8);
    const double fill = 120.0 / (290.0 * tanHalf);
    const auto corner = Ndc(m, 0, 0, 0);
    EXPECT_NEAR(corner[0], -fit[0] * fill * 160.0 / 120.0 / (4.0 / 3.0), 1e-5);
    EXPECT_NEAR(corner[1], -fit[1] * fill, 1e-5);
    const auto centre = Ndc(m, 160, 120, 0);
    EXPECT_NEAR(centre[0], 0, 1e-6);
    EXPECT_NEAR(centre[1], 0, 1e-6);
    // Depth 0 at the near plane and 1 at the far one, along the view axis.
    EXPECT_NEAR(Ndc(m, 160, 120, 290 - 10)[2], 0, 1e-5);
    EXPECT_NEAR(Ndc(m, 160, 120, 290 - 1000)[2], 1, 1e-5);
    // With the free camera on (identity view) the far plane moves to 4 x far.
    settings.freeCamera = true;
    const Matrix4 free = MakeMenuProjection(aspect, 10.0f, 1000.0f, settings);
    EXPECT_NEAR(Ndc(free, 160, 120, 290 - 4000)[2], 1, 1e-5);
    // A free camera turned half way round sees the plane behind it.
    settings.view = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    EXPECT_LT(Apply(MakeMenuProjection(aspect, 10.0f, 1000.0f, settings), 160, 120, 0).w, 0);
  }
}

TEST(MenuProjectionTest, FramedModelLandsInItsRectangle) {
  struct Case {
    float aspect;
    Float3 direction;
    float x, y, w, h;
  };
  const Case cases[] = {
      {4.0f / 3.0f, {0, -10, 0}, 40, 30, 100, 50},
      {16.0f / 9.0f, {0, -10, 0}, 0, 0, 320, 240},
      {1.0f, {0, -6, 0}, 200, 100, 80, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    const auto fit = FitFourByThree(c.aspect);
    const double x0 = (c.x / 320.0 * 2 - 1) * fit[0], x1 = ((c.x + c.w) / 320.0 * 2 - 1) * fit[0];
    const double y0 = (1 - c.y / 240.0 * 2) * fit[1], y1 = (1 - (c.y + c.h) / 240.0 * 2) * fit[1];
    RendererSettings settings;
    const Matrix4 m = FrameModelInRect(c.aspect, c.direction, c.x, c.y, c.w, c.h, settings);
    // The origin is in the rectangle's centre.
    const auto centre = Ndc(m, 0, 0, 0);
    EXPECT_NEAR(centre[0], (x0 + x1) / 2, 1e-5);
    EXPECT_NEAR(centre[1], (y0 + y1) / 2, 1e-5);
    // Seen from -Y with +Z up: the vertical half-angle is 20 degrees x h / w,
    // and the horizontal extent follows the rectangle's shape.
    const double distance = -c.direction[1];
    const double half = (40.0 * std::numbers::pi / 180.0) * c.h / c.w / 2;
    const auto top = Ndc(m, 0, 0, distance * std::tan(half));
    EXPECT_NEAR(top[1], y0, 1e-4);
    const auto right = Ndc(m, distance * std::tan(half) * c.w / c.h, 0, 0);
    EXPECT_NEAR(right[0], x1, 1e-4);
    // Depth: 0 at 2.4 units from the eye, 1 at 80 (320 with the free camera).
    EXPECT_NEAR(Ndc(m, 0, c.direction[1] + 2.4, 0)[2], 0, 1e-5);
    EXPECT_NEAR(Ndc(m, 0, c.direction[1] + 80, 0)[2], 1, 1e-5);
    settings.freeCamera = true;
    EXPECT_NEAR(Ndc(FrameModelInRect(c.aspect, c.direction, c.x, c.y, c.w, c.h, settings), 0,
                    c.direction[1] + 320, 0)[2],
                1, 1e-5);
  }
}

TEST(MenuProjectionTest, ModelStageAndTurntableMatrices) {
  // Reference products in double from the same building blocks.
  using D16 = std::array<double, 16>;
  auto mul = [](const D16& a, const D16& b) {
    D16 r{};
    for (int c = 0; c < 4; ++c)
      for (int row = 0; row < 4; ++row)
        for (int k = 0; k < 4; ++k) r[c * 4 + row] += a[k * 4 + row] * b[c * 4 + k];
    return r;
  };
  auto rx = [](double cs, double sn) { return D16{1, 0, 0, 0, 0, cs, sn, 0, 0, -sn, cs, 0, 0, 0, 0, 1}; };
  auto rz = [](double a) {
    return D16{std::cos(a), std::sin(a), 0, 0, -std::sin(a), std::cos(a), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  };
  auto t = [](double x, double y, double z) { return D16{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; };
  auto s = [](double k) { return D16{k, 0, 0, 0, 0, k, 0, 0, 0, 0, k, 0, 0, 0, 0, 1}; };
  // pi/2 rounded to float: its cosine is not 0.
  const double c = std::cos(1.5707964), sn = std::sin(1.5707964);
  auto expectNear = [](const Matrix4& got, const D16& want) {
    for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], 2e-6) << i;
  };
  for (const auto& [x, y, z, angle, scale] : {std::array<float, 5>{0, 0, 0, 0, 1}, {10, -20, 3, 0.7f, 2.5f},
                                              {-1, 2, -3, -2.0f, 0.25f}}) {
    SCOPED_TRACE(angle);
    expectNear(MakeModelMatrix(x, y, z, angle, scale),
               mul(mul(mul(mul(t(x, y, z), rx(c, -sn)), s(scale)), rz(angle)), rx(c, sn)));
    D16 stage = rz(angle);
    stage[12] = x;
    stage[13] = y;
    stage[14] = 0.254;
    expectNear(MakeStageMatrix(x, y, angle), stage);
    expectNear(MakeTurntableMatrix(x, y, angle), mul(stage, rx(c, sn)));
  }
  // A model matrix turns about the scene's up axis (+Y) and keeps it.
  const auto up = Apply(MakeModelMatrix(0, 0, 0, 1.0f, 3.0f), 0, 1, 0);
  EXPECT_NEAR(up.x, 0, 1e-6);
  EXPECT_NEAR(up.y, 3, 1e-6);
  EXPECT_NEAR(up.z, 0, 1e-6);

  EXPECT_EQ(Cross3({1, 0, 0}, {0, 1, 0}), (Float3{0, 0, 1}));
  EXPECT_EQ(Dot3({1, 2, 3}, {4, 5, 6}), 32.0f);
  EXPECT_EQ(Normalize3({0, 3, 4}), (Float3{0, 0.6f, 0.8f}));
}

TEST(TransitionTest, RisesFromIdleAfterASkippedStep) {
  Transition t;
  t.Start(1.0f, 0.2f);
  EXPECT_EQ(t.rate, 5.0f);
  EXPECT_TRUE(t.IsRising());
  t.Step(0.1f);
  EXPECT_EQ(t.value, 0.0f);  // the first step after a start is skipped
  t.Step(0.05f);
  EXPECT_NEAR(t.value, 0.25f, 1e-6);
  EXPECT_EQ(t.wipeLeft, 0);
  EXPECT_EQ(t.wipeRight, 80);  // (80 + 3) with the low two bits cleared
  t.Step(0.07f);
  EXPECT_NEAR(t.value, 0.6f, 1e-6);
  EXPECT_EQ(t.wipeRight, 192);  // 320 x 0.6 = 191.99..., truncated to 191, + 3 = 194 -> 192
  EXPECT_FALSE(t.IsSettled());
  t.Step(0.08f);
  EXPECT_EQ(t.value, 1.0f);  // exactly the target
  EXPECT_EQ(t.wipeRight, 320);
  EXPECT_TRUE(t.IsSettled());
  EXPECT_TRUE(WipeBarQuads(t).empty());
}

TEST(TransitionTest, AskedToFallWhileRisingItBounces) {
  Transition t;
  t.Start(1.0f, 0.2f);
  t.Step(0.0f);
  t.Step(0.1f);
  ASSERT_NEAR(t.value, 0.5f, 1e-6);
  t.Start(0.0f, 0.2f);
  EXPECT_TRUE(t.bouncePending);
  EXPECT_EQ(t.target, 1.0f);
  EXPECT_TRUE(t.IsFalling());
  EXPECT_FALSE(t.IsRising());
  t.Step(0.1f);  // skipped
  t.Step(0.1f);
  EXPECT_EQ(t.value, 1.0f);
  EXPECT_EQ(t.rate, -5.0f);
  EXPECT_EQ(t.target, 0.0f);
  EXPECT_FALSE(t.bouncePending);
  // Falling: the left edge of the open span moves right in steps of 4.
  struct Fall {
    float seconds;
    float value;
    int32_t left, right;
  };
  const Fall falls[] = {{0.1f, 0.5f, 160, 320}, {0.02f, 0.4f, 192, 320}, {0.1f, 0.0f, 320, 320}, {0.1f, 0.0f, 320, 320}};
  for (const Fall& f : falls) {
    t.Step(f.seconds);
    EXPECT_NEAR(t.value, f.value, 1e-6);
    EXPECT_EQ(t.wipeLeft, f.left) << f.value;
    EXPECT_EQ(t.wipeRight, f.right) << f.value;
  }
  EXPECT_TRUE(t.IsSettled());
  EXPECT_TRUE(t.IsFalling());
  // All closed: one bar over the whole width.
  const auto quads = WipeBarQuads(t);
  ASSERT_EQ(quads.size(), 4u);
  EXPECT_EQ(quads[0].x, 0.0f);
  EXPECT_EQ(quads[1].x, 1.0f);
  EXPECT_EQ(quads[2].y, 1.0f);
  EXPECT_EQ(quads[0].colour[3], 255);
  EXPECT_EQ(quads[0].colour[0] + quads[0].colour[1] + quads[0].colour[2], 0);
}

TEST(TransitionTest, FallsFromOpenAndIdlesOpen) {
  Transition t;
  t.value = 1.0f;
  t.target = 1.0f;
  t.Start(0.0f, 0.5f);  // not rising: falls at once
  EXPECT_EQ(t.rate, -2.0f);
  EXPECT_FALSE(t.bouncePending);
  t.Step(0.1f);
  t.Step(0.1f);
  EXPECT_NEAR(t.value, 0.8f, 1e-6);
  EXPECT_EQ(t.wipeLeft, 64);  // (323 - 256 - 0) = 67 -> 64
  // Two bars: [0, 64/320] and nothing right of 320.
  auto quads = WipeBarQuads(t);
  ASSERT_EQ(quads.size(), 4u);
  EXPECT_FLOAT_EQ(quads[1].x, 0.2f);
  // Idle: the span is fully open whatever the value.
  Transition idle;
  idle.value = 0.3f;
  idle.target = 0.3f;
  idle.Step(0.1f);
  EXPECT_EQ(idle.wipeLeft, 0);
  EXPECT_EQ(idle.wipeRight, 320);
  EXPECT_TRUE(WipeBarQuads(idle).empty());
  // A partly open rising wipe: the bar right of the span only.
  Transition rising;
  rising.Start(1.0f, 1.0f);
  rising.Step(0);
  rising.Step(0.5f);
  quads = WipeBarQuads(rising);
  ASSERT_EQ(quads.size(), 4u);
  EXPECT_FLOAT_EQ(quads[0].x, 160.0f / 320.0f);
  EXPECT_EQ(quads[1].x, 1.0f);
}

TEST(FlatTriangleTest, RepeatsTheThirdCorner) {
  std::vector<FlatVertex> vertices(1);
  AppendFlatTriangle(vertices, {1, 2, 0.5f, 0xFF0000FF}, {3, 4, 0.5f, 0x80FF0000}, {5, 6, 0.25f, 0xFF00FF00});
  ASSERT_EQ(vertices.size(), 5u);
  EXPECT_EQ(vertices[1].x, 1.0f);
  EXPECT_EQ(vertices[2].y, 4.0f);
  EXPECT_EQ(vertices[3].x, 5.0f);
  EXPECT_EQ(vertices[4].x, 5.0f);
  EXPECT_EQ(vertices[4].y, 6.0f);
  EXPECT_EQ(vertices[4].depth, 0.25f);
  EXPECT_EQ(vertices[4].u + vertices[4].v, 0.0f);
  const uint8_t red[4] = {255, 0, 0, 255}, blueHalf[4] = {0, 0, 255, 128};
  EXPECT_TRUE(std::equal(red, red + 4, vertices[1].colour));
  EXPECT_TRUE(std::equal(blueHalf, blueHalf + 4, vertices[2].colour));
}

TEST(SceneLightsTest, ReadsLightsAndRefusesBadDocuments) {
  const LightBlock lights = ReadSceneLights(
      nlohmann::json::parse(R"({"direction": [0, 3, 4], "ambient": [255, 51.0, 0], "directional": [102, 204, 255, 9]})"));
  EXPECT_NEAR(lights.direction[1], 0.6f, 1e-6);
  EXPECT_NEAR(lights.direction[2], 0.8f, 1e-6);
  EXPECT_EQ(lights.direction[0], 0.0f);
  EXPECT_EQ(lights.ambient, (std::array<float, 3>{1.0f, 0.2f, 0.0f}));
  EXPECT_NEAR(lights.directional[0], 0.4f, 1e-6);
  EXPECT_NEAR(lights.directional[1], 0.8f, 1e-6);
  // Everything else keeps the defaults.
  const LightBlock defaults = DefaultLightBlock();
  EXPECT_EQ(lights.alternativeAmbient, defaults.alternativeAmbient);
  EXPECT_EQ(lights.alternativeDirectional, defaults.alternativeDirectional);
  EXPECT_NEAR(defaults.alternativeAmbient[0][2], 0.2f, 1e-6);
  // A zero direction is no direction.
  const LightBlock flat =
      ReadSceneLights(nlohmann::json::parse(R"({"direction": [0, 0, 0], "ambient": [0, 0, 0], "directional": [0, 0, 0]})"));
  EXPECT_EQ(flat.direction, (std::array<float, 3>{0, 0, 0}));

  const char* bad[] = {
      R"({"ambient": [0, 0, 0], "directional": [0, 0, 0]})",                       // missing key
      R"([1, 2, 3])",                                                               // not an object
      R"({"direction": {"x": 1}, "ambient": [0, 0, 0], "directional": [0, 0, 0]})",  // not an array
      R"({"direction": [1, "2", 3], "ambient": [0, 0, 0], "directional": [0, 0, 0]})",  // not a number
      R"({"direction": [1, 2], "ambient": [0, 0, 0], "directional": [0, 0, 0]})",     // too short
  };
  for (const char* document : bad) {
    EXPECT_THROW(ReadSceneLights(nlohmann::json::parse(document)), nlohmann::json::exception) << document;
  }
}

TEST(SceneLightsTest, DecalAcrossTheDirectionWithItsAngleAsOffset) {
  for (const auto& [x, y] : {std::array<float, 2>{2, 1}, {-1, 3}, {-2, -1}, {0.5f, -4}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    const DecalProjection decal = MakeDecalProjection(nullptr, {x, y});
    const double c = std::hypot(double{x}, double{y});
    EXPECT_NEAR(decal.across[0], -y / c, 1e-6);
    EXPECT_NEAR(decal.across[1], x / c, 1e-6);
    EXPECT_EQ(decal.across[2], 0.0f);
    EXPECT_EQ(decal.up, (std::array<float, 3>{0, 0, 1}));
    // The angle of the opposite direction, 0..2 pi, in 128 steps around.
    double theta = std::atan2(-double{y}, -double{x});
    if (theta < 0) theta += 2 * std::numbers::pi;
    EXPECT_EQ(decal.acrossOffset, static_cast<float>(static_cast<int>(theta * 64 / std::numbers::pi) - 31) / 4.0f);
    EXPECT_EQ(decal.tint, (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_FALSE(decal.modeBit1 || decal.modeBit2);
  }
}

}  // namespace
}  // namespace brackwind
