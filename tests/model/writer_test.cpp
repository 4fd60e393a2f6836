// The glTF writer's helpers: view alignment, sparse displacements, shared
// samplers and textures, and material naming.
#include <gtest/gtest.h>

#include "model/gltf_writer.h"

namespace brackwind {
namespace {

// Calls the glTF writer's helpers directly on a GltfBuilder and checks the JSON document and the
// binary buffer they fill. Buffer views and accessors append to both, while textures, samplers and
// materials appear in the document alone. The helpers return or imply indices into the document's
// arrays, so a result depends on what the same builder received before. That is why the cases
// start with an empty builder, except where a filled material array is part of the check.
TEST(GltfWriter, ViewsStartOnFourBytesWithoutTrailingPadding) {
  GltfBuilder b;
  const std::vector<uint8_t> six(6, 0xFF), three(3, 0xEE);
  EXPECT_EQ(AddBufferView(b, six, kArrayBuffer, 4), 0u);
  EXPECT_EQ(AddBufferView(b, three), 1u);
  // The padding goes in front of the second view: two zeros bring offset 6 to 8. Nothing follows
  // the last view, so the buffer ends at 11 bytes, and byteLength does not count the padding.
  EXPECT_EQ(b.buffer, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0xEE, 0xEE, 0xEE}));
  const auto& views = b.document["bufferViews"];
  EXPECT_EQ(views[0], nlohmann::json({{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 6}, {"byteStride", 4},
                                      {"target", kArrayBuffer}}));
  // Stride and target are left out when they are not given, not written as zero.
  EXPECT_EQ(views[1], nlohmann::json({{"buffer", 0}, {"byteOffset", 8}, {"byteLength", 3}}));
}

TEST(GltfWriter, SparseDisplacements) {
  GltfBuilder b;
  // No entries: zeros everywhere, no sparse storage.
  const size_t none = AddSparseAccessor(b, 5, {});
  // This refers to an element of a JSON array. Adding the next accessor may move the elements, so
  // finish with one reference before the next call.
  const auto& empty = b.document["accessors"][none];
  EXPECT_EQ(empty["count"], 5);
  EXPECT_EQ(empty["min"], nlohmann::json({0.0, 0.0, 0.0}));
  EXPECT_EQ(empty["max"], nlohmann::json({0.0, 0.0, 0.0}));
  EXPECT_FALSE(empty.contains("sparse"));
  EXPECT_FALSE(b.document.contains("bufferViews"));

  // Some vertices keep the zero default, so the bounds include 0.
  const std::vector<DisplacementEntry> some = {{1, 2.0f, -1.0f, 0.5f}, {3, 4.0f, 1.0f, 0.25f}};
  const auto& partial = b.document["accessors"][AddSparseAccessor(b, 5, some)];
  // Vertices 0, 2 and 4 stay at zero. Along x the values are 0, 2 and 4, so the lower bound is 0;
  // along y the stored -1 is already below it.
  EXPECT_EQ(partial["min"], nlohmann::json({0.0, -1.0, 0.0}));
  EXPECT_EQ(partial["max"], nlohmann::json({4.0, 1.0, 0.5}));
  EXPECT_EQ(partial["sparse"]["count"], 2);
  const size_t indexView = partial["sparse"]["indices"]["bufferView"];
  EXPECT_EQ(partial["sparse"]["indices"]["componentType"], kUnsignedInt);
  // The values view is added directly after the index view.
  EXPECT_EQ(partial["sparse"]["values"]["bufferView"], indexView + 1);
  EXPECT_FALSE(b.document["bufferViews"][indexView].contains("target"));
  uint32_t indices[2];
  // The buffer holds bytes, so the two 4-byte indices are copied out and not read through a cast
  // pointer.
  std::memcpy(indices, b.buffer.data() + b.document["bufferViews"][indexView]["byteOffset"].get<size_t>(), 8);
  EXPECT_EQ(indices[0], 1u);
  EXPECT_EQ(indices[1], 3u);

  // Every vertex displaced: the bounds are the data's own (a declared 0
  // that no element holds would not be a true bound).
  const auto& full = b.document["accessors"][AddSparseAccessor(b, 2, some)];
  EXPECT_EQ(full["min"], nlohmann::json({2.0, -1.0, 0.25}));
  EXPECT_EQ(full["max"], nlohmann::json({4.0, 1.0, 0.5}));
}

// In clampMirror, 2 asks for clamping and 1 for mirroring. Clamping counts only when the image is
// at least as large as the tile: an image of 16 in a tile of 32 has to fill the tile twice, so it
// repeats, or mirrors with 3. Where clamping counts it wins over mirroring.
TEST(GltfWriter, WrapModes) {
  struct Case {
    uint32_t clampMirror, image, tile;
    int wrap;
  };
  for (const Case c : {Case{2, 32, 32, kWrapClamp}, Case{2, 64, 32, kWrapClamp}, Case{2, 16, 32, kWrapRepeat},
                       Case{3, 16, 32, kWrapMirror}, Case{3, 32, 32, kWrapClamp}, Case{1, 32, 32, kWrapMirror},
                       Case{0, 32, 32, kWrapRepeat}}) {
    EXPECT_EQ(WrapMode(c.clampMirror, c.image, c.tile), c.wrap) << c.clampMirror << " " << c.image << " " << c.tile;
  }
}

// Image and tile are both 16 wide and high, so a clamp flag really gives clamping and the wrap
// modes follow from the two arguments alone.
RdpMaterial Textured(uint32_t cmS, uint32_t cmT) {
  RdpMaterial m;
  m.clampMirrorS = cmS;
  m.clampMirrorT = cmT;
  m.width = m.height = 16;
  m.texel0.valid = true;
  m.texel0.width = m.texel0.height = 16;
  return m;
}

// A texture is an image paired with a sampler, and an existing pair is returned again. Two images
// and two wrap pairs give four textures but two samplers.
TEST(GltfWriter, TexturesAndSamplersAreShared) {
  GltfBuilder b;
  EXPECT_EQ(AddTexture(b, 0, Textured(0, 0)), 0u);
  EXPECT_EQ(AddTexture(b, 0, Textured(0, 0)), 0u);  // same image and wraps
  EXPECT_EQ(AddTexture(b, 0, Textured(2, 1)), 1u);  // another wrap pair
  EXPECT_EQ(AddTexture(b, 1, Textured(2, 1)), 2u);  // another image, sampler reused
  EXPECT_EQ(AddTexture(b, 1, Textured(0, 0)), 3u);
  EXPECT_EQ(b.document["samplers"].size(), 2u);
  EXPECT_EQ(b.document["samplers"][1],
            nlohmann::json({{"magFilter", 9729}, {"minFilter", 9729}, {"wrapS", kWrapClamp}, {"wrapT", kWrapMirror}}));
  EXPECT_EQ(b.document["textures"][2], nlohmann::json({{"source", 1}, {"sampler", 1}}));
  EXPECT_EQ(b.document["textures"][3], nlohmann::json({{"source", 1}, {"sampler", 0}}));
}

TEST(GltfWriter, Materials) {
  GltfBuilder b;
  b.document["materials"] = nlohmann::json::array();
  // Twelve entries already present make the new material number 12, which its fallback name must
  // show.
  for (int i = 0; i < 12; ++i) b.document["materials"].push_back(nlohmann::json::object());
  RdpMaterial m = Textured(0, 0);
  m.combineW0 = 0x123456;
  m.combineW1 = 0x89ABCDEF;
  m.snowEnv = true;
  m.baseColor = std::array<uint8_t, 4>{255, 0, 10, 51};
  m.alphaMode = 1;
  // The numbers 4 and 7 are image indices. The material refers to a texture instead, and the first
  // texture of this builder has index 0.
  WriteMaterial(b, m, 4, 7, nlohmann::json{{"snow", true}});
  const auto& out = b.document["materials"][12];
  EXPECT_EQ(out["name"], "material12");
  EXPECT_EQ(out["extras"]["brackwindRdp"]["combine"], nlohmann::json({0x123456, 0x89ABCDEFu}));
  EXPECT_EQ(out["extras"]["brackwindRdp"]["texel1Image"], 7);
  EXPECT_EQ(out["extras"]["brackwindRdp"]["snowEnvColor"], 2359076864u);
  // The snow colour keys depend on their flags, and snowPrim was left unset.
  EXPECT_FALSE(out["extras"]["brackwindRdp"].contains("snowPrimColor"));
  EXPECT_EQ(out["extras"]["brackwindAnimation"]["snow"], true);
  EXPECT_EQ(out["alphaMode"], "MASK");
  EXPECT_FALSE(out.contains("doubleSided"));
  const auto& pbr = out["pbrMetallicRoughness"];
  EXPECT_EQ(pbr["baseColorTexture"]["index"], 0);
  EXPECT_DOUBLE_EQ(pbr["baseColorFactor"][0].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(pbr["baseColorFactor"][1].get<double>(), 0.0);
  // Colours are converted from sRGB to linear. 10 / 255 is about 0.039, under the curve's
  // threshold of 0.04045, so the straight part applies and the value is divided by 12.92.
  EXPECT_NEAR(pbr["baseColorFactor"][2].get<double>(), 10 / 255.0 / 12.92, 1e-12);
  // Alpha is not converted: 51 / 255 = 0.2.
  EXPECT_DOUBLE_EQ(pbr["baseColorFactor"][3].get<double>(), 0.2);

  // A label takes the place of the numbered name, and without an image or base colour both keys
  // are left out.
  RdpMaterial plain;
  plain.label = "wheel";
  plain.doubleSided = true;
  WriteMaterial(b, plain, std::nullopt, std::nullopt, nlohmann::json{{"ignored", true}});
  const auto& second = b.document["materials"][13];
  EXPECT_EQ(second["name"], "wheel");
  EXPECT_EQ(second["doubleSided"], true);
  EXPECT_FALSE(second["pbrMetallicRoughness"].contains("baseColorTexture"));
  EXPECT_FALSE(second["pbrMetallicRoughness"].contains("baseColorFactor"));
  EXPECT_FALSE(second["extras"].contains("brackwindAnimation"));  // animations belong to a first image
}

// glTF does not allow empty top-level arrays. Arrays with content and objects such as asset must
// stay.
TEST(GltfWriter, EmptyTopLevelArraysAreDropped) {
  nlohmann::json doc = {{"images", nlohmann::json::array()}, {"nodes", {1}}, {"asset", {{"version", "2.0"}}}};
  RemoveEmptyArrays(doc);
  EXPECT_EQ(doc, nlohmann::json({{"nodes", {1}}, {"asset", {{"version", "2.0"}}}}));
}

}  // namespace
}  // namespace brackwind
