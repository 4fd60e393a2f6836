#pragma once
// The records shared by the display-list walker, the material and image
// steps, the glTF writer and the model conversion.
#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brackwind {

// A texture that a tile refers to, resolved to offsets in the model image.
struct TextureImageRef {
  uint64_t texelOffset = 0;
  uint64_t paletteOffset = 0;
  bool hasPalette = false;
  bool rendererPalette = false;  // palette 14, supplied at draw time
  uint32_t format = 0;           // 0 RGBA, 1 YUV, 2 colour-indexed, 3 IA, 4 I
  uint32_t size = 0;             // 0 = 4, 1 = 8, 2 = 16, 3 = 32 bits a texel
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t line = 0;  // row pitch in 64-bit words; 0 = derived from the width
  bool valid = false;

  bool operator==(const TextureImageRef&) const = default;
};

// Orders references the way images are keyed: an absent palette sorts first.
struct TextureImageRefLess {
  bool operator()(const TextureImageRef& a, const TextureImageRef& b) const {
    auto key = [](const TextureImageRef& r) {
      return std::make_tuple(r.texelOffset, r.hasPalette, r.hasPalette ? r.paletteOffset : 0,
                             r.rendererPalette, r.format, r.size, r.width, r.height, r.line);
    };
    return key(a) < key(b);
  }
};

// One distinct render state of the console's rasteriser.
struct RdpMaterial {
  TextureImageRef texel0;
  uint32_t clampMirrorS = 0, clampMirrorT = 0;  // bit 0 mirror, bit 1 clamp
  uint32_t width = 0, height = 0;               // the texture tile's size in texels
  uint32_t shiftS = 0, shiftT = 0;
  uint32_t uls = 0, ult = 0;  // 10.2 fixed point
  double scaleS = 0, scaleT = 0;
  bool lit = false;
  bool doubleSided = false;
  uint32_t alphaMode = 0;  // 0 opaque, 1 mask, 2 blend
  std::optional<std::array<uint8_t, 4>> baseColor;
  uint32_t combineW0 = 0, combineW1 = 0;
  uint32_t otherModeH = 0, otherModeL = 0, geometryMode = 0;
  uint32_t primColor = 0, envColor = 0;
  bool snowPrim = false, snowEnv = false;
  TextureImageRef texel1;
  std::string label;

  bool operator==(const RdpMaterial&) const = default;
};

// The render state a display-list walk starts from.
struct WalkStartState {
  bool lighting = false;
  bool doubleSided = false;
  std::optional<TextureImageRef> texture;
  uint32_t combineW0 = 0, combineW1 = 0;
  bool textureGeneration = false;
  bool rendererPalette14 = false;
  uint32_t otherModeL = 0;
  bool detectSnow = false;
};

// Where a kind of model lives in console memory and where its texture table is.
struct ModelLayout {
  uint32_t baseAddress = 0;
  uint64_t textureCountOffset = 0;
  uint64_t textureTableOffset = 0;
  bool applyTextureTable = false;
};

inline constexpr ModelLayout kCarModelLayout{0x803C8000u, 16, 20, false};
inline constexpr ModelLayout kTrackModelLayout{0x80025C00u, 24, 28, true};
inline constexpr ModelLayout kPartsModelLayout{0, 0, 0, false};

// One display list to convert, with the glTF nodes that draw it.
struct ModelDisplayList {
  std::string name;
  uint32_t address = 0;
  std::vector<std::pair<std::string, nlohmann::json>> nodes;
  std::optional<size_t> rootIndex;
  WalkStartState startState;
};

struct VertexAnimationKey {
  float time = 0;
  uint64_t dataOffset = 0;  // of the key's positions then normals, in the model image
};

struct VertexAnimation {
  uint32_t vertexAddress = 0;
  uint64_t vertexCount = 0;
  uint16_t flags = 0;
  float startTime = 0, endTime = 0, time = 0;
  std::vector<VertexAnimationKey> keys;
};

// A decoded image of a converted model.
struct ConvertedImage {
  std::string name;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;   // RGBA8
  std::vector<uint8_t> indices;  // 4-bit, two a byte, high nibble first; paintable only
  std::vector<uint8_t> palette;  // 16 big-endian RGBA5551 entries; paintable only
  int paintSlot = -1;
  uint64_t sourceOffset = 0;
};

// A converted model: the glTF document, its one buffer and its images.
struct GltfModel {
  nlohmann::json document;
  std::vector<uint8_t> buffer;
  std::vector<ConvertedImage> images;
};

// One key of an animated texture.
struct TextureKey {
  uint32_t time = 0;  // 0xFFFFFFFF marks the snow key
  uint32_t texelSource = 0;
  uint32_t paletteSource = 0;
};

// One record of a model's texture table.
struct ModelTextureRecord {
  uint32_t texelAddress = 0;
  uint32_t paletteAddress = 0;
  uint32_t texelSize = 0;
  uint32_t paletteSize = 0;
  uint32_t paletteSource = 0;
  uint16_t width = 0, height = 0;
  std::vector<TextureKey> keys;
  bool snow = false;
  bool snowStill = false;
};

inline constexpr uint32_t kSnowPrimColor = 0x60789000u;
inline constexpr uint32_t kSnowEnvColor = 0x8C9CA800u;

}  // namespace brackwind
