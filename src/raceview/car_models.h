#pragma once
// The drawable pieces of the race's cars. One converted document per car
// type (and custom paint) holds every detail level of the body with the
// wheels and headlight beams as named nodes; a car's colour is applied per
// instance, so one upload serves every colour of its car. The light colours
// (lit, braking, reversing) are eight palette variants made at upload.
#include <SDL3/SDL.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "render/render_document.h"
#include "render/scene_model.h"
#include "sdl/pack_file.h"

namespace brackwind {

class SceneRenderer;
struct Vehicle;

// One look of a car: {car (0..15), red, green, blue, paintIndex,
// customPaint (0 or 1)}. paintIndex is 0 without a custom paint file, else
// 1 + the lowest vehicle index whose paint file is the same, so that cars
// sharing a paint file share their models.
using CarKey = std::array<std::int32_t, 6>;
inline constexpr size_t kKeyCar = 0;
inline constexpr size_t kKeyRed = 1;
inline constexpr size_t kKeyGreen = 2;
inline constexpr size_t kKeyBlue = 3;
inline constexpr size_t kKeyPaintIndex = 4;
inline constexpr size_t kKeyCustomPaint = 5;

// One detail level; any piece may be missing.
struct CarLevel {
  std::unique_ptr<SceneModel> body;
  std::unique_ptr<SceneModel> paint;
  std::unique_ptr<SceneModel> underside;
  std::unique_ptr<SceneModel> highlighted;
};

inline constexpr size_t kCarLevels = 3;

struct CarModels {
  std::array<std::optional<CarLevel>, kCarLevels> levels;  // 0 the most detailed
  std::unique_ptr<SceneModel> wheel;
  std::unique_ptr<SceneModel> wheelSnow;
  std::unique_ptr<SceneModel> headlightBeams;
};

// Documents by (car, paintIndex); a document that failed is kept as null so
// that it is not tried again during the race.
using CarDocuments = std::map<std::pair<std::int32_t, std::int32_t>, std::shared_ptr<RenderDocument>>;

// The options of a car's upload: its paint file as image override, and the
// damage of its images when it is the car the masks were loaded for.
ModelOptions CarOptions(const CarKey& key, const std::optional<std::filesystem::path>& paint,
                        const CarDamageMasks& masks);

// The cached document of the key's (car, paintIndex), uploaded from the
// tree's cars/<code>.gltf on first request; null when it cannot be (a car
// number without a code included: the failure is logged once).
std::shared_ptr<RenderDocument> LoadCarDocument(SceneRenderer& renderer, CarDocuments& documents,
                                                const PackEntry& assets, const CarKey& key,
                                                const std::optional<std::filesystem::path>& paint,
                                                const CarDamageMasks& masks);

// Detail level `level` ("lod<level>" nodes) in the key's colour.
CarLevel LoadCarLevel(const std::shared_ptr<RenderDocument>& document, const CarKey& key, int level);

// Level 0 with the wheels and beams; empty (no level engaged) unless level 0
// has a body, paint or highlighted piece and the document has a wheel.
CarModels LoadCarModels(std::shared_ptr<RenderDocument> document, const CarKey& key);

// Re-colours the light colours of a 16-colour palette for variant bits
// (0 lit, 1 braking, 2 reversing); false, unchanged, for other palettes or
// materials than 10 and 11.
bool CarLightsPalette(SDL_Palette* palette, int material, int variant);

// The light variant a vehicle is drawn with.
int CarLightsVariant(const Vehicle& vehicle);

}  // namespace brackwind
