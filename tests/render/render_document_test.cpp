// The CPU side of render documents: vertex, index and morph arrays, the
// materials read from the console extras, vertex animations, and damaged
// documents refused with a message.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/gltf_reader.h"
#include "render/render_document.h"
#include "render/scene_shaders.h"
#include "sdl/decode_budget.h"
#include "sdl/png_io.h"
#include "support/gltf_fixture.h"

namespace brackwind {
namespace {

namespace fx = test::fixture;

DocumentGeometry Read(const test::GltfFixture& f) {
  auto g = ReadDocumentGeometry(f.json, f.bin);
  EXPECT_TRUE(g) << g.error();
  return g ? std::move(*g) : DocumentGeometry{};
}

TEST(RenderDocument, ReadsTheFixture) {
  const auto f = test::MakeGltfFixture();
  const DocumentGeometry g = Read(f);
  ASSERT_EQ(g.meshes.size(), 2u);
  ASSERT_EQ(g.meshes[0].primitives.size(), 1u);
  const auto& body = g.meshes[0].primitives[0];
  const auto& vertices = g.vertexArrays[body.vertexArray];
  ASSERT_EQ(vertices.size(), fx::kBodyVertices);
  EXPECT_EQ(vertices[2].position[0], 1.0f);
  EXPECT_EQ(vertices[2].position[1], 1.0f);
  EXPECT_EQ(vertices[1].texCoord[0], 1.0f);
  EXPECT_EQ(vertices[3].normal[2], 1.0f);
  EXPECT_EQ(vertices[3].colour[3], 128);
  EXPECT_EQ(g.indexArrays[body.indexArray], (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(body.primitive.indexCount, 6u);
  EXPECT_TRUE(body.primitive.hasNormals);
  EXPECT_EQ(body.primitive.baseColorTexture, 0u);
  EXPECT_EQ(body.primitive.combine, (std::array<uint32_t, 2>{fx::kBodyCombine0, fx::kBodyCombine1}));
  EXPECT_TRUE(body.primitive.hasRdp);
  EXPECT_FALSE(body.primitive.twoCycle);
  EXPECT_EQ(body.primitive.alphaCutoff, -1.0f);
  EXPECT_EQ(body.primitive.primColor, (std::array<float, 4>{1.0f, 0.0f, 0.0f, 128.0f / 255.0f}));
  EXPECT_EQ(body.primitive.envColor, (std::array<float, 4>{0.0f, 1.0f, 0.0f, 1.0f}));

  // Morph targets: eight floats a vertex and target, vertex 2 moved on y.
  const auto& mesh = g.meshes[0];
  ASSERT_TRUE(mesh.targetArray);
  EXPECT_EQ(mesh.targetCount, 2u);
  EXPECT_EQ(mesh.targetVertexCount, fx::kBodyVertices);
  const auto& targets = g.targetArrays[*mesh.targetArray];
  ASSERT_EQ(targets.size(), 2u * 4u * 8u);
  EXPECT_EQ(targets[(0 * 4 + 2) * 8 + 1], fx::kTarget0Lift);
  EXPECT_EQ(targets[(1 * 4 + 2) * 8 + 1], fx::kTarget1Lift);
  EXPECT_EQ(targets[(1 * 4 + 1) * 8 + 1], 0.0f);

  const auto& wheel = g.meshes[1].primitives[0];
  EXPECT_FALSE(g.meshes[1].targetArray);
  EXPECT_FALSE(wheel.primitive.hasNormals);
  for (const auto& v : g.vertexArrays[wheel.vertexArray]) {
    EXPECT_EQ(v.colour[0] & v.colour[1] & v.colour[2] & v.colour[3], 255);
    EXPECT_EQ(v.normal[2], 0.0f);
  }
  EXPECT_EQ(wheel.primitive.alphaCutoff, 0.5f);  // MASK, whatever the cut-off says
  EXPECT_TRUE(wheel.primitive.doubleSided);
  EXPECT_FALSE(wheel.primitive.combine);
  EXPECT_TRUE(wheel.primitive.hasRdp);
  EXPECT_TRUE(wheel.primitive.twoCycle);
  EXPECT_TRUE(wheel.primitive.textureGen);
  EXPECT_EQ(wheel.primitive.texel1Image, 0u);
  EXPECT_TRUE(wheel.primitive.snowStill);
  ASSERT_EQ(wheel.primitive.frames.size(), 2u);
  EXPECT_EQ(wheel.primitive.frames[1].time, 100u);
  EXPECT_EQ(wheel.primitive.frames[1].image, 1u);

  EXPECT_EQ(g.positionSets.size(), 2u);
  EXPECT_EQ(g.meshPositionSets[1], (std::vector<size_t>{1}));
  ASSERT_EQ(g.vertexAnimations.size(), 1u);
  EXPECT_EQ(g.vertexAnimations[0].times, (std::vector<float>{0.0f, 1.0f}));
  EXPECT_EQ(g.vertexAnimations[0].flags, 1u);
  EXPECT_EQ(g.vertexAnimations[0].endTime, 1.0f);
  ASSERT_EQ(g.textures.size(), 2u);
  EXPECT_EQ(g.textures[0].image, 1u);
}

TEST(RenderDocument, SharingAndSkipping) {
  auto f = test::MakeGltfFixture();
  auto& prims = f.json["meshes"][0]["primitives"];
  nlohmann::json same = prims[0];
  same["targets"] = {{{"POSITION", 0}}};  // a second primitive's targets are ignored
  nlohmann::json noColour = prims[0];
  noColour["attributes"].erase("COLOR_0");
  prims.push_back(same);
  prims.push_back(noColour);
  // An index accessor without a view skips its primitive.
  f.json["accessors"].push_back({{"componentType", 5125}, {"count", 3}, {"type", "SCALAR"}});
  nlohmann::json skipped = prims[0];
  skipped["indices"] = f.json["accessors"].size() - 1;
  prims.push_back(skipped);
  // The wheel's texture coordinates shortened to one element.
  f.json["accessors"][8]["count"] = 1;

  const DocumentGeometry g = Read(f);
  ASSERT_EQ(g.meshes[0].primitives.size(), 3u);
  const auto& p = g.meshes[0].primitives;
  EXPECT_EQ(p[0].vertexArray, p[1].vertexArray);
  EXPECT_NE(p[0].vertexArray, p[2].vertexArray);
  EXPECT_EQ(g.meshes[0].targetCount, 2u);
  EXPECT_EQ(g.meshPositionSets[0], (std::vector<size_t>{0}));
  const auto& wheel = g.vertexArrays[g.meshes[1].primitives[0].vertexArray];
  EXPECT_EQ(wheel[1].texCoord[0], 0.0f);
  EXPECT_EQ(wheel[2].texCoord[1], 0.0f);
}

TEST(RenderDocument, MaterialVariants) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> edit;
    std::function<void(const RenderPrimitive&)> check;
  };
  const std::vector<Case> cases = {
      {"three-cycle bits", [](auto& m) { m["extras"]["brackwindRdp"]["otherModeH"] = 0x00300000; },
       [](const RenderPrimitive& p) { EXPECT_FALSE(p.twoCycle); }},
      {"snow", [](auto& m) {
         m["extras"]["brackwindAnimation"] = {{"snow", true}, {"snowStill", true},
                                              {"frames", {{{"image", 1}, {"time", 0}}, {{"image", 0}, {"time", 5}}}}};
       },
       [](const RenderPrimitive& p) {
         EXPECT_EQ(p.snowImage, 1u);
         EXPECT_FALSE(p.snowStill);
         EXPECT_TRUE(p.frames.empty());
       }},
      {"string time", [](auto& m) {
         m["extras"]["brackwindAnimation"] = {
             {"frames", {{{"image", 1}, {"time", "x"}}, {{"image", 0}, {"time", 5}}, {{"image", 1}, {"time", 9}}}}};
       },
       [](const RenderPrimitive& p) {
         ASSERT_EQ(p.frames.size(), 2u);
         EXPECT_EQ(p.frames[0].time, 5u);
         EXPECT_EQ(p.frames[1].image, 1u);
       }},
      {"blend and snow colours", [](auto& m) {
         m["alphaMode"] = "BLEND";
         m["extras"]["brackwindRdp"]["snowPrimColor"] = 0x11223344;
       },
       [](const RenderPrimitive& p) {
         EXPECT_TRUE(p.blend);
         EXPECT_EQ(p.alphaCutoff, -1.0f);
         EXPECT_EQ((*p.snowPrimColor)[1], 0x22 / 255.0f);
         EXPECT_FALSE(p.snowEnvColor);
       }},
      {"unknown alpha mode", [](auto& m) { m["alphaMode"] = "CUTOUT"; },
       [](const RenderPrimitive& p) {
         EXPECT_FALSE(p.blend);
         EXPECT_EQ(p.alphaCutoff, -1.0f);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = test::MakeGltfFixture();
    c.edit(f.json["materials"][1]);
    const DocumentGeometry g = Read(f);
    ASSERT_EQ(g.meshes.size(), 2u);
    c.check(g.meshes[1].primitives[0].primitive);
  }
}

TEST(RenderDocument, DamagedDocumentsAreRefused) {
  const std::vector<std::pair<const char*, std::function<void(nlohmann::json&)>>> cases = {
      {"accessor index", [](auto& j) { j["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = 99; }},
      {"negative accessor", [](auto& j) { j["meshes"][0]["primitives"][0]["indices"] = -1; }},
      {"view index", [](auto& j) { j["accessors"][0]["bufferView"] = 99; }},
      {"material index", [](auto& j) { j["meshes"][1]["primitives"][0]["material"] = 2; }},
      {"index past vertices", [](auto& j) { j["accessors"][4]["bufferView"] = 1; }},  // floats read as indices
      {"target accessor", [](auto& j) { j["meshes"][0]["primitives"][0]["targets"][1]["POSITION"] = 42; }},
      {"combine text", [](auto& j) { j["materials"][0]["extras"]["brackwindRdp"]["combine"] = "x"; }},
      {"colour too wide", [](auto& j) { j["materials"][0]["extras"]["brackwindRdp"]["primColor"] = 0x100000000ull; }},
      {"missing env colour", [](auto& j) { j["materials"][0]["extras"]["brackwindRdp"].erase("envColor"); }},
      {"texture source", [](auto& j) { j["textures"][0]["source"] = "one"; }},
      {"meshes missing", [](auto& j) { j.erase("meshes"); }},
      {"animation sampler", [](auto& j) { j["animations"][0]["samplers"] = nlohmann::json::array(); }},
      {"sparse indices view", [](auto& j) {
         j["accessors"][5]["sparse"] = {{"count", 1}, {"indices", {{"bufferView", 77}, {"componentType", 5125}}},
                                        {"values", {{"bufferView", 0}}}};
       }},
  };
  for (const auto& [name, edit] : cases) {
    SCOPED_TRACE(name);
    auto f = test::MakeGltfFixture();
    edit(f.json);
    const auto g = ReadDocumentGeometry(f.json, f.bin);
    ASSERT_FALSE(g);
    EXPECT_FALSE(g.error().empty());
  }
}

// The fixture's animation has two keys over the body's two morph targets:
// its first target is 0, and every first target that reaches past the
// targets (or a mesh without them) is refused rather than clamped.
TEST(RenderDocument, VertexAnimationTargetsLieAmongTheMeshTargets) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> edit;
    bool read;
  };
  const auto first = [](nlohmann::json value) {
    return [value](nlohmann::json& j) { j["animations"][0]["extras"]["brackwindVertexAnimation"]["firstTarget"] = value; };
  };
  const std::vector<Case> cases = {
      {"first target 0", first(0), true},
      {"absent", [](auto& j) { j["animations"][0]["extras"]["brackwindVertexAnimation"].erase("firstTarget"); }, true},
      {"one past the targets", first(1), false},
      {"-1", first(-1), false},
      {"2^30", first(1073741824), false},
      {"int32 max", first(2147483647), false},
      {"int32 min", first(-2147483648ll), false},
      {"past 32 bits", first(4294967296ll), false},
      {"below 32 bits", first(-2147483649ll), false},
      {"a mesh without targets", [](auto& j) { j["animations"][0]["channels"][0]["target"]["node"] = 2; }, false},
      {"no channel: any mesh's targets",
       [](auto& j) { j["animations"][0]["channels"] = nlohmann::json::array(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = test::MakeGltfFixture();
    c.edit(f.json);
    const auto g = ReadDocumentGeometry(f.json, f.bin);
    EXPECT_EQ(g.has_value(), c.read) << (g ? "" : g.error());
    if (g.has_value() != c.read) continue;
    if (g) {
      ASSERT_EQ(g->vertexAnimations.size(), 1u);
      EXPECT_EQ(g->vertexAnimations[0].firstTarget, 0);
    } else {
      EXPECT_NE(g.error().find("morph targets"), std::string::npos) << g.error();
    }
  }
}

TEST(RenderDocument, AccessorViewsStayInsideTheBytes) {
  auto f = test::MakeGltfFixture();
  const auto& j = f.json;
  const auto full = ReadAccessorView(j, f.bin, 0, 12);
  ASSERT_TRUE(full.valid);
  EXPECT_EQ(full.count, 4u);
  // The same accessor read from a span that ends one byte early is invalid.
  const uint64_t end = j["bufferViews"][0]["byteOffset"].get<uint64_t>() + 48;
  EXPECT_TRUE(ReadAccessorView(j, std::span(f.bin).first(end), 0, 12).valid);
  EXPECT_FALSE(ReadAccessorView(j, std::span(f.bin).first(end - 1), 0, 12).valid);
  // Huge counts and offsets, and a zero stride with a huge count.
  f.json["accessors"][0]["count"] = 1ull << 62;
  EXPECT_FALSE(ReadAccessorView(f.json, f.bin, 0, 12).valid);
  f.json["accessors"][0]["count"] = 4;
  f.json["accessors"][0]["byteOffset"] = UINT64_MAX - 2;
  EXPECT_FALSE(ReadAccessorView(f.json, f.bin, 0, 12).valid);
  f.json["accessors"][0].erase("byteOffset");
  f.json["bufferViews"][0]["byteStride"] = 0;
  f.json["accessors"][0]["count"] = f.bin.size() + 1;
  EXPECT_FALSE(ReadAccessorView(f.json, f.bin, 0, 12).valid);
  // A zero stride reads the elements packed: a count that fits the bytes
  // only as overlapping elements is invalid, and a stride below the
  // element size too.
  const uint64_t start = j["bufferViews"][0]["byteOffset"].get<uint64_t>();
  f.json["accessors"][0]["count"] = (f.bin.size() - start) / 12 + 1;
  EXPECT_FALSE(ReadAccessorView(f.json, f.bin, 0, 12).valid);
  f.json["accessors"][0]["count"] = (f.bin.size() - start) / 12;
  EXPECT_TRUE(ReadAccessorView(f.json, f.bin, 0, 12).valid);
  f.json["accessors"][0]["count"] = 4;
  const auto packed = ReadAccessorView(f.json, f.bin, 0, 12);
  ASSERT_TRUE(packed.valid);
  EXPECT_EQ(packed.stride, 12u);
  EXPECT_EQ(packed.data, full.data);
  f.json["bufferViews"][0]["byteStride"] = 8;
  EXPECT_FALSE(ReadAccessorView(f.json, f.bin, 0, 12).valid);
}

// Primitives that share an indices accessor share its array, however many
// they are: what a model decodes does not grow with its primitives. Each
// primitive's vertices still bound the shared indices.
TEST(RenderDocument, IndicesAreDecodedOncePerAccessor) {
  auto f = test::MakeGltfFixture();
  const uint64_t alone = Read(f).decodedBytes;
  auto& body = f.json["meshes"][0]["primitives"];
  for (int i = 0; i < 40; ++i) body.push_back(body[0]);
  const DocumentGeometry g = Read(f);
  ASSERT_EQ(g.meshes[0].primitives.size(), 41u);
  EXPECT_EQ(g.indexArrays.size(), 2u);  // the body's and the wheel's
  for (const auto& p : g.meshes[0].primitives) EXPECT_EQ(p.indexArray, g.meshes[0].primitives[0].indexArray);
  EXPECT_EQ(g.decodedBytes, alone);
  // The wheel's second primitive draws with the body's indices, after the
  // wheel's own array was made: it takes the body's array, not the last.
  auto shared = f;
  shared.json["meshes"][1]["primitives"].push_back(f.json["meshes"][0]["primitives"][0]);
  const DocumentGeometry reused = Read(shared);
  ASSERT_EQ(reused.meshes[1].primitives.size(), 2u);
  EXPECT_EQ(reused.meshes[1].primitives[1].indexArray, reused.meshes[0].primitives[0].indexArray);
  EXPECT_NE(reused.meshes[1].primitives[0].indexArray, reused.meshes[0].primitives[0].indexArray);
  EXPECT_EQ(reused.indexArrays[reused.meshes[1].primitives[1].indexArray], (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  // The body's indices (up to 3) on the wheel's three vertices.
  f.json["meshes"][1]["primitives"][0]["indices"] = f.json["meshes"][0]["primitives"][0]["indices"];
  const auto refused = ReadDocumentGeometry(f.json, f.bin);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("beyond its vertices"), std::string::npos) << refused.error();
}

// Every index is checked against the vertices, wherever it lies among the
// indices: one past them first, in the middle or last is refused.
TEST(RenderDocument, AnIndexPastTheVerticesIsRefusedWhereverItLies) {
  for (const size_t place : {size_t{0}, size_t{1}, size_t{5}}) {
    SCOPED_TRACE(place);
    auto f = test::MakeGltfFixture();
    const nlohmann::json& accessor = f.json["accessors"][f.json["meshes"][0]["primitives"][0]["indices"].get<size_t>()];
    const uint64_t start = f.json["bufferViews"][accessor["bufferView"].get<size_t>()].value("byteOffset", uint64_t{0}) +
                           accessor.value("byteOffset", uint64_t{0});
    const uint32_t past = fx::kBodyVertices;
    std::memcpy(&f.bin[start + place * 4], &past, 4);
    const auto refused = ReadDocumentGeometry(f.json, f.bin);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("beyond its vertices"), std::string::npos) << refused.error();
  }
}

// A model is held to its limits: the images, textures and primitives it
// has, and what its geometry takes once decoded, alone and with the load
// it is part of; each is taken at its edge and refused one past it, with a
// sentence that says which.
TEST(RenderDocument, ModelsAreHeldToTheirLimits) {
  const auto f = test::MakeGltfFixture();
  const uint64_t bytes = Read(f).decodedBytes;
  uint64_t primitives = 0;
  for (const auto& mesh : f.json["meshes"]) primitives += mesh["primitives"].size();
  // Vertices, positions, indices and the body's morph targets.
  EXPECT_EQ(bytes, (4 + 3) * (sizeof(SceneVertex) + 12) + (6 + 3) * 4 + 2 * 4 * 32);
  struct Case {
    const char* name;
    uint64_t ModelLimits::*member;
    uint64_t edge;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"images", &ModelLimits::images, 2, "The model has 2 images, more than the 1 a model may have."},
      {"textures", &ModelLimits::textures, 2, "The model has 2 textures, more than the 1 a model may have."},
      {"primitives", &ModelLimits::primitives, primitives,
       "The model has " + std::to_string(primitives) + " primitives, more than the " + std::to_string(primitives - 1) +
           " a model may have."},
      {"bytes", &ModelLimits::bytes, bytes,
       "The model's geometry would take " + std::to_string(bytes) + " bytes once decoded, more than the " +
           std::to_string(bytes - 1) + " bytes a model may take."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelLimits limits;
    limits.*c.member = c.edge;
    EXPECT_TRUE(ReadDocumentGeometry(f.json, f.bin, limits));
    limits.*c.member = c.edge - 1;
    const auto refused = ReadDocumentGeometry(f.json, f.bin, limits);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.refusal);
  }
  // The game's own primitive bound: a model of exactly that many (the
  // fixture's first primitive repeated) is taken, one more refused.
  for (const uint64_t count : {ModelLimits{}.primitives, ModelLimits{}.primitives + 1}) {
    SCOPED_TRACE(count);
    nlohmann::json many = f.json;
    nlohmann::json& first = many["meshes"][0]["primitives"];
    const nlohmann::json copy = first[0];
    while (primitives - f.json["meshes"][0]["primitives"].size() + first.size() < count) first.push_back(copy);
    const auto read = ReadDocumentGeometry(many, f.bin);
    if (count == ModelLimits{}.primitives) {
      EXPECT_TRUE(read) << read.error();
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), "The model has " + std::to_string(count) + " primitives, more than the " +
                                  std::to_string(count - 1) + " a model may have.");
    }
  }
  // Each array is charged to the load the model is part of before it is
  // decoded: a budget it fills exactly takes it, one a byte smaller not.
  {
    DecodeBudget load(bytes, "the menus");
    EXPECT_TRUE(ReadDocumentGeometry(f.json, f.bin));
    EXPECT_EQ(load.spent(), bytes);
  }
  {
    DecodeBudget load(bytes - 1, "the menus");
    const auto refused = ReadDocumentGeometry(f.json, f.bin);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "with it, the menus would take " + std::to_string(bytes) + " bytes, past the budget of " +
                                   std::to_string(bytes - 1) + " bytes");
  }
  // A menu's model says so.
  ModelLimits menu = kMenuModelLimits;
  menu.images = 1;
  const auto menuRefused = ReadDocumentGeometry(f.json, f.bin, menu);
  ASSERT_FALSE(menuRefused);
  EXPECT_EQ(menuRefused.error(), "The model has 2 images, more than the 1 a menu's model may have.");
}

// A model's picture becomes a texture: it is held to a texture's side,
// either way, whatever larger side the PNG reader itself takes, and is
// charged to the load it is part of.
TEST(RenderDocument, ModelPicturesAreHeldToTheTextureBoundAndTheirBudget) {
  auto document = [](uint32_t width, uint32_t height) {
    test::PngImage picture{width, height, {}, std::vector<uint8_t>(uint64_t{width} * height * 4, 200)};
    GltfDocument d;
    d.file = PackTreeRoot(std::filesystem::current_path()) / "model.gltf";
    const std::string uri = "data:image/png;base64," + test::Base64Encode(test::EncodePng(picture));
    d.json["images"] = nlohmann::json::array({nlohmann::json{{"uri", uri}}});
    return d;
  };
  const uint32_t side = kTexturePicture.side;
  for (const auto& [width, height] : {std::pair{side, 1u}, std::pair{1u, side}}) {
    EXPECT_TRUE(DecodeDocumentImage(document(width, height), 0)) << SDL_GetError();
  }
  for (const auto& [width, height] : {std::pair{side + 1, 1u}, std::pair{1u, side + 1}}) {
    EXPECT_FALSE(DecodeDocumentImage(document(width, height), 0));
    EXPECT_NE(std::string(SDL_GetError()).find("more than a texture takes (4096 a side"), std::string::npos)
        << SDL_GetError();
  }
  const GltfDocument row = document(side, 1);
  DecodeBudget budget(uint64_t{side} * 4 * 2 - 1, "the model");
  EXPECT_TRUE(DecodeDocumentImage(row, 0));
  EXPECT_FALSE(DecodeDocumentImage(row, 0));
  EXPECT_NE(std::string(SDL_GetError()).find("with it, the model would take 32768 bytes, past the budget of 32767 bytes"),
            std::string::npos)
      << SDL_GetError();
}

TEST(RenderDocument, SparseSubstitution) {
  auto f = test::MakeGltfFixture();
  // Sparse values over accessor 0's view: indices 1 and 9 (beyond count).
  const std::vector<uint32_t> indices = {1, 9};
  const std::vector<float> values = {7, 8, 9, 4, 5, 6};
  const size_t at = f.bin.size();
  f.bin.insert(f.bin.end(), reinterpret_cast<const uint8_t*>(indices.data()),
               reinterpret_cast<const uint8_t*>(indices.data()) + 8);
  f.bin.insert(f.bin.end(), reinterpret_cast<const uint8_t*>(values.data()),
               reinterpret_cast<const uint8_t*>(values.data()) + 24);
  f.json["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", at}, {"byteLength", 8}});
  f.json["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", at + 8}, {"byteLength", 24}});
  const size_t views = f.json["bufferViews"].size();
  f.json["accessors"].push_back({{"componentType", 5126},
                                 {"count", 3},
                                 {"type", "VEC3"},
                                 {"sparse",
                                  {{"count", 2},
                                   {"indices", {{"bufferView", views - 2}, {"componentType", 5125}}},
                                   {"values", {{"bufferView", views - 1}}}}}});
  const auto out = ReadFloat3Accessor(f.json, f.bin, f.json["accessors"].size() - 1);
  EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 7, 8, 9, 0, 0, 0}));
  // With a dense base: accessor 5 (target 0) with vertex 0 replaced.
  f.json["accessors"][5]["sparse"] = f.json["accessors"].back()["sparse"];
  f.json["accessors"][5]["sparse"]["count"] = 1;
  const auto dense = ReadFloat3Accessor(f.json, f.bin, 5);
  EXPECT_EQ(dense[3], 7.0f);
  EXPECT_EQ(dense[7], fx::kTarget0Lift);
  // Zero strides cannot make a huge sparse count an endless loop: such a
  // sparse part is ignored like one that does not fit.
  f.json["bufferViews"][views - 2]["byteStride"] = 0;
  f.json["bufferViews"][views - 1]["byteStride"] = 0;
  f.json["accessors"].back()["sparse"]["count"] = 1ull << 62;
  EXPECT_EQ(ReadFloat3Accessor(f.json, f.bin, f.json["accessors"].size() - 1), std::vector<float>(9, 0.0f));
  EXPECT_EQ(UnpackColor(0xFF000080), (std::array<float, 4>{1.0f, 0.0f, 0.0f, 128.0f / 255.0f}));
}

}  // namespace
}  // namespace brackwind
