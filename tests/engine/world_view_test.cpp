// What is seen of a race: view layout, frustum and visible cells, the
// vehicle drawing flags, fog and light colours, the wipe and audio fade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/camera_vehicle.h"
#include "engine/display_list_commands.h"
#include "engine/race_globals.h"
#include "engine/vehicle.h"
#include "engine/world_display.h"
#include "engine/world_fog.h"
#include "engine/world_view.h"
#include "engine/hud_display_list.h"
#include "engine/hud_layout.h"

namespace brackwind {
namespace {

// A camera at eye looking along the heading (radians about z), level.
ViewCamera LevelCamera(float x, float y, float z, float heading) {
  ViewCamera c{};
  const float f[3] = {std::cos(heading), std::sin(heading), 0};
  const float l[3] = {-std::sin(heading), std::cos(heading), 0};
  for (int i = 0; i < 3; ++i) {
    c.matrix[i] = f[i];
    c.matrix[4 + i] = l[i];
  }
  c.matrix[10] = 1.0f;
  c.matrix[12] = x, c.matrix[13] = y, c.matrix[14] = z, c.matrix[15] = 1.0f;
  c.fieldOfView = 0.5235988f;
  return c;
}

TEST(WorldViews, LayoutOfOneAndTwoViewsAndTheReplay) {
  hudFrame.windowWidth = 1000, hudFrame.windowHeight = 700;
  race.humanPlayers = 1, race.replayState = 0;
  SetupRaceViews(5);
  LayoutViews(views);
  const ViewRecord& a = views[0];
  EXPECT_EQ(viewCount, 1);
  EXPECT_EQ(a.vehicle, 0);
  EXPECT_EQ(std::vector<int>({a.x, a.y, a.width, a.height}), std::vector<int>({0, 0, 1000, 700}));

  // The display list's start lays the views out; the car textures the
  // views carry stay.
  race.humanPlayers = 2;
  SetupRaceViews(5);
  views[1].gaugeTextures[15] = 77, views[1].digitTexture = 78;
  BeginDisplayList(views);
  const ViewRecord& b = views[1];
  EXPECT_EQ(b.gaugeTextures[15], 77);
  EXPECT_EQ(b.digitTexture, 78);
  EXPECT_EQ(std::vector<int>({a.x, a.y, a.width, a.height}), std::vector<int>({8, 8, 544, 232}));
  EXPECT_EQ(std::vector<int>({b.x, b.y, b.width, b.height}), std::vector<int>({8, 241, 544, 232}));
  EXPECT_EQ(b.vehicle, 1);

  race.replayState = 1;  // a replay shows one view, of the replayed vehicle
  SetupRaceViews(5);
  EXPECT_EQ(viewCount, 1);
  EXPECT_EQ(views[0].vehicle, 5);
  EXPECT_EQ(views[1].vehicle, 0);
  race.replayState = 0, race.humanPlayers = 1;
  hudFrame = HudFrameState{};
  views[1] = ViewRecord{};
}

TEST(WorldViews, FrustumOfASquareViewportIsWidenedToFourThirds) {
  const ViewCamera c = LevelCamera(10, 20, 3, 0);
  SetupViewFrustum(c, 1.0f, 100.0f, 480.0f, 480.0f);
  // A square view sees the horizontal extent of a 4:3 view: tan of the half
  // angle grows by 4/3; the corners are pulled to three quarters.
  const double e = std::tan(0.5) * 4.0 / 3.0;
  const double side = 0.75 * e * 100.0;
  EXPECT_NEAR(side, 54.63, 0.01);
  const float expect[6][3] = {{10, 20, 3},
                              {85, float(20 + side), float(3 + side)},
                              {85, float(20 - side), float(3 + side)},
                              {85, float(20 - side), float(3 - side)},
                              {85, float(20 + side), float(3 - side)},
                              {110, 20, 3}};
  for (int k = 0; k < 6; ++k) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(frustum.points[k][i], expect[k][i], 1e-3) << k << "," << i;
  }
  EXPECT_EQ(frustum.farDistance, 100.0f);

  // A 4:3 viewport keeps the field of view.
  SetupViewFrustum(c, 1.0f, 100.0f, 640.0f, 480.0f);
  EXPECT_NEAR(frustum.points[1][1] - 20.0f, 0.75 * std::tan(0.5) * 100.0 * 4.0 / 3.0, 1e-3);
  EXPECT_NEAR(frustum.points[1][2] - 3.0f, 0.75 * std::tan(0.5) * 100.0, 1e-3);
}

// The visible spans expected of an outline: every cell an edge passes
// through, found by walking the edge in small steps, spans per row as the
// smallest and largest such column, per column the first and last row
// whose span holds it.
struct Spans {
  int rowMin[64], rowMax[64];
  int firstRow = 64, lastRow = -1;
};
Spans SpansOfOutline() {
  Spans s;
  std::fill(std::begin(s.rowMin), std::end(s.rowMin), 64);
  std::fill(std::begin(s.rowMax), std::end(s.rowMax), -1);
  const int edges[12][2] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {1, 2}, {2, 3}, {3, 4}, {4, 1}};
  for (const auto& e : edges) {
    const float* a = frustum.points[e[0]];
    const float* b = frustum.points[e[1]];
    for (int n = 0; n <= 20000; ++n) {
      const double t = n / 20000.0;
      const double x = a[0] + (b[0] - a[0]) * t, y = a[1] + (b[1] - a[1]) * t;
      const int row = std::clamp(int(y / 32), 0, 63), col = std::clamp(int(x / 32), 0, 63);
      s.rowMin[row] = std::min(s.rowMin[row], col);
      s.rowMax[row] = std::max(s.rowMax[row], col);
      s.firstRow = std::min(s.firstRow, row);
      s.lastRow = std::max(s.lastRow, row);
    }
  }
  return s;
}

void ExpectSpansOfOutline() {
  const Spans s = SpansOfOutline();
  EXPECT_EQ(visibleCells.rowFirst, s.firstRow);
  EXPECT_EQ(visibleCells.rowLast, s.lastRow);
  for (int r = s.firstRow; r <= s.lastRow; ++r) {
    EXPECT_EQ(visibleCells.rowColumnMin[r], s.rowMin[r]) << "row " << r;
    EXPECT_EQ(visibleCells.rowColumnMax[r], s.rowMax[r]) << "row " << r;
  }
  for (int j = visibleCells.columnFirst; j <= visibleCells.columnLast; ++j) {
    int first = 64, last = 0;
    for (int r = s.firstRow; r <= s.lastRow; ++r) {
      if (s.rowMin[r] <= j && j <= s.rowMax[r]) {
        first = std::min(first, r);
        last = std::max(last, r);
      }
    }
    EXPECT_EQ(visibleCells.columnRowMin[j], first) << "column " << j;
    EXPECT_EQ(visibleCells.columnRowMax[j], last) << "column " << j;
  }
}

TEST(WorldVisibleCells, SpansOfFixedCamerasFollowTheOutline) {
  // Looking along +x from (100, 100): tan(fov / 2) = 0.5 on a 4:3 view and
  // far 160 put the far corners at (220, 180) and (220, 20), far centre
  // (260, 100).
  SetupViewFrustum(LevelCamera(100, 100, 2, 0), 2.0f * std::atan(0.5f), 160.0f, 640, 480);
  EXPECT_NEAR(frustum.points[1][1], 180.0f, 1e-3);
  BuildVisibleCells();
  ExpectSpansOfOutline();
  EXPECT_EQ(visibleCells.rowFirst, 0);
  EXPECT_EQ(visibleCells.rowLast, 5);
  EXPECT_EQ(visibleCells.rowColumnMin[3], 3);  // the eye's row
  EXPECT_EQ(visibleCells.rowColumnMax[3], 8);  // out to the far centre
  EXPECT_TRUE(IsPointVisible(230, 100));
  EXPECT_FALSE(IsPointVisible(300, 100));  // beyond the far centre's column
  EXPECT_FALSE(IsPointVisible(100, 250));  // beyond the last row
  EXPECT_FALSE(IsPointVisible(-1, 100));
  EXPECT_FALSE(IsPointVisible(100, 2050));

  // Turned by 2 radians from a corner of the grid: part of the outline lies
  // outside it and is clamped into the border cells.
  SetupViewFrustum(LevelCamera(40, 1900, 2, 2.0f), 0.9f, 400.0f, 640, 480);
  BuildVisibleCells();
  ExpectSpansOfOutline();
  EXPECT_EQ(visibleCells.columnFirst, 0);
}

TEST(WorldVisibleCells, BoundaryCrossingsAndWildPoints) {
  VisibleCells& s = visibleCells;
  // An edge that crosses row boundary 64 exactly at x = 64, the left edge
  // of column 2, also marks column 1 in rows 1 and 2.
  s.rowFirst = s.columnFirst = 63;
  s.rowLast = s.columnLast = 0;
  std::fill(std::begin(s.rowColumnMin), std::end(s.rowColumnMin), 64);
  std::fill(std::begin(s.rowColumnMax), std::end(s.rowColumnMax), 0);
  AddVisibleEdge(80, 48, 48, 80);
  EXPECT_EQ(s.rowColumnMin[1], 1);
  EXPECT_EQ(s.rowColumnMax[1], 2);
  EXPECT_EQ(s.rowColumnMin[2], 1);
  EXPECT_EQ(s.rowColumnMax[2], 2);
  EXPECT_EQ(s.rowFirst, 1);
  EXPECT_EQ(s.rowLast, 2);
  // A horizontal edge widens its row and columns only.
  AddVisibleEdge(300, 500, 400, 500);
  EXPECT_EQ(s.rowLast, 2);
  EXPECT_EQ(s.rowColumnMin[15], 9);
  EXPECT_EQ(s.rowColumnMax[15], 12);
  EXPECT_EQ(s.columnLast, 12);

  // A frustum point at x = 40000 (or a NaN) makes every cell visible.
  for (float wild : {40000.0f, std::nanf("")}) {
    SetupViewFrustum(LevelCamera(100, 100, 2, 0), 1.0f, 100.0f, 640, 480);
    frustum.points[3][0] = wild;
    BuildVisibleCells();
    EXPECT_EQ(s.rowFirst, 0);
    EXPECT_EQ(s.rowLast, 63);
    EXPECT_EQ(s.rowColumnMax[40], 63);
    EXPECT_EQ(s.columnRowMin[63], 0);
    EXPECT_TRUE(IsPointVisible(2000, 2000));
  }
}

TEST(WorldVisibleCells, CellEntriesSortNearestFirstBySignedDistance) {
  auto entry = [](std::int16_t d) {
    std::array<std::uint8_t, 4> e{1, 2, 0, 0};
    std::memcpy(e.data() + 2, &d, 2);
    return e;
  };
  const auto a = entry(5), b = entry(-3), c = entry(5);
  EXPECT_EQ(CompareCellDistance(a.data(), b.data()), 1);
  EXPECT_EQ(CompareCellDistance(b.data(), a.data()), -1);
  EXPECT_EQ(CompareCellDistance(a.data(), c.data()), 0);
}

TEST(WorldVisibleCells, VehicleFlagsByViewWeatherAndCamera) {
  SetupViewFrustum(LevelCamera(100, 100, 2, 0), 2.0f * std::atan(0.5f), 160.0f, 640, 480);
  BuildVisibleCells();
  SetWeatherFlags(0);
  auto place = [](int index, float x, float y) -> Vehicle& {
    Vehicle& v = vehicles[index];
    v = Vehicle{};
    v.vehicleIndex = index;
    v.driverRoutine = [](Vehicle&) {};
    v.worldMatrix[0] = 1.0f;  // facing +x
    v.chassis.state.position[0] = x, v.chassis.state.position[1] = y;
    v.activeView = &v.cameras[kCameraChase];
    return v;
  };
  Vehicle& own = place(0, 100, 100);
  Vehicle& ahead = place(1, 200, 100);
  Vehicle& behind = place(2, 40, 100);   // column 1: out of view
  Vehicle& fading = place(3, 200, 90);
  fading.fadeState = 2;
  Vehicle& idle = place(4, 200, 100);
  idle.driverRoutine = nullptr;
  drawBody[4] = 7;
  for (int i = 0; i < 5; ++i) UpdateVehicleVisibility(vehicles[i], 0);
  EXPECT_EQ(std::vector<int>(drawBody, drawBody + 5), std::vector<int>({1, 1, 0, 1, 7}));
  EXPECT_EQ(std::vector<int>(drawLights, drawLights + 4), std::vector<int>({1, 1, 0, 0}));
  own.activeView = &own.cameras[kCameraMirror];
  UpdateVehicleVisibility(own, 0);
  EXPECT_EQ(drawLights[0], 0);
  // At night a car counts by the point 6 ahead of it: one just behind the
  // view's edge shows its lights into it.
  behind.chassis.state.position[0] = 94;  // column 2, 6 ahead is column 3
  UpdateVehicleVisibility(behind, 0);
  EXPECT_EQ(drawBody[2], 0);
  SetWeatherFlags(4);
  UpdateVehicleVisibility(behind, 0);
  EXPECT_EQ(drawBody[2], 1);
  (void)ahead;
  SetWeatherFlags(0);
}

TEST(WorldWind, SnapLineEnd) {
  struct Case {
    int bx, by;
    bool diagonal;
    int ex, ey;
  } cases[] = {{13, 7, false, 13, 10}, {12, 16, false, 10, 16}, {13, 13, false, 13, 10},
               {14, 7, true, 13, 7},   {5, 30, true, 5, 15},    {15, 15, true, 15, 15}};
  for (const Case& c : cases) {
    int bx = c.bx, by = c.by;
    SnapLineEnd(10, 10, bx, by, c.diagonal);
    EXPECT_EQ(bx, c.ex) << c.bx << "," << c.by;
    EXPECT_EQ(by, c.ey) << c.bx << "," << c.by;
  }
}

TEST(WorldFog, WeatherFlagsFogRangesAndCommands) {
  struct Row {
    int type;
    int active, rain, snow, night;
  } rows[] = {{0, 0, 0, 0, 0}, {1, 1, 0, 0, 0}, {2, 1, 1, 0, 0}, {3, 1, 0, 1, 0}, {4, 1, 0, 0, 1}};
  for (const Row& r : rows) {
    SetWeatherFlags(r.type);
    EXPECT_EQ(std::vector<int>({weatherFlags.weatherActive, weatherFlags.rainWeather, weatherFlags.snowWeather,
                                weatherFlags.nightWeather}),
              std::vector<int>({r.active, r.rain, r.snow, r.night}));
  }
  SetWeatherFlags(9);  // keeps "any weather", clears the others
  EXPECT_EQ(weatherFlags.weatherActive, 1);
  EXPECT_EQ(weatherFlags.nightWeather, 0);

  const ViewCamera camera = LevelCamera(100, 100, 5, 0);
  currentView.camera = &camera;
  lightning.counter = -1;
  // Fog starts nearer the far plane with two players in every weather but
  // sunny.
  const int nearOne[5] = {0, 980, 850, 800, 968}, nearTwo[5] = {0, 995, 930, 950, 992};
  for (int type = 0; type < 5; ++type) {
    SetWeatherFlags(type);
    for (int players : {1, 2}) {
      race.humanPlayers = players;
      GfxCommand list[4] = {};
      displayList = {list, list + 4, 0};
      SetupFog();
      EXPECT_EQ(fog.fogNear, (players == 1 ? nearOne : nearTwo)[type]) << type;
      const int range = fog.fogFar - fog.fogNear;
      EXPECT_EQ(list[0].w0, 0xBC000008u);
      EXPECT_EQ(list[0].w1, std::uint32_t(128000 / range) << 16 | (std::uint32_t((500 - fog.fogNear) * 256 / range) & 0xFFFF));
      EXPECT_EQ(list[1].w0, 0xF8000000u);
      EXPECT_EQ(list[1].w1 & 0xFF, 0xFFu);  // alpha is always opaque in the command
    }
  }
  race.humanPlayers = 1;

  // A flash pulls the rain colour towards the lightning's white, by the
  // ground distance: at 100 units halfway.
  SetWeatherFlags(2);
  lightning.counter = 3;
  lightning.point[0] = 100, lightning.point[1] = 200, lightning.point[2] = 50;
  GfxCommand list[2];
  displayList = {list, list + 2, 0};
  SetupFog();
  EXPECT_EQ(fog.color[0], (96 + 240) / 2);
  EXPECT_EQ(fog.color[2], std::uint8_t(112 * 0.5f + 255 * 0.5f));
  lightning.counter = 2;  // dark between the flashes
  SetupFog();
  EXPECT_EQ(fog.color[0], 96);
  lightning.counter = -1;
  displayList = {};
}

TEST(WorldFog, FoggyAlphaAndLightColours) {
  SetWeatherFlags(1);
  fog.trackColor[0] = 100, fog.trackColor[1] = 120, fog.trackColor[2] = 140;
  fog.trackStart = 0, fog.trackEnd = 200;
  const ViewCamera camera = LevelCamera(100, 100, 5, 0);
  currentView.camera = &camera;
  currentView.view = 0;
  race.trackNumber = 1;
  vehicles[0].chassis.state.position[2] = 100.5f;  // halfway up: alpha 128
  SetupFog();
  EXPECT_EQ(fog.color[3], 128);
  EXPECT_EQ(fog.color[0], 100);
  SetupLights();
  // light red 255 + 128 x ((100 + 255) / 2 - 255) / 255, integer steps.
  EXPECT_EQ(lights.light[0], 255 + 128 * (177 - 255) / 255);
  EXPECT_EQ(lights.light[2], 204 + 128 * ((140 + 204) / 2 - 204) / 255);
  EXPECT_EQ(lights.ambient[1], 102 + 128 * (120 * 4 / 5 - 102) / 255);
  EXPECT_EQ(lights.lightWord, std::uint32_t(lights.light[0]) << 24 | std::uint32_t(lights.light[1]) << 16 |
                                  std::uint32_t(lights.light[2]) << 8);
  const int red = lights.light[0];
  EXPECT_EQ(lights.rampWords[2] >> 24, std::uint32_t(red / 2 + red / 4));
  EXPECT_NEAR(lights.direction[0], 15 / std::sqrt(725.0), 1e-6);

  vehicles[0].chassis.state.position[2] = -20;  // below the fog: alpha 0
  SetupFog();
  EXPECT_EQ(fog.color[3], 0);
  vehicles[0].chassis.state.position[2] = 5000;
  SetupFog();
  EXPECT_EQ(fog.color[3], 255);

  SetWeatherFlags(3);
  SetupFog();
  SetupLights();
  EXPECT_EQ(lights.light[0], (184 + 765) / 4);
  EXPECT_EQ(lights.ramp[2][1], 0xFF);
  EXPECT_EQ(lights.ramp[0][0], 0xD0);
  SetWeatherFlags(4);
  lights.direction[0] = 0.25f;
  SetupFog();
  SetupLights();
  EXPECT_EQ(lights.direction[0], 0.25f);  // night keeps the direction
  EXPECT_EQ(lights.ambientWord, 0x3C393600u);
  EXPECT_EQ(lights.rampWords[3], 0xFFFFFF00u);
  SetWeatherFlags(0);
  race.trackNumber = 0;
}

TEST(WorldFog, FogAmountFollowsDepth) {
  SetWeatherFlags(0);
  const float p[3] = {1, 2, 3};
  EXPECT_EQ(FogAmountAt(p), 0.0f);
  SetWeatherFlags(1);
  fog.multiplier = 100, fog.offset = -50;
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(currentView.viewProjection, m, sizeof m);
  const float mid[3] = {0, 0, 1.5f};  // (100 x 1.5 - 50) / 255
  EXPECT_NEAR(FogAmountAt(mid), 100.0 / 255.0, 1e-6);
  const float deep[3] = {0, 0, 9};
  EXPECT_EQ(FogAmountAt(deep), 1.0f);
  m[15] = 0;  // w = 0: the sign of z decides
  std::memcpy(currentView.viewProjection, m, sizeof m);
  EXPECT_EQ(FogAmountAt(deep), 1.0f);
  const float behind[3] = {0, 0, -9};
  EXPECT_EQ(FogAmountAt(behind), 0.0f);
  SetWeatherFlags(0);
  currentView = CurrentView{};
}

class WorldWipe : public ::testing::Test {
 protected:
  void SetUp() override {
    wipe = WipeState{};
    audioFade = AudioFadeState{};
    race.stepTime = kPhysicsStep;
  }
};

TEST_F(WorldWipe, OpensFromTheLeftInStepsOfTheRate) {
  StartWipe(1.0f, 0.2f);
  FadeAudioLevel(1.0f, 0.2f);
  // The step after a start leaves both levels alone.
  EXPECT_EQ(UpdateFades(), 0);
  EXPECT_EQ(wipe.level, 0.0f);
  EXPECT_EQ(wipe.right, 0);
  std::vector<int> rights;
  std::vector<int> fades;
  while (!IsWipeDone() && rights.size() < 20) {
    fades.push_back(UpdateFades());
    rights.push_back(wipe.right);
    EXPECT_EQ(wipe.left, 0);
    EXPECT_EQ(wipe.right % 4, 0);
    EXPECT_EQ(wipe.right, (int(640 * wipe.level) + 3) & ~3);
    EXPECT_EQ(fades.back(), int(audioFade.level * 255.0f));
  }
  // 0.2 s at 1/30 s a step: six steps (the sixth stops on the target).
  EXPECT_EQ(rights.size(), 6u);
  EXPECT_EQ(rights[0], (int(640 * (kPhysicsStep * 5.0f)) + 3) & ~3);
  EXPECT_EQ(rights.back(), 640);
  EXPECT_EQ(fades.back(), 255);
  EXPECT_FALSE(IsWipeClosing());
  wipe.frameWidth = 638;  // a full picture rounds up to a multiple of 4
  UpdateFades();
  EXPECT_EQ(wipe.right, 640);
}

TEST_F(WorldWipe, CloseWhileOpeningFinishesTheOpeningFirstAtItsSpeed) {
  StartWipe(1.0f, 0.2f);
  UpdateFades();
  UpdateFades();
  UpdateFades();
  const float opened = wipe.level;
  ASSERT_GT(opened, 0.0f);
  StartWipe(0.0f, 3.0f);  // asked to close slowly
  EXPECT_TRUE(IsWipeClosing());
  EXPECT_FALSE(IsWipeDone());
  EXPECT_EQ(wipe.target, 1.0f);
  UpdateFades();  // held
  EXPECT_EQ(wipe.level, opened);
  int steps = 0;
  while (wipe.level < 1.0f && steps < 20) {
    UpdateFades();
    ++steps;
  }
  EXPECT_EQ(steps, 4);
  EXPECT_EQ(wipe.target, 0.0f);
  EXPECT_EQ(wipe.reverse, 0);
  EXPECT_FLOAT_EQ(wipe.rate, -5.0f);  // the opening's speed, not 1/3
  // It closes in six more steps, the left edge moving right.
  std::vector<int> lefts;
  while (!IsWipeClosed() && lefts.size() < 20) {
    UpdateFades();
    lefts.push_back(wipe.left);
    EXPECT_EQ(wipe.left % 4, 0);
  }
  EXPECT_EQ(lefts.size(), 6u);
  EXPECT_TRUE(std::is_sorted(lefts.begin(), lefts.end()));
  EXPECT_EQ(lefts.back(), 640);
  EXPECT_EQ(wipe.right, 640);
  EXPECT_TRUE(IsWipeDone());
}

TEST_F(WorldWipe, ClosingAClosedWipeIsDoneAtOnceAndTheFadeFollows) {
  StartWipe(0.0f, 0.2f);
  EXPECT_TRUE(IsWipeClosing());
  UpdateFades();
  EXPECT_TRUE(IsWipeClosing());
  EXPECT_TRUE(IsWipeDone());
  EXPECT_TRUE(IsWipeClosed());

  SetWipeLevel(1.0f);
  EXPECT_TRUE(IsWipeDone());
  audioFade.level = 1.0f;
  FadeAudioLevel(0.0f, 0.1f);
  // The fade is the level the mixer reads.
  EXPECT_EQ(UpdateFades(), 255);  // held for a step
  EXPECT_EQ(audioFadeLevel, 255);
  EXPECT_EQ(UpdateFades(), int((1.0f - kPhysicsStep * 10.0f) * 255.0f));
  EXPECT_EQ(audioFadeLevel, int((1.0f - kPhysicsStep * 10.0f) * 255.0f));
  for (int i = 0; i < 5; ++i) UpdateFades();
  EXPECT_EQ(audioFade.level, 0.0f);
  EXPECT_EQ(audioFadeLevel, 0);
  audioFadeLevel = 255;
}

}  // namespace
}  // namespace brackwind

namespace brackwind {
namespace {

TEST(WorldCameras, FollowSmoothingAndTheCarsOtherCameras) {
  race = RaceGlobals{};
  Vehicle& v = vehicles[6];
  v = Vehicle{};
  v.vehicleIndex = 6;
  const float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 50, 60, 5, 1};
  std::memcpy(v.worldMatrix, pose, sizeof pose);
  std::memcpy(v.chassis.state.position, pose + 12, 3 * sizeof(float));
  v.chaseSaved[0] = 40, v.chaseSaved[1] = 60, v.chaseSaved[2] = 7.4f;
  v.activeView = &v.cameras[kCameraChase];
  v.flying = 1;  // no world to clip against
  // A spin of 8 raises the spin follow at once to the excess; when the spin
  // stops it closes 5% of the gap a step.
  v.chassis.state.spin[2] = 8.0f;
  UpdateChaseCamera(v);
  EXPECT_FLOAT_EQ(v.spinFollow, 5.5f);
  v.chassis.state.spin[2] = 0.0f;
  UpdateChaseCamera(v);
  EXPECT_FLOAT_EQ(v.spinFollow, 5.5f * 0.95f);
  v.chassis.state.spin[2] = 100.0f;
  UpdateChaseCamera(v);
  EXPECT_FLOAT_EQ(v.spinFollow, 31.415928f);

  // Flying, the in-car camera is the car's own matrix; the bumper camera
  // sits 0.6 ahead of it; the mirror looks back.
  EXPECT_EQ(std::vector<float>(v.cameras[kCameraInCar].matrix, v.cameras[kCameraInCar].matrix + 16),
            std::vector<float>(pose, pose + 16));
  EXPECT_FLOAT_EQ(v.cameras[kCameraBumper].matrix[12], 50.6f);
  EXPECT_EQ(v.cameras[kCameraMirror].matrix[0], -1.0f);
  EXPECT_EQ(v.cameras[kCameraMirror].matrix[5], -1.0f);
  EXPECT_EQ(v.shownView, v.activeView);
  EXPECT_EQ(v.cameras[kCameraMirror].fieldOfView, 0.5235988f);

  // The trackside camera looks at the point above the car and narrows its
  // view with distance.
  float* t = v.cameras[kCameraTrackside].matrix;
  t[12] = 50, t[13] = 60.5f, t[14] = 6;  // 0.5 from the point: near
  UpdateCarCameras(v);
  EXPECT_FLOAT_EQ(v.cameras[kCameraTrackside].fieldOfView,
                  (std::cos(-0.0418879f) * 0.1f + 51 * 0.004f + 0.7f) * 0.5235988f);
  EXPECT_NEAR(t[1], -1.0f, 1e-6);  // forward points at the car
  t[12] = 50, t[13] = 260, t[14] = 6;  // 200 away: the narrowest
  UpdateCarCameras(v);
  EXPECT_FLOAT_EQ(v.cameras[kCameraTrackside].fieldOfView,
                  (std::cos(99 * 0.0418879f) * 0.1f + (51 - 100) * 0.004f + 0.7f) * 0.5235988f);
  EXPECT_NEAR(t[10], 1.0f, 1e-6);  // level: up is up
}

}  // namespace
}  // namespace brackwind

namespace brackwind {
namespace {

TEST(WorldAmbient, NearestSourceWinsAndTiesKeepTheFirst) {
  ResetAmbientSound();
  EXPECT_EQ(ambientSelection.row, -1);
  EXPECT_EQ(ambientSelection.previousInstance, -1);
  EXPECT_EQ(lastEffectRow, -1);
  std::uint32_t bits;
  std::memcpy(&bits, &ambientSelection.distance, 4);
  EXPECT_EQ(bits, 0x50000000u);

  const ViewCamera near = LevelCamera(0, 0, 0, 0);
  const ViewCamera far = LevelCamera(100, 0, 0, 0);
  const float source[3] = {30, 40, 0};  // 50 from the near camera
  const float other[3] = {0, 50, 0};    // also 50
  race.trackNumber = 7;  // no ambient sources on this track
  OfferAeroplaneSource(1, source, near);
  OfferWaterfallSource(2, source, near);
  EXPECT_EQ(ambientSelection.row, -1);

  race.trackNumber = 4;
  BeginAmbientSelection();
  OfferWaterfallSource(3, source, far);
  EXPECT_EQ(ambientSelection.volume, 384);
  OfferAeroplaneSource(5, source, near);  // nearer to another view's camera
  EXPECT_EQ(ambientSelection.instance, 5);
  EXPECT_EQ(ambientSelection.row, 0);
  EXPECT_EQ(ambientSelection.rate, 11000.0f);
  EXPECT_EQ(ambientSelection.camera, &near);
  EXPECT_EQ(ambientSelection.distance, 50.0f);
  OfferWaterfallSource(6, other, near);  // a tie keeps the first
  EXPECT_EQ(ambientSelection.instance, 5);
  race.trackNumber = 8;
  BeginAmbientSelection();
  OfferAeroplaneSource(9, source, near);
  EXPECT_EQ(ambientSelection.rate, 22000.0f);
  OfferWaterfallSource(10, source, near);  // no waterfalls sound here
  EXPECT_EQ(ambientSelection.instance, 9);
  race.trackNumber = 0;
}

}  // namespace
}  // namespace brackwind
