/*
 * Queues one car for one player view and works out its detail level, reflection and highlight.
 * DrawRaceCar finds or loads the models by the car's key, picks a level by distance, sets ghost
 * blending, damage stages and dents on the renderer, then queues the pieces. Those three settings
 * stay on the renderer until changed, so they are put back before it ends. The reflection and
 * highlight are derived from the camera, the vehicle and the global weather, light and fog state,
 * which must be current when a car is drawn.
 */
#include "raceview/car_draw.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <numbers>

#include "engine/engine_math.h"
#include "engine/race_draw_settings.h"
#include "engine/race_globals.h"
#include "engine/race_load.h"
#include "engine/race_view.h"
#include "engine/track.h"
#include "engine/vehicle.h"
#include "engine/world_fog.h"
#include "raceview/race_scene.h"
#include "raceview/view_vectors.h"
#include "raceview/visible_set.h"
#include "render/scene_renderer.h"

namespace brackwind {
namespace {

std::array<float, 3> Quantized(const Vec3d& a) {
  return {QuantizeUnit(static_cast<float>(a[0])), QuantizeUnit(static_cast<float>(a[1])),
          QuantizeUnit(static_cast<float>(a[2]))};
}

// The heading (radians) of the first axis of the vehicle's active camera.
float CameraHeading(const Vehicle& v) {
  // Without an active view the chase camera stands in.
  const ViewCamera* camera = v.activeView != nullptr ? v.activeView : &v.cameras[kCameraChase];
  return std::atan2(camera->matrix[1], camera->matrix[0]);
}

// The fourth column is overwritten with 0, 0, 0, 1, so whatever the engine's matrix holds there
// cannot disturb the transform; the position stays in the last row.
Matrix4 PlacementMatrix(const Vehicle& v) {
  Matrix4 m{};
  std::copy(std::begin(v.worldMatrix), std::end(v.worldMatrix), m.begin());
  m[3] = m[7] = m[11] = 0.0f;
  m[15] = 1.0f;
  return m;
}

// An index outside the table reads as 0, which DrawRaceCar treats as an ordinary car; it blends
// additively on 2.
int32_t GhostFlag(int32_t vehicleIndex) {
  if (vehicleIndex < 0 || vehicleIndex >= static_cast<int32_t>(raceLoad.ghostFlag.size())) return 0;
  return raceLoad.ghostFlag[static_cast<size_t>(vehicleIndex)];
}

constexpr ClipRect kNoClip{};

}  // namespace

bool VehicleCovered(const Vehicle& v) {
  // groundOwner is one more than an instance index and 0 means none, so 5 selects instance 4. An
  // index past the table counts as not covered instead of being read.
  if (v.groundOwner == 0 || trackHeader.instances == 0) return false;
  const std::uint32_t index = v.groundOwner - 1u;
  if (index >= static_cast<std::uint32_t>(trackHeader.instanceCount)) return false;
  return (TrackInstances()[index].flags & kInstanceCovered) != 0;
}

CarKey RaceCarKey(const RaceScene& scene, const Vehicle& vehicle, int32_t index) {
  const int32_t customPaint = scene.customPaintVehicles.contains(index) ? 1 : 0;
  // The order must match the kKey constants, since readers pick the values out by position.
  return {vehicle.carNumber, vehicle.colour[0], vehicle.colour[1], vehicle.colour[2],
          PaintIndexOf(scene.paintPaths, index), customPaint};
}

float QuantizeUnit(float x) {
  // Adding 0.5 before the floor rounds halves upwards. The range is lopsided: -1.0 survives
  // exactly, while 1.0 scales to 128, is clamped to 127 and comes back as 0.9921875.
  const double scaled = std::floor(0.5 + 128.0 * static_cast<double>(x));
  return static_cast<float>(std::clamp(scaled, -128.0, 127.0) / 128.0);
}

int CarDetailLevel(int views, float distance) {
  // Any view count but 2 keeps full detail. A limit belongs to the coarser level: exactly 40 gives
  // 1 and exactly 80 gives 2.
  if (views != 2) return 0;
  if (distance >= 80.0f) return 2;
  if (distance >= 40.0f) return 1;
  return 0;
}

DecalProjection BuildCarReflection(const GpuTexture* day, const GpuTexture* night, const ViewCamera& camera,
                                   const Vehicle& vehicle, const Vehicle& viewer, bool n64Reflections) {
  DecalProjection out;
  const bool covered = VehicleCovered(vehicle);
  // A covered car takes the night image by day as well.
  out.image = weatherFlags.nightWeather != 0 || covered ? night : day;
  // The camera's first axis is flattened to the horizontal. Looking straight up or down leaves
  // nothing of it, so a tiny x gives Normalise a direction to work with. As f and across are both
  // horizontal, up is the vertical axis.
  Vec3d f{camera.matrix[0], camera.matrix[1], 0.0};
  if (f[0] == 0.0 && f[1] == 0.0) f[0] = 0.0001;
  f = Normalise(f);
  const Vec3d across = Normalise({-f[1], f[0], 0.0});
  const Vec3d up = Normalise(Cross(f, across));
  out.across = Quantized(across);
  out.up = Quantized(up);
  // A heading is within +-pi, so the step is within +-64; a camera that
  // has no heading (not a number) takes step 0.
  const float h = CameraHeading(viewer);
  int32_t i;
  // Both branches compute the same step, but in single or double precision, so they can differ by
  // one where the product falls next to a whole number. A heading of 1 radian gives about -20.4,
  // cut to -20, and an offset of (-31 + 20) / 4 = -2.75.
  if (n64Reflections) {
    const float product = (h * -64.0f) * (1.0f / std::numbers::pi_v<float>);
    i = TruncateToInt32(product);
  } else {
    i = TruncateToInt32(static_cast<double>(h) * (-64.0 / std::numbers::pi));
  }
  out.acrossOffset = static_cast<float>(-31 - i) / 4.0f;
  const std::uint8_t fogAlpha = fog.color[3];
  int alpha = 255;
  // With weather, the fog's alpha moves the tint between 127 and 254 in the open, but just between
  // 223 and 254 under cover. An alpha of 200 gives 100 + 127 = 227 or 25 + 223 = 248.
  if (weatherFlags.weatherActive != 0) alpha = covered ? (fogAlpha >> 3) + 223 : (fogAlpha >> 1) + 127;
  out.tint = {fog.color[0] / 255.0f, fog.color[1] / 255.0f, fog.color[2] / 255.0f, static_cast<float>(alpha) / 255.0f};
  out.modeBit1 = raceDrawSettings.linearTexGenSwitch != 0;
  out.modeBit2 = n64Reflections;
  return out;
}

std::optional<ReflectionOverlay> BuildCarHighlight(const Vehicle& vehicle, const Vehicle& lightVehicle,
                                                   const ViewCamera& camera, const GpuTexture* day,
                                                   const GpuTexture* night) {
  const bool nightWeather = weatherFlags.nightWeather != 0;
  const bool covered = VehicleCovered(vehicle);
  if (raceDrawSettings.highlightSwitch == 0 || weatherFlags.snowWeather != 0 || weatherFlags.rainWeather != 0 ||
      vehicle.altCarSet != 0) {
    return std::nullopt;
  }
  // By day a car needs open sky for the spot; at night cover does not matter, but the car whose
  // headlights are the light gets none. That car is recognised by address, so both references must
  // name the same record.
  if (!((!covered && !nightWeather) || (nightWeather && &vehicle != &lightVehicle))) return std::nullopt;
  const GpuTexture* image = nightWeather ? night : day;
  if (image == nullptr) return std::nullopt;  // nothing to draw the spot with

  Vec3d light;
  if (nightWeather) {
    // At night the light direction points back against the headlights' forward axis, or against
    // the camera's when drawing through the light vehicle's own trackside camera, again told by
    // address.
    light = &camera == &lightVehicle.cameras[kCameraTrackside] ? Neg(MatrixRow(camera.matrix, 0))
                                                               : Neg(MatrixRow(lightVehicle.worldMatrix, 0));
  } else {
    light = {lights.direction[0], lights.direction[1], lights.direction[2]};
  }
  light = Normalise(light);
  const Vec3d cameraPosition = MatrixRow(camera.matrix, 3);
  const Vec3d position = MatrixRow(vehicle.worldMatrix, 3);
  Vec3d eye = Sub(cameraPosition, position);
  // A camera exactly at the car's position gives no direction to the eye, so its reversed first
  // axis is used.
  eye = IsZero(eye) ? Neg(MatrixRow(camera.matrix, 0)) : Normalise(eye);
  Vec3d half = Normalise({(eye[0] + light[0]) / 2, (eye[1] + light[1]) / 2, (eye[2] + light[2]) / 2});
  // Eye and light in exactly opposite directions cancel out; the camera's third axis then replaces
  // the missing half vector.
  if (IsZero(half)) half = MatrixRow(camera.matrix, 2);
  Vec3d forward = Sub(cameraPosition, position);
  if (cameraPosition[0] == position[0] && cameraPosition[1] == position[1]) {
    if (cameraPosition[2] != position[2]) {
      // Straight above or below the car, forward has no horizontal part and across would be zero;
      // this nudge supplies one.
      forward[0] -= 0.1;
    } else {
      forward[2] -= 1.0;
    }
  }
  forward = Normalise(forward);
  const Vec3d across = Normalise({-forward[1], forward[0], 0.0});
  const Vec3d up = Normalise(Cross(forward, across));
  // The half vector's angle around the car's view axis becomes a texture offset in steps of 1/256.
  // Straight ahead gives -128 / 256 = -0.5, and 45 degrees towards across gives (-128 - 64) / 256
  // = -0.75.
  const double s = (-128.0 - std::trunc(std::atan2(Dot(across, half), Dot(forward, half)) * 256.0 / std::numbers::pi)) /
                   256.0;
  // The clamp is needed because rounding can push the dot product just past 1, where asin yields
  // not-a-number. The result lies between -1 and 0.
  const double t =
      (-128.0 - std::trunc(std::asin(std::clamp(Dot(up, half), -1.0, 1.0)) * 256.0 / std::numbers::pi)) / 256.0;
  ReflectionOverlay out;
  out.image = image;
  out.across = Quantized(across);
  out.up = Quantized(up);
  out.acrossOffset = static_cast<float>(s);
  out.upOffset = static_cast<float>(t);
  out.combineHigh = 0x00F3FFE7;
  out.combineLow = 0xFFFDF2F9;
  out.prim = {1.0f, 1.0f, 0.8f, 1.0f};
  return out;
}

void DrawRaceCar(RaceScene& scene, SceneRenderer& renderer, const CarDrawRequest& request) {
  if (request.vehicle == nullptr || request.camera == nullptr) return;
  const Vehicle& vehicle = *request.vehicle;
  const int32_t index = request.vehicleIndex;

  std::optional<std::filesystem::path> paint;
  if (auto it = scene.paintPaths.find(index); it != scene.paintPaths.end()) paint = it->second;
  const CarKey key = RaceCarKey(scene, vehicle, index);
  const int32_t customPaint = key[kKeyCustomPaint];

  auto found = scene.cars.find(key);
  if (found == scene.cars.end()) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Loading car %d, color %d %d %d, during race.", key[kKeyCar],
                key[kKeyRed], key[kKeyGreen], key[kKeyBlue]);
    auto document = LoadCarDocument(renderer, scene.carDocuments, scene.assets, key, paint, scene.damageMasks);
    // The result is stored even when loading failed, so the same look is not loaded again on the
    // next draw.
    found = scene.cars.emplace(key, LoadCarModels(std::move(document), key)).first;
  }
  CarModels& models = found->second;
  // Returning here is harmless to later draws, since no renderer state has been set yet.
  if (!models.levels[0]) return;

  const Vec3d position = MatrixRow(vehicle.worldMatrix, 3);
  const Vec3d cameraPosition = MatrixRow(request.camera->matrix, 3);
  const Vec3d offset = Sub(position, cameraPosition);
  const auto distance = static_cast<float>(std::sqrt(Dot(offset, offset)));
  const auto level = static_cast<size_t>(CarDetailLevel(viewCount, distance));
  if (!models.levels[level]) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Loading detail level %llu for car %d during race.",
                static_cast<unsigned long long>(level), key[kKeyCar]);
    // The document normally comes from the cache, so this instantiates a further level of the same
    // upload. The level is then engaged even if pieces are missing, and is not requested again.
    auto document = LoadCarDocument(renderer, scene.carDocuments, scene.assets, key, paint, scene.damageMasks);
    models.levels[level] = LoadCarLevel(document, key, static_cast<int>(level));
  }
  CarLevel& pieces = *models.levels[level];

  const bool ghost = GhostFlag(index) == 2;
  renderer.SetAdditiveDraw(ghost);
  std::array<int32_t, 8> stages{};
  std::copy(std::begin(vehicle.damageZones), std::end(vehicle.damageZones), stages.begin());
  renderer.SetDamageStages(stages);

  std::shared_ptr<VertexDisplacement> dents;
  // Dents are made from level 0's paint whichever level is drawn. The cache compares damage and
  // key but not the level, so feeding it another level's mesh would return dents made for the
  // wrong one.
  if (const CarLevel& level0 = *models.levels[0]; level0.paint) {
    dents = UpdateDamageDisplacement(renderer, scene.displacements[index], vehicle, key, level0.paint.get());
  }
  renderer.SetDisplacement(dents);

  const Matrix4 placement = PlacementMatrix(vehicle);
  // The body, paint and underside need this turn from Y-up to Z-up; the highlighted piece is
  // queued with the bare placement, so the two matrices are not interchangeable.
  const Matrix4 model = MultiplyMatrix4(placement, YUpToZUp());
  const float* vp = request.viewProjection.data();
  // The viewer supplies the heading for the reflection; an index out of range falls back to the
  // drawn car.
  const Vehicle& viewer = request.viewerIndex >= 0 && request.viewerIndex < kMaxVehicles
                              ? vehicles[request.viewerIndex]
                              : vehicle;
  const DecalProjection reflection =
      BuildCarReflection(scene.skyReflection.get(), scene.skyReflectionNight.get(), *request.camera, vehicle, viewer,
                         renderer.Window().options().n64WindowReflections);

  if (pieces.body) {
    // Cars with the same key share these models, so the light variant has to be set anew for each
    // car before its body is queued.
    pieces.body->SetPaletteVariant(CarLightsVariant(vehicle));
    QueueModelWithDecal(renderer, *pieces.body, model.data(), vp, request.lights, reflection, kNoClip);
  }
  // The offset runs from camera to car, so a positive product with the car's up axis means the
  // camera is below it: an upright car 6 units above the camera gives 6.
  if (pieces.underside && Dot(offset, MatrixRow(vehicle.worldMatrix, 2)) > 0.0) {
    QueueModel(renderer, *pieces.underside, model.data(), vp, request.lights, std::nullopt, true, kNoClip);
  }
  const Vehicle& lightVehicle = request.lightVehicle != nullptr ? *request.lightVehicle : vehicle;
  const auto highlight = BuildCarHighlight(vehicle, lightVehicle, *request.camera, scene.highlightTexture.get(),
                                           scene.highlightTextureNight.get());
  // The highlighted piece is queued at most once: here with the specular spot, or below as a
  // reflecting decal when the car has custom paint.
  if (highlight && pieces.highlighted && !ghost && customPaint == 0) {
    QueueModelWithDefaultLights(renderer, *pieces.highlighted, placement.data(), vp, *highlight);
  }
  if (pieces.paint) QueueModelWithDecal(renderer, *pieces.paint, model.data(), vp, request.lights, reflection, kNoClip);
  if (customPaint == 1 && pieces.highlighted) {
    QueueModelWithDecal(renderer, *pieces.highlighted, placement.data(), vp, request.lights, reflection, kNoClip);
  }
  // The dents belong to the paint mesh's vertices, so they are cleared before the wheels are
  // queued.
  renderer.SetDisplacement(nullptr);

  SceneModel* wheel = weatherFlags.snowWeather != 0 && models.wheelSnow ? models.wheelSnow.get() : models.wheel.get();
  if (wheel != nullptr) {
    for (const auto& matrix : vehicle.wheelMatrices) {
      QueueModel(renderer, *wheel, matrix, vp, request.lights, std::nullopt, true, kNoClip);
    }
  }
  // Ghost blending and damage stages last through the wheels and are reset here, so the next draw
  // does not inherit them.
  renderer.SetAdditiveDraw(false);
  renderer.SetDamageStages({});
}

}  // namespace brackwind
