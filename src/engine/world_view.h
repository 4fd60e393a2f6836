#pragma once
// The player views of a race and what is seen from them: the view layout,
// the view frustum, the flat-sky test, the visible spans of the 64 x 64
// sector grid and the per-vehicle drawing flags.
#include <cstddef>
#include <cstdint>

#include "engine/race_view.h"
#include "engine/vehicle.h"
// Callers of the ambient sound, the loaders, the wind and the line
// snapping often reach them through this header.
#include "engine/paint_line_snap.h"
#include "engine/world_ambient_sound.h"
#include "engine/world_loaders.h"
#include "engine/world_wind.h"

namespace brackwind {

// One view in a replay (following the replayed vehicle), else one a player.
void SetupRaceViews(std::int32_t replayedVehicle);
// Places the views of the view count: one fills the window, two share the
// engine frame (engineFrame); their vehicles and textures stay.
void LayoutViews(ViewRecord* layout);

struct Frustum {
  float points[6][3];  // eye, four far corners pulled in, far centre
  float farDistance;
};
extern Frustum frustum;
void SetupViewFrustum(const ViewCamera& camera, float fov, float farDistance, float width, float height);
int UseFlatSky();

// ---- Visible cells ---------------------------------------------------------
struct VisibleCells {
  std::int32_t rowFirst, rowLast, columnFirst, columnLast;
  std::int32_t rowColumnMin[64], rowColumnMax[64];
  std::int32_t columnRowMin[64], columnRowMax[64];
};
extern VisibleCells visibleCells;
void BuildVisibleCells();
void AddVisibleEdge(float x0, float y0, float x1, float y1);
bool IsPointVisible(float x, float y);
int CompareCellDistance(const void* a, const void* b);

extern std::int32_t drawBody[kMaxVehicles];
extern std::int32_t drawLights[kMaxVehicles];
// Flags and fog tint of the vehicle for the view of viewVehicle.
void UpdateVehicleVisibility(Vehicle& v, std::int32_t viewVehicle);

}  // namespace brackwind
