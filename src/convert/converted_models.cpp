#include "convert/converted_models.h"

#include <SDL3/SDL.h>

#include <cstring>
#include <expected>
#include <string>

#include <fmt/format.h>

#include "convert/import_files.h"
#include "model/vertex_readback.h"
#include "render/gltf_reader.h"

namespace brackwind {
namespace fs = std::filesystem;
namespace {

// The document with its buffers gathered by the glTF reader, which checks
// the container, the buffers and every view. A model always has a buffer:
// the file beside the document that its URI names (never outside the
// document's folder) or a binary container's own chunk.
std::expected<GltfDocument, std::string> LoadGltfForReadBack(const fs::path& path) {
  const auto bytes = ReadImportFile(path);
  if (!bytes) return std::unexpected(fmt::format("{} cannot be read.", path.string()));
  auto document = ParseGltfDocument(path, *bytes);
  if (!document) return document;
  const auto buffers = document->json.find("buffers");
  if (buffers == document->json.end() || !buffers->is_array() || buffers->empty()) {
    return std::unexpected(fmt::format("{} has no buffer.", path.string()));
  }
  return document;
}

}  // namespace

fs::path ConvertedModelName(std::string_view name) {
  std::string lowered = ToLowerAscii(std::string(name));
  if (lowered.size() >= 5 && lowered.ends_with(".blob")) lowered.replace(lowered.size() - 5, 5, ".gltf");
  return fs::path(lowered);
}

std::optional<std::vector<uint8_t>> ReadConvertedModelData(const fs::path& file) {
  const fs::path extension = file.extension();
  if (extension != ".gltf" && extension != ".glb") return ReadImportFile(file);
  const auto loaded = LoadGltfForReadBack(file);
  if (!loaded) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", loaded.error().c_str());
    return std::nullopt;
  }
  auto rebuilt = ReadBackConsoleVertices(loaded->json, loaded->bytes);
  if (!rebuilt) return std::nullopt;
  return std::move(*rebuilt);
}

bool LoadConvertedModel(const char* name, void* buffer, size_t capacity) {
  if (name == nullptr || buffer == nullptr) return false;
  std::string_view last(name);
  if (const size_t cut = last.find_last_of("\\/"); cut != std::string_view::npos) last.remove_prefix(cut + 1);
  const auto bytes = ReadConvertedModelData(fs::path("HaleRally") / ConvertedModelName(last));
  if (!bytes) return false;
  if (bytes->size() > capacity) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Model %s needs %zu bytes, more than the %zu bytes of its buffer.",
                 name, bytes->size(), capacity);
    return false;
  }
  if (!bytes->empty()) std::memcpy(buffer, bytes->data(), bytes->size());
  return true;
}

}  // namespace brackwind
