// The car select's stage: each player's cars loaded with their paint and
// drawn turning on a floor disc with the choice marker, the shadow and the
// reflection; the option models; the texts and statistics over them.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "frontend/car_select.h"
#include "frontend/menus.h"
#include "render/game_text.h"
#include "render/model_draw.h"
#include "render/scene_renderer.h"
#include "sdl/angles.h"

namespace brackwind {

namespace {


constexpr std::array<std::string_view, 7> kStageNodes = {"lod0-nearDetail", "lod0-textured", "lod0-paint",
                                                         "lod0-wheel0",     "lod0-wheel1",   "lod0-wheel2",
                                                         "lod0-wheel3"};

LightBlock CarLights() {
  LightBlock lights = DefaultLightBlock();
  lights.direction = {0.57735f, 0.57735f, 0.57735f};
  lights.ambient = {0.4f, 0.4f, 0.46667f};
  lights.directional = {1.0f, 1.0f, 0.8f};
  return lights;
}

LightBlock OptionLights() {
  LightBlock lights = DefaultLightBlock();
  lights.direction = {0.57735f, 0.57735f, 0.57735f};
  lights.ambient = {0.25098f, 0.25098f, 0.25098f};
  lights.directional = {4.0f, 4.0f, 4.0f};
  return lights;
}

Matrix4 ScaleXyz(float x, float y, float z) {
  Matrix4 m{};
  m[0] = x;
  m[5] = y;
  m[10] = z;
  m[15] = 1.0f;
  return m;
}

void Retire(Menus& menus, std::unique_ptr<SceneModel>& model) {
  if (model) menus.retiredModels.push_back(std::move(model));
}

std::unique_ptr<SceneModel> LoadWatched(CarSelect& cs, SceneRenderer& renderer, const std::filesystem::path& path,
                                        const ModelOptions& options) {
  if (cs.loadWatcher) cs.loadWatcher(path, options);
  return LoadModel(renderer, path, options);
}

}  // namespace

void LoadCustomDecalModel(Menus& menus, SceneRenderer& renderer, int32_t player) {
  CarSelect& cs = *menus.carSelect;
  StagePlayerModels& models = cs.stage[static_cast<size_t>(player)];
  Retire(menus, models.customDecal);
  const Menus::CarChoice& choice = menus.carChoices[static_cast<size_t>(player)];
  if (!cs.decalCars[static_cast<size_t>(player)] || !choice.customPaintPath || choice.chosenCar >= menus.cars.size()) {
    return;
  }
  ModelOptions options;
  options.nodeFilter = StagePartsOf(choice.mirrorFinish);
  options.imageOverride = *choice.customPaintPath;
  options.paintColor = choice.colour;
  models.customDecal = LoadWatched(cs, renderer, menus.cars[choice.chosenCar].modelPath, options);
  models.customDecalKey = MakeStagePaintKey(choice.colour, choice.mirrorFinish);
}

namespace {

void QueueMesh(SceneRenderer& renderer, const std::vector<FlatVertex>& vertices, const Matrix4& matrix) {
  if (!vertices.empty()) renderer.QueueFlatDraw(vertices, FlatStyle{}, matrix.data(), false);
}

// The floor disc: a fan of 30 triangles round the centre, white.
const std::vector<FlatVertex>& FloorDisc() {
  static const std::vector<FlatVertex> disc = [] {
    std::array<FlatPoint, 31> points{};
    for (int32_t i = 1; i <= 30; ++i) {
      const float a = static_cast<float>(i) * 0.20943952f;
      points[static_cast<size_t>(i)].x = static_cast<float>(static_cast<int16_t>(static_cast<int32_t>(std::cos(a) * 256.0f)));
      points[static_cast<size_t>(i)].y = static_cast<float>(static_cast<int16_t>(static_cast<int32_t>(std::sin(a) * 256.0f)));
    }
    std::vector<FlatVertex> vertices;
    for (size_t i = 1; i < 30; ++i) AppendFlatTriangle(vertices, points[0], points[i], points[i + 1]);
    AppendFlatTriangle(vertices, points[0], points[30], points[1]);
    return vertices;
  }();
  return disc;
}

void DrawStageItem(Menus& menus, SceneRenderer& renderer, SceneModel* model, int32_t slot, float x, float y,
                   const Matrix4& viewProjection, const Float3& camera, const ClipRect& clip) {
  const float angle = menus.carSelect->angles[static_cast<size_t>(slot & 1)];
  if (model == nullptr) {
    DrawStageCar(menus, renderer, viewProjection, camera, slot, x, y, angle, clip);
    return;
  }
  Matrix4 m = MultiplyMatrix4(TranslationMatrix(x, y, 0.0f), RotationZ(angle));
  m = MultiplyMatrix4(m, ScaleMatrix(1.0f / 768.0f));
  m = MultiplyMatrix4(m, RotationX(kHalfPi));
  QueueModel(renderer, *model, m.data(), viewProjection.data(), OptionLights(), std::nullopt, true, clip);
}

}  // namespace

std::function<bool(const std::string&)> StagePartsOf(bool mirrorFinish) {
  return [mirrorFinish](const std::string& name) {
    if (mirrorFinish && name == "lod0-textured") return false;
    return std::find(kStageNodes.begin(), kStageNodes.end(), name) != kStageNodes.end();
  };
}

void LoadStageCar(Menus& menus, SceneRenderer& renderer, int32_t slot, int32_t position) {
  CarSelect& cs = *menus.carSelect;
  const auto q = static_cast<size_t>(slot & 1);
  cs.slotCars[static_cast<size_t>(slot & 3)] = position;
  if (position < 0 || static_cast<size_t>(position) >= menus.cars.size()) return;
  const auto pos = static_cast<size_t>(position);
  const Menus::CarChoice& choice = menus.carChoices[q];
  StagePlayerModels& models = cs.stage[q];
  const StagePaintKey key = MakeStagePaintKey(choice.colour, choice.mirrorFinish);
  if (models.cars[pos] && models.keys[pos] == key) return;
  Retire(menus, models.cars[pos]);
  const std::filesystem::path& path = menus.cars[pos].modelPath;
  ModelOptions options;
  options.paintColor = choice.colour;
  options.nodeFilter = StagePartsOf(choice.mirrorFinish);
  models.cars[pos] = LoadWatched(cs, renderer, path, options);
  Retire(menus, models.overlays[pos]);
  if (choice.mirrorFinish) {
    // The mirror finish: the highlighted parts again, every material drawn
    // with the reflection's combine mode. A car without them draws nothing
    // extra.
    ModelOptions overlay;
    overlay.nodeFilter = [](const std::string& name) { return name == "lod0-highlighted"; };
    overlay.forceTextureGen = true;
    overlay.quiet = true;
    models.overlays[pos] = LoadWatched(cs, renderer, path, overlay);
  }
  models.keys[pos] = key;
}

void RefreshPlayerCars(Menus& menus, SceneRenderer& renderer, int32_t player) {
  CarSelect& cs = *menus.carSelect;
  const int32_t slot = cs.players[static_cast<size_t>(player)].slot;
  StagePlayerModels& models = cs.stage[static_cast<size_t>(player & 1)];
  for (const int32_t s : {slot ^ 2, slot}) {
    const int32_t car = cs.slotCars[static_cast<size_t>(s & 3)];
    if (car >= 0 && static_cast<size_t>(car) < models.cars.size() && models.cars[static_cast<size_t>(car)]) {
      LoadStageCar(menus, renderer, s, car);
    }
  }
  const Menus::CarChoice& choice = menus.carChoices[static_cast<size_t>(player)];
  if (models.customDecal && models.customDecalKey != MakeStagePaintKey(choice.colour, choice.mirrorFinish)) {
    LoadCustomDecalModel(menus, renderer, player);
  }
}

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

void DrawStageFloor(Menus& menus, SceneRenderer& renderer, const Matrix4& viewProjection, bool ready) {
  const Matrix4 model = MultiplyMatrix4(RotationZ(-kHalfPi / 2.0f), ScaleMatrix(0.009765625f));
  const Matrix4 matrix = MultiplyMatrix4(viewProjection, model);
  QueueMesh(renderer, FloorDisc(), matrix);
  if (!ready) QueueMesh(renderer, MeshToFlatTriangles(menus.carSelect->choiceMarker), matrix);
}

void DrawStageCar(Menus& menus, SceneRenderer& renderer, const Matrix4& viewProjection, const Float3& camera,
                  int32_t slot, float x, float y, float angle, const ClipRect& clip) {
  CarSelect& cs = *menus.carSelect;
  const auto q = static_cast<size_t>(slot & 1);
  const int32_t car = cs.slotCars[static_cast<size_t>(slot & 3)];
  if (car < 0 || static_cast<size_t>(car) >= menus.cars.size()) return;
  StagePlayerModels& models = cs.stage[q];
  SceneModel* model = models.cars[static_cast<size_t>(car)].get();
  if (slot < 2 && models.customDecal && cs.players[q].row >= kRowDecals) model = models.customDecal.get();
  if (model == nullptr) return;
  const MenuCar& entry = menus.cars[static_cast<size_t>(car)];
  const Matrix4 stage = MakeStageMatrix(x, y, angle);
  const Matrix4 shadowScale = MultiplyMatrix4(
      TranslationMatrix(0.0f, 0.0f, -0.18f),
      ScaleXyz(entry.shadowLength / 256.0f, 2.0f * entry.shadowHalfWidth / 256.0f, 1.0f / 256.0f));
  QueueMesh(renderer, MeshToFlatTriangles(cs.shadow),
            MultiplyMatrix4(viewProjection, MultiplyMatrix4(stage, shadowScale)));
  const DecalProjection decal = MakeDecalProjection(cs.reflection.get(), {camera[0], camera[1]});
  const Matrix4 turntable = MakeTurntableMatrix(x, y, angle);
  QueueModelWithDecal(renderer, *model, turntable.data(), viewProjection.data(), CarLights(), decal, clip);
  if (SceneModel* overlay = models.overlays[static_cast<size_t>(car)].get()) {
    QueueModelWithDecal(renderer, *overlay, stage.data(), viewProjection.data(), CarLights(), decal, clip);
  }
}

void DrawPlayerStage(Menus& menus, SceneRenderer& renderer, int32_t player, float top, float height,
                     float slideDistance) {
  CarSelect& cs = *menus.carSelect;
  const CarSelectPlayer& pl = cs.players[static_cast<size_t>(player)];
  SceneModel* current = nullptr;
  SceneModel* previous = nullptr;
  if (pl.row >= kRowHandling && pl.row <= kRowDecals) {
    const std::vector<MenuItem>& list = cs.optionLists[pl.optionList];
    auto modelOf = [&list](int32_t option) {
      return option >= 0 && static_cast<size_t>(option) < list.size() ? list[static_cast<size_t>(option)].model
                                                                        : nullptr;
    };
    current = modelOf(pl.option);
    previous = modelOf(pl.previousOption);
  }
  const float aspect = MenuFrameAspect(renderer);
  const Float3 camera = menus.playerCount == 2 ? Float3{15.0f, 15.0f, 7.5f} : Float3{10.0f, 10.0f, 5.0f};
  const Matrix4 viewProjection = FrameModelInRect(aspect, camera, 0.0f, top, 320.0f, height, renderer.Settings());
  const auto width = static_cast<float>(renderer.Window().frameWidth());
  const auto frameHeight = static_cast<float>(renderer.Window().frameHeight());
  const std::array<int32_t, 4> rect =
      ScaleRect320x240(width, frameHeight, 0.0f, top, 320.0f, std::min(240.0f - top, height));
  const ClipRect clip{rect[0], rect[1], rect[2], rect[3], true};
  DrawStageFloor(menus, renderer, viewProjection, pl.row == kRowReady);
  const float t = pl.slide * pl.slide * (pl.slide < 0.0f ? -slideDistance : slideDistance);
  DrawStageItem(menus, renderer, current, pl.slot, t, -t, viewProjection, camera, clip);
  if (t != 0.0f) {
    const float t2 = t > 0.0f ? t - slideDistance : t + slideDistance;
    DrawStageItem(menus, renderer, previous, pl.slot ^ 2, t2, -t2, viewProjection, camera, clip);
  }
}

void FillMenuRect(SceneRenderer& renderer, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                  const std::array<uint8_t, 4>& colour) {
  const float left = std::clamp(static_cast<float>(x0), 0.0f, 640.0f);
  const float right = std::clamp(static_cast<float>(x1 + 1), 0.0f, 640.0f);
  const float top = static_cast<float>(y0);
  const float bottom = static_cast<float>(y1 + 1);
  std::array<FlatVertex, 4> quad;
  const float corners[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
  for (size_t i = 0; i < 4; ++i) {
    quad[i].x = corners[i][0];
    quad[i].y = corners[i][1];
    for (size_t k = 0; k < 4; ++k) quad[i].colour[k] = colour[k];
  }
  const Matrix4 projection = MenuProjection(renderer);
  renderer.QueueFlatDraw(quad, FlatStyle{}, projection.data(), false);
}

void DrawStatBar(SceneRenderer& renderer, int32_t x, int32_t y, int32_t width, int32_t height, float fraction) {
  FillMenuRect(renderer, x, y, x + width, y + height, {0, 0, 0, 255});
  FillMenuRect(renderer, x + 3, y + 3, x + width - 3, y + height - 3, {0, 28, 0, 255});
  const auto fill = static_cast<int32_t>(std::trunc(static_cast<float>(width - 6) * fraction));
  FillMenuRect(renderer, x + 3, y + 3, x + 3 + fill, y + height - 3, {0, 123, 0, 255});
}

std::string CarSelectStatusText(const Menus& menus, int32_t player, std::string_view readyText) {
  const CarSelectPlayer& pl = menus.carSelect->players[static_cast<size_t>(player)];
  if (pl.row == kRowCar) {
    const bool known = pl.shownCar >= 0 && static_cast<size_t>(pl.shownCar) < menus.cars.size();
    return "%ry%i" + (known ? menus.cars[static_cast<size_t>(pl.shownCar)].name : std::string());
  }
  if (pl.row == kRowReady) return std::string(readyText);
  const std::vector<MenuItem>& list = menus.carSelect->optionLists[pl.optionList];
  const bool known = pl.option >= 0 && static_cast<size_t>(pl.option) < list.size();
  return "%ry" + pl.rowTitle + ": %i" + (known ? list[static_cast<size_t>(pl.option)].name : std::string());
}

namespace {

// The engine layout and "<gears>-Speed <drive>" of the shown car; the
// indices were checked when the car select was built.
std::pair<std::string, std::string> CarTexts(const Menus& menus, const MenuCar& car) {
  const CarSelect& cs = *menus.carSelect;
  return {cs.engineLayouts[static_cast<size_t>(car.engineLayout)],
          "%ww" + std::to_string(car.gearCount) + "-Speed " + cs.driveTypes[static_cast<size_t>(car.driveType)]};
}

void DrawCarStatistics2P(Menus& menus, SceneRenderer& renderer, int32_t player, int32_t textY, int32_t barY,
                         const Matrix4& projection) {
  const int32_t shown = menus.carSelect->players[static_cast<size_t>(player)].shownCar;
  if (shown < 0 || static_cast<size_t>(shown) >= menus.cars.size()) return;
  const MenuCar& car = menus.cars[static_cast<size_t>(shown)];
  const FontSet& font = menus.Scene().Font();
  const TextStyle right = menus.MenusTextStyle(8, 2);
  const TextStyle centre = menus.MenusTextStyle(8, 1);
  DrawText(font, renderer, "%wwAcceleration", 75, textY + 2, right, projection.data());
  DrawText(font, renderer, "%wwMax Speed", 75, textY - 6, right, projection.data());
  const auto [layout, gears] = CarTexts(menus, car);
  DrawText(font, renderer, layout, 240, textY + 2, centre, projection.data());
  DrawText(font, renderer, gears, 240, textY - 6, centre, projection.data());
  DrawStatBar(renderer, 160, barY - 23, 80, 11, car.acceleration / 500.0f);
  DrawStatBar(renderer, 160, barY - 6, 80, 11, car.maxSpeed / 10.0f);
}

}  // namespace

void DrawCarSelectTexts(Menus& menus, SceneRenderer& renderer) {
  const CarSelect& cs = *menus.carSelect;
  const FontSet& font = menus.Scene().Font();
  const Matrix4 projection = MenuProjection(renderer);
  if (menus.playerCount == 2) {
    const TextStyle status = menus.MenusTextStyle(17, 1);
    DrawText(font, renderer, CarSelectStatusText(menus, 0, "%ryREADY!"), 160, 60, status, projection.data());
    DrawText(font, renderer, CarSelectStatusText(menus, 1, "%ryREADY!"), 160, 144, status, projection.data());
    static constexpr std::array<int32_t, 4> kNoteAdvances = {9, 9, 8, 9};
    for (int32_t p = 0; p < 2; ++p) {
      const CarSelectPlayer& pl = cs.players[static_cast<size_t>(p)];
      if (pl.row == kRowDecals && pl.option != 1 && pl.slide == 0.0f) {
        TextStyle note = menus.MenusTextStyle(8, 0);
        note.lineHeight = 12;
        note.lineAdvances = kNoteAdvances;
        DrawText(font, renderer, LookupGameText("n64.carSelect.rumblePakNote"), 220, p == 0 ? 79 : 163, note,
                 projection.data());
      }
    }
    for (int32_t p = 0; p < 2; ++p) {
      if (cs.players[static_cast<size_t>(p)].row == kRowCar) {
        DrawCarStatistics2P(menus, renderer, p, p == 0 ? 60 : 144, p == 0 ? 120 : 288, projection);
      }
    }
    return;
  }
  const CarSelectPlayer& pl = cs.players[0];
  const TextStyle status = menus.MenusTextStyle(20, 1);
  if (menus.paintShopVisit) {
    const bool known = pl.shownCar >= 0 && static_cast<size_t>(pl.shownCar) < menus.cars.size();
    DrawText(font, renderer, "%ry%i" + (known ? menus.cars[static_cast<size_t>(pl.shownCar)].name : std::string()),
             160, 82, status, projection.data());
    return;
  }
  DrawText(font, renderer, CarSelectStatusText(menus, 0, "%ryLET'S GO!"), 160, 75, status, projection.data());
  if (pl.row == kRowDecals && pl.option != 1 && pl.slide == 0.0f) {
    const std::string_view note = LookupGameText("n64.carSelect.rumblePakNoteOneLine");
    const bool oneLine = note.find('\n') == std::string_view::npos;
    TextStyle style = menus.MenusTextStyle(oneLine ? 14 : 8, 1);
    style.lineHeight = 8;
    DrawText(font, renderer, note, 160, oneLine ? 89 : 84, style, projection.data());
  }
  if (pl.row == kRowCar && pl.shownCar >= 0 && static_cast<size_t>(pl.shownCar) < menus.cars.size()) {
    const MenuCar& car = menus.cars[static_cast<size_t>(pl.shownCar)];
    const TextStyle right = menus.MenusTextStyle(8, 2);
    const TextStyle centre = menus.MenusTextStyle(8, 1);
    DrawText(font, renderer, "%wwMax Speed", 120, 84, right, projection.data());
    DrawText(font, renderer, "%wwAcceleration", 120, 92, right, projection.data());
    const auto [layout, gears] = CarTexts(menus, car);
    DrawText(font, renderer, layout, 220, 84, centre, projection.data());
    DrawText(font, renderer, gears, 220, 92, centre, projection.data());
    // The upper bar, beside "Max Speed", shows the acceleration: the
    // screen has always shown them so.
    DrawStatBar(renderer, 250, 157, 80, 11, car.acceleration / 500.0f);
    DrawStatBar(renderer, 250, 174, 80, 11, car.maxSpeed / 10.0f);
  }
}

}  // namespace brackwind
