/*
 * Keeps each player's loaded cars and draws them turning on a floor disc, or draws option models
 * in their place. LoadCar notes which car a slot holds and loads it into the player's own list at
 * the car's position, with a key of the paint it was given; RefreshPlayerCars goes through the
 * same path after a paint change. DrawTurntable works out the camera, the clip and the slide, then
 * DrawItem draws the option model or hands the slot to DrawCar. Drawing loads nothing, so a car
 * has to be loaded before it can appear.
 */
#include "frontend/car_stage.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "frontend/menu_context.h"
#include "render/scene_renderer.h"
#include "sdl/angles.h"

namespace brackwind {

namespace {

// StagePartsOf matches these names exactly, so a part missing here is not loaded for the stage.
// "lod0-highlighted" is left out because LoadCar loads it as a separate overlay model.
constexpr std::array<std::string_view, 7> kStageNodes = {"lod0-nearDetail", "lod0-textured", "lod0-paint",
                                                         "lod0-wheel0",     "lod0-wheel1",   "lod0-wheel2",
                                                         "lod0-wheel3"};

// The direction is (1, 1, 1) brought to length 1, as 0.57735 is 1 / sqrt(3). The ambient light
// leans to blue and the directional light to yellow.
LightBlock StageCarLights() {
  LightBlock lights = DefaultLightBlock();
  lights.direction = {0.57735f, 0.57735f, 0.57735f};
  lights.ambient = {0.4f, 0.4f, 0.46667f};
  lights.directional = {1.0f, 1.0f, 0.8f};
  return lights;
}

// Same direction as the cars' light, but with a dimmer, neutral ambient and a directional strength
// of 4, well above 1.
LightBlock StageOptionLights() {
  LightBlock lights = DefaultLightBlock();
  lights.direction = {0.57735f, 0.57735f, 0.57735f};
  lights.ambient = {0.25098f, 0.25098f, 0.25098f};
  lights.directional = {4.0f, 4.0f, 4.0f};
  return lights;
}

// Only the diagonal is set, so the matrix reads the same in row or column order. The
// value-initialised rest must stay zero.
Matrix4 StageScaleXyz(float x, float y, float z) {
  Matrix4 m{};
  m[0] = x;
  m[5] = y;
  m[10] = z;
  m[15] = 1.0f;
  return m;
}

void QueueStageMesh(SceneRenderer& renderer, const std::vector<FlatVertex>& vertices, const Matrix4& matrix) {
  if (!vertices.empty()) renderer.QueueFlatDraw(vertices, FlatStyle{}, matrix.data(), false);
}

// The floor disc: a fan of 30 triangles round the centre, white.
const std::vector<FlatVertex>& FloorDisc() {
  // Built on the first call and kept for the rest of the run, so the returned reference stays
  // valid. Point 0 is the centre, left at the origin.
  static const std::vector<FlatVertex> disc = [] {
    std::array<FlatPoint, 31> points{};
    for (int32_t i = 1; i <= 30; ++i) {
      // The step is a full turn divided by 30. The rim has radius 256 and its coordinates are cut
      // to whole numbers: for i = 1 the cosine gives 250.4 and the sine 53.2, so the point is
      // (250, 53).
      const float a = static_cast<float>(i) * 0.20943952f;
      points[static_cast<size_t>(i)].x = static_cast<float>(static_cast<int16_t>(static_cast<int32_t>(std::cos(a) * 256.0f)));
      points[static_cast<size_t>(i)].y = static_cast<float>(static_cast<int16_t>(static_cast<int32_t>(std::sin(a) * 256.0f)));
    }
    std::vector<FlatVertex> vertices;
    for (size_t i = 1; i < 30; ++i) AppendFlatTriangle(vertices, points[0], points[i], points[i + 1]);
    // The loop makes 29 triangles, ending with points 29 and 30; this one joins point 30 back to
    // point 1 and closes the disc.
    AppendFlatTriangle(vertices, points[0], points[30], points[1]);
    return vertices;
  }();
  return disc;
}

}  // namespace

// Dropping the low 3 bits makes the steps: 120 to 127 all give 15, so going from 127 to 120 keeps
// the key, while 119 gives 14 and a new key.
StagePaintKey MakeStagePaintKey(const std::array<uint8_t, 3>& colour, bool mirrorFinish) {
  return {{colour[0] >> 3, colour[1] >> 3, colour[2] >> 3, mirrorFinish ? 1 : 0}};
}

// Changes only the stored choice. The loaded models keep their old paint until LoadCar or
// RefreshPlayerCars compares the keys.
void ResetPlayerColour(MenuContext& context, int32_t player) {
  MenuContext::CarChoice& choice = context.carChoices[static_cast<size_t>(player & 1)];
  choice.colour = kDefaultCarColours[static_cast<size_t>(player & 1)];
  choice.mirrorFinish = false;
}

std::function<bool(const std::string&)> StagePartsOf(bool mirrorFinish) {
  // The flag is captured by value, so the filter stays usable after this call has returned.
  return [mirrorFinish](const std::string& name) {
    if (mirrorFinish && name == "lod0-textured") return false;
    return std::find(kStageNodes.begin(), kStageNodes.end(), name) != kStageNodes.end();
  };
}

// Unpacks the indexed mesh into a plain triangle list, repeating shared vertices. The first colour
// byte goes into the lowest bits: bytes 255, 0, 0, 255 become 0xFF0000FF.
std::vector<FlatVertex> MeshToFlatTriangles(const StageMesh& mesh) {
  std::vector<FlatVertex> vertices;
  auto point = [&mesh](int32_t index) {
    const MarkerVertex& v = mesh.vertices[static_cast<size_t>(index)];
    const uint32_t colour = static_cast<uint32_t>(v.colour[0]) | static_cast<uint32_t>(v.colour[1]) << 8 |
                            static_cast<uint32_t>(v.colour[2]) << 16 | static_cast<uint32_t>(v.colour[3]) << 24;
    return FlatPoint{v.x, v.y, v.z, colour};
  };
  // The reader checked every index against the vertices.
  for (const auto& t : mesh.triangles) AppendFlatTriangle(vertices, point(t[0]), point(t[1]), point(t[2]));
  return vertices;
}

CarStage::CarStage(MenuContext& context, StageMesh choiceMarker, StageMesh shadow,
                   std::unique_ptr<GpuTexture> reflection)
    : context_(context),
      choiceMarker_(std::move(choiceMarker)),
      shadow_(std::move(shadow)),
      reflection_(std::move(reflection)) {
  // The lists get their length here, from the cars the context holds now, and start with null
  // models and empty keys. The context's car list must therefore be filled before the stage is
  // built, as LoadCar turns away positions past this length.
  for (StagePlayerModels& models : models_) {
    models.cars.resize(context.cars.size());
    models.keys.resize(context.cars.size());
    models.overlays.resize(context.cars.size());
  }
}

// Hands the model over to the context instead of destroying it here, and leaves the pointer null.
// A null model is ignored, so callers need not check first.
void CarStage::Retire(std::unique_ptr<SceneModel>& model) {
  if (model) context_.retiredModels.push_back(std::move(model));
}

std::unique_ptr<SceneModel> CarStage::LoadWatched(SceneRenderer& renderer, const PackEntry& entry,
                                                  const ModelOptions& options) {
  // The watcher runs before the load, so it sees the attempt whatever the load returns.
  if (loadWatcher) loadWatcher(entry, options);
  return LoadModel(renderer, entry, options);
}

void CarStage::LoadCustomDecalModel(SceneRenderer& renderer, int32_t player, bool decalCarLoaded) {
  StagePlayerModels& models = models_[static_cast<size_t>(player & 1)];
  // Retired before the checks below, so when one of them fails no old decal model remains and
  // DrawCar falls back to the plain car.
  Retire(models.customDecal);
  const MenuContext::CarChoice& choice = context_.carChoices[static_cast<size_t>(player & 1)];
  if (!decalCarLoaded || !choice.customPaintPath || choice.chosenCar >= context_.cars.size()) return;
  ModelOptions options;
  options.nodeFilter = StagePartsOf(choice.mirrorFinish);
  // The painted car the car select wrote into the cache (the player's
  // own), read as a pack's file is.
  const std::filesystem::path& paint = *choice.customPaintPath;
  // The painted file's folder acts as the pack's root and its file name as the entry within it.
  options.imageOverride = PackTreeRoot(paint.parent_path()) / paint.filename();
  options.paintColor = choice.colour;
  models.customDecal = LoadWatched(renderer, context_.CarModel(context_.cars[choice.chosenCar]), options);
  // RefreshPlayerCars compares this key to tell whether the decal model's paint is out of date.
  models.customDecalKey = MakeStagePaintKey(choice.colour, choice.mirrorFinish);
}

void CarStage::LoadCar(SceneRenderer& renderer, int32_t slot, int32_t position) {
  const auto q = static_cast<size_t>(slot & 1);
  // Recorded before the range check, so a position such as -1 empties the slot: DrawCar then finds
  // no car and draws nothing. The low bit of the slot picks the player, so slots 0 and 2 share
  // player 1's models.
  slotCars_[static_cast<size_t>(slot & 3)] = position;
  if (position < 0 || static_cast<size_t>(position) >= context_.cars.size() ||
      static_cast<size_t>(position) >= models_[q].cars.size()) {
    return;
  }
  const auto pos = static_cast<size_t>(position);
  const MenuContext::CarChoice& choice = context_.carChoices[q];
  StagePlayerModels& models = models_[q];
  const StagePaintKey key = MakeStagePaintKey(choice.colour, choice.mirrorFinish);
  // Both tests are needed: the key is stored even when a load gives null, and the test for a model
  // lets the next call try again.
  if (models.cars[pos] && models.keys[pos] == key) return;
  Retire(models.cars[pos]);
  const PackEntry path = context_.CarModel(context_.cars[pos]);
  ModelOptions options;
  options.paintColor = choice.colour;
  options.nodeFilter = StagePartsOf(choice.mirrorFinish);
  models.cars[pos] = LoadWatched(renderer, path, options);
  // Retired whether or not the finish is on, so that turning the mirror finish off also removes
  // the old overlay.
  Retire(models.overlays[pos]);
  if (choice.mirrorFinish) {
    // The mirror finish: the highlighted parts again, every material drawn
    // with the reflection's combine mode. A car without them draws nothing
    // extra.
    ModelOptions overlay;
    overlay.nodeFilter = [](const std::string& name) { return name == "lod0-highlighted"; };
    overlay.forceTextureGen = true;
    overlay.quiet = true;
    models.overlays[pos] = LoadWatched(renderer, path, overlay);
  }
  models.keys[pos] = key;
}

void CarStage::RefreshPlayerCars(SceneRenderer& renderer, int32_t player, int32_t slot, bool decalCarLoaded) {
  StagePlayerModels& models = models_[static_cast<size_t>(player & 1)];
  // Slot 0 refreshes slots 2 and 0. If both hold the same car, the second LoadCar finds the new
  // key in place and returns. The player's other loaded cars keep their old paint until LoadCar is
  // next called for them.
  for (const int32_t s : {slot ^ 2, slot}) {
    const int32_t car = slotCars_[static_cast<size_t>(s & 3)];
    if (car >= 0 && static_cast<size_t>(car) < models.cars.size() && models.cars[static_cast<size_t>(car)]) {
      LoadCar(renderer, s, car);
    }
  }
  const MenuContext::CarChoice& choice = context_.carChoices[static_cast<size_t>(player & 1)];
  if (models.customDecal && models.customDecalKey != MakeStagePaintKey(choice.colour, choice.mirrorFinish)) {
    LoadCustomDecalModel(renderer, player, decalCarLoaded);
  }
}

void CarStage::DrawFloor(SceneRenderer& renderer, const Matrix4& viewProjection, bool ready) const {
  // The scale is 2.5 / 256, so the disc's radius of 256 becomes 2.5 stage units. The choice marker
  // goes through the same matrix and has to be modelled in the disc's units.
  const Matrix4 model = MultiplyMatrix4(RotationZ(-kHalfPi / 2.0f), ScaleMatrix(0.009765625f));
  const Matrix4 matrix = MultiplyMatrix4(viewProjection, model);
  QueueStageMesh(renderer, FloorDisc(), matrix);
  if (!ready) QueueStageMesh(renderer, MeshToFlatTriangles(choiceMarker_), matrix);
}

void CarStage::DrawCar(SceneRenderer& renderer, const Matrix4& viewProjection, const Float3& camera, int32_t slot,
                       float x, float y, float angle, const ClipRect& clip) const {
  const auto q = static_cast<size_t>(slot & 1);
  const int32_t car = slotCars_[static_cast<size_t>(slot & 3)];
  const StagePlayerModels& models = models_[q];
  if (car < 0 || static_cast<size_t>(car) >= context_.cars.size() ||
      static_cast<size_t>(car) >= models.cars.size()) {
    return;
  }
  SceneModel* model = models.cars[static_cast<size_t>(car)].get();
  // Only the front slots, 0 and 1, can show the custom decals; the car in slot 2 or 3 keeps its
  // plain model.
  if (slot < 2 && models.customDecal && customDecalsShown_[q]) model = models.customDecal.get();
  if (model == nullptr) return;
  const MenuCar& entry = context_.cars[static_cast<size_t>(car)];
  const Matrix4 stage = MakeStageMatrix(x, y, angle);
  // The shadow mesh is stretched to the car's own size, with the half width doubled to a full one:
  // a half width of 1 gives a y scale of 2 / 256. It is then lowered by 0.18.
  const Matrix4 shadowScale = MultiplyMatrix4(
      TranslationMatrix(0.0f, 0.0f, -0.18f),
      StageScaleXyz(entry.shadowLength / 256.0f, 2.0f * entry.shadowHalfWidth / 256.0f, 1.0f / 256.0f));
  QueueStageMesh(renderer, MeshToFlatTriangles(shadow_),
                 MultiplyMatrix4(viewProjection, MultiplyMatrix4(stage, shadowScale)));
  const DecalProjection decal = MakeDecalProjection(reflection_.get(), {camera[0], camera[1]});
  const Matrix4 turntable = MakeTurntableMatrix(x, y, angle);
  QueueModelWithDecal(renderer, *model, turntable.data(), viewProjection.data(), StageCarLights(), decal, clip);
  if (SceneModel* overlay = models.overlays[static_cast<size_t>(car)].get()) {
    QueueModelWithDecal(renderer, *overlay, stage.data(), viewProjection.data(), StageCarLights(), decal, clip);
  }
}

void CarStage::DrawItem(SceneRenderer& renderer, SceneModel* model, int32_t slot, float x, float y,
                        const Matrix4& viewProjection, const Float3& camera, const ClipRect& clip) const {
  // The angle belongs to the player, not the slot, so the item coming in and the one going out
  // turn together.
  const float angle = angles[static_cast<size_t>(slot & 1)];
  if (model == nullptr) {
    DrawCar(renderer, viewProjection, camera, slot, x, y, angle, clip);
    return;
  }
  // The vertices meet these steps from last to first: the model is tipped a quarter turn about x,
  // shrunk by 768, turned by the angle and only then moved, so it spins about its own centre.
  Matrix4 m = MultiplyMatrix4(TranslationMatrix(x, y, 0.0f), RotationZ(angle));
  m = MultiplyMatrix4(m, ScaleMatrix(1.0f / 768.0f));
  m = MultiplyMatrix4(m, RotationX(kHalfPi));
  QueueModel(renderer, *model, m.data(), viewProjection.data(), StageOptionLights(), std::nullopt, true, clip);
}

void CarStage::DrawTurntable(SceneRenderer& renderer, const TurntableView& view, float top, float height,
                             float slideDistance) const {
  const float aspect = MenuFrameAspect(renderer);
  const Float3 camera = context_.playerCount == 2 ? Float3{15.0f, 15.0f, 7.5f} : Float3{10.0f, 10.0f, 5.0f};
  const Matrix4 viewProjection = FrameModelInRect(aspect, camera, 0.0f, top, 320.0f, height, renderer.Settings());
  const auto width = static_cast<float>(renderer.Window().frameWidth());
  const auto frameHeight = static_cast<float>(renderer.Window().frameHeight());
  // The clip stops at the screen's bottom edge while the projection above keeps the full height. A
  // band from 71 of height 240 is clipped to 169, without squeezing the picture.
  const std::array<int32_t, 4> rect =
      ScaleRect320x240(width, frameHeight, 0.0f, top, 320.0f, std::min(240.0f - top, height));
  const ClipRect clip{rect[0], rect[1], rect[2], rect[3], true};
  DrawFloor(renderer, viewProjection, view.ready);
  // Squaring slows the movement as the slide nears 0, and the sign is put back afterwards: with a
  // distance of 8, a slide of 0.5 gives 2 and -0.5 gives -2. Passing (t, -t) moves the item at
  // right angles to the camera's diagonal, straight across the view.
  const float t = view.slide * view.slide * (view.slide < 0.0f ? -slideDistance : slideDistance);
  DrawItem(renderer, view.option, view.slot, t, -t, viewProjection, camera, clip);
  if (t != 0.0f) {
    // The item being replaced stays exactly one slide distance away on the other side: for t = 2
    // and a distance of 8 it is at -6. At a slide of 0 it is not drawn at all.
    const float t2 = t > 0.0f ? t - slideDistance : t + slideDistance;
    DrawItem(renderer, view.previousOption, view.slot ^ 2, t2, -t2, viewProjection, camera, clip);
  }
}

}  // namespace brackwind
