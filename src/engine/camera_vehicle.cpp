/*
 * Moves each vehicle's cameras and picks the one to show. UpdateViewCamera selects the active view
 * from the race state and the pad. UpdateChaseCamera then places the chase camera, sets the point
 * it looks at, pulls it in front of any ground it crossed, aims it, and goes on to
 * UpdateCarCameras, which derives the other views from the car's matrix and publishes the choice.
 * Smoothing values are kept per vehicle, while the hold counters and trackside points are shared
 * by all vehicles.
 */
#include "engine/camera_vehicle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/engine_math.h"
#include "engine/ground_query.h"
#include "engine/race_driver.h"
#include "engine/vehicle_car_file.h"
#include "engine/vehicle_pad.h"

namespace brackwind {

CameraState cameraState;
VehicleCameraState vehicleCameras[kMaxVehicles];

namespace {

float* Position(ViewCamera& camera) { return camera.matrix + 12; }
// Row 0 is forward, 1 left and 2 up, as unit vectors in world coordinates.
const float* Axis(const Vehicle& v, int row) { return v.worldMatrix + 4 * row; }
const float* Where(const Vehicle& v) { return v.worldMatrix + 12; }

VehicleCameraState& StateOf(const Vehicle& v) {
  // An index out of range falls back to record 0, so the array is not overrun.
  const int index = v.vehicleIndex < 0 || v.vehicleIndex >= kMaxVehicles ? 0 : v.vehicleIndex;
  return vehicleCameras[index];
}

void ScaleTo(float v[3], float length) {
  const float l = VecLength(v);
  if (l != 0.0f) VecScale(v, length / l);
}

// The nearest triangle of the sector of a point crossed by the segment
// from `from` along r within the limit; true with its parameter.
bool NearestCrossing(const float from[3], const float r[3], float key[2], float& limit, const GroundPlane** hit) {
  // The key picks the sector to search, so a caller can test the same segment against the sector
  // at either end.
  const SectorSlot& slot = sectorCache.slots[GetSectorIndex(key[0], key[1])];
  bool found = false;
  for (int p = 0; p < slot.count; ++p) {
    const GroundPlane& plane = slot.planes[p];
    const auto rn = static_cast<float>(VecDot(r, plane.normal));
    // Keeps planes that face the start of the segment. Written as a negation, the test also drops
    // NaN.
    if (!(rn < 0.0f)) continue;
    const float q0[3] = {plane.corners[0]->x, plane.corners[0]->y, plane.corners[0]->z};
    float d[3];
    VecSub(d, q0, from);
    // t is the fraction of r at which the plane is met. From height 4 along (0, 0, -8) to level
    // ground at 0 it is -4 / -8 = 0.5.
    const float t = static_cast<float>(VecDot(d, plane.normal)) / rn;
    if (!(t > 0.0f && t < limit)) continue;
    const float at[3] = {from[0] + t * r[0], from[1] + t * r[1], from[2] + t * r[2]};
    if (IsPointInTriangleProjected(plane, at) == 0) continue;
    // Lowering the caller's limit makes later planes, and a second search in another sector, beat
    // this hit to replace it.
    limit = t;
    *hit = &plane;
    found = true;
  }
  return found;
}

}  // namespace

void ResetCameraModes() {
  for (VehicleCameraState& c : vehicleCameras) c.mode = 0;
}

void ResetCameraRecord(int record) {
  if (record >= 0 && record < kMaxVehicles) vehicleCameras[record] = VehicleCameraState{};
}

void InitVehicleCameras(Vehicle& v) {
  v.activeView = &v.cameras[race.gameMode == kModeSeasonWinner ? kCameraChase : kCameraInCar];
  v.shownView = v.activeView;
  float p[3];
  // Starts 4 above and 1 behind the car, or 9 ahead of it in a replay.
  for (int i = 0; i < 3; ++i) p[i] = Where(v)[i] + 4.0f * Axis(v, 2)[i];
  if (race.replayState != 0) {
    for (int i = 0; i < 3; ++i) p[i] += 10.0f * Axis(v, 0)[i];
  }
  for (int i = 0; i < 3; ++i) p[i] -= Axis(v, 0)[i];
  std::memcpy(Position(v.cameras[kCameraChase]), p, sizeof p);
  std::memcpy(Position(v.cameras[kCameraTrackside]), p, sizeof p);
  // UpdateChaseCamera reloads the position from here, so it has to match the camera set above.
  std::memcpy(v.chaseSaved, p, sizeof p);
  std::memcpy(v.chaseSmoothing, p, sizeof p);
  v.blockedFollow = 0;
  v.chaseDistance = 2.0f;
  VehicleCameraState& state = StateOf(v);
  state.clipFade = 0.0f;
  // 2.0 is the lead wanted at low spin, so the target starts without easing.
  state.lead = 2.0f;
}

void ResetVehicleCamera(Vehicle& v) {
  v.activeView = &v.cameras[kCameraTrackside];
  float* p = Position(v.cameras[kCameraTrackside]);
  for (int i = 0; i < 3; ++i) p[i] = Where(v)[i] + 6.0f * Axis(v, 0)[i] + 2.0f * Axis(v, 1)[i] + Axis(v, 2)[i];
  StateOf(v).mode = 2;
}

void PlaceChaseCamera(Vehicle& v, int slot, float follow) {
  float* position = Position(v.cameras[slot]);
  const float length = viewCount == 2 ? 19.8f : 11.0f;
  // The 2.4 of height is taken off while the distance is fixed and put back at the end. The two
  // amounts must match, or the camera would climb or sink from call to call.
  position[2] -= 2.4f;
  float l[3];
  VecSub(l, position, Where(v));
  ScaleTo(l, length);
  float p[3];
  for (int i = 0; i < 3; ++i) {
    if (race.replayState != 0) {
      p[i] = 11.0f * Axis(v, 0)[i];
    } else if (race.gameMode == kModeSeasonWinner) {
      p[i] = -11.0f * Axis(v, 1)[i] - 13.0f * Axis(v, 0)[i];
    } else {
      p[i] = -11.0f * Axis(v, 0)[i];
    }
  }
  // The season winner's mix of two axes is about 17 long and comes down to 11 here.
  ScaleTo(p, 11.0f);
  for (int i = 0; i < 3; ++i) {
    // follow 0 keeps the present direction and 1 goes straight to the wanted place. With two views
    // and the camera already in line, 0.07 gives 19.8 - 8.8 x 0.07 = 19.184.
    p[i] = l[i] + (p[i] - l[i]) * follow;
    position[i] = Where(v)[i] + p[i];
  }
  position[2] += 2.4f;
}

void UpdateCameraTarget(Vehicle& v) {
  VehicleCameraState& state = StateOf(v);
  for (int i = 0; i < 3; ++i) state.target[i] = Where(v)[i];
  state.target[2] += 0.66f;
  if (race.gameMode == kModeSeasonWinner) return;
  const float w = VecLength(v.chassis.state.spin);
  // The lead shrinks from 2 at a spin of 3.5 to 0 at 7, without a jump at either end; 5.25 gives
  // 1.
  const float wanted = w < 3.5f ? 2.0f : (w < 7.0f ? 4.0f - w * 0.5714286f : 0.0f);
  // Moves by 0.1 a call and snaps once within that step, so it does not swing around the wanted
  // value.
  if (std::fabs(wanted - state.lead) <= 0.1f) {
    state.lead = wanted;
  } else {
    state.lead += wanted > state.lead ? 0.1f : -0.1f;
  }
  for (int i = 0; i < 3; ++i) state.target[i] += Axis(v, 0)[i] * state.lead;
}

bool ClipCameraToWorld(Vehicle& v, int slot, const float previousPosition[3]) {
  cameraState.clipped = false;
  VehicleCameraState& state = StateOf(v);
  float* position = Position(v.cameras[slot]);
  float r[3];
  VecSub(r, position, state.target);
  const float length = VecLength(r);
  // Looks 0.1 beyond the camera, so a surface just behind it counts too: at length 10 the limit is
  // 1.01.
  float limit = length != 0.0f ? (length + 0.1f) / length : 1.0f;
  const GroundPlane* hit = nullptr;
  float cells[2][2] = {{state.target[0], state.target[1]}, {position[0], position[1]}};
  bool found = NearestCrossing(state.target, r, cells[0], limit, &hit);
  if (GetSectorIndex(cells[1][0], cells[1][1]) != GetSectorIndex(cells[0][0], cells[0][1])) {
    // The search stands before the || so that an earlier hit does not skip it; this sector may
    // hold a nearer one.
    found = NearestCrossing(state.target, r, cells[1], limit, &hit) || found;
  }
  if (!found) return false;
  float motion[3];
  VecSub(motion, position, previousPosition);
  float along = 1.0f;
  const GroundPlane* crossed = nullptr;
  float from[3] = {previousPosition[0], previousPosition[1], previousPosition[2]};
  float key[2] = {position[0], position[1]};
  float point[3];
  // If the camera's own motion since the last call went through a surface, that crossing is used
  // in place of the one on the line of sight.
  if (NearestCrossing(from, motion, key, along, &crossed)) {
    for (int i = 0; i < 3; ++i) point[i] = from[i] + along * motion[i];
    hit = crossed;
  } else {
    for (int i = 0; i < 3; ++i) point[i] = state.target[i] + limit * r[i];
  }
  const float m = VecDistance(position, state.target);
  // Hits face the start of their segment, so the normal leads back to the side it came from, 0.3
  // clear of the surface.
  for (int i = 0; i < 3; ++i) position[i] = point[i] + 0.3f * hit->normal[i];
  const float now = VecDistance(position, state.target);
  // That push can take the camera farther from the target than it was, so it is drawn back to the
  // old distance.
  if (now > m && now > 0.0f) {
    float back[3];
    VecSub(back, position, state.target);
    VecScale(back, m / now);
    VecAdd(position, state.target, back);
  }
  cameraState.clipped = true;
  return true;
}

void AimCamera(Vehicle& v, int slot) {
  ViewCamera& camera = v.cameras[slot];
  float* forward = camera.matrix;
  float d[3];
  VecSub(d, StateOf(v).target, Position(camera));
  // With the camera exactly on its target there is no direction to take; the last one is kept, or
  // the car's if there is none yet.
  if (VecLength(d) == 0.0f) {
    if (VecLength(forward) == 0.0f) std::memcpy(forward, Axis(v, 0), 3 * sizeof(float));
  } else {
    VecDirection(forward, Position(camera), StateOf(v).target);
  }
  const float up[3] = {0.0f, 0.0f, 1.0f};
  // Left is made from world up and forward, then the camera's up from forward and left, so the
  // order is fixed.
  VecCross(camera.matrix + 4, up, forward);
  VecCross(camera.matrix + 8, forward, camera.matrix + 4);
}

bool IsViewVehicle(const Vehicle& v) {
  return v.vehicleIndex == views[0].vehicle ||
         (viewCount == 2 && v.vehicleIndex == views[1].vehicle);
}

void ChooseTrackCamera(Vehicle& v) {
  float best = 16777216.0f;
  int chosen = -1;
  for (int i = 0; i < cameraState.pointCount; ++i) {
    const float* p = cameraState.points + 3 * i;
    // Skips points more than 10 below the car.
    if (Where(v)[2] - p[2] > 10.0f) continue;
    const float d = VecDistanceSquared(Where(v), p);
    if (d < best) {
      best = d;
      chosen = i;
    }
  }
  ViewCamera& trackside = v.cameras[kCameraTrackside];
  const bool active = v.activeView == &trackside;
  // 22500 is 150 squared. When no point is that near, a trackside view is given up, while another
  // active view stays.
  if (chosen < 0 || best >= 22500.0f) {
    if (!active) return;
    StateOf(v).mode = 1;
    // Successive departures alternate between chase and in-car, but a recently blocked chase
    // camera forces in-car.
    v.activeView = &v.cameras[(cameraState.alternate != 0 || cameraState.clipHold != 0) ? kCameraInCar : kCameraChase];
    cameraState.tracksideHold = 60;
    cameraState.alternate ^= 1;
    return;
  }
  const float* p = cameraState.points + 3 * chosen;
  // Must run before the copy below, which would hide that the point has changed.
  if (!active || std::memcmp(Position(trackside), p, 3 * sizeof(float)) != 0) StateOf(v).mode = 1;
  std::memcpy(Position(trackside), p, 3 * sizeof(float));
  v.activeView = &trackside;
}

void UpdateViewCamera(Vehicle& v) {
  PadState* pad = v.pad;
  const bool view = IsViewVehicle(v);
  const bool finished = (DriverFlags(v) & 0xFF) == kDriverFinished;
  auto holdOnButtons = [&] {
    if (pad != nullptr && (pad->buttons & pad::kCameraButtons) != 0) cameraState.tracksideHold = 450;
  };
  if (finished && view) {
    // Unlike the demo and replay branch, this one does not count the hold down, so a button press
    // stops the automatic choice while this branch is taken.
    if (cameraState.tracksideHold == 0) {
      ChooseTrackCamera(v);
      holdOnButtons();
    }
  } else if ((race.gameMode == kModeDemo || race.gameMode == kModeSeasonWinner || race.replayState != 0) && view) {
    if (cameraState.tracksideHold != 0) {
      --cameraState.tracksideHold;
    } else {
      ChooseTrackCamera(v);
    }
    holdOnButtons();
  } else if (view) {
    cameraState.tracksideHold = 0;
  }
  if (pad == nullptr) return;
  if (ConsumeButtons(pad, pad::kInCarView) != 0) {
    v.activeView = &v.cameras[kCameraInCar];
    StateOf(v).mode = 1;
  }
  if (ConsumeButtons(pad, pad::kCameraReset) != 0) {
    ResetVehicleCamera(v);
    // Replaces the mode 2 that ResetVehicleCamera has just set. If several view buttons arrive
    // together, the last test that succeeds decides the view.
    StateOf(v).mode = 1;
  }
  if (ConsumeButtons(pad, pad::kChaseView) != 0) {
    v.activeView = &v.cameras[kCameraChase];
    StateOf(v).mode = 1;
  }
  // viewCount is tested first, so with two views the button is not consumed here.
  if (viewCount == 1 && ConsumeButtons(pad, pad::kBumperView) != 0) {
    v.activeView = &v.cameras[kCameraBumper];
    StateOf(v).mode = 1;
  }
}

void UpdateChaseCamera(Vehicle& v) {
  ViewCamera& chase = v.cameras[kCameraChase];
  float previous[3];
  // This is the position after the last clipping, which the motion test needs; it must be kept
  // before chaseSaved overwrites it.
  std::memcpy(previous, Position(chase), sizeof previous);
  VehicleCameraState& state = StateOf(v);

  // How loosely the camera follows: a spinning car is followed at once, a
  // fast one with a lag, a blocked camera more tightly.
  const float r = VecLength(v.chassis.state.spin);
  const float speed = VecLength(v.chassis.state.velocity);
  float c = r > 2.5f ? r - 2.5f : 0.0f;
  if (c > 31.415928f) c = 31.415928f;
  const float h = std::min(speed * 0.3f, 31.415928f);
  std::memcpy(Position(chase), v.chaseSaved, 3 * sizeof(float));
  // Rises at once with the spin but decays by 5% a call.
  v.spinFollow = c > v.spinFollow ? c : c * 0.05f + v.spinFollow * 0.95f;
  // Just after a block clipFade is 0.05, which cuts this to about a eleventh; the factor returns
  // to 1 as the fade runs out.
  v.speedFollow = (v.speedFollow * 0.95f + h * 0.05f) * (1.0f - state.clipFade * 18.181818f);
  // At the cap of 31.415928 the product is 1, so l reaches 0.15, or 0.5 in a replay; q below
  // reaches 0.3 in the same way.
  const double l = (race.replayState != 0 ? 0.5 : 0.15) * 0.03183099 * static_cast<double>(v.speedFollow);
  const double q = static_cast<double>(v.spinFollow) * 0.009549296;
  const double blocked = state.clipFade;
  // This is 0.07 + l - q - blocked, held at zero. A car at rest gives 0.07 and a fast one up to
  // 0.22, so speed swings the camera behind the car sooner, while spin and a recent block let it
  // keep its direction.
  const float follow = q - l + blocked <= 0.07 ? static_cast<float>(l - (blocked + q - 0.07)) : 0.0f;

  PlaceChaseCamera(v, kCameraChase, follow);
  UpdateCameraTarget(v);
  // Saved before clipping, so the next call starts from the unblocked path rather than from the
  // wall.
  std::memcpy(v.chaseSaved, Position(chase), 3 * sizeof(float));
  if (v.flying == 0) {
    if (ClipCameraToWorld(v, kCameraChase, previous)) {
      if (race.replayState != 0) {
        cameraState.clipHold = 30;
        if (v.activeView == &chase) {
          v.activeView = &v.cameras[kCameraInCar];
          state.mode = 2;
          cameraState.tracksideHold = 60;
        }
      }
      // Falls by 0.005 a call once the view is free, so it lasts about ten calls.
      state.clipFade = 0.05f;
    } else {
      if (cameraState.clipHold > 0) --cameraState.clipHold;
      state.clipFade = state.clipFade > 0.005f ? state.clipFade - 0.005f : 0.0f;
    }
  }
  // Clipping may have moved the camera, so it is aimed afterwards.
  AimCamera(v, kCameraChase);
  UpdateCarCameras(v);
}

void UpdateCarCameras(Vehicle& v) {
  const float* F = v.worldMatrix;
  const float* L = v.worldMatrix + 4;
  const float* U = v.worldMatrix + 8;
  const float* P = v.worldMatrix + 12;
  float forwardOffset = 0.0f, mirrorOffset = 0.0f, height = 0.0f;
  if (v.car != nullptr) {
    forwardOffset = CarFloat(*v.car, car_file::kCameraOffsets);
    mirrorOffset = CarFloat(*v.car, car_file::kCameraOffsets + 4);
    height = CarFloat(*v.car, car_file::kCameraOffsets + 8);
  }

  ViewCamera& inCar = v.cameras[kCameraInCar];
  if (v.flying != 0) {
    std::memcpy(inCar.matrix, v.worldMatrix, sizeof inCar.matrix);
  } else {
    float* m = inCar.matrix;
    for (int i = 0; i < 3; ++i) {
      m[12 + i] = P[i] + F[i] * forwardOffset + U[i] * height;
      // Reads the previous forward before replacing it. If that was F + e, this gives 19F - e, so
      // after normalising about a nineteenth of the deviation is left, on the other side.
      m[i] = 20.0f * F[i] - m[i];
    }
    VecNormalize(m);
    std::memcpy(m + 4, L, 3 * sizeof(float));
    VecCross(m + 8, m, m + 4);
  }

  ViewCamera& bumper = v.cameras[kCameraBumper];
  // Needs the finished in-car matrix, whose position it moves 0.6 forward.
  std::memcpy(bumper.matrix, inCar.matrix, sizeof bumper.matrix);
  for (int i = 0; i < 3; ++i) bumper.matrix[12 + i] += F[i] * 0.6f;

  ViewCamera& trackside = v.cameras[kCameraTrackside];
  {
    float* m = trackside.matrix;
    const float up0[3] = {0.0f, 0.0f, 1.0f};
    for (int i = 0; i < 3; ++i) m[i] = P[i] + U[i] - m[12 + i];
    const float u = VecLength(m);
    VecNormalize(m);
    VecCross(m + 4, up0, m);
    VecCross(m + 8, m, m + 4);
    // The distance less 1, held between 0 and 100.
    const float d = u <= 1.0f ? 0.0f : u >= 101.0f ? 100.0f : u - 1.0f;
    // Narrows the view as the car moves away: the factor is 1 at d = 1 and about 0.45 at d = 100.
    trackside.fieldOfView =
        (std::cos((d - 1.0f) * 0.0418879f) * 0.1f + (51.0f - d) * 0.004f + 0.7f) * kFieldOfView;
  }

  ViewCamera& mirror = v.cameras[kCameraMirror];
  for (int i = 0; i < 3; ++i) {
    // Turning both forward and left around is a half turn about up, so the axes keep their
    // handedness.
    mirror.matrix[i] = -F[i];
    mirror.matrix[4 + i] = -L[i];
    mirror.matrix[8 + i] = U[i];
    mirror.matrix[12 + i] = P[i] + U[i] * height + F[i] * (2.0f * mirrorOffset);
  }

  // Trackside is left out because its field of view was set from the distance above.
  for (int slot : {kCameraInCar, kCameraChase, kCameraBumper, kCameraMirror}) v.cameras[slot].fieldOfView = kFieldOfView;
  v.shownView = v.activeView;
}

}  // namespace brackwind
