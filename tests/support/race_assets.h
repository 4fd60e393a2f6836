#pragma once
// A race's asset directory written by code, in the shape the import leaves
// it: a track document with a "sky" node, car documents with three levels
// of detail, wheels, a snow wheel and headlight beams, paletted paint and
// light images with their paint materials, the damage masks, the model
// lights, the fonts of the heads-up display, the sky reflection images and
// (when asked) the cartridge's effect images.
//
// Every piece of a car has a colour of its own, so that a picture of the
// car shows which pieces and which level were drawn.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace brackwind::test {

namespace race_assets {
// Vertex colours of the pieces (the paint piece takes the car's colour).
inline constexpr std::array<uint8_t, 3> kLevelRoof[3] = {{0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
inline constexpr std::array<uint8_t, 3> kUnderside{255, 0, 0};
inline constexpr std::array<uint8_t, 3> kHighlighted{0, 255, 255};
inline constexpr std::array<uint8_t, 3> kWheel{60, 60, 60};
inline constexpr std::array<uint8_t, 3> kSnowWheel{240, 240, 255};
inline constexpr std::array<uint8_t, 3> kStartLights{255, 40, 200};
inline constexpr std::array<uint8_t, 3> kTile{230, 230, 230};
// The track's sky: a box of this colour around the camera, from kSkyBottom
// to kSkyTop above it and kSkyHalfSize to either side.
inline constexpr std::array<uint8_t, 3> kSky{120, 160, 230};
inline constexpr float kSkyHalfSize = 200.0f;
inline constexpr float kSkyBottom = -40.0f;
inline constexpr float kSkyTop = 80.0f;
// Model-space extents (y up): the paint slab under everything else.
inline constexpr float kPaintHalfLength = 2.0f;  // along x
inline constexpr float kPaintHalfWidth = 1.0f;   // along z
inline constexpr float kPaintHeight = 0.9f;
inline constexpr float kRoofHalfLength = 1.0f;
inline constexpr float kRoofHalfWidth = 0.6f;
inline constexpr float kRoofHeight = 1.0f;
inline constexpr float kWheelHalfSize = 0.4f;  // square in the wheel frame's xy plane
// The paint image's damage index: car 0's front part, darkened whole.
inline constexpr int kPaintDamageSet = 13;
inline constexpr int kPaintMaterial = 2;
// The masks darken by these factors (x/255) for stages 1, 2, 3.
inline constexpr std::array<uint8_t, 3> kMaskValues{192, 128, 64};
}  // namespace race_assets

struct RaceAssetOptions {
  std::int32_t track = 0;  // writes tracks/<its file name>.gltf
  bool sky = true;
  // The ground on the document's up axis, so that the track's turn to the
  // engine's z-up world lays it flat under the cars (x, y in -60..60).
  bool groundFacesUp = false;
  // Track instances drawn where the engine's instance table puts them: one
  // tile a listed index, a square of `tileHalfSize` either side of the
  // instance's origin on its own plane (z up), under a node that undoes the
  // track's turn to z up, so the engine's transform places it in the world.
  std::vector<std::int32_t> instanceTiles;
  float tileHalfSize = 8.0f;
  std::vector<std::int32_t> cars{0};
  int levels = 3;  // detail levels written (1..3)
  bool wheel = true;
  bool snowWheel = true;
  bool fonts = true;
  bool modelLights = true;
  bool skyReflections = true;
  std::array<uint32_t, 2> damage2Size{64, 64};
  bool damageMasks = true;
  bool n64Smoke = false;
  bool n64Spray = false;
};

// Writes the directory under `root` (created as needed) and returns `root`.
std::filesystem::path WriteRaceAssets(const std::filesystem::path& root, const RaceAssetOptions& options = {});

// A custom paint file for car documents of the fixture: the same document
// whose paint image shows `colour` where the stock image takes the car's
// colour (custom paint is not re-coloured).
void WriteCustomPaint(const std::filesystem::path& path, const std::array<uint8_t, 3>& colour);

}  // namespace brackwind::test
