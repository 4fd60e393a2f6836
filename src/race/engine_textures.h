#pragma once
// The race engine's textures on the host side. The engine hands over 8-bit
// palette indices with 16-bit RGBA5551 palettes; the bridge keeps them as
// RGBA8 textures in memory, addressed by 1-based ids, for the race view to
// upload. It also holds the driver record the engine expects: nine function
// slots followed by words and a data area that the engine fills itself.
//
// The shell creates one bridge per pass and publishes it as the SDL global
// property "brackwind.engine-textures"; every entry below that works on "the
// published bridge" does nothing (returns 0 or null) when none is published.
#include <cstdint>
#include <vector>

#include "engine/texture_driver.h"

namespace brackwind {

inline constexpr char kEngineTexturesProperty[] = "brackwind.engine-textures";

struct EngineTexture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;  // RGBA, rows top to bottom
  std::int32_t version = 0;          // raised each time the texels are replaced
};

struct EngineTextures {
  std::vector<EngineTexture> textures;  // id n is element n - 1
  EngineTextureCallbacks callbacks;
};

// The address of the engine's own fixed data block that the fourth address
// slot names.
extern std::uint8_t engineTextureFixedBlock[64];

void CreateEngineTextures(EngineTextures& record);
void DestroyEngineTextures(EngineTextures& record);

EngineTextureCallbacks* GetEngineTextureCallbacks();
std::uint8_t* GetEngineTextureScratch();

// Texel format 1 (8-bit indices) with palette format 2 (16-bit entries) is
// the only combination accepted; others give 0.
std::uint32_t CreateEngineTexture(const std::uint8_t* texels, const std::uint8_t* palette, std::int32_t width,
                                  std::int32_t height, std::int32_t stride, std::int32_t texelFormat,
                                  std::int32_t paletteFormat);
std::uint32_t CreateEngineTexture(const std::uint8_t* texels, const std::uint8_t* palette, std::int32_t width,
                                  std::int32_t height, std::int32_t stride);
// Copies each texel's two palette bytes, in stored order, to destination;
// returns the bytes written.
std::int32_t ExpandPalettedTexels(std::uint8_t* destination, const std::uint8_t* texels, const std::uint8_t* palette,
                                  std::int32_t width, std::int32_t height, std::int32_t stride,
                                  std::int32_t texelFormat, std::int32_t paletteFormat);
std::int32_t ExpandPalettedTexels(std::uint8_t* destination, const std::uint8_t* texels, const std::uint8_t* palette,
                                  std::int32_t width, std::int32_t height, std::int32_t stride);
void ClearEngineTextures();
EngineTexture* GetEngineTexture(std::uint32_t id);
// Replaces the texels from width x height big-endian RGBA5551 entries.
void ReplaceEngineTexels(std::uint32_t id, const std::uint8_t* texels16);

// One big-endian RGBA5551 entry as RGBA8.
void ConvertRgba5551(std::uint8_t high, std::uint8_t low, std::uint8_t out[4]);

}  // namespace brackwind
