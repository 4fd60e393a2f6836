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
#include <unordered_map>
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

// Painted textures shared by content: two images (of one document in two
// paint colours, or of two car documents) that come out as the same pixels
// share one texture, rather than each making and uploading its own; a
// colour that leaves a light image's palette entries alone, say, reuses the
// light image's textures. Each texture counts the sets that use it and is
// released when the last one drops it.
class PaintTextureCache {
 public:
  explicit PaintTextureCache(SDL_GPUDevice* device) : device_(device) {}
  ~PaintTextureCache();
  PaintTextureCache(const PaintTextureCache&) = delete;
  PaintTextureCache& operator=(const PaintTextureCache&) = delete;

  // A held texture of exactly these pixels (and size and mip choice), with
  // one more user; null when there is none.
  SDL_GPUTexture* Acquire(int32_t width, int32_t height, bool mipmaps, std::span<const uint8_t> pixels);
  // Takes a newly made texture of these pixels, with one user.
  void Add(int32_t width, int32_t height, bool mipmaps, std::span<const uint8_t> pixels, SDL_GPUTexture* texture);
  // One user less; the texture is released when none is left. Textures the
  // cache does not hold are released at once.
  void Drop(SDL_GPUTexture* texture);
  // Drops every texture a set names.
  void Drop(const ImageSet& set);
  size_t Size() const { return owners_.size(); }

 private:
  struct Entry {
    int32_t width;
    int32_t height;
    bool mipmaps;
    std::vector<uint8_t> pixels;
    SDL_GPUTexture* texture;
    uint32_t users;
  };
  static uint64_t Hash(int32_t width, int32_t height, bool mipmaps, std::span<const uint8_t> pixels);
  SDL_GPUDevice* device_;
  std::unordered_multimap<uint64_t, Entry> entries_;
  std::unordered_map<SDL_GPUTexture*, uint64_t> owners_;  // texture -> hash
};

struct RgbaImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // R, G, B, A; rows without padding
};

// Decodes one image into `set` under `index`. False only when the image
// itself cannot be converted to RGBA. With a cache, textures whose pixels
// the cache already holds are reused, and new ones go into the cache (which
// then owns them).
bool UploadDocumentImage(UploadBatch& batch, ImageSet& set, uint64_t index, SDL_Surface* surface,
                         const PaintSource& source, const ImageDecodeOptions& options,
                         PaintTextureCache* cache = nullptr);

// A duplicate of `surface` with a palette of its own (when it has one), or null.
SurfacePtr CopySurfaceWithPalette(SDL_Surface* surface);

std::optional<RgbaImage> SurfaceToRgba(SDL_Surface* surface);

// The pixels with the damage rectangle darkened by the 64 x 64 mask
// stretched over it; unchanged for an empty rectangle or a short mask.
std::vector<uint8_t> ApplyImageDamage(std::span<const uint8_t> pixels, int32_t width, int32_t height,
                                      std::span<const uint8_t> mask, const ImageDamage& damage);

}  // namespace brackwind
