/*
 * Writes textures as PNG files and reads the indexed ones back, either as plain RGBA pixels or as
 * 4-bit texels with a palette of 16 big-endian RGBA5551 entries. Both save functions load the file
 * they have just written and return true only if it gives back the same content; after a false the
 * file may still exist. Reading from a file and from memory share one routine, which packs the
 * surface into the layout that saving takes.
 */
#include "convert/texture_png.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <SDL3/SDL.h>

#include "sdl/png_io.h"

namespace brackwind {

namespace {

struct PngSurfaceDeleter {
  void operator()(SDL_Surface* surface) const { SDL_DestroySurface(surface); }
};
using PngSurfacePtr = std::unique_ptr<SDL_Surface, PngSurfaceDeleter>;

// Two texels share a byte and each row starts on a new one, so a width of 5 takes 3 bytes and
// leaves the last low nibble spare.
size_t RowBytes(int32_t width) { return static_cast<size_t>((width + 1) / 2); }

// Takes ownership of the surface and frees it on every path; null, from a failed load, gives
// false. The texel span must have exactly the packed size. On a false for an index above 15, both
// outputs have already been changed.
bool ReadIndexedSurface(SDL_Surface* loaded, std::span<uint8_t> texels, std::span<uint8_t, 32> palette) {
  const PngSurfacePtr surface(loaded);
  if (!surface) {
    return false;
  }
  const SDL_Palette* colors = SDL_GetSurfacePalette(surface.get());
  // FourCC formats do not encode a bit depth in the usual way, so they count as 0 and fail the
  // test below.
  const int bits = SDL_ISPIXELFORMAT_FOURCC(surface->format) ? 0 : SDL_BITSPERPIXEL(surface->format);
  const size_t rowBytes = RowBytes(surface->w);
  if (colors == nullptr || (bits != 8 && bits != 4) || rowBytes * static_cast<size_t>(surface->h) != texels.size()) {
    return false;
  }
  // Entries the PNG does not have stay zero: with 3 colours only the first 6 bytes are filled.
  // Colours past the sixteenth are ignored.
  std::memset(palette.data(), 0, palette.size());
  const int entries = std::min(colors->ncolors, 16);
  for (int i = 0; i < entries; ++i) {
    const SDL_Color& c = colors->colors[i];
    const uint16_t entry = ReduceToRgba5551(c.r, c.g, c.b, c.a);
    palette[static_cast<size_t>(i) * 2] = static_cast<uint8_t>(entry >> 8);
    palette[static_cast<size_t>(i) * 2 + 1] = static_cast<uint8_t>(entry);
  }
  // Needed because the nibbles are ORed in below; it also leaves the spare nibble of an odd-width
  // row at zero.
  std::memset(texels.data(), 0, texels.size());
  for (int y = 0; y < surface->h; ++y) {
    const auto* row = static_cast<const uint8_t*>(surface->pixels) + static_cast<size_t>(y) * static_cast<size_t>(surface->pitch);
    for (int x = 0; x < surface->w; ++x) {
      // The left texel is the high nibble: a byte 0x3A holds index 3 and then index 10.
      const uint8_t index = bits == 8 ? row[x] : static_cast<uint8_t>(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0xF);
      // An 8-bit surface can hold indices that do not fit into a nibble.
      if (index > 15) {
        return false;
      }
      texels[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x / 2)] |=
          static_cast<uint8_t>(x % 2 == 0 ? index << 4 : index);
    }
  }
  return true;
}

}  // namespace

// Repeats the top bits of each 5-bit channel in the low ones, so 31 becomes 255 and 16 becomes
// 132. Shifting right by 3 restores the old value, so ReduceToRgba5551 undoes this exactly.
std::array<uint8_t, 4> ExpandRgba5551(uint16_t entry) {
  const auto widen = [](int c) { return static_cast<uint8_t>(c << 3 | c >> 2); };
  return {widen(entry >> 11 & 31), widen(entry >> 6 & 31), widen(entry >> 1 & 31),
          static_cast<uint8_t>((entry & 1) != 0 ? 255 : 0)};
}

// Drops the low three bits of each colour; alpha counts as set from 128 upwards. Opaque red (255,
// 0, 0, 255) gives 0xF801.
uint16_t ReduceToRgba5551(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return static_cast<uint16_t>((r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | (a >> 7));
}

bool SaveRgbaPng(const std::filesystem::path& path, std::span<const uint8_t> pixels, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * 4 * static_cast<size_t>(height)) {
    return false;
  }
  const PngSurfacePtr surface(SDL_CreateSurface(width, height, SDL_PIXELFORMAT_RGBA32));
  if (!surface) {
    return false;
  }
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  // Copied row by row because the surface's pitch may be larger than the packed row.
  for (int32_t y = 0; y < height; ++y) {
    std::memcpy(static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(y) * static_cast<size_t>(surface->pitch),
                pixels.data() + static_cast<size_t>(y) * rowBytes, rowBytes);
  }
  if (!SavePng(surface.get(), path)) {
    return false;
  }
  const PngSurfacePtr loaded(LoadPngFile(path));
  if (!loaded) {
    return false;
  }
  // The loader may return another pixel format, so the bytes are compared only after conversion to
  // the same one.
  const PngSurfacePtr rgba(SDL_ConvertSurface(loaded.get(), SDL_PIXELFORMAT_RGBA32));
  if (!rgba || rgba->w != width || rgba->h != height) {
    return false;
  }
  for (int32_t y = 0; y < height; ++y) {
    if (std::memcmp(static_cast<const uint8_t*>(rgba->pixels) + static_cast<size_t>(y) * static_cast<size_t>(rgba->pitch),
                    pixels.data() + static_cast<size_t>(y) * rowBytes, rowBytes) != 0) {
      return false;
    }
  }
  return true;
}

bool SaveIndexedPng(const std::filesystem::path& path, std::span<const uint8_t> texels,
                    std::span<const uint8_t, 32> palette, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || texels.size() != static_cast<size_t>(height) * RowBytes(width)) {
    return false;
  }
  const PngSurfacePtr surface(SDL_CreateSurface(width, height, SDL_PIXELFORMAT_INDEX8));
  if (!surface) {
    return false;
  }
  const size_t rowBytes = RowBytes(width);
  for (int32_t y = 0; y < height; ++y) {
    auto* row = static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(y) * static_cast<size_t>(surface->pitch);
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t byte = texels[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x / 2)];
      row[x] = static_cast<uint8_t>(x % 2 == 0 ? byte >> 4 : byte & 0xF);
    }
  }
  SDL_Color colors[16];
  for (size_t i = 0; i < 16; ++i) {
    const std::array<uint8_t, 4> c = ExpandRgba5551(static_cast<uint16_t>(palette[i * 2] << 8 | palette[i * 2 + 1]));
    colors[i] = {c[0], c[1], c[2], c[3]};
  }
  SDL_Palette* sdlPalette = SDL_CreatePalette(16);
  if (sdlPalette == nullptr) {
    return false;
  }
  const bool attached = SDL_SetPaletteColors(sdlPalette, colors, 0, 16) && SDL_SetSurfacePalette(surface.get(), sdlPalette);
  SDL_DestroyPalette(sdlPalette);  // the surface keeps its own reference
  if (!attached || !SavePng(surface.get(), path)) {
    return false;
  }
  // The comparison is exact, so in an odd-width row the spare nibble of the input must be zero, as
  // the reader returns it.
  std::vector<uint8_t> readTexels(texels.size(), 0);
  std::array<uint8_t, 32> readPalette{};
  return ReadIndexedPng(path, readTexels, readPalette) && std::ranges::equal(readTexels, texels) &&
         std::ranges::equal(readPalette, palette);
}

bool ReadIndexedPng(const std::filesystem::path& path, std::span<uint8_t> texels, std::span<uint8_t, 32> palette) {
  return ReadIndexedSurface(LoadPngFile(path), texels, palette);
}

bool ReadIndexedPngFromMemory(std::span<const uint8_t> png, std::span<uint8_t> texels, std::span<uint8_t, 32> palette) {
  if (png.empty()) {
    return false;
  }
  return ReadIndexedSurface(LoadPngIO(SDL_IOFromConstMem(png.data(), png.size()), true), texels, palette);
}

}  // namespace brackwind
