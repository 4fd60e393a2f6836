#include "engine/world_view.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/camera_vehicle.h"
#include "engine/checked_file.h"
#include "engine/display_ratio.h"
#include "engine/engine_math.h"
#include "engine/engine_sound.h"
#include "engine/fatal_error.h"
#include "engine/hud_display_list.h"
#include "engine/hud_layout.h"
#include "engine/model_loader.h"
#include "engine/model_preparation.h"
#include "engine/offset_anchor.h"
#include "engine/race_globals.h"
#include "engine/track.h"
#include "engine/vehicle_sound.h"
#include "engine/world_fog.h"
#include "engine/world_particles.h"

namespace brackwind {

ViewRecord views[kMaxViews];
std::int32_t viewCount = 1;
Frustum frustum;
VisibleCells visibleCells;
std::int32_t drawBody[kMaxVehicles];
std::int32_t drawLights[kMaxVehicles];

void SetupRaceViews(std::int32_t replayedVehicle) {
  viewCount = race.replayState != 0 || race.humanPlayers < 2 ? 1 : 2;
  views[0].vehicle = race.replayState != 0 ? replayedVehicle : 0;
  views[1].vehicle = views[0].vehicle == 0 ? 1 : 0;
}

void LayoutViews(ViewRecord* layout) {
  ViewRecord* v = layout;
  if (viewCount == 1) {
    v[0].x = 0, v[0].y = 0, v[0].width = hudFrame.windowWidth, v[0].height = hudFrame.windowHeight;
  } else if (viewCount == 2) {
    const std::int32_t w = engineFrame.width - 96;
    const std::int32_t h = (engineFrame.height >> 1) - 8;
    v[0].x = 8, v[0].y = 8, v[0].width = w, v[0].height = h;
    v[1].x = 8, v[1].y = (engineFrame.height >> 1) + 1, v[1].width = w, v[1].height = h;
  }
}

void SetupViewFrustum(const ViewCamera& camera, float fov, float farDistance, float width, float height) {
  const float e = std::tan(AdjustFovForAspect(fov, width, height) * 0.5f);
  const float* forward = camera.matrix;
  const float* left = camera.matrix + 4;
  const float* up = camera.matrix + 8;
  const float* eye = camera.matrix + 12;
  float far[3];
  VecAddScaled(far, eye, forward, farDistance);
  float r[3];
  float u[3];
  VecScaleTo(r, left, e * farDistance * width / height);
  VecScaleTo(u, up, e * farDistance);
  std::memcpy(frustum.points[0], eye, sizeof far);
  const float signs[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  for (int k = 0; k < 4; ++k) {
    float p[3];
    for (int i = 0; i < 3; ++i) p[i] = far[i] + signs[k][0] * r[i] + signs[k][1] * u[i];
    VecLerp(frustum.points[k + 1], p, eye, 0.75f);
  }
  std::memcpy(frustum.points[5], far, sizeof far);
  frustum.farDistance = farDistance;
}

int UseFlatSky() {
  if (weatherFlags.rainWeather || weatherFlags.snowWeather || weatherFlags.nightWeather) return 1;
  if (trackHeader.sky == 0 || race.humanPlayers == 2) return 1;
  return 0;
}

// ---- Visible cells -------------------------------------------------------------

namespace {

std::int32_t Clamp63(std::int32_t v) { return v < 0 ? 0 : v > 63 ? 63 : v; }
// The frustum's corners reach here within +-32768 (a wilder camera sees the
// whole grid), and a point asked about within +-1e9: the guard only keeps a
// direct caller's stray value from being undefined.
std::int32_t CellOf(float c) { return TruncateToInt32(c / 32.0f, -1); }

void WidenRow(std::int32_t row, std::int32_t column) {
  VisibleCells& s = visibleCells;
  row = Clamp63(row);
  column = Clamp63(column);
  if (column < s.rowColumnMin[row]) s.rowColumnMin[row] = column;
  if (column > s.rowColumnMax[row]) s.rowColumnMax[row] = column;
}

}  // namespace

void AddVisibleEdge(float x0, float y0, float x1, float y1) {
  VisibleCells& s = visibleCells;
  const std::int32_t c0 = CellOf(x0), c1 = CellOf(x1);
  WidenRow(CellOf(y0), c0);
  WidenRow(CellOf(y1), c1);
  for (std::int32_t c : {c0, c1}) {
    if (c < s.columnFirst) s.columnFirst = c;
    if (c > s.columnLast) s.columnLast = c;
  }
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  if (y0 == y1) return;
  const std::int32_t r0 = CellOf(y0), r1 = CellOf(y1);
  if (r0 < s.rowFirst) s.rowFirst = r0;
  if (r1 > s.rowLast) s.rowLast = r1;
  for (std::int32_t i = r0; i <= r1; ++i) {
    const float boundary = 32.0f * static_cast<float>(i);
    if (boundary < y0 || boundary > y1) continue;
    const float x = x0 + (boundary - y0) * (x1 - x0) / (y1 - y0);
    const std::int32_t m = CellOf(x);
    for (std::int32_t row : {i - 1, i}) {
      WidenRow(row, m);
      if (x <= 32.0f * static_cast<float>(m)) WidenRow(row, m - 1);
      if (x >= 32.0f * static_cast<float>(m + 1)) WidenRow(row, m + 1);
    }
  }
}

void BuildVisibleCells() {
  VisibleCells& s = visibleCells;
  bool wild = false;
  for (const float* p : frustum.points) {
    for (int i = 0; i < 2; ++i) {
      if (!std::isfinite(p[i]) || std::fabs(p[i]) > 32768.0f) wild = true;
    }
  }
  if (wild) {
    s.rowFirst = s.columnFirst = 0;
    s.rowLast = s.columnLast = 63;
    for (int i = 0; i < 64; ++i) {
      s.rowColumnMin[i] = s.columnRowMin[i] = 0;
      s.rowColumnMax[i] = s.columnRowMax[i] = 63;
    }
    return;
  }
  s.rowFirst = s.columnFirst = 63;
  s.rowLast = s.columnLast = 0;
  for (int i = 0; i < 64; ++i) {
    s.rowColumnMin[i] = s.columnRowMin[i] = 64;
    s.rowColumnMax[i] = s.columnRowMax[i] = 0;
  }
  const auto& p = frustum.points;
  for (int k = 1; k <= 4; ++k) AddVisibleEdge(p[k][0], p[k][1], p[0][0], p[0][1]);
  for (int k = 1; k <= 4; ++k) AddVisibleEdge(p[k][0], p[k][1], p[5][0], p[5][1]);
  for (int k = 1; k <= 4; ++k) {
    const int n = k == 4 ? 1 : k + 1;
    AddVisibleEdge(p[k][0], p[k][1], p[n][0], p[n][1]);
  }
  if (s.rowFirst < 0) s.rowFirst = 0;
  if (s.columnFirst < 0) s.columnFirst = 0;
  if (s.rowLast > 63) s.rowLast = 63;
  if (s.columnLast > 63) s.columnLast = 63;
  for (std::int32_t j = s.columnFirst; j <= s.columnLast; ++j) {
    for (std::int32_t k = s.rowFirst; k <= s.rowLast; ++k) {
      if (s.rowColumnMin[k] <= j && j <= s.rowColumnMax[k]) {
        s.columnRowMin[j] = k;
        break;
      }
    }
    for (std::int32_t k = s.rowLast; k >= s.rowFirst; --k) {
      if (s.rowColumnMin[k] <= j && j <= s.rowColumnMax[k]) {
        s.columnRowMax[j] = k;
        break;
      }
    }
  }
}

bool IsPointVisible(float x, float y) {
  if (!(std::fabs(x) < 1e9f) || !(std::fabs(y) < 1e9f)) return false;
  const std::int32_t row = CellOf(y), column = CellOf(x);
  if (row < 0 || row > 63 || column < 0 || column > 63) return false;
  const VisibleCells& s = visibleCells;
  return row >= s.rowFirst && row <= s.rowLast && column >= s.rowColumnMin[row] && column <= s.rowColumnMax[row];
}

int CompareCellDistance(const void* a, const void* b) {
  std::int16_t da;
  std::int16_t db;
  std::memcpy(&da, static_cast<const std::uint8_t*>(a) + 2, 2);
  std::memcpy(&db, static_cast<const std::uint8_t*>(b) + 2, 2);
  return da > db ? 1 : da < db ? -1 : 0;
}

void UpdateVehicleVisibility(Vehicle& v, std::int32_t viewVehicle) {
  if (v.driverRoutine == nullptr) return;
  const std::int32_t i = v.vehicleIndex;
  drawBody[i] = drawLights[i] = 0;
  v.fogLevel = FogAmountAt(v.chassis.state.position);
  if (i != viewVehicle) {
    bool visible;
    if (weatherFlags.nightWeather || weatherFlags.rainWeather) {
      float ahead[3];
      VecAddScaled(ahead, v.chassis.state.position, v.worldMatrix, 6.0f);
      visible = IsPointVisible(ahead[0], ahead[1]);
    } else {
      visible = IsPointVisible(v.chassis.state.position[0], v.chassis.state.position[1]);
    }
    if (visible) {
      drawBody[i] = 1;
      drawLights[i] = v.fadeState != 2;
    }
    return;
  }
  drawBody[i] = 1;
  const bool inside = v.activeView == &v.cameras[kCameraInCar] || v.activeView == &v.cameras[kCameraMirror];
  drawLights[i] = !inside && v.fadeState != 2;
}

}  // namespace brackwind
