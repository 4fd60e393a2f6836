#pragma once
// Console-style models of the import to glTF files, each proven by
// rebuilding the model file byte for byte from what was written; and the
// disc's cars and tracks, with the menu previews of two tracks.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/model_types.h"

namespace brackwind {

// Bytes of a model file and the file name of the mesh file its document is
// to name.
using ModelDecoder =
    std::function<std::expected<GltfModel, std::string>(std::span<const uint8_t>, std::string_view meshName)>;

// Car files of the disc hold the console model from this offset on.
inline constexpr size_t kDiscCarModelOffset = 32768;

std::optional<std::string> ConvertModelToGltf(const std::filesystem::path& source, const ModelDecoder& decoder,
                                              const std::filesystem::path& gltf, const std::filesystem::path& mesh,
                                              bool keepSource);

std::optional<std::string> ConvertCarModels(const std::filesystem::path& destination);
std::optional<std::string> ConvertDiscTracks(const std::filesystem::path& destination);

}  // namespace brackwind
