/*
 * Turns a car's look into drawable models in two stages. LoadCarDocument uploads a car's glTF once
 * per car and paint file, with CarLightsPalette supplying the light colours of each palette
 * variant; LoadCarModels and LoadCarLevel then instantiate named nodes of that document in the
 * key's colour. At draw time CarLightsVariant picks the variant, using the same bits the palettes
 * were made with. A null document gives empty results in both loaders.
 */
#include "raceview/car_models.h"

#include <string>

#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "engine/vehicle_pad.h"
#include "engine/world_fog.h"
#include "engine/world_paint_parts.h"
#include "render/scene_renderer.h"

namespace brackwind {
namespace {

// Three independent bits, lit, braking and reversing, give 2 x 2 x 2 = 8 variants; another bit
// would double this.
constexpr int32_t kLightVariants = 8;
constexpr int kLightsMaterial = 10;
constexpr int kTailLightsMaterial = 11;

// Five bits each of red, green and blue lie above one alpha bit. The integer division maps 31 to
// 255 and rounds down otherwise: 0xF904 holds 31, 4, 2 and 0, giving 255, 32, 16 and alpha 0.
SDL_Color FromRgba5551(uint16_t c) {
  auto channel = [](uint32_t v) { return static_cast<uint8_t>(v * 255 / 31); };
  return {channel((c >> 11) & 31u), channel((c >> 6) & 31u), channel((c >> 1) & 31u),
          static_cast<uint8_t>((c & 1u) != 0 ? 255 : 0)};
}

std::array<uint8_t, 3> KeyColour(const CarKey& key) {
  return {static_cast<uint8_t>(key[kKeyRed]), static_cast<uint8_t>(key[kKeyGreen]),
          static_cast<uint8_t>(key[kKeyBlue])};
}

}  // namespace

ModelOptions CarOptions(const CarKey& key, const std::optional<std::filesystem::path>& paint,
                        const CarDamageMasks& masks) {
  ModelOptions options;
  // The paint is a file the car select wrote into the cache, or a car's
  // model of the tree: read as a pack's file is.
  if (paint) options.imageOverride = PackTreeRoot(paint->parent_path()) / paint->filename();
  // Masks that failed to load carry car -1, which matches no car of the table, so such a race
  // uploads its cars without damage.
  if (key[kKeyCar] == masks.car) {
    const int32_t car = masks.car;
    options.damage = [car](int32_t index) -> std::optional<ImageDamage> {
      PartDamage part{};
      if (!LookUpPartDamage(car, index, &part)) return std::nullopt;
      return ImageDamage{part.kind, part.region[0], part.region[1], part.region[2], part.region[3]};
    };
    // The masks are kept by pointer and must outlive the use of these options, whereas the
    // callback above holds its own copy of the car number.
    options.damageMasks = &masks;
  }
  return options;
}

std::shared_ptr<RenderDocument> LoadCarDocument(SceneRenderer& renderer, CarDocuments& documents,
                                                const PackEntry& assets, const CarKey& key,
                                                const std::optional<std::filesystem::path>& paint,
                                                const CarDamageMasks& masks) {
  // Colour is left out of the slot, so a red and a blue car of one type share a document. The
  // options of the first request therefore serve them both.
  const std::pair<int32_t, int32_t> slot{key[kKeyCar], key[kKeyPaintIndex]};
  if (auto it = documents.find(slot); it != documents.end()) return it->second;
  std::shared_ptr<RenderDocument> document;
  // A car number can come from a recording: one outside the table is a
  // failed car, not a path built from nothing.
  if (const char* code = CarCode(key[kKeyCar]); code == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "There is no car number %d.", key[kKeyCar]);
  } else {
    ModelOptions options = CarOptions(key, paint, masks);
    options.paletteVariantCount = kLightVariants;
    options.recolorVariant = CarLightsPalette;
    document = UploadModel(renderer, assets / ("cars/" + std::string(code) + ".gltf"), options);
  }
  documents.emplace(slot, document);
  return document;
}

CarLevel LoadCarLevel(const std::shared_ptr<RenderDocument>& document, const CarKey& key, int level) {
  CarLevel out;
  if (!document) return out;
  const std::string root = "lod" + std::to_string(level);
  const std::string prefix = root + "-";
  ModelOptions options;
  options.nodeName.emplace(root);
  options.paintColor = KeyColour(key);
  options.quiet = true;
  const bool custom = key[kKeyCustomPaint] != 0;
  // Level 1 takes "lod1-nearDetail" and "lod1-textured" from below "lod1" for its body; with
  // custom paint the textured node is left out.
  options.nodeFilter = [near = prefix + "nearDetail", textured = prefix + "textured", custom](const std::string& name) {
    return name == near || (!custom && name == textured);
  };
  options.paletteVariantCount = kLightVariants;
  out.body = InstantiateModel(document, options);
  // The same options are reused for the next pieces, so the variants are switched off once the
  // body, which shows the lights, is made.
  options.paletteVariantCount = 0;
  options.nodeFilter = [wanted = prefix + "paint"](const std::string& name) { return name == wanted; };
  out.paint = InstantiateModel(document, options);
  options.nodeFilter = [wanted = prefix + "underside"](const std::string& name) { return name == wanted; };
  out.underside = InstantiateModel(document, options);
  // The highlighted piece is looked up as a root of its own. The underside filter must go first,
  // or it would still be applied to this node.
  options.nodeFilter = nullptr;
  options.nodeName.emplace(prefix + "highlighted");
  options.forceTextureGen = custom;
  out.highlighted = InstantiateModel(document, options);
  return out;
}

CarModels LoadCarModels(std::shared_ptr<RenderDocument> document, const CarKey& key) {
  CarModels out;
  if (!document) return out;
  CarLevel level0 = LoadCarLevel(document, key, 0);
  const auto node = [&](std::string name, bool beams) {
    ModelOptions options;
    options.nodeName.emplace(std::move(name));
    options.paintColor = KeyColour(key);
    // A car without beams is normal; one without a snow wheel is reported.
    options.quiet = beams;
    options.respectCycleType = beams;
    return InstantiateModel(document, options);
  };
  std::unique_ptr<SceneModel> wheel = node("lod0-wheel0", false);
  std::unique_ptr<SceneModel> wheelSnow = node("lod0-wheelSnow0", false);
  std::unique_ptr<SceneModel> beams = node("lod0-headlightBeams", true);
  // The pieces stay in locals until this check, so a refused car returns wholly empty and
  // DrawRaceCar stops at its missing level 0. An underside alone does not count as a body.
  if ((!level0.body && !level0.paint && !level0.highlighted) || !wheel) return out;
  out.levels[0] = std::move(level0);
  out.wheel = std::move(wheel);
  out.wheelSnow = std::move(wheelSnow);
  out.headlightBeams = std::move(beams);
  return out;
}

bool CarLightsPalette(SDL_Palette* palette, int material, int variant) {
  // Sixteen entries are copied out and written back below, so a shorter palette is turned away
  // before it is read.
  if (palette == nullptr || palette->ncolors < 16) return false;
  if (material != kLightsMaterial && material != kTailLightsMaterial) return false;
  std::array<SDL_Color, 16> colours{};
  // Working on a copy keeps the entries not assigned below as they were.
  std::copy(palette->colors, palette->colors + 16, colours.begin());
  const bool lit = (variant & 1) != 0;
  const bool brake = (variant & 2) != 0;
  const bool reverse = (variant & 4) != 0;
  if (material == kLightsMaterial) {
    // Lit makes the last four entries transparent, unlit makes them opaque.
    for (size_t c = 12; c < 16; ++c) colours[c].a = lit ? 0 : 255;
  } else {
    colours[6] = FromRgba5551(reverse ? 0xFFFE : 0xC631);
    colours[7] = {148, 74, 0, 255};
    // Braking wins over lit in this entry and in 13. With both set, variant 3, entry 8 takes the
    // brake colour while entry 10, which ignores braking, takes the lit one.
    colours[8] = FromRgba5551(brake ? 0xF904 : lit ? 0x9082 : 0xA001);
    colours[9] = FromRgba5551(brake ? 0xF904 : 0xA001);
    colours[10] = FromRgba5551(lit ? 0x9082 : 0xA001);
    colours[11] = FromRgba5551(reverse ? 0xE738 : 0xAD6B);
    colours[12] = {123, 49, 0, 255};
    colours[13] = FromRgba5551(brake ? 0xC000 : lit ? 0x7000 : 0x9001);
    colours[14] = FromRgba5551(brake ? 0xC000 : 0x9001);
    colours[15] = FromRgba5551(lit ? 0x7000 : 0x9001);
  }
  return SDL_SetPaletteColors(palette, colours.data(), 0, 16);
}

int CarLightsVariant(const Vehicle& vehicle) {
  int variant = 0;
  if (weatherFlags.nightWeather != 0 || weatherFlags.rainWeather != 0) variant |= 1;
  // A vehicle without a pad counts as not braking. Braking at night in gear 0 sets all three bits,
  // 1 + 2 + 4 = 7, the last variant.
  if (vehicle.pad != nullptr && (vehicle.pad->buttons & (pad::kBrake | pad::kAccelerateBrake)) != 0) variant |= 2;
  // The engine drives backwards in gear 0 (the ghost frames record it so).
  if (vehicle.gear == 0) variant |= 4;
  return variant;
}

}  // namespace brackwind
