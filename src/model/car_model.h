#pragma once
// Converts a car model file: three detail levels of body parts and wheels,
// the wheel positions and the paint table, into a converted glTF model whose
// images carry what the paint shop needs to find the paintable ones.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/model_types.h"

namespace brackwind {

// Bytes a car header needs after the image offset.
inline constexpr size_t kCarHeaderSize = 284;

// imageOffset: where the model image starts in the file (0x8000 for the
// cars of the disc, 0 for the cars of a cartridge).
std::expected<GltfModel, std::string> ConvertCarModelFile(std::span<const uint8_t> file, size_t imageOffset,
                                                          std::string_view bufferUri);

// The texture of one record of the model's texture table; nothing when the
// record is not in the table, or its texels or palette do not lie in the image.
std::optional<TextureImageRef> ReadTextureRecord(std::span<const uint8_t> image, const ModelLayout& layout,
                                                 uint64_t index);

// Texel offset -> 1-based ordinal: the order in which the car's display
// lists (and then texture records 6, 3 and 5) first use each texture.
std::map<uint64_t, int> CollectCarImageOrder(std::span<const uint8_t> image);

}  // namespace brackwind
