// The race frame's and the player view's arithmetic that needs no GPU: the
// mirror frame's bars, the view-projection, field of view and far distances,
// the light blocks and hidden nodes by weather, the free-look camera and
// when the attract demo's exit prompt shows.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/race_draw_settings.h"
#include "engine/race_globals.h"
#include "engine/race_init.h"
#include "engine/race_load.h"
#include "engine/race_view.h"
#include "engine/vehicle.h"
#include "engine/world_fog.h"
#include "raceview/player_view.h"
#include "raceview/race_frame.h"
#include "raceview/race_scene.h"
#include "raceview/view_screen.h"

namespace brackwind {
namespace {

class RaceFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedRace_ = race;
    savedWeather_ = weatherFlags;
    savedLights_ = lights;
    savedSettings_ = raceDrawSettings;
    savedDemoKind_ = raceLoad.demoKind;
    savedSeason_ = playerSetups[0].season;
    savedView_ = views[0];
    savedVehicle_ = vehicles[0];
  }
  void TearDown() override {
    race = savedRace_;
    weatherFlags = savedWeather_;
    lights = savedLights_;
    raceDrawSettings = savedSettings_;
    raceLoad.demoKind = savedDemoKind_;
    playerSetups[0].season = savedSeason_;
    views[0] = savedView_;
    vehicles[0] = savedVehicle_;
    raceFrameHooks = {};
  }

 private:
  RaceGlobals savedRace_;
  WeatherFlags savedWeather_;
  LightState savedLights_;
  RaceDrawSettings savedSettings_;
  int32_t savedDemoKind_ = 0;
  uint8_t savedSeason_ = 0;
  ViewRecord savedView_{};
  Vehicle savedVehicle_{};
};

std::array<float, 4> Apply(const Matrix4& m, float x, float y, float z) {
  std::array<float, 4> out{};
  for (int r = 0; r < 4; ++r) out[r] = m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r];
  return out;
}

TEST_F(RaceFrameTest, MirrorFrameBarsInOrderAndScale) {
  struct Bar {
    int index;
    float x0, y0, x1, y1;
  };
  // Mirror 160 x 40 at (240, 30) drawn at its own place and scale 1.
  const PixelRect mirror{240, 30, 160, 40};
  const std::vector<FlatVertex> same = MirrorFrameQuads(mirror, {240, 30, 160, 40}, 1.0f);
  ASSERT_EQ(same.size(), 48u);
  const Bar bars[] = {
      {0, 239, 28, 401, 30},   // middle top: units 239..400 x 28..29
      {2, 238, 29, 240, 71},   // middle left
      {4, 240, 30, 401, 32},   // inner top
      {7, 399, 30, 401, 71},   // inner right
      {9, 237, 72, 404, 74},   // outer bottom
      {11, 402, 27, 404, 74},  // outer right
  };
  for (const Bar& b : bars) {
    const FlatVertex* q = &same[static_cast<size_t>(b.index) * 4];
    EXPECT_EQ(q[0].x, b.x0) << b.index;
    EXPECT_EQ(q[0].y, b.y0) << b.index;
    EXPECT_EQ(q[2].x, b.x1) << b.index;
    EXPECT_EQ(q[2].y, b.y1) << b.index;
  }
  for (const FlatVertex& v : same) {
    EXPECT_EQ((std::array<uint8_t, 4>{v.colour[0], v.colour[1], v.colour[2], v.colour[3]}),
              (std::array<uint8_t, 4>{0, 0, 0, 255}));
  }
  // At scale 2 in an inset at (10, 20): the outer left bar, units
  // (a-3, b-3)..(a-2, d+3), becomes pixels 4..8 x 14..108.
  const std::vector<FlatVertex> scaled = MirrorFrameQuads(mirror, {10, 20, 320, 80}, 2.0f);
  const FlatVertex* outerLeft = &scaled[10 * 4];
  EXPECT_EQ(outerLeft[0].x, 4.0f);
  EXPECT_EQ(outerLeft[0].y, 14.0f);
  EXPECT_EQ(outerLeft[2].x, 8.0f);
  EXPECT_EQ(outerLeft[2].y, 108.0f);
}

TEST_F(RaceFrameTest, CameraViewProjectionLooksAlongForward) {
  ViewCamera camera{};
  camera.matrix[0] = 2.0f;  // forward +x (normalised by the projection)
  camera.matrix[5] = 1.0f;  // left +y
  camera.matrix[10] = 1.0f;  // up +z
  camera.matrix[12] = 10.0f;
  camera.matrix[15] = 1.0f;
  const float fov = 1.0f;
  const Matrix4 m = CameraViewProjection(camera, fov, 100.0f, 2.0f);
  const auto ndc = [&](float x, float y, float z) {
    const auto c = Apply(m, x, y, z);
    return std::array<float, 3>{c[0] / c[3], c[1] / c[3], c[2] / c[3]};
  };
  EXPECT_NEAR(ndc(10.8f, 0, 0)[2], 0.0f, 1e-5f);  // the near plane
  EXPECT_NEAR(ndc(110.0f, 0, 0)[2], 1.0f, 1e-5f);  // the far plane
  const float t = std::tan(fov / 2.0f);
  EXPECT_NEAR(ndc(15.0f, 0, 5.0f * t)[1], 1.0f, 1e-5f);          // top edge
  EXPECT_NEAR(ndc(15.0f, -5.0f * t * 2.0f, 0)[0], 1.0f, 1e-5f);  // right edge (-y, the aspect's width)
  EXPECT_NEAR(ndc(15.0f, 5.0f * t * 2.0f, 0)[0], -1.0f, 1e-5f);
}

TEST_F(RaceFrameTest, FieldOfViewAndFarDistances) {
  struct Case {
    const char* name;
    float cameraFov;
    int32_t views;
    int32_t w, h;
    float setting;
    float aspect;
    float expected;
  };
  const float fov30 = 0.5235988f;
  const Case cases[] = {
      {"one view 4:3", fov30, 1, 640, 480, 1.0f, 4.0f / 3.0f, fov30},
      {"two views x0.7", fov30, 2, 640, 240, 1.0f, 1280.0f / 360.0f, fov30 * 0.7f * 0.5f},
      {"setting 1.5", fov30, 1, 640, 480, 1.5f, 4.0f / 3.0f, fov30 * 1.5f},
      {"setting 0 ignored", fov30, 1, 640, 480, 0.0f, 4.0f / 3.0f, fov30},
      {"square widened", fov30, 1, 640, 480, 1.0f, 1.0f, 2.0f * std::atan(std::tan(fov30 / 2) * 1.3333334f)},
      {"aspect 4 held to 120 across", 1.5f, 1, 640, 480, 1.0f, 4.0f, 2.0f * std::atan(std::tan(1.0471976f) / 4.0f)},
      {"tall held to 120 up", 3.0f, 1, 640, 480, 1.0f, 0.5f, 2.0943952f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(PlayerViewFov(c.cameraFov, c.views, c.w, c.h, c.setting, c.aspect), c.expected, 1e-5f) << c.name;
  }
  const FarDistances one = PlayerViewFar(1.0f, 1, false);
  const FarDistances two = PlayerViewFar(1.0f, 2, false);
  const FarDistances mirror = PlayerViewFar(2.0f, 1, true);
  EXPECT_EQ((std::array<float, 2>{one.projection, one.visible}), (std::array<float, 2>{400, 400}));
  EXPECT_EQ((std::array<float, 2>{two.projection, two.visible}), (std::array<float, 2>{260, 260}));
  EXPECT_FLOAT_EQ(mirror.projection, 240.0f);
  EXPECT_FLOAT_EQ(mirror.visible, 160.0f);
}

TEST_F(RaceFrameTest, LightBlocksByWeatherAndCover) {
  lights.light[0] = 255, lights.light[1] = 100, lights.light[2] = 51;
  lights.ambient[0] = 100, lights.ambient[1] = 50, lights.ambient[2] = 0;
  lights.ramp[0][1] = 255;
  lights.ramp[2][3] = 51;
  Vehicle car{};
  car.worldMatrix[0] = 1.0f, car.worldMatrix[10] = 1.0f;
  car.worldMatrix[12] = 30.0f;
  ViewCamera camera{};
  camera.matrix[0] = 1.0f;

  weatherFlags = {};
  const LightBlock covered = CarLightBlock(car, car, camera, true);
  EXPECT_EQ(covered.directional, (std::array<float, 3>{0, 0, 0}));
  EXPECT_FLOAT_EQ(covered.ambient[0], 80.0f / 255.0f);  // 100 x 4 / 5
  EXPECT_FLOAT_EQ(covered.ambient[1], 40.0f / 255.0f);
  const float third = 1.0f / std::sqrt(3.0f);
  EXPECT_NEAR(covered.direction[0], third, 1e-6f);
  const LightBlock open = CarLightBlock(car, car, camera, false);
  EXPECT_FLOAT_EQ(open.directional[1], 100.0f / 255.0f);

  weatherFlags.nightWeather = 1;
  // 30 units from the camera: the light falls to a third, truncated; cover
  // does not darken at night; the light comes from behind the light vehicle.
  const LightBlock night = CarLightBlock(car, car, camera, true);
  EXPECT_FLOAT_EQ(night.directional[0], 85.0f / 255.0f);
  EXPECT_FLOAT_EQ(night.directional[1], 33.0f / 255.0f);
  EXPECT_FLOAT_EQ(night.ambient[0], 100.0f / 255.0f);
  EXPECT_EQ(night.direction, (std::array<float, 3>{-1, 0, 0}));
  // A light vehicle turned out of the numbers: a direction byte that no
  // integer holds counts as 0.
  Vehicle wild = car;
  wild.worldMatrix[0] = 1e30f;
  wild.worldMatrix[1] = 1.0f;
  EXPECT_EQ(CarLightBlock(car, wild, camera, true).direction, (std::array<float, 3>{0, -1, 0}));

  const LightBlock track = TrackLightBlock(car);
  EXPECT_FLOAT_EQ(track.alternativeDirectional[0], 127.0f / 255.0f);
  EXPECT_FLOAT_EQ(track.alternativeAmbient[1][0], 1.0f);
  EXPECT_FLOAT_EQ(track.alternativeAmbient[3][2], 0.2f);
  // Up minus four forward: (-4, 0, 1) normalised, as bytes.
  const float length = std::hypot(-123.0f, 30.0f);
  EXPECT_NEAR(track.direction[0], -123.0f / length, 1e-6f);
  EXPECT_NEAR(track.direction[2], 30.0f / length, 1e-6f);
  weatherFlags = {};
  EXPECT_EQ(TrackLightBlock(car).alternativeDirectional, (std::array<float, 3>{0, 0, 0}));
}

TEST_F(RaceFrameTest, HiddenNodesByWeatherAndMode) {
  struct Case {
    const char* name;
    WeatherFlags weather;
    int32_t mode;
    uint8_t season;
    int32_t track;
    uint32_t mask;
  };
  const Case cases[] = {
      {"sunny season", {}, kModeSeason, 0, 0, 0x4800},
      {"sunny arcade", {}, kModeArcade, 0, 0, 0x800},
      {"all driven", {}, kModeAllDriven, 0, 0, 0x800},
      {"winner, first season", {}, kModeSeasonWinner, 0, 0, 0x800},
      {"winner, later season", {}, kModeSeasonWinner, 1, 0, 0x4800},
      {"rain", {1, 1, 0, 0}, kModeArcade, 0, 0, 0x20},
      {"night on track 2", {1, 0, 0, 1}, kModeArcade, 0, 2, 0},
      {"snow", {1, 0, 1, 0}, kModeArcade, 0, 4, 0x820},
      {"snow flags, weather off", {0, 0, 1, 0}, kModeArcade, 0, 4, 0x800},
  };
  for (const Case& c : cases) {
    weatherFlags = c.weather;
    race.gameMode = c.mode;
    playerSetups[0].season = c.season;
    race.trackNumber = c.track;
    EXPECT_EQ(PlayerViewHiddenNodes(), c.mask) << c.name;
  }
}

TEST_F(RaceFrameTest, FreeLookCopiesTheCameraTurnsAndMovesAtMostATenthOfASecond) {
  RaceView view(nullptr);
  views[0].vehicle = 0;
  Vehicle& v = vehicles[0];
  v.activeView = nullptr;
  view.ToggleFreeLook();
  EXPECT_FALSE(view.FreeLookActive());  // no camera to start from

  v.cameras[kCameraChase] = ViewCamera{};
  float* m = v.cameras[kCameraChase].matrix;
  m[0] = m[1] = m[2] = 1.0f;
  m[12] = 5.0f;
  v.cameras[kCameraChase].fieldOfView = 0.9f;
  v.activeView = &v.cameras[kCameraChase];
  view.ToggleFreeLook();
  ASSERT_TRUE(view.FreeLookActive());
  EXPECT_FLOAT_EQ(view.freeLook.yaw, std::numbers::pi_v<float> / 4);
  EXPECT_FLOAT_EQ(view.freeLook.pitch, std::atan2(1.0f, std::sqrt(2.0f)));
  EXPECT_EQ(view.freeLook.camera.fieldOfView, 0.9f);

  RaceView other(nullptr);
  other.freeLook = view.freeLook;
  view.MoveFreeLook(0.5f, {10, 0, 0}, {0, 2});
  other.MoveFreeLook(0.1f, {10, 0, 0}, {0, 2});
  EXPECT_EQ(view.freeLook.pitch, 1.55f);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(view.freeLook.camera.matrix[i], other.freeLook.camera.matrix[i]) << i;
  const float* f = view.freeLook.camera.matrix;
  const float cy = std::cos(view.freeLook.yaw);
  EXPECT_NEAR(f[12], 5.0f + cy * std::cos(1.55f) * 10.0f * 0.1f, 1e-5f);
  EXPECT_NEAR(f[14], std::sin(1.55f), 1e-5f);

  view.MoveFreeLook(0.0f, {0, 0, 0}, {6.0f, 0});
  EXPECT_NEAR(view.freeLook.yaw, std::remainder(std::numbers::pi_v<float> / 4 + 6.0f, 6.2831855f), 1e-6f);
  const std::array<float, 3> at{f[12], f[13], f[14]};
  view.MoveFreeLook(-1.0f, {10, 10, 10}, {0, 0});  // negative time moves nothing
  EXPECT_EQ((std::array<float, 3>{f[12], f[13], f[14]}), at);

  view.ToggleFreeLook();
  EXPECT_FALSE(view.FreeLookActive());
  const float before = view.freeLook.pitch;
  view.MoveFreeLook(0.1f, {1, 1, 1}, {1, 1});
  EXPECT_EQ(view.freeLook.pitch, before);
}

TEST_F(RaceFrameTest, ExitPromptOnlyInTheAttractDemo) {
  struct Case {
    const char* name;
    int32_t hud;
    int32_t mode;
    int32_t kind;
    bool cartridge;
    bool shown;
  };
  const Case cases[] = {
      {"attract demo", 1, kModeDemo, 0, false, true},   {"credits run", 1, kModeDemo, 1, false, false},
      {"closing run", 1, kModeDemo, 2, false, false},   {"cartridge demo", 1, kModeDemo, 0, true, false},
      {"HUD hidden", 0, kModeDemo, 0, false, false},    {"a race", 1, kModeArcade, 0, false, false},
  };
  for (const Case& c : cases) {
    raceDrawSettings.hudSwitch = c.hud;
    race.gameMode = c.mode;
    raceLoad.demoKind = c.kind;
    raceFrameHooks.cartridgeDemoPlaying = [&c] { return c.cartridge; };
    EXPECT_EQ(ShowsExitPrompt(), c.shown) << c.name;
  }
  raceFrameHooks.cartridgeDemoPlaying = nullptr;  // no attract demo object
  raceDrawSettings.hudSwitch = 1;
  race.gameMode = kModeDemo;
  raceLoad.demoKind = 0;
  EXPECT_TRUE(ShowsExitPrompt());
}

}  // namespace
}  // namespace brackwind

namespace brackwind {
namespace {

// The start-light board faces down the grid: for a start heading along +y
// its model x runs along the grid's right (+x), its model up (y) is the
// world's up and its model z points back towards the cars (-y); it stands
// 2 units above the given height, 0.3 left of and 0.6 behind the start
// point, at 1/1024 scale.
TEST(StartLightsPlacement, FacesDownTheGridAboveTheStart) {
  const float start[3] = {100.0f, 50.0f, 0.0f};
  const float aim[3] = {100.0f, 51.0f, 0.0f};
  const Matrix4 m = StartLightsMatrix(start, aim, 3.5f);
  constexpr float s = 1.0f / 1024.0f;
  const float expected[16] = {s, 0, 0, 0,   // model x: right
                              0, 0, s, 0,   // model y: up
                              0, -s, 0, 0,  // model z: back down the grid
                              99.7f, 49.4f, 5.5f, 1};
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(m[static_cast<size_t>(k)], expected[k], 1e-6f) << k;

  // The aim point's height plays no part.
  const float raised[3] = {100.0f, 51.0f, 40.0f};
  EXPECT_EQ(StartLightsMatrix(start, raised, 3.5f), m);
}

}  // namespace
}  // namespace brackwind
