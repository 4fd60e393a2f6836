// Reads arbitrary bytes as the model whose meshes the import points at a
// cartridge texture; a model it accepts must come out with every index it
// followed inside its arrays.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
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
  std::ifstream in(pack / entry.model);
  const nlohmann::json model = nlohmann::json::parse(in, nullptr, false);
  // A model that already named the new image is left as it was; a
  // rewritten one has every listed mesh and material.
  const std::string original(reinterpret_cast<const char*>(data), size);
  if (original.find("gamewin-2-n64.png") != std::string::npos) {
    return 0;
  }
  if (!model.is_object() || !model["meshes"].is_array() || !model["materials"].is_array()) {
    std::abort();
  }
  const auto& meshes = model["meshes"];
  for (std::int64_t m : entry.meshes) {
    if (static_cast<std::size_t>(m) >= meshes.size()) {
      std::abort();
    }
    for (const auto& primitive : meshes[static_cast<std::size_t>(m)]["primitives"]) {
      if (primitive.is_object() && primitive.contains("material") &&
          (!primitive["material"].is_number_integer() || primitive["material"].get<std::int64_t>() < 0 ||
           primitive["material"].get<std::int64_t>() >= static_cast<std::int64_t>(model["materials"].size()))) {
        std::abort();
      }
    }
  }
  return 0;
}
