#pragma once
// Queues one vehicle of the race for one player view: its models (loaded on
// the spot when the race did not foresee its look), the detail level by
// distance in split screen, ghost blending, damage stages and dents, and
// the body, underside, highlight pass, paint and wheels with the sky
// reflection on the body.
#include <array>
#include <cstdint>
#include <optional>

#include "raceview/car_models.h"
#include "render/model_draw.h"

namespace brackwind {

class SceneRenderer;
struct RaceScene;
struct Vehicle;
struct ViewCamera;

struct CarDrawRequest {
  const Vehicle* vehicle = nullptr;  // the record to draw (live or interpolated)
  int32_t vehicleIndex = 0;
  const Vehicle* lightVehicle = nullptr;  // whose headlights light the scene at night
  int32_t viewerIndex = 0;                // the vehicle whose view is drawn
  const ViewCamera* camera = nullptr;
  std::array<float, 16> viewProjection{};
  LightBlock lights;
};

// The detail level drawn at `distance` from the camera with `views` player
// views: 0 with one view; with two, 0 below 40 units, 1 below 80, else 2.
int CarDetailLevel(int views, float distance);

void DrawRaceCar(RaceScene& scene, SceneRenderer& renderer, const CarDrawRequest& request);

// The sky reflection the car body shows.
DecalProjection BuildCarReflection(const GpuTexture* day, const GpuTexture* night, const ViewCamera& camera,
                                   const Vehicle& vehicle, const Vehicle& viewer, bool n64Reflections);

// The specular spot of the highlighted parts, when the weather and the car
// show one.
std::optional<ReflectionOverlay> BuildCarHighlight(const Vehicle& vehicle, const Vehicle& lightVehicle,
                                                   const ViewCamera& camera, const GpuTexture* day,
                                                   const GpuTexture* night);

// Under a roof or in a tunnel: the instance the vehicle stands on is marked
// covered.
bool VehicleCovered(const Vehicle& v);

// The look of vehicle `index` as the scene keys its car models.
CarKey RaceCarKey(const RaceScene& scene, const Vehicle& vehicle, int32_t index);

// A unit-vector component as the console's signed byte keeps it, back as a
// float: round(128 x) clamped to -128..127, over 128.
float QuantizeUnit(float x);

}  // namespace brackwind
