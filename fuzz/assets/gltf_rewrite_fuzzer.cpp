// Reads arbitrary bytes as the model whose meshes the import points at a
// cartridge texture; a model it accepts must come out with the new image and
// every material index of the listed meshes inside the materials it has.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "assets/pack_metadata.h"
#include "support/fuzz_scratch.h"

namespace {

namespace fs = std::filesystem;

fs::path Root() {
  static const fs::path root = brackwind::test::FuzzScratchDirectory("brackwind-fuzz-gltf-rewrite");
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path pack = Root() / "default";
  const fs::path hale = Root() / "hale";
  std::error_code ec;
  fs::remove_all(pack, ec);
  fs::remove_all(hale, ec);
  const brackwind::TextureSubstitution& entry = brackwind::TextureSubstitutionTable().back();
  fs::create_directories(pack / fs::path(entry.model).parent_path());
  {
    std::ofstream out(pack / entry.model, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const std::vector<std::uint8_t> image = {1, 2, 3};
  if (brackwind::RewriteGltfTextures(pack, hale, entry, image)) {
    return 0;
  }
  std::ifstream in(pack / entry.model, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A model that already named the new image is left as it was.
  if (written == std::string(reinterpret_cast<const char*>(data), size)) {
    return 0;
  }
  const nlohmann::json model = nlohmann::json::parse(written, nullptr, false);
  const std::string newName = fs::path(entry.pc).stem().string() + "-n64.png";
  // A rewritten one holds the new image, and every primitive of a listed
  // mesh that names a material names one the model has. Only primitives
  // whose material used the replaced image move to a copy, so a model whose
  // listed primitives name no material at all may have no materials.
  if (!model.is_object() || !model.contains("images") || !model["images"].is_array() ||
      !model.contains("meshes") || !model["meshes"].is_array()) {
    std::abort();
  }
  bool newImage = false;
  for (const auto& listed : model["images"]) {
    newImage = newImage || (listed.is_object() && listed.contains("uri") && listed["uri"] == newName);
  }
  if (!newImage) {
    std::abort();
  }
  const auto materials = model.find("materials");
  const std::int64_t materialCount =
      materials != model.end() && materials->is_array() ? static_cast<std::int64_t>(materials->size()) : 0;
  const auto& meshes = model["meshes"];
  for (std::int64_t m : entry.meshes) {
    if (static_cast<std::size_t>(m) >= meshes.size()) {
      std::abort();
    }
    const auto& mesh = meshes[static_cast<std::size_t>(m)];
    if (!mesh.is_object() || !mesh.contains("primitives") || !mesh["primitives"].is_array()) {
      std::abort();
    }
    for (const auto& primitive : mesh["primitives"]) {
      if (primitive.is_object() && primitive.contains("material") &&
          (!primitive["material"].is_number_integer() || primitive["material"].get<std::int64_t>() < 0 ||
           primitive["material"].get<std::int64_t>() >= materialCount)) {
        std::abort();
      }
    }
  }
  return 0;
}
