#include "raceview/race_scene.h"

#include <SDL3/SDL.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "assets/pack_directories.h"
#include "engine/race_driver.h"
#include "engine/race_globals.h"
#include "engine/race_view.h"
#include "engine/track.h"
#include "engine/track_sky.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "race/race_session.h"
#include "render/game_text.h"
#include "render/gltf_reader.h"
#include "render/scene_renderer.h"
#include "sdl/decode_budget.h"
#include "sdl/refused_files.h"

namespace brackwind {
namespace {

std::unique_ptr<GpuTexture> IntensityTexture(SceneRenderer& renderer, const IntensityImage& image, bool repeat) {
  std::vector<uint8_t> rgba(image.texels.size() * 4);
  for (size_t i = 0; i < image.texels.size(); ++i) std::memset(&rgba[i * 4], image.texels[i], 4);
  return renderer.CreateTexture(image.width, image.height, std::as_bytes(std::span(rgba)), true, repeat);
}

// Loads the key's document and models unless the scene has them.
CarModels* EnsureCar(SceneRenderer& renderer, RaceScene& scene, const CarKey& key,
                     const std::optional<std::filesystem::path>& paint) {
  if (auto it = scene.cars.find(key); it != scene.cars.end()) return &it->second;
  auto document = LoadCarDocument(renderer, scene.carDocuments, scene.assets, key, paint, scene.damageMasks);
  return &scene.cars.emplace(key, LoadCarModels(std::move(document), key)).first->second;
}

// What the race's budget is called in its refusals ("with it, the race
// would take ...").
constexpr const char* kRaceUse = "the race";

// What each file of a race's load cost its budget: a model with its
// buffers and pictures, a picture alone. A model loaded a second time (a
// car another vehicle drives) costs nothing more.
class RaceLoadCosts {
 public:
  template <class Load>
  auto Measure(const PackEntry& file, Load&& load) {
    // Charges made inside are charged to the race as well; this budget
    // never refuses, it only counts.
    DecodeBudget step(UINT64_MAX, kRaceUse);
    auto result = load();
    if (file.Inside() && step.spent() > heaviestBytes_) {
      heaviest_ = file;
      heaviestBytes_ = step.spent();
    }
    return result;
  }
  const PackEntry& heaviest() const { return heaviest_; }
  uint64_t heaviestBytes() const { return heaviestBytes_; }

 private:
  PackEntry heaviest_;
  uint64_t heaviestBytes_ = 0;
};

// Whether a reader refused a file because the race's budget would have
// passed its figure. The file that happened to pass it is no more at fault
// than the others: its note is taken back, and the heaviest file of the
// race is noted in its place. Every other note stays as it was.
bool NoteHeaviestPastBudget(const RaceLoadCosts& costs, uint64_t budget) {
  const std::string passed = std::string("with it, ") + kRaceUse + " would take ";
  bool past = false;
  for (const std::filesystem::path& file : TakeRefusedFiles()) {
    const std::string reason = RefusalReason(file);
    if (reason.find(passed) != std::string::npos) {
      past = true;
    } else {
      NoteRefusedFile(file, reason);
    }
  }
  if (past && costs.heaviest().Inside()) {
    NoteRefusedEntry(costs.heaviest(), "with the race's other files it would take more than the race's budget of " +
                                           SizeText(budget) + ": it takes " + SizeText(costs.heaviestBytes()) +
                                           ", the most of any of them");
  }
  return past;
}

// The file a car's model reads (its JSON form, else its binary one);
// nothing for a car number without a code.
PackEntry CarModelFile(const PackEntry& tree, const char* code) {
  if (code == nullptr) return {};
  return ChooseGltfFile(tree / ("cars/" + std::string(code) + ".gltf"));
}

// The picture of a sky record (its ".ci4" field, as ".png" in the tree);
// nothing without a record or a name.
PackEntry SkyReflectionFile(const PackEntry& tree, const SkyTextureRecord* record) {
  if (record == nullptr) return {};
  const std::string image = SkyFieldText(record->image);
  if (image.empty()) return {};
  return (tree / image).WithExtension(".png");
}

std::optional<std::filesystem::path> PaintPathOf(const RaceScene& scene, int32_t vehicle) {
  if (auto it = scene.paintPaths.find(vehicle); it != scene.paintPaths.end()) return it->second;
  return std::nullopt;
}

}  // namespace

int32_t PaintIndexOf(const std::map<int32_t, std::filesystem::path>& paintPaths, int32_t vehicle) {
  const auto own = paintPaths.find(vehicle);
  if (own == paintPaths.end()) return 0;
  for (const auto& [index, path] : paintPaths) {
    if (path == own->second) return 1 + index;
  }
  return 0;
}

std::unique_ptr<GpuTexture> LoadSkyReflection(SceneRenderer& renderer, const PackEntry& assets,
                                              const SkyTextureRecord* record) {
  const PackEntry picture = SkyReflectionFile(assets, record);
  if (picture == PackEntry{}) return nullptr;
  return LoadImage(renderer, picture, true, true);
}

namespace {

std::unique_ptr<RaceView> BuildRace(SceneRenderer& renderer, const PackEntry& tree, int32_t trackIndex,
                                    std::span<const RaceCarEntry> cars, std::string* problem,
                                    std::optional<uint32_t> trackInstances, RaceLoadCosts& costs) {
  auto scene = std::make_unique<RaceScene>();
  const auto refuse = [problem](std::string text) -> std::unique_ptr<RaceView> {
    if (problem != nullptr) *problem = std::move(text);
    return nullptr;
  };

  // A track index can come from a recording: one outside the table fails
  // the race with a message rather than a path built from nothing.
  if (const char* file = TrackFileName(trackIndex); file == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "There is no track number %d.", trackIndex);
  } else {
    const PackEntry model = (tree / "tracks" / file).WithExtension(".gltf");
    if (auto document =
            costs.Measure(ChooseGltfFile(model), [&] { return UploadModel(renderer, model, ModelOptions{}); })) {
      ModelOptions placed;
      placed.instanceCount = trackInstances;
      scene->track = InstantiateModel(document, placed);
      ModelOptions sky;
      sky.nodeName.emplace("sky");
      sky.respectCycleType = true;
      sky.quiet = true;  // a track without a sky draws the flat one
      scene->sky = InstantiateModel(document, sky);
    }
  }
  scene->assets = tree;
  scene->damageMasks = LoadDamageMasks(tree, cars.empty() ? -1 : cars.front().car);

  const uint64_t start = SDL_GetTicks();
  for (size_t i = 0; i < cars.size(); ++i) {
    const RaceCarEntry& entry = cars[i];
    const auto vehicle = static_cast<int32_t>(i);
    if (entry.paintPath) scene->paintPaths[vehicle] = *entry.paintPath;
    if (entry.customPaint) scene->customPaintVehicles.insert(vehicle);
    const CarKey key{entry.car,
                     entry.color[0],
                     entry.color[1],
                     entry.color[2],
                     PaintIndexOf(scene->paintPaths, vehicle),
                     entry.customPaint ? 1 : 0};
    const char* code = CarCode(entry.car);
    const auto ensure = [&] { return EnsureCar(renderer, *scene, key, entry.paintPath); };
    if (!costs.Measure(CarModelFile(tree, code), ensure)->levels[0]) {
      const std::string text = "Cannot load car " + std::to_string(entry.car) + " (" +
                               (code != nullptr ? std::string("cars/") + code : std::string("no such car")) +
                               ") of vehicle " + std::to_string(vehicle) + " for the race.";
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", text.c_str());
      return refuse(text);
    }
  }

  // The colours of the computer drivers that the engine may later put into
  // each computer vehicle.
  const int32_t humans = race.humanPlayers;
  const int32_t driverCount = std::clamp(race.driverCount, 0, kMaxDrivers);
  for (int32_t v = std::max(humans, 0); v < static_cast<int32_t>(cars.size()); ++v) {
    std::set<int32_t> groups{v - humans};
    for (int32_t d = std::max(humans, 0); d < driverCount; ++d) {
      if (v < kMaxVehicles && drivers[d].vehicle == &vehicles[v]) groups.insert(drivers[d].group);
    }
    for (int32_t d = std::max(humans, 0); d < driverCount; ++d) {
      if (!groups.contains(drivers[d].group)) continue;
      const CarKey key{cars[static_cast<size_t>(v)].car, drivers[d].colour[0], drivers[d].colour[1],
                       drivers[d].colour[2], PaintIndexOf(scene->paintPaths, v), 0};
      const char* code = CarCode(key[kKeyCar]);
      costs.Measure(CarModelFile(tree, code), [&] { return EnsureCar(renderer, *scene, key, PaintPathOf(*scene, v)); });
    }
  }

  // Split screen draws levels 1 and 2 by distance; one view only level 0.
  if (viewCount == 2) {
    for (auto& [key, models] : scene->cars) {
      if (!models.levels[0]) continue;
      const auto document = scene->carDocuments.find({key[kKeyCar], key[kKeyPaintIndex]});
      const std::shared_ptr<RenderDocument> none;
      const auto& shared = document != scene->carDocuments.end() ? document->second : none;
      models.levels[1] = LoadCarLevel(shared, key, 1);
      models.levels[2] = LoadCarLevel(shared, key, 2);
    }
  }
  const auto carCount = static_cast<unsigned long long>(scene->cars.size());
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Loaded %llu race %s in %llu ms.", carCount,
              carCount == 1 ? "car" : "cars", static_cast<unsigned long long>(SDL_GetTicks() - start));

  const TrackSkyRecord skies = TrackSkyTable(trackIndex);
  const auto sky = [&](const SkyTextureRecord* record) {
    return costs.Measure(SkyReflectionFile(tree, record), [&] { return LoadSkyReflection(renderer, tree, record); });
  };
  scene->skyReflection = sky(skies.day);
  scene->skyReflectionNight = sky(skies.night);

  scene->shadowTexture = IntensityTexture(renderer, ShadowImage(), false);
  scene->smokeTexture = IntensityTexture(renderer, SmokeImage(), true);
  scene->sprayTexture = IntensityTexture(renderer, SprayImage(), true);
  if (renderer.Window().options().n64Effects) {
    const PackEntry effectEntries = tree / "n64/base/effects";
    auto smoke = costs.Measure(effectEntries / "smoke.png",
                               [&] { return LoadImage(renderer, effectEntries / "smoke.png", true, true); });
    auto spray = smoke ? costs.Measure(effectEntries / "spray.png",
                                       [&] { return LoadImage(renderer, effectEntries / "spray.png", true, true); })
                       : nullptr;
    if (smoke && spray) {
      scene->smokeTexture = std::move(smoke);
      scene->sprayTexture = std::move(spray);
      scene->n64Effects = true;
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using N64 effects with dithered particles and no skid marks.");
    } else {
      SDL_LogWarn(SDL_LOG_CATEGORY_RENDER,
                  "N64 effect images unavailable; using PC effects. Import the ROM image again.");
    }
  }
  scene->highlightTexture = IntensityTexture(renderer, HighlightImage(), true);
  scene->highlightTextureNight = IntensityTexture(renderer, HighlightNightImage(), true);

  const PackEntry fonts = FontsDirectory(tree, CurrentLanguage());
  scene->fonts = costs.Measure(fonts / "fonts.json", [&] { return SharedFonts(renderer, fonts); });
  ModelOptions lights;
  lights.respectCycleType = true;
  const PackEntry modelLights = tree / "HaleRally/modellights.gltf";
  scene->modelLights =
      costs.Measure(ChooseGltfFile(modelLights), [&] { return LoadModel(renderer, modelLights, lights); });

  if (!scene->track) return refuse("Cannot load the track of the race.");
  if (!scene->fonts) return refuse("Cannot load the fonts of the race.");
  if (!scene->modelLights) return refuse("Cannot load the model lights of the race.");
  if (scene->cars.empty()) return refuse("The race has no car.");
  return std::make_unique<RaceView>(std::move(scene));
}

}  // namespace

std::unique_ptr<RaceView> LoadRace(SceneRenderer& renderer, const PackEntry& assets, int32_t trackIndex,
                                   std::span<const RaceCarEntry> cars, std::string* problem,
                                   std::optional<uint32_t> trackInstances, uint64_t decodeBytes) {
  // Every model, picture and file the race reads is charged here, together,
  // as the menus' are: a race that would take more than a player's machine
  // holds never starts, and the menus stay as they were.
  DecodeBudget budget(decodeBytes, kRaceUse);
  RaceLoadCosts costs;
  std::string text;
  std::unique_ptr<RaceView> view = BuildRace(renderer, assets, trackIndex, cars, &text, trackInstances, costs);
  if (NoteHeaviestPastBudget(costs, decodeBytes)) {
    view.reset();
    text = "The race's files would take more than its budget of " + SizeText(decodeBytes) + "; the heaviest is " +
           costs.heaviest().Name() + " (" + SizeText(costs.heaviestBytes()) + ").";
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", text.c_str());
  } else {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "The race's load took %s of its budget of %s.",
                SizeText(budget.spent()).c_str(), SizeText(decodeBytes).c_str());
  }
  if (!view && problem != nullptr) *problem = std::move(text);
  return view;
}

}  // namespace brackwind
