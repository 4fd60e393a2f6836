/*
 * Keeps the race engine's textures as RGBA pixels, 8 bits a channel, and gives the engine a table
 * of callbacks to make, expand and clear them. One EngineTextures record, owned by the caller, is
 * published as an SDL global property, and the free functions find it there. CreateEngineTextures
 * must therefore come first: without a record, creation returns 0 and lookups return null. A
 * texture's id is its place in the record's list, counted from 1, so the same numbers are given
 * out again after the list is cleared.
 */
#include "race/engine_textures.h"

#include <SDL3/SDL.h>

#include <cstring>

namespace brackwind {

std::uint8_t engineTextureFixedBlock[64];

namespace {

EngineTextures* Published() {
  return static_cast<EngineTextures*>(SDL_GetPointerProperty(SDL_GetGlobalProperties(), kEngineTexturesProperty, nullptr));
}

bool Accepted(std::int32_t texelFormat, std::int32_t paletteFormat) {
  return texelFormat == kIndexedTexels && paletteFormat == kPalette16;
}

void Nothing1(void*) {}
void Nothing2(std::int32_t, std::int32_t) {}
void Nothing0() {}

std::uint32_t CreateSlot(const std::uint8_t* texels, const std::uint8_t* palette, std::int32_t width,
                         std::int32_t height, std::int32_t stride, std::int32_t texelFormat, std::int32_t paletteFormat,
                         std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                         std::int32_t, std::int32_t) {
  return CreateEngineTexture(texels, palette, width, height, stride, texelFormat, paletteFormat);
}

std::uint64_t Address(const void* p) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

// The two bytes form one big-endian value: five bits each of red, green and blue, then one of
// alpha. F8 01 becomes 255, 0, 0, 255. The scaling rounds down, so a level of 16 gives 131.
void ConvertRgba5551(std::uint8_t high, std::uint8_t low, std::uint8_t out[4]) {
  const auto v = static_cast<std::uint32_t>(high << 8 | low);
  out[0] = static_cast<std::uint8_t>(((v >> 11) & 31u) * 255u / 31u);
  out[1] = static_cast<std::uint8_t>(((v >> 6) & 31u) * 255u / 31u);
  out[2] = static_cast<std::uint8_t>(((v >> 1) & 31u) * 255u / 31u);
  out[3] = (v & 1u) != 0 ? 255 : 0;
}

// The record must stay at its address while it is published, since the property and the table's
// address slots point into it.
void CreateEngineTextures(EngineTextures& record) {
  record.textures.clear();
  EngineTextureCallbacks& c = record.callbacks;
  std::memset(&c, 0, sizeof c);
  c.slot0 = Nothing1;
  c.slot1 = Nothing2;
  c.createTexture = CreateSlot;
  // The cast picks the overload that checks the formats.
  c.expandTexels = static_cast<std::int32_t (*)(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::int32_t,
                                                std::int32_t, std::int32_t, std::int32_t, std::int32_t)>(
      ExpandPalettedTexels);
  c.slot4 = Nothing0;
  c.slot5 = Nothing0;
  c.slot6 = Nothing0;
  c.clearTextures = ClearEngineTextures;
  c.slot8 = Nothing0;
  c.addressSlots[0] = Address(c.scratch);
  c.addressSlots[1] = Address(c.scratch + 2048);
  c.addressSlots[2] = Address(c.scratch + 2048);
  c.addressSlots[3] = Address(engineTextureFixedBlock);
  const std::uint8_t selection[8] = {3, 3, 0, 1, 2, 2, 0, 0};
  std::memcpy(c.selection, selection, sizeof selection);
  SDL_SetPointerProperty(SDL_GetGlobalProperties(), kEngineTexturesProperty, &record);
  SetEngineTextureEntry(GetEngineTextureCallbacks);
}

// Withdraws the entry only if this record is the published one, so that destroying an older record
// does not cut off a newer one. Its textures are dropped either way.
void DestroyEngineTextures(EngineTextures& record) {
  if (Published() == &record) {
    SDL_ClearProperty(SDL_GetGlobalProperties(), kEngineTexturesProperty);
    SetEngineTextureEntry(nullptr);
  }
  record.textures.clear();
  record.textures.shrink_to_fit();
}

EngineTextureCallbacks* GetEngineTextureCallbacks() {
  EngineTextures* bridge = Published();
  return bridge != nullptr ? &bridge->callbacks : nullptr;
}

std::uint8_t* GetEngineTextureScratch() {
  EngineTextures* bridge = Published();
  return bridge != nullptr ? bridge->callbacks.scratch : nullptr;
}

std::uint32_t CreateEngineTexture(const std::uint8_t* texels, const std::uint8_t* palette, std::int32_t width,
                                  std::int32_t height, std::int32_t stride, std::int32_t texelFormat,
                                  std::int32_t paletteFormat) {
  if (!Accepted(texelFormat, paletteFormat)) return 0;
  return CreateEngineTexture(texels, palette, width, height, stride);
}

std::uint32_t CreateEngineTexture(const std::uint8_t* texels, const std::uint8_t* palette, std::int32_t width,
                                  std::int32_t height, std::int32_t stride) {
  EngineTextures* bridge = Published();
  // A width or height of 0 passes and makes an empty texture with an id of its own.
  if (bridge == nullptr || width < 0 || height < 0) return 0;
  EngineTexture texture;
  texture.width = width;
  texture.height = height;
  texture.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  std::uint8_t* out = texture.pixels.data();
  for (std::int32_t r = 0; r < height; ++r) {
    for (std::int32_t c = 0; c < width; ++c) {
      // The stride steps over padding between rows: with stride 64, column 5 of row 2 is at 133.
      // The index picks a two-byte palette entry, so index 255 reads bytes 510 and 511.
      const std::size_t index = texels[static_cast<std::ptrdiff_t>(r) * stride + c];
      ConvertRgba5551(palette[2 * index], palette[2 * index + 1], out);
      out += 4;
    }
  }
  bridge->textures.push_back(std::move(texture));
  // The size after adding is the id: the first texture gets 1, which leaves 0 free to mean
  // failure.
  return static_cast<std::uint32_t>(bridge->textures.size());
}

std::int32_t ExpandPalettedTexels(std::uint8_t* destination, const std::uint8_t* texels, const std::uint8_t* palette,
                                  std::int32_t width, std::int32_t height, std::int32_t stride,
                                  std::int32_t texelFormat, std::int32_t paletteFormat) {
  if (!Accepted(texelFormat, paletteFormat)) return 0;
  return ExpandPalettedTexels(destination, texels, palette, width, height, stride);
}

std::int32_t ExpandPalettedTexels(std::uint8_t* destination, const std::uint8_t* texels, const std::uint8_t* palette,
                                  std::int32_t width, std::int32_t height, std::int32_t stride) {
  if (width <= 0 || height <= 0) return 0;
  for (std::int32_t r = 0; r < height; ++r) {
    for (std::int32_t c = 0; c < width; ++c) {
      const std::size_t index = texels[static_cast<std::ptrdiff_t>(r) * stride + c];
      *destination++ = palette[2 * index];
      *destination++ = palette[2 * index + 1];
    }
  }
  // The number of bytes written, two a texel: 32 by 32 gives 2048.
  return width * height * 2;
}

void ClearEngineTextures() {
  EngineTextures* bridge = Published();
  if (bridge != nullptr) bridge->textures.clear();
}

// The pointer lasts only until the list next changes, as adding a texture can move them all.
EngineTexture* GetEngineTexture(std::uint32_t id) {
  EngineTextures* bridge = Published();
  if (bridge == nullptr || id == 0 || id > bridge->textures.size()) return nullptr;
  return &bridge->textures[id - 1];
}

// texels16 must hold two bytes for each pixel of the existing size, which stays as it is. An
// unknown id does nothing. The version goes up so that a reader can tell the pixels changed.
void ReplaceEngineTexels(std::uint32_t id, const std::uint8_t* texels16) {
  EngineTexture* texture = GetEngineTexture(id);
  if (texture == nullptr) return;
  const std::size_t count = static_cast<std::size_t>(texture->width) * static_cast<std::size_t>(texture->height);
  texture->pixels.clear();
  texture->pixels.resize(count * 4);
  for (std::size_t i = 0; i < count; ++i) ConvertRgba5551(texels16[2 * i], texels16[2 * i + 1], &texture->pixels[4 * i]);
  texture->version += 1;
}

}  // namespace brackwind
