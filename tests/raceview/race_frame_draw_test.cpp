// A race frame of the fixture race queued on a real scene renderer: the
// order of the queued draws (track, cars, glass, translucent cars) for one
// and two views, the mirror inset with its frame, no mirror in split screen
// or with the setting at 0, the mirror camera put back even when the pass
// fails, the wipe bars and the attract demo's exit prompt; the frame drawn
// with the race view's own effect and heads-up display passes; the start
// lights over the grid during the countdown; and a car's shadow on the
// track instance it stands on, read back from the screen.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_runtime.h"
#include "engine/hud_display_list.h"
#include "engine/hud_race_strings.h"
#include "engine/race_draw_settings.h"
#include "engine/ground_query.h"
#include "engine/model_loader.h"
#include "engine/race_phase.h"
#include "engine/race_snapshot.h"
#include "engine/track.h"
#include "engine/world_fog.h"
#include "engine/world_loaders.h"
#include "engine/world_start_lights.h"
#include "engine/world_particles.h"
#include "race_gpu.h"
#include "raceview/player_view.h"
#include "raceview/race_frame.h"
#include "raceview/race_scene.h"
#include "sdl/pack_file.h"
#include "raceview/view_screen.h"
#include "render/model_draw.h"
#include "support/track_fixture.h"
#include "support/vehicle_race.h"

namespace brackwind {
namespace {

void Drive(Vehicle&) {}

// The fixture fonts hold A and B only.
const char* Text(std::string_view) { return "ABBA"; }

struct Queued {
  std::string what;  // track, glass, sky, lights, car<i>, flat
  DrawViewport viewport;
  const ModelDrawItem* draw = nullptr;
};

class RaceFrameDrawTest : public test::RaceGpuTest {
 protected:
  static constexpr int kCars = 4;

  void SetUp() override {
    RaceGpuTest::SetUp();
    std::memcpy(static_cast<void*>(savedVehicles_), vehicles, sizeof savedVehicles_);
    std::memcpy(static_cast<void*>(savedViews_), views, sizeof savedViews_);
    savedSettings_ = raceDrawSettings;
    savedWipe_ = wipe;
    savedLoaded_ = raceLoad.carLoaded;
    savedDemoKind_ = raceLoad.demoKind;
    savedPhases_ = racePhases;
    savedTrack_ = trackHeader;
    startLights = StartLights{};
    // Snapshots of an earlier test in the same process must not be drawn.
    EndRenderSnapshots();
    ResetRenderSnapshots();
    // The tests below watch the view's own order; the passes the program
    // installs are kept to be put back (and for the test that wants them).
    installedEffects_ = playerViewEffects;
    installedHooks_ = raceFrameHooks;
    playerViewEffects = {};
    raceFrameHooks = {};
  }
  void TearDown() override {
    view_.reset();
    std::memcpy(static_cast<void*>(vehicles), savedVehicles_, sizeof savedVehicles_);
    std::memcpy(static_cast<void*>(views), savedViews_, sizeof savedViews_);
    raceDrawSettings = savedSettings_;
    wipe = savedWipe_;
    raceLoad.carLoaded = savedLoaded_;
    raceLoad.demoKind = savedDemoKind_;
    racePhases = savedPhases_;
    trackHeader = savedTrack_;
    ResetSectorCache();
    startLights = StartLights{};
    playerViewEffects = installedEffects_;
    raceFrameHooks = installedHooks_;
    EndRenderSnapshots();
    ResetRenderSnapshots();
    ResetEffectParticles();
    FreeRaceStrings();
    RaceGpuTest::TearDown();
  }

  static void Look(ViewCamera& c, float x, float y, float z, float direction) {
    c = ViewCamera{};
    c.matrix[0] = direction;      // forward along +x or -x
    c.matrix[5] = direction;      // left
    c.matrix[10] = 1.0f;          // up
    c.matrix[12] = x, c.matrix[13] = y, c.matrix[14] = z;
    c.matrix[15] = 1.0f;
    c.fieldOfView = 0.8f;
  }

  // Vehicles 0..3 along the x axis at 500, 520, 540 (translucent) and 470,
  // vehicle 0's cameras looking ahead from behind it, its mirror backwards.
  void LoadFixture() {
    Open();
    test::WriteRaceAssets(dir_.path());
    std::vector<RaceCarEntry> cars;
    for (int i = 0; i < kCars; ++i) cars.push_back(Entry(0, Colour(i)));
    view_ = LoadRace(*renderer_, PackTreeRoot(dir_.path()), 0, cars);
    ASSERT_NE(view_, nullptr);
    const float xs[kCars] = {500, 520, 540, 470};
    for (int i = 0; i < kCars; ++i) {
      Vehicle& v = vehicles[i];
      v = Vehicle{};
      v.vehicleIndex = i;
      v.carNumber = 0;
      std::memcpy(v.colour, Colour(i).data(), 3);
      v.driverRoutine = Drive;
      for (int m = 0; m < 16; ++m) v.worldMatrix[m] = m % 5 == 0 ? 1.0f : 0.0f;
      v.worldMatrix[12] = xs[i];
      v.worldMatrix[13] = 500.0f;
      v.chassis.state.position[0] = xs[i];
      v.chassis.state.position[1] = 500.0f;
      v.chassis.size[0] = 3.5f;
      v.chassis.size[1] = 2.0f;
      for (auto& wheel : v.wheelMatrices) {
        for (int m = 0; m < 16; ++m) wheel[m] = m % 5 == 0 ? 1.0f : 0.0f;
      }
      Look(v.cameras[kCameraChase], xs[i] - 8.0f, 500.0f, 3.0f, 1.0f);
      Look(v.cameras[kCameraBumper], xs[i] + 1.0f, 500.0f, 1.0f, 1.0f);
      Look(v.cameras[kCameraInCar], xs[i], 500.0f, 1.0f, 1.0f);
      Look(v.cameras[kCameraMirror], xs[i] - 1.0f, 500.0f, 1.0f, -1.0f);
      v.activeView = &v.cameras[kCameraChase];
      raceLoad.carLoaded[static_cast<size_t>(i)] = 1;
    }
    vehicles[2].fadeState = 2;
    race.vehicleCount = kCars;
    race.gameMode = kModeArcade;
    viewCount = 1;
    views[0] = MakeView(0, 0, 640, 480, 0);
    engineFrame.width = 640;
    engineFrame.height = 480;
    wipe.level = 1.0f;
    raceDrawSettings = {};
  }

  // Which vehicle each car model draws (detail levels loaded late included).
  void MapCarModels() {
    for (int i = 0; i < kCars; ++i) {
      for (const auto& [key, models] : view_->scene->cars) {
        if (key[1] != Colour(i)[0] || key[2] != Colour(i)[1] || key[3] != Colour(i)[2]) continue;
        for (const auto& level : models.levels) {
          if (!level) continue;
          for (const SceneModel* m : {level->body.get(), level->paint.get(), level->underside.get(),
                                      level->highlighted.get()}) {
            if (m != nullptr) owner_[m] = "car" + std::to_string(i);
          }
        }
        owner_[models.wheel.get()] = "car" + std::to_string(i);
        owner_[models.wheelSnow.get()] = "car" + std::to_string(i);
        if (models.headlightBeams) owner_[models.headlightBeams.get()] = "beams" + std::to_string(i);
      }
    }
  }

  // An engine camera record at `eye` looking at `target` (rows forward,
  // left, up, position).
  static void LookAt(ViewCamera& c, const std::array<float, 3>& eye, const std::array<float, 3>& target) {
    c = ViewCamera{};
    std::array<float, 3> f{target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    const float n = std::hypot(f[0], f[1], f[2]);
    for (float& x : f) x /= n;
    std::array<float, 3> left{-f[1], f[0], 0.0f};
    const float m = std::hypot(left[0], left[1]);
    for (float& x : left) x /= m;
    const std::array<float, 3> up{f[1] * left[2] - f[2] * left[1], f[2] * left[0] - f[0] * left[2],
                                  f[0] * left[1] - f[1] * left[0]};
    for (int k = 0; k < 3; ++k) {
      c.matrix[k] = f[static_cast<size_t>(k)];
      c.matrix[4 + k] = left[static_cast<size_t>(k)];
      c.matrix[8 + k] = up[static_cast<size_t>(k)];
      c.matrix[12 + k] = eye[static_cast<size_t>(k)];
    }
    c.matrix[15] = 1.0f;
    c.fieldOfView = 0.8f;
  }

  static std::array<uint8_t, 3> Colour(int i) {
    return {static_cast<uint8_t>(40 + 50 * i), static_cast<uint8_t>(200 - 40 * i), 90};
  }

  // The frame's queue, consecutive draws of one thing in one viewport merged.
  std::vector<Queued> Frame() {
    const std::array<float, 4> clear = view_->ClearColor();
    renderer_->BeginScene(clear.data());
    view_->Draw(*renderer_, 0.5f);
    MapCarModels();
    std::vector<Queued> out;
    for (const DrawItem& item : renderer_->Queue()) {
      Queued q;
      if (const auto* flat = std::get_if<FlatDraw>(&item)) {
        q = {"flat", flat->state.viewport};
      } else {
        const auto& model = std::get<ModelDraw>(item);
        const auto* draw = dynamic_cast<const ModelDrawItem*>(model.source.get());
        if (draw == nullptr) continue;
        q.viewport = model.state.viewport;
        q.draw = draw;
        if (draw->model == view_->scene->modelLights.get()) {
          q.what = "lights";
        } else if (draw->model == view_->scene->track.get()) {
          const bool opaque = draw->nodeList && !draw->nodeList->empty() && draw->nodeList->front() == -1;
          q.what = opaque ? "track" : "glass";
        } else if (draw->model == view_->scene->sky.get()) {
          q.what = "sky";
        } else {
          const auto found = owner_.find(draw->model);
          q.what = found != owner_.end() ? found->second : "other";
        }
      }
      if (!out.empty() && out.back().what == q.what && SameViewport(out.back().viewport, q.viewport)) continue;
      out.push_back(q);
    }
    return out;
  }

  static bool SameViewport(const DrawViewport& a, const DrawViewport& b) {
    return a.enabled == b.enabled && (!a.enabled || (a.x == b.x && a.y == b.y && a.width == b.width &&
                                                      a.height == b.height));
  }
  static std::vector<std::string> Names(const std::vector<Queued>& queued) {
    std::vector<std::string> names;
    for (const Queued& q : queued) names.push_back(q.what);
    return names;
  }

  // The passes as the program has them, not as a test would set them.
  void UseInstalledPasses() {
    playerViewEffects = installedEffects_;
    raceFrameHooks = installedHooks_;
  }

  std::unique_ptr<RaceView> view_;
  std::map<const SceneModel*, std::string> owner_;
  test::TempDir dir_{"race-frame"};

 private:
  alignas(Vehicle) unsigned char savedVehicles_[sizeof(Vehicle) * kMaxVehicles];
  ViewRecord savedViews_[kMaxViews];
  RaceDrawSettings savedSettings_;
  WipeState savedWipe_;
  std::array<std::int32_t, 16> savedLoaded_{};
  PlayerViewEffects installedEffects_;
  RaceFrameHooks installedHooks_;
  int32_t savedDemoKind_ = 0;
  RacePhaseState savedPhases_;
  TrackHeader savedTrack_{};
};

TEST_F(RaceFrameDrawTest, OneViewQueuesTrackCarsGlassThenTranslucentCars) {
  LoadFixture();
  const std::vector<Queued> chase = Frame();
  // Vehicle 3 is behind the camera; vehicle 2 is translucent.
  EXPECT_EQ(Names(chase), (std::vector<std::string>{"track", "car0", "car1", "glass", "car2"}));
  for (const Queued& q : chase) EXPECT_FALSE(q.viewport.enabled) << q.what;

  // From the in-car camera the own car is not drawn.
  vehicles[0].activeView = &vehicles[0].cameras[kCameraInCar];
  EXPECT_EQ(Names(Frame()), (std::vector<std::string>{"track", "car1", "glass", "car2"}));
}

TEST_F(RaceFrameDrawTest, ForwardCameraAddsTheMirrorInsetWithItsFrame) {
  LoadFixture();
  vehicles[0].activeView = &vehicles[0].cameras[kCameraBumper];
  const std::vector<Queued> frame = Frame();
  // The view, then the mirror looking back (only vehicle 3 behind; the own
  // car is not drawn from the mirror camera), then its frame.
  EXPECT_EQ(Names(frame), (std::vector<std::string>{"track", "car0", "car1", "glass", "car2", "track", "car3",
                                                      "glass", "flat"}));
  ASSERT_EQ(frame.size(), 9u);
  const MirrorPlacement inset = PlaceMirrorInset({0, 0, 640, 480}, 3, static_cast<int32_t>(kWidth), static_cast<int32_t>(kHeight), 640, 480);
  for (size_t i = 5; i < 8; ++i) {
    EXPECT_TRUE(frame[i].viewport.enabled);
    EXPECT_EQ(frame[i].viewport.x, inset.inset.x);
    EXPECT_EQ(frame[i].viewport.width, inset.inset.width);
  }
  EXPECT_FALSE(frame[8].viewport.enabled);
  EXPECT_EQ(std::get<FlatDraw>(renderer_->Queue().back()).quadCount, 12u);
  EXPECT_EQ(vehicles[0].activeView, &vehicles[0].cameras[kCameraBumper]);

  raceDrawSettings.rearMirrorSize = 0;
  EXPECT_EQ(Names(Frame()), (std::vector<std::string>{"track", "car0", "car1", "glass", "car2"}));
}

TEST_F(RaceFrameDrawTest, MirrorCameraIsPutBackWhenThePassFails) {
  LoadFixture();
  vehicles[0].activeView = &vehicles[0].cameras[kCameraBumper];
  // The mirror pass draws a flat background (the fixture track has no sky):
  // make that fail.
  playerViewEffects.flatBackground = [](const PlayerViewContext& context) {
    if (context.mirror) throw std::runtime_error("mirror pass failed");
  };
  const std::array<float, 4> clear{0, 0, 0, 1};
  renderer_->BeginScene(clear.data());
  EXPECT_THROW(view_->Draw(*renderer_, 0.0f), std::runtime_error);
  EXPECT_EQ(vehicles[0].activeView, &vehicles[0].cameras[kCameraBumper]);
}

TEST_F(RaceFrameDrawTest, TwoViewsShareTheFrameWithoutMirror) {
  LoadFixture();
  viewCount = 2;
  race.humanPlayers = 2;
  views[0] = MakeView(0, 0, 640, 240, 0);
  views[1] = MakeView(0, 240, 640, 240, 3);
  vehicles[0].activeView = &vehicles[0].cameras[kCameraBumper];  // would show a mirror with one view
  EXPECT_EQ(view_->ClearColor(), (std::array<float, 4>{0, 0, 0, 1}));
  const std::vector<Queued> frame = Frame();
  // View 1 follows vehicle 3 from its chase camera: every car is ahead.
  EXPECT_EQ(Names(frame), (std::vector<std::string>{"track", "car0", "car1", "glass", "car2", "track", "car0",
                                                      "car1", "car3", "glass", "car2"}));
  ASSERT_EQ(frame.size(), 11u);
  for (size_t i = 0; i < frame.size(); ++i) {
    const bool second = i >= 5;
    EXPECT_TRUE(frame[i].viewport.enabled) << i;
    EXPECT_EQ(frame[i].viewport.y, second ? static_cast<int32_t>(kHeight / 2) : 0) << i;
    EXPECT_EQ(frame[i].viewport.height, static_cast<int32_t>(kHeight / 2)) << i;
  }
}

TEST_F(RaceFrameDrawTest, WipeBarsAndExitPrompt) {
  LoadFixture();
  wipe.level = 0.5f;
  wipe.left = 160;
  wipe.right = 480;
  wipe.frameWidth = 640;
  std::vector<Queued> frame = Frame();
  ASSERT_EQ(frame.back().what, "flat");
  const auto& bars = std::get<FlatDraw>(renderer_->Queue().back());
  EXPECT_EQ(bars.quadCount, 2u);
  wipe.level = 1.0f;
  EXPECT_EQ(Names(Frame()).back(), "car2");

  FillRaceStringTable(Text);
  race.gameMode = kModeDemo;
  raceLoad.demoKind = 0;
  EXPECT_EQ(Names(Frame()).back(), "flat");
  raceLoad.demoKind = 1;
  EXPECT_EQ(Names(Frame()).back(), "car2");
}

// Headlights at night: every car in view shows its beams after the glass,
// the view's own car too, except from the forward camera, which sits in
// front of them. From the in-car camera the car is hidden, its beams not.
TEST_F(RaceFrameDrawTest, NightBeamsOfTheOwnCarHideOnlyFromTheForwardCamera) {
  LoadFixture();
  raceDrawSettings.rearMirrorSize = 0;  // the view alone
  weatherFlags.nightWeather = 1;
  struct Case {
    CameraView camera;
    std::vector<std::string> names;
  };
  for (const Case& c : {Case{kCameraChase, {"track", "car0", "car1", "glass", "beams0", "beams1", "car2"}},
                        Case{kCameraBumper, {"track", "car0", "car1", "glass", "beams1", "car2"}},
                        Case{kCameraInCar, {"track", "car1", "glass", "beams0", "beams1", "car2"}}}) {
    SCOPED_TRACE(c.camera);
    vehicles[0].activeView = &vehicles[0].cameras[c.camera];
    EXPECT_EQ(Names(Frame()), c.names);
  }
}

// The glare of headlights behind the camera (seen in the mirror) counts
// half in the view: a car 4 units behind the chase camera, level with it
// and facing it, lights the view with half of 0.05 x 750 / 4^2.
TEST_F(RaceFrameDrawTest, BackGlareCountsHalfOutsideTheMirror) {
  LoadFixture();
  weatherFlags.rainWeather = 1;
  static std::vector<float> flashes;
  flashes.clear();
  playerViewEffects.glareFlash = [](const PlayerViewContext& context, float glare) {
    if (!context.mirror) flashes.push_back(glare);
  };
  Vehicle& behind = vehicles[3];
  behind.worldMatrix[12] = behind.chassis.state.position[0] = 487.0f;  // its front 4 short of the camera
  behind.worldMatrix[14] = behind.chassis.state.position[2] = 3.0f;
  Frame();
  ASSERT_EQ(flashes.size(), 1u);
  EXPECT_NEAR(flashes[0], 0.5f * 0.05f * 750.0f / 16.0f, 1e-3f);
}

// In snow the opaque cars wait for the translucent track, except on the
// tracks that take snow as their plain look (2 and 8).
TEST_F(RaceFrameDrawTest, SnowDrawsTheCarsAfterTheGlassOnMostTracks) {
  LoadFixture();
  weatherFlags.snowWeather = 1;
  const int32_t savedTrack = race.trackNumber;
  for (const auto& [track, names] :
       std::vector<std::pair<int32_t, std::vector<std::string>>>{{0, {"track", "glass", "car0", "car1", "car2"}},
                                                                 {5, {"track", "glass", "car0", "car1", "car2"}},
                                                                 {2, {"track", "car0", "car1", "glass", "car2"}},
                                                                 {8, {"track", "car0", "car1", "glass", "car2"}}}) {
    SCOPED_TRACE(track);
    race.trackNumber = track;
    EXPECT_EQ(Names(Frame()), names);
  }
  race.trackNumber = savedTrack;
}

// With the free-look camera on the heads-up display is not drawn; off again,
// it is.
TEST_F(RaceFrameDrawTest, FreeLookHidesTheHud) {
  LoadFixture();
  static int hudPasses = 0;
  hudPasses = 0;
  raceFrameHooks.hud = [](RaceView&, SceneRenderer&, const VirtualScreen&) { ++hudPasses; };
  Frame();
  EXPECT_EQ(hudPasses, 1);
  view_->ToggleFreeLook();
  ASSERT_TRUE(view_->FreeLookActive());
  Frame();
  EXPECT_EQ(hudPasses, 1);
  view_->ToggleFreeLook();
  Frame();
  EXPECT_EQ(hudPasses, 2);
}

TEST_F(RaceFrameDrawTest, FrameDrawsTheRaceViewsEffectsAndHud) {
  LoadFixture();
  UseInstalledPasses();
  // One dust particle ahead of vehicle 0's chase camera, held only by the
  // snapshots: the live pool is emptied before the frame.
  ResetEffectParticles();
  const uint16_t slot = SpawnParticle(kDustList);
  ASSERT_NE(slot, 0);
  Particle& dust = particles.slots[slot];
  dust.position[0] = 505.0f, dust.position[1] = 500.0f, dust.position[2] = 2.0f;
  dust.age = 1.0f;
  dust.level = 255;
  dust.strength = 255;
  for (int i = 0; i < 3; ++i) SaveSnapshot(NextSnapshotSlot());
  ResetEffectParticles();
  // A budget spent by the previous frame must not hold back this one.
  view_->scene->effects.skidVertexCount = kSkidVertexBudget;

  // Dust after the first car pass, before the glass; the heads-up display
  // after the views.
  raceDrawSettings.hudSwitch = 1;
  EXPECT_EQ(Names(Frame()),
            (std::vector<std::string>{"track", "car0", "car1", "flat", "glass", "car2", "flat"}));
  const FlatDraw* first = nullptr;
  for (const DrawItem& item : renderer_->Queue()) {
    if ((first = std::get_if<FlatDraw>(&item)) != nullptr) break;
  }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->quadCount, 1u);  // the snapshot's one particle
  EXPECT_EQ(view_->scene->effects.skidVertexCount, 0);

  // The single switch turns the display off.
  raceDrawSettings.hudSwitch = 0;
  EXPECT_EQ(Names(Frame()), (std::vector<std::string>{"track", "car0", "car1", "flat", "glass", "car2"}));
}

}  // namespace
}  // namespace brackwind

namespace brackwind {
namespace {

// The engine prepares what it loads through the model loader.
struct LoaderScope {
  LoaderScope() { CreateModelLoader(&loader); }
  ~LoaderScope() { DestroyModelLoader(loader); }
  LoaderScope(const LoaderScope&) = delete;
  LoaderScope& operator=(const LoaderScope&) = delete;
  ModelLoader* loader = nullptr;
};

// Rows of the frame holding the start lights' colour (a purple: red and
// blue well above green, whatever the light): the first and last, -1 when
// none.
std::pair<int, int> LightRows(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height) {
  int first = -1, last = -1;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      if (p[0] > 2 * p[1] + 20 && p[2] > 2 * p[1] + 10) {
        if (first < 0) first = static_cast<int>(y);
        last = static_cast<int>(y);
      }
    }
  }
  return {first, last};
}

// The lights stand over the start point while the countdown shows them:
// queued after the first car pass and before the glass, posed at the
// engine's animation time (the board rises on screen as it runs), never in
// the mirror, gone once the race is on or without a placed record.
TEST_F(RaceFrameDrawTest, StartLightsStandOverTheGridDuringTheCountdown) {
  LoadFixture();
  // The engine's own lights model, read and prepared as a race load does.
  const LoaderScope loader;
  SetConvertedModelReader(test::ReadModelLightsFixture);
  LoadStartLights();
  SetConvertedModelReader(nullptr);
  ASSERT_EQ(StartLightAnimationCount(), 1);
  ASSERT_TRUE(startLights.placed);
  // The start 15 units ahead of car 0, the grid facing +x.
  startLights.start[0] = 515.0f, startLights.start[1] = 500.0f;
  startLights.aim[0] = 516.0f, startLights.aim[1] = 500.0f;
  startLights.height = 0.0f;
  racePhases.startLights = -1;
  ASSERT_EQ(InterpolateRaceState(0.5f), nullptr);

  std::vector<Queued> frame = Frame();
  EXPECT_EQ(Names(frame), (std::vector<std::string>{"track", "car0", "car1", "lights", "glass", "car2"}));
  ASSERT_EQ(frame.size(), 6u);
  EXPECT_EQ(frame[3].draw->poses, (std::vector<Pose>{Pose{0, 1, 0.0f}}));
  // The board's world place: right (0, -1), ahead (1, 0), 2 units up.
  EXPECT_EQ(frame[3].draw->modelMatrix[12], 514.4f);
  EXPECT_EQ(frame[3].draw->modelMatrix[13], 500.3f);
  EXPECT_EQ(frame[3].draw->modelMatrix[14], 2.0f);
  const std::vector<uint8_t> held = RenderFrame();
  SaveFrame(held, "start-lights-held");
  const auto [heldTop, heldBottom] = LightRows(held, kWidth, kHeight);
  ASSERT_GE(heldTop, 0) << "no start lights on screen";

  StepStartLights(1, 1.0f);  // halfway through the fixture's animation
  frame = Frame();
  ASSERT_EQ(frame.size(), 6u);
  EXPECT_EQ(frame[3].draw->poses, (std::vector<Pose>{Pose{0, 1, 0.5f}}));
  const std::vector<uint8_t> risen = RenderFrame();
  SaveFrame(risen, "start-lights-risen");
  const auto [risenTop, risenBottom] = LightRows(risen, kWidth, kHeight);
  EXPECT_LT(risenTop, heldTop - 1);
  EXPECT_LT(risenBottom, heldBottom - 1);

  // From the forward camera the view shows them, its mirror does not.
  vehicles[0].activeView = &vehicles[0].cameras[kCameraBumper];
  EXPECT_EQ(Names(Frame()), (std::vector<std::string>{"track", "car0", "car1", "lights", "glass", "car2", "track",
                                                       "car3", "glass", "flat"}));
  vehicles[0].activeView = &vehicles[0].cameras[kCameraChase];

  racePhases.startLights = 0;
  EXPECT_EQ(Names(Frame()), (std::vector<std::string>{"track", "car0", "car1", "glass", "car2"}));
  racePhases.startLights = 1;
  startLights.placed = false;
  EXPECT_EQ(Names(Frame()), (std::vector<std::string>{"track", "car0", "car1", "glass", "car2"}));
}

// A car casts its shadow on the engine track's instance it stands on: the
// track draw carries it with that instance as its receiver and the tile
// darkens round the car on screen; a car that touches nothing casts none.
TEST_F(RaceFrameDrawTest, CarShadowFallsOnTheInstanceItStandsOn) {
  Open();
  test::RaceAssetOptions assets;
  assets.instanceTiles = {1, 4};
  assets.sky = false;
  test::WriteRaceAssets(dir_.path(), assets);
  const std::vector<RaceCarEntry> cars{Entry(0, Colour(0))};
  view_ = LoadRace(*renderer_, PackTreeRoot(dir_.path()), 0, cars);
  ASSERT_NE(view_, nullptr);
  // The engine's track: instance 1 stands at (150, 100, 20) in grid cell
  // (4, 3), instance 4 at (220, 150, 10).
  const LoaderScope loader;
  const std::optional<std::string> trackError = LoadTrackImage(test::BuildTrackFixture().bytes, 0);
  ASSERT_FALSE(trackError.has_value()) << *trackError;
  ResetSectorCache();

  Vehicle& car = vehicles[0];
  car = Vehicle{};
  car.carNumber = 0;
  std::memcpy(car.colour, Colour(0).data(), 3);
  car.driverRoutine = Drive;
  for (int m = 0; m < 16; ++m) car.worldMatrix[m] = m % 5 == 0 ? 1.0f : 0.0f;
  car.worldMatrix[12] = 150.0f, car.worldMatrix[13] = 100.0f, car.worldMatrix[14] = 20.0f;
  std::copy(car.worldMatrix + 12, car.worldMatrix + 15, car.chassis.state.position);
  car.chassis.size[0] = 3.5f;
  car.chassis.size[1] = 2.0f;
  for (auto& wheel : car.wheelMatrices) {
    for (int m = 0; m < 16; ++m) wheel[m] = m % 5 == 0 ? 1.0f : 0.0f;
  }
  LookAt(car.cameras[kCameraChase], {138.0f, 100.0f, 30.0f}, {152.0f, 100.0f, 20.0f});
  car.activeView = &car.cameras[kCameraChase];
  car.touchedInstances[0] = 1;
  car.touchedInstanceCount = 1;
  raceLoad.carLoaded[0] = 1;
  race.vehicleCount = 1;
  race.gameMode = kModeArcade;
  viewCount = 1;
  views[0] = MakeView(0, 0, 640, 480, 0);
  engineFrame.width = 640;
  engineFrame.height = 480;
  wipe.level = 1.0f;
  raceDrawSettings = {};
  fog.color[0] = fog.color[1] = fog.color[2] = 0;

  std::vector<Queued> frame = Frame();
  ASSERT_FALSE(frame.empty());
  ASSERT_EQ(frame[0].what, "track");
  ASSERT_EQ(frame[0].draw->shadows.size(), 1u);
  EXPECT_EQ(frame[0].draw->shadows[0].receivers, (std::vector<int32_t>{1}));
  EXPECT_EQ(*frame[0].draw->nodeList, (std::vector<int32_t>{-1, 1, 4}));
  const std::vector<uint8_t> shaded = RenderFrame();
  SaveFrame(shaded, "car-shadow");

  car.touchedInstanceCount = 0;
  frame = Frame();
  EXPECT_TRUE(frame[0].draw->shadows.empty());
  const std::vector<uint8_t> plain = RenderFrame();
  SaveFrame(plain, "car-no-shadow");

  // The tile is light grey; the shadow darkens it, and nothing else changes.
  int darker = 0, lighter = 0;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const auto a = Pixel(shaded, x, y);
      const auto b = Pixel(plain, x, y);
      const int d = (b[0] + b[1] + b[2]) - (a[0] + a[1] + a[2]);
      if (d > 60) ++darker;
      if (d < -6) ++lighter;
    }
  }
  EXPECT_GT(darker, 100);
  EXPECT_EQ(lighter, 0);
}

// The race's own skid marks are laid as the frames are drawn, from the
// snapshots; with the cartridge's effects the race view leaves them alone.
TEST_F(RaceFrameDrawTest, SkidMarksAreNotLaidWithTheCartridgesEffects) {
  LoadFixture();
  auto runtime = std::make_unique<EngineRuntime>();
  std::int32_t* counters = GetEngineRuntimeCounters();
  ASSERT_NE(counters, nullptr);
  race.skidMarks = 1;
  // Vehicle 0 slides on a skidding surface on all four wheels.
  vehicles[0].chassis.skidFlag = 128;
  for (RigidBody& wheel : vehicles[0].wheels) {
    wheel.contactCount = 1;
    wheel.surface = 3;
  }
  for (int i = 0; i < 3; ++i) SaveSnapshot(NextSnapshotSlot());
  const auto heads = [counters] { return counters[0] + counters[1] + counters[2] + counters[3]; };
  view_->scene->n64Effects = true;
  Frame();
  EXPECT_EQ(heads(), 0);
  view_->scene->n64Effects = false;
  Frame();
  EXPECT_GT(heads(), 0);
  DestroyEngineRuntime(runtime.get());
}

}  // namespace
}  // namespace brackwind
