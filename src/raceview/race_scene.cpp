#include "raceview/race_scene.h"

#include <SDL3/SDL.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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
// would take ..."), and the words of those refusals that name it.
constexpr const char* kRaceUse = "the race";
constexpr std::string_view kPastRaceBudget = "with it, the race would take ";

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
      heaviestFile_.clear();
      heaviestBytes_ = step.spent();
    }
    return result;
  }
  // A file the race's budget was charged for outside the steps measured
  // here (an engine file, a sound, the music the session read before the
  // scene) when it weighs more than any of them.
  void Consider(const std::filesystem::path& file, uint64_t bytes) {
    if (file.empty() || bytes <= heaviestBytes_) return;
    heaviest_ = {};
    heaviestFile_ = file;
    heaviestBytes_ = bytes;
  }
  bool Any() const { return heaviest_.Inside() || !heaviestFile_.empty(); }
  std::string Name() const { return heaviest_.Inside() ? heaviest_.Name() : heaviestFile_.string(); }
  void Note(std::string_view reason) const {
    if (heaviest_.Inside()) {
      NoteRefusedEntry(heaviest_, reason);
    } else if (!heaviestFile_.empty()) {
      NoteRefusedFile(heaviestFile_, reason);
    }
  }
  uint64_t heaviestBytes() const { return heaviestBytes_; }

 private:
  PackEntry heaviest_;
  std::filesystem::path heaviestFile_;
  uint64_t heaviestBytes_ = 0;
};

// Whether a reader refused a file because the race's budget would have
// passed its figure. The file that happened to pass it is no more at fault
// than the others: its note is taken back, and the heaviest file of the
// race is noted in its place. Every other note stays as it was.
bool NoteHeaviestPastBudget(const RaceLoadCosts& costs, const DecodeBudget& budget) {
  bool past = budget.passed();
  for (const std::filesystem::path& file : TakeRefusedFiles()) {
    std::string reason = RefusalReason(file);
    if (reason.find(kPastRaceBudget) != std::string::npos) {
      past = true;
    } else {
      NoteRefusedFile(file, reason);
    }
  }
  if (past && costs.Any()) {
    std::string reason = "with the race's other files it would take more than the race's budget of ";
    reason += SizeText(budget.bytes());
    reason += ": it takes ";
    reason += SizeText(costs.heaviestBytes());
    reason += ", the most of any of them";
    costs.Note(reason);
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

// What a model or a car draws in a frame: its primitives and their
// triangles.
struct FrameDraws {
  uint64_t primitives = 0;
  uint64_t triangles = 0;
  FrameDraws& operator+=(const FrameDraws& other) {
    primitives += other.primitives;
    triangles += other.triangles;
    return *this;
  }
};

FrameDraws DrawsOf(const std::unique_ptr<SceneModel>& model, uint64_t times = 1) {
  if (!model) return {};
  return {times * model->Draws(), times * model->Triangles()};
}

// What one vehicle's car draws in a frame: its most detailed level (the
// highlighted parts twice, with their reflection), a wheel at each of its
// wheels and its headlight beams.
FrameDraws CarDraws(const CarModels& models) {
  FrameDraws draws = DrawsOf(models.wheel, std::extent_v<decltype(Vehicle::wheelMatrices)>);
  draws += DrawsOf(models.headlightBeams);
  if (const std::optional<CarLevel>& level = models.levels[0]) {
    draws += DrawsOf(level->body);
    draws += DrawsOf(level->paint);
    draws += DrawsOf(level->underside);
    draws += DrawsOf(level->highlighted, 2);
  }
  return draws;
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
  std::vector<CarKey> vehicleKeys;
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
    vehicleKeys.push_back(key);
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

  // What a frame of one view may draw at most: the whole track with its
  // sky, the start lights and every vehicle's car. Each primitive is a draw
  // and each triangle is set up and filled: a software renderer spends
  // microseconds on each, so a race past either bound could not be played
  // there; it is refused before its first frame, naming the model that
  // draws most.
  std::map<PackEntry, FrameDraws> drawsByFile;
  const PackEntry trackFile = ChooseGltfFile((tree / "tracks" / TrackFileName(trackIndex)).WithExtension(".gltf"));
  drawsByFile[trackFile] += DrawsOf(scene->track);
  drawsByFile[trackFile] += DrawsOf(scene->sky);
  drawsByFile[ChooseGltfFile(modelLights)] += DrawsOf(scene->modelLights);
  for (size_t i = 0; i < vehicleKeys.size(); ++i) {
    const auto found = scene->cars.find(vehicleKeys[i]);
    if (found != scene->cars.end()) drawsByFile[CarModelFile(tree, CarCode(cars[i].car))] += CarDraws(found->second);
  }
  FrameDraws frame;
  for (const auto& entry : drawsByFile) frame += entry.second;
  for (const auto& [what, drawn, bound] :
       {std::tuple{"primitives", &FrameDraws::primitives, kRaceFrameDraws},
        std::tuple{"triangles", &FrameDraws::triangles, kRaceFrameTriangles}}) {
    const uint64_t total = frame.*drawn;
    if (total <= bound) continue;
    const std::pair<const PackEntry, FrameDraws>* most = nullptr;
    for (const auto& entry : drawsByFile) {
      if (most == nullptr || entry.second.*drawn > most->second.*drawn) most = &entry;
    }
    const std::string of = std::string(what) + " a frame";
    std::string text = "The race would draw " + std::to_string(total) + " " + of + ", more than the " +
                       std::to_string(bound) + " a race may draw";
    if (most != nullptr && most->first.Inside()) {
      NoteRefusedEntry(most->first, "it draws " + std::to_string(most->second.*drawn) + " " + of +
                                        ", and with the race's other models the race would draw " +
                                        std::to_string(total) + ", more than the " + std::to_string(bound) +
                                        " a race may draw");
      text += "; " + most->first.Name() + " draws " + std::to_string(most->second.*drawn) + " of them";
    }
    text += ".";
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", text.c_str());
    return refuse(text);
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION,
              "A frame of the race draws at most %llu primitives of %llu triangles a view.",
              static_cast<unsigned long long>(frame.primitives), static_cast<unsigned long long>(frame.triangles));
  return std::make_unique<RaceView>(std::move(scene));
}

}  // namespace

std::unique_ptr<DecodeBudget> OpenRaceBudget(uint64_t bytes) {
  return std::make_unique<DecodeBudget>(bytes, kRaceUse, BudgetThreads::kEveryThread);
}

std::unique_ptr<RaceView> LoadRace(SceneRenderer& renderer, const PackEntry& assets, int32_t trackIndex,
                                   std::span<const RaceCarEntry> cars, std::string* problem,
                                   std::optional<uint32_t> trackInstances, uint64_t decodeBytes,
                                   const DecodeBudget* raceBudget) {
  // Every model, picture and file the race reads is charged to one budget,
  // as the menus' are: a race that would take more than a player's machine
  // holds never starts, and the menus stay as they were. A race's session
  // opens it before the engine reads the race's files, sounds and music;
  // without one, the scene's load opens its own.
  std::optional<DecodeBudget> own;
  if (raceBudget == nullptr) raceBudget = &own.emplace(decodeBytes, kRaceUse, BudgetThreads::kEveryThread);
  RaceLoadCosts costs;
  std::string text;
  std::unique_ptr<RaceView> view = BuildRace(renderer, assets, trackIndex, cars, &text, trackInstances, costs);
  costs.Consider(raceBudget->heaviestFile(), raceBudget->heaviestFileBytes());
  const uint64_t bytes = raceBudget->bytes();
  if (NoteHeaviestPastBudget(costs, *raceBudget)) {
    view.reset();
    text = "The race's files would take more than its budget of " + SizeText(bytes) + "; the heaviest is " +
           costs.Name() + " (" + SizeText(costs.heaviestBytes()) + ").";
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", text.c_str());
  } else {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "The race's load took %s of its budget of %s.",
                SizeText(raceBudget->spent()).c_str(), SizeText(bytes).c_str());
  }
  if (!view && problem != nullptr) *problem = std::move(text);
  return view;
}

}  // namespace brackwind
