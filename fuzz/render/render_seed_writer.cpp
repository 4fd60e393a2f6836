// Writes the seed corpora of the render fuzz targets from the glTF fixture
// generator: the fixture as GLB and as JSON with data URIs for the reader,
// and its JSON and buffer for the geometry reading; and copies of both JSON
// forms with one integer replaced by a number no integer field may take, or
// by one of the extremes inside 32 bits.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "support/gltf_fixture.h"
#include "support/json_number_seeds.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: render_seed_writer <dir>\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  const auto fixture = brackwind::test::MakeGltfFixture();
  brackwind::test::TempDir scratch("render-seeds");
  const auto glb = brackwind::test::ReadFile(fixture.WriteGlb(scratch.path(), "car"));
  brackwind::test::WriteFile(out / "gltf" / "fixture-glb.bin", std::string(1, '\0') + glb);

  nlohmann::json inline_ = fixture.json;
  inline_["buffers"] = {{{"uri", "data:application/octet-stream;base64," + brackwind::test::Base64Encode(fixture.bin)},
                         {"byteLength", fixture.bin.size()}}};
  inline_["images"][1]["uri"] = "data:image/png;base64," + brackwind::test::Base64Encode(fixture.paintPng);
  brackwind::test::WriteFile(out / "gltf" / "fixture-gltf.bin", std::string(1, '\1') + inline_.dump());

  std::string accessor = fixture.json.dump();
  accessor.push_back('\0');
  accessor.append(fixture.bin.begin(), fixture.bin.end());
  brackwind::test::WriteFile(out / "accessor" / "fixture.bin", accessor);

  const auto inlineCopies = brackwind::test::WithOutOfRangeIntegers(inline_, 10);
  for (size_t k = 0; k < inlineCopies.size(); ++k) {
    brackwind::test::WriteFile(out / "gltf" / ("number-" + std::to_string(k) + ".bin"),
                               std::string(1, '\1') + inlineCopies[k].dump());
  }
  const auto inlineExtremes = brackwind::test::WithInRangeExtremes(inline_, 10);
  for (size_t k = 0; k < inlineExtremes.size(); ++k) {
    brackwind::test::WriteFile(out / "gltf" / ("extreme-" + std::to_string(k) + ".bin"),
                               std::string(1, '\1') + inlineExtremes[k].dump());
  }
  const auto writeAccessorSeeds = [&](const std::string& name, const std::vector<nlohmann::json>& copies) {
    for (size_t k = 0; k < copies.size(); ++k) {
      std::string seed = copies[k].dump();
      seed.push_back('\0');
      seed.append(fixture.bin.begin(), fixture.bin.end());
      brackwind::test::WriteFile(out / "accessor" / (name + "-" + std::to_string(k) + ".bin"), seed);
    }
  };
  writeAccessorSeeds("number", brackwind::test::WithOutOfRangeIntegers(fixture.json, 10));
  writeAccessorSeeds("extreme", brackwind::test::WithInRangeExtremes(fixture.json, 10));
  // The numbers whose use adds to them: a vertex animation's first target
  // and a node's instance index.
  using Pointer = nlohmann::json::json_pointer;
  writeAccessorSeeds("first-target", brackwind::test::WithEveryNumberAt(
                                         fixture.json, Pointer("/animations/0/extras/brackwindVertexAnimation/firstTarget")));
  writeAccessorSeeds("instance", brackwind::test::WithEveryNumberAt(
                                     fixture.json, Pointer("/nodes/3/extras/brackwindInstance/index")));
  return 0;
}
