#pragma once
// Converts one console display-list model into a glTF document from which
// the console bytes can be rebuilt exactly.
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/display_list_walker.h"
#include "model/model_types.h"

namespace brackwind {

// file: the whole converted file; the model image starts at imageOffset
// (which must not exceed the file size). paintPalettes maps a palette's
// offset in the model image to the paint slot of the images that use it.
std::expected<GltfModel, std::string> ConvertN64Model(std::span<const uint8_t> file, size_t imageOffset,
                                                      const ModelLayout& layout,
                                                      const std::vector<ModelDisplayList>& displayLists,
                                                      const std::vector<std::string>& rootNames,
                                                      std::string_view bufferUri,
                                                      const std::vector<VertexAnimation>& animations,
                                                      const std::map<uint64_t, int>& paintPalettes);

// The conversion statistics of every walk the walker made.
nlohmann::json WriteModelStatistics(const DisplayListWalker& walker);

}  // namespace brackwind
