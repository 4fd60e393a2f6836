#pragma once
// The player views of a race and what is seen from them: the view layout,
// the view frustum and the visible spans of the 64 x 64 sector grid, the
// per-vehicle drawing flags, the one ambient sound source, the wind, and
// the loaders of a named model and of a whole engine file.
#include <cstddef>
#include <cstdint>

#include "engine/race_view.h"
#include "engine/vehicle.h"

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

// ---- Wind --------------------------------------------------------------------
struct Wind {
  float angle = 0.0f;
  float strength = 0.5f;
};
extern Wind wind;
void UpdateWind();

void SnapLineEnd(std::int32_t ax, std::int32_t ay, std::int32_t& bx, std::int32_t& by, bool diagonal);

// ---- Ambient sound -------------------------------------------------------------
struct AmbientSelection {
  float position[3];
  float previousPosition[3];
  const ViewCamera* camera;
  const ViewCamera* previousCamera;
  float listenerPrevious[3];
  std::int32_t row;
  std::int32_t previousRow;
  std::int32_t instance;
  std::int32_t previousInstance;
  float distance;
  float rate;
  std::int32_t volume;
  std::int32_t started;
};
extern AmbientSelection ambientSelection;
extern std::int32_t lastEffectRow;
void ResetAmbientSound();
void BeginAmbientSelection();
void ConsiderAmbientSource(std::int32_t instance, std::int32_t row, std::int32_t volume, float rate,
                           const float position[3], const ViewCamera& camera);
void OfferAeroplaneSource(std::int32_t instance, const float position[3], const ViewCamera& camera);
void OfferWaterfallSource(std::int32_t instance, const float position[3], const ViewCamera& camera);
void PlayStartBeep();
void PlayStartGo();

// ---- Loaders --------------------------------------------------------------------
// The converters sit above the engine, so the layer that owns them installs
// the routine that reads a converted model by name into a buffer of the
// given capacity; it answers false when the model is missing or too big.
using ConvertedModelReader = bool (*)(const char* name, std::uint8_t* buffer, std::size_t capacity);
void SetConvertedModelReader(ConvertedModelReader reader);
bool ConvertedModelReaderInstalled();
// Reads and prepares the named model; a missing one ends the game with
// "GetNumForName: <name> not found!".
std::uint8_t* LoadModelByName(std::uint8_t* buffer, std::size_t capacity, const char* name);
// Reads length bytes (the whole file when negative) of an engine file; a
// missing file ends the game with "File <path> missing".
void ReadEngineFile(void* buffer, const char* path, std::int64_t length);

}  // namespace brackwind
