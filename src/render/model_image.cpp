/*
 * Turns SDL surfaces into RGBA8 pixels and stages textures of them in the caller's upload batch.
 * UploadDocumentImage drives the work: it re-colours palette copies into variants, decodes the
 * surface once, darkens that decode once per damage mask, and records the resulting textures under
 * one index of an ImageSet. With a cache, each upload first looks for identical pixels and adds
 * one user on a hit. A set filled through a cache must therefore be given back through
 * PaintTextureCache::Drop, while ImageSet::Release suits a set that owns its textures alone.
 */
#include "render/model_image.h"

#include <algorithm>
#include <cstring>

#include "render/gpu_window.h"

namespace brackwind {
namespace {

// Size comes from the image but texels from the separate span, so a darkened copy can be uploaded
// without building a second RgbaImage.
SDL_GPUTexture* AddRgba(UploadBatch& batch, const RgbaImage& image, std::span<const uint8_t> pixels, bool mipmaps) {
  return batch.AddTexture(image.width, image.height, std::as_bytes(pixels), mipmaps);
}

}  // namespace

// Releases textures directly, without touching any cache's user counts. Null entries, left by
// failed creations, are skipped. Clearing the maps afterwards makes a second call harmless.
void ImageSet::Release(SDL_GPUDevice* device) {
  auto release = [device](SDL_GPUTexture* texture) {
    if (texture != nullptr) GpuWindow::ReleaseGpuTexture(device, texture);
  };
  for (auto& [index, texture] : textures) release(texture);
  for (auto& [index, list] : variants) {
    for (SDL_GPUTexture* texture : list) release(texture);
  }
  for (auto& [index, entry] : damaged) {
    for (SDL_GPUTexture* texture : entry.stages) release(texture);
  }
  textures.clear();
  variants.clear();
  damaged.clear();
}

SurfacePtr CopySurfaceWithPalette(SDL_Surface* surface) {
  if (surface == nullptr) return nullptr;
  SurfacePtr copy(SDL_DuplicateSurface(surface));
  if (!copy) return nullptr;
  SDL_Palette* palette = SDL_GetSurfacePalette(surface);
  if (palette == nullptr) return copy;
  // Re-colouring writes palette entries in place, so the copy needs a palette separate from the
  // source's; otherwise one variant's colours would carry over into the next, which starts again
  // from the source.
  SDL_Palette* own = SDL_CreatePalette(palette->ncolors);
  if (own == nullptr) return nullptr;
  const bool ok = SDL_SetPaletteColors(own, palette->colors, 0, palette->ncolors) && SDL_SetSurfacePalette(copy.get(), own);
  // The surface holds its own reference to the palette once attached.
  SDL_DestroyPalette(own);
  if (!ok) return nullptr;
  return copy;
}

std::optional<RgbaImage> SurfaceToRgba(SDL_Surface* surface) {
  if (surface == nullptr) return std::nullopt;
  // An 8-bit palette image (every paintable image) is a table look-up; the
  // general conversion first builds a colour map for every call.
  const SDL_Palette* palette = SDL_GetSurfacePalette(surface);
  // Surfaces with a colour key take the general conversion below, because the table look-up would
  // ignore the key.
  if (surface->format == SDL_PIXELFORMAT_INDEX8 && palette != nullptr && !SDL_SurfaceHasColorKey(surface) &&
      surface->w > 0 && surface->h > 0 && surface->pixels != nullptr) {
    // Entries past the palette's colour count stay zero, so an out-of-range index byte decodes to
    // transparent black instead of reading beyond the palette.
    std::array<uint32_t, 256> table{};
    for (int c = 0; c < std::min(palette->ncolors, 256); ++c) {
      const SDL_Color& colour = palette->colors[c];
      const uint8_t bytes[4] = {colour.r, colour.g, colour.b, colour.a};
      // Copying bytes keeps R, G, B, A order in memory on either endianness.
      std::memcpy(&table[static_cast<size_t>(c)], bytes, 4);
    }
    RgbaImage image;
    image.width = surface->w;
    image.height = surface->h;
    image.pixels.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
    uint8_t* out = image.pixels.data();
    for (int32_t y = 0; y < image.height; ++y) {
      // Rows are stepped by pitch, which may exceed the width because of padding; the output is
      // packed tightly.
      const auto* row = static_cast<const uint8_t*>(surface->pixels) + static_cast<size_t>(surface->pitch) * static_cast<size_t>(y);
      for (int32_t x = 0; x < image.width; ++x, out += 4) std::memcpy(out, &table[row[x]], 4);
    }
    return image;
  }
  SurfacePtr converted(SDL_ConvertSurface(surface, SDL_PIXELFORMAT_RGBA32));
  if (!converted || converted->w <= 0 || converted->h <= 0) return std::nullopt;
  RgbaImage image;
  image.width = converted->w;
  image.height = converted->h;
  const size_t rowBytes = static_cast<size_t>(image.width) * 4;
  image.pixels.resize(rowBytes * static_cast<size_t>(image.height));
  const auto* rows = static_cast<const uint8_t*>(converted->pixels);
  for (int32_t y = 0; y < image.height; ++y) {
    std::memcpy(image.pixels.data() + rowBytes * static_cast<size_t>(y),
                rows + static_cast<size_t>(converted->pitch) * static_cast<size_t>(y), rowBytes);
  }
  return image;
}

std::vector<uint8_t> ApplyImageDamage(std::span<const uint8_t> pixels, int32_t width, int32_t height,
                                      std::span<const uint8_t> mask, const ImageDamage& damage) {
  std::vector<uint8_t> out(pixels.begin(), pixels.end());
  // Widened to 64 bits so that the doubling and subtractions below cannot overflow.
  int64_t left = damage.left;
  int64_t right = damage.right;
  int64_t bottom = damage.bottom;
  int64_t top = damage.top;
  if (left == 0 && right == 0 && bottom == 0 && top == 0) {
    right = 2 * static_cast<int64_t>(width);
    top = 2 * static_cast<int64_t>(height);
  }
  const int64_t w = right - left;
  const int64_t h = top - bottom;
  // The emptiness test also guards the divisions by w and h further down.
  if (w <= 0 || h <= 0 || mask.size() < kDamageMaskBytes || width <= 0 || height <= 0 ||
      pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    return out;
  }
  for (int64_t i = 0; i < height; ++i) {
    // Image rows run downward while top is measured upward in half-pixels. With height 64, bottom
    // 0 and top 64, v is 2i - 64: row 32 gives 0, the rectangle's first row, and row 63 gives 62.
    const int64_t v = 2 * i - (2 * static_cast<int64_t>(height) - top);
    if (v < 0 || v >= h) continue;
    for (int64_t k = 0; k < width; ++k) {
      const int64_t u = 2 * k - left;
      if (u < 0 || u >= w) continue;
      // As v < h and u < w, both scaled indices stay within 0..63. With h = 64, v = 62 picks mask
      // row 62; with h = 128, v = 62 picks row 31.
      const uint32_t m = mask[static_cast<size_t>((v * 64 / h) * 64 + (u * 64 / w))];
      uint8_t* pixel = out.data() + static_cast<size_t>((i * width + k) * 4);
      // Alpha is left alone. A colour byte of 200 under mask byte 128 becomes 25600 / 255 = 100.
      for (int c = 0; c < 3; ++c) pixel[c] = static_cast<uint8_t>(pixel[c] * m / 255);
    }
  }
  return out;
}

// Releases held textures whatever their user counts, so sets that name them must not be used
// afterwards. The device must still be alive here.
PaintTextureCache::~PaintTextureCache() {
  for (auto& [hash, entry] : entries_) GpuWindow::ReleaseGpuTexture(device_, entry.texture);
}

uint64_t PaintTextureCache::Hash(int32_t width, int32_t height, bool mipmaps, std::span<const uint8_t> pixels) {
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](uint64_t value) {
    hash ^= value;
    hash *= 1099511628211ull;
  };
  // Size and mip choice are mixed in, so the same bytes shaped 4 x 2 and 2 x 4 normally land under
  // different keys.
  mix(static_cast<uint32_t>(width));
  mix(static_cast<uint32_t>(height));
  mix(mipmaps ? 1 : 0);
  // Four bytes a step: one pixel.
  size_t i = 0;
  for (; i + 4 <= pixels.size(); i += 4) {
    uint32_t word;
    std::memcpy(&word, pixels.data() + i, 4);
    mix(word);
  }
  for (; i < pixels.size(); ++i) mix(pixels[i]);
  return hash;
}

// The hash only narrows the candidates; size, mip choice and full pixel equality decide, so a
// collision cannot return the wrong image.
SDL_GPUTexture* PaintTextureCache::Acquire(int32_t width, int32_t height, bool mipmaps,
                                           std::span<const uint8_t> pixels) {
  const auto [first, last] = entries_.equal_range(Hash(width, height, mipmaps, pixels));
  for (auto it = first; it != last; ++it) {
    Entry& entry = it->second;
    if (entry.width == width && entry.height == height && entry.mipmaps == mipmaps &&
        std::equal(entry.pixels.begin(), entry.pixels.end(), pixels.begin(), pixels.end())) {
      ++entry.users;
      return entry.texture;
    }
  }
  return nullptr;
}

void PaintTextureCache::Add(int32_t width, int32_t height, bool mipmaps, std::span<const uint8_t> pixels,
                            SDL_GPUTexture* texture) {
  // A failed creation is not remembered, so a later request for the same pixels tries again.
  // Refusing a texture already owned keeps one entry, and one count, per texture.
  if (texture == nullptr || owners_.contains(texture)) return;
  const uint64_t hash = Hash(width, height, mipmaps, pixels);
  // The pixels are copied because Acquire compares against them later; the caller's buffer may be
  // gone by then.
  entries_.emplace(hash, Entry{width, height, mipmaps, {pixels.begin(), pixels.end()}, texture, 1});
  owners_.emplace(texture, hash);
}

void PaintTextureCache::Drop(SDL_GPUTexture* texture) {
  if (texture == nullptr) return;
  const auto owner = owners_.find(texture);
  if (owner == owners_.end()) {
    GpuWindow::ReleaseGpuTexture(device_, texture);
    return;
  }
  const auto [first, last] = entries_.equal_range(owner->second);
  for (auto it = first; it != last; ++it) {
    if (it->second.texture != texture) continue;
    if (--it->second.users == 0) {
      GpuWindow::ReleaseGpuTexture(device_, texture);
      // Erasing invalidates the loop's iterator, which is why the function returns right after the
      // match.
      entries_.erase(it);
      owners_.erase(owner);
    }
    return;
  }
}

// The set keeps its pointers, so drop it once only: a second pass would take away users belonging
// to other sets.
void PaintTextureCache::Drop(const ImageSet& set) {
  for (const auto& [index, texture] : set.textures) Drop(texture);
  for (const auto& [index, list] : set.variants) {
    for (SDL_GPUTexture* texture : list) Drop(texture);
  }
  for (const auto& [index, entry] : set.damaged) {
    for (SDL_GPUTexture* texture : entry.stages) Drop(texture);
  }
}

namespace {

// A texture of these pixels: the cache's when it holds one, else a new one
// staged in the batch and handed to the cache.
SDL_GPUTexture* SharedRgba(UploadBatch& batch, PaintTextureCache& cache, const RgbaImage& image,
                           std::span<const uint8_t> pixels, bool mipmaps) {
  // Acquire must come first: Add does not look for equal pixels and would store a duplicate.
  if (SDL_GPUTexture* texture = cache.Acquire(image.width, image.height, mipmaps, pixels)) return texture;
  SDL_GPUTexture* texture = AddRgba(batch, image, pixels, mipmaps);
  cache.Add(image.width, image.height, mipmaps, pixels, texture);
  return texture;
}

// A texture of these pixels: through the cache when there is one (shared
// with every document that painted the same texels), else a new one.
SDL_GPUTexture* UploadRgba(UploadBatch& batch, PaintTextureCache* cache, const RgbaImage& image,
                           std::span<const uint8_t> pixels, bool mipmaps) {
  if (cache != nullptr) return SharedRgba(batch, *cache, image, pixels, mipmaps);
  return AddRgba(batch, image, pixels, mipmaps);
}

}  // namespace

bool UploadDocumentImage(UploadBatch& batch, ImageSet& set, uint64_t index, SDL_Surface* surface,
                         const PaintSource& source, const ImageDecodeOptions& options, PaintTextureCache* cache) {
  if (options.recolorVariant && source.material >= 0 && surface != nullptr && SDL_GetSurfacePalette(surface)) {
    std::vector<SDL_GPUTexture*> variants;
    // Stopping at the first failure keeps list position equal to variant number: if variant 2
    // fails, the list holds 0 and 1, and 3 is not tried.
    for (int32_t v = 0; v < options.variantCount; ++v) {
      SurfacePtr copy = CopySurfaceWithPalette(surface);
      if (!copy) break;
      if (!options.recolorVariant(SDL_GetSurfacePalette(copy.get()), source.material, v)) break;
      const auto rgba = SurfaceToRgba(copy.get());
      if (!rgba) break;
      variants.push_back(UploadRgba(batch, cache, *rgba, rgba->pixels, options.mipmaps));
    }
    if (!variants.empty()) set.variants[index] = std::move(variants);
  }
  const auto rgba = SurfaceToRgba(surface);
  if (!rgba) return false;
  if (source.damage) {
    DamagedImage entry{source.damage->region, {}};
    // Each mask yields a stage, even an empty one, whose pixels then equal the undamaged image.
    // With a cache, such stages and the base image share one texture, counted once per use.
    for (const auto& mask : options.damageMasks) {
      const auto darkened = ApplyImageDamage(rgba->pixels, rgba->width, rgba->height, mask, *source.damage);
      entry.stages.push_back(UploadRgba(batch, cache, *rgba, darkened, options.mipmaps));
    }
    set.damaged[index] = std::move(entry);
  }
  set.textures[index] = UploadRgba(batch, cache, *rgba, rgba->pixels, options.mipmaps);
  return true;
}

}  // namespace brackwind
