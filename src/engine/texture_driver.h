#pragma once
// The graphics driver record the engine creates its textures through: nine
// function slots followed by words and a data area that the engine itself
// fills. The host's texture bridge owns the record and registers the entry
// that finds it; without one the engine creates no textures.
#include <cstdint>

namespace brackwind {

struct EngineTextureCallbacks {
  void (*slot0)(void*);
  void (*slot1)(std::int32_t, std::int32_t);
  // Texels, palette, width, height, row stride, texel format, palette
  // format and eight further arguments; returns the texture id or 0.
  std::uint32_t (*createTexture)(const std::uint8_t* texels, const std::uint8_t* palette, std::int32_t width,
                                 std::int32_t height, std::int32_t stride, std::int32_t texelFormat,
                                 std::int32_t paletteFormat, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                 std::int32_t, std::int32_t, std::int32_t, std::int32_t);
  // Expands indexed texels through a palette to two bytes a texel; returns
  // the bytes written or 0.
  std::int32_t (*expandTexels)(std::uint8_t* destination, const std::uint8_t* texels, const std::uint8_t* palette,
                               std::int32_t width, std::int32_t height, std::int32_t stride, std::int32_t texelFormat,
                               std::int32_t paletteFormat);
  void (*slot4)();
  void (*slot5)();
  void (*slot6)();
  void (*clearTextures)();
  void (*slot8)();
  // Word 0 is set while palette-step variants are created.
  std::uint8_t engineWords[48];
  std::uint8_t scratch[4096];
  std::uint64_t addressSlots[4];
  std::uint8_t selection[8];
};

inline constexpr std::int32_t kIndexedTexels = 1;
inline constexpr std::int32_t kPalette16 = 2;

using TextureDriverEntry = EngineTextureCallbacks* (*)();
void SetEngineTextureEntry(TextureDriverEntry entry);
// The published driver record, or null.
EngineTextureCallbacks* EngineTextureDriver();

}  // namespace brackwind
