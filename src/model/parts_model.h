#pragma once
// Converts a model made of placed parts, with optional vertex animations,
// into a converted glTF model.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "model/model_types.h"

namespace brackwind {

// Fits the content conversion's model-decoder slot: the file's bytes and
// the buffer file name in, a converted model or an error text out.
std::expected<GltfModel, std::string> ConvertPartsModel(std::span<const uint8_t> file, std::string_view bufferUri);

}  // namespace brackwind
