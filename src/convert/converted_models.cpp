#include "convert/converted_models.h"

#include <SDL3/SDL.h>

#include <cstring>
#include <string>
#include <nlohmann/json.hpp>

#include "convert/import_files.h"
#include "model/vertex_readback.h"
#include "render/gltf_reader.h"
#include "sdl/file_system.h"
#include "sdl/refused_files.h"
#include "sdl/text.h"

namespace brackwind {
namespace fs = std::filesystem;

fs::path ConvertedModelName(std::string_view name) {
  std::string lowered = LowerAscii(std::string(name));
  if (lowered.size() >= 5 && lowered.ends_with(".blob")) lowered.replace(lowered.size() - 5, 5, ".gltf");
  return fs::path(lowered);
}

std::optional<std::vector<uint8_t>> ReadConvertedModelData(const PackEntry& file) {
  const std::string extension = file.Extension();
  if (extension != ".gltf" && extension != ".glb") {
    // A race file the engine reads whole into its own buffer.
    auto bytes = ReadPackFile(file, PackFileKind::kEngineData);
    if (!bytes) {
      if (bytes.error().fault != PackReadFault::kMissing) {
        NoteRefusedFile(bytes.error().file, bytes.error().reason);
      } else {
        NoteRefusedEntry(file, "it cannot be read");
      }
      return std::nullopt;
    }
    return std::move(*bytes);
  }
  // The renderer's loader: it checks the container, gathers the buffers
  // (a buffer file only from inside the document's folder) and checks every
  // view against them, so the read-back sees only bytes that are there.
  // The reader notes the file it refuses (a buffer, or the document).
  const auto loaded = LoadGltfDocument(file);
  if (!loaded) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", loaded.error().c_str());
    return std::nullopt;
  }
  auto rebuilt = ReadBackConsoleVertices(loaded->json, loaded->bytes);
  if (!rebuilt) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s is not a usable model. %s", loaded->file.Name().c_str(),
                 rebuilt.error().c_str());
    NoteRefusedEntry(loaded->file, rebuilt.error());
    return std::nullopt;
  }
  return std::move(*rebuilt);
}

bool LoadConvertedModel(const PackEntry& folder, const char* name, void* buffer, size_t capacity) {
  if (name == nullptr || buffer == nullptr) return false;
  std::string_view last(name);
  if (const size_t cut = last.find_last_of("\\/"); cut != std::string_view::npos) last.remove_prefix(cut + 1);
  const PackEntry file = folder / "HaleRally" / ConvertedModelName(last);
  const auto bytes = ReadConvertedModelData(file);
  if (!bytes) return false;
  if (bytes->size() > capacity) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Model %s needs %zu bytes, more than the %zu bytes of its buffer.",
                 name, bytes->size(), capacity);
    NoteRefusedEntry(file, "the model needs " + std::to_string(bytes->size()) + " bytes, more than the " +
                              std::to_string(capacity) + " bytes of its buffer");
    return false;
  }
  if (!bytes->empty()) std::memcpy(buffer, bytes->data(), bytes->size());
  return true;
}

}  // namespace brackwind
