#pragma once
// Which track instances a player view draws, in which order, and the car
// shadows they receive.
//
// The view walks the engine's 64 x 64 visibility grid nearest cell first,
// drops what the camera's zone hides, and splits the rest into an opaque
// node list and a translucent one ordered far to near. It also marks the
// visible instances that the nearest solid cars stand on: the marks limit
// each car's shadow to the instances under it and tell the skid-mark pass
// which marks lie in view.
//
// The walk reads the world through `VisibilityWorld`, so that it runs on
// the engine's grid in a race (`EngineVisibilityWorld`) and on a small grid
// of a test's own.
//
// Engine records as the view reads them:
// - a camera's forward axis is row 0 of its matrix, its position row 3;
// - a vehicle's cameras: in-car `kCameraInCar`, forward in-car
//   `kCameraBumper`, the mirror `kCameraMirror` (the engine keeps no spare
//   record between the four slots and the mirror);
// - in-view and solid in-view flags: the engine's `drawBody` and
//   `drawLights`;
// - the light factor of a vehicle: `Vehicle::fogLevel`; its control
//   routine: `Vehicle::driverRoutine`;
// - a car's length and width: its chassis box (`chassis.size[0]`, `[1]`);
// - the instances a vehicle touches: `Vehicle::touchedInstances`.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/track.h"
#include "engine/vehicle.h"
#include "engine/world_view.h"
#include "render/model_draw.h"

namespace brackwind {

class GpuTexture;

struct VisibleSet {
  // The opaque track draw's node list: -1 (the nodes outside any instance)
  // first, then instance indices.
  std::vector<int32_t> opaqueNodes;
  // The translucent track draw's instances, far to near.
  std::vector<int32_t> translucentNodes;
  // One byte an instance: 0xFF not in this view; else bit i set when
  // shadow-casting vehicle i (below 8) touches the instance.
  std::vector<uint8_t> instanceMarks;
};

inline constexpr uint8_t kNotInView = 0xFF;
inline constexpr uint16_t kInstanceTranslucent = 0x0008;
inline constexpr uint16_t kInstanceCovered = 0x0010;
inline constexpr uint16_t kInstanceNoShadows = 0x0200;
inline constexpr size_t kNearCells = 192;
inline constexpr size_t kWideCells = 4096;

class VisibilityWorld {
 public:
  virtual ~VisibilityWorld() = default;
  virtual std::span<const TrackInstance> Instances() const = 0;
  // The aeroplane's instance index, 0 when the track has none.
  virtual int32_t AeroplaneInstance() const = 0;
  // The OR of the zone flags of the instances under the point.
  virtual uint16_t ZoneFlagsAt(const float point[3]) = 0;
  // Sets up the view frustum of the camera and returns the visible span.
  virtual const VisibleCells& BuildCells(const ViewCamera& camera, float verticalFov, float farDistance,
                                         float width, float height) = 0;
  // Against the span of the last BuildCells.
  virtual bool IsPointVisible(float x, float y) = 0;
  // The instance indices of a cell, in the grid's order.
  virtual void CellInstances(int column, int row, std::vector<uint16_t>& out) = 0;
  // Sets every vehicle's in-view and solid in-view flags for the view of
  // vehicle viewVehicle (the span of the last BuildCells).
  virtual void UpdateVehicleFlags(std::span<Vehicle> vehicles, int32_t viewVehicle) = 0;
  virtual void SetVehicleFlags(int32_t vehicle, bool inView, bool solidInView) = 0;
  virtual bool InView(int32_t vehicle) const = 0;
  virtual bool SolidInView(int32_t vehicle) const = 0;
};

// The engine's track, grid and flags.
class EngineVisibilityWorld final : public VisibilityWorld {
 public:
  std::span<const TrackInstance> Instances() const override;
  int32_t AeroplaneInstance() const override;
  uint16_t ZoneFlagsAt(const float point[3]) override;
  const VisibleCells& BuildCells(const ViewCamera& camera, float verticalFov, float farDistance, float width,
                                 float height) override;
  bool IsPointVisible(float x, float y) override;
  void CellInstances(int column, int row, std::vector<uint16_t>& out) override;
  void UpdateVehicleFlags(std::span<Vehicle> vehicles, int32_t viewVehicle) override;
  void SetVehicleFlags(int32_t vehicle, bool inView, bool solidInView) override;
  bool InView(int32_t vehicle) const override;
  bool SolidInView(int32_t vehicle) const override;
  // The instances under a point (the engine's ground query).
  std::vector<uint16_t> InstancesAt(const float point[3]) const;
  // Some instance under the point is covered (a roof, a tunnel).
  bool CameraCovered(const float point[3]) const;
};

struct ViewportSize {
  int32_t width = 0;
  int32_t height = 0;
};

// The visible set of a player view from `camera` (the view of vehicle
// viewVehicle). `vehicles` are the race's vehicles (numVehicles of them);
// wide: the draw distance setting is above 1 (more cells are walked).
VisibleSet ViewVisibleSet(VisibilityWorld& world, const ViewCamera& camera, float verticalFov, float farDistance,
                          ViewportSize viewport, std::span<Vehicle> vehicles, int32_t viewVehicle, bool wide);

// The free-look camera's set: every instance, translucent ones back to
// front along the camera's forward axis; every vehicle in view.
VisibleSet FreeLookVisibleSet(VisibilityWorld& world, const ViewCamera& camera, std::span<Vehicle> vehicles);

struct ShadowSettings {
  bool shadowsOn = true;
  std::array<uint8_t, 3> fogColor{};
  std::span<const TrackInstance> instances;
};

// The car shadows of the view of vehicle viewVehicle; none in the mirror
// pass, and none of the view's own car from an in-car camera.
std::vector<ModelShadow> BuildCarShadows(const GpuTexture* shadowImage, const ShadowSettings& settings,
                                         std::span<const Vehicle> vehicles, int32_t viewVehicle,
                                         std::span<const uint8_t> marks);

// One car's shadow, received by the instances whose mark has `bit`.
ModelShadow CarShadow(const GpuTexture* shadowImage, const ShadowSettings& settings, const Vehicle& vehicle,
                      uint8_t bit, std::span<const uint8_t> marks);

// The engine's shadow setting, fog colour and track instances.
ShadowSettings EngineShadowSettings();

}  // namespace brackwind
