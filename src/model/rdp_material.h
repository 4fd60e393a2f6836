#pragma once
// Turns the walker's render state into materials, resolves the textures a
// tile refers to, decodes texels into RGBA images and builds the extra
// images of animated textures and of textures that change under snow.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/display_list_walker.h"
#include "model/model_types.h"

namespace brackwind {

// The four inputs of the combiner's first colour cycle.
struct CombinerInputs {
  uint32_t a, b, c, d;
};
CombinerInputs FirstColorCycle(uint32_t w0, uint32_t w1);
// Whether the first colour cycle reads the second texture.
bool UsesSecondTexture(uint32_t w0, uint32_t w1);

RdpMaterial MaterialFromRdpState(const DisplayListWalker& walker);
TextureImageRef TextureFromTile(const DisplayListWalker& walker, const TileDescriptor& tile);
// The console address that the texture memory word holds: the greatest load
// at or below it plus 8 bytes a word of difference.
std::optional<uint32_t> FindTmemLoad(const DisplayListWalker& walker, uint32_t tmem);

std::vector<uint8_t> DecodeTexture(std::span<const uint8_t> bytes, const TextureImageRef& ref);
std::vector<uint8_t> PackIndices4(std::span<const uint8_t> bytes, const TextureImageRef& ref);

// Copies one frame (key) of a texture record, or its plain texels and
// palette when key is null, from the tail of source into target.
void ApplyTextureKey(std::span<const uint8_t> source, const ModelLayout& layout,
                     const ModelTextureRecord& record, const TextureKey* key,
                     std::span<uint8_t> target);
std::vector<uint8_t> BuildDefaultTextureImage(std::span<const uint8_t> image, const ModelLayout& layout,
                                              const std::vector<ModelTextureRecord>& records);
std::vector<uint8_t> BuildSnowTextureImage(std::span<const uint8_t> image, const ModelLayout& layout,
                                           const std::vector<ModelTextureRecord>& records,
                                           std::span<const uint8_t> defaultImage);

// The images of one conversion, keyed by the reference they decode.
struct ModelImageSet {
  std::string stem;                           // buffer file name up to its last "."
  std::span<const uint8_t> defaultImage;      // textures are decoded from it
  const std::map<uint64_t, int>* paintPalettes = nullptr;  // palette offset -> paint slot
  std::vector<ConvertedImage> images;
  std::map<TextureImageRef, size_t, TextureImageRefLess> byRef;
  std::vector<nlohmann::json> animations;  // per image; null when it has none
};

size_t AddImage(ModelImageSet& set, const TextureImageRef& ref);

// Adds the frames of animated textures and the snow variants of the images
// that exist now, and records each such image's animation.
void BuildAnimatedImages(ModelImageSet& set, std::span<const uint8_t> image, const ModelLayout& layout,
                         const std::vector<ModelTextureRecord>& records,
                         std::span<const uint8_t> snowImage);

// sRGB byte to the linear factor that glTF's base colour takes.
double SrgbByteToLinear(uint8_t value);

}  // namespace brackwind
