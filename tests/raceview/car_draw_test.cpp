// Drawing race cars of the fixture race on the GPU: what DrawRaceCar queues
// (pieces, order, detail level, ghost blending, highlight pass, underside,
// wheels) read from the renderer's queue, and what the frame shows (the
// level's roof, the paint colour, the light variant, darkened damage
// stages, the wheels) read back from a frame drawn from above. Steady
// frames create no GPU objects.
#include <gtest/gtest.h>

#include <cstring>

#include "raceview/car_draw.h"
#include "raceview/race_scene.h"
#include "sdl/pack_file.h"
#include "race_gpu.h"
#include "engine/model_loader.h"
#include "engine/vehicle_car_file.h"
#include "engine/vehicle_pad.h"
#include "render/model_draw.h"

namespace brackwind {
namespace {

namespace ra = test::race_assets;
using Rgb = std::array<uint8_t, 3>;

constexpr float kHalfWidthUnits = 4.0f;   // x -4..4 fills the frame's width
constexpr float kHalfHeightUnits = 3.0f;  // y -3..3 its height

// The paint colour a car of `colour` shows (five bits a channel).
Rgb PaintShade(const Rgb& colour) {
  Rgb out{};
  for (size_t c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>((colour[c] >> 3) * 255 / 31);
  return out;
}

struct QueuedPiece {
  const SceneModel* model;
  bool additive;
  bool decal;
  bool overlay;
  std::array<float, 16> matrix;
};

class CarDrawTest : public test::RaceGpuTest {
 protected:
  void SetUp() override {
    RaceGpuTest::SetUp();
    std::memcpy(saved_, vehicles, sizeof saved_);
  }
  void TearDown() override {
    view_.reset();
    std::memcpy(vehicles, saved_, sizeof saved_);
    RaceGpuTest::TearDown();
  }

  void LoadFixture(const test::RaceAssetOptions& options = {}, const Rgb& colour = {200, 0, 0}) {
    Open();
    test::WriteRaceAssets(dir_.path(), options);
    const std::vector<RaceCarEntry> cars{Entry(0, colour)};
    view_ = LoadRace(*renderer_, PackTreeRoot(dir_.path()), 0, cars);
    ASSERT_NE(view_, nullptr);
    Vehicle& v = vehicles[0];
    v = Vehicle{};
    v.carNumber = 0;
    std::memcpy(v.colour, colour.data(), 3);
    v.gear = 2;
    for (int i = 0; i < 16; ++i) v.worldMatrix[i] = i % 5 == 0 ? 1.0f : 0.0f;
    const float wheels[4][2] = {{1.5f, 1.4f}, {1.5f, -1.4f}, {-1.5f, -1.4f}, {-1.5f, 1.4f}};
    for (int w = 0; w < 4; ++w) {
      for (int i = 0; i < 16; ++i) v.wheelMatrices[w][i] = i % 5 == 0 ? 1.0f : 0.0f;
      v.wheelMatrices[w][12] = wheels[w][0];
      v.wheelMatrices[w][13] = wheels[w][1];
      v.wheelMatrices[w][14] = 0.5f;
    }
    v.cameras[kCameraChase].matrix[0] = 1.0f;
    v.activeView = &v.cameras[kCameraChase];
    PlaceCamera(0.0f, 0.0f, 20.0f);
  }

  // A camera at (x, y, z) looking down, and a parallel projection of the
  // car from above: x to the right, y up the frame, higher z nearer.
  void PlaceCamera(float x, float y, float z) {
    camera_ = ViewCamera{};
    camera_.matrix[0] = 0.0f, camera_.matrix[2] = -1.0f;  // forward: down
    camera_.matrix[4] = -1.0f;                              // left
    camera_.matrix[9] = 1.0f;                               // up: +y
    camera_.matrix[12] = x, camera_.matrix[13] = y, camera_.matrix[14] = z;
    camera_.matrix[15] = 1.0f;
  }

  CarDrawRequest Request() const {
    CarDrawRequest request;
    request.vehicle = &vehicles[0];
    request.vehicleIndex = 0;
    request.lightVehicle = &vehicles[1];
    request.viewerIndex = 0;
    request.camera = &camera_;
    request.viewProjection = {1.0f / kHalfWidthUnits, 0, 0, 0, 0, 1.0f / kHalfHeightUnits, 0, 0, 0, 0, -0.01f, 0,
                              0, 0, 0.5f, 1};
    request.lights = DefaultLightBlock();
    return request;
  }

  std::vector<QueuedPiece> Draw(const std::optional<std::array<float, 16>>& viewProjection = std::nullopt,
                                float grey = 0.0f) {
    const float clear[4] = {grey, grey, grey, 1};
    renderer_->BeginScene(clear);
    CarDrawRequest request = Request();
    if (viewProjection) request.viewProjection = *viewProjection;
    DrawRaceCar(*view_->scene, *renderer_, request);
    std::vector<QueuedPiece> pieces;
    for (const DrawItem& item : renderer_->Queue()) {
      const auto* model = std::get_if<ModelDraw>(&item);
      if (model == nullptr) continue;
      const auto* draw = dynamic_cast<const ModelDrawItem*>(model->source.get());
      if (draw == nullptr) continue;
      pieces.push_back({draw->model, model->state.additiveDraw, draw->decal.has_value(), draw->overlay.has_value(),
                        draw->modelMatrix});
    }
    return pieces;
  }

  const CarModels& Models(const CarKey& key) const { return view_->scene->cars.at(key); }

  static uint32_t Px(float x) { return static_cast<uint32_t>(80.0f + 20.0f * x); }
  static uint32_t Py(float y) { return static_cast<uint32_t>(60.0f - 20.0f * y); }

  test::TempDir dir_{"car-draw"};
  std::unique_ptr<RaceView> view_;
  ViewCamera camera_{};
  Vehicle saved_[kMaxVehicles];
};

TEST_F(CarDrawTest, QueuesThePiecesInOrder) {
  LoadFixture();
  const CarModels& car = Models({0, 200, 0, 0, 0, 0});
  const CarLevel& level = *car.levels[0];
  const auto pieces = Draw();
  // Body, highlight pass (sunny, not a ghost), paint, four wheels.
  ASSERT_EQ(pieces.size(), 7u);
  EXPECT_EQ(pieces[0].model, level.body.get());
  EXPECT_TRUE(pieces[0].decal);
  EXPECT_EQ(pieces[1].model, level.highlighted.get());
  EXPECT_TRUE(pieces[1].overlay);
  EXPECT_EQ(pieces[1].matrix[5], 1.0f) << "the highlighted meshes are placed without the model rotation";
  EXPECT_EQ(pieces[2].model, level.paint.get());
  EXPECT_EQ(pieces[0].matrix[6], 1.0f) << "model y becomes world z";
  for (size_t w = 3; w < 7; ++w) {
    EXPECT_EQ(pieces[w].model, car.wheel.get());
    EXPECT_FALSE(pieces[w].additive);
  }
  EXPECT_EQ(pieces[3].matrix[12], 1.5f);
  EXPECT_FALSE(renderer_->CurrentState().additiveDraw);
  EXPECT_EQ(renderer_->CurrentState().displacement, nullptr);
}

TEST_F(CarDrawTest, GhostsUndersidesSnowAndCustomPaint) {
  test::RaceAssetOptions noSnowWheel;
  noSnowWheel.snowWheel = false;
  LoadFixture(noSnowWheel);
  const CarModels& car = Models({0, 200, 0, 0, 0, 0});

  raceLoad.ghostFlag[0] = 2;
  auto pieces = Draw();
  ASSERT_EQ(pieces.size(), 6u) << "no highlight pass on a ghost";
  for (const auto& piece : pieces) EXPECT_TRUE(piece.additive);
  EXPECT_FALSE(renderer_->CurrentState().additiveDraw) << "reset for the next car";
  raceLoad.ghostFlag[0] = 0;

  PlaceCamera(0.0f, 0.0f, -5.0f);  // below the floor plane
  pieces = Draw();
  ASSERT_GE(pieces.size(), 2u);
  EXPECT_EQ(pieces[1].model, car.levels[0]->underside.get());
  PlaceCamera(0.0f, 0.0f, 5.0f);
  for (const auto& piece : Draw()) EXPECT_NE(piece.model, car.levels[0]->underside.get());

  weatherFlags.snowWeather = 1;
  weatherFlags.weatherActive = 1;
  pieces = Draw();
  ASSERT_EQ(pieces.size(), 6u);  // body, paint, 4 wheels: no highlight in snow
  for (size_t w = 2; w < 6; ++w) EXPECT_EQ(pieces[w].model, car.wheel.get()) << "the ordinary wheel stands in";
  weatherFlags = {};

  // A custom-paint car: no highlight pass, its highlighted meshes drawn with
  // the reflection after the paint.
  view_->scene->customPaintVehicles.insert(0);
  pieces = Draw();
  EXPECT_EQ(log_.Count("Loading car 0, color 200 0 0, during race."), 1u) << "its key was not foreseen";
  const CarLevel& custom = *Models({0, 200, 0, 0, 0, 1}).levels[0];
  ASSERT_EQ(pieces.size(), 7u);
  EXPECT_EQ(pieces[1].model, custom.paint.get());
  EXPECT_EQ(pieces[2].model, custom.highlighted.get());
  EXPECT_TRUE(pieces[2].decal);
  EXPECT_FALSE(pieces[2].overlay);
  EXPECT_TRUE(custom.highlighted->forceTextureGen);
  EXPECT_EQ(custom.body->nodes.size(), 1u) << "custom paint drops the stock textured meshes";
  EXPECT_EQ(car.levels[0]->body->nodes.size(), 2u) << "near detail and textured";
}

TEST_F(CarDrawTest, DetailLevelFollowsTheDistanceInSplitScreen) {
  viewCount = 2;
  LoadFixture();
  const CarModels& car = Models({0, 200, 0, 0, 0, 0});
  const std::pair<float, int> cases[] = {{39.9f, 0}, {40.0f, 1}, {79.9f, 1}, {80.0f, 2}};
  for (const auto& [distance, level] : cases) {
    PlaceCamera(distance, 0.0f, 0.0f);
    const auto pieces = Draw();
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces[0].model, car.levels[static_cast<size_t>(level)]->body.get()) << distance;
  }
  EXPECT_EQ(log_.Count("during race"), 0u) << "split screen preloaded every level";

  viewCount = 1;
  PlaceCamera(500.0f, 0.0f, 0.0f);
  EXPECT_EQ(Draw()[0].model, car.levels[0]->body.get());
}

TEST_F(CarDrawTest, LateLevelsAndColoursLoadOnceWithAWarning) {
  LoadFixture();
  viewCount = 2;  // the race was loaded for one view
  PlaceCamera(100.0f, 0.0f, 0.0f);
  Draw();
  Draw();
  EXPECT_EQ(log_.Count("Loading detail level 2 for car 0 during race."), 1u);
  EXPECT_EQ(Draw()[0].model, Models({0, 200, 0, 0, 0, 0}).levels[2]->body.get());
  viewCount = 1;

  vehicles[0].colour[0] = 1, vehicles[0].colour[1] = 2, vehicles[0].colour[2] = 3;
  const size_t documents = view_->scene->carDocuments.size();
  Draw();
  const auto pieces = Draw();
  EXPECT_EQ(log_.Count("Loading car 0, color 1 2 3, during race."), 1u);
  EXPECT_EQ(view_->scene->carDocuments.size(), documents) << "a new colour reuses the document";
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces[0].model, Models({0, 1, 2, 3, 0, 0}).levels[0]->body.get());
}

TEST_F(CarDrawTest, SteadyFramesUploadNothing) {
  LoadFixture();
  auto frame = [&] {
    Draw();
    SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(window_->device());
    renderer_->RenderFrame(commands, window_->frameTexture(), kWidth, kHeight, SDL_GPU_LOADOP_CLEAR);
    ASSERT_TRUE(SDL_SubmitGPUCommandBuffer(commands));
  };
  frame();  // the first frame makes the pipelines' and frame's own objects
  const uint64_t before = window_->allocationsMade();
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(window_->allocationsMade(), before);
  // An undamaged car has no dents, and its cache says so without asking again.
  ASSERT_TRUE(view_->scene->displacements.contains(0));
  EXPECT_EQ(view_->scene->displacements.at(0).displacement, nullptr);

  // New damage stages and light variants are choices of texture, not uploads.
  vehicles[0].damageZones[0] = 3;
  vehicles[0].gear = 0;
  frame();
  EXPECT_EQ(window_->allocationsMade(), before);
  // A colour the race did not foresee is an upload.
  vehicles[0].colour[1] = 99;
  frame();
  EXPECT_GT(window_->allocationsMade(), before);
}

TEST_F(CarDrawTest, DentsFollowTheEnginesVerticesAndAreRebuiltOnlyOnChange) {
  LoadFixture();
  ModelLoader* loader = nullptr;
  CreateModelLoader(&loader);
  ASSERT_NE(loader, nullptr);
  // The engine's copy of the car: one vertex at the paint slab's first
  // corner (-2, 0.9, -1), pushed 0.5 units down by a crash.
  ConvertedVertex moved{-2.0f, 0.4f, -1.0f, 0, 0, 0, 0, 0};
  vehicles[0].car = &carSlots[0];
  vehicles[1] = vehicles[0];
  vehicles[1].car = &carSlots[1];  // its own slot, which the engine has not dented
  loader->modelVertices[&carSlots[0]] = {{&moved, -2.0f, 0.9f, -1.0f}};
  auto frame = [&](int32_t vehicle) {
    const float clear[4] = {0, 0, 0, 1};
    renderer_->BeginScene(clear);
    CarDrawRequest request = Request();
    request.vehicle = &vehicles[vehicle];
    request.vehicleIndex = vehicle;
    DrawRaceCar(*view_->scene, *renderer_, request);
    std::vector<std::shared_ptr<VertexDisplacement>> dents;
    for (const DrawItem& item : renderer_->Queue()) dents.push_back(std::get<ModelDraw>(item).state.displacement);
    return dents;
  };

  vehicles[0].damage[0] = 40;
  auto dents = frame(0);
  ASSERT_EQ(dents.size(), 7u);
  ASSERT_NE(dents[0], nullptr) << "the body is dented";
  EXPECT_EQ(dents[2], dents[0]) << "and so is the paint";
  EXPECT_EQ(dents[3], nullptr) << "wheels are not";
  const uint64_t made = window_->allocationsMade();
  EXPECT_EQ(frame(0)[0], dents[0]) << "the same damage reuses its buffer";
  EXPECT_EQ(window_->allocationsMade(), made);

  // A second car of the same number keeps a cache of its own.
  const auto other = frame(1);
  EXPECT_EQ(other[0], nullptr) << "vehicle 1 is undamaged";
  EXPECT_EQ(view_->scene->displacements.size(), 2u);

  vehicles[0].damage[3] = 8;
  const auto again = frame(0);
  EXPECT_NE(again[0], nullptr);
  EXPECT_NE(again[0], dents[0]) << "new damage, new dents";
  EXPECT_GT(window_->allocationsMade(), made);
  DestroyModelLoader(loader);
}

TEST_F(CarDrawTest, FrameFromAboveShowsTheCar) {
  const Rgb colour{200, 40, 0};
  LoadFixture({}, colour);
  Draw();
  const auto frame = RenderFrame();
  SaveFrame(frame, "car-from-above");
  EXPECT_EQ(Pixel(frame, Px(0), Py(0)), ra::kLevelRoof[0]) << "level 0's roof";
  EXPECT_EQ(Pixel(frame, Px(-1.5f), Py(0.8f)), PaintShade(colour)) << "paint around the roof";
  EXPECT_EQ(Pixel(frame, Px(1.5f), Py(0)), (Rgb{164, 0, 0})) << "tail-light colour 8 of variant 0";
  for (const float x : {1.5f, -1.5f}) {
    for (const float y : {1.4f, -1.4f}) EXPECT_EQ(Pixel(frame, Px(x), Py(y)), ra::kWheel) << x << "," << y;
  }
  EXPECT_EQ(Pixel(frame, Px(3.5f), Py(2.5f)), (Rgb{0, 0, 0})) << "nothing beside the car";

  // Braking, and the front zone at stage 3: the paint darkens by mask 3.
  PadState pad{};
  pad.buttons = 0x40000;
  vehicles[0].pad = &pad;
  vehicles[0].damageZones[0] = 3;
  Draw();
  const auto damaged = RenderFrame();
  SaveFrame(damaged, "car-braking-damaged");
  const Rgb paint = PaintShade(colour);
  Rgb dark{};
  for (size_t c = 0; c < 3; ++c) dark[c] = static_cast<uint8_t>(paint[c] * ra::kMaskValues[2] / 255);
  EXPECT_EQ(Pixel(damaged, Px(-1.5f), Py(0.8f)), dark);
  EXPECT_EQ(Pixel(damaged, Px(1.5f), Py(0)), (Rgb{255, 32, 16})) << "brake lights";
  vehicles[0].pad = nullptr;

  // A ghost adds itself to what is behind it.
  vehicles[0].damageZones[0] = 0;
  raceLoad.ghostFlag[0] = 2;
  Draw(std::nullopt, 0.2f);
  const auto ghost = RenderFrame();
  SaveFrame(ghost, "car-ghost");
  const Rgb behind = Pixel(ghost, Px(3.5f), Py(2.5f));
  const Rgb roof = Pixel(ghost, Px(0), Py(0));
  EXPECT_GT(behind[0], 40);
  const Rgb wheel = Pixel(ghost, Px(1.5f), Py(1.4f));
  // Ghosts add their colour weighted by itself: c x c + what is behind.
  for (size_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(wheel[c], behind[c] + ra::kWheel[c] * ra::kWheel[c] / 255, 1) << "a wheel added to the grey";
  }
  EXPECT_EQ(roof[1], 255);
  EXPECT_GT(roof[0], behind[0]) << "the paint under the roof shows through it";
  raceLoad.ghostFlag[0] = 0;

  // Seen from below (the same projection turned over), the underside shows,
  // but only when the camera really is below the car's floor.
  const std::array<float, 16> fromBelow{1.0f / kHalfWidthUnits, 0, 0, 0, 0, 1.0f / kHalfHeightUnits, 0, 0,
                                        0, 0, 0.01f, 0, 0, 0, 0.5f, 1};
  PlaceCamera(0.0f, 0.0f, -20.0f);
  Draw(fromBelow);
  const auto below = RenderFrame();
  SaveFrame(below, "car-from-below");
  EXPECT_EQ(Pixel(below, Px(0), Py(0)), ra::kUnderside);
  EXPECT_EQ(Pixel(below, Px(-1.5f), Py(0.8f)), ra::kUnderside);
  PlaceCamera(0.0f, 0.0f, 20.0f);
  Draw(fromBelow);
  EXPECT_NE(Pixel(RenderFrame(), Px(-1.5f), Py(0.8f)), ra::kUnderside);

  // Split screen far away: level 2's roof.
  viewCount = 2;
  vehicles[0].damageZones[0] = 3;
  PlaceCamera(0.0f, 0.0f, 90.0f);
  Draw();
  const auto far = RenderFrame();
  SaveFrame(far, "car-level-2");
  EXPECT_EQ(Pixel(far, Px(0), Py(0)), ra::kLevelRoof[2]);
}

}  // namespace
}  // namespace brackwind
