#pragma once
// Writes a converted model to a directory: the .gltf document, the buffer
// file its "uri" names and one PNG per image.
#include <expected>
#include <filesystem>
#include <string>

#include <SDL3/SDL.h>

#include "model/model_types.h"

namespace brackwind {

// documentName: the file name of the .gltf document. Fails with a sentence
// naming the file that could not be written.
std::expected<void, std::string> WriteGltfModelFiles(const GltfModel& model, const std::filesystem::path& directory,
                                                     const std::string& documentName);

// The surface that a converted image is saved from: an indexed surface with
// its 16-colour palette for a paintable image, RGBA otherwise. Null when SDL
// cannot make it; the caller destroys it.
SDL_Surface* ConvertedImageSurface(const ConvertedImage& image);

}  // namespace brackwind
