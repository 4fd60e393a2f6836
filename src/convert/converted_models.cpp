#include "convert/converted_models.h"

#include <SDL3/SDL.h>

#include <cstring>
#include <expected>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "convert/disc_source.h"
#include "convert/import_files.h"
#include "model/vertex_readback.h"

namespace brackwind {
namespace fs = std::filesystem;
namespace {

struct LoadedGltf {
  nlohmann::json document;
  std::vector<uint8_t> buffer;
};

// The document and its one buffer: a file beside the document (a plain
// file name, never a path that leaves the folder) or a binary container's
// own chunk.
std::expected<LoadedGltf, std::string> LoadGltfForReadBack(const fs::path& path) {
  const auto bytes = ReadImportFile(path);
  if (!bytes) return std::unexpected(fmt::format("{} cannot be read.", path.string()));
  LoadedGltf loaded;
  const bool binary = path.extension() == ".glb";
  std::span<const uint8_t> json(*bytes);
  if (binary) {
    const std::span<const uint8_t> all(*bytes);
    if (all.size() < 20 || std::memcmp(all.data(), "glTF", 4) != 0 || LoadLittleEndian32(all, 4) != 2) {
      return std::unexpected(fmt::format("{} is not a binary glTF file.", path.string()));
    }
    const uint64_t jsonLength = LoadLittleEndian32(all, 12);
    if (LoadLittleEndian32(all, 16) != 0x4E4F534Au || jsonLength > all.size() - 20) {
      return std::unexpected(fmt::format("{} has no JSON chunk.", path.string()));
    }
    json = all.subspan(20, jsonLength);
    const uint64_t binAt = 20 + jsonLength;
    if (binAt + 8 <= all.size() && LoadLittleEndian32(all, binAt + 4) == 0x004E4942u) {
      const uint64_t binLength = LoadLittleEndian32(all, binAt);
      if (binLength > all.size() - binAt - 8) {
        return std::unexpected(fmt::format("{} has a binary chunk past its end.", path.string()));
      }
      const auto* start = all.data() + binAt + 8;
      loaded.buffer.assign(start, start + binLength);
    }
  }
  loaded.document = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (loaded.document.is_discarded() || !loaded.document.is_object()) {
    return std::unexpected(fmt::format("{} is not a glTF document.", path.string()));
  }
  const auto buffers = loaded.document.find("buffers");
  if (buffers == loaded.document.end() || !buffers->is_array() || buffers->empty() || !(*buffers)[0].is_object()) {
    return std::unexpected(fmt::format("{} has no buffer.", path.string()));
  }
  const auto uri = (*buffers)[0].find("uri");
  if (uri != (*buffers)[0].end()) {
    if (!uri->is_string() || !IsSafeDiscName(uri->get<std::string>())) {
      return std::unexpected(fmt::format("{} names a buffer outside its folder.", path.string()));
    }
    auto buffer = ReadImportFile(path.parent_path() / uri->get<std::string>());
    if (!buffer) return std::unexpected(fmt::format("The buffer of {} cannot be read.", path.string()));
    loaded.buffer = std::move(*buffer);
  } else if (!binary) {
    return std::unexpected(fmt::format("{} has no buffer.", path.string()));
  }
  return loaded;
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
  auto rebuilt = ReadBackConsoleVertices(loaded->document, loaded->buffer);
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
