#pragma once
// The race engine's models by their archive names, rebuilt from the glTF
// files the import made of them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "sdl/pack_file.h"

namespace brackwind {

// The name lower-cased, with a final ".blob" turned into ".gltf".
std::filesystem::path ConvertedModelName(std::string_view name);

// The console bytes a converted file stands for: a ".gltf" or ".glb" model
// is rebuilt from its document and buffer, any other file read unchanged.
std::optional<std::vector<uint8_t>> ReadConvertedModelData(const PackEntry& file);

// Copies the model the engine names (its last path part, below "HaleRally"
// of `folder`, the asset directory) into the engine's buffer. False when it
// cannot be had or does not fit in capacity bytes; the buffer is untouched
// then.
bool LoadConvertedModel(const PackEntry& folder, const char* name, void* buffer, size_t capacity);

}  // namespace brackwind
