#pragma once
// Everything a race draws, loaded before its first frame: the track with its
// sky, every car that can appear (in every colour and paint it can appear
// in), the effect and reflection images, the heads-up display's fonts and
// the model lights. The race session holds the RaceView for the length of
// the race; during the race the scene only grows (cars and detail levels
// that were not foreseen, displacement caches), nothing is unloaded.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>

#include "raceview/car_damage.h"
#include "engine/vehicle.h"
#include "raceview/car_models.h"
#include "raceview/hud_pass.h"
#include "raceview/race_effects.h"
#include "render/fonts.h"
#include "render/gpu_texture.h"
#include "render/scene_model.h"
#include "sdl/pack_file.h"

namespace brackwind {

class SceneRenderer;
struct RaceCarEntry;
struct SkyTextureRecord;
class DecodeBudget;

struct RaceScene {
  // Set when the cartridge's smoke and spray images replaced the built-in
  // ones: particles are then dithered and skid marks are not drawn.
  bool n64Effects = false;
  PackEntry assets;  // the race's tree, for cars loaded during the race
  std::unique_ptr<SceneModel> track;
  std::unique_ptr<SceneModel> sky;  // the track's "sky" node; may be null
  CarDocuments carDocuments;
  std::map<CarKey, CarModels> cars;
  std::map<int32_t, std::filesystem::path> paintPaths;  // by vehicle index
  std::set<int32_t> customPaintVehicles;
  std::unique_ptr<SceneModel> modelLights;
  std::shared_ptr<const FontSet> fonts;  // the pass's, shared
  std::unique_ptr<GpuTexture> skyReflection;
  std::unique_ptr<GpuTexture> skyReflectionNight;
  std::unique_ptr<GpuTexture> shadowTexture;
  CarDamageMasks damageMasks;
  std::map<int32_t, DisplacementCache> displacements;  // by vehicle index
  std::unique_ptr<GpuTexture> smokeTexture;
  std::unique_ptr<GpuTexture> sprayTexture;
  std::unique_ptr<GpuTexture> highlightTexture;
  std::unique_ptr<GpuTexture> highlightTextureNight;
  RaceHudState hud;          // the heads-up display's command buffer and textures
  RaceEffectsState effects;  // skid-mark slots, weather scratch list, rain textures
};

// The camera that replaces the first player's for inspection: a copy of a
// camera record, turned by yaw and pitch and moved freely.
struct FreeLookCamera {
  bool on = false;
  ViewCamera camera{};
  float yaw = 0.0f;    // radians
  float pitch = 0.0f;  // radians, held to -1.55..1.55
};

class RaceView {
 public:
  explicit RaceView(std::unique_ptr<RaceScene> scene) : scene(std::move(scene)) {}
  std::unique_ptr<RaceScene> scene;
  FreeLookCamera freeLook;

  // One frame of the race, between the engine's two latest steps
  // (`fraction` of the step); after SceneRenderer::BeginScene(ClearColor()).
  void Draw(SceneRenderer& renderer, float fraction);
  // The fog colour with one view (after preparing view 0), else black.
  std::array<float, 4> ClearColor();
  bool FreeLookActive() const { return freeLook.on; }
  // Off, or on from the camera view 0 follows (nothing without one).
  void ToggleFreeLook();
  // move: forward, right and up amounts a second; look: yaw and pitch.
  void MoveFreeLook(float seconds, const std::array<float, 3>& move, const std::array<float, 2>& look);
};

// What one race's load may decode and read together: every model's
// geometry, pictures and file bytes, the track's, the cars', the skies' and
// the effects'. Each file is bounded by its own use, but a race of sixteen
// cars and a track from a mod is bounded only by this sum. The game's own
// races were made for a console that held the whole game in 4 MiB, and a
// race of the imported packs takes well under that (the bench of a race
// load prints the figure); the rest is headroom for a mod's larger models
// and pictures (one picture of 4096 pixels a side, or four of 2048). The
// sum also bounds the start of a race: a race at the budget is read,
// decoded and uploaded within seconds on a software renderer, even when it
// is all JSON and primitives, the slowest to read (bench-raceview).
inline constexpr uint64_t kRaceDecodeBytes = uint64_t{64} << 20;

// The budget of a race's load, of `bytes`, open for every thread: opened
// when the race's session starts and handed to LoadRace.
std::unique_ptr<DecodeBudget> OpenRaceBudget(uint64_t bytes = kRaceDecodeBytes);

// The most primitives, and triangles, a frame of one view of a race may
// draw (its track, sky, start lights and every vehicle's car at their most
// detailed): a software renderer spends microseconds on each draw and on
// each triangle, and a race at these bounds still draws a dozen frames a
// second there (the README gives the figures). The game's own races draw
// a small part of either. A race past them is refused at its load.
inline constexpr uint64_t kRaceFrameDraws = 4096;
inline constexpr uint64_t kRaceFrameTriangles = 131072;

// The paint index of vehicle `vehicle` in `paintPaths`: 0 without a paint
// file, else 1 + the lowest vehicle index with an equal path.
int32_t PaintIndexOf(const std::map<int32_t, std::filesystem::path>& paintPaths, int32_t vehicle);

// Loads the race for the engine's current set-up (its vehicles, drivers,
// human players and views) and `cars`, one entry a vehicle in vehicle
// order. Null when the track, a player's car, the fonts or the model lights
// cannot be loaded (the failure is logged where it happened, and a car
// that fails is named); `problem`, when given, then receives a sentence for
// the player. With `trackInstances` (the engine's track's placed models),
// a track model whose instance index names none of them is refused. The
// whole load is held to one budget: `raceBudget` when the race's session
// opened it before reading the race's own files (its engine files, sounds
// and music are then part of the load), else one of `decodeBytes` opened
// here for every thread. A race past it is refused, and the heaviest file
// of the race is the one noted, whichever file happened to pass the
// budget.
std::unique_ptr<RaceView> LoadRace(SceneRenderer& renderer, const PackEntry& assets, int32_t trackIndex,
                                   std::span<const RaceCarEntry> cars,
                                   std::string* problem = nullptr,
                                   std::optional<uint32_t> trackInstances = std::nullopt,
                                   uint64_t decodeBytes = kRaceDecodeBytes,
                                   const DecodeBudget* raceBudget = nullptr);

// The image of a sky record (its ".ci4" field, as ".png" in the race's
// tree); null when there is no record or it cannot be loaded.
std::unique_ptr<GpuTexture> LoadSkyReflection(SceneRenderer& renderer, const PackEntry& assets,
                                              const SkyTextureRecord* record);

// The built-in images, one intensity a texel (all four channels equal).
struct IntensityImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> texels;
};
const IntensityImage& ShadowImage();
const IntensityImage& SmokeImage();
const IntensityImage& SprayImage();
const IntensityImage& HighlightImage();
const IntensityImage& HighlightNightImage();

}  // namespace brackwind
