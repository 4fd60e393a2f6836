#include "raceview/car_damage.h"

#include <SDL3/SDL.h>

#include <cstring>
#include <string>
#include <utility>

#include "engine/model_loader.h"
#include "engine/vehicle.h"
#include "render/scene_model.h"
#include "render/scene_renderer.h"
#include "sdl/pack_file.h"
#include "sdl/png_io.h"

namespace brackwind {

CarDamageMasks LoadDamageMasks(const PackEntry& directory, std::int32_t car) {
  CarDamageMasks out;
  for (int k = 1; k <= 3; ++k) {
    const PackEntry path = directory / ("Paint/damage" + std::to_string(k) + ".png");
    // Bounded decode: a mask is 64 x 64, anything bigger is refused unread.
    // Opened as every pack file is: a pipe in its place is refused, not
    // waited on.
    // Its pixels are charged as they are decoded.
    auto stream = OpenPackStream(path, PackFileKind::kPicture, PackHold::Window(0));
    SurfacePtr surface(stream ? LoadPngIO(*stream, true, kDamageMaskBytes) : nullptr);
    const auto rgba = surface ? SurfaceToRgba(surface.get()) : std::nullopt;
    if (!rgba || rgba->width != 64 || rgba->height != 64) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Invalid 64x64 damage mask %s.", path.Name().c_str());
      // The race goes on without damage on the cars, but a mask that is
      // there and cannot be used is the pack's fault like any other file:
      // noted, so that the race's refusal names it (a mod's leaves the mod
      // out). A mask that is not there is only missing.
      std::string reason;
      if (!stream) {
        reason = stream.error().reason;
      } else if (!rgba) {
        reason = "it is not a PNG picture the game can read, or more than the 64 x 64 pixels of a damage mask";
      } else {
        reason = "it is " + std::to_string(rgba->width) + " x " + std::to_string(rgba->height) +
                 " pixels, not the 64 x 64 of a damage mask";
      }
      if (stream || stream.error().fault != PackReadFault::kMissing) NoteRefusedEntry(path, reason);
      return CarDamageMasks{};
    }
    std::vector<uint8_t>& mask = out.masks[static_cast<size_t>(k - 1)];
    mask.reserve(kDamageMaskBytes);
    for (size_t pixel = 0; pixel < kDamageMaskBytes; ++pixel) mask.push_back(rgba->pixels[pixel * 4]);
  }
  out.car = car;
  return out;
}

std::shared_ptr<VertexDisplacement> UpdateDamageDisplacement(SceneRenderer& renderer, DisplacementCache& cache,
                                                             const Vehicle& vehicle, const CarKey& key,
                                                             const SceneModel* paint) {
  std::array<std::uint16_t, 8> damage{};
  for (size_t zone = 0; zone < damage.size(); ++zone) damage[zone] = static_cast<std::uint16_t>(vehicle.damage[zone]);
  if (damage == cache.damage && key == cache.key) return cache.displacement;
  cache.damage = damage;
  cache.key = key;
  std::span<const std::array<float, 3>> positions;
  if (paint != nullptr) positions = paint->FirstMeshPositions();
  std::vector<std::array<float, 3>> moved;
  if (!positions.empty()) {
    moved = GetVertexDisplacements(vehicle.car, {positions.front().data(), positions.size() * 3});
  }
  cache.displacement = moved.empty() ? nullptr : renderer.UploadDisplacement(moved);
  return cache.displacement;
}

}  // namespace brackwind
