#pragma once
// The cameras a vehicle carries: slot 0 in the car, slot 1 the chase camera,
// slot 2 the forward in-car camera, slot 3 the trackside camera. The chase
// camera follows the car at a distance, looks a little ahead of it, and is
// kept out of walls; the camera buttons switch slots, and in demos and
// replays a director picks trackside points near the car.
#include <cstdint>

#include "engine/race_view.h"
#include "engine/vehicle.h"

namespace brackwind {

struct CameraState {
  std::int32_t tracksideHold = 0;  // steps before the director may switch
  std::int32_t alternate = 0;
  std::int32_t clipHold = 0;
  bool clipped = false;  // the last clip moved a camera
  // The track's trackside camera points (x, y, z each).
  const float* points = nullptr;
  std::int32_t pointCount = 0;
};
extern CameraState cameraState;

// Per vehicle: the camera mode (0 unchanged, 1 switched, 2 reset to the
// trackside slot), the look target and its lead, the clip fade.
struct VehicleCameraState {
  std::int32_t mode = 0;
  float target[3] = {0, 0, 0};
  float lead = 2.0f;
  float clipFade = 0.0f;
};
extern VehicleCameraState vehicleCameras[kMaxVehicles];
// The camera mode says whether a camera changed during this step; the race
// step sets every vehicle's back to 0 before anyone drives.
void ResetCameraModes();
// A player's camera record back to its defaults (a new race).
void ResetCameraRecord(int record);

void InitVehicleCameras(Vehicle& v);
void ResetVehicleCamera(Vehicle& v);
void PlaceChaseCamera(Vehicle& v, int slot, float follow);
void UpdateCameraTarget(Vehicle& v);
// Returns whether the camera was moved out of a wall.
bool ClipCameraToWorld(Vehicle& v, int slot, const float previousPosition[3]);
void AimCamera(Vehicle& v, int slot);
bool IsViewVehicle(const Vehicle& v);
void UpdateViewCamera(Vehicle& v);
void ChooseTrackCamera(Vehicle& v);
// The chase camera's step: placement, target, clipping and aim.
void UpdateChaseCamera(Vehicle& v);
// The in-car, forward in-car (bumper), trackside and mirror cameras from the
// car's pose; the field of view of each.
void UpdateCarCameras(Vehicle& v);

}  // namespace brackwind
