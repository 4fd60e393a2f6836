#pragma once
// The images of a converted model turned into the textures its draws use:
// each image as RGBA8, palette variants of paintable images made by a
// caller's re-colouring, and three copies darkened by a car's damage masks.
// Textures are created through the caller's upload batch; nothing here
// submits or logs.
#include <SDL3/SDL.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "render/gpu_texture.h"

namespace brackwind {

// The part of a car body an image shows (the engine's damage zone 0..7) and
// the rectangle of it that the masks darken, in half-pixel units: left and
// right from the left edge, bottom and top upward from the bottom edge. All
// four zero: the whole image.
struct ImageDamage {
  int32_t region = 0;
  int32_t left = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t top = 0;
};

inline constexpr size_t kDamageMaskBytes = 64 * 64;

// Three 64 x 64 masks (row-major from the top, one byte a pixel); mask k
// darkens damage stage k + 1, a byte m scaling colour to m / 255.
struct CarDamageMasks {
  int32_t car = -1;
  std::array<std::vector<uint8_t>, 3> masks;
};

// Re-colours one palette variant in place; false ends the variants.
using RecolorVariantFn = std::function<bool(SDL_Palette* palette, int32_t material, int32_t variant)>;

struct ImageDecodeOptions {
  int32_t variantCount = 0;
  RecolorVariantFn recolorVariant;
  std::array<std::vector<uint8_t>, 3> damageMasks;
  bool mipmaps = false;
};

struct SurfaceDeleter {
  void operator()(SDL_Surface* surface) const { SDL_DestroySurface(surface); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// A paintable image kept undecoded for re-colouring.
struct PaintSource {
  SurfacePtr surface;
  int32_t material = -1;
  std::optional<ImageDamage> damage;
};

struct DamagedImage {
  int32_t region = 0;
  std::vector<SDL_GPUTexture*> stages;  // three
};

// The textures of one document's images, or of one paint colour of them.
// A texture that could not be created is stored as null.
struct ImageSet {
  std::map<uint64_t, SDL_GPUTexture*> textures;
  std::map<uint64_t, std::vector<SDL_GPUTexture*>> variants;
  std::map<uint64_t, DamagedImage> damaged;
  void Release(SDL_GPUDevice* device);
};

struct RgbaImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // R, G, B, A; rows without padding
};

// Decodes one image into `set` under `index`. False only when the image
// itself cannot be converted to RGBA.
bool UploadDocumentImage(UploadBatch& batch, ImageSet& set, uint64_t index, SDL_Surface* surface,
                         const PaintSource& source, const ImageDecodeOptions& options);

// A duplicate of `surface` with a palette of its own (when it has one), or null.
SurfacePtr CopySurfaceWithPalette(SDL_Surface* surface);

std::optional<RgbaImage> SurfaceToRgba(SDL_Surface* surface);

// The pixels with the damage rectangle darkened by the 64 x 64 mask
// stretched over it; unchanged for an empty rectangle or a short mask.
std::vector<uint8_t> ApplyImageDamage(std::span<const uint8_t> pixels, int32_t width, int32_t height,
                                      std::span<const uint8_t> mask, const ImageDamage& damage);

}  // namespace brackwind
