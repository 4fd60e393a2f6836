#pragma once
// Converts a track file: its placed models with their placement matrices
// and flags, the sky, the placed-model names and the fog colour.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "model/model_types.h"

namespace brackwind {

// Bytes a track header needs.
inline constexpr size_t kTrackFileHeaderSize = 560;

std::expected<GltfModel, std::string> ConvertTrack(std::span<const uint8_t> file, std::string_view bufferUri);

// The node name of placed model i: "{i}-{name}" from the name table, or
// "instance{i}" when the table has no usable name for it.
std::string TrackInstanceName(std::span<const uint8_t> file, uint32_t nameTable, uint32_t base, uint64_t index);

}  // namespace brackwind
