#pragma once
// How a damaged car looks: its images darken by three 64 x 64 masks where
// it was hit (made once when its document is uploaded), and its body is
// dented by a per-vehicle displacement buffer that follows the vertices the
// engine moved in its own copy of the car.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "raceview/car_models.h"
#include "render/gpu_texture.h"
#include "render/model_image.h"

#include "sdl/pack_file.h"

namespace brackwind {

class SceneModel;
class SceneRenderer;
struct Vehicle;

// Paint/damage1.png .. damage3.png under `directory` (their red bytes), for
// `car`. Any missing or malformed mask disables damage for the race: one
// warning naming the first bad file, and car -1 with empty masks.
CarDamageMasks LoadDamageMasks(const PackEntry& directory, std::int32_t car);

// The last damage a vehicle was drawn with and the dents made for it.
struct DisplacementCache {
  std::array<std::uint16_t, 8> damage{};
  CarKey key{};
  std::shared_ptr<VertexDisplacement> displacement;
};

// The displacement of the vehicle's dents for the positions of `paint`'s
// first mesh; rebuilt (and uploaded) only when the vehicle's eight zone
// damage amounts or the key changed since the cache saw them. Null when
// nothing is dented.
std::shared_ptr<VertexDisplacement> UpdateDamageDisplacement(SceneRenderer& renderer, DisplacementCache& cache,
                                                             const Vehicle& vehicle, const CarKey& key,
                                                             const SceneModel* paint);

}  // namespace brackwind
